// Test support for other-OS servers: a loopback address of this test's own, the fake other-OS
// server program on it, and a resolver that names such addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/types.h"
#include "platform/os/process.h"
#include "platform/os/resolver.h"

namespace vg::infohub::testing {

// A loopback address (127.x.y.z) no other test process uses at the same time.
std::string UniqueLoopbackAddress();

// infohub_other_os_server on `address`:`port`, answering by `rules` (see its main). The socket
// listens before the program starts, so the server can be used at once.
class FakeOtherOsServer {
 public:
  FakeOtherOsServer(const std::string& address, std::uint16_t port,
                    const std::vector<std::string>& rules = {});
  ~FakeOtherOsServer();
  FakeOtherOsServer(const FakeOtherOsServer&) = delete;
  FakeOtherOsServer& operator=(const FakeOtherOsServer&) = delete;

  bool Started() const { return m_process.has_value(); }
  // The connections accepted and the requests served so far.
  int Accepts() const;
  int Requests(DWORD code) const;

 private:
  std::vector<std::string> Lines() const;
  std::string m_log;
  std::optional<platform::Process> m_process;
};

// Names resolve to the addresses given; other lookups go to the system.
class NameResolver final : public platform::Resolver {
 public:
  void Alias(std::string name, std::string address) {
    m_aliases.emplace_back(std::move(name), std::move(address));
  }
  Expected<std::vector<platform::SocketAddress>> lookup(std::string_view host,
                                                        std::uint16_t port) override;
  Expected<std::string> nameOf(const platform::SocketAddress& address, bool numericOnly) override {
    return m_system.nameOf(address, numericOnly);
  }
  Expected<std::string> hostName() override { return std::string("infohost"); }

 private:
  platform::SystemResolver m_system;
  std::vector<std::pair<std::string, std::string>> m_aliases;
};

}  // namespace vg::infohub::testing
