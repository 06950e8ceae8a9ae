// vgremote's request reader on this host's store: answers, malformed requests and limits.
#include "platform/remote/request_reader.h"

#include <gtest/gtest.h>

#include "platform/core/error.h"
#include "platform/remote/remote_protocol.h"
#include "platform/service/frames.h"
#include "testing/host_root.h"

namespace vg::platform::remote {
namespace {

using platform::FrameReader;
using platform::FrameWriter;

// Drives the request reader directly with hand-built frames, without SSH, against a registry store
// in a temporary host root. Tests build a request with op() and pass it to send(), which returns
// the result word and can hand over the reader, placed just after it, for the reply's data. One
// reader serves a whole test, so key ids from one request are valid in the next. Its service
// source always fails and its process list is fixed.
class RequestReaderTest : public ::testing::Test {
 protected:
  DWORD send(const FrameWriter& frame, FrameReader* data = nullptr) {
    auto reply = m_reader.answer(frame.bytes());
    FrameReader in(std::move(reply));
    // Starts at a value that is not success, so a reply too short to hold a result cannot pass for
    // 0.
    DWORD result = 0xFFFFFFFF;
    EXPECT_TRUE(in.word(result));
    if (data != nullptr) *data = std::move(in);
    return result;
  }
  static FrameWriter op(RemoteOp code) {
    FrameWriter frame;
    frame.word(static_cast<DWORD>(code));
    return frame;
  }

  testing::TempHostRoot m_root;
  RequestReader m_reader{[]() -> Expected<std::shared_ptr<ServiceControlBackend>> {
                           return fail(err::kFailedServiceControllerConnect);
                         },
                         [] {
                           return std::vector<std::u16string>{u"sshd", u"VglrSvc"};
                         }};
};

TEST_F(RequestReaderTest, KeysOpenedByIdAndValuesRoundTrip) {
  // Only a placeholder: send() replaces it with the reader of each reply.
  FrameReader data({});
  ASSERT_EQ(send(op(RemoteOp::RegCreate).word(kFirstRootId).text(u"SOFTWARE\\A"), &data), 0u);
  DWORD id = 0;
  DWORD created = 0;
  ASSERT_TRUE(data.word(id) && data.word(created));
  EXPECT_EQ(created, 1u);
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  ASSERT_EQ(send(op(RemoteOp::RegSetValue).word(id).text(u"V").word(3).blob(bytes)), 0u);
  ASSERT_EQ(send(op(RemoteOp::RegQueryValue).word(id).text(u"V"), &data), 0u);
  DWORD type = 0;
  std::vector<std::uint8_t> read;
  ASSERT_TRUE(data.word(type) && data.blob(read));
  EXPECT_EQ(type, 3u);
  EXPECT_EQ(read, bytes);
  // The local store saw the same write.
  auto local = RegistryKey::open(RootKey::LocalMachine, u"SOFTWARE\\A");
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->value(u"V"));
  EXPECT_EQ(send(op(RemoteOp::RegClose).word(id)), 0u);
  // The id was closed just before, so it must no longer resolve.
  EXPECT_EQ(send(op(RemoteOp::RegQueryValue).word(id).text(u"V")), err::kInvalidHandle);
  EXPECT_EQ(send(op(RemoteOp::Processes), &data), 0u);
  std::vector<std::u16string> names;
  ASSERT_TRUE(data.texts(names));
  EXPECT_EQ(names.size(), 2u);
}

TEST_F(RequestReaderTest, MalformedRequestsAreAnswered) {
  struct Case {
    const char* what;
    FrameWriter frame;
    DWORD expected;
  };
  // The length is given because the text would otherwise end at the NUL: 8 letters, the NUL and
  // the X make 10.
  const std::u16string withNul(u"SOFTWARE\0X", 10);
  std::vector<Case> cases;
  cases.push_back({"empty", FrameWriter{}, err::kInvalidData});
  cases.push_back({"unknown op", op(static_cast<RemoteOp>(999)), err::kInvalidFunction});
  cases.push_back({"short", op(RemoteOp::RegOpen).word(1), err::kInvalidData});
  // Hello takes no arguments. Every read succeeds and a word is left over, hence kInvalidParameter
  // and not kInvalidData.
  cases.push_back({"trailing", op(RemoteOp::Hello).word(7), err::kInvalidParameter});
  cases.push_back(
      {"NUL in path", op(RemoteOp::RegOpen).word(1).text(withNul), err::kInvalidParameter});
  // Ids start at 16 and this reader has opened nothing, so 77 was never given out.
  cases.push_back({"unknown key", op(RemoteOp::RegQueryInfo).word(77), err::kInvalidHandle});
  // The text claims a length of 1000 with nothing behind it.
  cases.push_back(
      {"text longer than body", op(RemoteOp::RegOpen).word(1).word(1000), err::kInvalidData});
  cases.push_back({"no service manager", op(RemoteOp::SvcQueryStatus).text(u"X"),
                   err::kFailedServiceControllerConnect});
  // The missing control word is reported although the service source would fail too, because the
  // body is read first.
  cases.push_back({"service op short", op(RemoteOp::SvcControl).text(u"X"), err::kInvalidData});
  for (const auto& item : cases) EXPECT_EQ(send(item.frame), item.expected) << item.what;
}

TEST_F(RequestReaderTest, OpenKeysAreBounded) {
  DWORD last = 0;
  // Runs one time more than the limit allows. Opening the same key again takes a new id each time,
  // so the last request must be the one refused.
  for (DWORD i = 0; i <= kMaxOpenKeys; ++i) {
    last = send(op(RemoteOp::RegOpen).word(kFirstRootId).text(u""));
    if (last != 0) break;
  }
  EXPECT_EQ(last, err::kTooManyOpenFiles);
}

}  // namespace
}  // namespace vg::platform::remote
