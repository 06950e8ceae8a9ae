// The service program's side: connects to the supervisor, runs the service, relays controls.
// Linux calls: getenv/unsetenv of the service name, shutdown of the channel's receiving side.
#include "platform/service/service_dispatcher.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/thread.h"
#include "platform/service/detail/wire.h"
#include "platform/service/local_backend.h"

namespace vg::platform {
namespace detail {

// Runs one service of this process under the supervisor's control. runServiceDispatcher takes the
// service name from the environment, exchanges Hello and Start frames, publishes the channel in
// g_running and starts the service main on a worker thread, then handles controls on its own
// thread. The service finds the channel through registerServiceControlHandler, which therefore
// works only while a dispatcher runs, and reports through setServiceStatus. A stopped report sets
// the shared flag and ends the control loop. Status reports and control acknowledgements can come
// from different threads, so both go through the locked send.
struct ServiceChannel {
  explicit ServiceChannel(Socket connected) : socket(std::move(connected)) {}

  Status send(const FrameWriter& frame) {
    std::lock_guard lock(sendMutex);
    return sendFrame(socket, frame);
  }

  Socket socket;
  std::mutex sendMutex;
  std::u16string serviceName;
  // Guards the handler, which the service may set while the dispatcher is about to call it.
  std::mutex handlerMutex;
  ServiceControlHandler handler;
  // Tells the dispatcher, once receiving ends, whether the service stopped or the supervisor was
  // lost.
  std::atomic<bool> stopped{false};
};

}  // namespace detail

namespace {

using detail::ChannelFrame;
using detail::FrameReader;
using detail::FrameWriter;
using detail::ServiceChannel;

// How long the dispatcher waits for a service to stop after the supervisor went away, and for
// the service main to return after the service stopped.
constexpr DWORD kOrphanStopMs = 30000;
constexpr DWORD kMainReturnMs = 5000;

std::mutex g_runningMutex;
// Set after the handshake and cleared when the dispatcher returns; a non-null value also makes a
// second dispatcher fail.
std::shared_ptr<ServiceChannel> g_running;

std::shared_ptr<ServiceChannel> runningChannel() {
  // The returned copy shares ownership, so the channel stays alive for the caller even if
  // g_running is cleared meanwhile.
  std::lock_guard lock(g_runningMutex);
  return g_running;
}

void setRunningChannel(std::shared_ptr<ServiceChannel> channel) {
  std::lock_guard lock(g_runningMutex);
  g_running = std::move(channel);
}

void callHandler(ServiceChannel& channel, DWORD control) {
  ServiceControlHandler handler;
  {
    std::lock_guard lock(channel.handlerMutex);
    // Copied under the lock and called outside it, so a handler that registers another one does
    // not deadlock.
    handler = channel.handler;
  }
  if (handler) handler(control);
}

// Connects and introduces this process; the start arguments on success.
Expected<std::vector<std::u16string>> connectAsService(Socket& socket, std::u16string_view name) {
  auto connected = detail::connectSupervisor(false);
  if (!connected) return fail(err::kFailedServiceControllerConnect);
  socket = std::move(*connected);
  FrameWriter hello;
  hello.word(DWORD(detail::ServiceOp::Hello)).text(name);
  if (!detail::sendFrame(socket, hello)) return fail(err::kFailedServiceControllerConnect);
  auto body = detail::receiveFrame(socket);
  if (!body) return fail(err::kFailedServiceControllerConnect);
  FrameReader start(std::move(*body));
  DWORD kind = 0;
  std::vector<std::u16string> arguments;
  // The first frame must be Start with readable arguments; anything else fails the handshake with
  // the same code as a failed connection.
  if (!start.word(kind) || kind != DWORD(ChannelFrame::Start) || !start.texts(arguments)) {
    return fail(err::kFailedServiceControllerConnect);
  }
  return arguments;
}

}  // namespace

void reportDriverReady() {
  static std::mutex once;
  // Held over the check, the unset and the close. Otherwise two callers could both see the
  // variable, and the second would write to a descriptor already closed or reused. Later calls
  // find no variable and return.
  std::lock_guard lock(once);
  const char* variable = std::getenv(detail::kDriverReadyVariable);
  if (!variable || std::atoi(variable) != detail::kDriverReadyDescriptor) return;
  ::unsetenv(detail::kDriverReadyVariable);
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(detail::kDriverReadyDescriptor, &byte, 1);
  ::close(detail::kDriverReadyDescriptor);
}

Status runServiceDispatcher(const std::vector<ServiceTableEntry>& table) {
  if (table.empty()) return fail(err::kInvalidParameter);
  const char* variable = std::getenv(detail::kServiceNameVariable);
  if (variable == nullptr || runningChannel()) return fail(err::kFailedServiceControllerConnect);
  // Copied before the variable is removed, since the pointer from getenv need not stay valid after
  // that.
  const std::u16string name = toUtf16(variable);
  // Programs this service starts are not services themselves.
  ::unsetenv(detail::kServiceNameVariable);

  // The first entry serves when no name matches; as the loop does not stop at a match, the last of
  // several equal names wins.
  const ServiceTableEntry* entry = &table.front();
  for (const auto& candidate : table) {
    if (equalsNoCase(candidate.name, name)) entry = &candidate;
  }
  Socket socket;
  auto arguments = connectAsService(socket, name);
  if (!arguments) return fail(arguments.code());

  auto channel = std::make_shared<ServiceChannel>(std::move(socket));
  channel->serviceName = name;
  // Must come before the service main starts, which may register its handler at once and would
  // fail without a running channel.
  setRunningChannel(channel);

  WorkerThread main(
      [serviceMain = entry->main, startArguments = std::move(*arguments)](const StopEvent&) {
        if (serviceMain) serviceMain(startArguments);
      });

  // Controls run here, one at a time, until the service reports stopped.
  for (;;) {
    auto body = detail::receiveFrame(channel->socket);
    // Receiving fails both when the supervisor closes the connection and when setServiceStatus
    // shuts down the receiving side; the stopped flag separates the two after the loop.
    if (!body) break;
    FrameReader frame(std::move(*body));
    DWORD kind = 0;
    DWORD sequence = 0;
    DWORD control = 0;
    if (!frame.word(kind) || kind != DWORD(ChannelFrame::Control) || !frame.word(sequence) ||
        !frame.word(control)) {
      // A frame of another kind or one cut short is skipped without an acknowledgement.
      continue;
    }
    // The acknowledgement waits for the handler to return, so a slow handler also holds back the
    // next control.
    callHandler(*channel, control);
    FrameWriter done;
    done.word(DWORD(ChannelFrame::ControlDone)).word(sequence);
    (void)channel->send(done);
  }

  if (!channel->stopped.load()) {
    // The supervisor went away: treat it as the host shutting down.
    trace(kTraceComponentPlatform, kTraceLevelError,
          "Service dispatcher lost the supervisor: shutting down");
    callHandler(*channel, kServiceControlShutdown);
    const MonoTime deadline = clock().deadlineAfter(kOrphanStopMs);
    while (!channel->stopped.load() && clock().monotonic() < deadline) clock().sleepFor(Millis(10));
  }
  (void)main.join(kMainReturnMs);
  setRunningChannel(nullptr);
  return {};
}

Expected<ServiceStatusHandle> registerServiceControlHandler(std::u16string_view name,
                                                            ServiceControlHandler handler) {
  auto channel = runningChannel();
  if (!channel) return fail(err::kFailedServiceControllerConnect);
  {
    std::lock_guard lock(channel->handlerMutex);
    // A later registration replaces the earlier handler and takes effect from the next control.
    channel->handler = std::move(handler);
  }
  return ServiceStatusHandle(channel);
}

Status setServiceStatus(const ServiceStatusHandle& handle, const ServiceStatus& status) {
  if (!handle.m_channel) return fail(err::kInvalidHandle);
  if (status.currentState < kServiceStopped || status.currentState > kServicePaused) {
    return fail(err::kInvalidParameter);
  }
  FrameWriter frame;
  frame.word(DWORD(ChannelFrame::Status)).status(status);
  if (!handle.m_channel->send(frame)) return fail(err::kInvalidHandle);
  // The exchange lets only the first stopped report shut the channel down. Only receiving is
  // closed: when the report comes from inside a control handler, the dispatcher can still send
  // ControlDone for that control.
  if (status.currentState == kServiceStopped && !handle.m_channel->stopped.exchange(true)) {
    // Wakes the dispatcher: no control is read after the service stopped.
    ::shutdown(handle.m_channel->socket.descriptor(), SHUT_RD);
  }
  return {};
}

}  // namespace vg::platform
