// The communication driver's object channel: questions about processes (by process ID) and paths
// of this host, and a process's command line. Nothing on it changes the host.
#pragma once

#include <optional>
#include <string>

#include "filterdriver/comm/comm_protocol.h"
#include "filterdriver/device_wire.h"
#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::filterdriver::comm {

// One object request as read from its block and sections.
struct ObjectRequest {
  DWORD code = 0;
  DWORD id = 0;
  std::optional<DiskTableBlock> diskTable;  // 100001
  std::string path;                         // 100003, 100004: the native path
  DWORD selector = 0;                       // 100003
  DWORD bufferSize = 0;                     // 100006: the caller's buffer (0: none)
  DWORD parameters[3] = {};
};

// kInvalidParameter for a block whose words and sections disagree (no result word, a path
// longer than 255 characters or not terminated, a disk table or parameter area of another size);
// kInvalidFunction for a code the channel does not serve.
Expected<ObjectRequest> readObjectRequest(const WireRequest& request);

// Serves one request: the status; the result word (and for 100006 the command line) go into
// `reply`. What the driver answers:
// - 100000: 1 when the process lives, else 0;
// - 100001: 1 + the slot of the given disk table that holds the process's image file, 0 none;
// - 100002: the process's parent ID (0 when it is gone);
// - 100003: the selector when the path is of that kind (kPathExists, kPathRegular, …), else 0;
// - 100004: 1 when the path names anything (a dangling link too), else 0;
// - 100005: not implemented (this driver keeps no object settings);
// - 100006: the process's command line (arguments each with its terminator) into the buffer
//   when it holds it all; the result word is its length in bytes either way. A process that is
//   gone: invalid parameter.
DWORD serveObjectRequest(const WireRequest& request, WireReply& reply);

// The kinds of 100003.
inline constexpr DWORD kPathExists = 1;
inline constexpr DWORD kPathRegular = 2;
inline constexpr DWORD kPathDirectory = 4;
inline constexpr DWORD kPathSymbolicLink = 8;
inline constexpr DWORD kPathDevice = 16;
inline constexpr DWORD kPathFifoOrSocket = 32;

}  // namespace vg::filterdriver::comm
