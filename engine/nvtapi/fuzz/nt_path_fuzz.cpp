// Fuzz target: any text converts (or not) between NT and DOS forms without writing past the room
// given; the room is the input's first byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/nvtapi/nvtapi.h"

using namespace vg;
using namespace vg::engine::nvtapi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const DWORD room = data[0] + (size > 1 ? (data[1] & 1) * 256 : 0);
  std::u16string text((size - 1) / 2, u'\0');
  std::memcpy(text.data(), data + 1, text.size() * 2);
  if (const auto end = text.find(u'\0'); end != std::u16string::npos) text.resize(end);
  constexpr char16_t kGuard = 0xFEFE;
  std::vector<char16_t> out(room + 4, kGuard);
  (void)NVTAPI_Win32PathToNtPath(text.c_str(), out.data(), room);
  for (std::size_t i = room; i < out.size(); ++i)
    if (out[i] != kGuard) std::abort();
  std::fill(out.begin(), out.end(), kGuard);
  DWORD length = room;
  if (NVTAPI_NtPathToDosPath(text.c_str(), out.data(), &length) && (length == 0 || length > room))
    std::abort();
  for (std::size_t i = room; i < out.size(); ++i)
    if (out[i] != kGuard) std::abort();
  return 0;
}
