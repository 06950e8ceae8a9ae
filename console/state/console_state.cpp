// The console's shared state.
#include "console/state/console_state.h"

#include <string.h>

#include "console/channel/send_socket.h"

namespace vg::console {
namespace {

// Keeps one process-wide pointer to the console's state and guards what threads share in it. The
// server, its main connection, the logon password and the time-zone event are under m_mutex, while
// the switch listeners have a lock of their own, so a listener can read the new server while it
// runs. The server, connection and password getters hand out copies, which stay usable after the
// lock is released.
std::atomic<ConsoleState*> g_state{nullptr};

Expected<platform::NamedEvent> unnamed(platform::ResetMode mode, bool initiallySet) {
  return platform::NamedEvent::create("", mode, initiallySet);
}

}  // namespace

Status ConsoleEvents::create() {
  using platform::ResetMode;
  struct Spec {
    platform::NamedEvent* event;
    ResetMode mode;
    bool set;
  };
  const Spec specs[] = {
      {&hStopEvent, ResetMode::Manual, false},
      {&hTreeRefreshEvent, ResetMode::Auto, true},
      {&hTaskRefreshEvent, ResetMode::Auto, false},
      {&hViewSwitchEvent, ResetMode::Manual, false},
      {&hVirusFoundEvent, ResetMode::Manual, false},
      {&hOutbreakStatusEvent, ResetMode::Manual, false},
      {&hDownloadGoEvent, ResetMode::Manual, true},
      {&hDownloadDoneEvent, ResetMode::Manual, false},
      {&hServerSwitchEvent, ResetMode::Manual, false},
  };
  for (const Spec& spec : specs) {
    auto event = unnamed(spec.mode, spec.set);
    // A failure ends the loop at once: if the third creation fails, the first two events are
    // already replaced and the rest keep what they held.
    if (!event) return fail(event.code());
    *spec.event = std::move(*event);
  }
  return {};
}

void ConsoleEvents::close() {
  // This list and the table in create() name the same events, so a new event has to be added to
  // both.
  for (platform::NamedEvent* event :
       {&hStopEvent, &hTreeRefreshEvent, &hTaskRefreshEvent, &hViewSwitchEvent, &hVirusFoundEvent,
        &hOutbreakStatusEvent, &hDownloadGoEvent, &hDownloadDoneEvent, &hServerSwitchEvent})
    event->close();
}

ConsoleState::~ConsoleState() {
  // The exchange clears the pointer only if this object is the installed one. It writes the value
  // found into its first argument on failure, hence the local copy.
  ConsoleState* self = this;
  g_state.compare_exchange_strong(self, nullptr);
  if (!m_logonPassword.empty())
    ::explicit_bzero(m_logonPassword.data(), m_logonPassword.size() * sizeof(char16_t));
}

ConsoleState* ConsoleState::instance() {
  return g_state.load();
}

void ConsoleState::setInstance(ConsoleState* state) {
  g_state.store(state);
}

InformationServer ConsoleState::server() const {
  std::lock_guard lock(m_mutex);
  return m_server;
}

std::shared_ptr<CSendSocket> ConsoleState::mainSocket() const {
  std::lock_guard lock(m_mutex);
  return m_mainSocket;
}

void ConsoleState::switchServer(const InformationServer& server,
                                std::shared_ptr<CSendSocket> mainSocket) {
  std::shared_ptr<CSendSocket> previous;
  {
    std::lock_guard lock(m_mutex);
    m_server = server;
    // The old connection is moved out so that its last reference is not dropped under m_mutex.
    previous = std::exchange(m_mainSocket, std::move(mainSocket));
  }
  // A helper thread still using the old connection keeps it until its exchange ends.
  previous.reset();
  // The lock stays held through the calls, so removeServerSwitchListener waits for a running
  // listener; adding or removing from inside one would deadlock.
  std::lock_guard lock(m_listenersLock);
  for (const auto& [number, listener] : m_switchListeners) listener();
}

int ConsoleState::addServerSwitchListener(std::function<void()> listener) {
  std::lock_guard lock(m_listenersLock);
  const int number = m_nextListener++;
  m_switchListeners.emplace(number, std::move(listener));
  return number;
}

void ConsoleState::removeServerSwitchListener(int number) {
  std::lock_guard lock(m_listenersLock);
  m_switchListeners.erase(number);
}

void ConsoleState::setMainSocket(std::shared_ptr<CSendSocket> mainSocket) {
  std::shared_ptr<CSendSocket> previous;
  {
    std::lock_guard lock(m_mutex);
    previous = std::exchange(m_mainSocket, std::move(mainSocket));
  }
}

std::u16string ConsoleState::wszLogonPassword() const {
  std::lock_guard lock(m_mutex);
  return m_logonPassword;
}

void ConsoleState::setLogonPassword(std::u16string cryptText) {
  std::lock_guard lock(m_mutex);
  // The old text is wiped first, because the move assignment may free its buffer unwiped.
  if (!m_logonPassword.empty())
    ::explicit_bzero(m_logonPassword.data(), m_logonPassword.size() * sizeof(char16_t));
  m_logonPassword = std::move(cryptText);
}

platform::NamedEvent* ConsoleState::timeZoneFirstInit() {
  std::lock_guard lock(m_mutex);
  if (!m_timeZoneFirstInit.valid()) {
    auto event = platform::NamedEvent::create("Global\\vglrf_timezone_first_init",
                                              platform::ResetMode::Manual, false);
    if (!event) return nullptr;
    // A failed creation stores nothing, so the next call tries again.
    m_timeZoneFirstInit = std::move(*event);
  }
  return &m_timeZoneFirstInit;
}

bool ConsoleState::stopRequested() const {
  return events.hStopEvent.valid() &&
         platform::waitOne(events.hStopEvent, 0) == platform::kWaitObject0;
}

}  // namespace vg::console
