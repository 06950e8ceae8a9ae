// The outbreak-prevention policy: its application threads, the library wrapper and the timer.
//
// One lock covers each application and each action of the timer, so two requests never apply
// policies (or start timers) at once. The timer thread takes that lock only while its stop event
// is clear: an application that holds the lock and stops the timer never waits for a timer that
// waits for the lock.
#include "rpc/server/outbreak_policy.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <list>
#include <mutex>
#include <set>
#include <system_error>

#include "common/gdcommon/gdcommon.h"
#include "engine/engcore/eng_pattern.h"
#include "logstore/keeper/log_keeper.h"
#include "notify/notification.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/module.h"
#include "platform/os/paths.h"
#include "platform/os/system_info.h"
#include "platform/os/thread.h"
#include "platform/registry/registry.h"
#include "platform/sync/named_objects.h"
#include "rpc/detail/rpc_trace.h"
#include "rpc/server/library_binding.h"

namespace vg::rpc {
namespace {

using namespace std::chrono_literals;

// Puts an outbreak policy file in force through the NvLdx library and takes it out again when its
// time is up. GdLdxApply() starts a thread that finds the file, gathers the trusted ports and
// calls NvLdxWrapper(), which takes the policy lock and runs wrapperLocked(). A policy applied
// with Enable=1 and a known duration gets a timer thread, which on expiry writes Enable=0 and
// calls wrapperLocked() itself. The Enable entry is thus both an input and the record of the
// state, so it is rewritten before the library is called again.
constexpr DWORD kTimerStepMs = 60000;
constexpr DWORD kTimerStopWaitMs = 180000;
constexpr char kTrustPortKey[] = "SOFTWARE\\NorvaleSoft\\LDXTrustPort";
constexpr char kBasePorts[] = "137,139,3628,5168,5169";
constexpr LONG kTimerExpiredStatus = 5;
// Counts as a successful turn-off when the event is chosen, like 0 and the timer's status 5.
constexpr LONG kLdxOffByLibrary = -2014;
constexpr DWORD kEnableMessageId = 9007;

// A timed mutex, because the timer and the shutdown must be able to give up waiting for it.
std::timed_mutex g_policyMutex;

// Held under g_policyMutex.
struct TimerState {
  std::optional<platform::WorkerThread> thread;
  std::filesystem::path file;
  std::string section;
  std::filesystem::path home;
  // Set by the timer thread before it turns the policy off, so that wrapperLocked() does not try
  // to stop and join the thread it is running on.
  bool expired = false;
};
TimerState g_timer;

std::mutex g_threadsMutex;
std::list<platform::WorkerThread> g_applyThreads;
// True while stopOutbreakThreads() runs; GdLdxApply() then starts no thread.
bool g_stopping = false;

// The event for the outbreak-policy program, kept open for the process once made.
std::mutex g_failedEventMutex;
std::optional<platform::NamedEvent> g_failedEvent;

LibraryBinding& notificationLibrary() {
  static LibraryBinding library("Notification");
  return library;
}

// The value travels as decimal text in the event's insert. A failure is only traced, so a missing
// log keeper does not change the outcome of an application.
void addLogEvent(DWORD eventId, LONG value) {
  const std::u16string text = platform::toUtf16(std::to_string(value));
  auto add = VG_FIND_EXPORT(logKeeperLibrary(), LM_AddEventRecord);
  if (!add) {
    srvTrace(kTraceError, "GdRpcSrv.dll: event %#x (%d) not logged [%u]", eventId, value,
             add.code());
    return;
  }
  const DWORD added = (*add)(eventId, nullptr, text.c_str(), nullptr, nullptr, nullptr, kTrue);
  if (added != 0) srvTrace(kTraceError, "GdRpcSrv.dll LM_AddEventRecord(%#x) = %u", eventId, added);
}

void signalEnabledEvent() {
  auto event = platform::NamedEvent::create(kLdxEnabledEvent, platform::ResetMode::Auto);
  if (event) (void)event->set();
}

// The status callback handed to the library: logs the status and announces it.
void NvLdxWrapperCallBack(LONG* status) {
  // A null pointer is logged as status 0.
  const LONG value = status ? *status : 0;
  srvTrace(kTraceInfo, "NvLdxWrapperCallBack(%d)", value);
  addLogEvent(kEventLdxStatus, value);
  signalEnabledEvent();
}

// Turns wall-clock fields into a minute count by treating them as UTC, with no time zone or
// daylight saving shift. Issue time and current time both pass through here, so their difference
// is the difference on the local clock. Seconds are dropped.
std::int64_t minutesOf(std::tm local) {
  local.tm_sec = 0;
  local.tm_isdst = 0;
  return static_cast<std::int64_t>(::timegm(&local)) / 60;
}

void writeEnable(const std::filesystem::path& file, const std::string& section, int value) {
  if (auto written = platform::ini::writeString(file, section, "Enable", std::to_string(value));
      !written) {
    srvTrace(kTraceError, "NvLdxWrapper: Enable=%d not written [%u]", value, written.code());
  }
}

// Owns one load of the library: every return of wrapperLocked() after the load gives the module
// back. Pointers from find() must not be used after that.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(platform::ModuleHandle module) : m_module(module) {}
  ~LoadedLibrary() { (void)platform::freeModule(m_module); }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  template <typename Fn>
  Expected<Fn> find(std::string_view name) {
    auto symbol = platform::moduleSymbol(m_module, name);
    if (!symbol) return fail(symbol.code());
    return reinterpret_cast<Fn>(*symbol);
  }

