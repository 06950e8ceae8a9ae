// The pager channel: the machine-wide attempt mutex, the 180-s window, dialling and relays.
#include "notify/pager_channel.h"
#include "notify/settings.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "notify/notification.h"
#include "notify/notify_trace.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/nvnotify/nvnotify.h"
#include "platform/os/system_info.h"
#include "platform/rpc/agent_link/ag_rpc_client.h"
#include "platform/sync/named_objects.h"
#include "rpc/client/gd_rpc_client.h"

namespace vg::notify {
namespace {

// What one process remembers between page requests: when it last tried and how that went.
// NTF_DoPagerNotify reads and writes it under lock, but releases the lock while dialling or
// relaying, so resetPagerWindow and other callers don't wait for a modem.
struct PagerState {
  std::mutex lock;
  // False until the first request, and again after resetPagerWindow; lastAttempt means nothing
  // while it is false.
  bool started = false;
  long long lastAttempt = 0;  // seconds
  // Handed back to requests that fall inside the window, so they report the outcome of the attempt
  // before them.
  BOOL lastResult = kFalse;
};

PagerState& pagerState() {
  static PagerState state;
  return state;
}

long long nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             platform::clock().now().time_since_epoch())
      .count();
}

// The limit counts UTF-8 bytes, not characters: 39 bytes hold 39 ASCII letters but at most 19
// two-byte ones.
std::string utf8Cut(std::u16string_view text, std::size_t bytes) {
  return std::string(platform::utf8Prefix(platform::toUtf8(text), bytes));
}

template <std::size_t N>
std::u16string_view field(const WCHAR (&text)[N]) {
  return platform::fieldText(std::span<const char16_t>(text));
}

// One attempt: dial when this computer is a pager server, relay to the servers that are not.
BOOL attemptPage() {
  WCHAR mainServer[kPagerServerChars] = {};
  WCHAR backupServer[kPagerServerChars] = {};
  if (NTF_GetPagerServer(mainServer, sizeof mainServer, backupServer, sizeof backupServer) !=
      err::kSuccess) {
    return kFalse;
  }
  const std::u16string_view main = field(mainServer);
  const std::u16string_view backup = field(backupServer);
  auto self = platform::computerName();
  if ((main.empty() && backup.empty()) || !self) return kFalse;
  const std::u16string thisComputer = platform::toUtf16(*self);
  BOOL result = kFalse;
  const bool mainIsThis = !main.empty() && platform::equalsNoCase(main, thisComputer);
  const bool backupIsThis = !backup.empty() && platform::equalsNoCase(backup, thisComputer);
  // Dials once even when both names are this computer; the loop below then skips both.
  if (mainIsThis || backupIsThis) result = dialPagers();
  for (const std::u16string_view server : {main, backup}) {
    if (server.empty() || platform::equalsNoCase(server, thisComputer)) continue;
    const DWORD relayed = relayPagerRequest(server);
    notifyTrace(relayed == err::kSuccess ? kTraceProgress : kTraceFailure,
                "RelayPagerRequest(%S) [%u]", server, relayed);
    // One accepted relay is enough for success, even after a failed dial; a failed relay leaves an
    // earlier success standing.
    if (relayed == err::kSuccess) result = kTrue;
  }
  return result;
}

}  // namespace

