// The console's one way to ask its information server: a request package out, the reply back,
// with the console's transport rules (time-out growth, one retry, re-logon, console-wide stop).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "console/state/console_state.h"
#include "platform/core/types.h"

namespace vg::console {

class CSendSocket;

// A request's input block (length 0: none) and a caller's output buffer.
struct CommandBlock {
  const void* data = nullptr;
  DWORD length = 0;
};
struct OutputBlock {
  void* data = nullptr;
  DWORD length = 0;
};

// Result codes the channel makes itself.
inline constexpr DWORD kResultNotResponding = 0xFFFFFFFFu;  // -1: no usable reply
// Receive time-outs: 10 s per unit of a request covering several, at most 10 minutes.
inline constexpr DWORD kTimeOutPerUnitMs = 10000;
inline constexpr DWORD kMaxCommandTimeOutMs = 600000;
// The main connection's receive time-out.
inline constexpr int kMainSocketTimeOutMs = 180000;

struct CommandRequest {
  DWORD code = 0;
  CSendSocket* socket = nullptr;  // null: the main connection
  DWORD count = 0;                // units the request covers (drives the time-out)
  std::array<CommandBlock, 5> in{};
  OutputBlock out1{};
  OutputBlock out2{};
  bool retryOnTimeout = false;
  bool showWaitWindow = false;
  bool copyOnFailure = false;
  const char16_t* waitText = nullptr;  // null keeps the wait window's own text
};

struct CommandOutcome {
  bool ok = false;         // sent, answered, and the reply's Result is 0
  bool exchanged = false;  // the exchange ran (result and count are valid)
  DWORD result = 0;        // the reply's Result, or the channel's own (-1, 10060, 0x20120407)
  DWORD count = 0;         // the reply's Count
  DWORD dataBytes = 0;     // bytes after the header the reply declared, within the out blocks
};

// What the channel needs of the user interface. All calls may come from any thread.
class ChannelUi {
 public:
  virtual ~ChannelUi() = default;
  // Runs the exchange and returns when it ended; on the UI thread it keeps the UI alive.
  virtual void runExchange(const std::function<void()>& exchange) = 0;
  // Around one request: the wait cursor (main connection only) and the optional wait window.
  virtual void beginWait(bool mainConnection, bool showWindow, const char16_t* text) = 0;
  virtual void endWait(bool mainConnection, bool showWindow) = 0;
  // Shows the logon dialog for the server and registers again: 1 registered, 2 otherwise.
  virtual int relogon(const InformationServer& server) = 0;
};

// Sends requests for one console. Thread-safe: each call works on its own connection (or the
// main one under that connection's exchange lock).
class CommandChannel {
 public:
  // `ui` may be null (no waiting indicators, no re-logon: 0x20120407 stays).
  CommandChannel(ConsoleState& state, ChannelUi* ui);

  // The process's channel (installed by the application), or null.
  static CommandChannel* instance();
  static void setInstance(CommandChannel* channel);

  CommandOutcome execute(const CommandRequest& request);
  // The state whose server and main connection the channel uses.
  ConsoleState& state() const { return m_state; }

  // One request with at most one repetition on `socket`; leaves the final Result (also one made
  // here) in the reply's header. True when that Result is 0.
  bool SendCommandPacket(CSendSocket& socket, std::vector<std::byte>& package,
                         std::vector<std::byte>& reply, bool retryOnTimeout);

 private:
  ConsoleState& m_state;
  ChannelUi* m_ui;
};

// Builds a request package: checks the blocks (a block with a length needs data; the package
// must hold the header and every block), writes the header (CheckID, code, Result 0, count, the
// rest 0) and copies the blocks behind it in order, up to the first empty one. False on a failed
// check (nothing written).
bool BuildCommandPacket(std::span<std::byte> package, DWORD code, DWORD count,
                        std::span<const CommandBlock> blocks);

// The classic entry points over the process's channel. Nonzero when the request was answered
// with Result 0. *replyCount and *result are written for every exchange that ran; not when an
// argument check or an allocation failed (then nothing is sent).
BOOL IOCommandEx(DWORD code, CSendSocket* socket, DWORD count, DWORD* replyCount, CommandBlock in1,
                 CommandBlock in2, CommandBlock in3, CommandBlock in4, CommandBlock in5,
                 OutputBlock out1, OutputBlock out2, DWORD* result, BOOL retryOnTimeout,
                 BOOL showWaitWindow, BOOL copyOnFailure, const char16_t* waitText = nullptr);
BOOL IOCommand(DWORD code, CSendSocket* socket, DWORD count, DWORD* replyCount, CommandBlock in1,
               CommandBlock in2, CommandBlock in3, OutputBlock out1, OutputBlock out2,
               DWORD* result, BOOL retryOnTimeout, BOOL showWaitWindow, BOOL copyOnFailure,
               const char16_t* waitText = nullptr);

// A record count from a reply, bounded by what the caller's buffer holds (a reply's word is
// never trusted to index the caller's memory).
inline DWORD clampCount(DWORD replyCount, DWORD capacity) {
  return replyCount < capacity ? replyCount : capacity;
}

}  // namespace vg::console
