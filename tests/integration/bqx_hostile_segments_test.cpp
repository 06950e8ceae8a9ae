// A hostile peer on loopback that claims to be a child router of a real `bqx` and writes file
// segments (type 51) to it with socat as no router would: out of order, twice, cut short, larger
// than allowed, and hop messages cut or announcing more than they carry. Each segment travels as a
// router's would: the hop header, a whole-message segment header, the end-to-end envelope of the
// levels without keys, the service-layer header, the file segment header. The router makes a file
// of what belongs to one, drops the rest with a warning, holds no more memory than what came, and
// serves its other peers all the while.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mgmt/router/big_endian.h"
#include "mgmt/router/cksum.h"
#include "mgmt/router/e2e.h"
#include "mgmt/router/e2e_keys.h"
#include "mgmt/router/fragmentation.h"
#include "mgmt/router/msg_table.h"
#include "mgmt/router/sl_file_transfer.h"
#include "mgmt/router/sliding_window.h"
#include "mgmt/router/sl_message.h"
#include "mgmt/router/tests/test_doubles.h"
#include "mgmt/router/token.h"
#include "mgmt/sdk/msgbuf.h"
#include "platform/nvsc/negotiation_start.h"
#include "platform/os/socket.h"
#include "tests/integration/router_chain.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::mgmt {
namespace {

// Under ThreadSanitizer a program's resident memory carries the sanitizer's shadow of what it
// holds (a few times as much): memory bounds scale with it.
#if defined(__SANITIZE_THREAD__)
constexpr long kShadowScale = 4;
#else
constexpr long kShadowScale = 1;
#endif


namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using router::putU16;
using router::putU32;

constexpr std::uint32_t kSourceIp = 0x0100007f;
constexpr std::uint32_t kStartTime = 1299215167;

std::string routerTokenText(const std::string& host) {
  std::string copy = host;
  const BQX_Token token{kTokenKind, kTokenMagic, kTokenRouterCore, 0, copy.data()};
  char* text = nullptr;
  if (BQX_Token2Str(&token, &text) != 0 || !text) return {};
  std::string result = text;
  nv_mp_free(text);
  return result;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The envelope of the levels that carry no keys: header, digest and stamp, header checksum.
Bytes plainEnvelope(const Bytes& message) {
  std::array<unsigned char, 16> digest{};
  EXPECT_EQ(router::e2ecrypto::md5(message, digest), 0);
  Bytes out;
  putU16(out, static_cast<std::uint16_t>(router::kE2EFixedHeader + 24));
  putU16(out, 1);
  putU32(out, static_cast<std::uint32_t>(message.size()));
  out.insert(out.end(), 16, 0x5a);  // the sender's GUID: read only from level 3 on
  putU16(out, router::kE2EFlagPlain);
  putU16(out, 24);
  out.insert(out.end(), digest.begin(), digest.end());
  out.insert(out.end(), 8, 0);  // the sender's stamp
  std::uint16_t sum = 0;
  EXPECT_EQ(router::cksumHdr(out.data(), static_cast<std::uint32_t>(out.size()), sum), 0);
  const auto* sumBytes = reinterpret_cast<const unsigned char*>(&sum);
  out.insert(out.end(), sumBytes, sumBytes + 2);
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

struct BqxHostileSegmentsTest : ::testing::Test {
  testing::TempHostRoot root;
  fs::path inbox = root.path() / "in";
  testing::RouterChain chain{root.path(), 1, {{"SaveFilePath", (root.path() / "in").string()}}};
  std::uint16_t sinkPort = testing::freeTcpPort();
  std::unique_ptr<testing::ChildProgram> sink, receiver;
  fs::path receiverFile;
  std::string receiverToken, peerHost, routerToken, peerToken;
  int streams = 0;

  testing::ChainRouter& router() { return chain.routers[0]; }

  void SetUp() override {
    fs::create_directories(inbox);
    ASSERT_TRUE(chain.start()) << chain.failure;
    // What the router answers its "child" lands here.
    sink = std::make_unique<testing::ChildProgram>(
        "/usr/bin/socat", std::vector<std::string>{"-u", "TCP-LISTEN:" + std::to_string(sinkPort) + ",reuseaddr,fork",
                                                   "OPEN:" + (root.path() / "answers").string() + ",creat,append"});
    ASSERT_TRUE(sink->waitForTcpPort(sinkPort));
    receiverFile = router().root / "receiver.token";
    receiver = std::make_unique<testing::ChildProgram>(
        "bqx_sdk_peer", std::vector<std::string>{std::to_string(router().innerPort), receiverFile.string()},
        router().environment());
    ASSERT_TRUE(receiver->waitFor([&] { return fs::exists(receiverFile); }, 60000));
    receiverToken = router().file(receiverFile);
    peerHost = router().hostId + ">127.0.0.1:" + std::to_string(sinkPort);
    routerToken = routerTokenText(router().hostId);
    peerToken = routerTokenText(peerHost);
    ASSERT_FALSE(routerToken.empty());
    ASSERT_FALSE(peerToken.empty());
  }
  void TearDown() override {
    if (HasFailure())
      std::printf("--- info log ---\n%s--- warning log ---\n%s", router().log("BQX_info.log").c_str(),
                  router().log("BQX_warning.log").c_str());
    receiver.reset();
    sink.reset();
    if (router().process) {
      EXPECT_EQ(router().process->stop(30000).value_or(99), 0u);
    }
  }

  // A service-layer message of type 51 from the peer's router core to the router's.
  Bytes slMessage(const Bytes& body) {
    router::OwnedMsgbuf buffer = router::newWriteBuffer();
    EXPECT_EQ(router::writeSlHeader(buffer.get(), routerToken, peerToken, 5, 0, router::kSlOneWay,
                                    router::MR_SEND_FILE_MSG),
              0);
    Bytes message = router::bufferBytes(buffer.get());
    message.insert(message.end(), body.begin(), body.end());
    return message;
  }
  // A file segment of transfer `id`.
  Bytes segment(std::uint16_t type, std::uint32_t id, std::uint32_t index, std::uint32_t count,
                const Bytes& payload = {}) {
    Bytes body;
    putU16(body, router::kFileSegmentHeaderLength);
    putU16(body, 1);
    putU16(body, type);
    putU32(body, kSourceIp);
    putU32(body, id);
    putU32(body, kStartTime);
    putU32(body, index);
    putU32(body, count);
    body.insert(body.end(), payload.begin(), payload.end());
    return slMessage(body);
  }
  Bytes begin(std::uint32_t id, std::uint32_t count, std::uint16_t packetSize) {
    Bytes payload;
    for (const std::string& text : {receiverToken, peerToken}) {
      payload.insert(payload.end(), text.begin(), text.end());
      payload.push_back(0);
    }
    putU16(payload, 0);
    putU16(payload, packetSize);
    putU32(payload, 90);
    return segment(router::kSegBegin, id, 0, count, payload);
  }
  Bytes data(std::uint32_t id, std::uint32_t index, std::uint32_t count, const std::string& bytes,
             std::uint16_t length) {
    Bytes payload;
    putU16(payload, length);
    payload.insert(payload.end(), bytes.begin(), bytes.end());
    return segment(router::kSegData, id, index, count, payload);
  }
  // The hop message that carries a service-layer message whole to the router.
  Bytes hop(const Bytes& message) { return hopOfEnvelope(plainEnvelope(message)); }
  Bytes hopOfEnvelope(const Bytes& envelope) {
    Bytes body;
    const std::uint32_t ids[3] = {0, 0, 0};
    router::writeSegmentHeader(body, router::kSegWhole, ids, 0, 1);
    body.insert(body.end(), envelope.begin(), envelope.end());
    return router::hopMessage(peerHost, router().hostId, 0, body);
  }
  // socat writes `bytes` on one plain connection to the router's OuterPort and closes it.
  void send(const Bytes& bytes) {
    const fs::path file = root.path() / ("stream-" + std::to_string(++streams));
    Bytes stream(platform::nvsc::kPlainMarker.begin(), platform::nvsc::kPlainMarker.end());
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    const testing::ProgramRun sent = testing::runProgram(
        "/usr/bin/socat", {"-u", "OPEN:" + file.string(), "TCP:127.0.0.1:" + std::to_string(router().outerPort)});
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
  }
  void sendMessages(const std::vector<Bytes>& messages) {
    Bytes stream;
    for (const Bytes& message : messages) {
      const Bytes one = hop(message);
      stream.insert(stream.end(), one.begin(), one.end());
    }
    send(stream);
  }
  bool logged(const char* log, const std::string& line, std::size_t times = 1) {
    return router().process->waitFor([&] { return occurrences(router().log(log), line) >= times; }, 30000);
  }
  // Another program at the router is still served: a request to the receiver is answered.
  void expectServed(const std::string& text) {
    const testing::ProgramRun asked = testing::runBuildProgram(
        "bqx_sdk_peer", {std::to_string(router().innerPort), "ask", receiverToken, text, "0"},
        {.environment = router().environment()});
    EXPECT_EQ(asked.exitCode, 0) << asked.out << asked.err;
    EXPECT_NE(asked.out.find("reply 1102: " + text), std::string::npos) << asked.out;
  }
  std::size_t filesIn(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
  }
};

TEST_F(BqxHostileSegmentsTest, OutOfOrderAndDuplicateSegmentsMakeOneFileAndBadOnesAreDropped) {
  // Three packets of 8 bytes, the last one of 5: BEGIN twice, DATA 3 first, DATA 1 twice.
  sendMessages({begin(4242, 3, 8), begin(4242, 3, 8)});
  ASSERT_TRUE(logged("BQX_warning.log", "File Transfer: Drop a duplicate BEGIN"));
  sendMessages({data(4242, 3, 3, "CCCCC", 5)});
  ASSERT_TRUE(logged("BQX_info.log", "File Transfer: ID=4242, send NACK(1)"));
  sendMessages({data(4242, 1, 3, "AAAAAAAA", 8), data(4242, 1, 3, "AAAAAAAA", 8), data(4242, 2, 3, "BBBBBBBB", 8)});
  ASSERT_TRUE(logged("BQX_info.log", "File Transfer: ID=4242, send ACK(3)"));
  sendMessages({segment(router::kSegFinish, 4242, 0, 3)});
  const fs::path received = receiverFile.string() + ".log";
  ASSERT_TRUE(receiver->waitFor([&] { return router().file(received).find("received ") != std::string::npos; }, 30000));
  std::string line = router().file(received);
  line = line.substr(line.find("received ") + 9);
  line = line.substr(0, line.find('\n'));
  EXPECT_EQ(fs::path(line).parent_path(), inbox);
  EXPECT_EQ(router().file(line), "AAAAAAAABBBBBBBBCCCCC");

  // A DATA longer than its packet ends its reception: the partly written file goes.
  sendMessages({begin(4243, 2, 8)});
  ASSERT_TRUE(logged("BQX_info.log", "File Transfer: ID=4243, send BAGINACK"));
  EXPECT_EQ(filesIn(inbox), 2u);
  sendMessages({data(4243, 1, 2, "AAAAAAAAA", 9)});
  ASSERT_TRUE(logged("BQX_info.log", "-4243-127.0.0.1 deleted"));
  EXPECT_EQ(filesIn(inbox), 1u);

  // A count no file may have; a segment cut inside its header; a DATA of no reception; an
  // envelope cut short of its payload.
  sendMessages({begin(4245, 0xffffffffu, 4096), slMessage(Bytes{0, 24, 0, 1, 0, 202}),
                data(4246, 1, 1, "A", 1)});
  ASSERT_TRUE(logged("BQX_warning.log", "Drop a BEGIN of 4294967295 segments of 4096 bytes, more than a file may have"));
  ASSERT_TRUE(logged("BQX_warning.log", "File Transfer: Drop a strange segment(type=202)"));
  Bytes envelope = plainEnvelope(data(4244, 1, 1, "A", 1));
  envelope.resize(envelope.size() - 3);
  send(hopOfEnvelope(envelope));
  ASSERT_TRUE(logged("BQX_error.log", "-327:"));
  // A hop message cut off by the peer's close, and one announcing more than any message may be.
  const Bytes whole = hop(begin(4247, 1, 8));
  send(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)));
  ASSERT_TRUE(logged("BQX_info.log", "UNEXPECTED: Clear read buffer"));
  Bytes oversized = whole;
  oversized[0] = 0x7f;
  send(oversized);
  ASSERT_TRUE(logged("BQX_info.log", "UNEXPECTED: Bad message lengths"));
  EXPECT_EQ(filesIn(inbox), 1u);
  expectServed("after the hostile segments");
}

// What a peer announces makes the router hold nothing: BEGINs of the largest file, one after
// another, and connections whose hop headers announce 60 MiB and bring 1 MiB.
TEST_F(BqxHostileSegmentsTest, AnnouncedSizesHoldNoMemoryBeyondWhatCame) {
  const long before = router().rssKiB();
  ASSERT_GT(before, 0);
  std::vector<Bytes> begins;
  for (std::uint32_t id = 100; id < 116; ++id) begins.push_back(begin(id, router::kMaxFileSegments, 4096));
  sendMessages(begins);
  ASSERT_TRUE(logged("BQX_warning.log", "segments: the receptions under way hold", 15));

  constexpr std::uint32_t kAnnounced = 60u << 20;
  constexpr std::size_t kSent = 1u << 20;
  const Bytes real = hop(begin(200, 1, 8));
  Bytes head(real.begin(), real.begin() + 10);
  head[0] = static_cast<unsigned char>(kAnnounced >> 24);
  head[1] = static_cast<unsigned char>(kAnnounced >> 16);
  head[2] = static_cast<unsigned char>(kAnnounced >> 8);
  head[3] = static_cast<unsigned char>(kAnnounced);
  const std::uint32_t body = kAnnounced - router::getU16(real.data() + 4);
  head[6] = static_cast<unsigned char>(body >> 24);
  head[7] = static_cast<unsigned char>(body >> 16);
  head[8] = static_cast<unsigned char>(body >> 8);
  head[9] = static_cast<unsigned char>(body);
  head.insert(head.end(), real.begin() + 10, real.end());
  head.resize(kSent, 0x41);
  head.insert(head.begin(), platform::nvsc::kPlainMarker.begin(), platform::nvsc::kPlainMarker.end());
  std::vector<platform::Socket> held;
  for (int i = 0; i < 16; ++i) {
    auto socket = platform::Socket::connectTo("127.0.0.1", router().outerPort, 10000);
    ASSERT_TRUE(socket.ok());
    ASSERT_TRUE(socket->sendAll(head.data(), head.size()).ok());
    held.push_back(std::move(*socket));
  }
  // Every byte sent has been read by the router once no connection to its port has any waiting.
  const std::string port = [&] {
    char text[8];
    std::snprintf(text, sizeof text, ":%04X", router().outerPort);
    return std::string(text);
  }();
  ASSERT_TRUE(router().process->waitFor(
      [&] {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line);
        int drained = 0;
        while (std::getline(table, line)) {
          std::istringstream fields(line);
          std::string slot, local, remote, state, queues;
          fields >> slot >> local >> remote >> state >> queues;
          if (local.size() < port.size() || local.compare(local.size() - port.size(), port.size(), port) != 0 ||
              state != "01")
            continue;
          if (queues.substr(queues.find(':') + 1) != "00000000") return false;
          ++drained;
        }
        return drained >= 16;
      },
      30000));
  const long after = router().rssKiB();
  // One reception's table (40 MiB) and the pieces of the 16 messages; without the bounds the
  // router held 16 tables and 16 announced messages (over 1.5 GiB).
  EXPECT_LT(after - before, 200 * 1024 * kShadowScale) << before << " KiB before, " << after << " KiB after";
  held.clear();
  expectServed("after the announced sizes");
}

}  // namespace
}  // namespace vg::mgmt
