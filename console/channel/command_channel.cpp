// The command channel: package building, the time-out rule, retries and re-logon.
#include "console/channel/command_channel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>

#include "console/channel/send_socket.h"
#include "console/text/console_trace.h"
#include "nodelink/records.h"
#include "platform/core/error.h"

namespace vg::console {
namespace {

using nodelink::kHeaderSize;
using nodelink::structCommandHeader;

// Turns one request into one reply over a socket and hands the outcome back. IOCommand and
// IOCommandEx fill a CommandRequest for the installed channel; execute sizes and zeroes both
// buffers, BuildCommandPacket lays out header and blocks, and SendCommandPacket does the exchange
// under the socket's exchangeLock, sending at most twice. The header at the front of reply is the
// sole path for the result: failures decided locally are written there too, and execute reads it
// back afterwards.
std::atomic<CommandChannel*> g_channel{nullptr};

// Results whose reply blocks still carry data although the request failed.
bool repliesWithData(DWORD result) {
  return result == err::kHandleEof || result == err::kNegativeSeek || result == err::kNoMoreItems;
}

// The reply must hold a full header, which execute ensures by allocating at least kHeaderSize
// bytes. Copying avoids treating raw bytes as a structCommandHeader object.
structCommandHeader headerOf(const std::vector<std::byte>& reply) {
  structCommandHeader header{};
  std::memcpy(&header, reply.data(), sizeof(header));
  return header;
}

void setResult(std::vector<std::byte>& reply, DWORD result) {
  std::memcpy(reply.data() + offsetof(structCommandHeader, Result), &result, sizeof(result));
}

void setCount(std::vector<std::byte>& reply, DWORD count) {
  std::memcpy(reply.data() + offsetof(structCommandHeader, Count), &count, sizeof(count));
}

// Ends the wait indicators however the call leaves.
class WaitScope {
 public:
  WaitScope(ChannelUi* ui, bool mainConnection, bool window, const char16_t* text)
      : m_ui(ui), m_main(mainConnection), m_window(window) {
    if (m_ui) m_ui->beginWait(m_main, m_window, text);
  }
  ~WaitScope() {
    if (m_ui) m_ui->endWait(m_main, m_window);
  }
  WaitScope(const WaitScope&) = delete;
  WaitScope& operator=(const WaitScope&) = delete;

