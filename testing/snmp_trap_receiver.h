// Debian's snmptrapd as a trap receiver for one test: started on a free loopback UDP port of its
// own, with its output parsed into the traps it received.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/process.h"

namespace vg::testing {

class SnmpTrapReceiver {
 public:
  struct Trap {
    std::string community;
    std::string enterprise;  // numeric, without a leading dot
    int genericTrap = -1;
    long specificTrap = -1;
    // (object identifier without a leading dot, value bytes) of every varbind, in order.
    std::vector<std::pair<std::string, std::string>> varbinds;
    // When the line was read here (steady clock).
    std::chrono::steady_clock::time_point received;
  };

  // Starts snmptrapd with its files in `folder` (created), accepting traps of `community` on
  // `host` (a numeric address: another loopback address stands for another computer). Fails the
  // calling test (started() is then false) when it does not get ready.
  explicit SnmpTrapReceiver(const std::filesystem::path& folder, std::string community = "public",
                            std::string host = "127.0.0.1");
  ~SnmpTrapReceiver();
  SnmpTrapReceiver(const SnmpTrapReceiver&) = delete;
  SnmpTrapReceiver& operator=(const SnmpTrapReceiver&) = delete;

  bool started() const { return m_process.has_value(); }
  std::uint16_t port() const { return m_port; }
  // Its process id (0 when it did not start).
  pid_t pid() const { return m_process ? static_cast<pid_t>(m_process->id()) : 0; }
  // "<host>:<port>", as a receiver setting names it.
  std::string address() const;

  // The next trap received, waiting at most `timeout` of real time for it.
  std::optional<Trap> waitForTrap(std::chrono::milliseconds timeout);

 private:
  bool start(const std::filesystem::path& folder, const std::string& community);
  // Reads what snmptrapd wrote until `predicate` finds what it needs in m_pending or the time
  // is up.
  bool readUntil(std::chrono::steady_clock::time_point deadline,
                 bool (*predicate)(const std::string&));

  std::string m_host;
  std::optional<platform::Process> m_process;
  int m_fifo = -1;
  std::uint16_t m_port = 0;
  std::string m_pending;
};

}  // namespace vg::testing
