// The 3476-byte block of NvuUpdate's seven-argument form: which fields this library reads.
//
//   +40    the source (URL, share or folder; 1028 bytes)
//   +1068  the source's account, +1328 its password, +1588 the proxy's account, +1848 its
//          password, +2108 the proxy server (260 bytes each)
//   +2368  use the proxy, +2372 the proxy port, +2376 and +2380 the share words
//   +2384  the folder of the components to update (260 bytes; the texts at 2644 and 2904 are
//          not read)
//   +3164  the installed virus pattern's version, +3168 the installed engine's version
//   +3172  the classes to update: bit 0 program, bit 1 engine, bit 2 pattern; 0 all three
//   +3176  the result area (NvuResultRecord, 300 bytes), filled by the call
// Texts are ANSI and need not be terminated within their field; every other byte is ignored.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "platform/nvupdate/nv_update.h"

namespace vg::nvupdate {

inline constexpr std::size_t kUpdateBlockSize = 3476;
inline constexpr std::size_t kUpdateBlockResult = 3176;

struct UpdateBlock {
  std::string source;
  std::string user;
  std::string password;
  std::string proxyUser;
  std::string proxyPassword;
  std::string proxyServer;
  DWORD useProxy = 0;
  DWORD proxyPort = 0;
  DWORD shareWord1 = 0;
  DWORD shareWord2 = 0;
  std::string folder;
  DWORD patternVersion = 0;
  DWORD engineVersion = 0;
  DWORD classes = 0;

  // The source description over this block's texts (valid while the block lives).
  NvuSourceInfo sourceInfo() const;
};

// Reads a block; nullopt when it is shorter than kUpdateBlockSize or names no source or folder.
std::optional<UpdateBlock> readUpdateBlock(std::span<const BYTE> block);

}  // namespace vg::nvupdate
