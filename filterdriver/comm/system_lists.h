// The communication driver's other system lists: each a list set of one list (identifier 0) of
// fixed-size items, in the layouts the engine's library reads. Paths are native paths (the
// library turns the ones that begin with a backslash into their DOS form).
#pragma once

#include <cstddef>
#include <vector>

#include "filterdriver/comm/comm_protocol.h"

namespace vg::filterdriver::comm {

inline constexpr DWORD kPerProcessItemSize = 24;
inline constexpr DWORD kNamedItemSize = 592;
inline constexpr DWORD kAnsiPathItemSize = 736;
inline constexpr DWORD kWidePathItemSize = 1464;
// The most items one such list delivers.
inline constexpr std::size_t kMaxSystemListItems = 4096;

// Items of one list, `itemSize` bytes each, back to back.
struct SystemList {
  DWORD itemSize = 0;
  std::vector<BYTE> bytes;
  DWORD count() const { return itemSize ? static_cast<DWORD>(bytes.size() / itemSize) : 0; }
};

// The threads of a process (request 50025): word 0 the thread ID, word 4 the processor it last
// ran on, word 8 its state letter. Empty for a process that is gone.
SystemList threadsOfProcess(DWORD processId);
// The network interfaces (50028): word 0 the interface index, 4 its flags, 8 its MTU, 12 its
// hardware type, 16 1 when its link is up, 20 the length of its hardware address (also the
// 16-bit value at 24), the hardware address at 26 (16 bytes), the name from 70 (UTF-16,
// terminated).
SystemList networkInterfaces();
// The mounted file systems (50004): 16-bit slot number at 0, word 4 the device number (major <<
// 20 | minor), word 8 the mount's ID, 16-bit offset of the mount point's last part in the path
// at 12, the file system type from 14 (narrow, at most 59 characters), the mount point from 374
// (narrow, at most 359 characters).
SystemList mountedFileSystems();
// The installed services of the settings store (50009): word 0 the index, 4 the service type, 8
// the start type, 16 the error control, 20 the image path's length in characters; the image path
// from 24 and the service's name from 744 (UTF-16, at most 359 characters each, terminated).
SystemList installedServices();

}  // namespace vg::filterdriver::comm
