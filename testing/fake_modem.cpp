// A modem for pager tests on a pseudo-terminal pair.
#include "testing/fake_modem.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vg::testing {

// Plays the modem end of a serial line. A thread reads the master side, cuts the bytes into
// commands at each carriage return, records them and writes back the reply scripted for the
// command's prefix. The test's thread and this one share the script and the record under one lock.
// The destructor stops the thread before it closes the descriptors the thread polls.
FakeModem::FakeModem() {
  m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return;
  }
  char name[128] = {};
  if (::ptsname_r(m_master, name, sizeof name) != 0) {
    ADD_FAILURE() << "no pseudo-terminal name";
    return;
  }
  m_device = name;
  m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m_slave < 0) {
    ADD_FAILURE() << "cannot open " << name;
    return;
  }
  // Without raw mode the terminal would echo the replies back to the master, and run() would
  // record them as commands.
  termios settings{};
  ::tcgetattr(m_slave, &settings);
  ::cfmakeraw(&settings);
  ::tcsetattr(m_slave, TCSANOW, &settings);
  m_thread = std::thread([this] { run(); });
}

FakeModem::~FakeModem() {
  // The thread sees the flag within about 50 ms, the poll timeout.
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  if (m_slave >= 0) ::close(m_slave);
  if (m_master >= 0) ::close(m_master);
}

void FakeModem::answer(const std::string& prefix, const std::string& reply) {
  std::lock_guard lock(m_lock);
  m_answers[prefix] = reply;
}

std::vector<std::string> FakeModem::commands() const {
  std::lock_guard lock(m_lock);
  return m_commands;
}

std::string FakeModem::replyTo(const std::string& command) const {
  std::lock_guard lock(m_lock);
  std::string reply = "OK";
  std::size_t longest = 0;
  for (const auto& [prefix, answer] : m_answers) {
    // The longest prefix wins: with "AT" and "ATD" scripted, "ATD5" gets the reply of "ATD".
    if (command.starts_with(prefix) && prefix.size() >= longest) {
      reply = answer;
      longest = prefix.size();
    }
  }
  return reply;
}

void FakeModem::run() {
  std::string pending;
  while (!m_stop) {
    pollfd entry{m_master, POLLIN, 0};
    if (::poll(&entry, 1, 50) <= 0 || (entry.revents & POLLIN) == 0) continue;
    char buffer[256];
    const ssize_t n = ::read(m_master, buffer, sizeof buffer);
    if (n <= 0) continue;
    pending.append(buffer, static_cast<std::size_t>(n));
    // An unfinished command waits for the next read: "ATZ\rAT" yields "ATZ" and keeps "AT".
    for (std::size_t end; (end = pending.find('\r')) != std::string::npos;) {
      const std::string command = pending.substr(0, end);
      pending.erase(0, end + 1);
      {
        std::lock_guard lock(m_lock);
        m_commands.push_back(command);
      }
      const std::string reply = replyTo(command);
      if (reply.empty()) continue;
      const std::string line = "\r\n" + reply + "\r\n";
      (void)!::write(m_master, line.data(), line.size());
    }
  }
}

}  // namespace vg::testing
