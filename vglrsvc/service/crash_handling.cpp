// What the scan service does when it crashes.
// The handler only writes through descriptors opened here and starts a program prepared here:
// the crash event and the restart run in that program, never in the crashed process.
#include "vglrsvc/service/crash_handling.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <span>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "common/home_key_path.h"
#include "logstore/keeper/log_keeper.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/crash_signals.h"
#include "platform/os/module.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"
#include "platform/registry/registry.h"
#include "vglrsvc/service/crash_report.h"
#include "vglrsvc/service/vglr_service.h"

namespace vg::vglrsvc {
namespace {

// Prepares at start-up what a crash will need, then deals with the crash in two processes.
// setUpCrashHandling reads the settings, opens the report file, fills the static buffers and the
// argument vector, and installs onCrash last. The handler appends the report, completes the code,
// address and module texts and starts the program with them. That new process hands the texts to
// recordCrash, which adds the event through the log keeper. The two halves in the crashing process
// share their state through globals, so the handler need not allocate.
constexpr char16_t kServiceKey[] = u"VglrService";
constexpr char16_t kRestartSwitch[] = u"SetUnhandledExceptionFilter";
constexpr char16_t kReportFolder[] = u"CriticalErrorLogFolder";
constexpr char kReportName[] = "CriticalError.log";

template <typename... Args>
void trace(DWORD level, std::string_view format, const Args&... args) {
  platform::tracePrintf(kServiceTraceComponent, level, format, args...);
}

// Prepared at set-up; read by the handler.
int g_reportFile = -1;
// Stays empty when the path does not fit, and the handler then makes no second attempt to open the
// file.
char g_reportPath[4096];
// When false, the handler ends after the report: no program is started, so neither the crash event
// nor the restart follows.
std::atomic<bool> g_restart{false};
// Worked out beforehand because localtime_r is not async-signal-safe. A change of offset after
// set-up, such as daylight saving, does not show in the report's time.
std::int32_t g_zoneOffset = 0;  // seconds east of UTC when the handling was set up
char g_program[4096];
char g_crashArgument[] = "-crash";
char g_codeText[24];
char g_addressText[40];
char g_moduleText[600];
char g_restartLetter[32];
// Program, "-crash", code, address, module, restart letter and the closing null. A null in place 5
// ends the list early, which means no restart.
char* g_childArgv[7];

// "%#08X" as the C library prints it, without the C library.
void putHexText(char* out, std::size_t size, std::uintptr_t value, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[2 * sizeof(value)];
  int count = 0;
  // Collects the digits from the lowest up; the test at the end makes zero yield one digit.
  do {
    reversed[count++] = digits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  std::size_t at = 0;
  const bool zero = count == 1 && reversed[0] == '0';
  // The "#" form prefixes a non-zero value; the width of 8 counts the prefix.
  const int width = zero ? 8 : 6;
  if (!zero) {
    out[at++] = '0';
    out[at++] = upper ? 'X' : 'x';
  }
  // For 0x1A2B the four digits are padded to six behind the prefix, giving "0X001A2B"; zero gives
  // "00000000". Both loops keep one place free for the terminator.
  for (int pad = count; pad < width && at + 1 < size; ++pad) out[at++] = '0';
  while (count > 0 && at + 1 < size) out[at++] = reversed[--count];
  out[at] = 0;
}

// Continues at the terminator already in the buffer, so the buffer must hold a valid string first.
// Text that does not fit is cut.
void appendText(char* out, std::size_t size, const char* text) {
  std::size_t at = std::strlen(out);
  while (*text != 0 && at + 1 < size) out[at++] = *text++;
  out[at] = 0;
}

// Runs inside the signal handler, where the heap may be damaged or locked, so it works with static
// buffers and the stack alone.
void onCrash(const platform::CrashContext& crash) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // A file that could not be opened at set-up is tried once more; without it the report is skipped.
  int file = g_reportFile;
  if (file < 0 && g_reportPath[0] != 0)
    file = ::open(g_reportPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_DSYNC, 0640);
  if (file >= 0) writeCrashReport(file, crash, crashTimeOf(now.tv_sec, g_zoneOffset));
  if (!g_restart.load()) return;

  putHexText(g_codeText, sizeof g_codeText, exceptionCodeOf(crash.signal, crash.code), true);
  putHexText(g_addressText, sizeof g_addressText, crash.instruction, true);
  platform::CrashModule module;
  // Emptied first because appendText adds to what is there. The finished text has the form
  // "<module path> (<base>)".
  g_moduleText[0] = 0;
  if (platform::findCrashModule(crash.instruction, module)) {
    appendText(g_moduleText, sizeof g_moduleText, module.path);
  } else {
    appendText(g_moduleText, sizeof g_moduleText, "unknown");
  }
  appendText(g_moduleText, sizeof g_moduleText, " (");
  char base[24];
  putHexText(base, sizeof base, module.base, false);
  appendText(g_moduleText, sizeof g_moduleText, base);
  appendText(g_moduleText, sizeof g_moduleText, ")");
  // A crash during the stop is recorded; the service is not started again.
  g_childArgv[5] = serviceStopping() ? nullptr : g_restartLetter;
  (void)platform::startProgramFromSignal(g_program, g_childArgv);
}

// A missing key or value, another type or an empty text all lead to the default log folder.
std::filesystem::path reportFolder() {
  auto key = platform::RegistryKey::open(
      platform::RootKey::LocalMachine,
      std::u16string(common::kHomeKeyPath) + u"\\" + kServiceKey);
  if (key) {
    auto folder = key->value(kReportFolder);
    if (folder && folder->type == platform::kRegSz && folder->data.size() >= 2) {
      // Halving drops an odd last byte: 9 bytes give 4 UTF-16 units. The bytes are copied rather
      // than cast, as their buffer need not be aligned for char16_t.
      std::u16string text(folder->data.size() / 2, u'\0');
      std::memcpy(text.data(), folder->data.data(), text.size() * 2);
      text = std::u16string(platform::fieldText(std::span<const char16_t>(text)));
      if (!text.empty()) return platform::nativePath(platform::toUtf8(text));
    }
  }
  return platform::logDir();
}

// Creates the key rather than just opening it, so the default of 1 can be stored for an
// administrator to find. A key that cannot be had and a value that cannot be read both count as
// on.
bool restartSwitch() {
  auto key = platform::RegistryKey::create(
      platform::RootKey::LocalMachine,
      std::u16string(common::kHomeKeyPath) + u"\\" + kServiceKey);
  if (!key) return true;
  auto value = key->key.dwordValue(kRestartSwitch);
  if (!value) {
    (void)key->key.setDword(kRestartSwitch, 1);
    return true;
  }
  return *value != 0;
}

}  // namespace

void setUpCrashHandling() {
  const bool restart = restartSwitch();
  const std::filesystem::path folder = reportFolder();
  trace(platform::kTraceLevelInfo, "Initialize - CriticalErrorLogFolder: %s", folder.string());
  const std::filesystem::path report = folder / kReportName;
  std::error_code made;
  // The error_code form does not throw; a folder that could not be made shows up as a failed open
  // below.
  std::filesystem::create_directories(folder, made);
  const std::string reportPath = report.string();
  if (reportPath.size() < sizeof(g_reportPath))
    std::memcpy(g_reportPath, reportPath.c_str(), reportPath.size() + 1);
  // A repeated call keeps the file that is already open.
  if (g_reportFile < 0) {
    // O_APPEND keeps earlier reports, O_CLOEXEC keeps the descriptor out of the program started
    // later, and O_DSYNC makes each write wait until its data has reached storage.
    g_reportFile = ::open(report.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_DSYNC, 0640);
    if (g_reportFile < 0) trace(platform::kTraceLevelError, "Crash report %s not opened", report.string());
  }
  const std::time_t now = std::chrono::system_clock::to_time_t(platform::clock().now());
  std::tm local{};
  localtime_r(&now, &local);
  g_zoneOffset = static_cast<std::int32_t>(local.tm_gmtoff);

  const std::filesystem::path programPath = platform::executablePath();
  const std::string program = programPath.string();
  // Only the scan service program is started again: another program hosting the service (a
  // test) would run itself anew with the restart letter.
  if (program.empty() || program.size() >= sizeof(g_program) ||
      programPath.filename() != "VglrSvc") {
    g_restart = false;
  } else {
    std::memcpy(g_program, program.c_str(), program.size() + 1);
    // Formatted now because snprintf is not async-signal-safe. Process 1234 gets "/x1234", which
    // tells the new program the id of the process that crashed.
    std::snprintf(g_restartLetter, sizeof g_restartLetter, "/x%u", platform::currentProcessId());
    g_childArgv[0] = g_program;
    g_childArgv[1] = g_crashArgument;
    // The order must match main, which passes arguments 2 to 4 to recordCrash and parses argument
    // 5 as the restart command. The code, address and module buffers are filled only at the crash.
    g_childArgv[2] = g_codeText;
    g_childArgv[3] = g_addressText;
    g_childArgv[4] = g_moduleText;
    g_childArgv[5] = g_restartLetter;
    g_childArgv[6] = nullptr;
    // Set after the strings and the vector are complete, since onCrash takes it as leave to use
    // them.
    g_restart = restart;
  }
  platform::installCrashSignals(&onCrash);
}

DWORD recordCrash(std::string_view codeText, std::string_view addressText,
                  std::string_view moduleText) {
  trace(platform::kTraceLevelError, "!!!!!!! Code[%s], Addr[%s]", codeText, addressText);
  auto keeper = platform::loadModule("LogKeeper");
  if (!keeper) return keeper.code();
  DWORD result = keeper.code();
  if (auto add = platform::moduleSymbol(*keeper, "LM_AddEventRecord")) {
    // The type comes from the declaration in the log keeper's header, so the cast follows any
    // change made there.
    const auto addEvent = reinterpret_cast<decltype(&LM_AddEventRecord)>(*add);
    const std::u16string code = platform::toUtf16(codeText);
    const std::u16string address = platform::toUtf16(addressText);
    // The limit counts UTF-8 bytes, not characters. The handler's module text may be longer, as
    // its buffer holds 600 bytes.
    const std::u16string module =
        platform::toUtf16(std::string_view(moduleText).substr(0, 260));
    result = addEvent(kEventServiceCrashed, nullptr, code.c_str(), u"VglrSvc.exe",
                      address.c_str(), module.c_str(), kTrue);
    trace(platform::kTraceLevelInfo, "!!!!!!! LoadLibrary LogKeeper Success");
  } else {
    result = add.code();
  }
  (void)platform::freeModule(*keeper);
  return result;
}

}  // namespace vg::vglrsvc
