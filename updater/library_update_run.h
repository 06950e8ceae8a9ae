// The update and rollback run through the update library, reported to the information server.
#pragma once

#include <memory>
#include <optional>

#include "updater/information_server_link.h"
#include "updater/is_reporting.h"
#include "updater/update_items.h"
#include "updater/update_library.h"
#include "updater/update_run.h"

namespace vg::updater {

// The pause before the second run when the installed pattern could not take a merge (ms).
inline constexpr DWORD kMergeRetryPauseMs = 3000;

class LibraryUpdateRun final : public UpdateRun {
 public:
  LibraryUpdateRun(InformationServerLink& link, std::unique_ptr<UpdateLibraryOpener> library);
  ~LibraryUpdateRun() override;

  DWORD prepareUpdate(RunContext& context, const UpdateParameters& parameters) override;
  DWORD runUpdate(RunContext& context, bool inProcess) override;
  DWORD finishUpdate(RunContext& context, DWORD updateResult) override;
  DWORD prepareRollback(RunContext& context, const RollbackParameters& parameters) override;
  DWORD runRollback(RunContext& context, bool inProcess) override;
  void finishRollback(RunContext& context, DWORD rollbackResult) override;

  const UpdateResults& updateResults() const { return m_updateResults; }
  const RollbackResults& rollbackResults() const { return m_rollbackResults; }

 private:
  DWORD updateInProcess(RunContext& context);
  DWORD rollbackInProcess(RunContext& context);
  DWORD updateThroughCompanion();
  DWORD rollbackThroughCompanion();

  InformationServerLink& m_link;
  std::unique_ptr<UpdateLibraryOpener> m_library;
  UpdateParameters m_update;
  RollbackParameters m_rollback;
  OtherEngineVersions m_others;
  DWORD m_language = 1;
  std::string m_destination;
  UpdateBackEvEx m_updateStatus{};
  RollBackBackEv m_rollbackStatus{};
  UpdateResults m_updateResults{};
  UpdateBuilds m_updateBuilds;
  RollbackResults m_rollbackResults{};
  DWORD m_rollbackEngineBuild = 0;
  std::unique_ptr<UpdateCallbackHandler> m_callback;
};

// Sets the launcher's manual-reset event (common::kUpdaterStopEventName): the launcher stops
// waiting for this process. 0 or the error.
DWORD SignalLauncher();

}  // namespace vg::updater
