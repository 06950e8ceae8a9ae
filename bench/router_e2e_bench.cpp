// End-to-end envelope: wrap and unwrap at levels 0 and 3 for 100 B, 4 KB and 64 KB with 1024- and
// 2048-bit keys, beside its own parts measured in the same run (one RSA private-key operation and
// DES-CBC over the same bytes); and a 1 MB message between two routers over an in-memory link
// at 0 %, 1 % and 5 % segment loss, with the segments sent again.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "mgmt/router/e2e.h"
#include "mgmt/router/e2e_keys.h"
#include "mgmt/router/router_context.h"
#include "mgmt/router/sl_dispatch.h"
#include "mgmt/router/tests/memory_link.h"
#include "mgmt/router/tests/test_doubles.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/msgbuf.h"
#include "mgmt/router/sl_message.h"
#include "platform/core/clock.h"

namespace {

using namespace vg::mgmt;
using namespace vg::mgmt::router;

// One key per size and router (slot), made once.
std::shared_ptr<void> rsaKey(int bits, int slot = 0) {
  // The map lives until the program ends, so a key pair is generated on the first request for its
  // size and slot and later runs skip that cost. Map nodes do not move, so the reference below
  // stays valid. There is no lock: calls come from the benchmark thread.
  static std::map<std::pair<int, int>, std::shared_ptr<void>> keys;
  auto& key = keys[{bits, slot}];
  if (!key)
    key = std::shared_ptr<void>(EVP_RSA_gen(static_cast<unsigned>(bits)),
                                [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
  return key;
}

// The configuration, names and clock are declared before the context because it is constructed
// from them, and they are destroyed after it.
struct Router {
  TableSource config;
  FakeResolver names;
  vg::platform::SystemClock clock;
  RouterContext context;
  Router(const char* host, unsigned char guid, std::map<std::string, std::string> extra = {})
      : config({{"HostID", host}, {"GUID", std::string(30, '0') + (guid == 1 ? "01" : "02")},
                {"OuterPort", "4343"}}),
        context(config, names, clock) {
    // The extra values go in before start(), and one with the same key replaces the default given
    // above.
    for (auto& [key, value] : extra) config.values[key] = value;
    names.names["local"] = {"10.9.9.9"};
    // A constructor has no benchmark state to report to, so a failed start ends the program.
    if (context.start() != 0) std::abort();
  }
  // The peer's number picks the slots, so the two routers' lists match crosswise. Router 1 is
  // called with peer 2 and takes slot 0 as its own and slot 1 for the peer; router 2 is called
  // with peer 1 and takes the reverse. peerGuid must therefore be 1 or 2.
  void keys(int bits, const char* peer, unsigned char peerGuid) {
    E2EKey own;
    own.hostId = context.config().settings()->hostId;
    own.guid = context.config().settings()->guid;
    own.isPrivate = true;
    own.key = rsaKey(bits, peerGuid == 1 ? 1 : 0);  // each router a key of its own
    E2EKey other;
    other.hostId = peer;
    // The configured GUID is 30 zeros and 01 or 02, that is 16 bytes in hexadecimal, so the peer's
    // number belongs in the last byte.
    other.guid[15] = peerGuid;
    other.key = rsaKey(bits, peerGuid == 1 ? 0 : 1);
    std::shared_ptr<const E2EKeyList> privateKeys = std::make_shared<E2EKeyList>(E2EKeyList{own});
    std::shared_ptr<const E2EKeyList> publicKeys = std::make_shared<E2EKeyList>(E2EKeyList{other});
    context.config().swapE2EKeyList(privateKeys, kE2EPrivateList);
    context.config().swapE2EKeyList(publicKeys, kE2EPublicList);
  }
};

// Args: level, size, bits.
void BM_EncryptDecrypt(benchmark::State& state) {
  const auto level = static_cast<std::uint16_t>(state.range(0));
  const auto size = static_cast<std::size_t>(state.range(1));
  const int bits = static_cast<int>(state.range(2));
  // Both routers are built once and kept for all twelve argument sets, which leaves their start-up
  // out of the loop's time.
  static Router* a = new Router("10.0.0.1:4343", 1);
  static Router* b = new Router("10.0.0.2:4343", 2);
  // The routers outlast a run, so their keys are set again each time to match this run's key size.
  a->keys(bits, "10.0.0.2:4343", 2);
  b->keys(bits, "10.0.0.1:4343", 1);
  const std::vector<unsigned char> message(size, 0x5A);
  std::vector<unsigned char> envelope, opened;
  for (auto _ : state) {
    // Unwrapping is tried only when wrapping succeeded, as the envelope is its input.
    if (a->context.e2e().encryptMsg("10.0.0.2:4343", level, message, envelope) != 0 ||
        b->context.e2e().decryptMsg(envelope, level, opened) != 0)
      state.SkipWithError("wrap or unwrap failed");
    benchmark::DoNotOptimize(opened.data());
  }
  clearErrStack();
  // The message size is counted once per pass, so the byte rate is that of a full round trip, wrap
  // and unwrap together.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_EncryptDecrypt)
    ->ArgsProduct({{0, 3}, {100, 4096, 65536}, {1024, 2048}})
    ->Unit(benchmark::kMicrosecond);

// Peer: one RSA private-key operation (the receiver's key-block decryption at level 3) ...
void BM_PeerRsaPrivate(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  auto key = rsaKey(bits);
  std::vector<unsigned char> block(48, 7), sealed, opened;
  // Sealed once ahead of the loop, so only the private-key operation is timed. The 48 bytes fit
  // well within the 128-byte modulus of the smaller key.
  e2ecrypto::rsaPublicEncrypt(key.get(), block, sealed);
  for (auto _ : state) {
    e2ecrypto::rsaPrivateDecrypt(key.get(), sealed, opened);
    benchmark::DoNotOptimize(opened.data());
  }
}
BENCHMARK(BM_PeerRsaPrivate)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);

// ... and DES-CBC over the same bytes, one way.
void BM_PeerDesCbc(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  // DES works on blocks of 8 bytes, so the size is rounded up: 100 becomes 104, while 4096 and
  // 65536 stay as they are.
  const std::vector<unsigned char> data((size + 7) / 8 * 8, 0x5A);
  e2ecrypto::DesKey key{1, 2, 4, 7, 8, 11, 13, 14};
  std::vector<unsigned char> out;
  for (auto _ : state) {
    e2ecrypto::desCbc(key, data, true, out);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts the size asked for, not the rounded one, to match the envelope benchmark: 100 bytes per
  // pass, not 104.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_PeerDesCbc)->Arg(100)->Arg(4096)->Arg(65536)->Unit(benchmark::kMicrosecond);

// A 1 MB request from router A to router B's core, timed until B's handler has it. Arg: loss
// in per mille of the window segments.
void BM_MegabyteOverLink(benchmark::State& state) {
  const double loss = static_cast<double>(state.range(0)) / 1000.0;
  vg::platform::ScaledClock fast(20);  // the window's time-outs run 20 times faster
  // Declared ahead of the routers and links, so this clock stays installed until they have been
  // torn down.
  vg::platform::ScopedClock installed(fast);
  const std::map<std::string, std::string> settings{{"FL_DEFAULT_TIMEOUT", "10"},
                                                    {"FL_MAX_RETRY_TIMES", "10"}};
  Router a("10.0.0.1:4343", 1, settings), b("10.0.0.2:4343", 2, settings);
  a.keys(1024, "10.0.0.2:4343", 2);
  b.keys(1024, "10.0.0.1:4343", 1);
  // These totals are declared outside the block below because they are reported after the links
  // have gone.
  std::size_t segments = 0, dropped = 0, messages = 0;
  {
    // One link for each direction, both with the same loss, so what B sends back can be dropped as
    // well as the data. The inner block destroys the links before the routers they connect.
    MemoryLink ab(a.context, b.context, {loss, 0, 0}, 1), ba(b.context, a.context, {loss, 0, 0}, 2);
    std::atomic<int> handled{0};
    b.context.service().dispatcher().setRequestHandler(
        55, [&](const BQX_Token&, KHV_MsgbufDesc*, KHV_MsgbufDesc* reply) {
          ++handled;
          return KHV_putBufInt4(0, reply);
        });
    // The same level goes into the message header and into the send call below.
    const std::uint16_t level = a.context.messageTypes().BQX_getMsgSecurity(55);
    std::string self = a.context.config().settings()->selfTokenText;
    std::string peer = b.context.config().settings()->selfTokenText;
    std::vector<unsigned char> message;
    {
      KHV_MsgbufDesc* buffer = nullptr;
      KHV_allocMsgbuf(&buffer, 0);
      writeSlHeader(buffer, peer, self, 5, level, kSlRequest, 55);
      writeSlRequestId(buffer, SlRequestId{1, -1, 1, 1});
      std::vector<unsigned char> body(1 << 20, 0x33);
      KHV_putBufStringL(body.data(), static_cast<std::uint32_t>(body.size()), buffer);
      // The vector holds its own bytes, so the buffer can be freed next and the one message reused
      // for every pass.
      message = bufferBytes(buffer);
      KHV_freeMsgbuf(buffer);
    }
    for (auto _ : state) {
      // The count is read before the send because the handler may run before the send returns.
      // Read afterwards, it could already include this message, and the wait below would not end.
      const int before = handled.load();
      if (a.context.e2e().BQX_E2Esend("10.0.0.2:4343", level, 1, 1, 5, 1, 0, -1, message) != 0)
        state.SkipWithError("send failed");
      while (handled.load() == before) std::this_thread::yield();
      ++messages;
    }
    // The counters must be read while the links still exist. Segments come from the A to B link
    // alone, drops from both directions.
    segments = ab.dataSegments();
    dropped = ab.dropped() + ba.dropped();
  }
  clearErrStack();
  // 1,048,576 / 4076 is about 257.3, which rounds up to 258 segments for a message without loss.
  // With 780 segments over 3 messages, the resent figure is 260 - 258 = 2.
  const double perMessage = 1.0 * (1 << 20) / 4076;
  state.counters["data_segments"] = static_cast<double>(segments) / static_cast<double>(messages);
  state.counters["resent"] =
      static_cast<double>(segments) / static_cast<double>(messages) - std::ceil(perMessage);
  state.counters["dropped"] = static_cast<double>(dropped) / static_cast<double>(messages);
}
// Real time is used because the work is not confined to the calling thread, and the count is fixed
// at three messages per loss rate.
BENCHMARK(BM_MegabyteOverLink)->Arg(0)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
