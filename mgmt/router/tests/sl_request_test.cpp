// The router's synchronous request on one router (its own host is dispatched locally): the
// answer, time-outs given as 0 or negative, undeliverable requests, replies below their level,
// and request ids that never repeat.
#include "mgmt/router/sl_request.h"

#include <gtest/gtest.h>

#include <set>

#include "mgmt/router/sl_dispatch.h"
#include "mgmt/router/tests/router_keys.h"
#include "mgmt/router/token.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/msgbuf.h"
#include "testing/host_root.h"

namespace vg::mgmt::router {
namespace {

constexpr const char* kHost = "10.0.0.1:4343";

// Members are destroyed in reverse order, so the router goes away before the temporary directory
// it was given as its data path.
struct SlRequestTest : ::testing::Test {
  testing::TempHostRoot root;
  std::unique_ptr<TestRouter> router;
  std::string host = kHost;
  SlRequestTest() {
    std::filesystem::create_directories(root.path() / "dat");
    router = std::make_unique<TestRouter>(kHost, 1,
                                          std::map<std::string, std::string>{
                                              {"BQX_DAT_PATH", (root.path() / "dat").string()},
                                              {"InnerPort", "1234"}});
    // EXPECT is used here because gtest's fatal ASSERT macros cannot be used in a constructor.
    EXPECT_EQ(router->context.service().BQX_initSL(), 0);
  }
  ~SlRequestTest() override { clearErrStack(); }
  Dispatcher& dispatcher() { return router->context.service().dispatcher(); }
  // Sends message 55 without a body and hands back the result code. Priority and security come
  // from the router's own table, so the tests choose only the connection and the time-out. Pass
  // value only when the reply's i32 is to be checked; the reply is freed here either way.
  int request(std::int32_t connection, std::int32_t timeout, std::uint16_t& type,
              std::int32_t* value = nullptr) {
    // Connection 0 gives the token a fourth field of 0 and any other connection gives 1, so 4711
    // becomes the pair 4711, 1. The token points into the fixture's host string, which therefore
    // has to outlive the call.
    const BQX_Token destination{kTokenKind, kTokenMagic, connection, connection ? 1 : 0, host.data()};
    const auto& table = router->context.messageTypes();
    std::uint16_t second = 0;
    KHV_MsgbufDesc* reply = nullptr;
    const int result = BQX_SL_request(router->context, destination, 55, 1, nullptr,
                                      table.BQX_getMsgPriority(55), table.BQX_getMsgSecurity(55),
                                      timeout, type, second, reply);
    if (reply && value) {
      EXPECT_EQ(KHV_getBufInt4(value, reply), 0);
    }
    if (reply) KHV_freeMsgbuf(reply);
    // A failed request must not hand out a reply. With result 0 this check passes whether or not
    // there is one.
    EXPECT_TRUE(result == 0 || reply == nullptr);
    return result;
  }
};

TEST_F(SlRequestTest, AnswersTimeOutsAndUndeliverableRequests) {
  std::set<std::int32_t> requesters;
  dispatcher().setRequestHandler(55, [&](const BQX_Token&, KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply) {
    // The request id is the 14 bytes before the body.
    OwnedMsgbuf id(readBufferOf(request->cursor - kSlRequestIdSize, kSlRequestIdSize));
    // The id is found relative to request->cursor, so this relies on the cursor still standing at
    // the start of the body.
    SlRequestId parsed;
    EXPECT_EQ(readSlRequestId(id.get(), parsed), 0);
    requesters.insert(parsed.thread);
    return KHV_putBufInt4(77, reply);
  });
  struct Case {
    const char* what;
    std::int32_t connection;
    std::int32_t timeout;
    int result;
  };
  // The four cases on connection 0 reach the handler, including the two that time out, while 4711
  // is turned away before it. Only -1 means no limit; another negative value such as -7 ends like
  // 0.
  const Case cases[] = {
      {"answered", 0, 5, 0},
      {"no limit", 0, -1, 0},
      {"time-out 0 fails after the send", 0, 0, KHV_ERR_TIMEOUT},
      {"negative time-out", 0, -7, KHV_ERR_TIMEOUT},
      {"no such end point", 4711, 5, KHV_ERR_DESTINATION_ERROR},
  };
  for (const Case& c : cases) {
    // Both start at 0 in each pass, so an answer left from the case before cannot satisfy the
    // checks for 56 and 77.
    std::uint16_t type = 0;
    std::int32_t value = 0;
    EXPECT_EQ(request(c.connection, c.timeout, type, &value), c.result) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(type, 56) << c.what;
      EXPECT_EQ(value, 77) << c.what;
    }
    clearErrStack();
  }
  // Four requests reached the handler within the same second, each with a requester of its own.
  EXPECT_EQ(requesters.size(), 4u);
}

TEST_F(SlRequestTest, ReplyBelowItsLevelIsRefused) {
  const auto& table = router->context.messageTypes();
  // Adding 1 modulo 6 yields a level that differs from the right one whatever that is: 2 becomes
  // 3, and 5 wraps to 0.
  const std::uint16_t wrong = static_cast<std::uint16_t>((table.BQX_getMsgSecurity(56) + 1) % 6);
  dispatcher().setRequestHandler(55, [&](const BQX_Token&, KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply) {
    // A forged reply with the request's id arrives first, at another level.
    OwnedMsgbuf id(readBufferOf(request->cursor - kSlRequestIdSize, kSlRequestIdSize));
    SlReplyRecord forged;
    EXPECT_EQ(readSlRequestId(id.get(), forged.requestId), 0);
    forged.security = wrong;
    forged.type = 56;
    // The forged record goes into the reply table while the handler is still running, so it is
    // there before the handler's own reply can be.
    EXPECT_TRUE(dispatcher().replies().put(forged, ReplySource::thisRouter()));
    return KHV_putBufInt4(1, reply);
  });
  std::uint16_t type = 0;
  // The handler's proper answer does not rescue the request: the mismatch is reported at once as
  // the result, and the helper also checks that no reply came out with it.
  EXPECT_EQ(request(0, 5, type), KHV_ERR_REPLY_MSG_MISMATCH);
}

}  // namespace
}  // namespace vg::mgmt::router
