// The supervisor's wire format: length-prefixed frames of little-endian words and UTF-16 texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"
#include "platform/os/socket.h"
#include "platform/service/frames.h"
#include "platform/service/service_manager.h"

namespace vg::platform::detail {

using platform::FrameReader;
using platform::FrameWriter;
using platform::kMaxFrameSize;

// Requests to the supervisor. A reply is the result code, then the operation's data on success.
enum class ServiceOp : DWORD {
  Create = 1,
  Delete = 2,
  Start = 3,
  Control = 4,
  QueryStatus = 5,
  QueryConfig = 6,
  ChangeConfig = 7,
  Enumerate = 8,
  Shutdown = 9,
  // A service program's dispatcher: the connection becomes its control channel.
  Hello = 100,
};

// Frames on a service's control channel.
enum class ChannelFrame : DWORD {
  Start = 1,        // supervisor → program: the start arguments
  Control = 2,      // supervisor → program: sequence number, control
  Status = 3,       // program → supervisor: a status report
  ControlDone = 4,  // program → supervisor: the handler returned for this sequence number
};

// The socket of this host's supervisor and its lock file (in runDir()).
std::filesystem::path supervisorSocketPath();
std::filesystem::path supervisorLockPath();

// The environment variable that names the service a started program runs.
inline constexpr const char* kServiceNameVariable = "VG_SERVICE_NAME";
// Set for a driver program: the descriptor on which it tells that it serves.
inline constexpr const char* kDriverReadyVariable = "VG_DRIVER_READY_FD";
inline constexpr int kDriverReadyDescriptor = 3;

Status sendFrame(Socket& socket, const FrameWriter& frame);
// One frame body; kHandleEof when the peer closed before a frame began, kInvalidData for a
// frame over the limit, or the socket's error.
Expected<std::vector<std::uint8_t>> receiveFrame(Socket& socket);

}  // namespace vg::platform::detail
