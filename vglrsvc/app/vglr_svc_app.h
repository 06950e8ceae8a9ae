// The scan service program: installs, removes, starts, stops and restarts the scan service with
// the driver services it needs, or runs as the service.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"
#include "platform/os/module.h"
#include "platform/service/service_manager.h"
#include "vglrsvc/app/command_line.h"

namespace vg::vglrsvc {

inline constexpr char16_t kServiceDisplayName[] = u"Norvale Vigilor";
inline constexpr char16_t kServiceLoadOrderGroup[] = u"Extended Base";
inline constexpr char16_t kDriverLoadOrderGroup[] = u"FSFilter Anti-Virus";
// The program that serves kernel-driver services with no work of their own here.
inline constexpr char kIdleDriverProgram[] = "vgidledriver";

// One kernel-driver service installed with the scan service.
struct DriverEntry {
  std::u16string_view name;
  std::u16string_view displayName;
  std::u16string_view dependency;  // empty: none
  std::string_view program;        // vgfilterd or the idle driver
};
// In installation order: "QorbeNT", "nvpreflt", "RiRARaz".
const std::vector<DriverEntry>& driverEntries();

// A program of the installation: beside this program, else in its ../lib (empty when neither).
std::filesystem::path findInstalledProgram(std::string_view name);

// True when the process runs the scan service program: the only kind the restart letter ends
// (a process id may have been reused by another program since).
bool isScanServiceProcess(DWORD processId);

class VglrSvcApp {
 public:
  VglrSvcApp();
  ~VglrSvcApp();
  VglrSvcApp(const VglrSvcApp&) = delete;
  VglrSvcApp& operator=(const VglrSvcApp&) = delete;

  // The work before the command is looked at: the trace of the computer name and the removal of
  // the log table's index in `programFolder` (rebuilt by the log library). An updater that holds
  // the index open is ended first; another holder keeps it (tried for about six seconds).
  void startUp(const std::filesystem::path& programFolder);
  // Carries out the command: the process's exit code (0, or the failure's code).
  int run(const AppCommand& command);

  // The operations of the letters; failures leave their code in the thread's last error too.
  Status install();
  Status reinstall();
  Status startService();
  Status stopService();
  Status uninstall();
  Status restart(DWORD processId, bool afterCrash);
  // The status of the service as text lines (the status dialog's fields).
  std::string statusText();
  // Waits until `service` (the scan service when empty) no longer reports stop-pending or makes
  // no progress: its last state, or the query's failure.
  Expected<DWORD> waitStopped(std::u16string_view service = {});
  // Waits "DelayStart" seconds of the program folder's VGNSOPT.DAT ([VglrSvc]), once per process.
  void delayStartService();

 private:
  bool isInstalled();
  Status installDriver(const DriverEntry& driver);
  Status uninstallDriver(std::u16string_view name);
  Expected<platform::ServiceManager> manager();

  std::optional<platform::ServiceManager> m_manager;
  platform::ModuleHandle m_qenSetup = nullptr;  // the cleanup engine service's set-up library
  bool m_delayed = false;
};

}  // namespace vg::vglrsvc
