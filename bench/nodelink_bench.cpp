// Node link framing on loopback: packages per second and bytes per second at 28 B, 64 KB, 8 MB.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "nodelink/node_link.h"

namespace {

using vg::DWORD;

// A connected loopback TCP pair: {sender, receiver}.
std::pair<int, int> loopbackPair() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::listen(listener, 1);
  socklen_t size = sizeof(address);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  const int sender = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  const int receiver = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  return {sender, receiver};
}

// One exchange per iteration, as the protocol runs: a package of the given size one way
// (DUDU_SendData / DUDU_ReceiveData), a 28-byte reply back.
void BM_PackageExchange(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  auto [requester, server] = loopbackPair();
  std::vector<char> package(size, 'p');
  std::vector<char> buffer(size);
  std::atomic<bool> ok{true};
  std::thread serving([&, server = server] {
    char reply[28] = {};
    for (;;) {
      DWORD error = 0;
      const int got =
          DUDU_ReceiveData(server, buffer.data(), static_cast<int>(buffer.size()), &error);
      if (got <= 0) return;
      if (got != static_cast<int>(size)) ok = false;
      if (DUDU_SendData(server, reply, sizeof(reply), &error) != sizeof(reply)) return;
    }
  });
  char reply[28];
  for (auto _ : state) {
    DWORD error = 0;
    if (DUDU_SendData(requester, package.data(), static_cast<int>(size), &error) !=
            static_cast<int>(size) ||
        DUDU_ReceiveData(requester, reply, sizeof(reply), &error) != sizeof(reply)) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  ::shutdown(requester, SHUT_WR);
  serving.join();
  ::close(requester);
  ::close(server);
  if (!ok) state.SkipWithError("package cut short");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_PackageExchange)->Arg(28)->Arg(64 * 1024)->Arg(8 * 1024 * 1024)->UseRealTime();

}  // namespace
