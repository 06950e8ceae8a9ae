// The new-infection event over the host's named objects.
#include "logstore/keeper/infection_signal.h"

#include "platform/sync/named_objects.h"

namespace vg::logstore {

// Wraps the named event in a private handle. If creation fails the constructor does not report it:
// m_handle stays null, valid() returns false and set() answers kInvalidHandle.
struct NewInfectionSignal::Handle {
  platform::NamedEvent event;
};

NewInfectionSignal::NewInfectionSignal() {
  auto event =
      platform::NamedEvent::create(kNewInfectionEventName, platform::ResetMode::Auto, false);
  if (event) m_handle = std::make_unique<Handle>(Handle{std::move(*event)});
}

// Defined here because unique_ptr needs the complete Handle type to delete it.
NewInfectionSignal::~NewInfectionSignal() = default;

bool NewInfectionSignal::valid() const {
  return m_handle != nullptr;
}

Status NewInfectionSignal::set() {
  if (!m_handle) return fail(err::kInvalidHandle);
  return m_handle->event.set();
}

}  // namespace vg::logstore
