// Test support: requests that change the information server's store (domains and their servers),
// sent as the console sends them, through its command channel on its main connection.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/state/console_state.h"
#include "nodelink/records.h"

namespace vg::console::testing {

class StoreRequests {
 public:
  // The two names of a move or a rename: from, to.
  struct DomainPair {
    char first[52];
    char second[128];
  };
  static_assert(sizeof(DomainPair) == 180);

  // Opens the main connection of `state` to the information server's console port.
  // The state keeps the connection only while this object does.
  StoreRequests(ConsoleState& state, DWORD port)
      : m_socket(std::make_shared<CSendSocket>()), m_channel(state, nullptr) {
    m_connected = m_socket->Initial("127.0.0.1", static_cast<int>(port), 10000) == 0u;
    state.setMainSocket(m_socket);
  }
  bool connected() const { return m_connected; }

  // One request of up to three blocks: true when answered 0 (a failure is reported to the test).
  bool ask(DWORD code, const void* first, DWORD firstLength, const void* second = nullptr,
           DWORD secondLength = 0, const void* third = nullptr, DWORD thirdLength = 0) {
    CommandRequest request;
    request.code = code;
    request.count = 1;
    request.in[0] = {first, firstLength};
    request.in[1] = {second, secondLength};
    request.in[2] = {third, thirdLength};
    const CommandOutcome outcome = m_channel.execute(request);
    EXPECT_TRUE(outcome.ok) << std::hex << code << " " << outcome.result;
    return outcome.ok;
  }

  // A server's or domain's name record.
  static nodelink::structServerName name(const std::string& text) {
    nodelink::structServerName record{};
    std::memcpy(record.szServerName, text.data(),
                std::min(text.size(), sizeof record.szServerName - 1));
    return record;
  }
  static DomainPair pair(const std::string& from, const std::string& to) {
    DomainPair out{};
    std::memcpy(out.first, from.data(), std::min(from.size(), sizeof out.first - 1));
    std::memcpy(out.second, to.data(), std::min(to.size(), sizeof out.second - 1));
    return out;
  }

 private:
  std::shared_ptr<CSendSocket> m_socket;
  CommandChannel m_channel;
  bool m_connected = false;
};

}  // namespace vg::console::testing
