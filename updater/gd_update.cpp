// The updater's start-up: identity, work folder, command line, then the update or the rollback.
#include "updater/gd_update.h"

#include "common/gdcommon/gdcommon.h"
#include "platform/core/trace.h"
#include "platform/registry/registry.h"
#include "updater/trace_components.h"
#include "updater/trace_suspension.h"
#include "updater/update_events.h"
#include "updater/work_folder.h"
#include "vglrsvc/logging/log_channel_writer.h"

namespace vg::updater {
namespace {

// The VglrService value "UseCompanion" (absent = 0) sends every run through the companion.
bool companionRequested() {
  platform::RegistryKey key;
  // A key that cannot be opened counts as no request, the same as an absent value.
  if (DUDU_OpenHomeKey(common::kHomeKeyVglrService, &key) != 0) return false;
  auto value = key.dwordValue(u"UseCompanion");
  return value && *value != 0;
}

// Joins with single spaces and adds no quoting, so the text suits the trace but cannot be split
// back into the same arguments.
std::string commandText(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    if (!text.empty()) text += ' ';
    text += argument;
  }
  return text;
}

// Goes through preparation, the run and the finish in that order. A failed preparation returns at
// once without the finish step, while a failed run still reaches it.
DWORD update(RunContext& context, const CommandLine& line, UpdateRun& run) {
  traceInfo("Update progress Begin!");
  // doPreUpdate: the fields, then the run's own preparation.
  auto parameters = setUpdateParameters(line);
  DWORD code = parameters ? 0 : parameters.code();
  if (code == 0) {
    // The address goes into the context before the preparation, which receives that same context.
    takeConsoleAddress(context.identity, parameters->consoleAddress);
    code = run.prepareUpdate(context, *parameters);
  }
  if (code != 0) {
    traceError("Error In PreUpdate Progress[%u]", code);
    return code;
  }
  DWORD updateResult = 0;
  {
    // The library is used in this process only when no companion was requested and the work folder
    // passes the bit-type check; either one alone sends the run to the companion.
    const bool inProcess = !companionRequested() && IsSameBitType(context.workFolder);
    // Lives to the end of this inner block, so it covers the run and is gone before the result is
    // traced and the finish step starts.
    TraceSuspension suspension((parameters->optionBits & kOptionProduct) != 0);
    updateResult = run.runUpdate(context, inProcess);
  }
  if (updateResult != 0) traceError("Error in update Progress[%u]", updateResult);
  // The finish step gets the run's result and its own return value becomes the updater's, so a
  // failed run is reported only as far as finishUpdate passes it on.
  const DWORD reloadResult = run.finishUpdate(context, updateResult);
  if (reloadResult != 0) traceError("Error in PosUpdate progress[%u]", reloadResult);
  return reloadResult;
}

// Mirrors the update, except that the run's own result is returned and the finish step cannot
// change it.
DWORD rollback(RunContext& context, const CommandLine& line, UpdateRun& run) {
  traceInfo("RollBack progress Begin!");
  auto parameters = setRollbackParameters(line);
  DWORD code = parameters ? 0 : parameters.code();
  if (code == 0) {
    takeConsoleAddress(context.identity, parameters->consoleAddress);
    code = run.prepareRollback(context, *parameters);
  }
  if (code != 0) {
    traceError("Error In PreRollBack Progress[%u]", code);
    return code;
  }
  DWORD rollbackResult = 0;
  {
    const bool inProcess = !companionRequested() && IsSameBitType(context.workFolder);
    // A rollback takes its product bit from what the last update recorded, not from its options.
    // The history is read before the run starts.
    TraceSuspension suspension((readLastUpdateHistory() & kHistoryProduct) != 0);
    rollbackResult = run.runRollback(context, inProcess);
  }
  run.finishRollback(context, rollbackResult);
  return rollbackResult;
}

DWORD runSteps(const std::vector<std::string>& arguments, const std::filesystem::path& workFolder,
               UpdateRun& run) {
  traceInfo("GdUpdate.exe %s", commandText(arguments));
  traceInfo(startEventWriting() ? "GdUpdate.exe: use new Vglr log"
                             : "GdUpdate.exe: use old Vglr log");
  RunContext context;
  context.workFolder = workFolder;
  auto computer = readComputerName();
  if (!computer) {
    traceError("GdUpdate.exe: no computer name [%u]", computer.code());
    return computer.code();
  }
  context.identity.computerName = std::move(*computer);
  (void)CopyRpcIni(workFolder);
  // Only the first argument is parsed; without one an empty text goes to the parser, which decides
  // the outcome.
  auto line = retrieveCmdLineParameters(arguments.empty() ? std::string_view() : arguments[0]);
  if (!line) return line.code();
  // Done once for both kinds of run, after the command line is accepted and before either takes
  // its console address.
  resolveAddressName(context.identity);
  return line->type == RunType::Update ? update(context, *line, run)
                                       : rollback(context, *line, run);
}

}  // namespace

DWORD readLastUpdateHistory() {
  platform::RegistryKey key;
  // With 0 no history bit is set, so a rollback then runs as one without a product part.
  if (DUDU_OpenHomeKey(common::kHomeKeyEngine, &key) != 0) return 0;
  auto value = key.dwordValue(u"LastUpdateHistory");
  return value ? *value : 0;
}

DWORD runGdUpdate(const std::vector<std::string>& arguments, const std::filesystem::path& workFolder,
                  UpdateRun& run) {
  // Set before the first step, so that it already holds when the steps begin to write.
  vglrsvc::setLogChannelTraceComponent(kLogChannelTraceComponent);
  const DWORD result = runSteps(arguments, workFolder, run);
  // The steps return from many places; tracing here gives each of those returns the same closing
  // line, at error level for any nonzero result.
  platform::tracePrintf(kUpdaterTraceComponent,
                        result == 0 ? platform::kTraceLevelInfo : platform::kTraceLevelError,
                        "GdUpdate.exe End = %u", result);
  return result;
}

int exitStatusOf(DWORD result) {
  // A process status keeps only eight bits on POSIX systems, where 256 would read as 0, a success.
  // So 87 stays 87 and 256 becomes 255.
  return result < 256 ? static_cast<int>(result) : 255;
}

}  // namespace vg::updater