 private:
  platform::ModuleHandle m_module;
};
// The export's name and its type come from the same token, so the cast cannot drift from the
// declared signature.
#define VG_LDX_EXPORT(library, fn) (library).find<decltype(&::fn)>(#fn)

void report(nvldx::StatusFunction status, LONG code) {
  // The callback gets the address of a local copy, valid only during the call.
  if (status != nullptr) status(&code);
}

// Stops the timer thread: its stop event, then at most 180 s of clock time for its end.
void stopTimerLocked() {
  // The caller holds g_policyMutex and is not the timer thread, which would otherwise wait for its
  // own end. The stop comes before the join because the timer looks for it both in its sleep and
  // while it tries for the lock.
  if (!g_timer.thread) return;
  g_timer.thread->requestStop();
  if (!g_timer.thread->join(kTimerStopWaitMs))
    srvTrace(kTraceError, "NvLdxWrapper: the timer thread did not end");
  g_timer.thread.reset();
}

// Declared ahead because the timer calls it and it starts the timer.
LONG wrapperLocked(const std::filesystem::path& policyFile, const std::string& section,
                   const std::filesystem::path& homeFolder, const std::string& ports,
                   nvldx::StatusFunction status, nvldx::DenyWriteFunction denyWrite);

void timerBody(const platform::StopEvent& stop, PolicyDuration duration,
               nvldx::StatusFunction status, nvldx::DenyWriteFunction denyWrite) {
  for (;;) {
    if (stop.waitFor(kTimerStepMs)) return;
    // Worked out anew from the clock in each step, so setting the clock moves the expiry. Issued
    // at minute 1000 with 120 minutes allowed, the policy ends at the first step that sees minute
    // 1120 or later.
    const std::int64_t elapsed =
        static_cast<std::int64_t>(localMinutesNow()) - duration.issueMinutes;
    if (elapsed < duration.maxMinutes) continue;
    std::unique_lock lock(g_policyMutex, std::defer_lock);
    // Tried in slices of 100 ms, since the holder may be the very thread that is waiting for this
    // one to end; a plain lock would leave both waiting until the join timed out.
    while (!lock.try_lock_for(100ms)) {
      if (stop.isSet()) return;
    }
    // A new policy may have replaced this one between the last check and getting the lock; the
    // timer must then leave it alone.
    if (stop.isSet()) return;
    g_timer.expired = true;
    srvTrace(kTraceInfo, "NvLdx timer: the policy expired after %d minutes", elapsed);
    std::error_code error;
    if (std::filesystem::exists(g_timer.file, error)) {
      // Comes first, because the call below reads Enable from the file and would otherwise treat
      // the policy as still wanted.
      writeEnable(g_timer.file, g_timer.section, 0);
      const LONG result =
          wrapperLocked(g_timer.file, g_timer.section, g_timer.home, {}, status, denyWrite);
      // The expiry is announced only when the library confirms the turn-off with 1.
      if (result == 1) report(status, kTimerExpiredStatus);
    }
    return;
  }
}

// The caller holds g_policyMutex. Returns the library's own result, where 1 is success, or
// kLdxExpired, or the code of a failed load or a missing ApplyNvLdx. The library is loaded afresh
// for each call.
LONG wrapperLocked(const std::filesystem::path& policyFile, const std::string& section,
                   const std::filesystem::path& homeFolder, const std::string& ports,
                   nvldx::StatusFunction status, nvldx::DenyWriteFunction denyWrite) {
  const std::optional<PolicyDuration> duration = readPolicyDuration(policyFile);
  const DWORD now = localMinutesNow();
  const int enable = platform::ini::readInt(policyFile, section, "Enable", 0);
  if (!duration && enable != 0)
    srvTrace(kTraceInfo, "NvLdxWrapper: the policy names no duration or issue time: no expiry");

  auto module = platform::loadModule("NvLdx");
  if (!module) {
    srvTrace(kTraceError, "NvLdxWrapper: LoadLibrary(NvLdx) = %u", module.code());
    report(status, static_cast<LONG>(module.code()));
    return static_cast<LONG>(module.code());
  }
  LoadedLibrary library(*module);
  // The two setters are optional: a missing export or a null function is passed over, and the
  // library is used without it.
  if (auto set = VG_LDX_EXPORT(library, SetLdxEngFun); set && denyWrite) (*set)(denyWrite);
  if (auto set = VG_LDX_EXPORT(library, SetLdxEngFunNT); set && status) (*set)(status);
  auto apply = VG_LDX_EXPORT(library, ApplyNvLdx);
  if (!apply) {
    report(status, static_cast<LONG>(apply.code()));
    return static_cast<LONG>(apply.code());
  }
  const std::u16string home = platform::toUtf16(homeFolder.string());
  if (auto setPath = VG_LDX_EXPORT(library, SetDWPatternPath)) {
    // A pattern path that cannot be set is reported, but the policy is applied all the same.
    if (!(*setPath)(home.c_str())) report(status, kLdxPatternPathFailed);
  } else {
    report(status, static_cast<LONG>(setPath.code()));
  }

  const std::u16string file = platform::toUtf16(policyFile.string());
  const std::u16string name = platform::toUtf16(section);
  const std::u16string trusted = platform::toUtf16(ports);
  // Already out of time on arrival: with 120 minutes allowed, an age of exactly 120 counts as
  // expired. An issue time in the future gives a negative age and does not.
  if (enable != 0 && duration &&
      static_cast<std::int64_t>(now) - duration->issueMinutes >= duration->maxMinutes) {
    srvTrace(kTraceInfo, "NvLdxWrapper: the policy issued %u expired at once", duration->issueMinutes);
    // The library is still called after this, so that it sees Enable=0 and takes down what an
    // earlier application may have put up.
    writeEnable(policyFile, section, 0);
    (void)(*apply)(file.c_str(), name.c_str(), trusted.c_str());
    return kLdxExpired;
  }
  const LONG result = (*apply)(file.c_str(), name.c_str(), trusted.c_str());
  srvTrace(kTraceInfo, "NvLdxWrapper: ApplyNvLdx(Enable=%d) = %d", enable, result);
  if (result == 1 && enable == 1) {
    g_timer.file = policyFile;
    g_timer.section = section;
    g_timer.home = homeFolder;
    // The old timer goes only once the new policy is in force, and before the flag is reset, so at
    // most one timer is kept. A policy without a duration also ends the old timer and gets none.
    stopTimerLocked();
    g_timer.expired = false;
    if (duration) {
      try {
        // Duration and functions are captured by value, because the locals are gone long before
        // the timer ends.
        g_timer.thread.emplace([duration = *duration, status, denyWrite](
                                   const platform::StopEvent& stop) {
          timerBody(stop, duration, status, denyWrite);
        });
      } catch (const std::system_error&) {
        srvTrace(kTraceError, "NvLdxWrapper: the timer thread could not start");
        // The policy stays in force without an expiry; the callback is told with status 1.
        report(status, 1);
      }
    }
  } else if (result <= 0 && enable == 1) {
    // A policy that was refused is switched off in the file and applied once more as off. The
    // caller still gets the first result.
    writeEnable(policyFile, section, 0);
    (void)(*apply)(file.c_str(), name.c_str(), trusted.c_str());
  } else if (enable == 0 && g_timer.thread && !g_timer.thread->finished() && !g_timer.expired) {
    // A policy turned off by hand needs no expiry any more. The expired flag keeps the timer's own
    // turn-off out of this branch.
    stopTimerLocked();
  }
  return result;
}

// The message shown when a policy is put in force: the configured one, or message 9007.
void showEnableMessage(const std::string& computer) {
  const std::filesystem::path options = platform::executableDir() / "VGNSOPT.DAT";
  std::u16string message =
      platform::toUtf16(platform::ini::readString(options, "OPTION", "NvLdxEnableMessage", ""));
  // 511 characters and a terminator match the buffer used for the catalogue text below.
  if (message.size() > 511) message.resize(511);
  const int show = platform::ini::readInt(options, "OPTION", "FlagShowNvLdxEnableMessage", 1);
  if (show == 0) return;
  if (message.empty()) {
    WCHAR text[512] = {};
    if (DUDU_FormatMessageW(common::kFormatMessageFromModule | common::kFormatMessageIgnoreInserts,
                            "EvtText2", kEnableMessageId, 0, text, 512, nullptr) != 0) {
      message = platform::fieldText(std::span<const char16_t>(text));
    }
  }
  if (message.empty()) return;
  // Looked up after the text is settled, so a message that is switched off or empty does not need
  // the alert library.
  auto notify = VG_FIND_EXPORT(notificationLibrary(), NTF_DoMessageBoxNotify);
  if (!notify) {
    srvTrace(kTraceError, "ThreadGdLdxApplyProc: no alert library for the message [%u]",
             notify.code());
    return;
  }
  notify::NotifyServerList servers{};
  platform::copyToField(std::span<char16_t>(servers.szServerList), computer);
  const BOOL sent = (*notify)(&servers, message.c_str());
  srvTrace(kTraceInfo, "NetMessageBufferSend to %s return %d", computer, sent ? 0 : 1);
}

// The body of an application thread: finds the policy, applies it, then logs one event for the
// outcome. No home folder or no policy file means there is nothing to apply: it returns 0 and logs
// no event.
DWORD ThreadGdLdxApplyProc(nvldx::DenyWriteFunction denyWrite) {
  auto computer = platform::computerName();
  if (!computer) return computer.code();
  WCHAR homeText[520] = {};
  DWORD size = 520;
  if (!DUDU_GetHomeDirectoryW(homeText, &size)) return 0;
  const std::filesystem::path home =
      platform::toUtf8(platform::fieldText(std::span<const char16_t>(homeText)));
  const std::filesystem::path policy = home / kPolicyFileName;
  std::error_code error;
  if (!std::filesystem::exists(policy, error)) {
    srvTrace(kTraceInfo, "ThreadGdLdxApplyProc(): LDX file [%s] not found", policy.string());
    return 0;
  }
  LONG result = NvLdxWrapper(policy, kPolicySection, home, trustedPorts(), NvLdxWrapperCallBack,
                             denyWrite);
  // The library's success value 1 becomes 0 here, so from this point on 0 means success.
  if (result == 1) {
    signalEnabledEvent();
    result = 0;
  }
  DWORD eventId;
  // Read again after the call, because NvLdxWrapper() may have set Enable to 0 itself, on expiry
  // or after a refusal. The event follows what the file says now.
  if (platform::ini::readInt(policy, kPolicySection, "Enable", 1) != 0) {
    eventId = result == 0 ? kEventLdxApplied : kEventLdxApplyFailed;
    if (result == 0) showEnableMessage(*computer);
  } else {
    eventId = result == 0 || result == kTimerExpiredStatus || result == kLdxOffByLibrary
                  ? kEventLdxTurnedOff
                  : kEventLdxTurnOffFailed;
  }
  addLogEvent(eventId, result);
  return static_cast<DWORD>(result);
}

std::optional<int> number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  int value = 0;
  for (char c : text) {
    // The limit is tested before the next digit is added, which keeps the int from overflowing:
    // 1000009 is the largest value accepted, and 1000010 is refused.
    if (c < '0' || c > '9' || value > 100000) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

// Gives nothing unless both entries can be read in full, and a policy without a result here never
// expires. The allowed time is stored in hours and returned in minutes: 2 becomes 120.
std::optional<PolicyDuration> readPolicyDuration(const std::filesystem::path& policyFile) {
  const std::string hours =
      platform::ini::readString(policyFile, kPolicySection, "MaxOutbreakDuration", "");
  const std::string issued = platform::ini::readString(policyFile, kPolicySection, "IssueTime", "");
  const auto maxHours = number(hours);
  if (!maxHours || issued.empty()) return std::nullopt;
  // Year, month, day, hour and minute, separated by any of blank, "-" and ":".
  int parts[5] = {};
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < issued.size() && count < 5) {
    while (i < issued.size() && (issued[i] == ' ' || issued[i] == '-' || issued[i] == ':')) ++i;
    std::size_t start = i;
    while (i < issued.size() && issued[i] >= '0' && issued[i] <= '9') ++i;
    // A character that is neither digit nor separator ends the parse; with fewer than five numbers
    // found, the check below then refuses the text. Anything after the fifth number is ignored.
    if (start == i) break;
    auto value = number(issued.substr(start, i - start));
    if (!value) return std::nullopt;
    parts[count++] = *value;
  }
  // The day is checked against 31 whatever the month; timegm carries an excess day over, so 31
  // April counts as 1 May.
  if (count < 5 || parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31 ||
      parts[0] < 1970 || parts[3] > 23 || parts[4] > 59) {
    return std::nullopt;
  }
  std::tm local{};
  local.tm_year = parts[0] - 1900;
  local.tm_mon = parts[1] - 1;
  local.tm_mday = parts[2];
  local.tm_hour = parts[3];
  local.tm_min = parts[4];
  return PolicyDuration{static_cast<DWORD>(*maxHours) * 60,
                        static_cast<DWORD>(minutesOf(local))};
}

DWORD localMinutesNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(platform::clock().now());
  std::tm local{};
  // A failed conversion gives minute 0, which makes any age negative or zero, so a running policy
  // is not cut short by it.
  if (::localtime_r(&now, &local) == nullptr) return 0;
  return static_cast<DWORD>(minutesOf(local));
}

