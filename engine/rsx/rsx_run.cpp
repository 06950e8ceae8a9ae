// Running the cleanup tool with its settings block, and commands to the running tool.
#include <mutex>
#include <string>

#include "engine/rsx/detail/command_block.h"
#include "engine/rsx/detail/control_pipe.h"
#include "engine/rsx/detail/library_state.h"
#include "engine/rsx/rsx_lib.h"
#include "platform/core/text.h"
#include "platform/os/process.h"
#include "platform/os/socket.h"
#include "platform/os/socket_address.h"

using namespace vg;
using namespace vg::rsx;
using namespace vg::rsx::detail;

namespace {

// Starts the cleanup tool as a child process, with the handle of a settings block on its command
// line, waits for it to end and returns its exit code. A second call sends one numbered command to
// the running tool over a local stream socket and maps the numeric answer to a return code. The
// two calls meet in g_running, which holds the tool's id while RSXRun is blocked, so a command has
// to come from another thread. Both refuse to work until the library state exists.
constexpr std::size_t kMaxCommandLine = 510;
constexpr DWORD kStopEndMs = 5000;

// The tool that RSXRun waits for (0: none).
std::mutex g_runningMutex;
platform::ProcessId g_running = 0;

bool initialised() {
  std::lock_guard lock(stateMutex());
  return state() != nullptr;
}

}  // namespace

DWORD RSXRun(RSXContext* context, DWORD mode) {
  if (!initialised()) return kNotInitialised;
  // isLiveContext comes before the check word is read, so a pointer that is not a live context is
  // refused without being dereferenced.
  if (mode > 1 || !isLiveContext(context) || context->checkWord != kContextCheckWord) {
    return kInvalidArgument;
  }
  std::size_t total = 0;
  const CommandList commands = buildCommands(context->settings, total);
  auto block = CRSXSharedMem::create(commands, total);
  if (!block) return kGeneralFailure;
  // Mode 0 gave the tool a console of its own and mode 1 none; here both start it the same way.
  const std::vector<std::string> arguments{"/SMH=" + std::to_string(block->handle()),
                                           "/PI=" + std::to_string(platform::currentProcessId()),
                                           "/UNICODE"};
  // Each argument counts one more for the space before it: a path of 20 with "/SMH=7", "/PI=1234"
  // and "/UNICODE" gives 20 + 7 + 9 + 9 = 45. A total of 510 is already refused.
  std::size_t length = context->programPath.size();
  for (const auto& argument : arguments) length += 1 + argument.size();
  if (length >= kMaxCommandLine) return kInvalidArgument;
  auto tool = platform::Process::start(platform::toUtf8(context->programPath), arguments);
  if (!tool) return kCannotStart;
  {
    // The lock is released before the wait; held any longer, it would block RSXSendControl for the
    // whole run.
    std::lock_guard lock(g_runningMutex);
    g_running = tool->id();
  }
  DWORD result;
  if (tool->wait(kInfinite) != 0) {
    result = kWaitFailed;
  } else if (auto code = tool->exitCode()) {
    result = *code;
  } else {
    result = kExitCodeUnreadable;
  }
  std::lock_guard lock(g_runningMutex);
  // Another RSXRun may have stored its own tool in the meantime, and that id must stay.
  if (g_running == tool->id()) g_running = 0;
  return result;
}

DWORD RSXSendControl(DWORD command) {
  if (!initialised()) return kNotInitialised;
  platform::ProcessId id;
  {
    std::lock_guard lock(g_runningMutex);
    id = g_running;
  }
  if (id == 0) return kNoToolRunning;
  // The process is opened before the command goes out, so that a stop has something to wait on
  // afterwards.
  auto tool = platform::Process::open(id);
  if (!tool) return kNoToolRunning;
  auto address = platform::SocketAddress::local(controlPipePath());
  if (!address) return kPipeUnopenable;
  auto pipe = platform::Socket::open(platform::AddressFamily::Local, platform::SocketType::Stream);
  if (!pipe || !pipe->connect(*address)) return kPipeUnopenable;
  const std::string request = encodeNumber(command);
  if (!pipe->sendAll(request.data(), request.size())) return kCannotWriteCommand;
  // The reply ends with its terminator or with the tool closing the channel.
  std::vector<std::uint8_t> reply;
  std::uint8_t piece[kMaxReplyBytes];
  while (reply.size() < kMaxReplyBytes) {
    auto got = pipe->receive(piece, kMaxReplyBytes - reply.size());
    if (!got || *got == 0) break;
    reply.insert(reply.end(), piece, piece + *got);
    // The terminator is a pair of zero bytes at an even size. After 30 00 00 the last two bytes
    // are zero too, but the size is 3, so reading goes on.
    if (reply.size() >= 2 && reply.size() % 2 == 0 && reply[reply.size() - 1] == 0 &&
        reply[reply.size() - 2] == 0) {
      break;
    }
  }
  if (reply.empty()) return kNoReply;
  const auto answer = decodeNumber(reply);
  if (!answer) return kGeneralFailure;
  switch (*answer) {
    case kReplySuccess:
      // A stop succeeds only when the process has really ended within 5 seconds; the tool's answer
      // alone is not enough.
      if (command == kCommandStop && tool->wait(kStopEndMs) != 0) return kGeneralFailure;
      return kOk;
    case 0x20002: return kToolAnswered20002;
    case 0x20003: return kToolAnswered20003;
    case 0x20004: return kToolAnswered20004;
    case 0x20005: return kToolAnswered20005;
    default: return kGeneralFailure;
  }
}
