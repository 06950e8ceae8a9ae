// The update run's place until the run itself is built.
#include "updater/unbuilt_update_run.h"

#include "platform/core/error.h"

namespace vg::updater {

// Refuses each prepare and run step, for update and rollback alike, with kCallNotImplemented;
// finishUpdate returns 0 whatever result it is given and finishRollback does nothing, as no step
// here touches the context.
DWORD UnbuiltUpdateRun::prepareUpdate(RunContext&, const UpdateParameters&) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltUpdateRun::runUpdate(RunContext&, bool) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltUpdateRun::finishUpdate(RunContext&, DWORD) {
  return 0;
}
DWORD UnbuiltUpdateRun::prepareRollback(RunContext&, const RollbackParameters&) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltUpdateRun::runRollback(RunContext&, bool) {
  return err::kCallNotImplemented;
}
void UnbuiltUpdateRun::finishRollback(RunContext&, DWORD) {}

}  // namespace vg::updater
