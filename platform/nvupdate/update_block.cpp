// Reading NvuUpdate's block.
#include "platform/nvupdate/update_block.h"

#include <cstring>

namespace vg::nvupdate {
namespace {

// The text ends at the first zero byte or after size bytes, so a field filled to its last byte is
// read without running into the next one. The caller must have made sure that offset + size lies
// within the block.
std::string textAt(std::span<const BYTE> block, std::size_t offset, std::size_t size) {
  const auto* begin = reinterpret_cast<const char*>(block.data() + offset);
  return std::string(begin, strnlen(begin, size));
}

DWORD wordAt(std::span<const BYTE> block, std::size_t offset) {
  DWORD value;
  // Copied as bytes because the word's address in the caller's block need not be aligned for a
  // DWORD.
  std::memcpy(&value, block.data() + offset, sizeof value);
  return value;
}

}  // namespace

NvuSourceInfo UpdateBlock::sourceInfo() const {
  return {source.c_str(), nullptr,           user.c_str(), password.c_str(), proxyUser.c_str(),
          proxyPassword.c_str(), proxyServer.c_str(), useProxy, proxyPort, shareWord1,
          shareWord2};
}

std::optional<UpdateBlock> readUpdateBlock(std::span<const BYTE> block) {
  // The only length check: textAt and wordAt rely on it. The last word read ends at 3172 + 4 =
  // 3176, where the result area starts.
  if (block.size() < kUpdateBlockSize) return std::nullopt;
  UpdateBlock read;
  read.source = textAt(block, 40, 1028);
  read.user = textAt(block, 1068, 260);
  read.password = textAt(block, 1328, 260);
  read.proxyUser = textAt(block, 1588, 260);
  read.proxyPassword = textAt(block, 1848, 260);
  read.proxyServer = textAt(block, 2108, 260);
  read.useProxy = wordAt(block, 2368);
  read.proxyPort = wordAt(block, 2372);
  read.shareWord1 = wordAt(block, 2376);
  read.shareWord2 = wordAt(block, 2380);
  read.folder = textAt(block, 2384, 260);
  read.patternVersion = wordAt(block, 3164);
  read.engineVersion = wordAt(block, 3168);
  read.classes = wordAt(block, 3172);
  if (read.source.empty() || read.folder.empty()) return std::nullopt;
  return read;
}

}  // namespace vg::nvupdate
