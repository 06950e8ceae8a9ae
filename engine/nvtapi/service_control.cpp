// The communication driver as a kernel-driver service: install, start, stop, remove, status,
// version; the instance markers; the debugger output.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/nvtapi/nvtapi.h"
#include "platform/core/error.h"
#include "platform/core/trace.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"

namespace vg::engine::nvtapi {
namespace {

// Installs, starts, stops, queries and removes the driver's service. The driver calls open a
// service manager and pass it, with the service name, to helpers that work on any service;
// failures come back as 0, as a rule with the reason in the last error. Named instance markers tie
// processes together: stopping or removing the driver is refused while any marker can be opened.
// The driver's version is read from the service's registry key, and only while the service runs.
// Debugger lines go to the trace and to one observer shared under a mutex.
constexpr std::size_t kMaxDriverPath = 260;

// Guards g_observer both while it is replaced and while it is called, so an observer is not
// swapped out in the middle of a line.
std::mutex g_observerMutex;
std::function<void(std::u16string_view)> g_observer;

// CreateInstanceMailslot and NoInstanceRunning must build identical names, or a running instance
// would go unseen. Index 0 gives "mailslot.", the service name, then "_INSTANCE0".
std::string markerName(std::u16string_view serviceName, std::size_t index) {
  return "mailslot." + platform::toUtf8(serviceName) + "_INSTANCE" + std::to_string(index);
}

// A program path as the first word of a service's command line.
std::u16string commandLineOf(const std::filesystem::path& program) {
  // Quotes are added only when the path holds a space, a tab or a quote; otherwise a path such as
  // "/my root/x.sys" would end at "/my" when read as a command line.
  const std::u16string text = platform::toUtf16(program.string());
  if (text.find_first_of(u" \t\"") == std::u16string::npos) return text;
  return u"\"" + text + u"\"";
}

// Nothing is put between the two pieces, so the prefix constant has to end with its own separator.
std::u16string serviceKeyPath(std::u16string_view serviceName) {
  std::u16string path = kServicesKeyPath;
  path += serviceName;
  return path;
}

}  // namespace

std::filesystem::path windowsDirectory() {
  return platform::hostRoot();
}

std::filesystem::path systemDirectory() {
  return windowsDirectory() / "system";
}

std::filesystem::path driverFilePath() {
  return systemDirectory() / "drivers" / (platform::toUtf8(kDriverServiceName) + ".sys");
}

// The observer runs with the mutex held, so it must neither print a debugger line nor call this
// function itself: the mutex is not recursive. An empty function switches observing off.
void setDebugOutputObserver(std::function<void(std::u16string_view)> observer) {
  std::lock_guard lock(g_observerMutex);
  g_observer = std::move(observer);
}

int DebugPrintText(std::u16string text) {
  // Printing must not disturb the error a caller is about to report, so the last error is saved
  // here and put back after the trace and the observer have run.
  const DWORD saved = lastError();
  if (text.size() >= kDebugPrintChars) {
    // An overlong text is cut to kDebugPrintChars - 1 characters, and the last four of those
    // become "...\n", so the cut is visible and the line still ends in a newline.
    text.resize(kDebugPrintChars - 1);
    text.replace(text.size() - 4, 4, u"...\n");
  }
  // Only the trace gets the line without its trailing newlines and spaces; the observer and the
  // returned length use the full text.
  std::u16string_view line = text;
  while (!line.empty() && (line.back() == u'\n' || line.back() == u' ')) line.remove_suffix(1);
  platform::trace(kTraceComponent, platform::kTraceLevelInfo, line);
  {
    std::lock_guard lock(g_observerMutex);
    if (g_observer) g_observer(text);
  }
  setLastError(saved);
  return static_cast<int>(text.size());
}

BOOL CreateDriverService(const platform::ServiceManager& manager, std::u16string_view name,
                         std::u16string_view driverPath) {
  platform::ServiceConfig config;
  config.serviceType = platform::kServiceKernelDriver;
  config.startType = platform::kServiceAutoStart;
  config.errorControl = platform::kServiceErrorNormal;
  config.binaryPathName = driverPath;
  config.loadOrderGroup = u"Extended Base";
  config.displayName = name;
  auto created = manager.createService(name, config);
  // A service that already exists counts as created, which covers another process installing it
  // first. Its present configuration is not rewritten here.
  if (!created && created.code() != err::kServiceExists) {
    DebugPrint(u"CreateService failed!  Error = %d \n", created.code());
    setLastError(created.code());
    return 0;
  }
  setLastError(0);
  return 1;
}

BOOL StartNamedService(const platform::ServiceManager& manager, std::u16string_view name) {
  auto service = manager.openService(name);
  if (!service) {
    DebugPrint(u"OpenService failed!  Error = %d \n", service.code());
    setLastError(service.code());
    return 0;
  }
  auto started = service->start();
  // Already running is the state the caller wants, so it is success. StopNamedService has no such
  // exception: any refused stop is a failure.
  if (!started && started.code() != err::kServiceAlreadyRunning) {
    DebugPrint(u"StartService failure! Error = %d \n", started.code());
    setLastError(started.code());
    return 0;
  }
  setLastError(0);
  return 1;
}

BOOL StopNamedService(const platform::ServiceManager& manager, std::u16string_view name) {
  auto service = manager.openService(name);
  if (!service) {
    DebugPrint(u"OpenService failed!  Error = %d \n", service.code());
    setLastError(service.code());
    return 0;
  }
  auto stopped = service->control(platform::kServiceControlStop);
  if (!stopped) {
    DebugPrint(u"ControlService failed!  Error = %d \n", stopped.code());
    setLastError(stopped.code());
    return 0;
  }
  setLastError(0);
  return 1;
}

BOOL DeleteNamedService(const platform::ServiceManager& manager, std::u16string_view name) {
  auto service = manager.openService(name);
  if (!service) {
    DebugPrint(u"OpenService failed!  Error = %d \n", service.code());
    setLastError(service.code());
    return 0;
  }
  if (auto removed = service->remove(); !removed) {
    DebugPrint(u"DeleteService failed!  Error = %d \n", removed.code());
    setLastError(removed.code());
    return 0;
  }
  setLastError(0);
  return 1;
}

// Any failure to open the service reads as "not installed", with the reason in the last error. On
// success the last error is left as it was, so callers that promise 0 set it themselves.
BOOL IsServiceInstalled(const platform::ServiceManager& manager, std::u16string_view name) {
  auto service = manager.openService(name);
  if (!service) {
    setLastError(service.code());
    return 0;
  }
  return 1;
}

// The caller's status is written only after the query succeeds; on any failure it keeps its old
// contents.
BOOL QueryNamedServiceStatus(const platform::ServiceManager& manager, std::u16string_view name,
                             platform::ServiceStatus* status) {
  if (!status) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  auto service = manager.openService(name);
  if (!service) {
    setLastError(service.code());
    return 0;
  }
  auto current = service->queryStatus();
  if (!current) {
    setLastError(current.code());
    return 0;
  }
  *status = *current;
  setLastError(0);
  return 1;
}

BOOL NVTAPI_InstallDriver() {
  auto manager = platform::ServiceManager::open();
  if (!manager) {
    setLastError(manager.code());
    return 0;
  }
  if (IsServiceInstalled(*manager, kDriverServiceName)) {
    setLastError(0);
    return 1;
  }
  const std::u16string driverPath = commandLineOf(driverFilePath());
  // The limit applies to the finished command line, so added quotes count too: 259 characters
  // pass, 260 are refused.
  if (driverPath.size() >= kMaxDriverPath) {
    setLastError(err::kFilenameExcedRange);
    return 0;
  }
  DebugPrint(u"NVTAPI_InstallDriver(): szDriverPath=%s\n", driverPath);
  return CreateDriverService(*manager, kDriverServiceName, driverPath);
}

BOOL NVTAPI_StartDriver() {
  auto manager = platform::ServiceManager::open();
  if (!manager) {
    setLastError(manager.code());
    return 0;
  }
  return StartNamedService(*manager, kDriverServiceName);
}

BOOL NVTAPI_StopDriver() {
  // A marker held by this very process counts as well, so the caller has to give up its own before
  // the driver can be stopped.
  if (!NoInstanceRunning(kDriverServiceName)) {
    setLastError(err::kServiceAlreadyRunning);
    return 0;
  }
  auto manager = platform::ServiceManager::open();
  if (!manager) {
    setLastError(manager.code());
    return 0;
  }
  return StopNamedService(*manager, kDriverServiceName);
}

BOOL NVTAPI_UninstallDriver() {
  if (!NoInstanceRunning(kDriverServiceName)) {
    setLastError(err::kServiceAlreadyRunning);
    return 0;
  }
  auto manager = platform::ServiceManager::open();
  if (!manager) {
    setLastError(manager.code());
    return 0;
  }
  // When the service cannot be opened, the last error set by IsServiceInstalled is passed on
  // unchanged.
  if (!IsServiceInstalled(*manager, kDriverServiceName)) return 0;
  // A driver that does not run refuses the stop; that is only worth a debugger line.
  (void)StopNamedService(*manager, kDriverServiceName);
  return DeleteNamedService(*manager, kDriverServiceName);
}

BOOL NVTAPI_QueryDriverStatus(platform::ServiceStatus* status) {
  auto manager = platform::ServiceManager::open();
  if (!manager) {
    setLastError(manager.code());
    return 0;
  }
  return QueryNamedServiceStatus(*manager, kDriverServiceName, status);
}

// Reads four dot-separated numbers: "5.1.2600.7" gives 5, 1, 2600 and 7, while "1.2.3" and
// "1..3.4" are invalid data. Text behind the fourth part's closing dot is ignored. A null
// `version` merely checks the text, and a failure leaves the caller's record untouched.
DWORD ParseDriverVersionText(std::u16string_view text, DriverVersion* version) {
  text = text.substr(0, 259);
  DWORD parts[4] = {};
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      // Every part behind a dot holds at least one character.
      if (at >= text.size() || text[at] != u'.' || at + 1 >= text.size() || text[at + 1] == u'.')
        return err::kInvalidData;
      ++at;
    }
    const std::size_t begin = at;
    while (at < text.size() && text[at] != u'.') ++at;
    // The first three parts must stop at a dot; running out of text here means too few parts.
    if (part < 3 && at >= text.size()) return err::kInvalidData;
    // The part's leading digits, with an optional sign, as a decimal number.
    std::u16string_view piece = text.substr(begin, at - begin);
    bool negative = false;
    std::size_t i = 0;
    while (i < piece.size() && (piece[i] == u' ' || piece[i] == u'\t')) ++i;
    // The sign is consumed along with the test, so the digit loop starts behind it.
    if (i < piece.size() && (piece[i] == u'-' || piece[i] == u'+')) negative = piece[i++] == u'-';
    std::uint64_t value = 0;
    for (; i < piece.size() && piece[i] >= u'0' && piece[i] <= u'9'; ++i) {
      // Clamping after every digit keeps the next multiplication far inside 64 bits, however long
      // the number. A part without leading digits, such as "beta", stays 0, and "7a" gives 7.
      value = std::min<std::uint64_t>(value * 10 + (piece[i] - u'0'), 0x7FFFFFFF);
    }
    // A negative part is stored in two's complement: "-1" becomes 0xFFFFFFFF.
    parts[part] = negative ? static_cast<DWORD>(-static_cast<std::int64_t>(value))
                           : static_cast<DWORD>(value);
  }
  if (version) *version = {parts[0], parts[1], parts[2], parts[3]};
  return 0;
}

