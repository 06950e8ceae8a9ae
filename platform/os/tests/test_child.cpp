// A small program that tests start as a child: it exits, sleeps, checks what it was given, or
// listens.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>

#include "platform/os/module.h"
#include "platform/os/socket.h"

namespace {

int listenForever(vg::platform::Socket listener) {
  if (!listener.valid()) return 3;
  for (;;) {
    auto accepted = listener.accept();
    if (!accepted) return 4;
  }
}

}  // namespace

// Usage: vg_test_child exit N | sleep | check-env NAME VALUE | check-cwd FOLDER | check-fds
//                      | listen-tcp PORT | listen-local PATH
//                      | load LIBRARY (prints the load's code, 0 when it loaded)
//                      | hold FILE (opens the file and sleeps; exits 2 when it cannot)
int main(int argc, char** argv) {
  using vg::platform::Socket;
  using vg::platform::SocketAddress;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
  if (mode == "sleep") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  if (mode == "hold" && argc > 2) {
    if (::open(argv[2], O_RDONLY | O_CLOEXEC) < 0) return 2;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  if (mode == "check-env" && argc > 3) {
    const char* value = std::getenv(argv[2]);
    return value && std::strcmp(value, argv[3]) == 0 ? 0 : 1;
  }
  if (mode == "check-cwd" && argc > 2) {
    return std::filesystem::equivalent(std::filesystem::current_path(), argv[2]) ? 0 : 1;
  }
  if (mode == "check-fds") {
    for (int fd = 3; fd < 1024; ++fd) {
      if (::fcntl(fd, F_GETFD) >= 0) return 1;
    }
    return 0;
  }
  if (mode == "load" && argc > 2) {
    auto module = vg::platform::loadModule(argv[2]);
    std::printf("%u\n", module ? 0u : static_cast<unsigned>(module.code()));
    if (module) (void)vg::platform::freeModule(*module);
    return 0;
  }
  if (mode == "listen-tcp" && argc > 2) {
    auto listener =
        Socket::listenOn(SocketAddress::loopback(static_cast<std::uint16_t>(std::atoi(argv[2]))));
    return listenForever(listener ? std::move(*listener) : Socket());
  }
  if (mode == "listen-local" && argc > 2) {
    auto address = SocketAddress::local(argv[2]);
    if (!address) return 2;
    auto listener = Socket::listenOn(*address);
    return listenForever(listener ? std::move(*listener) : Socket());
  }
  return 2;
}
