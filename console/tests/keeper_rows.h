// Rows written into the scan server's log through the log keeper loaded in this process, the
// way the service's own parts write them: for tests and benchmarks of the console's log views.
#pragma once

#include <string>

#include "logstore/keeper/log_keeper.h"
#include "platform/os/module.h"

namespace vg::console::testing {

// The events written: category "Update", every third an error, the others information.
inline constexpr DWORD kUpdateErrorEvent = 0xC003004C;  // event 76, level 300
inline constexpr DWORD kUpdateInfoEvent = 0x40030050;   // event 80, level 100
// The infections written: real-time detections of the test virus (event 101).
inline constexpr DWORD kRealTimeVirusEvent = 0xC0010065;

class KeeperRows {
 public:
  // Loads the log keeper by name on the current host root (its home key names the service's
  // home) and turns the log's size rotation off, so that every row stays in the one table.
  KeeperRows();
  // Unloads the keeper.
  ~KeeperRows();
  KeeperRows(const KeeperRows&) = delete;
  KeeperRows& operator=(const KeeperRows&) = delete;

  // Empty when the keeper is loaded; otherwise why not.
  const std::string& failure() const { return m_failure; }

  // `count` update events in write order: row n is an error when n % 3 == 0 ("error n"), else
  // information about version `18."n", build n` (a quote and a comma in its message). 0 or the
  // first failure.
  DWORD addUpdateEvents(int count);
  // `count` infections of "Eicar-Test-File" at /srv/share/eicar-<n>.com: each a virus row and
  // its infection copy. 0 or the first failure.
  DWORD addInfections(int count);
  // The keeper's own CSV export (a temporary file the caller deletes).
  DWORD exportLog(std::u16string& file, std::int64_t fromTime, std::int64_t toTime, WORD levelMask,
                  WORD categoryMask, DWORD language);

 private:
  platform::ModuleHandle m_module{};
  std::string m_failure;
  decltype(&LM_AddEventRecord) m_addEvent = nullptr;
  decltype(&LM_AddInfectionRecord) m_addInfection = nullptr;
  decltype(&LM_ExportLogFile) m_export = nullptr;
};

}  // namespace vg::console::testing
