// Scan-server RPC on loopback: ping latency, 4 KB round trips (plain runtime and the packed
// client-to-server path) and calls per second from 1 to 32 client threads.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/rpc/runtime/nv_rpc_io.h"
#include "platform/rpc/runtime/server.h"
#include "rpc/client/gd_rpc_client.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/server/gd_rpc_srv.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace {

namespace prpc = vg::platform::rpc;
using vg::BYTE;
using vg::DWORD;

// One echo server of the request interface on a free TCP port, shared by every benchmark.
struct EchoServer {
  // Declared first so that it is destroyed last: the binding goes first, then the server, then the
  // host root they were set up in.
  vg::testing::TempHostRoot root;
  prpc::RpcServer server{32};
  std::unique_ptr<prpc::RpcBinding> binding;

  EchoServer() {
    vg::platform::ensureDirectory(vg::platform::configDir());
    // The free port is stored under the key 5168 before anything listens or connects, because
    // listen and the binding string below both name 5168 and not the real port.
    const auto port = vg::testing::freeTcpPort();
    (void)vg::platform::ini::writeString(vg::platform::productConfigFile(), "RpcPorts", "5168",
                                         std::to_string(port));
    (void)server.registerInterface(
        prpc::nvRpcInterface(), 1,
        [](vg::WORD, std::span<const BYTE> stub, const prpc::CallContext&) {
          auto request = prpc::decodeIoRequest(stub);
          if (!request) return vg::Expected<std::vector<BYTE>>(vg::fail(request.code()));
          // The caller's outLen sets the reply size and the bytes start as zero. Longer input is
          // cut to fit, shorter input leaves a zero tail, and a ping with outLen 0 gets an empty
          // reply.
          std::vector<BYTE> reply(request->outLen);
          std::copy_n(request->input.begin(),
                      std::min<std::size_t>(reply.size(), request->input.size()), reply.begin());
          return vg::Expected<std::vector<BYTE>>(prpc::encodeIoResponse(reply, 0));
        });
    (void)server.listen(prpc::Protseq::Tcp, u"5168");
    binding = prpc::RpcBinding::fromStringBinding(u"ncacn_ip_tcp:127.0.0.1[5168]").value();
  }
};

EchoServer& echo() {
  // The first caller builds the server and other threads arriving meanwhile wait for it, so a run
  // with 32 threads still gets one server and one binding.
  static EchoServer instance;
  return instance;
}

void BM_PingLatency(benchmark::State& state) {
  auto& binding = *echo().binding;
  for (auto _ : state) {
    if (prpc::callNvRpcIo(binding, 0, nullptr, 0, nullptr, 0) != 0)
      state.SkipWithError("ping failed");
  }
  state.SetItemsProcessed(state.iterations());
}
// Wall-clock time is used because the calling thread spends part of each call waiting for the
// server, which its own CPU time would not show.
BENCHMARK(BM_PingLatency)->UseRealTime();

void BM_RoundTrip4K(benchmark::State& state) {
  auto& binding = *echo().binding;
  std::vector<BYTE> buffer(4096, 0x5A);
  for (auto _ : state) {
    // The same buffer is input and output. The server echoes it at full length, so each iteration
    // sends the same 4096 bytes of 0x5A.
    if (prpc::callNvRpcIo(binding, 0x30003, buffer.data(), 4096, buffer.data(), 4096) != 0)
      state.SkipWithError("call failed");
  }
  // 4096 bytes out plus 4096 back; protocol headers are not counted.
  state.SetBytesProcessed(state.iterations() * 8192);
}
BENCHMARK(BM_RoundTrip4K)->UseRealTime();

void BM_CallsPerSecond(benchmark::State& state) {
  auto& binding = *echo().binding;
  // Each thread has its own buffer, since the reply is written into it, while the binding is
  // shared by all threads.
  std::vector<BYTE> buffer(64, 1);
  for (auto _ : state) {
    if (prpc::callNvRpcIo(binding, 0x30003, buffer.data(), 64, buffer.data(), 64) != 0)
      state.SkipWithError("call failed");
  }
  // This is the count of one thread; the library adds up the threads' counts for the reported
  // rate.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallsPerSecond)->Threads(1)->Threads(4)->Threads(16)->Threads(32)->UseRealTime();

// The whole path: CGdRpcClient packs under the server's key, GdRpcSrv unpacks and runs its frame.
void BM_PackedRoundTrip4K(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  vg::platform::ensureDirectory(vg::platform::configDir());
  (void)vg::platform::ini::writeString(vg::platform::productConfigFile(), "RpcPorts", "5168",
                                       std::to_string(vg::testing::freeTcpPort()));
  if (!GdRpcSrvInit()) {
    state.SkipWithError("server did not start");
    return;
  }
  auto home = vg::rpc::detail::openHomeKey(vg::rpc::detail::kHomeKey).value();
  // The server's own key is stored, enciphered, under LOCALHOST-0 before the client binds to
  // localhost, so both ends pack and unpack with the same key.
  auto entry = home.createSubkey("InformationServer\\DOMAIN1\\LOCALHOST-0").value();
  (void)entry.key.setString(
      "NS_GUID", vg::rpc::detail::encipherKeyText(vg::rpc::detail::localNsKey().value()));
  CGdRpcClient client;
  if (client.CreateBinding(u"localhost", 0, 1) != 0) state.SkipWithError("no binding");
  std::vector<BYTE> buffer(4096, 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(client.IO(0x30003, buffer.data(), 4096));
  state.SetBytesProcessed(state.iterations() * 8192);
  // The client lets go of its binding while the server is still running, and only then is the
  // server stopped.
  client.BindingFree();
  GdRpcSrvExit();
}
BENCHMARK(BM_PackedRoundTrip4K)->UseRealTime();

}  // namespace