 private:
  ChannelUi* m_ui;
  bool m_main;
  bool m_window;
};

}  // namespace

bool BuildCommandPacket(std::span<std::byte> package, DWORD code, DWORD count,
                        std::span<const CommandBlock> blocks) {
  std::uint64_t needed = kHeaderSize;
  for (const CommandBlock& block : blocks) {
    if (block.length > 0 && !block.data) return false;
    needed += block.length;
  }
  if (package.size() < needed) return false;
  structCommandHeader header{};
  header.CheckID = nodelink::CMD_CHECK_ID;
  header.Command = code;
  header.Count = count;
  std::memcpy(package.data(), &header, sizeof(header));
  std::size_t at = kHeaderSize;
  for (const CommandBlock& block : blocks) {
    // Callers fill the blocks from the first without gaps: the list ends at an empty one.
    if (block.length == 0) break;
    std::memcpy(package.data() + at, block.data, block.length);
    at += block.length;
  }
  return true;
}

CommandChannel::CommandChannel(ConsoleState& state, ChannelUi* ui) : m_state(state), m_ui(ui) {}

CommandChannel* CommandChannel::instance() {
  return g_channel.load();
}

void CommandChannel::setInstance(CommandChannel* channel) {
  g_channel.store(channel);
}

CommandOutcome CommandChannel::execute(const CommandRequest& request) {
  CommandOutcome outcome;
  if ((request.out1.length > 0 && !request.out1.data) ||
      (request.out2.length > 0 && !request.out2.data))
    return outcome;

  // Sizes in 64 bits: a package must stay within what one send can carry.
  std::uint64_t packageSize = kHeaderSize;
  for (const CommandBlock& block : request.in) packageSize += block.length;
  const std::uint64_t replySize =
      kHeaderSize + std::uint64_t{request.out1.length} + request.out2.length;
  // Send and Receive take int lengths, so 2147483647 is the ceiling for package and reply, header
  // included.
  constexpr std::uint64_t kMaxPackage = std::numeric_limits<int>::max();
  if (packageSize > kMaxPackage || replySize > kMaxPackage) return outcome;

  std::vector<std::byte> package;
  std::vector<std::byte> reply;
  try {
    package.assign(packageSize, std::byte{0});
    reply.assign(replySize, std::byte{0});
  } catch (const std::bad_alloc&) {
    return outcome;
  }
  if (!BuildCommandPacket(package, request.code, request.count, request.in)) return outcome;

  std::shared_ptr<CSendSocket> main;
  CSendSocket* socket = request.socket;
  if (!socket) {
    // Holding the shared pointer keeps the main socket alive through the exchange even if the
    // state replaces it; a socket passed in the request is a raw pointer that the caller must keep
    // alive.
    main = m_state.mainSocket();
    socket = main.get();
  }
  const bool mainConnection = socket && socket == m_state.mainSocket().get();
  {
    WaitScope wait(m_ui, mainConnection, request.showWaitWindow, request.waitText);
    auto exchange = [&] {
      if (!socket) {
        // No connection at all: nothing can be sent.
        setResult(reply, kResultNotResponding);
        TraceCommand(request.code, kResultNotResponding);
        return;
      }
      // Held over the time-out change, the exchange and the restore, so another execute on this
      // socket cannot run with the raised value.
      std::lock_guard exclusive(socket->exchangeLock());
      // Requests covering many servers wait longer for their reply.
      int previous = 0;
      (void)socket->GetTimeOut(&previous);
      bool raised = false;
      if (request.count > 1) {
        // A count of 3 asks for 3 * kTimeOutPerUnitMs, at most kMaxCommandTimeOutMs. The time-out
        // is only ever raised: a socket already set longer keeps its value, and the restore is
        // skipped unless SetTimeOut succeeded.
        const std::uint64_t wanted = std::min<std::uint64_t>(
            std::uint64_t{request.count} * kTimeOutPerUnitMs, kMaxCommandTimeOutMs);
        if (static_cast<std::int64_t>(previous) < static_cast<std::int64_t>(wanted))
          raised = socket->SetTimeOut(static_cast<int>(wanted)) == err::kSuccess;
      }
      (void)SendCommandPacket(*socket, package, reply, request.retryOnTimeout);
      if (raised) (void)socket->SetTimeOut(previous);
    };
    if (m_ui)
      m_ui->runExchange(exchange);
    else
      exchange();
  }

  const structCommandHeader header = headerOf(reply);
  outcome.exchanged = true;
  outcome.result = header.Result;
  outcome.count = header.Count;
  // TotalSize includes the header. With 100 bytes of output asked for, a TotalSize of kHeaderSize
  // + 40 gives 40, and kHeaderSize + 500 gives 100.
  if (header.CheckID == nodelink::CMD_CHECK_ID && header.TotalSize > kHeaderSize)
    outcome.dataBytes = static_cast<DWORD>(
        std::min<std::uint64_t>(header.TotalSize - kHeaderSize, replySize - kHeaderSize));
  outcome.ok = header.Result == err::kSuccess;
  // For other failures the caller's buffers are left untouched; ok stays false even when data is
  // copied for a failed result.
  if (outcome.ok || request.copyOnFailure || repliesWithData(header.Result)) {
    // The caller's sizes, whatever the reply's length: what did not arrive reads as zeros.
    if (request.out1.length > 0)
      std::memcpy(request.out1.data, reply.data() + kHeaderSize, request.out1.length);
    // The second block starts after the full requested length of the first: with out1.length 16 it
    // is read from kHeaderSize + 16, even if fewer bytes arrived.
    if (request.out2.length > 0)
      std::memcpy(request.out2.data, reply.data() + kHeaderSize + request.out1.length,
                  request.out2.length);
  }
  return outcome;
}

bool CommandChannel::SendCommandPacket(CSendSocket& socket, std::vector<std::byte>& package,
                                       std::vector<std::byte>& reply, bool retryOnTimeout) {
  structCommandHeader request{};
  std::memcpy(&request, package.data(), sizeof(request));
  m_state.nCommandsInFlight.fetch_add(1);
  // Shared by reconnects and re-logons: once either has led to a retry, the next failure is final.
  int retries = 0;
  DWORD result = 0;

  // After a failed send or receive: reconnect at once (so that a late reply of the abandoned
  // request never reaches the next one), then decide. True to try again.
  auto afterFailure = [&](DWORD error, const char* retryTrace) {
    const InformationServer server = m_state.server();
    const DWORD reconnected = socket.Initial(server.strISAddress, static_cast<int>(server.nISPort));
    // Tested after reconnecting, so a time-out that is not retried has still had its connection
    // renewed or at least tried. It also comes before the retry count: with retryOnTimeout off, a
    // time-out on the second try is reported as kWsaTimedOut, not as kResultNotResponding.
    if (error == err::kWsaTimedOut && !retryOnTimeout) {
      result = err::kWsaTimedOut;
      return false;
    }
    if (retries == 1) {
      result = kResultNotResponding;
      return false;
    }
    if (reconnected != err::kSuccess) {
      TracePrintf("!!! Socket Initial Error %d", error);
      result = kResultNotResponding;
      return false;
    }
    retries = 1;
    TracePrintf("%s", retryTrace);
    return true;
  };

  for (;;) {
    if (m_state.stopRequested()) {
      result = kResultNotResponding;
      break;
    }
    // Cleared for each attempt, so bytes of a failed first reply cannot show behind a shorter
    // second one.
    std::fill(reply.begin(), reply.end(), std::byte{0});
    DWORD error = 0;
    const int sent = socket.Send(package.data(), static_cast<int>(package.size()), &error);
    if (sent < 0) {
      TracePrintf("!!! Socket Error %d", error);
      if (afterFailure(error, "Send failed then Retry")) continue;
      break;
    }
    error = 0;
    const int received = socket.Receive(reply.data(), static_cast<int>(reply.size()), &error);
    // A reply that is not a whole package (cut short, or not opened by the CheckID) counts as a
    // broken connection, never as an answer.
    const structCommandHeader answered = headerOf(reply);
    // The length test comes first: a received of -1 would turn into a huge DWORD in the last
    // comparison. A reply with TotalSize 200 of which 150 bytes came is not whole.
    const bool whole = received >= static_cast<int>(kHeaderSize) &&
                       answered.CheckID == nodelink::CMD_CHECK_ID &&
                       static_cast<DWORD>(received) >= answered.TotalSize;
    // Bytes that came but make no package get a connection error, so they can be retried even with
    // retryOnTimeout off; with nothing received, the error from Receive stands.
    if (received > 0 && !whole) error = err::kWsaConnReset;
    if (!whole) {
      TracePrintf("!!! Socket Error %d, nRet = %d", error, received);
      if (afterFailure(error, "Receive failed then Retry")) continue;
      break;
    }
    result = headerOf(reply).Result;
    if (result != err::kProductConsoleNotRegistered) break;
    TracePrintf("!!! Console no register Error");
    // Order matters: relogon is called only while the one retry is unused and a ui exists.
    // Otherwise, or when it does not return 1, the not-registered result goes to the caller.
    if (retries == 1 || !m_ui || m_ui->relogon(m_state.server()) != 1) break;
    retries = 1;
    TracePrintf("Console register then Retry");
  }

  // A result made here replaces whatever a cut reply left behind.
  const structCommandHeader last = headerOf(reply);
  // A stop request after a not-registered answer leaves that answer's header in reply with another
  // Result; the mismatch wipes it, so execute sees no old data or Count. A whole reply that ended
  // the loop matches and is kept.
  if (last.CheckID != nodelink::CMD_CHECK_ID || last.Result != result) {
    std::fill(reply.begin(), reply.end(), std::byte{0});
    setCount(reply, 0);
  }
  setResult(reply, result);
  TraceCommand(request.Command, result);
  m_state.nCommandsInFlight.fetch_sub(1);
  return result == err::kSuccess;
}

BOOL IOCommandEx(DWORD code, CSendSocket* socket, DWORD count, DWORD* replyCount, CommandBlock in1,
                 CommandBlock in2, CommandBlock in3, CommandBlock in4, CommandBlock in5,
                 OutputBlock out1, OutputBlock out2, DWORD* result, BOOL retryOnTimeout,
                 BOOL showWaitWindow, BOOL copyOnFailure, const char16_t* waitText) {
  CommandChannel* channel = CommandChannel::instance();
  // Here replyCount and result are not written, so a caller must not read them after kFalse unless
  // it set them first.
  if (!channel) return kFalse;
  CommandRequest request;
  request.code = code;
  request.socket = socket;
  request.count = count;
  request.in = {in1, in2, in3, in4, in5};
  request.out1 = out1;
  request.out2 = out2;
  request.retryOnTimeout = retryOnTimeout != 0;
  request.showWaitWindow = showWaitWindow != 0;
  request.copyOnFailure = copyOnFailure != 0;
  request.waitText = waitText;
  const CommandOutcome outcome = channel->execute(request);
  if (outcome.exchanged) {
    if (replyCount) *replyCount = outcome.count;
    if (result) *result = outcome.result;
  }
  return outcome.ok ? kTrue : kFalse;
}

BOOL IOCommand(DWORD code, CSendSocket* socket, DWORD count, DWORD* replyCount, CommandBlock in1,
               CommandBlock in2, CommandBlock in3, OutputBlock out1, OutputBlock out2,
               DWORD* result, BOOL retryOnTimeout, BOOL showWaitWindow, BOOL copyOnFailure,
               const char16_t* waitText) {
  // The two empty blocks end the list after in3 in BuildCommandPacket.
  return IOCommandEx(code, socket, count, replyCount, in1, in2, in3, {}, {}, out1, out2, result,
                     retryOnTimeout, showWaitWindow, copyOnFailure, waitText);
}

}  // namespace vg::console
