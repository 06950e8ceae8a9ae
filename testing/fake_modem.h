// A modem for pager tests: a pseudo-terminal whose far side answers AT commands as a script says,
// and records every command it was sent.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vg::testing {

class FakeModem {
 public:
  // Opens the pseudo-terminal pair and starts answering: "OK" to every command unless answer()
  // says otherwise. Fails the calling test (ready() is then false) when there is no pty.
  FakeModem();
  ~FakeModem();
  FakeModem(const FakeModem&) = delete;
  FakeModem& operator=(const FakeModem&) = delete;

  bool ready() const { return m_slave >= 0; }
  // The serial device the dialler opens.
  std::string device() const { return m_device; }
  // Commands that start with `prefix` get `reply` ("BUSY", "NO CARRIER", … or "" for silence).
  void answer(const std::string& prefix, const std::string& reply);
  // The commands received, without their carriage returns, in order.
  std::vector<std::string> commands() const;

 private:
  void run();
  std::string replyTo(const std::string& command) const;

  int m_master = -1;
  int m_slave = -1;  // kept open so that the far side never sees a hang-up between dials
  std::string m_device;
  mutable std::mutex m_lock;
  std::map<std::string, std::string> m_answers;
  std::vector<std::string> m_commands;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace vg::testing
