// Fuzz target: bytes from another router as a reader takes them off a real loopback connection,
// arriving in pieces of arbitrary sizes (recvEntryMessage), the first complete message of the
// accepted connection naming its previous hop (recvAcceptedHeader) and every complete message
// handed to routing (routeReceivedMsg); or the same bytes as one datagram to the UDP receive path
// (receiveDatagram).
//
// Input: byte 0 — bit 0 set: a datagram; bit 7: which address the peer has; the whole byte seeds
// the piece sizes and bits 1-2 give the connection's cipher level. The rest: the bytes sent.
#include <cstdint>
#include <random>
#include <string>

#include "mgmt/router/conn_table.h"
#include "mgmt/router/priority_queue.h"
#include "mgmt/router/router_context.h"
#include "mgmt/router/rsc_layer.h"
#include "mgmt/router/tests/test_doubles.h"
#include "mgmt/sdk/err_trace.h"
#include "platform/core/clock.h"
#include "platform/nvsc/nvsc.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/test_pki.h"

using namespace vg::mgmt;
using namespace vg::mgmt::router;
using namespace vg::platform::nvsc;

namespace {

NVSC_AddrInfo loopback(int port) {
  NVSC_AddrInfo address{};
  std::snprintf(address.host, sizeof address.host, "127.0.0.1");
  address.port = port;
  return address;
}

// A router with its transport started (no threads of its own: the target is its reader), one
// loopback connection into it and one datagram socket pair.
struct StreamRouter {
  vg::testing::TempHostRoot root;
  vg::testing::TestPki pki{root.path() / "pki"};
  vg::testing::TestPki::Leaf leaf = pki.issue("loopback", {"IP:127.0.0.1"});
  std::uint16_t outerPort = vg::testing::freeTcpPort();
  TlsTableSource config = settings(pki, leaf, outerPort);
  FakeResolver names;
  vg::platform::SystemClock clock;
  RouterContext context{config, names, clock};
  NVSC_Conn* sender = nullptr;    // the other router's end
  NVSC_Conn* received = nullptr;  // the reader's end
  NVSC_Conn* datagramsIn = nullptr;
  NVSC_Conn* datagramsOut = nullptr;
  NVSC_AddrInfo datagramsTo{};

  static TlsTableSource settings(const vg::testing::TestPki& pki, const vg::testing::TestPki::Leaf& leaf,
                                 std::uint16_t port) {
    TlsTableSource source;
    source.table.values = {{"HostID", "10.0.0.1:" + std::to_string(port)},
                           {"GUID", "00000000000000000000000000000001"},
                           {"OuterPort", std::to_string(port)},
                           {"InnerPort", "1234"},
                           {"READER_COUNT", "1"},
                           {"WRITER_COUNT", "1"},
                           {"SSLCertificate", leaf.certificate.string()},
                           {"SSLPrivateKey", leaf.key.string() + "\n"},
                           {"SSLCAFile", pki.caFile().string()}};
    return source;
  }

  StreamRouter() {
    context.transport().ioThreads = false;
    RouterContext::StartOptions options;
    options.transport = true;
    if (context.start(options) != 0) __builtin_trap();
    const std::uint16_t port = vg::testing::freeTcpPort();
    NVSC_Conn* listener = nullptr;
    const NVSC_AddrInfo to = loopback(port);
    NVSC_AddrInfo peer{};
    if (NVSC_Socket_Initiate(kNvscTcp, port, &listener) != 0 || NVSC_Socket_Initiate(kNvscTcp, 0, &sender) != 0 ||
        NVSC_Socket_Connect(&to, nullptr, sender) != 0 || NVSC_Socket_Accept(listener, &peer, &received) != 0)
      __builtin_trap();
    NVSC_Close(listener);
    // A reader waits for bytes that are on their way; none it waits for are missing here.
    NVSC_Conn_Set_Timeout(10, received);
    const std::uint16_t udpPort = vg::testing::freeTcpPort();
    datagramsTo = loopback(udpPort);
    if (NVSC_Socket_Initiate(kNvscUdp, udpPort, &datagramsIn) != 0 ||
        NVSC_Socket_Initiate(kNvscUdp, 0, &datagramsOut) != 0)
      __builtin_trap();
  }
  ~StreamRouter() {
    NVSC_Close(sender);
    NVSC_Close(received);
    NVSC_Close(datagramsIn);
    NVSC_Close(datagramsOut);
    context.stop();
  }

