// The removal steps the sequence calls, each specified on its own: the agent, the services, the
// program entries, the files, folders and keys, the outbreak alert check, the status report and
// the version probe.
#pragma once

#include <memory>
#include <string>

#include "platform/core/types.h"

namespace vg::uninst {

class RemovalSequence;

class RemovalSteps {
 public:
  virtual ~RemovalSteps() = default;
  // Step results: non-zero success, 0 failure (the sequence stops).
  virtual BOOL UninstallAgent(RemovalSequence& dialog) = 0;
  virtual BOOL StopAndRemoveService(RemovalSequence& dialog) = 0;
  // Also creates the handshake key the launcher waits for.
  virtual BOOL RemoveProgramFolder(RemovalSequence& dialog) = 0;
  virtual BOOL RemoveFilesFromList(RemovalSequence& dialog) = 0;
  // True when the outbreak alert mode is on (nothing is removed then).
  virtual bool IsBeaconMode(RemovalSequence& dialog, DWORD mode) = 0;
  // The outcome of a silent removal for the software-distribution system; nobody reads it.
  virtual DWORD ReportInstallStatus(bool success) = 0;
  // The Windows version of a computer (0, or an error code).
  virtual DWORD VerProbe(const std::string& computer, int* major, int* minor) = 0;
};

// The product's steps (the version probe is the library "VerProbe" when it is installed).
std::unique_ptr<RemovalSteps> makeProductRemovalSteps();

}  // namespace vg::uninst