std::string trustedPorts() {
  std::string ports = kBasePorts;
  std::set<std::string> known;
  // The built-in ports go into the set first, so a registry entry that repeats one is not added
  // again.
  for (std::size_t start = 0; start < ports.size();) {
    const std::size_t end = std::min(ports.find(',', start), ports.size());
    known.insert(ports.substr(start, end - start));
    start = end + 1;
  }
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, std::string_view(kTrustPortKey));
  if (!key) return ports;
  for (DWORD index = 0;; ++index) {
    auto entry = key->valueAt(index);
    if (!entry) break;
    // Values of another type are skipped, not taken as the end of the list.
    if (entry->type != platform::kRegSz) continue;
    auto text = key->stringValue(std::u16string_view(entry->name));
    if (!text) continue;
    const std::string list = platform::toUtf8(*text);
    // Each value may hold several ports separated by commas. From "139, 8080,abc" only ",8080" is
    // added: 139 is already known, the blank is trimmed and abc is not a number.
    for (std::size_t start = 0; start <= list.size();) {
      std::size_t end = list.find(',', start);
      if (end == std::string::npos) end = list.size();
      std::string port = list.substr(start, end - start);
      while (!port.empty() && port.front() == ' ') port.erase(port.begin());
      while (!port.empty() && port.back() == ' ') port.pop_back();
      if (number(port) && known.insert(port).second) ports += "," + port;
      start = end + 1;
    }
  }
  return ports;
}

