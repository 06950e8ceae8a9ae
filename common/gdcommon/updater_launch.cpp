// Runs the updater (update and rollback) and the hot-fix installer from their work folders.
#include <sys/statvfs.h>

#include <chrono>
#include <mutex>
#include <system_error>

#include "common/file_signature.h"
#include "common/gdcommon/detail/home.h"
#include "common/gdcommon/detail/trace_lines.h"
#include "common/gdcommon/detail/updater_launch.h"
#include "common/gdcommon/gdcommon.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/process.h"
#include "platform/sync/named_objects.h"

using namespace vg;
using vg::common::detail::traceError;
using vg::common::detail::traceInfo;

namespace vg::common::detail {
namespace {

// Copies a program and its files from the home folder into a work folder and starts it there, then
// waits for its end or for the stop event. Update and rollback differ only in their arguments and
// the free-space check, and share runPatchWave: folder lock, folder, copy, length check, run. The
// hot fix has its own folder and lock, accepts no failed copy from its set and checks the
// installer's signature before the start. Results are Windows error codes with 0 for success,
// except that a hot fix returns the installer's exit code.
constexpr std::uint64_t kMinimumFreeMegabytes = 50;
constexpr DWORD kFirstRunMs = 30 * 60 * 1000;
constexpr DWORD kSecondRunMs = 20 * 60 * 1000;
constexpr auto kPauseBeforeSecondRun = std::chrono::seconds(60);
constexpr auto kCopyRetryPause = std::chrono::milliseconds(500);
// Serves both as the exit code given to an updater that is killed and as the result once the
// second run has hung too.
constexpr DWORD kHungUpdaterExitCode = 258;
// 13 is the length of a separator and PT_Wv-Rb.tmp, so a home of 245 characters gives a work
// folder path of 258.
constexpr std::size_t kMaxHomeForWorkFolder = 258 - 13;
constexpr DWORD kInvalidImageHash = 577;

// Keep two updates (or two hot fixes) from sharing their work folder.
constexpr std::string_view kUpdateFolderMutex = "Mutex_PatchWave_PT_Wv-Rb";
// A separate name from the update's, so a hot fix and an update do not block each other.
constexpr std::string_view kHotFixFolderMutex = "Mutex_PatchWave_HotFix";

// Guards g_freeSpaceQuery, which may be replaced while another thread asks for free space.
std::mutex g_freeSpaceMutex;
FreeSpaceQuery g_freeSpaceQuery;

// Only these two categories hold errno values on Linux; a code from another category has no such
// meaning and becomes a general failure.
DWORD errorOf(const std::error_code& error) {
  return error.category() == std::generic_category() || error.category() == std::system_category()
             ? err::fromErrno(error.value())
             : err::kGenFailure;
}

// The work folder's lock, taken without waiting.
class FolderLock {
 public:
  explicit FolderLock(std::string_view name) {
    auto mutex = platform::NamedMutex::create(name);
    if (!mutex) {
      m_result = mutex.code();
      return;
    }
    // A timeout of 0 makes a second caller fail at once with kBusy instead of queuing behind an
    // update that may take half an hour.
    const DWORD taken = platform::waitOne(*mutex, 0);
    if (taken == platform::kWaitTimeout) {
      m_result = err::kBusy;
    } else if (taken == platform::kWaitFailed) {
      m_result = lastError();
    } else {
      // Every outcome other than a timeout or a failed wait counts as taken.
      m_mutex = std::move(*mutex);
      m_held = true;
    }
  }
  ~FolderLock() {
    // Without this check a caller that was refused would release a mutex it does not hold.
    if (m_held) (void)m_mutex.release();
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // 0 means the lock is held. Callers check this before they copy anything into the folder.
  DWORD result() const { return m_result; }

 private:
  platform::NamedMutex m_mutex;
  bool m_held = false;
  DWORD m_result = 0;
};

std::filesystem::path nativeFolder(const std::u16string& folder) {
  return std::filesystem::path(platform::toUtf8(folder));
}

// A folder that already exists is no error, so repeated runs reuse it.
DWORD createFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    traceError("create folder failed [%u][%s]", errorOf(error), folder.string());
    return errorOf(error);
  }
  return 0;
}

// The updater with its arguments, run from the work folder under the folder lock.
DWORD runPatchWave(const std::u16string& home, const UpdateCommandLine& line) {
  if (home.size() > kMaxHomeForWorkFolder) return err::kPathNotFound;
  const std::filesystem::path homeFolder = nativeFolder(home);
  const std::filesystem::path work = homeFolder / kUpdateWorkFolderName;
  // Taken before any file is copied and held until this function returns, so it covers the whole
  // wait in runUpdater. After the stop event it is released even though the updater is still
  // running.
  FolderLock lock(kUpdateFolderMutex);
  if (lock.result() != 0) {
    traceError("RunPatchWave: another update runs [%u]", lock.result());
    return lock.result();
  }
  if (const DWORD created = createFolder(work); created != 0) return created;
  // Returns no result: a file that cannot be copied is only traced. If the program itself is
  // missing from the work folder, the start below reports it.
  copyUpdateFiles(homeFolder, work, kUpdateCopySet, copyRetryCount(homeFolder));
  // Counted in UTF-16 units, not in UTF-8 bytes, and added to the tail length worked out with the
  // arguments.
  const std::size_t workLength = platform::toUtf16(work.string()).size();
  if (workLength + line.tailLength > kUpdateCommandLineLimit) {
    traceError("RunPatchWave: command line too long [%u]", workLength + line.tailLength);
    return err::kFileNotFound;
  }
  return runUpdater(work / kUpdaterProgram, line.arguments);
}

// Turns an optional parameter into a string, so that null and empty text are treated alike from
// here on.
std::u16string text(const WCHAR* value) { return value ? std::u16string(value) : std::u16string(); }

}  // namespace

