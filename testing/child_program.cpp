// Starting, watching and ending programs of the build in tests.
#include "testing/child_program.h"

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/socket.h>

#include <gtest/gtest.h>

#include "platform/os/socket.h"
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

std::uint16_t freeTcpPort() {
  auto listener = Socket::listenOn(SocketAddress::loopback(0));
  if (!listener) return 0;
  auto address = listener->localAddress();
  return address ? address->port() : 0;
}

}  // namespace vg::testing