LONG NvLdxWrapper(const std::filesystem::path& policyFile, const std::string& section,
                  const std::filesystem::path& homeFolder, const std::string& ports,
                  nvldx::StatusFunction status, nvldx::DenyWriteFunction denyWrite) {
  // Not recursive: code that already holds the lock, such as the timer, must call wrapperLocked()
  // instead.
  std::lock_guard lock(g_policyMutex);
  return wrapperLocked(policyFile, section, homeFolder, ports, status, denyWrite);
}

// A result of 0 says that the thread was started, not that the policy is in force; that outcome
// reaches the log as an event. 0xFFFFFFFF is kept for a missing engine export, the value
// applyPolicy() tests for.
DWORD GdLdxApply() {
  auto denyWrite = VG_FIND_EXPORT(engineLibrary(), ENG_SetLdxDenyWrite);
  if (!denyWrite) {
    srvTrace(kTraceError, "GdLdxApply(). Get ENG_SetLdxDenyWrite() from EngCore.dll failed=[%d]",
             denyWrite.code());
    return 0xFFFFFFFFu;
  }
  std::lock_guard lock(g_threadsMutex);
  if (g_stopping) return err::kRpcCallCancelled;
  // Threads that ended are joined (at once) and dropped.
  for (auto it = g_applyThreads.begin(); it != g_applyThreads.end();) {
    // Ended threads are cleared away here, on the next request, so the list does not grow with
    // each application.
    if (it->finished()) {
      (void)it->join(0);
      it = g_applyThreads.erase(it);
    } else {
      ++it;
    }
  }
  try {
    g_applyThreads.emplace_back(
        [fn = *denyWrite](const platform::StopEvent&) { (void)ThreadGdLdxApplyProc(fn); });
  } catch (const std::system_error& error) {
    return err::fromErrno(error.code().value());
  }
  return 0;
}

