// The request frame: unpacking with the local key, refusals, and replies bounded by the
// client's reply size.
#include "rpc/server/request_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/core/error.h"
#include "platform/rpc/rpc_cipher/rpc_cipher.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/server/dispatchers.h"
#include "rpc/server/local_key.h"
#include "testing/host_root.h"

namespace vg::rpc {
namespace {

// Calls runRequestFrame directly, with no client or server between. A request packed with a key is
// unpacked in place, passed to a handler, and answered with no more bytes than the reply buffer
// holds. The key in force lives in localKey(), which outlasts a single test, while a stored copy
// is kept separately; SetUp must store the key before reload can load it. The key tests change one
// of the two and check the other.
constexpr char kKey[] = "0123456789ABCDEF0123456789ABCDEF";

// The output allows 276 bytes plus 256 for each full 128 of input: 8 bytes get 276, 128 get 532.
// The length goes in as capacity and comes back as the packed size. EXPECT is used because ASSERT
// cannot return from a function with a result.
std::vector<BYTE> pack(const std::vector<BYTE>& plain, const char* keyText = kKey) {
  const auto key = detail::keyBytes(keyText);
  std::vector<BYTE> out(plain.size() / 128 * 256 + 276);
  DWORD length = static_cast<DWORD>(out.size());
  EXPECT_EQ(
      PackRpcData(key.data(), plain.data(), static_cast<DWORD>(plain.size()), out.data(), &length),
      0u);
  out.resize(length);
  return out;
}

// Writes a 1000-byte record whatever reply size the client asked for, and echoes what it read
// beyond the request.
DWORD bigRecord(RequestFrame& frame) {
  // The first offset past the request; the frame must answer zero there, not whatever lies behind
  // it in memory.
  const DWORD beyond = frame.read<DWORD>(frame.request().size());
  BYTE* record = frame.reply(1000);
  // Bytes 0 to 3 are left alone, so the test can see the start of the request still standing in
  // the reply.
  std::memset(record + 8, 0xAB, 992);
  std::memcpy(record + 4, &beyond, 4);
  return 0;
}

class RequestFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(detail::setLocalNsKey(kKey));
    ASSERT_EQ(localKey().reload(), 0u);
  }
  // Without this the loaded key would carry over into the next test.
  void TearDown() override { localKey().clear(); }

  // The request is not const because unpacking overwrites it.
  DWORD run(GroupHandler handler, DWORD code, std::vector<BYTE>& in, std::vector<BYTE>& out) {
    return runRequestFrame("GdRpcTestDispatch", handler, code, in.data(),
                           static_cast<DWORD>(in.size()), out.data(),
                           static_cast<DWORD>(out.size()));
  }

  testing::TempHostRoot m_root;
};

TEST_F(RequestFrameTest, PackedRequestIsUnpackedAndCopiedIntoTheReply) {
  auto in = pack({1, 2, 3, 4, 5, 6, 7, 8});
  std::vector<BYTE> out(12, 0xEE);
  // The handler refuses, yet the 8 request bytes still reach the reply and the other 4 are zeroed
  // over the 0xEE fill.
  EXPECT_EQ(run(unrecognisedRequest, 0x3000D, in, out), err::kRpcCannotSupport);
  EXPECT_EQ(out, (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0}));
  // Unpacked in place: the plain bytes at the start, the rest zeroed.
  EXPECT_EQ(in[0], 1);
  EXPECT_EQ(in[8], 0);
}

TEST_F(RequestFrameTest, ReplyNeverPassesTheClientsSize) {
  auto in = pack({9, 9, 9, 9});
  std::vector<BYTE> out(10, 0xEE);  // ASan watches the 990 bytes the record does not get
  EXPECT_EQ(run(bigRecord, 0x30001, in, out), 0u);
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(std::vector<BYTE>(out.begin() + 4, out.begin() + 8),
            (std::vector<BYTE>{0, 0, 0, 0}));  // beyond: zero
  // Of the 992 bytes set to 0xAB from offset 8, only these two fit into a 10-byte reply.
  EXPECT_EQ(out[8], 0xAB);
  EXPECT_EQ(out[9], 0xAB);

  auto tiny = pack({1, 2, 3, 4, 5, 6});
  // Shorter than the 6-byte request, so the copy of the request must be cut as well.
  std::vector<BYTE> three(3);
  EXPECT_EQ(run(unrecognisedRequest, 0x30002, tiny, three), err::kRpcCannotSupport);
  EXPECT_EQ(three, (std::vector<BYTE>{1, 2, 3}));
}

