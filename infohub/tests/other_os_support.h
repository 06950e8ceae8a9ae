// Test support for other-OS servers: a loopback address of this test's own and the fake other-OS
// server program on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/types.h"
#include "platform/os/process.h"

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

}  // namespace vg::infohub::testing
