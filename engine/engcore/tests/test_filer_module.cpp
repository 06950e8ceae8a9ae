// A stand-in of the filer module for the engine's tests: counts its notifications.
#include <atomic>
#include <cstdint>

namespace {
std::atomic<std::uint32_t> g_notified{0};
}

extern "C" __attribute__((visibility("default"))) std::uint32_t SCAN_CONFIG_CHANGE_NOTIFY() {
  ++g_notified;
  return 0;
}

extern "C" __attribute__((visibility("default"))) std::uint32_t VgTestNotifyCount() {
  return g_notified;
}
