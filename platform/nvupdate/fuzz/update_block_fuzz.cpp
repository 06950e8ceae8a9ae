// Fuzz target: the reader of NvuUpdate's block.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/nvupdate/update_block.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto block = vg::nvupdate::readUpdateBlock(std::span<const std::uint8_t>(data, size));
  if (block) {
    // An accepted block must have had its full size, a source of 1 to 1028 characters and a folder
    // of at most 260; otherwise the trap reports a crash.
    if (size < vg::nvupdate::kUpdateBlockSize || block->source.size() > 1028 ||
        block->folder.size() > 260 || block->source.empty())
      __builtin_trap();
    (void)block->sourceInfo();
  }
  return 0;
}
