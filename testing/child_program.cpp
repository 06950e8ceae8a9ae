// Starting, watching and ending programs of the build in tests.
#include "testing/child_program.h"

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/os/socket.h"
#include "testing/free_port.h"
#include "testing/host_root.h"

namespace vg::testing {
namespace {

using platform::Socket;
using platform::SocketAddress;

template <typename TryOnce>
bool retryUntil(platform::Process& process, unsigned timeoutMs, TryOnce tryOnce) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (tryOnce()) return true;
    if (!process.running() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A plain blocking connect: on this host it is answered at once, and it does not depend on
// the clock the test installed.
bool connects(const SocketAddress& address) {
  auto socket = Socket::open(address.family(), platform::SocketType::Stream);
  if (!socket) return false;
  return ::connect(socket->descriptor(), static_cast<const sockaddr*>(address.native()),
                   address.nativeSize()) == 0;
}

}  // namespace

ChildProgram::ChildProgram(const std::string& name, const std::vector<std::string>& arguments,
                           const std::vector<std::pair<std::string, std::string>>& environment,
                           const std::filesystem::path& workingDirectory) {
  const std::filesystem::path program =
      name.find('/') == std::string::npos ? buildBinDir() / name : std::filesystem::path(name);
  platform::StartOptions options;
  options.environment = platform::environmentWith(environment);
  options.workingDirectory = workingDirectory;
  auto started = platform::Process::start(program.string(), arguments, options);
  EXPECT_TRUE(started.ok()) << "cannot start " << program << ": error " << started.code();
  if (started) m_process.emplace(std::move(*started));
}

ChildProgram::~ChildProgram() {
  stop();
}

bool ChildProgram::waitForTcpPort(std::uint16_t port, unsigned timeoutMs) {
  if (!m_process) return false;
  return retryUntil(*m_process, timeoutMs, [&] { return connects(SocketAddress::loopback(port)); });
}

bool ChildProgram::waitForTcpAddress(const std::string& host, std::uint16_t port,
                                     unsigned timeoutMs) {
  if (!m_process) return false;
  const auto address = SocketAddress::parse(host, port);
  if (!address) return false;
  return retryUntil(*m_process, timeoutMs, [&] { return connects(*address); });
}

bool ChildProgram::waitForLocalSocket(const std::filesystem::path& path, unsigned timeoutMs) {
  if (!m_process) return false;
  const auto address = SocketAddress::local(path);
  if (!address) return false;
  return retryUntil(*m_process, timeoutMs, [&] { return connects(*address); });
}

bool ChildProgram::waitFor(const std::function<bool()>& ready, unsigned timeoutMs) {
  if (!m_process) return false;
  return retryUntil(*m_process, timeoutMs, ready);
}

std::optional<std::uint32_t> ChildProgram::stop(unsigned graceMs) {
  if (!m_process) return std::nullopt;
  platform::Process& process = *m_process;
  if (process.running()) {
    ::kill(static_cast<pid_t>(process.id()), SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    while (process.running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (process.running()) (void)process.terminate(137);
  }
  process.wait(kInfinite);  // ends now: killed at the latest
  auto code = process.exitCode();
  m_process.reset();
  return code ? std::optional<std::uint32_t>(*code) : std::nullopt;
}

// Ports are handed out from below the kernel's ephemeral range, so an outgoing connection can
// never take one between the call and the program that listens on it, and each one is held for
// the life of this process by an abstract local socket named after it: parallel test processes
// cannot be given the same port. Nothing is left behind when the process ends.
std::uint16_t reservePortBlock(int count) {
  static std::mutex mutex;
  static std::vector<int> held;
  static std::mt19937 random{std::random_device{}()};
  int low = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> low;
  constexpr int kFirst = 20000;
  if (count < 1 || low - kFirst < count) return 0;
  const std::lock_guard lock(mutex);
  std::uniform_int_distribution<int> pick(kFirst, low - count);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int first = pick(random);
    std::vector<int> block;
    for (int port = first; port < first + count; ++port) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      sockaddr_un name{};
      name.sun_family = AF_UNIX;
      const std::string text = "vigilor-test-port-" + std::to_string(port);
      std::memcpy(name.sun_path + 1, text.data(), text.size());
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&name), length) != 0) {
        ::close(fd);
        break;
      }
      block.push_back(fd);
    }
    if (block.size() == static_cast<std::size_t>(count)) {
      held.insert(held.end(), block.begin(), block.end());
      return static_cast<std::uint16_t>(first);
    }
    for (const int fd : block) ::close(fd);
  }
  return 0;
}

std::uint16_t freeTcpPort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const std::uint16_t port = reservePortBlock(1);
    if (port == 0) return 0;
    if (Socket::listenOn(SocketAddress::any(port))) return port;
  }
  return 0;
}

}  // namespace vg::testing
