// Test support for other-OS servers.
#include "infohub/tests/other_os_support.h"

#include <unistd.h>

#include <atomic>
#include <fstream>

#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "platform/os/socket.h"
#include "testing/host_root.h"

namespace vg::infohub::testing {

// Gives tests a loopback address and runs a fake server program on it, whose log file is the
// single source of what it has seen. The constructor opens the listening socket, hands it to the
// program and keeps the process; Accepts and Requests read the log afresh through Lines, so their
// counts grow while the server runs. The destructor ends the program and waits for it.
std::string UniqueLoopbackAddress() {
  static std::atomic<unsigned> counter{0};
  const unsigned pid = static_cast<unsigned>(::getpid());
  const unsigned serial = counter++;
  return platform::formatNarrow("127.%u.%u.%u", 10 + pid % 200, (pid / 200) % 250 + 1,
                                serial % 250 + 1);
}

FakeOtherOsServer::FakeOtherOsServer(const std::string& address, std::uint16_t port,
                                     const std::vector<std::string>& rules) {
  auto where = platform::SocketAddress::parse(address, port);
  if (!where) return;
  auto listener = platform::Socket::listenOn(*where);
  if (!listener) return;
  m_log = (platform::hostRoot() / ("other-os-" + address + "-" + std::to_string(port) + ".log"))
              .string();
  std::vector<std::string> arguments{m_log};
  arguments.insert(arguments.end(), rules.begin(), rules.end());
  platform::StartOptions options;
  options.passDescriptor = listener->descriptor();
  auto started = platform::Process::start(
      (vg::testing::buildBinDir() / "infohub_other_os_server").string(), arguments, options);
  if (started) m_process.emplace(std::move(*started));
}

FakeOtherOsServer::~FakeOtherOsServer() {
  if (m_process && m_process->running()) (void)m_process->terminate(1);
  if (m_process) m_process->wait(kInfinite);
}

std::vector<std::string> FakeOtherOsServer::Lines() const {
  std::vector<std::string> lines;
  std::ifstream in(m_log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int FakeOtherOsServer::Accepts() const {
  int count = 0;
  for (const auto& line : Lines()) count += line.rfind("accept ", 0) == 0 ? 1 : 0;
  return count;
}

int FakeOtherOsServer::Requests(DWORD code) const {
  // The blanks on both sides keep code 24 from matching 241, and the hexadecimal digits are upper
  // case as in the log.
  const std::string code16 = platform::formatNarrow(" %X ", code);
  int count = 0;
  for (const auto& line : Lines())
    count += line.rfind("request ", 0) == 0 && line.find(code16) != std::string::npos ? 1 : 0;
  return count;
}

}  // namespace vg::infohub::testing
