// The vgsc command line: service manager operations with their status and configuration shown.
#include "tools/vgsc/vgsc_command.h"

#include <charconv>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

#include "platform/core/text.h"
#include "platform/service/service_manager.h"

namespace vg::tools {
namespace {

using namespace vg::platform;

// 1 means the service manager refused or failed an operation, 2 that the command line was not
// understood. Success is a plain 0.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char* const kUsage =
    "usage: vgsc [\\\\host] <command> [name] [options]\n"
    "  query [name]                 status of a service, or of every service\n"
    "  qc <name>                    configuration\n"
    "  start <name> [arguments...]  start (the arguments go to the service)\n"
    "  stop <name> | interrogate <name> | control <name> <code>\n"
    "  create <name> binPath= <command line> [type= own|share|kernel|filesys]\n"
    "         [start= boot|system|auto|demand|disabled] [error= ignore|normal|severe|critical]\n"
    "         [DisplayName= <text>] [depend= <name>/<name>...] [group= <group>] [obj= <account>]\n"
    "  config <name> <options as for create>\n"
    "  delete <name> | getdisplayname <name>\n";

// Ties a service constant to the word typed for it and the name printed for it. parseOptions reads
// these tables through word, and the show functions read them through shown.
struct Named {
  DWORD value;
  const char* word;   // the option's word
  const char* shown;  // how status and configuration show it
};

constexpr Named kTypes[] = {
    {kServiceOwnProcess, "own", "WIN32_OWN_PROCESS"},
    {kServiceShareProcess, "share", "WIN32_SHARE_PROCESS"},
    {kServiceKernelDriver, "kernel", "KERNEL_DRIVER"},
    {kServiceFileSystemDriver, "filesys", "FILE_SYSTEM_DRIVER"},
};
constexpr Named kStarts[] = {
    {kServiceBootStart, "boot", "BOOT_START"},
    {kServiceSystemStart, "system", "SYSTEM_START"},
    {kServiceAutoStart, "auto", "AUTO_START"},
    {kServiceDemandStart, "demand", "DEMAND_START"},
    {kServiceDisabledStart, "disabled", "DISABLED"},
};
constexpr Named kErrors[] = {{0, "ignore", "IGNORE"},
                             {1, "normal", "NORMAL"},
                             {2, "severe", "SEVERE"},
                             {3, "critical", "CRITICAL"}};
// Indexed directly by the state number, so the order matters: 1 is STOPPED and 4 is RUNNING. The
// empty entry at 0 keeps the numbers aligned.
constexpr const char* kStates[] = {"",        "STOPPED",          "START_PENDING", "STOP_PENDING",
                                   "RUNNING", "CONTINUE_PENDING", "PAUSE_PENDING", "PAUSED"};

// Needs an exact match, so callers strip flag bits first. An unlisted value gives an empty string,
// and the number printed beside it still tells the reader what was found.
const char* shownName(std::span<const Named> names, DWORD value) {
  for (const auto& name : names) {
    if (name.value == value) return name.shown;
  }
  return "";
}

// Turns an option's word into its constant, ignoring case. Only the words in the table are
// accepted; a number such as 2 for start= is not.
std::optional<DWORD> valueOfWord(std::span<const Named> names, std::string_view word) {
  for (const auto& name : names) {
    if (equalsNoCase(word, name.word)) return name.value;
  }
  return std::nullopt;
}

// Gives the explanation printed under an error number. Codes not listed give an empty string,
// which is enough because failed() prints the number itself.
const char* errorText(DWORD code) {
  switch (code) {
    case err::kServiceDoesNotExist:
      return "The specified service does not exist as an installed service.";
    case err::kServiceExists:
      return "The specified service already exists.";
    case err::kServiceMarkedForDelete:
      return "The specified service has been marked for deletion.";
    case err::kServiceAlreadyRunning:
      return "An instance of the service is already running.";
    case err::kServiceNotActive:
      return "The service has not been started.";
    case err::kServiceRequestTimeout:
      return "The service did not respond to the start or control request in a timely fashion.";
    case err::kServiceCannotAcceptCtrl:
      return "The service cannot accept control messages at this time.";
    case err::kInvalidServiceControl:
      return "The requested control is not valid for this service.";
    case err::kDependentServicesRunning:
      return "A stop control has been sent to a service that other running services are dependent "
             "on.";
    case err::kServiceDisabled:
      return "The service cannot be started because it is disabled.";
    case err::kServiceDependencyFail:
      return "The dependency service or group failed to start.";
    case err::kServiceDependencyDeleted:
      return "The dependency service does not exist or has been marked for deletion.";
    case err::kCircularDependency:
      return "Circular service dependency was specified.";
    case err::kProcessAborted:
      return "The process terminated unexpectedly.";
    case err::kInvalidName:
      return "The name is not valid.";
    case err::kInvalidParameter:
      return "The parameter is incorrect.";
    case err::kBadNetPath:
      return "The network path was not found.";
    case err::kFileNotFound:
      return "The system cannot find the file specified.";
    default:
      return "";
  }
}

// Prints the operation and its error code, then returns the failure exit code so that callers can
// write return failed(...). The operation names and the FAILED wording are matched by the tests.
int failed(std::ostream& err, std::string_view operation, DWORD code) {
  err << "[vgsc] " << operation << " FAILED " << code << ":\n\n" << errorText(code) << "\n";
  return kExitFailed;
}

void showStatus(std::ostream& out, std::u16string_view name, const ServiceStatus& status) {
  // The interactive flag can be combined with a service type, and shownName compares whole values.
  // The flag is removed for the lookup and shown separately, while the number printed keeps it.
  const DWORD kind = status.serviceType & ~kServiceInteractiveProcess;
  out << "\nSERVICE_NAME: " << toUtf8(name) << "\n";
  // The type is printed in hex without a prefix, so 16 appears as 10. The stream is set back to
  // decimal at once because the format would otherwise stick for the numbers that follow.
  out << "        TYPE               : " << std::hex << status.serviceType << std::dec << "  "
      << shownName(kTypes, kind)
      << ((status.serviceType & kServiceInteractiveProcess) ? " (interactive)" : "") << "\n";
  // The bound check guards the table: a state of 8 or more prints its number with no name.
  out << "        STATE              : " << status.currentState << "  "
      << (status.currentState < std::size(kStates) ? kStates[status.currentState] : "") << "\n";
  // The code is given in decimal and then in hex, so 1062 reads 1062  (0x426).
  out << "        WIN32_EXIT_CODE    : " << status.win32ExitCode << "  (0x" << std::hex
      << status.win32ExitCode << std::dec << ")\n";
  out << "        SERVICE_EXIT_CODE  : " << status.serviceSpecificExitCode << "  (0x" << std::hex
      << status.serviceSpecificExitCode << std::dec << ")\n";
  // Hex stays switched on across this statement and the next, which restores decimal at its end. A
  // wait hint of 2000 is therefore shown as 0x7d0. Keep the two lines together, or move the
  // std::dec with them.
  out << "        CHECKPOINT         : 0x" << std::hex << status.checkPoint << "\n";
  out << "        WAIT_HINT          : 0x" << status.waitHint << std::dec << "\n";
}

// Prints a stored configuration with the same column layout as showStatus. Start type and error
// control are shown in decimal, while the type is in hex as in the status.
void showConfig(std::ostream& out, std::u16string_view name, const ServiceConfig& config) {
  out << "[vgsc] QueryServiceConfig SUCCESS\n\nSERVICE_NAME: " << toUtf8(name) << "\n";
  out << "        TYPE               : " << std::hex << config.serviceType << std::dec << "  "
      << shownName(kTypes, config.serviceType & ~kServiceInteractiveProcess) << "\n";
  out << "        START_TYPE         : " << config.startType << "  "
      << shownName(kStarts, config.startType) << "\n";
  out << "        ERROR_CONTROL      : " << config.errorControl << "  "
      << shownName(kErrors, config.errorControl) << "\n";
  out << "        BINARY_PATH_NAME   : " << toUtf8(config.binaryPathName) << "\n";
  out << "        LOAD_ORDER_GROUP   : " << toUtf8(config.loadOrderGroup) << "\n";
  out << "        TAG                : " << config.tagId << "\n";
  out << "        DISPLAY_NAME       : " << toUtf8(config.displayName) << "\n";
  out << "        DEPENDENCIES       :";
  // Each name brings its own leading space, so an empty list leaves nothing after the colon.
  for (const auto& dependency : config.dependencies) out << " " << toUtf8(dependency);
  out << "\n        SERVICE_START_NAME : " << toUtf8(config.serviceStartName) << "\n";
}

// Returns false so that parseOptions can report and stop in one statement. It puts back the equals
// sign that was cut from the option name.
bool badValue(const std::string& option, const std::string& value, std::ostream& err) {
  err << "vgsc: bad value for " << option << "= " << value << "\n";
  return false;
}

// Reads "option= value" pairs into a change; false (with a message) for a bad pair.
bool parseOptions(const std::vector<std::string>& args, std::size_t from,
                  ServiceConfigChange& change, std::ostream& err) {
  // Steps over pairs, with the option and its value as separate arguments. Fields not mentioned
  // are left untouched, which is how config changes one setting and keeps the rest. If an option
  // is repeated, the last value wins.
  for (std::size_t i = from; i < args.size(); i += 2) {
    std::string option = args[i];
    // Catches both a name without its equals sign, as in binPath, and a last option that has no
    // value after it. The second test also makes the read of args[i + 1] below valid.
    if (!option.ends_with('=') || i + 1 >= args.size()) {
      err << "vgsc: options are given as \"option= value\": " << option << "\n";
      return false;
    }
    option.pop_back();
    const std::string& value = args[i + 1];
    std::optional<DWORD> number;
    if (equalsNoCase(option, "type")) {
      // The assignment inside the condition keeps the looked-up value for the next line; an
      // unknown word leaves number empty and ends the parse.
      if (!(number = valueOfWord(kTypes, value))) return badValue(option, value, err);
      change.serviceType = *number;
    } else if (equalsNoCase(option, "start")) {
      if (!(number = valueOfWord(kStarts, value))) return badValue(option, value, err);
      change.startType = *number;
    } else if (equalsNoCase(option, "error")) {
      if (!(number = valueOfWord(kErrors, value))) return badValue(option, value, err);
      change.errorControl = *number;
    } else if (equalsNoCase(option, "binPath")) {
      change.binaryPathName = toUtf16(value);
    } else if (equalsNoCase(option, "group")) {
      change.loadOrderGroup = toUtf16(value);
    } else if (equalsNoCase(option, "obj")) {
      change.serviceStartName = toUtf16(value);
    } else if (equalsNoCase(option, "DisplayName")) {
      change.displayName = toUtf16(value);
    } else if (equalsNoCase(option, "depend")) {
      std::vector<std::u16string> names;
      std::string_view rest = value;
      // Splits the value at slashes and drops empty parts. A//B gives A, then skips the part where
      // a slash stands first, then gives B. For the last name, slash is npos, so substr takes all
      // that remains and the loop must break before slash + 1 is used.
      while (!rest.empty()) {
        const auto slash = rest.find('/');
        if (slash != 0) names.push_back(toUtf16(rest.substr(0, slash)));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
      }
      // Set even when no names were found, so an empty value asks for an empty dependency list,
      // which differs from leaving the option out.
      change.dependencies = std::move(names);
    } else {
      err << "vgsc: unknown option " << option << "=\n";
      return false;
    }
  }
  return true;
}

// Builds the full configuration that create needs from the options given. Numeric fields still
// holding the no-change marker keep the defaults of ServiceConfig, since the marker itself must
// not be stored as a setting. Text fields left out become empty; a missing binPath is not checked
// here, and createService answers it with an error.
ServiceConfig configFrom(const ServiceConfigChange& change) {
  ServiceConfig config;
  if (change.serviceType != kServiceNoChange) config.serviceType = change.serviceType;
  if (change.startType != kServiceNoChange) config.startType = change.startType;
  if (change.errorControl != kServiceNoChange) config.errorControl = change.errorControl;
  config.binaryPathName = change.binaryPathName.value_or(u"");
  config.loadOrderGroup = change.loadOrderGroup.value_or(u"");
  config.dependencies = change.dependencies.value_or(std::vector<std::u16string>{});
  config.serviceStartName = change.serviceStartName.value_or(u"");
  config.displayName = change.displayName.value_or(u"");
  return config;
}

// Accepts a few control names in any case, or a decimal number such as 150.
std::optional<DWORD> controlCode(std::string_view text) {
  if (equalsNoCase(text, "stop")) return kServiceControlStop;
  if (equalsNoCase(text, "pause")) return kServiceControlPause;
  if (equalsNoCase(text, "continue")) return kServiceControlContinue;
  if (equalsNoCase(text, "interrogate")) return kServiceControlInterrogate;
  if (equalsNoCase(text, "shutdown")) return kServiceControlShutdown;
  DWORD value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text. Reading 0x96 stops at the x, and an empty text, a sign or
  // a number too large for DWORD also gives no code.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Carries out one command. The name comes first in args, followed by its options or arguments.
// Commands that don't work on an open service are handled first; the others share a single
// openService call further down.
int run(const ServiceManager& manager, const std::string& command,
        const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Only query may come without a name, so this has to stand before the check that rejects empty
  // arguments.
  if (equalsNoCase(command, "query") && args.empty()) {
    auto entries = manager.enumerate();
    if (!entries) return failed(err, "EnumServicesStatus", entries.code());
    for (const auto& entry : *entries) {
      showStatus(out, entry.serviceName, entry.status);
      out << "        DISPLAY_NAME       : " << toUtf8(entry.displayName) << "\n";
    }
    return 0;
  }
  if (args.empty()) {
    err << kUsage;
    return kExitUsage;
  }
  const std::u16string name = toUtf16(args.front());

  if (equalsNoCase(command, "create")) {
    ServiceConfigChange change;
    // Options start at index 1, after the name. parseOptions has already written its message when
    // it fails, so only the exit code is left to return.
    if (!parseOptions(args, 1, change, err)) return kExitUsage;
    auto created = manager.createService(name, configFrom(change));
    if (!created) return failed(err, "CreateService", created.code());
    out << "[vgsc] CreateService SUCCESS\n";
    return 0;
  }
  if (equalsNoCase(command, "config")) {
    ServiceConfigChange change;
    // The options are read before the service is opened, so a malformed option exits with 2
    // whether or not the service exists.
    if (!parseOptions(args, 1, change, err)) return kExitUsage;
    auto service = manager.openService(name);
    if (!service) return failed(err, "OpenService", service.code());
    // Status tests as true on success, so the negated condition selects the failure. The change
    // object carries only the options that were given.
    if (const Status changed = service->changeConfig(change); !changed) {
      return failed(err, "ChangeServiceConfig", changed.code());
    }
    out << "[vgsc] ChangeServiceConfig SUCCESS\n";
    return 0;
  }
  if (equalsNoCase(command, "getdisplayname")) {
    // Asked of the manager by name, without opening the service.
    auto display = manager.displayName(name);
    if (!display) return failed(err, "GetServiceDisplayName", display.code());
    out << "[vgsc] GetServiceDisplayName SUCCESS  Name = " << toUtf8(*display) << "\n";
    return 0;
  }

  // Unknown commands are refused before the service is opened. Otherwise a mistyped command with a
  // missing service would be reported as error 1060 instead of usage. A command added below must
  // be listed here as well, or it is never reached.
  const bool known = equalsNoCase(command, "query") || equalsNoCase(command, "qc") ||
                     equalsNoCase(command, "start") || equalsNoCase(command, "stop") ||
                     equalsNoCase(command, "interrogate") || equalsNoCase(command, "control") ||
                     equalsNoCase(command, "delete");
  if (!known) {
    err << kUsage;
    return kExitUsage;
  }
  auto service = manager.openService(name);
  if (!service) return failed(err, "OpenService", service.code());

  if (equalsNoCase(command, "query")) {
    auto status = service->queryStatus();
    if (!status) return failed(err, "QueryServiceStatus", status.code());
    showStatus(out, name, *status);
    return 0;
  }
  if (equalsNoCase(command, "qc")) {
    auto config = service->queryConfig();
    if (!config) return failed(err, "QueryServiceConfig", config.code());
    showConfig(out, name, *config);
    return 0;
  }
  if (equalsNoCase(command, "delete")) {
    if (const Status removed = service->remove(); !removed)
      return failed(err, "DeleteService", removed.code());
    out << "[vgsc] DeleteService SUCCESS\n";
    return 0;
  }
  if (equalsNoCase(command, "start")) {
    std::vector<std::u16string> arguments;
    // Starts at 1 to leave out the service name; the rest is passed to the service in the order
    // given.
    for (std::size_t i = 1; i < args.size(); ++i) arguments.push_back(toUtf16(args[i]));
    if (const Status started = service->start(arguments); !started) {
      return failed(err, "StartService", started.code());
    }
    // The start has already succeeded here, so a status that cannot be read just prints nothing
    // and the exit code stays 0. The state shown may still be a pending one.
    auto status = service->queryStatus();
    if (status) showStatus(out, name, *status);
    return 0;
  }
  // Only stop, interrogate and control are left at this point. The first two have fixed codes, and
  // control takes its code from the second argument.
  std::optional<DWORD> control;
  if (equalsNoCase(command, "stop")) control = kServiceControlStop;
  if (equalsNoCase(command, "interrogate")) control = kServiceControlInterrogate;
  if (equalsNoCase(command, "control")) {
    // The size test comes first so that args[1] is read only when it exists. When this block is
    // passed, control holds a value, which the dereference below relies on.
    if (args.size() < 2 || !(control = controlCode(args[1]))) {
      err << kUsage;
      return kExitUsage;
    }
  }
  // A successful control call returns a status, and that is printed without a second query. After
  // a stop it may not say STOPPED yet, which is why the tests poll with query.
  auto status = service->control(*control);
  if (!status) return failed(err, "ControlService", status.code());
  showStatus(out, name, *status);
  return 0;
}

}  // namespace

int runVgsc(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::size_t first = 0;
  std::u16string machine;
  // A first argument with two leading backslashes names the host, and the command then moves to
  // index 1. Without it, machine stays empty.
  if (!args.empty() && args[0].starts_with("\\\\")) {
    machine = toUtf16(args[0]);
    first = 1;
  }
  // Covers both an empty command line and one that holds only a host name.
  if (args.size() <= first) {
    err << kUsage;
    return kExitUsage;
  }
  // Opened before the command is looked at, so an unreachable host is reported first, even when
  // the command is also wrong.
  auto manager = ServiceManager::open(machine);
  if (!manager) return failed(err, "OpenSCManager", manager.code());
  return run(*manager, args[first], std::vector<std::string>(args.begin() + first + 1, args.end()),
             out, err);
}

}  // namespace vg::tools
