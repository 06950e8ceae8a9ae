// The update run this build has: it prepares nothing and answers that the run is not available.
#pragma once

#include "updater/update_run.h"

namespace vg::updater {

// Every preparation answers kCallNotImplemented (120), so a run ends before anything is sent.
class UnbuiltUpdateRun final : public UpdateRun {
 public:
  DWORD prepareUpdate(RunContext& context, const UpdateParameters& parameters) override;
  DWORD runUpdate(RunContext& context, bool inProcess) override;
  DWORD finishUpdate(RunContext& context, DWORD updateResult) override;
  DWORD prepareRollback(RunContext& context, const RollbackParameters& parameters) override;
  DWORD runRollback(RunContext& context, bool inProcess) override;
  void finishRollback(RunContext& context, DWORD rollbackResult) override;
};

}  // namespace vg::updater
