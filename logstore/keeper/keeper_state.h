// The log keeper's state in one process, made when the library is loaded and ended at unload.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "logstore/keeper/exclusion_list.h"
#include "logstore/keeper/infection_signal.h"
#include "logstore/keeper/search_list.h"
#include "platform/core/types.h"

namespace vg::logstore {

class KeeperState {
 public:
  KeeperState();
  ~KeeperState();
  KeeperState(const KeeperState&) = delete;
  KeeperState& operator=(const KeeperState&) = delete;

  // 0 when the library loaded whole; kDllInitFailed when the new-infection event could not be
  // made or the event-message catalogue EvtText2 is missing: the load then fails and every entry
  // point answers that code.
  DWORD loadStatus() const { return m_loadStatus; }
  const std::u16string& computerName() const { return m_computerName; }
  // False when the event-message catalogue could not be opened at load.
  bool messagesLoaded() const { return m_messagesLoaded; }
  ExclusionList& exclusions() { return m_exclusions; }
  SearchList& searches() { return *m_searches; }
  NewInfectionSignal& newInfection() { return m_newInfection; }

  // "isFixEnabled", read until one read succeeded (a key that cannot be opened is tried again).
  DWORD isFixEnabled();

 private:
  NewInfectionSignal m_newInfection;
  std::u16string m_computerName;
  bool m_messagesLoaded = false;
  DWORD m_loadStatus = 0;
  ExclusionList m_exclusions;
  std::mutex m_fixLock;
  std::optional<DWORD> m_isFixEnabled;
  std::shared_ptr<SearchList> m_searches = std::make_shared<SearchList>();
  std::unique_ptr<IdleSearchCloser> m_idleCloser;
};

// The process's state (made at load).
KeeperState& keeperState();
inline DWORD keeperLoadStatus() {
  return keeperState().loadStatus();
}

}  // namespace vg::logstore