  void sendAll(const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
      const int sent = NVSC_Send(sender, bytes, static_cast<int>(size));
      if (sent <= 0) __builtin_trap();
      bytes += sent;
      size -= static_cast<std::size_t>(sent);
    }
  }
  // What the reader left unread after a failure goes, as the connection would.
  void drain(std::size_t size) {
    std::uint8_t scratch[4096];
    while (size > 0) {
      const int got = NVSC_Recv(received, scratch, static_cast<int>(std::min(size, sizeof scratch)));
      if (got <= 0) __builtin_trap();
      size -= static_cast<std::size_t>(got);
    }
  }
  // The table entry the target reads into, back as the acceptor hands a new connection over.
  void reset(BQX_ConnEntry& entry) {
    ConnTable& table = *context.transport().table();
    if (entry.hash_index != kNoBucket) {
      std::lock_guard bucket(table.bucketLock(entry.hash_index));
      (void)table.extractHashEntry(entry);
    }
    entry.hash_index = kNoBucket;
    entry.remote_addr.reset();
    entry.read_buf.clear();
    entry.read_len = entry.remain_len = 0;
    entry.acceptPending = true;
    entry.claimed.clear();
  }
  void dropQueued() {
    PriorityQueue& queue = context.queue();
    for (unsigned priorityClass = 0; priorityClass < kPriorityClasses; ++priorityClass) {
      while (queue.size(priorityClass) > 0) {
        std::unique_ptr<PriQueueElement> element;
        if (queue.dequeue(element) != 0) break;
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static StreamRouter router;
  if (size < 1) return 0;
  RscLayer& transport = router.context.transport();
  const std::uint8_t control = data[0];
  const std::uint8_t* bytes = data + 1;
  const std::size_t length = size - 1;

  if (control & 1) {
    if (length > kMaxDatagramMessage) return 0;
    if (NVSC_SendTo(router.datagramsOut, &router.datagramsTo, nullptr, bytes, static_cast<int>(length)) !=
        static_cast<int>(length))
      return 0;
    NVSC_Set* ready = nullptr;
    if (NVSC_Set_Create(&ready) != 0) __builtin_trap();
    NVSC_Set_Add(ready, router.datagramsIn);
    const int second = 5;
    const bool arrived = NVSC_Select(ready, nullptr, nullptr, &second) == 0;
    NVSC_Set_Free(ready);
    // One datagram, whatever it holds, is taken and never stops the receiver.
    if (arrived) (void)transport.receiveDatagram(router.datagramsIn);
    router.dropQueued();
    clearErrStack();
    return 0;
  }

  NVSC_PeerInfo peer;
  peer.host = control & 0x80 ? "10.0.0.2" : "10.0.0.9";
  peer.port = 4343;
  const int level = (control >> 1) % 3;
  BQX_ConnEntry& entry = transport.table()->entry(0);
  router.reset(entry);
  std::minstd_rand pieces(control + 1u);
  std::size_t sent = 0, taken = 0;
  bool failed = false;
  while (sent < length && !failed) {
    const std::size_t piece = std::min<std::size_t>(1 + pieces() % 300, length - sent);
    router.sendAll(bytes + sent, piece);
    sent += piece;
    while (taken < sent) {
      const std::int32_t before = entry.read_len;
      const int result = transport.recvEntryMessage(router.received, entry);
      if (entry.read_len < before) __builtin_trap();
      taken += static_cast<std::size_t>(entry.read_len - before);  // a refused header's bytes too
      if (result != 0) {
        failed = true;
        break;
      }
      if (entry.remain_len < 0) __builtin_trap();
      if (!RscLayer::messageComplete(entry)) continue;
      if (entry.read_len > static_cast<std::int32_t>(transport.maxMessageSize())) __builtin_trap();
      if (entry.acceptPending && transport.recvAcceptedHeader(entry, level, peer) != 0) {
        failed = true;
        break;
      }
      if (transport.routeReceivedMsg(entry, level, peer) != 0) __builtin_trap();
      if (!entry.read_buf.empty() || entry.read_len != 0) __builtin_trap();
    }
  }
  router.drain(sent - taken);
  router.reset(entry);
  router.dropQueued();
  clearErrStack();
  return 0;
}
