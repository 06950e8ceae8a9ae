// Installs, starts and stops the scan service on the current host root.
#include "tests/integration/installed_scan_service.h"

#include <chrono>
#include <system_error>

#include "filterdriver/driver_service.h"
#include "filterdriver/testing/test_files.h"
#include "platform/service/service_manager.h"
#include "testing/host_root.h"
#include "testing/poll.h"
#include "testing/run_program.h"

namespace vg::testing {
namespace {

// Puts a scan service under a host root and drives it through its life by running programs: the
// service's own program registers and removes it, and vgsc starts and stops it. Steps report by
// string, where empty means success, so each caller hands the first failure text up and skips what
// follows. Since vgsc's exit does not settle the service's state, start and stop then poll the
// service manager until the state changes or the limit below runs out.
constexpr std::chrono::seconds kStateChangeLimit{120};

// Gives 0 when the manager, the service or its status can't be reached, so callers must treat 0 as
// "no answer" rather than as a state.
DWORD serviceState() {
  auto manager = platform::ServiceManager::open();
  if (!manager) return 0;
  auto service = manager->openService(u"VglrSvc");
  if (!service) return 0;
  auto status = service->queryStatus();
  return status ? status->currentState : 0;
}

std::string run(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  const auto result = runProgram(program, arguments);
  if (result.exitCode == 0) return {};
  return program.filename().string() + " " + (arguments.empty() ? "" : arguments[0]) +
         " exited with " + std::to_string(result.exitCode) + ": " + result.err;
}

}  // namespace

InstalledScanService::InstalledScanService(const std::filesystem::path& root)
    : m_root(root), m_bin(root / "bin") {}

// The body runs before the members are destroyed, so the supervisor is told to shut down while the
// watched folder's tmpfs object still exists.
InstalledScanService::~InstalledScanService() {
  (void)platform::shutdownServiceSupervisor();
}

std::string InstalledScanService::installAndStart() {
  if (auto failed = install(); !failed.empty()) return failed;
  return start();
}

std::string InstalledScanService::install() {
  std::error_code error;
  std::filesystem::create_directories(m_bin, error);
  if (auto failed = mountWatchedFolder(); !failed.empty()) return failed;
  // A hard link, so that the program's own folder is the one it was put in.
  std::filesystem::create_hard_link(buildBinDir() / "VglrSvc", m_bin / "VglrSvc", error);
  // Hard links can't cross file systems; a copy then takes the link's place and overwrites its
  // error.
  if (error) std::filesystem::copy_file(buildBinDir() / "VglrSvc", m_bin / "VglrSvc", error);
  std::filesystem::create_symlink(buildBinDir() / "vgsvcd", m_bin / "vgsvcd", error);
  std::filesystem::create_symlink(buildBinDir(), m_root / "lib", error);
  for (const char* name : {"qzx$pat.B23", "spwpat.105"}) {
    std::filesystem::copy_file(filterdriver::test::testPatterns() / name, m_bin / name, error);
  }
  if (error) return "the installation could not be laid out: " + error.message();
  std::vector<std::string> driverArguments{"--watch", (m_root / "watched").string()};
  driverArguments.insert(driverArguments.end(), m_driverArguments.begin(), m_driverArguments.end());
  if (!filterdriver::installFilterDriverService(driverArguments, buildBinDir() / "vgfilterd")) {
    return "the filter driver's service could not be installed";
  }
  return run(m_bin / "VglrSvc", {"/i"});
}

std::string InstalledScanService::mountWatchedFolder() {
  // Mounted at most once per object: a later call reuses the first attempt, and if that failed,
  // returns the same error without retrying.
  if (!m_watched) m_watched.emplace(m_root / "watched");
  if (!m_watched->error().empty()) return "mounting a tmpfs was refused: " + m_watched->error();
  return {};
}

std::string InstalledScanService::start() {
  if (auto failed = run(buildBinDir() / "vgsc", {"start", "VglrSvc"}); !failed.empty())
    return failed;
  // Leaving the pending state is not yet success: a service that stopped early ends the wait too,
  // so the state is read again and must be running.
  if (!becomes([] { return serviceState() != platform::kServiceStartPending; }, kStateChangeLimit))
    return "the service is still starting";
  const DWORD state = serviceState();
  if (state != platform::kServiceRunning)
    return "the service is in state " + std::to_string(state) + ", not running";
  return {};
}

std::string InstalledScanService::stopAndRemove() {
  if (auto failed = run(buildBinDir() / "vgsc", {"stop", "VglrSvc"}); !failed.empty())
    return failed;
  if (!becomes([] { return serviceState() == platform::kServiceStopped; }, kStateChangeLimit))
    return "the service did not stop";
  return run(m_bin / "VglrSvc", {"/u"});
}

}  // namespace vg::testing