// An empty query brings back the real measurement by statvfs.
void setFreeSpaceQuery(FreeSpaceQuery query) {
  std::lock_guard lock(g_freeSpaceMutex);
  g_freeSpaceQuery = std::move(query);
}

std::optional<std::uint64_t> freeSpace(const std::filesystem::path& folder) {
  {
    std::lock_guard lock(g_freeSpaceMutex);
    // The query runs while the mutex is held, so it must not call setFreeSpaceQuery, which would
    // block on the same mutex.
    if (g_freeSpaceQuery) return g_freeSpaceQuery(folder);
  }
  struct statvfs status {};
  if (::statvfs(folder.c_str(), &status) != 0) return std::nullopt;
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize. The cast comes first
  // so that the product is formed in 64 bits.
  return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
}

int copyRetryCount(const std::filesystem::path& home) {
  const int retries = platform::ini::readInt(home / "RetryTime.ini", "OPTION", "Rretry", 5);
  // 0 or a negative number does not switch retries off but gives the default of 5, as a missing
  // entry does.
  return retries < 1 ? 5 : retries;
}

std::filesystem::path copySource(const std::filesystem::path& home, const WorkFolderFile& file) {
  const std::string name = workFolderFileName(file);
  std::filesystem::path source = home / name;
  std::error_code error;
  // An installation keeps the programs and libraries in lib/ beside the home folder (bin/).
  if (!std::filesystem::exists(source, error)) {
    const std::filesystem::path beside = home.parent_path() / "lib" / name;
    if (std::filesystem::exists(beside, error)) return beside;
  }
  // Also reached if the file is in neither place; the copy then fails and the trace names the path
  // in the home folder.
  return source;
}

// Copies to a side file first and then renames it over the target in the same folder. A copy that
// breaks off therefore leaves the old target whole, and a program still running from it keeps its
// own file.
DWORD replaceFile(const std::filesystem::path& source, const std::filesystem::path& target) {
  std::filesystem::path temporary = target;
  temporary += ".copying";
  std::error_code error;
  // Overwriting is allowed because an interrupted run may have left its side file behind.
  std::filesystem::copy_file(source, temporary, std::filesystem::copy_options::overwrite_existing,
                             error);
  if (!error) std::filesystem::rename(temporary, target, error);
  if (error) {
    // A separate error code keeps the clean-up from hiding the error that is to be returned.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return errorOf(error);
  }
  return 0;
}

