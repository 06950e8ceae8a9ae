// The product plug-in's request channel to the information server (the server's code in this
// process, on loopback): CCommandSender::IOCommand's round trip with a 28-byte request and a 1 KB
// reply buffer, the second-generation agent's sender on the same exchange, beside the raw node-link
// exchange of the same sizes on one kept connection. Also
// the tree guard's uncontended read-lock/unlock pair and the cached service-state answer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "bench/infohub_site.h"
#include "infohub/info_hub.h"
#include "mgmt/agent/entproduct/command_sender.h"
#include "mgmt/agent/entproduct/product_facts.h"
#include "mgmt/agent/entproduct/tree_guard.h"
#include "mgmt/agent2/prodlib/command_sender.h"
#include "nodelink/node_link.h"
#include "platform/service/service_manager.h"
#include "testing/free_port.h"

namespace {

using vg::DWORD;
namespace ep = vg::entproduct;
namespace nl = vg::nodelink;

constexpr DWORD kReplyBytes = 1024;

struct Hub {
  vg::bench::InfoHubSite site{"0123456789ABCDEF0123456789ABCDEF"};
  vg::infohub::CInfoHub hub;
  bool ready = site.ready && hub.Start(vg::testing::freeTcpPort()) == 0;
};

Hub& hub() {
  static Hub* running = new Hub;
  return *running;
}

// One sender's exchanges; the service state it may gate on says running.
template <typename Sender>
void senderRoundTrips(benchmark::State& state) {
  if (!hub().ready) return state.SkipWithError("the information server did not start");
  ep::ServiceRunState running{u"NoSuchService"};
  running.set(true);
  Sender sender(hub().hub.Port(), running);
  char reply[kReplyBytes];
  for (auto _ : state) {
    DWORD result = 1;
    if (!sender.IOCommand(nl::CMD_PING, 1, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, reply,
                          kReplyBytes, nullptr, 0, &result, true, false, 60000))
      return state.SkipWithError("the exchange failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CommandSenderRoundTrip(benchmark::State& state) {
  senderRoundTrips<ep::CCommandSender>(state);
}
BENCHMARK(BM_CommandSenderRoundTrip)->UseRealTime();

// The second-generation agent's sender on the same exchange: its gate asks the kept service state
// first (running here, so the network is reached as above).
void BM_ProdLibCommandSenderRoundTrip(benchmark::State& state) {
  senderRoundTrips<vg::prodlib::ProdLibCommandSender>(state);
}
BENCHMARK(BM_ProdLibCommandSenderRoundTrip)->UseRealTime();

void BM_RawNodeLinkRoundTrip(benchmark::State& state) {
  if (!hub().ready) return state.SkipWithError("the information server did not start");
  nl::SocketHandle socket = nl::kInvalidSocketHandle;
  if (DUDU_ConnectSocketA(&socket, "127.0.0.1", hub().hub.Port(), "tcp") != 0)
    return state.SkipWithError("no connection");
  nl::structCommandHeader request{};
  char reply[sizeof(nl::structCommandHeader) + kReplyBytes];
  for (auto _ : state) {
    request = nl::structCommandHeader{nl::CMD_CHECK_ID, nl::CMD_PING, 0, 1, 0, 0, 0};
    DWORD error = 0;
    if (DUDU_SendData(socket, &request, sizeof request, &error) <= 0 ||
        DUDU_ReceiveData(socket, reply, sizeof reply, &error) <= 0) {
      (void)DUDU_CloseSocket(&socket);
      return state.SkipWithError("the exchange failed");
    }
  }
  (void)DUDU_CloseSocket(&socket);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawNodeLinkRoundTrip)->UseRealTime();

void BM_GuardReadPair(benchmark::State& state) {
  (void)hub();  // the host root the guard's objects live in
  ep::EntityTreeGuard guard;
  if (!guard.create()) return state.SkipWithError("no guard");
  for (auto _ : state) {
    if (!guard.WaitToRead(5)) return state.SkipWithError("not held");
    guard.Release();
  }
}
BENCHMARK(BM_GuardReadPair);

void BM_ServiceStatusFromCache(benchmark::State& state) {
  (void)hub();  // the host root whose service manager is asked
  ep::ServiceRunState status{u"NoSuchService"};
  (void)status.status();  // the one query; the calls below are answered from the cache
  for (auto _ : state) benchmark::DoNotOptimize(status.status());
  if (status.queries() != 1) state.SkipWithError("the service manager was asked again");
  (void)vg::platform::shutdownServiceSupervisor();
}
BENCHMARK(BM_ServiceStatusFromCache);

}  // namespace
