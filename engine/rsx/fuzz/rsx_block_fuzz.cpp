// Fuzz target: the tool side's block reader takes any block; the CRC is made to match so that
// the command walk is reached.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/rsx/detail/command_block.h"
#include "engine/rsx/detail/pattern_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> block(data, data + size);
  (void)vg::rsx::detail::readBlock(block);
  if (block.size() >= 12) {
    const std::uint32_t crc = vg::rsx::detail::crc32Update(0, std::span(block).subspan(12));
    for (int i = 0; i < 4; ++i) block[8 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    const auto commands = vg::rsx::detail::readBlock(block);
    if (commands && commands->size() > block.size()) std::abort();
  }
  return 0;
}
