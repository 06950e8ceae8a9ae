// The running phase and the tray program's runs. The tray program gets the desktop session of the
// user logged in at this computer (the first local session whose line is an X display), through
// its environment: it takes that user's identity itself.
#include "vglrsvc/service/tray_icon.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/home_key_path.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/file_version.h"
#include "platform/os/process.h"
#include "platform/os/user_sessions.h"
#include "platform/registry/registry.h"
#include "vglrsvc/logging/log_channel.h"

namespace vg::vglrsvc {
namespace {

// Keeps the tray icon current by running a separate program for each change and sleeping on the
// service's stop event between rounds. Settings are read once when the running phase begins, so a
// changed registry value takes effect at the next start of the service. Each round builds the tip
// from the engine's pattern number and a file's version text, and comparing it with the last tip
// decides the verb passed to the program. Failures of the tray program are traced and do not end
// the phase.
constexpr char16_t kServiceKey[] = u"VglrService";
constexpr char16_t kDisabledValue[] = u"isTrayWatchDisabled";
constexpr char16_t kIntervalValue[] = u"TrayRefreshIntervalInSecond";
constexpr DWORD kMinimumIntervalMs = 5000;
constexpr DWORD kMaximumIntervalSeconds = 86400;

template <typename... Args>
void trace(DWORD level, std::string_view format, const Args&... args) {
  platform::tracePrintf(kServiceTraceComponent, level, format, args...);
}

// A missing value is written back with its default, so it can then be found and edited in the
// registry. A failed write is ignored, as the default is used either way.
DWORD settingOf(const platform::RegistryKey& key, std::u16string_view name, DWORD fallback) {
  if (auto value = key.dwordValue(name)) return *value;
  (void)key.setDword(name, fallback);
  return fallback;
}

// The environment of the desktop session of the user logged in here, when there is one.
std::vector<std::pair<std::string, std::string>> desktopSession() {
  auto sessions = platform::userSessions();
  if (!sessions) return {};
  for (const auto& session : *sessions) {
    // Skips sessions with a remote host and those whose line is not a display: ":0" is taken,
    // "tty1" is not.
    if (!session.host.empty() || session.line.empty() || session.line.front() != ':') continue;
    return {{"DISPLAY", session.line}, {"LOGNAME", session.user}, {"USER", session.user}};
  }
  return {};
}

}  // namespace

TraySettings readTraySettings() {
  TraySettings settings;
  auto key = platform::RegistryKey::create(
      platform::RootKey::LocalMachine, std::u16string(common::kHomeKeyPath) + u"\\" + kServiceKey);
  if (!key) {
    trace(platform::kTraceLevelError, "ERROR: RegOpenKeyEx() failed [%d]", key.code());
    return settings;
  }
  // The stored value means disabled, so 0 shows the icon and any other number hides it.
  settings.showIcon = settingOf(key->key, kDisabledValue, 0) == 0;
  settings.intervalSeconds = settingOf(key->key, kIntervalValue, settings.intervalSeconds);
  return settings;
}

DWORD trayRefreshIntervalMs(DWORD seconds) {
  if (seconds == 0) return kInfinite;
  // Multiplied in 64 bits because a DWORD product would wrap: 4294968 seconds would become 704 ms
  // and be raised to the minimum, not cut to the maximum.
  if (seconds * 1000ull < kMinimumIntervalMs) return kMinimumIntervalMs;
  if (seconds > kMaximumIntervalSeconds) return kMaximumIntervalSeconds * 1000;
  return seconds * 1000;
}

std::string patternVersionText(DWORD version) {
  char text[32];
  // The last two groups are padded with zeros: 100203 gives 1, 2 and 3 and is shown as "1.002.03".
  std::snprintf(text, sizeof text, "%d.%03d.%02d", static_cast<int>(version / 100000),
                static_cast<int>(version / 100 % 1000), static_cast<int>(version % 100));
  return text;
}

std::u16string trayTip(DWORD patternVersion, const std::filesystem::path& programFolder) {
  std::string tip = "Vigilor(5.80)\r\nPattern : " + patternVersionText(patternVersion) +
                    "\r\nEngine : ";
  if (auto engine = platform::readFileVersion(programFolder / "QorbeNT.sys"))
    tip += engine->fileVersionText;
  return std::u16string(platform::utf16Prefix(platform::toUtf16(tip), kTrayTipChars));
}

DWORD runTrayProgram(const std::filesystem::path& program, TrayVerb verb, std::u16string_view tip) {
  platform::StartOptions options;
  if (auto session = desktopSession(); !session.empty())
    options.environment = platform::environmentWith(session);
  auto started = platform::Process::start(
      program.string(), {std::to_string(static_cast<int>(verb)), platform::toUtf8(tip)}, options);
  if (!started) return started.code();
  // The return value tells only whether the program started, so a run ended for taking too long
  // still counts as success. The second wait has no limit and returns once the process is gone, so
  // runs do not overlap.
  if (started->wait(kTrayProgramLimitMs) != err::kSuccess) {
    trace(platform::kTraceLevelError, "TrayWatch [%d] still runs after %u ms: ended",
          started->id(), kTrayProgramLimitMs);
    (void)started->terminate(err::kWaitTimeout);
    (void)started->wait(kInfinite);
  }
  return err::kSuccess;
}

void runSvc(const RunningPhase& phase) {
  const TraySettings settings = readTraySettings();
  const DWORD interval = trayRefreshIntervalMs(settings.intervalSeconds);
  trace(platform::kTraceLevelInfo, "bShowIcon is %d, dwTrayRefreshInterval is %d",
        settings.showIcon ? 1 : 0, static_cast<int>(interval));
  if (phase.stopEvent == nullptr) {
    phase.reportStopPending();
    return;
  }
  const auto program = phase.programFolder / kTrayProgramName;
  const auto tipNow = [&] {
    return trayTip(phase.patternVersion ? phase.patternVersion() : 0, phase.programFolder);
  };
  // Built before the service reports running. The first round compares against it, so that round
  // normally sends Add.
  std::u16string shown = tipNow();
  phase.reportRunning();
  trace(platform::kTraceLevelInfo, "RunSvc - Wait service stop event.");
  do {
    // In a do-while loop, continue jumps to the condition, so with the icon hidden the thread
    // still waits for the stop event.
    if (!settings.showIcon) continue;
    const std::u16string tip = tipNow();
    const bool changed = tip != shown;
    if (changed) shown = tip;
    // An unchanged tip is sent as Add again on each round. The loop goes on only after a timeout:
    // a set stop event or a failed wait ends it, and an infinite interval leaves just the one
    // round.
    if (const DWORD run = runTrayProgram(program, changed ? TrayVerb::Modify : TrayVerb::Add, tip);
        run != err::kSuccess) {
      trace(platform::kTraceLevelError,
            changed ? "CreateProcessAsUser::Modify Icon Error[%d]" : "CreateProcess::Add Icon Error[%d]",
            run);
    }
  } while (platform::waitOne(*phase.stopEvent, interval) == platform::kWaitTimeout);
  if (settings.showIcon) {
    if (const DWORD run = runTrayProgram(program, TrayVerb::Delete, shown); run != err::kSuccess)
      trace(platform::kTraceLevelError, "CreateProcess::Delete Icon Error[%d]", run);
  }
}

}  // namespace vg::vglrsvc
