// File transfer between SDK clients of two routers on real sockets (A and its child C on
// loopback): files of several sizes at the lowest and the highest level, with 351 at the
// destination and 352 at the sender; local delivery by copy; refusals; segments a hostile router
// sends; the received file's name.
#include "mgmt/router/sl_file_transfer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <random>
#include <thread>

#include "mgmt/router/big_endian.h"
#include "mgmt/router/msg_table.h"
#include "mgmt/router/router_logs.h"
#include "mgmt/router/tests/hop_router.h"
#include "mgmt/router/tests/sdk_test_client.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace vg::mgmt::router {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes pattern(std::size_t size, unsigned seed) {
  Bytes bytes(size);
  std::mt19937 random(seed);
  for (auto& byte : bytes) byte = static_cast<unsigned char>(random());
  return bytes;
}

Bytes fileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& file, const Bytes& bytes) {
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The texts and the rest of a notice's body.
struct Fields {
  std::vector<std::string> texts;
  Bytes rest;
};
Fields fieldsOf(const Bytes& body, std::size_t offset, int textCount) {
  Fields fields;
  std::size_t at = offset;
  for (int i = 0; i < textCount; ++i) {
    const auto end = std::find(body.begin() + static_cast<std::ptrdiff_t>(at), body.end(), 0);
    fields.texts.emplace_back(body.begin() + static_cast<std::ptrdiff_t>(at), end);
    at = std::min(body.size(), static_cast<std::size_t>(end - body.begin()) + 1);
  }
  fields.rest.assign(body.begin() + static_cast<std::ptrdiff_t>(at), body.end());
  return fields;
}

// A client's next frame of `type`, its body after the SL header.
std::optional<Bytes> next(RawClient& client, std::uint16_t type) {
  while (auto frame = client.receive()) {
    OwnedMsgbuf reader(readBufferOf(frame->data(), frame->size()));
    SlHeader header;
    if (readSlHeader(reader.get(), header) != 0 || header.type != type) continue;
    return Bytes(reader->cursor, reader->end);
  }
  return std::nullopt;
}

struct FileTransferTest : ::testing::Test {
  static inline std::unique_ptr<Pki> pki;
  static void SetUpTestSuite() { pki = std::make_unique<Pki>(); }
  static void TearDownTestSuite() { pki.reset(); }
  vg::testing::TempHostRoot root;
  std::filesystem::path inA = root.path() / "in-a", inC = root.path() / "in-c";
  std::unique_ptr<HopRouter> a, c;
  // Settings both routers start with besides their receive folders.
  std::map<std::string, std::string> settings;

  void SetUp() override {
    std::filesystem::remove(debugLogFilePath(kInfoLogName));
    std::filesystem::remove(debugLogFilePath(kWarningLogName));
    ASSERT_EQ(BQX_openInfoLog(nullptr), 0);
    ASSERT_EQ(BQX_openWarningLog(nullptr), 0);
    std::filesystem::create_directories(inA);
    std::filesystem::create_directories(inC);
    const auto with = [&](const std::filesystem::path& folder) {
      auto values = settings;
      values["SaveFilePath"] = folder.string();
      return values;
    };
    a = std::make_unique<HopRouter>(*pki, root.path() / "a", "", 1, vg::testing::freeTcpPort(), true, with(inA));
    c = std::make_unique<HopRouter>(*pki, root.path() / "c", a->hostId, 3, vg::testing::freeTcpPort(), true, with(inC));
    a->addKeys(pki->root.path(), "a", {{c.get(), "c"}});
    c->addKeys(pki->root.path(), "c", {{a.get(), "a"}});
  }
  void TearDown() override {
    c.reset();
    a.reset();
    BQX_closeInfoLog();
    BQX_closeWarningLog();
    clearErrStack();
  }
  // 125 from `from` at A: to `to`, the file at `path`, with extra bytes.
  void sendFile(RawClient& from, const std::string& to, const std::string& path, std::uint16_t level,
                const std::string& extra = "xtra") {
    auto message = slMessage(a->context->config().settings()->selfTokenText, from.token, level, kSlOneWay, MR_SEND_FILE);
    for (const std::string& text : {to, from.token, path}) {
      message.insert(message.end(), text.begin(), text.end());
      message.push_back(0);
    }
    message.insert(message.end(), extra.begin(), extra.end());
    from.send(message);
  }
  static std::int32_t resultOf(const Bytes& body) { return static_cast<std::int32_t>(getU32(body.data())); }
  static std::size_t filesIn(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
  }
};

TEST_F(FileTransferTest, FilesOfEverySizeGoFromAToCWith351And352) {
  RawClient alice(a->sdkPort), carol(c->sdkPort);
  ASSERT_TRUE(carol.socket.setReceiveTimeout(120000).ok());
  ASSERT_TRUE(alice.socket.setReceiveTimeout(120000).ok());
  struct Case {
    std::size_t size;
    std::uint16_t level;
  };
  // Empty; exactly three packets; one byte more (a fourth segment of 1 byte); many packets.
  const Case cases[] = {{0, 0}, {3 * 4096, 0}, {3 * 4096 + 1, 5}, {200000, 5}};
  int round = 0;
  for (const Case& sent : cases) {
    SCOPED_TRACE(::testing::Message() << sent.size << " bytes at level " << sent.level);
    const auto source = root.path() / ("source-" + std::to_string(++round));
    const Bytes content = pattern(sent.size, static_cast<unsigned>(round));
    writeFile(source, content);
    sendFile(alice, carol.token, source.string(), sent.level);

    const auto received = next(carol, MR_RECEIVE_FILE_NOTIFY);
    ASSERT_TRUE(received);
    const Fields notice = fieldsOf(*received, 0, 3);
    EXPECT_EQ(notice.texts[0], alice.token);
    EXPECT_EQ(notice.texts[2], alice.token);
    EXPECT_EQ(notice.rest, (Bytes{'x', 't', 'r', 'a'}));
    const std::filesystem::path path = notice.texts[1];
    EXPECT_EQ(path.parent_path(), inC);
    EXPECT_TRUE(path.filename().string().starts_with("recvfile-")) << path;
    EXPECT_EQ(fileBytes(path), content);

    const auto result = next(alice, MR_SEND_FILE_RESULT_NOTIFY);
    ASSERT_TRUE(result);
    EXPECT_EQ(resultOf(*result), 0);
    const Fields told = fieldsOf(*result, 4, 2);
    EXPECT_EQ(told.texts[0], source.string());
    EXPECT_EQ(told.texts[1], carol.token);
  }
  EXPECT_EQ(a->context->service().fileTransfer().sending(), 0u);
  EXPECT_EQ(c->context->service().fileTransfer().receiving(), 0u);
}

// Packets of 60000 bytes under a window of 32: a whole window is 1.9 MB in flight, and segments
// arrive while a queue's thread waits for them.
struct LargeWindowFileTransferTest : FileTransferTest {
  LargeWindowFileTransferTest() { settings = {{"FT_PKT_SIZE", "60000"}, {"FT_WINDOW_SIZE", "32"}}; }
};

TEST_F(LargeWindowFileTransferTest, LargePacketsArriveWholeAndTheQueuesGiveBackWhatTheyHeld) {
  RawClient alice(a->sdkPort), carol(c->sdkPort);
  ASSERT_TRUE(carol.socket.setReceiveTimeout(120000).ok());
  ASSERT_TRUE(alice.socket.setReceiveTimeout(120000).ok());
  for (const std::uint16_t level : {0, 5}) {
    SCOPED_TRACE(::testing::Message() << "level " << level);
    const auto source = root.path() / ("large-" + std::to_string(level));
    const Bytes content = pattern(100 * 60000 + 123, level + 11u);
    writeFile(source, content);
    sendFile(alice, carol.token, source.string(), level);
    const auto received = next(carol, MR_RECEIVE_FILE_NOTIFY);
    ASSERT_TRUE(received);
    EXPECT_EQ(fileBytes(fieldsOf(*received, 0, 3).texts[1]), content);
    const auto result = next(alice, MR_SEND_FILE_RESULT_NOTIFY);
    ASSERT_TRUE(result);
    EXPECT_EQ(resultOf(*result), 0);
  }
  // Every segment taken from a queue gave its bytes back: once the last straggler is handled
  // nothing counts against the queues' bound (bytes kept after each transfer would, file after
  // file, fill the bound and every later segment would be dropped).
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const auto queued = [&] {
    return a->context->service().fileTransfer().queuedBytes() + c->context->service().fileTransfer().queuedBytes();
  };
  while (queued() != 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  EXPECT_EQ(queued(), 0u);
}

TEST_F(FileTransferTest, AFileForAClientOfTheSameRouterIsCopiedWithoutSegments) {
  RawClient alice(a->sdkPort), bob(a->sdkPort);
  const auto source = root.path() / "local";
  const Bytes content = pattern(10000, 9);
  writeFile(source, content);
  sendFile(alice, bob.token, source.string(), 2, "");
  const auto received = next(bob, MR_RECEIVE_FILE_NOTIFY);
  ASSERT_TRUE(received);
  const Fields notice = fieldsOf(*received, 0, 3);
  EXPECT_EQ(std::filesystem::path(notice.texts[1]).parent_path(), inA);
  EXPECT_EQ(fileBytes(notice.texts[1]), content);
  const auto result = next(alice, MR_SEND_FILE_RESULT_NOTIFY);
  ASSERT_TRUE(result);
  EXPECT_EQ(resultOf(*result), 0);
  EXPECT_EQ(fieldsOf(*result, 4, 1).texts[0], notice.texts[1]);
  std::ifstream in(debugLogFilePath(kInfoLogName));
  const std::string info((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(info.find("send BEGIN"), std::string::npos);
}

// What may not be sent: a file that cannot be read, one its client's user may not read, and a
// request whose source token is another client's (no answer at all, the file stays unread).
TEST_F(FileTransferTest, RequestsThatMayNotBeServedAreAnsweredWithTheirError) {
  RawClient alice(a->sdkPort), carol(c->sdkPort);
  sendFile(alice, carol.token, (root.path() / "missing").string(), 0);
  auto result = next(alice, MR_SEND_FILE_RESULT_NOTIFY);
  ASSERT_TRUE(result);
  EXPECT_EQ(resultOf(*result), KHV_ERR_FILE_OPEN);

  // The router's user owns a file only it may read; a client of another user asks for it.
  const auto secret = root.path() / "secret";
  writeFile(secret, pattern(100, 1));
  ::chmod(secret.c_str(), 0600);
  ::chmod(root.path().c_str(), 0755);
  if (::geteuid() == 0) {
    // As if the connection's peer were "nobody".
    Bytes body;
    for (const std::string& text : {carol.token, alice.token, secret.string()}) {
      body.insert(body.end(), text.begin(), text.end());
      body.push_back(0);
    }
    OwnedMsgbuf request(readBufferOf(body.data(), body.size()));
    FileSender stranger{alice.id(), false, 65534};
    EXPECT_EQ(a->context->service().fileTransfer().BQX_receiveSendFile(stranger, request.get(), 0), KHV_ERR_FILE_OPEN);
    clearErrStack();
    result = next(alice, MR_SEND_FILE_RESULT_NOTIFY);
    ASSERT_TRUE(result);
    EXPECT_EQ(resultOf(*result), KHV_ERR_FILE_OPEN);
    // A remote client may not send files at all.
    OwnedMsgbuf again(readBufferOf(body.data(), body.size()));
    FileSender remote{alice.id(), true, std::nullopt};
    EXPECT_EQ(a->context->service().fileTransfer().BQX_receiveSendFile(remote, again.get(), 0), KHV_ERR_INVALID_SENDER);
    clearErrStack();
    result = next(alice, MR_SEND_FILE_RESULT_NOTIFY);
    ASSERT_TRUE(result);
    EXPECT_EQ(resultOf(*result), KHV_ERR_INVALID_SENDER);
  }

  // Another client at A named as the source: nobody is told, nothing is sent.
  RawClient bob(a->sdkPort);
  auto message = slMessage(a->context->config().settings()->selfTokenText, alice.token, 0, kSlOneWay, MR_SEND_FILE);
  for (const std::string& text : {carol.token, bob.token, secret.string()}) {
    message.insert(message.end(), text.begin(), text.end());
    message.push_back(0);
  }
  alice.send(message);
  // A later request of Alice's is answered first: the one before it was dropped.
  sendFile(alice, carol.token, (root.path() / "missing").string(), 0);
  result = next(alice, MR_SEND_FILE_RESULT_NOTIFY);
  ASSERT_TRUE(result);
  EXPECT_EQ(fieldsOf(*result, 4, 1).texts[0], (root.path() / "missing").string());
  EXPECT_EQ(filesIn(inC), 0u);
}

// Segments as a hostile router would send them straight to C's intake: a BEGIN whose count and
// packet size make more than a file may have, a duplicate BEGIN, a segment of no transfer.
TEST_F(FileTransferTest, HostileSegmentsNeitherAllocateNorCreateFiles) {
  FileTransfer& transfer = c->context->service().fileTransfer();
  RawClient carol(c->sdkPort);
  OwnedToken fromA = parseTokenText(a->context->config().settings()->selfTokenText);
  ASSERT_TRUE(fromA);
  const auto segment = [&](std::uint16_t type, std::uint32_t id, std::uint32_t count, std::uint16_t packet) {
    Bytes bytes;
    putU16(bytes, kFileSegmentHeaderLength);
    putU16(bytes, 1);
    putU16(bytes, type);
    putU32(bytes, 0x0100007f);
    putU32(bytes, id);
    putU32(bytes, 1000);
    putU32(bytes, 0);
    putU32(bytes, count);
    if (type == kSegBegin) {
      for (const std::string& text : {carol.token, std::string("src")}) {
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back(0);
      }
      putU16(bytes, 0);
      putU16(bytes, packet);
      putU32(bytes, 90);
    }
    OwnedMsgbuf buffer(readBufferOf(bytes.data(), bytes.size()));
    return transfer.BQX_receiveFileSegment(*fromA, buffer.get());
  };
  const std::uint64_t before = transfer.received();
  EXPECT_EQ(segment(kSegBegin, 1, 0xffffffffu, 4096), 0);
  EXPECT_EQ(segment(kSegBegin, 2, 1u << 21, 4096), 0);   // 8 GiB
  EXPECT_EQ(segment(kSegBegin, 3, 1u << 21, 1), 0);      // 2 MiB, but a table beyond the bound
  EXPECT_EQ(segment(kSegBegin, 4, 5, 0), 0);
  EXPECT_EQ(segment(kSegData, 5, 3, 4096), 0);
  EXPECT_EQ(segment(kSegBegin, 6, 3, 4096), 0);
  EXPECT_EQ(segment(kSegBegin, 6, 3, 4096), 0);
  EXPECT_EQ(segment(kSegBegin, 7, 1, 4096), 0);
  const auto handled = [&](std::uint64_t count) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (transfer.received() < count && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    return transfer.received() >= count;
  };
  ASSERT_TRUE(handled(before + 8));
  EXPECT_EQ(transfer.receiving(), 2u);
  EXPECT_EQ(filesIn(inC), 2u);
  // No more receptions at once than allowed.
  transfer.setMaxReceptions(3);
  for (std::uint32_t id = 10; id < 13; ++id) EXPECT_EQ(segment(kSegBegin, id, 1, 4096), 0);
  ASSERT_TRUE(handled(before + 11));
  EXPECT_EQ(transfer.receiving(), 3u);
  EXPECT_EQ(filesIn(inC), 3u);
  // The segment tables of all receptions together stay bounded: one file of the largest count
  // is taken, a second one at the same time is not.
  transfer.setMaxReceptions(kMaxReceptions);
  EXPECT_EQ(segment(kSegBegin, 20, kMaxFileSegments, 4096), 0);
  EXPECT_EQ(segment(kSegBegin, 21, kMaxFileSegments, 4096), 0);
  ASSERT_TRUE(handled(before + 13));
  EXPECT_EQ(transfer.receiving(), 4u);
  EXPECT_EQ(filesIn(inC), 4u);
  Bytes truncated{0, 24, 0, 1};
  OwnedMsgbuf shortOne(readBufferOf(truncated.data(), truncated.size()));
  EXPECT_NE(transfer.BQX_receiveFileSegment(*fromA, shortOne.get()), 0);
  clearErrStack();
  std::ifstream in(debugLogFilePath(kWarningLogName));
  const std::string warnings((std::istreambuf_iterator<char>(in)), {});
  for (const char* line : {"more than a file may have", "Drop a duplicate BEGIN", "Drop a strange segment(type=202)",
                           "3 receptions under way",
                           "Drop a BEGIN of 1048576 segments: the receptions under way hold 1048581 segments"})
    EXPECT_NE(warnings.find(line), std::string::npos) << line;
  // The stop drops the receptions and their partly written files.
  c->context->service().fileTransfer().stop();
  EXPECT_EQ(filesIn(inC), 0u);
}

TEST(FileTransferNames, TheReceivedFileIsNamedAfterItsStartIdAndSource) {
  std::tm local{};
  local.tm_year = 2011 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 4;
  local.tm_hour = 5;
  local.tm_min = 6;
  local.tm_sec = 7;
  local.tm_isdst = -1;
  const auto start = static_cast<std::uint32_t>(std::mktime(&local));
  in_addr source{};
  ASSERT_EQ(::inet_pton(AF_INET, "10.0.0.5", &source), 1);
  EXPECT_EQ(FileTransfer::receivedFileName("/in", start, 17, source.s_addr), "/in/recvfile-20110304-050607-17-10.0.0.5");
  EXPECT_EQ(FileTransfer::receivedFileName("/in/", start, 17, source.s_addr), "/in/recvfile-20110304-050607-17-10.0.0.5");
  EXPECT_EQ(FileTransfer::receivedFileName(std::string(240, 'd'), start, 17, source.s_addr), std::nullopt);
}

}  // namespace
}  // namespace vg::mgmt::router
