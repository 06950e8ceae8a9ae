// The command document store shared by the agent program and the plug-in, and the command
// document taken out of a received message's body.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mgmt/agent/common/recv_msg.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/sdk/msgbuf.h"

namespace vg::agent {
namespace {

// Runs one key through save, replace, size query, read and erase. The second save under "T1" must
// replace the first: the size asked for is 8, the seven characters of "<Bdoc/>" and a NUL, where
// "<A/>" would need 5.
TEST(CommandStoreTest, SaveReplacesGetSizesEraseRemoves) {
  ASSERT_EQ(EN_SaveCommandXML("T1", "<A/>"), 0);
  ASSERT_EQ(EN_SaveCommandXML("T1", "<Bdoc/>"), 0);
  int length = 0;
  // A null buffer with length 0 asks for the size: the code is -2301 and length becomes the bytes
  // needed, ready for the next call.
  EXPECT_EQ(EN_GetCommandXML("T1", nullptr, &length), -2301);
  EXPECT_EQ(length, 8);
  char text[8] = {};
  EXPECT_EQ(EN_GetCommandXML("T1", text, &length), 0);
  EXPECT_STREQ(text, "<Bdoc/>");
  EXPECT_EQ(length, 8);

  // A key that is a prefix of another is its own entry.
  ASSERT_EQ(EN_SaveCommandXML("T", "<P/>"), 0);
  ASSERT_EQ(EN_EraseCommandXML("T1"), 0);
  // 99 is a marker: a missing key gives -1 and must leave the caller's length as it was.
  length = 99;
  EXPECT_EQ(EN_GetCommandXML("T1", text, &length), -1);
  EXPECT_EQ(length, 99);
  length = sizeof text;
  EXPECT_EQ(EN_GetCommandXML("T", text, &length), 0);
  EXPECT_STREQ(text, "<P/>");
  EXPECT_EQ(EN_EraseCommandXML("T"), 0);
  // Erasing a key that has no entry succeeds, so a caller needn't look first.
  EXPECT_EQ(EN_EraseCommandXML("absent"), 0);

  EXPECT_EQ(EN_SaveCommandXML(nullptr, "x"), -1);
  EXPECT_EQ(EN_SaveCommandXML("x", nullptr), -1);
  EXPECT_EQ(EN_EraseCommandXML(nullptr), -1);
  EXPECT_EQ(EN_GetCommandXML(nullptr, text, &length), -1);
}

TEST(CommandStoreTest, ManyThreadsSaveReadAndEraseTheirOwnEntries) {
  std::vector<std::thread> threads;
  // Each thread writes its own element alone, so the vector needs no lock; the main thread reads
  // it after the joins.
  std::vector<int> failures(25, 0);
  for (int t = 0; t < 25; ++t)
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i) {
        // Thread and round number both go into the key, so no two threads touch the same entry.
        const std::string id = "track-" + std::to_string(t) + "-" + std::to_string(i);
        const std::string document = "<MSG ID=\"" + id + "\"/>";
        char text[64];
        int length = sizeof text;
        // The chain stops at the first call that fails, so a round counts as one failure at most.
        if (EN_SaveCommandXML(id.c_str(), document.c_str()) != 0 ||
            EN_GetCommandXML(id.c_str(), text, &length) != 0 || document != text ||
            EN_EraseCommandXML(id.c_str()) != 0)
          ++failures[t];
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (int failed : failures) EXPECT_EQ(failed, 0);
}

// A received body: total, product type, sender ID and, when given, the document.
struct Body {
  std::uint32_t total = 1;
  std::string product = "SLF_PRODUCT_KZDQ";
  std::string sender = "server";
  const char* document = "<MSG/>";
};

// Writes the fields in the order a received body has them. The caller owns the buffer and releases
// it with KHV_freeMsgbuf.
mgmt::KHV_MsgbufDesc* makeBody(const Body& body) {
  mgmt::KHV_MsgbufDesc* buffer = nullptr;
  mgmt::KHV_allocMsgbuf(&buffer, 0);
  mgmt::KHV_putBufUint4(body.total, buffer);
  mgmt::KHV_putBufString(body.product.c_str(), buffer);
  mgmt::KHV_putBufString(body.sender.c_str(), buffer);
  if (body.document) mgmt::KHV_putBufString(body.document, buffer);
  // The end must be taken from the cursor before the cursor goes back to the start; the other way
  // round the body would be empty.
  buffer->end = buffer->cursor;
  buffer->cursor = buffer->start;
  buffer->mode = mgmt::kMsgbufModeRead;
  return buffer;
}

TEST(CommandFromMessageTest, TakesTheDocumentOrRefusesTheBody) {
  struct Case {
    const char* name;
    Body body;
    int result;
  };
  // 79 and 80 characters stand on either side of the longest product type accepted.
  const Case cases[] = {
      {"plain", {}, 0},
      {"total 0", {.total = 0}, -1},
      {"no document", {.document = nullptr}, -1},
      {"product type of 79", {.product = std::string(79, 'p')}, 0},
      {"product type of 80", {.product = std::string(80, 'p')}, -1},
      {"sender of 80", {.sender = std::string(80, 's')}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recv_Msg message;
    message.msg_type = 1001;
    message.recv_buf = makeBody(c.body);
    int type = 0;
    char text[32];
    // The fill shows that a refused body leaves the text buffer alone.
    std::memset(text, 'z', sizeof text);
    int length = sizeof text;
    EXPECT_EQ(EN_getCommandFromMsgBuf(&type, text, &length, &message), c.result);
    // The type comes back even when the body is refused.
    EXPECT_EQ(type, 1001);
    if (c.result == 0)
      EXPECT_STREQ(text, "<MSG/>");
    else
      EXPECT_EQ(text[0], 'z');
    mgmt::KHV_freeMsgbuf(message.recv_buf);
  }
}

TEST(CommandFromMessageTest, TooSmallABufferGetsTheSizeNeeded) {
  Recv_Msg message;
  message.recv_buf = makeBody({});
  int type = 0, length = 3;
  char text[8] = {};
  EXPECT_EQ(EN_getCommandFromMsgBuf(&type, text, &length, &message), -2301);
  // "<MSG/>" is six characters, so seven bytes with its NUL.
  EXPECT_EQ(length, 7);
  EXPECT_EQ(text[0], 0);
  mgmt::KHV_freeMsgbuf(message.recv_buf);
  EXPECT_EQ(EN_getCommandFromMsgBuf(&type, text, &length, nullptr), -1);
}

}  // namespace
}  // namespace vg::agent
