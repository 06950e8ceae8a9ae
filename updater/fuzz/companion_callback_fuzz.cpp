// Fuzz target: the updater's reading of the companion's pending callback, any bytes in the
// callback area (texts without terminators, any words).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "updater/companion_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vg::updater;
  static auto shm = std::make_unique<UpdateShm>();
  constexpr std::size_t kArea = offsetof(UpdateShm, consoleAddress) + sizeof(UpdateShm::consoleAddress) -
                                offsetof(UpdateShm, callbackSource);
  auto* area = reinterpret_cast<std::uint8_t*>(shm.get()) + offsetof(UpdateShm, callbackSource);
  std::memset(area, 0, kArea);
  std::memcpy(area, data, std::min(size, kArea));
  ReadCommandFromSHM(*shm, [](vg::DWORD code, void* parameter) -> vg::BOOL {
    if (code != 12) return 1;
    auto* request = static_cast<vg::nvupdate::FileInfoRequest*>(parameter);
    // The texts must be terminated within their fields.
    if (std::strlen(request->source) > kShmText || std::strlen(request->destination) > kShmText)
      __builtin_trap();
    request->done = 1;
    return 0;
  });
  if (shm->callbackCode == 12 && shm->callbackParameter != 0 && shm->callbackDone != 1)
    __builtin_trap();
  return 0;
}
