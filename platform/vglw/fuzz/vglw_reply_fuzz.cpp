// Fuzzes the reply reader of the other-OS client: replies come from servers outside.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/vglw/vglw_client.h"

namespace {

// Hands the input out in reads of varying size, like a socket.
class MemorySource final : public vg::platform::vglw::ByteSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  vg::Expected<std::size_t> read(void* buffer, std::size_t size) override {
    const std::size_t left = m_size - m_offset;
    const std::size_t step = std::size_t{1} + (m_offset * 7919) % 97;
    const std::size_t take = std::min(std::min(size, left), step);
    std::memcpy(buffer, m_data + m_offset, take);
    m_offset += take;
    return take;
  }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_offset = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte picks the caller's block size; the block is guarded on both sides.
  const std::size_t blockSize = data[0] * 4u;
  std::vector<vg::BYTE> block(blockSize + 64, 0xA5);
  MemorySource source(data + 1, size - 1);
  (void)vg::platform::vglw::ReadReply(source, 0x30500, block.data() + 32,
                                      static_cast<vg::DWORD>(blockSize));
  for (std::size_t i = 0; i < 32; ++i) {
    if (block[i] != 0xA5 || block[blockSize + 32 + i] != 0xA5) __builtin_trap();
  }
  return 0;
}
