// The log keeper's state in one process, made when the library is loaded and ended at unload.
#include "logstore/keeper/keeper_state.h"

#include "logstore/keeper/common_calls.h"
#include "logstore/keeper/log_keeper.h"
#include "platform/core/error.h"

namespace vg::logstore {

KeeperState::KeeperState()
    : m_computerName(vg::logstore::computerName()), m_messagesLoaded(messagesAvailable()) {
  if (!m_newInfection.valid()) {
    keeperTrace(kTraceFailure, "LogKeeper: the new-infection event cannot be made; not loaded");
    m_loadStatus = err::kDllInitFailed;
  } else if (!m_messagesLoaded) {
    keeperTrace(kTraceFailure,
                "LogKeeper: the event-message catalogue EvtText2 is missing; not loaded");
    m_loadStatus = err::kDllInitFailed;
  } else {
    m_idleCloser = std::make_unique<IdleSearchCloser>(m_searches, kIdleCheckPeriodMs);
  }
}

KeeperState::~KeeperState() {
  if (m_idleCloser) m_idleCloser->stop();
  m_searches->closeAll();
}

DWORD KeeperState::isFixEnabled() {
  std::lock_guard<std::mutex> guard(m_fixLock);
  if (!m_isFixEnabled) {
    if (auto value = readIsFixEnabled()) m_isFixEnabled = *value;
  }
  return m_isFixEnabled.value_or(0);
}

KeeperState& keeperState() {
  static KeeperState state;
  return state;
}

// Made when the library is loaded, as the searches' idle thread must run from then on.
[[maybe_unused]] const bool kStateMadeAtLoad = (keeperState(), true);

}  // namespace vg::logstore

vg::DWORD VgLibraryInitStatus() {
  return vg::logstore::keeperLoadStatus();
}
