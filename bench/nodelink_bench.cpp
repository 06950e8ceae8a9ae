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

// A connected loopback TCP pair made the way the system makes its connections (a passive
// socket and a client connection of the node link): {sender, receiver}.
std::pair<vg::nodelink::SocketHandle, vg::nodelink::SocketHandle> loopbackPair() {
  vg::nodelink::SocketHandle listener = vg::nodelink::kInvalidSocketHandle;
  int port = 20000;
  if (DUDU_PassiveSocket(&listener, &port, "tcp") != 0) return {};
  vg::nodelink::SocketHandle sender = vg::nodelink::kInvalidSocketHandle;
  (void)DUDU_ConnectSocketA(&sender, "127.0.0.1", port, "tcp");
  const int receiver = ::accept(static_cast<int>(listener), nullptr, nullptr);
  (void)DUDU_CloseSocket(&listener);
  return {sender, static_cast<vg::nodelink::SocketHandle>(receiver)};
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
  ::shutdown(static_cast<int>(requester), SHUT_WR);
  serving.join();
  ::close(static_cast<int>(requester));
  ::close(static_cast<int>(server));
  if (!ok) state.SkipWithError("package cut short");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_PackageExchange)->Arg(28)->Arg(64 * 1024)->Arg(8 * 1024 * 1024)->UseRealTime();

}  // namespace