TEST_F(RequestFrameTest, RefusedRequests) {
  struct Case {
    const char* name;
    std::vector<BYTE> in;
  };
  std::vector<BYTE> plain(40, 'p');
  // Has the same length and alphabet as kKey, so it is refused for not matching and not for its
  // form.
  auto otherKey = pack({1, 2, 3}, "FEDCBA9876543210FEDCBA9876543210");
  for (const auto& c : {Case{"plain text", plain}, Case{"another key", otherKey}}) {
    auto in = c.in;
    std::vector<BYTE> out(8, 0xEE);
    // bigRecord would return 0 and put 0xAB at offset 8 of its record, so this status shows that
    // it did not run.
    EXPECT_EQ(run(bigRecord, 0x30001, in, out), err::kInvalidParameter) << c.name;
    EXPECT_EQ(in, c.in) << c.name;  // left untouched
    EXPECT_EQ(std::vector<BYTE>(out.begin(), out.end()),
              std::vector<BYTE>(c.in.begin(), c.in.begin() + 8))
        << c.name;
  }
  // Null buffers with sizes, and sizes beyond the limit.
  std::vector<BYTE> out(8);
  EXPECT_EQ(runRequestFrame("GdRpcTestDispatch", bigRecord, 1, nullptr, 5, out.data(), 8),
            err::kInvalidParameter);
  EXPECT_EQ(runRequestFrame("GdRpcTestDispatch", bigRecord, 1, out.data(), 8, nullptr, 5),
            err::kInvalidParameter);
  // The buffer has 8 bytes, so the size must be refused before anything is read or written by it.
  EXPECT_EQ(runRequestFrame("GdRpcTestDispatch", bigRecord, 1, out.data(), 8, out.data(),
                            kMaxRequestBytes + 1),
            err::kProductOutOfMemory);
}

TEST_F(RequestFrameTest, WithoutAValidKeyNothingIsTakenAsPlainText) {
  localKey().clear();
  std::vector<BYTE> in(16, 'p');
  std::vector<BYTE> out(16);
  EXPECT_EQ(run(bigRecord, 0x30001, in, out), err::kInvalidParameter);
}

TEST_F(RequestFrameTest, FailedKeyReloadKeepsTheKeyInForce) {
  auto service = detail::openHomeKey(detail::kHomeKeyVglrService);
  ASSERT_TRUE(service);
  ASSERT_TRUE(service->setString("NS_GUID", "garbage"));
  // "garbage" has 7 characters, so it fails on length, and the failure must not replace the loaded
  // key.
  EXPECT_EQ(localKey().reload(), err::kProductBadPairingKeyLength);
  EXPECT_EQ(localKey().text(), kKey);
  auto in = pack({5});
  std::vector<BYTE> out(1);
  // This status comes from the handler; a request that could not be unpacked would give
  // kInvalidParameter. So the old key still works.
  EXPECT_EQ(run(unrecognisedRequest, 0x30001, in, out), err::kRpcCannotSupport);
}

TEST_F(RequestFrameTest, StartUpCheckMakesAKeyWhenNoneIsStored) {
  auto service = detail::openHomeKey(detail::kHomeKeyVglrService);
  ASSERT_TRUE(service->deleteValue(std::string_view("NS_GUID")));
  // Both copies have to go: the stored value above and the loaded one here.
  localKey().clear();
  EXPECT_EQ(localKey().ensure(), 0u);
  const std::string made = localKey().text();
  EXPECT_EQ(made.size(), 32u);
  EXPECT_EQ(made.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // The new key must also be stored, or a client reading the stored value would pack with a key
  // the frame does not use.
  EXPECT_EQ(detail::localNsKey().value(), made);
}

}  // namespace
}  // namespace vg::rpc
