// Fuzz target: arbitrary bytes unpacked as a request, with a fixed key and in place.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/rpc/rpc_cipher/rpc_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vg::BYTE key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                   0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  std::vector<vg::BYTE> buffer(data, data + size);
  vg::DWORD length = static_cast<vg::DWORD>(buffer.size());
  (void)UnPackRpcData(key, buffer.data(), length, buffer.data(), &length);
  // A packed copy of the same bytes must come back whole.
  std::vector<vg::BYTE> packed(size + vg::platform::kPackedOverhead);
  vg::DWORD packedLength = static_cast<vg::DWORD>(packed.size());
  if (PackRpcData(key, data, static_cast<vg::DWORD>(size), packed.data(), &packedLength) != 0)
    __builtin_trap();
  vg::DWORD plainLength = packedLength;
  if (UnPackRpcData(key, packed.data(), packedLength, packed.data(), &plainLength) != 0 ||
      plainLength != size)
    __builtin_trap();
  return 0;
}
