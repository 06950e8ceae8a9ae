// The removal steps of the product: the agent, the services, the program entries, the files,
// folders and keys, the de-registration from the information server, the outbreak alert check
// and the status report.
#pragma once

#include <string>

#include "uninst/removal_steps.h"

namespace vg::uninst {

class ProductRemovalSteps final : public RemovalSteps {
 public:
  BOOL UninstallAgent(RemovalSequence& dialog) override;
  BOOL StopAndRemoveService(RemovalSequence& dialog) override;
  BOOL RemoveProgramFolder(RemovalSequence& dialog) override;
  BOOL RemoveFilesFromList(RemovalSequence& dialog) override;
  bool IsBeaconMode(RemovalSequence& dialog, DWORD mode) override;
  DWORD ReportInstallStatus(bool success) override;
  DWORD VerProbe(const std::string& computer, int* major, int* minor) override;

  // The keys of the part being removed, after the scan server left its information server.
  // Always succeeds (single keys that fail are traced).
  BOOL RemoveRegistryEntries(RemovalSequence& dialog);
  // 0 when the information server removed this scan server; -1 when it cannot be found, -2
  // when the uninstaller cannot register with it; else the removal request's error.
  int RemoveNSFromIS(RemovalSequence& dialog);
  // True when nothing of the product remains besides what this removal takes.
  bool IsProductGone(RemovalSequence& dialog);
  // Everything of the product: both folders with progress from 60 to 90, then its keys.
  BOOL RemoveFiles(RemovalSequence& dialog);

 private:
  // The step's failure in the state (for the status report) and in the trace.
  BOOL fail(RemovalSequence& dialog, const std::string& why);
  std::string m_status;  // the last failure, for the status report
};

// Where a silent removal's outcome is written when no status library is installed.
std::string statusReportFile();

}  // namespace vg::uninst
