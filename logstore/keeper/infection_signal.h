// The new-infection event that tells the RPC server library to forward new infections.
#pragma once

#include <memory>
#include <string_view>

#include "platform/core/expected.h"

namespace vg::logstore {

inline constexpr std::string_view kNewInfectionEventName =
    "Event_NewInfection_564e61d0-6f9f-11d2-9eaa-0080c83a5c2c";

// An auto-reset event shared by name between the processes of the host. Setting it leaves it set
// until a waiter takes it, so an infection logged while nobody waits is still seen, and a burst
// of infections wakes the waiter once.
class NewInfectionSignal {
 public:
  NewInfectionSignal();
  ~NewInfectionSignal();
  NewInfectionSignal(const NewInfectionSignal&) = delete;
  NewInfectionSignal& operator=(const NewInfectionSignal&) = delete;

  bool valid() const;
  Status set();

 private:
  struct Handle;
  std::unique_ptr<Handle> m_handle;
};

}  // namespace vg::logstore