// Copies at most 31 characters into a cleared record, so null text leaves it empty. With
// `withNumber` the dots are dropped and the rest is read as one number: "6.1.7601" becomes 617601.
void ParseVersionText(const char16_t* text, bool withNumber, VersionText* record) {
  if (!record) return;
  *record = {};
  if (!text) return;
  std::size_t n = 0;
  while (n < 31 && text[n] != 0) ++n;
  std::copy(text, text + n, record->text);
  if (!withNumber) return;
  std::u16string digits;
  for (std::size_t i = 0; i < n && digits.size() < 15; ++i) {
    if (text[i] != u'.') digits += text[i];
  }
  std::uint64_t value = 0;
  for (char16_t c : digits) {
    // The number ends at the first character that is no digit: "12.a5" is collected as "12a5" and
    // gives 12.
    if (c < u'0' || c > u'9') break;
    value = std::min<std::uint64_t>(value * 10 + (c - u'0'), 0xFFFFFFFFu);
  }
  record->number = static_cast<DWORD>(value);
}

BOOL NVTAPI_GetDriverVersion(DriverVersion* version) {
  if (!version) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  platform::ServiceStatus status;
  // A failed query and a service in any state but running are reported alike as not ready,
  // replacing the query's own error.
  if (!NVTAPI_QueryDriverStatus(&status) || status.currentState != platform::kServiceRunning) {
    setLastError(err::kNotReady);
    return 0;
  }
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                         serviceKeyPath(kDriverServiceName));
  if (!key) {
    setLastError(err::kAccessDenied);
    return 0;
  }
  auto value = key->value(u"Version");
  if (!value) {
    setLastError(err::kAccessDenied);
    return 0;
  }
  if (value->type != platform::kRegSz) return 0;
  // Registry data is counted in bytes, two per character; an odd last byte is dropped. The text is
  // then cut at its first terminator, since stored data may include one.
  std::u16string text(value->data.size() / 2, u'\0');
  std::memcpy(text.data(), value->data.data(), text.size() * 2);
  if (const auto end = text.find(u'\0'); end != std::u16string::npos) text.resize(end);
  if (const DWORD parsed = ParseDriverVersionText(text, version); parsed != 0) {
    setLastError(parsed);
    return 0;
  }
  setLastError(0);
  return 1;
}

BOOL CreateInstanceMailslot(std::u16string_view serviceName, InstanceMarker& handle) {
  // A caller that already holds a marker keeps it, so repeated calls never take a second slot.
  if (handle.valid()) return 1;
  for (std::size_t index = 0; index < kInstanceMarkers; ++index) {
    auto marker = platform::NamedEvent::create(markerName(serviceName, index),
                                               platform::ResetMode::Manual);
    if (!marker) continue;
    if (marker->alreadyExisted()) continue;  // held by another instance
    // The first name that did not exist before becomes this instance's marker, and the moved
    // handle keeps it open until CloseHandleRef. With every index taken the call fails, so
    // kInstanceMarkers bounds the instances.
    handle = std::move(*marker);
    setLastError(0);
    return 1;
  }
  setLastError(err::kAlreadyExists);
  return 0;
}

bool NoInstanceRunning(std::u16string_view serviceName) {
  std::size_t open = 0;
  for (std::size_t index = 0; index < kInstanceMarkers; ++index) {
    if (platform::NamedEvent::open(markerName(serviceName, index))) ++open;
  }
  return open == 0;
}

BOOL CloseHandleRef(InstanceMarker& handle) {
  handle.close();
  return 1;
}

}  // namespace vg::engine::nvtapi