void copyUpdateFiles(const std::filesystem::path& home, const std::filesystem::path& work,
                     std::span<const WorkFolderFile> files, int retries) {
  traceInfo("CopyPatchWaveFiles begin [%s]", work.string());
  (void)replaceFile(home / "NvUpdate.ini", work / "NvUpdate.ini");
  std::error_code error;
  // A copy already in the work folder is kept, while NvUpdate.ini above is refreshed on each run.
  if (!std::filesystem::exists(work / "xwcfg.ini", error)) {
    (void)replaceFile(home / "xwcfg.ini", work / "xwcfg.ini");
  }
  for (const WorkFolderFile& file : files) {
    const std::filesystem::path source = copySource(home, file);
    const std::filesystem::path target = work / workFolderFileName(file);
    DWORD copied = replaceFile(source, target);
    // With 3 retries a file gets up to four attempts and costs at most 1.5 seconds in pauses. A
    // first success skips the loop.
    for (int left = retries; copied != 0 && left > 0; --left) {
      traceError("CopyPatchWaveFiles: copy failed [%u][%s], retries left [%d]", copied,
                 source.string(), left);
      platform::clock().sleepFor(kCopyRetryPause);
      copied = replaceFile(source, target);
    }
    // The loop then goes on with the next file, so one failure does not cost the others their
    // copy.
    if (copied != 0) traceError("CopyPatchWaveFiles: left out [%u][%s]", copied, source.string());
  }
  traceInfo("CopyPatchWaveFiles end");
}

DWORD runUpdater(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  auto process = platform::Process::start(program.string(), arguments);
  if (!process) {
    traceError("RunPatchWave: start failed [%u][%s]", process.code(), program.string());
    return process.code();
  }
  traceInfo("RunPatchWave: started [%u][%s]", process->id(), program.string());
  // Manual reset keeps the event set, so a signal is seen by whichever wait comes next.
  auto stop = platform::NamedEvent::create(kUpdaterStopEventName, platform::ResetMode::Manual);
  if (!stop) return stop.code();

  // 0 when the stop event or the process ended the wait, else the wait's outcome.
  const auto outcome = [&](platform::Process& run, DWORD timeoutMs) -> DWORD {
    const DWORD waited = run.waitWith(*stop, timeoutMs);
    // 1 means that the event ended the wait, 0 that the process did.
    if (waited == 1) {
      traceInfo("RunPatchWave: stop event set; the updater is left running");
      return 0;
    }
    if (waited == platform::kWaitObject0) {
      auto code = run.exitCode();
      traceInfo("RunPatchWave: updater ended [%u]", code ? *code : code.code());
      // The updater's exit code is only traced. An updater that ends with 9 still gives 0 here,
      // and only a code that cannot be read is an error.
      return code ? 0 : code.code();
    }
    return waited;
  };

  DWORD result = outcome(*process, kFirstRunMs);
  // Only a timeout leads to a second run; a normal end, the stop event or a failed wait returns
  // here.
  if (result != platform::kWaitTimeout) return result;
  traceError("RunPatchWave: the updater hangs; ending it and running it again");
  (void)process->terminate(kHungUpdaterExitCode);
  (void)process->wait(kInfinite);
  // The first process has been ended and waited for by now, so two updaters never work in the same
  // folder. The pause uses the platform clock, which a test can move.
  platform::clock().sleepFor(kPauseBeforeSecondRun);
  auto second = platform::Process::start(program.string(), arguments);
  if (!second) return second.code();
  result = outcome(*second, kSecondRunMs);
  // There is no third attempt: the process is ended and waited for, and the caller gets 258.
  if (result == platform::kWaitTimeout) {
    traceError("RunPatchWave: the updater hangs again; ending it");
    (void)second->terminate(kHungUpdaterExitCode);
    (void)second->wait(kInfinite);
    return kHungUpdaterExitCode;
  }
  return result;
}

}  // namespace vg::common::detail

using namespace vg::common;