BOOL dialPagers() {
  NotifyPagerConfig config{};
  if (const DWORD code = NTF_GetPagerNotifyConfig(&config); code != err::kSuccess) {
    notifyTrace(kTraceFailure, "Get pager config fail. rc=%d", code);
    setLastError(code);
    return kFalse;
  }
  const std::string text = utf8Cut(field(config.szPagerString), kPagerTextBytes);
  BOOL result = kFalse;
  for (const auto& slot : config.szPagerNumber) {
    const std::string number = utf8Cut(field(slot), kPagerTextBytes);
    if (number.empty()) break;
    // Checked after the number, so an empty list ends the loop quietly, while a number without a
    // text is traced as a failure.
    if (text.empty()) {
      notifyTrace(kTraceFailure, "Pager Notify Fail !! No pager number or pager string");
      return kFalse;
    }
    notifyTrace(kTraceProgress, "DoPagerNotify(%s,%s,%d)", number, text, config.wPagerPort);
    const DWORD status =
        NVN_DialPager(number.c_str(), text.c_str(), kPagerAnswerSeconds, config.wPagerPort);
    notifyTrace(status == nvnotify::kPagerSent ? kTraceProgress : kTraceFailure,
                " DoPagerNotify:iStatus[%d]", status);
    if (status != nvnotify::kPagerSent) {
      setLastError(status);
      // Overrides the successes before it: if slot 1 is paged and slot 2 fails, the result is 0
      // and slot 3 is not tried.
      result = kFalse;
      break;
    }
    result = kTrue;
  }
  notifyTrace(kTraceProgress, "End DoPagerNotify");
  return result;
}

DWORD relayPagerRequest(std::u16string_view server) {
  const std::u16string name(server);
  DWORD result;
  {
    CGdRpcClient client;
    const INT bound = client.CreateBinding(name.c_str(), 0, 1);
    if (bound == 0) {
      result = client.IO(kEnginePagerRequest, nullptr, 0);
      client.BindingFree();
    } else {
      result = static_cast<DWORD>(bound);
    }
  }
  // Holds for a failed binding as well as a failed request, since both leave their code in result.
  // Other codes go back as they are, without asking the information server.
  if (result != err::kRpcServerUnavailable) return result;

  CAgRpcClient agent;
  if (const INT bound = agent.CreateBinding(name.c_str()); bound != 0) {
    return static_cast<DWORD>(bound);
  }
  BYTE input[kDoPagerInputBytes] = {};
  // 98 bytes are 49 wide characters; copying at most 48 into the zeroed buffer keeps a terminator
  // at the end.
  const std::size_t chars = std::min<std::size_t>(name.size(), kDoPagerInputBytes / 2 - 1);
  std::memcpy(input, name.data(), chars * 2);
  return agent.IO(RPCFN_EVENTBACK_DoPager, input, sizeof input);
}

void resetPagerWindow() {
  auto& state = pagerState();
  std::lock_guard lock(state.lock);
  // Enough to open the window: the next request sees started false and sets lastAttempt afresh.
  state.started = false;
  state.lastResult = kFalse;
}

}  // namespace vg::notify

VG_EXTERN_C_EXPORT vg::BOOL NTF_DoPagerNotify(const void*) {
  using namespace vg;
  using namespace vg::notify;
  auto& state = pagerState();
  long long lastAttempt;
  BOOL lastResult;
  {
    std::lock_guard lock(state.lock);
    if (!state.started) {
      state.started = true;
      // Backdates the first attempt by 181 s, so the window test below passes at once.
      state.lastAttempt = nowSeconds() - (kPagerWindowSeconds + 1);
    }
    lastAttempt = state.lastAttempt;
    lastResult = state.lastResult;
  }
  auto mutex = platform::NamedMutex::create(kPagerMutexName);
  if (!mutex) return lastResult;
  // Someone else holds the mutex, so a page is already under way: the request counts as done, with
  // the last error telling the two cases apart.
  if (mutex->alreadyExisted()) {
    mutex->close();
    setLastError(err::kAlreadyExists);
    return kTrue;
  }
  BOOL result = lastResult;
  // With an attempt stamped at 1000, a request at 1180 still gets the old result and one at 1181
  // pages again.
  if (lastAttempt < nowSeconds() - kPagerWindowSeconds) {
    result = attemptPage();
    std::lock_guard lock(state.lock);
    // Stamped after the attempt, so the time spent dialling doesn't use up the window. Failed
    // attempts are stamped too and hold back the next one just the same.
    state.lastAttempt = nowSeconds();
    state.lastResult = result;
  }
  mutex->close();
  return result;
}
