// A stand-in of the filer module for the engine's tests: it answers every export the engine
// forwards and records what it was given (VgTest… calls read the record).
#include <atomic>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

// C linkage keeps each name unmangled, so the export can be looked up by its plain name. Default
// visibility keeps it exported even when the build hides symbols.
#define FILER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Atomic because the notify export counts without taking the mutex.
std::atomic<std::uint32_t> g_notified{0};
std::mutex g_mutex;
std::u16string g_lastCall;  // "<export>|<arg>|<arg>…"
// Stays at all ones until SET_NOTIFICATION stores a flag, so a test can tell a flag of 0 from no
// call at all.
std::uint32_t g_notification = 0xFFFFFFFF;
std::uint32_t g_version = 0;

// Building a string from a null pointer is undefined, so null gets a visible text and keeps its
// place between the bars.
std::u16string text(const char16_t* value) {
  return value ? std::u16string(value) : u"(null)";
}

// Keeps only the latest call. A test must read the record before it triggers another recorded
// export.
void record(std::u16string call) {
  std::lock_guard lock(g_mutex);
  g_lastCall = std::move(call);
}

}  // namespace

FILER_EXPORT std::uint32_t SCAN_CONFIG_CHANGE_NOTIFY() {
  ++g_notified;
  return 0;
}

FILER_EXPORT std::uint32_t ADD_FILER(const char16_t* name, const char16_t* domain,
                                     const char16_t* user, const char16_t* password) {
  record(u"ADD_FILER|" + text(name) + u"|" + text(domain) + u"|" + text(user) + u"|" +
         text(password));
  return 0;
}

FILER_EXPORT std::uint32_t CHANGE_FILER_LOGON_INFO(const char16_t* name, const char16_t* domain,
                                                   const char16_t* user,
                                                   const char16_t* password) {
  record(u"CHANGE_FILER_LOGON_INFO|" + text(name) + u"|" + text(domain) + u"|" + text(user) +
         u"|" + text(password));
  return 0;
}

FILER_EXPORT std::uint32_t REMOVE_FILER(const char16_t* filerRecord) {
  record(u"REMOVE_FILER|" + text(filerRecord));
  return 0xFFFFFFFF;  // not in the list
}

// "nas01" is on-line, everything else unknown.
FILER_EXPORT std::uint32_t GET_FILER_STATUS(const char16_t* name, std::uint32_t* status) {
  // Bad arguments are refused before anything is written. An unknown name isn't an error: the call
  // returns 0 and the status carries the answer.
  if (!name || !status) return 87;
  *status = std::u16string(name) == u"nas01" ? 1 : 0xFFFFFFFF;
  return 0;
}

FILER_EXPORT std::uint32_t GET_C_MODE_FILER_STATUS(std::uint32_t, void*, std::uint32_t* length,
                                                   void* output) {
  if (!length || !output) return 87;
  // Two narrow strings, each with its zero: 2 × 4 = 8 bytes. The incoming length isn't read, so
  // the output buffer must hold at least 8.
  std::memcpy(output, "vs1\0vs2\0", 8);
  *length = 8;
  return 0;
}

FILER_EXPORT std::uint32_t GetHostIPList(void* list) {
  auto* bytes = static_cast<unsigned char*>(list);
  const std::uint32_t one = 1;
  std::memcpy(bytes + 516, &one, 4);
  // Eight characters and a terminator at 2 bytes each make 18 bytes. The list must therefore reach
  // at least byte 542; the other bytes are left as the caller set them.
  std::memcpy(bytes + 524, u"10.0.0.7", 18);
  return 0;
}

FILER_EXPORT void NOTIFY_FILER_FOR_UPDATE(std::uint32_t version) {
  g_version = version;
}

FILER_EXPORT void SET_NOTIFICATION(std::uint32_t flag) {
  g_notification = flag;
}

FILER_EXPORT std::uint32_t VgTestNotifyCount() {
  return g_notified;
}

FILER_EXPORT std::uint32_t VgTestNotification() {
  return g_notification;
}

// Copies the last call's record (at most `capacity` units with terminator).
FILER_EXPORT void VgTestLastCall(char16_t* out, std::uint32_t capacity) {
  std::lock_guard lock(g_mutex);
  // One unit is kept for the terminator, so capacity must be at least 1. With a capacity of 5, a
  // longer record gives 4 units and a zero.
  const std::size_t n = std::min<std::size_t>(g_lastCall.size(), capacity - 1);
  std::memcpy(out, g_lastCall.data(), n * 2);
  out[n] = 0;
}