// Checks the free space, fills the request and builds the arguments before any folder or lock is
// touched, so a refused request leaves nothing behind.
DWORD DUDU_PatchWave(WORD options, DWORD patternVersion, DWORD cleanup32Version,
                     DWORD cleanup64Version, DWORD cleanupServiceVersion,
                     DWORD cleanupTemplateVersion, DWORD spywareVersion,
                     const WCHAR* sourceAddress, DWORD callerValue, const WCHAR* textN,
                     const WCHAR* textT) {
  const auto home = detail::homeDirectory();
  if (!home) return home.code();
  if (const auto free = detail::freeSpace(detail::nativeFolder(*home))) {
    // The shift rounds down to whole MiB: one byte less than 50 MiB counts as 49 and is refused.
    // If the free space cannot be found out, the update goes on with a trace line.
    if ((*free >> 20) < detail::kMinimumFreeMegabytes) {
      traceError("DUDU_PatchWave: not enough free space [%u MB]", *free >> 20);
      return err::kDiskFull;
    }
  } else {
    traceError("DUDU_PatchWave: free space unknown [%u]", lastError());
  }
  UpdateRequest request;
  request.patternVersion = patternVersion;
  request.engineVersion = DUDU_GetQorbeVersion();
  // The build is asked for only if the engine version could be read; otherwise both are 0.
  request.engineBuild = request.engineVersion == 0 ? 0 : detail::engineDriverBuild();
  request.options = options;
  request.homeFolder = *home;
  request.sourceAddress = detail::text(sourceAddress);
  request.callerValue = callerValue;
  request.cleanup32Version = cleanup32Version;
  request.cleanup64Version = cleanup64Version;
  request.cleanupServiceVersion = cleanupServiceVersion;
  request.cleanupTemplateVersion = cleanupTemplateVersion;
  request.spywareVersion = spywareVersion;
  request.textN = detail::text(textN);
  request.textT = detail::text(textT);
  const auto line = buildUpdateCommandLine(request);
  if (!line) return line.code();
  return detail::runPatchWave(*home, *line);
}

// Shares the work folder and lock with DUDU_PatchWave, so it returns kBusy while an update is
// being waited for. Free space is not checked here.
DWORD DUDU_PatchWaveRollback(const WCHAR* sourceAddress, DWORD callerValue) {
  const auto home = detail::homeDirectory();
  if (!home) return home.code();
  const auto line = buildRollbackCommandLine({*home, detail::text(sourceAddress), callerValue});
  if (!line) return line.code();
  return detail::runPatchWave(*home, *line);
}

DWORD DUDU_HotFix() {
  const auto home = detail::homeDirectory();
  if (!home) return home.code();
  const std::filesystem::path homeFolder = detail::nativeFolder(*home);
  const std::filesystem::path folder = homeFolder / kHotFixFolderName;
  if (const DWORD created = detail::createFolder(folder); created != 0) return created;
  detail::FolderLock lock(detail::kHotFixFolderMutex);
  if (lock.result() != 0) return lock.result();
  for (const WorkFolderFile& file : kHotFixCopySet) {
    const std::filesystem::path source = detail::copySource(homeFolder, file);
    // No retries and no gaps: the first file that fails ends the hot fix, so the installer does
    // not start with an incomplete set.
    if (const DWORD copied = detail::replaceFile(source, folder / workFolderFileName(file));
        copied != 0) {
      traceError("DUDU_HotFix: copy failed [%u][%s]", copied, source.string());
      return copied;
    }
  }
  // The signature is checked on this copy, the very file that is started, and not on its source.
  const std::filesystem::path program = folder / kHotFixProgram;
  // A detached signature travels with the installer.
  std::filesystem::path signature = homeFolder / kHotFixProgram;
  signature += ".p7s";
  std::filesystem::path signatureCopy = program;
  signatureCopy += ".p7s";
  std::error_code error;
  // A signature left from an earlier hot fix must not lie beside the new installer if that one
  // brings none.
  std::filesystem::remove(signatureCopy, error);
  // A failed copy can be ignored here, because the check below decides on what is in the folder.
  if (std::filesystem::exists(signature, error)) (void)detail::replaceFile(signature, signatureCopy);
  if (const DWORD checked = checkFileSignature(program, signatureSettings()); checked != 0) {
    traceError("DUDU_HotFix: the installer is not signed by the publisher [%x]", checked);
    // The exact reason goes to the trace only; callers get the same code for every failed check.
    return detail::kInvalidImageHash;
  }
  auto process = platform::Process::start(program.string(), {});
  if (!process) return process.code();
  auto stop = platform::NamedEvent::create(kUpdaterStopEventName, platform::ResetMode::Manual);
  if (!stop) return stop.code();
  // No time limit applies to the installer. Only its end, the stop event or a failed wait brings
  // the call back.
  const DWORD waited = process->waitWith(*stop, kInfinite);
  // The stop event counts as success, and the installer is left running.
  if (waited == 1) return 0;
  if (waited != platform::kWaitObject0) return waited;
  auto code = process->exitCode();
  return code ? *code : code.code();
}
