// Runs the cleanup tool at the scan service's start, and the process-wide cleanup-engine lock.
#include <mutex>
#include <system_error>

#include "common/file_signature.h"
#include "common/gdcommon/detail/home.h"
#include "common/gdcommon/detail/trace_lines.h"
#include "common/gdcommon/gdcommon.h"
#include "platform/core/text.h"
#include "platform/os/process.h"

using namespace vg;
using vg::common::detail::traceError;
using vg::common::detail::traceInfo;

namespace {

// Runs the signed builds of the cleanup tool one after the other and guards the cleanup engine
// with one lock per process. The lock is recursive: a thread that holds it may take it again, and
// must release it as many times.
std::recursive_mutex g_cleanupEngineLock;

}  // namespace

// Blocks until each started tool has ended. The result is 1 when at least one build was started,
// whatever its outcome, and 0 when none was or the home folder is unknown.
BOOL DUDU_LaunchRSX() {
  const auto home = common::detail::homeDirectory();
  if (!home) return 0;
  const std::filesystem::path folder(platform::toUtf8(*home));
  const common::SignatureSettings settings = common::signatureSettings();
  BOOL ran = 0;
  for (const char* build : {"rsx", "rsx64"}) {
    const std::filesystem::path program = folder / build;
    std::error_code error;
    // With the error_code form a failed lookup counts as absent instead of throwing.
    if (!std::filesystem::exists(program, error)) {
      traceInfo("DUDU_LaunchRSX: no [%s]", program.string());
      continue;
    }
    // A rejected build is skipped without stopping the other.
    if (const DWORD checked = common::checkFileSignature(program, settings); checked != 0) {
      traceError("DUDU_LaunchRSX: [%s] is not signed by the publisher [%x]; not run",
                 program.string(), checked);
      continue;
    }
    auto process = platform::Process::start(program.string(), {"/hd"});
    if (!process) {
      traceError("DUDU_LaunchRSX: start failed [%u][%s]", process.code(), program.string());
      continue;
    }
    traceInfo("DUDU_LaunchRSX: started [%u][%s /hd]", process->id(), program.string());
    (void)process->wait(kInfinite);
    traceInfo("DUDU_LaunchRSX: [%s] ended", program.string());
    ran = 1;
  }
  return ran;
}

DWORD DUDU_LOCKRPE() {
  g_cleanupEngineLock.lock();
  return 0;
}

// Must be called by the thread that took the lock.
DWORD DUDU_UNLOCKRPE() {
  g_cleanupEngineLock.unlock();
  return 0;
}
