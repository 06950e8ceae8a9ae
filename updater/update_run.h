// What the updater's start-up hands over to the update and rollback run and to the pattern
// reload: one interface per run, each step returning 0 or its code.
#pragma once

#include <filesystem>

#include "platform/core/types.h"
#include "updater/command_line.h"
#include "updater/identity.h"

namespace vg::updater {

// What start-up found out, kept for the whole run.
struct RunContext {
  ScanServerIdentity identity;
  std::filesystem::path workFolder;
};

class UpdateRun {
 public:
  virtual ~UpdateRun() = default;

  // The rest of the update's preparation once its fields are read (component versions, the fixed
  // item values, the source description, the connection to the information server). A code ends
  // the run with it; nothing is sent then.
  virtual DWORD prepareUpdate(RunContext& context, const UpdateParameters& parameters) = 0;
  // The update library's run (in this process or through the companion): the update result U.
  virtual DWORD runUpdate(RunContext& context, bool inProcess) = 0;
  // Update times, the pattern reload when U is 0, the result records with U. The reload's
  // result R (0 when U is not 0): the run's result.
  virtual DWORD finishUpdate(RunContext& context, DWORD updateResult) = 0;

  // As prepareUpdate, for a rollback.
  virtual DWORD prepareRollback(RunContext& context, const RollbackParameters& parameters) = 0;
  // The rollback B: the run's result.
  virtual DWORD runRollback(RunContext& context, bool inProcess) = 0;
  // The reload and the log of what was rolled back when B is 0; the result records with B.
  virtual void finishRollback(RunContext& context, DWORD rollbackResult) = 0;
};

}  // namespace vg::updater
