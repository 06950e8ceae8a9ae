// A console's main connection to a (fake) information server and the process's command channel
// over it, for a test's scope: made connected, and undone when it goes (the channel uninstalled,
// the connection dropped) before the server it reached.
#pragma once

#include <memory>
#include <string>

#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/state/console_state.h"

namespace vg::console::testing {

class FakeIsChannel {
 public:
  FakeIsChannel(ConsoleState& state, const std::string& address, DWORD port) : m_state(state) {
    auto socket = std::make_shared<CSendSocket>();
    m_connected = socket->Initial(address, static_cast<int>(port), 10000) == 0;
    m_state.switchServer({"IS-FAKE", "is-fake", address, port}, socket);
    m_channel = std::make_unique<CommandChannel>(m_state, nullptr);
    CommandChannel::setInstance(m_channel.get());
  }
  ~FakeIsChannel() {
    CommandChannel::setInstance(nullptr);
    m_channel.reset();
    m_state.switchServer({}, nullptr);
  }
  FakeIsChannel(const FakeIsChannel&) = delete;
  FakeIsChannel& operator=(const FakeIsChannel&) = delete;

  // Whether the main connection was made.
  bool connected() const { return m_connected; }
  CommandChannel& channel() { return *m_channel; }

 private:
  ConsoleState& m_state;
  std::unique_ptr<CommandChannel> m_channel;
  bool m_connected = false;
};

}  // namespace vg::console::testing
