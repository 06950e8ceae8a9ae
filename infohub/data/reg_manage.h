// The lock base of the information server's stores.
#pragma once

#include "infohub/thread_base.h"

namespace vg::infohub {

// Every store serialises its registry work under its own re-entrant lock. A store calls other
// stores only while it does not hold its own lock, and backup and restore take the stores' locks
// in the data manager's order, so no two locks are ever waited for in opposite orders.
class CRegManage : public CMemCritical {
 public:
  ~CRegManage() override = default;
  // Forgets what the store keeps in memory of its keys; called, under the store's lock, after
  // the keys were replaced underneath it (restore, re-creation of the store keys).
  virtual void ReloadKeys() {}
};

}  // namespace vg::infohub
