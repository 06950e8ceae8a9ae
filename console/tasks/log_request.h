// One request of the log commands: the server's record, then up to two blocks, on the caller's
// connection or the shared one, retried once on a time-out.
#pragma once

#include <cstddef>

#include "console/channel/command_channel.h"
#include "console/tasks/log_commands.h"

namespace vg::console {

inline CommandBlock blockOf(const void* data, std::size_t length) {
  return {data, static_cast<DWORD>(length)};
}

template <typename T>
OutputBlock outOf(T& record) {
  return {&record, static_cast<DWORD>(sizeof(T))};
}

// The reply's Result and data size; the default LogReply (-1) when the information server could
// not be reached.
inline LogReply askLogCommand(DWORD code, CSendSocket* socket, const structServerName& server,
                              CommandBlock in2, CommandBlock in3, OutputBlock out,
                              bool showWait = false) {
  LogReply reply;
  CommandChannel* channel = CommandChannel::instance();
  if (channel == nullptr) return reply;
  CommandRequest request;
  request.code = code;
  request.socket = socket;
  request.count = 1;
  request.in[0] = blockOf(&server, sizeof(server));
  request.in[1] = in2;
  request.in[2] = in3;
  request.out1 = out;
  request.retryOnTimeout = true;
  request.showWaitWindow = showWait;
  const CommandOutcome outcome = channel->execute(request);
  if (!outcome.exchanged) return reply;
  reply.result = outcome.result;
  reply.dataBytes = outcome.dataBytes;
  return reply;
}

}  // namespace vg::console