DWORD signalPolicyProgram() {
  std::lock_guard lock(g_failedEventMutex);
  // Made on the first call and then reused; a failed creation leaves it empty, so the next call
  // tries again.
  if (!g_failedEvent) {
    auto event = platform::NamedEvent::create(kLdxFailedEvent, platform::ResetMode::Auto, true);
    if (!event) return event.code();
    g_failedEvent = std::move(*event);
  }
  (void)g_failedEvent->set();
  return 0;
}

// Application threads are ended before the timer, because one that is still running could start a
// new timer. The time limit holds for each wait, not for the whole: two stuck threads alone take
// twice the limit.
void stopOutbreakThreads(std::chrono::milliseconds realTimeout) {
  std::list<platform::WorkerThread> threads;
  {
    std::lock_guard lock(g_threadsMutex);
    g_stopping = true;
    // The list is moved out so that the joins run without g_threadsMutex; a request arriving
    // meanwhile is refused at once instead of waiting.
    threads.swap(g_applyThreads);
  }
  for (auto& thread : threads) {
    if (!thread.joinWithin(realTimeout))
      srvTrace(kTraceError, "GdRpcSrv.dll: an outbreak-policy thread did not end");
  }
  {
    std::unique_lock lock(g_policyMutex, std::defer_lock);
    if (g_timer.thread) g_timer.thread->requestStop();
    // When the lock cannot be had in time, the timer state is left as it is, since its holder may
    // be using it.
    if (lock.try_lock_for(realTimeout)) {
      if (g_timer.thread && !g_timer.thread->joinWithin(realTimeout))
        srvTrace(kTraceError, "GdRpcSrv.dll: the outbreak timer did not end");
      g_timer.thread.reset();
      g_timer.expired = false;
    }
  }
  std::lock_guard lock(g_threadsMutex);
  // Applications are accepted again, so the group can be used after a stop in the same process.
  g_stopping = false;
}

bool outbreakTimerRunning() {
  std::lock_guard lock(g_policyMutex);
  // A timer that has run out still has its thread object here, so its end is checked too. The call
  // waits while an application holds the lock.
  return g_timer.thread && !g_timer.thread->finished();
}

}  // namespace vg::rpc
