// The router's transport: TLS handshakes of the secure-socket library beside openssl s_time
// against s_server (same certificate and suite); bulk bytes over one connection in 64 KB writes,
// plain and TLS beside socat piping the same bytes; the hop header's
// write, read and checksum beside a plain copy and sum; a bucket lookup in a full connection
// table beside an unordered_map; one router sending to 200 next hops (more than its connection
// entries) beside the same messages over connections opened before.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "mgmt/router/cksum.h"
#include "mgmt/router/conn_table.h"
#include "mgmt/router/rml_header.h"
#include "mgmt/router/router_context.h"
#include "mgmt/router/rsc_layer.h"
#include "mgmt/router/tests/test_doubles.h"
#include "platform/core/clock.h"
#include "platform/nvsc/nvsc.h"
#include "platform/os/socket.h"
#include "platform/os/resolver.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/run_program.h"
#include "testing/test_pki.h"

namespace {

namespace fs = std::filesystem;
using namespace vg::platform::nvsc;
using namespace vg::mgmt::router;
using Clock = std::chrono::steady_clock;

// A TLS 1.3 suite, given to the library's client and, through -ciphersuites, to the openssl
// programs, so both sides of the comparison use the same one.
constexpr const char* kSuite = "TLS_AES_256_GCM_SHA384";
// The socat and dd command lines below spell out 65536 by hand, so a change here must be made
// there too.
constexpr int kChunk = 64 * 1024;
// 268,435,456 bytes, an exact multiple of kChunk. The peer's dd count is the quotient, 4096, and a
// remainder would make it send fewer bytes than are reported.
constexpr std::size_t kBulkBytes = 256u * 1024 * 1024;

// The order of members matters: the key infrastructure is built inside the temporary root, and
// both leaves are issued from it.
struct Pki {
  vg::testing::TempHostRoot root;
  vg::testing::TestPki pki{root.path() / "pki"};
  vg::testing::TestPki::Leaf server = pki.issue("server", {"DNS:server", "IP:127.0.0.1"});
  vg::testing::TestPki::Leaf client = pki.issue("client", {"DNS:client"});
};
// Built on the first call and kept until the program ends, so the certificate files stay on disk
// for every benchmark and child process that names their paths.
Pki& pki() {
  static Pki made;
  return made;
}

// Builds a context from a leaf's certificate and key, with the test authority as the trust anchor.
// Null suites leave the library's own list in place, as the accepting sides do, so the opening
// side's list settles the suite. The caller frees the result with NVSC_SSL_Free.
NVSC_Ctx* context(const vg::testing::TestPki::Leaf& leaf, const char* suites) {
  NVSC_Ctx* made = nullptr;
  NVSC_SSL_Initiate(&made);
  if (suites) NVSC_Set_Cipher_List(suites, made);
  NVSC_Use_Certificate_File(leaf.certificate.c_str(), made);
  NVSC_Use_Private_Key_File(leaf.key.c_str(), "", made);
  NVSC_Set_Peer_Verification(made, pki().pki.caFile().c_str(), false);
  return made;
}

NVSC_AddrInfo loopback(int port) {
  NVSC_AddrInfo address{};
  std::strcpy(address.host, "127.0.0.1");
  address.port = port;
  return address;
}

// A connected, negotiated pair through a listener: client and accepted end.
struct Pair {
  NVSC_Conn* client = nullptr;
  NVSC_Conn* server = nullptr;
  ~Pair() {
    NVSC_Close(client);
    NVSC_Close(server);
  }
};
// Returns true only when both sides negotiated. After an early failure the ends opened so far stay
// in the pair, whose destructor closes them.
bool connectPair(NVSC_Conn* listener, int port, NVSC_Ctx* clientContext, NVSC_Ctx* serverContext,
                 int mode, Pair& pair) {
  NVSC_Socket_Initiate(kNvscTcp, 0, &pair.client);
  const NVSC_AddrInfo address = loopback(port);
  // Connecting before accepting works on one thread, because the kernel completes the connection
  // in the listener's backlog.
  if (NVSC_Socket_Connect(&address, nullptr, pair.client) != 0) return false;
  NVSC_AddrInfo peer{};
  if (NVSC_Socket_Accept(listener, &peer, &pair.server) != 0) return false;
  // Set on both ends before negotiating, so that a side whose partner fails does not wait without
  // limit.
  NVSC_Conn_Set_Timeout(10, pair.client);
  NVSC_Conn_Set_Timeout(10, pair.server);
  int clientResult = -1;
  // The two sides of a handshake wait for each other's messages, so one of them needs its own
  // thread. clientResult is a plain int and is read only after the join.
  std::thread opener([&] { clientResult = NVSC_Nego_Send(clientContext, mode, pair.client); });
  int accepted = kNvscModeEither;
  const int serverResult = NVSC_Nego_Recv(serverContext, &accepted, pair.server);
  opener.join();
  return clientResult == 0 && serverResult == 0;
}

// The port is chosen before the constructor body listens on it. Startup happens here too, so a
// Listener must be made before other library calls, as both users below do.
struct Listener {
  int port = vg::testing::freeTcpPort();
  NVSC_Conn* socket = nullptr;
  Listener() {
    NVSC_Startup(1);
    NVSC_Socket_Listen(kNvscTcp, port, &socket, kNvscListenLoopback, 0);
  }
  ~Listener() { NVSC_Close(socket); }
};

// ---- Handshakes ---------------------------------------------------------------------------------

// As s_time beside s_server: the accepting side negotiates each connection on a thread of its
// own, one after the other, while the opening side goes on to its next connection.
void BM_LibraryTlsHandshake(benchmark::State& state) {
  Listener listener;
  NVSC_Ctx* server = context(pki().server, nullptr);
  NVSC_Ctx* client = context(pki().client, kSuite);
  std::atomic<bool> done{false};
  std::atomic<long> refused{0};
  // Serves connections until it is woken with done set, or until an accept fails. Failures are
  // only counted here and reported by the benchmark thread after the join.
  std::thread acceptor([&] {
    for (;;) {
      NVSC_AddrInfo peer{};
      NVSC_Conn* accepted = nullptr;
      if (NVSC_Socket_Accept(listener.socket, &peer, &accepted) != 0) return;
      // Checked after the accept because the thread blocks there: the connection that wakes it at
      // the end is closed without a handshake.
      if (done) {
        NVSC_Close(accepted);
        return;
      }
      NVSC_Conn_Set_Timeout(10, accepted);
      int mode = kNvscModeEither;
      if (NVSC_Nego_Recv(server, &mode, accepted) != 0) ++refused;
      NVSC_Close(accepted);
    }
  });
  const NVSC_AddrInfo address = loopback(listener.port);
  for (auto _ : state) {
    NVSC_Conn* connection = nullptr;
    NVSC_Socket_Initiate(kNvscTcp, 0, &connection);
    bool negotiated = NVSC_Socket_Connect(&address, nullptr, connection) == 0;
    if (negotiated) {
      NVSC_Conn_Set_Timeout(10, connection);
      negotiated = NVSC_Nego_Send(client, kNvscModeTls, connection) == 0;
    }
    // Closing is part of each pass, so the figure covers connect, handshake and close. It comes
    // before the failure check so that a failed connection is closed as well.
    NVSC_Close(connection);
    if (!negotiated) {
      state.SkipWithError("handshake failed");
      break;
    }
  }
  // Must be set before the waking connection is made. In the other order the acceptor could take
  // that connection for a real one, return to the accept and leave the join waiting.
  done = true;
  NVSC_Conn* last = nullptr;  // wakes the acceptor so it sees the end
  NVSC_Socket_Initiate(kNvscTcp, 0, &last);
  (void)NVSC_Socket_Connect(&address, nullptr, last);
  acceptor.join();
  NVSC_Close(last);
  // In TLS 1.3 the client can finish before the server has checked its certificate, so a refusal
  // may be visible only on the accepting side. The count is final here, after the join.
  if (refused > 0) state.SkipWithError("the accepting side refused a handshake");
  // The library divides the iteration count by the elapsed time, which is real time because of
  // UseRealTime below.
  state.counters["handshakes/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
  NVSC_SSL_Free(server);
  NVSC_SSL_Free(client);
}
BENCHMARK(BM_LibraryTlsHandshake)->UseRealTime()->MinTime(3);

// Peer: s_time -new against s_server with the same certificate, suite and client certificate.
void BM_PeerOpensslSTime(benchmark::State& state) {
  const int port = vg::testing::freeTcpPort();
  // The shell's exec makes s_server take over the shell's process, so the child held here is the
  // server itself and not a shell around it.
  vg::testing::ChildProgram server(
      "/bin/bash", {"-c", "exec openssl s_server -accept " + std::to_string(port) + " -cert " +
                              pki().server.certificate.string() + " -key " + pki().server.key.string() +
                              " -CAfile " + pki().pki.caFile().string() + " -Verify 1 -ciphersuites " +
                              kSuite + " -quiet > /dev/null 2>&1"});
  if (!server.waitForTcpPort(static_cast<std::uint16_t>(port))) {
    state.SkipWithError("s_server did not start");
    return;
  }
  double rate = 0;
  for (auto _ : state) {
    const auto run = vg::testing::runProgram(
        "openssl", {"s_time", "-connect", "127.0.0.1:" + std::to_string(port), "-new", "-time", "3",
                    "-cert", pki().client.certificate.string(), "-key", pki().client.key.string(),
                    "-CAfile", pki().pki.caFile().string(), "-ciphersuites", kSuite});
    // s_time gives the count over its client's CPU seconds and over real seconds: the peer's
    // figure is the real one, as ours is.
    std::smatch found;
    static const std::regex connections(R"((\d+) connections in (\d+) real seconds)");
    // An output of 6000 connections in 4 real seconds gives a rate of 1500. Without a match the
    // rate stays 0, which is reported as an error after the loop.
    if (std::regex_search(run.out, found, connections))
      rate = std::stod(found[1].str()) / std::stod(found[2].str());
    // A nominal time equal to the -time argument. The rate does not depend on it, since it comes
    // from the program's output.
    state.SetIterationTime(3);
  }
  if (rate == 0) state.SkipWithError("no s_time figure");
  // Already a rate per second, so it is stored as a plain number, unlike the library's counter
  // above.
  state.counters["handshakes/s"] = rate;
}
// One iteration is enough because s_time itself averages over its three seconds.
BENCHMARK(BM_PeerOpensslSTime)->UseManualTime()->Iterations(1);

// ---- Bulk bytes ---------------------------------------------------------------------------------

// kBulkBytes in 64 KB writes from one end to the other of a negotiated pair.
void libraryBulk(benchmark::State& state, int mode) {
  Listener listener;
  NVSC_Ctx* server = context(pki().server, nullptr);
  NVSC_Ctx* client = context(pki().client, kSuite);
  Pair pair;
  if (!connectPair(listener.socket, listener.port, client, server, mode, pair)) {
    state.SkipWithError("negotiation failed");
    return;
  }
  std::vector<char> chunk(kChunk, 'x');
  for (auto _ : state) {
    // Both ends live in this process and the socket buffers hold far less than 256 MB, so without
    // a reader running alongside, the sender would block.
    std::thread reader([&] {
      std::vector<char> buffer(kChunk);
      std::size_t got = 0;
      while (got < kBulkBytes) {
        // A read may return less than a full chunk, so the loop adds up bytes and does not count
        // reads. Zero or an error ends it early.
        const int n = NVSC_Recv(pair.server, buffer.data(), kChunk);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
    });
    for (std::size_t sent = 0; sent < kBulkBytes;) {
      const int n = NVSC_Send(pair.client, chunk.data(), kChunk);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    // Joining inside the pass makes the time run until the reader has finished, not just until the
    // last write was accepted.
    reader.join();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulkBytes));
  NVSC_SSL_Free(server);
  NVSC_SSL_Free(client);
}
void BM_LibraryPlainBulk(benchmark::State& state) { libraryBulk(state, kNvscModePlain); }
void BM_LibraryTlsBulk(benchmark::State& state) { libraryBulk(state, kNvscModeTls); }
BENCHMARK(BM_LibraryPlainBulk)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LibraryTlsBulk)->UseRealTime()->Iterations(3);

// Peers: the same bytes piped through socat over TCP or over its OpenSSL addresses (s_client
// does not pass on piped bytes that end before its handshake), timed from the start of the
// sender to its end (the last bytes still in the socket buffers favour the peer slightly).
void pipedBulk(benchmark::State& state, bool tls) {
  const std::string port = std::to_string(vg::testing::freeTcpPort());
  const auto& k = pki();
  // The fork option keeps the receiver listening after a connection ends, so one receiver serves
  // all the timed runs.
  const std::string receiver =
      tls ? "exec socat -b 65536 -u OPENSSL-LISTEN:" + port + ",reuseaddr,fork,cert=" +
                k.server.certificate.string() + ",key=" + k.server.key.string() + ",cafile=" +
                k.pki.caFile().string() + " OPEN:/dev/null 2>/dev/null"
          : "exec socat -b 65536 -u TCP-LISTEN:" + port + ",reuseaddr,fork OPEN:/dev/null";
  vg::testing::ChildProgram listening("/bin/bash", {"-c", receiver});
  if (!listening.waitForTcpPort(static_cast<std::uint16_t>(std::stoi(port)))) {
    state.SkipWithError("receiver did not start");
    return;
  }
  // dd writes 268,435,456 / 65,536 = 4096 blocks, the same number of bytes as the library
  // benchmark sends.
  const std::string sender =
      "dd if=/dev/zero bs=65536 count=" + std::to_string(kBulkBytes / kChunk) + " 2>/dev/null | " +
      (tls ? "socat -b 65536 -u - OPENSSL:127.0.0.1:" + port + ",cert=" + k.client.certificate.string() +
                 ",key=" + k.client.key.string() + ",cafile=" + k.pki.caFile().string()
           : "socat -b 65536 -u - TCP:127.0.0.1:" + port);
  for (auto _ : state) {
    // The time covers starting the shell, dd and socat as well as the connection set-up. It is
    // taken by hand because the work happens in child processes.
    const auto start = Clock::now();
    const auto run = vg::testing::runProgram("/bin/bash", {"-c", sender});
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    // A shell pipeline returns the exit code of its last command, here the sending socat.
    if (run.exitCode != 0) {
      state.SkipWithError("sender failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulkBytes));
}
void BM_PeerSocatPlainBulk(benchmark::State& state) { pipedBulk(state, false); }
void BM_PeerOpensslTlsBulk(benchmark::State& state) { pipedBulk(state, true); }
BENCHMARK(BM_PeerSocatPlainBulk)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PeerOpensslTlsBulk)->UseManualTime()->Iterations(3);

// ---- Hop header and connection table -----------------------------------------------------------

void BM_RmlWriteReadChecksum(benchmark::State& state) {
  std::mutex lookupLock;
  RmlHeaders headers(vg::platform::resolver(), lookupLock);
  headers.BQX_refreshRscHostID(std::string("10.0.0.1:4343"));
  std::vector<unsigned char> bytes;
  // clear() keeps the capacity, so headers of up to 256 bytes are written without an allocation in
  // the loop.
  bytes.reserve(256);
  RmlHeader header;
  for (auto _ : state) {
    bytes.clear();
    headers.writeRMLHeader(512, 2, 3, "10.0.0.2:4343", bytes);
    std::size_t body = 0;
    headers.readRMLHeader(bytes, "10.0.0.2:4343", header, body);
    std::uint16_t sum = 0;
    // readRMLHeader sets body to where the header ends, and the mask rounds that down to an even
    // length for the sum: 37 would become 36, while 38 stays.
    cksumHdr(bytes.data(), static_cast<std::uint32_t>(body & ~std::size_t{1}), sum);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_RmlWriteReadChecksum);

// Peer: the same bytes copied into a buffer and summed 16 bits at a time.
void BM_PeerCopyAndSum(benchmark::State& state) {
  const std::string source(38, 'h');
  std::vector<unsigned char> bytes(38);
  for (auto _ : state) {
    std::memcpy(bytes.data(), source.data(), source.size());
    benchmark::DoNotOptimize(bytes.data());
    std::uint32_t sum = 0;
    // Two bytes form one big-endian word, so 0x12 and 0x34 give 0x1234. The 38 bytes make 19
    // words, whose sum of 507,832 fits easily in 32 bits.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_PeerCopyAndSum);

std::string hostOf(int i) { return "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + ":4343"; }

// Fills every entry first, then looks the hosts up in turn. With 128 entries in 32 buckets, a
// bucket holds four on average.
void BM_ConnBucketLookupFullTable(benchmark::State& state) {
  TransportSizes sizes;  // 8 readers × 16 entries, 32 buckets
  ConnTable table(sizes, vg::platform::clock());
  const int entries = static_cast<int>(table.size());
  for (int i = 0; i < entries; ++i) {
    BQX_ConnEntry& entry = table.entry(static_cast<std::size_t>(i));
    entry.remote_addr = hostOf(i);
    entry.security = 1;
    // The address and security level must match what the lookup below passes, because both go into
    // the hash. The index is stored before the insertion, since it also selects the lock.
    entry.hash_index = static_cast<std::uint16_t>(table.hashConnEntry(entry.remote_addr->c_str(), 1));
    // The bucket's lock is held during insertion, the same rule the timed lookup follows.
    std::lock_guard guard(table.bucketLock(entry.hash_index));
    table.insertConnHashEntry(entry, true);
  }
  std::vector<std::string> hosts;
  // The names are built ahead of the loop, so that composing strings is not part of the lookup
  // time.
  for (int i = 0; i < entries; ++i) hosts.push_back(hostOf(i));
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string& host = hosts[next++ % hosts.size()];
    const auto bucket = static_cast<std::uint16_t>(table.hashConnEntry(host.c_str(), 1));
    // Held until the end of the pass, so the time includes hashing, locking, finding and
    // unlocking.
    std::lock_guard guard(table.bucketLock(bucket));
    benchmark::DoNotOptimize(table.findConnEntry(host, 1));
  }
}
BENCHMARK(BM_ConnBucketLookupFullTable);

void BM_PeerUnorderedMapLookup(benchmark::State& state) {
  std::unordered_map<std::string, int> table;
  std::mutex lock;
  std::vector<std::string> hosts;
  // 128 is the size of the connection table above, 8 times 16, so both lookups run over the same
  // hosts.
  for (int i = 0; i < 128; ++i) {
    hosts.push_back(hostOf(i));
    table[hosts.back()] = i;
  }
  std::size_t next = 0;
  for (auto _ : state) {
    std::lock_guard guard(lock);
    benchmark::DoNotOptimize(table.find(hosts[next++ % hosts.size()]));
  }
}
BENCHMARK(BM_PeerUnorderedMapLookup);

// ---- 200 next hops -----------------------------------------------------------------------------

// Next hops that take every connection and read away what comes, all on one thread: counts the
// connections they took (each connection the router opened).
struct Sinks {
  std::vector<int> listeners;
  std::vector<std::uint16_t> ports;
  std::atomic<bool> done{false};
  std::atomic<long> accepted{0};
  std::thread thread;
  explicit Sinks(int count) {
    for (int i = 0; i < count; ++i) {
      // The listeners must be non-blocking, because serve() accepts in a loop that ends only when
      // accept4 returns an error.
      const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t size = sizeof address;
      // The port is still zero here, so bind picks a free one, and getsockname then writes it into
      // the same structure.
      if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
          ::listen(listener, 256) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // A listener that fails is left out, so ports can end up shorter than count. The users
        // compare its size with kNextHops before relying on it.
        if (listener >= 0) ::close(listener);
        continue;
      }
      listeners.push_back(listener);
      ports.push_back(ntohs(address.sin_port));
    }
    // Started last, when both lists are complete; serve() reads the listeners without a lock and
    // nothing changes them while it runs.
    thread = std::thread([this] { serve(); });
  }
  ~Sinks() {
    // The thread must end before its listeners are closed, or it would poll descriptors that are
    // no longer its own. It notices the flag within about 100 ms, the poll's time-out.
    done = true;
    thread.join();
    for (const int listener : listeners) ::close(listener);
  }
  void serve() {
    std::vector<int> connections;
    std::vector<char> scratch(64 * 1024);
    while (!done) {
      // Listeners go in first, so an index below listeners.size() marks a listener and any other a
      // connection.
      std::vector<pollfd> waits;
      for (const int listener : listeners) waits.push_back({listener, POLLIN, 0});
      for (const int connection : connections) waits.push_back({connection, POLLIN, 0});
      // A time-out or an interrupted poll starts the next round, which is where done is checked
      // again.
      if (::poll(waits.data(), waits.size(), 100) <= 0) continue;
      std::vector<int> kept;
      for (std::size_t i = 0; i < waits.size(); ++i) {
        if (i < listeners.size()) {
          if (!(waits[i].revents & POLLIN)) continue;
          // One readiness event can stand for several waiting connections, so it accepts until
          // none is left.
          for (int taken; (taken = ::accept4(waits[i].fd, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
            ++accepted;
            kept.push_back(taken);
          }
          continue;
        }
        if (waits[i].revents & (POLLIN | POLLHUP | POLLERR)) {
          // One read per round is enough: poll reports the connection again while bytes remain.
          // Zero means the sender closed it, while EAGAIN and EINTR only mean trying again later.
          const ssize_t got = ::recv(waits[i].fd, scratch.data(), scratch.size(), 0);
          if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            ::close(waits[i].fd);
            continue;
          }
        }
        // Reached by idle connections too; one missing from kept would no longer be polled or
        // closed.
        kept.push_back(waits[i].fd);
      }
      connections.swap(kept);
    }
    for (const int connection : connections) ::close(connection);
  }
};

constexpr int kNextHops = 200;
// About 100 messages for each of the 200 hosts in a pass.
constexpr int kHopMessages = 20000;
constexpr std::size_t kHopMessageSize = 1024;

// The next hop of each message, drawn evenly from 200 hosts (one seed for the router and its peer).
std::vector<int> hopOrder() {
  // The standard fixes this generator's output for a given seed, and taking the remainder directly
  // keeps the order the same with any standard library.
  std::mt19937 random(72);
  std::vector<int> order(kHopMessages);
  for (int& hop : order) hop = static_cast<int>(random() % kNextHops);
  return order;
}

// One router sending 1 KB messages to 200 next hops, more than its 128 connection entries: each
// message finds its host's connection or takes the least recently used entry and connects anew.
void BM_RouterTwoHundredNextHops(benchmark::State& state) {
  // Declared first and so destroyed last, which keeps the next hops reading until the router is
  // gone.
  Sinks sinks(kNextHops);
  if (sinks.ports.size() != static_cast<std::size_t>(kNextHops)) {
    state.SkipWithError("no listeners");
    return;
  }
  vg::testing::TempHostRoot data;
  TlsTableSource config;
  const std::uint16_t outer = vg::testing::freeTcpPort();
  config.table.values = {{"HostID", "127.0.0.1:" + std::to_string(outer)},
                         {"GUID", std::string(30, '0') + "01"},
                         {"OuterPort", std::to_string(outer)},
                         {"InnerPort", "1234"},
                         {"BQX_DAT_PATH", data.path().string()},
                         {"SSLCertificate", pki().server.certificate.string()},
                         {"SSLPrivateKey", pki().server.key.string() + "\n"},
                         {"SSLCAFile", pki().pki.caFile().string()}};
  FakeResolver names;
  names.names["local"] = {"127.0.0.1"};
  names.names["127.0.0.1"] = {"127.0.0.1"};
  vg::platform::SystemClock clock;
  RouterContext router(config, names, clock);
  RouterContext::StartOptions options;
  options.transport = true;
  if (router.start(options) != 0) {
    state.SkipWithError("the router did not start");
    return;
  }
  std::vector<std::string> hosts;
  for (const std::uint16_t port : sinks.ports) hosts.push_back("127.0.0.1:" + std::to_string(port));
  const std::vector<int> order = hopOrder();
  const Bytes body(kHopMessageSize, 0x41);
  long failed = 0;
  // Connections accepted before the loop are subtracted, so only those made by the timed messages
  // count.
  const long before = sinks.accepted;
  for (auto _ : state) {
    for (const int hop : order) {
      // Each send gets a fresh copy, so it starts from the full 1 KB whatever the call does with
      // its argument. The copy is part of the timed work.
      Bytes message = body;
      if (router.transport().BQX_writeToHost(0, message, hosts[static_cast<std::size_t>(hop)],
                                             hosts[static_cast<std::size_t>(hop)], 0) != 0)
        ++failed;
    }
  }
  // Taken before the router stops, so the figure belongs to the sends alone.
  const double connections = static_cast<double>(sinks.accepted - before);
  router.stop();
  if (failed > 0) state.SkipWithError("a send failed");
  state.counters["msgs_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kHopMessages, benchmark::Counter::kIsRate);
  // If all 128 entries hold different hosts, an even draw misses 72 of 200, which would be about
  // 0.36 connections per message.
  state.counters["connects_per_msg"] = connections / (static_cast<double>(state.iterations()) * kHopMessages);
}
BENCHMARK(BM_RouterTwoHundredNextHops)->UseRealTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// Peer: the same messages in the same order straight to the 200 hosts over connections of their
// own, opened before (the floor: no look-up and no connection to open).
void BM_PeerTwoHundredOpenConnections(benchmark::State& state) {
  Sinks sinks(kNextHops);
  std::vector<vg::platform::Socket> connections;
  // Connection i belongs to port i, so a hop number indexes both. A failed connect stops the loop,
  // and the size check below then reports it, as it does when a listener is missing.
  for (const std::uint16_t port : sinks.ports) {
    auto connected = vg::platform::Socket::connectTo("127.0.0.1", port, 10000);
    if (!connected) break;
    (void)connected->setNoDelay();
    connections.push_back(std::move(*connected));
  }
  if (connections.size() != static_cast<std::size_t>(kNextHops)) {
    state.SkipWithError("no connections");
    return;
  }
  // The same seed gives the same 20,000 hops as in the router's run, so the two message rates can
  // be compared directly.
  const std::vector<int> order = hopOrder();
  const Bytes body(kHopMessageSize, 0x41);
  for (auto _ : state)
    for (const int hop : order)
      if (!connections[static_cast<std::size_t>(hop)].sendAll(body.data(), body.size())) {
        state.SkipWithError("a send failed");
        return;
      }
  // A pass counts as 20,000 messages, so the two iterations send 40,000 in all.
  state.counters["msgs_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kHopMessages, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PeerTwoHundredOpenConnections)->UseRealTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
