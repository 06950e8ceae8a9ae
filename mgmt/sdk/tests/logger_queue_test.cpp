// The line logger and the FIFO message queue.
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/logger.h"
#include "mgmt/sdk/msg_queue.h"
#include "testing/host_root.h"

namespace vg::mgmt {
namespace {

// A missing file gives no lines, just like an empty one.
std::vector<std::string> readLines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(LoggerTest, WritesTheLineFormatWithPaddedLevelNames) {
  vg::testing::TempHostRoot root;
  const auto path = root.path() / "agent.log";
  KHV_Logger* logger = LoggerCreate(path.c_str(), 0);
  ASSERT_NE(logger, nullptr);
  LoggerWrite(logger, kLogWarn, "agent.cpp", 12, "value=%d", 42);
  // Level 7 has no name, so the line is still written, marked OTHER. The next call has no source
  // file and is dropped, which leaves two lines in all.
  LoggerWrite(logger, 7, "agent.cpp", 13, "odd level");
  LoggerWrite(logger, kLogInfo, nullptr, 14, "no source: dropped");
  // Takes the address of the pointer so that it can set it to null.
  LoggerDestroy(&logger);
  EXPECT_EQ(logger, nullptr);

  const auto lines = readLines(path);
  ASSERT_EQ(lines.size(), 2u);
  // The process and thread IDs have at least six digits, and the level name fills five characters
  // between its brackets, hence the blank in "[ WARN]".
  const std::regex format(R"(\d\d-\d\d \d\d:\d\d:\d\d, (\d{6,})-(\d{6,}), (\[.{5}\]), (.*))");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, format)) << lines[0];
  EXPECT_EQ(std::stoi(match[1]), static_cast<int>(::getpid()));
  EXPECT_EQ(match[3], "[ WARN]");
  EXPECT_EQ(match[4], "value=42, [agent.cpp(12)]");
  ASSERT_TRUE(std::regex_match(lines[1], match, format)) << lines[1];
  EXPECT_EQ(match[3], "[OTHER]");
}

TEST(LoggerTest, AppendModeKeepsTheFileOtherModesStartItEmpty) {
  vg::testing::TempHostRoot root;
  const auto path = root.path() / "agent.log";
  // The first round starts the file empty and the two append rounds add to it, giving three lines.
  for (const int mode : {0, kLoggerAppend, kLoggerAppend}) {
    KHV_Logger* logger = LoggerCreate(path.c_str(), mode);
    ASSERT_NE(logger, nullptr);
    LoggerWrite(logger, kLogInfo, "a.cpp", 1, "line");
    LoggerDestroy(&logger);
  }
  EXPECT_EQ(readLines(path).size(), 3u);
  // Creating a logger in a mode other than append empties the file, even if nothing is written.
  KHV_Logger* logger = LoggerCreate(path.c_str(), 2);
  LoggerDestroy(&logger);
  EXPECT_TRUE(readLines(path).empty());
  // A missing folder is not created; the caller gets null.
  EXPECT_EQ(LoggerCreate((root.path() / "missing" / "x.log").c_str(), 0), nullptr);
}

// Queue items are small integers; the compare function matches equal keys, the drop test
// matches items below the drop key, and dropped items are collected.
std::vector<int> g_dropped;
// Returns nonzero for a match, the sense the queue expects from its compare function.
int sameValue(void* item, void* key) {
  return *static_cast<int*>(item) == *static_cast<int*>(key) ? 1 : 0;
}
int belowKey(void* item, void* key) {
  return *static_cast<int*>(item) < *static_cast<int*>(key) ? 1 : 0;
}
// Stands in for a disposer that frees the item. It only notes the value, because the items are
// elements of the fixture's array.
void collect(void* item) {
  g_dropped.push_back(*static_cast<int*>(item));
}

class MsgQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_dropped.clear();
    // Cleared before the init call so that no function pointer from elsewhere can be in place.
    m_queue = BQX_MsgQueue{};
    ASSERT_EQ(BQX_initMsgQueue(&m_queue), 0);
    // The queue holds the addresses of these array elements, so they must stay alive as long as it
    // does.
    for (int& item : m_items) ASSERT_EQ(BQX_putMsgQueue(&item, &m_queue), 0);
  }
  void TearDown() override { drain(); }
  // Empties the queue from the front through a copy whose compare and drop functions are removed,
  // so that no item is skipped or dropped. The copy is then written back, because its head and
  // tail are the current ones. Afterwards m_queue has no compare or drop test either.
  std::vector<int> drain() {
    std::vector<int> out;
    BQX_MsgQueue plain = m_queue;
    plain.compare = nullptr;
    plain.dropTest = nullptr;
    void* item = nullptr;
    while (BQX_getMsgQueue(&item, nullptr, nullptr, &plain) == 0)
      out.push_back(*static_cast<int*>(item));
    m_queue = plain;
    return out;
  }

  int m_items[3] = {1, 2, 3};  // A, B, C
  BQX_MsgQueue m_queue{};
};

TEST_F(MsgQueueTest, HandsOutInOrderThenReportsEmpty) {
  EXPECT_EQ(drain(), (std::vector<int>{1, 2, 3}));
  void* item = nullptr;
  EXPECT_EQ(BQX_getMsgQueue(&item, nullptr, nullptr, &m_queue), KHV_ERR_QUEUEEMPTY);
  EXPECT_EQ(BQX_putMsgQueue(&m_items[0], &m_queue), 0);  // the emptied queue takes items again
  EXPECT_EQ(drain(), (std::vector<int>{1}));
}

TEST_F(MsgQueueTest, MatchStopsTheWalkAndDropsOnlyWhatCameBefore) {
  ASSERT_EQ(BQX_setMsgQueueCmpFunc(&sameValue, &m_queue), 0);
  ASSERT_EQ(BQX_setMsgQueueDropFunc(&belowKey, &m_queue), 0);
  ASSERT_EQ(BQX_setMsgQueueDropObj(&collect, &m_queue), 0);
  int key = 3;
  // The walk tests 1 < 2 and drops the item, keeps 2 because 2 < 2 is false, and stops at 3, which
  // matches the key. Item 2 stays queued for the drain.
  int dropKey = 2;  // drops A only
  void* item = nullptr;
  ASSERT_EQ(BQX_getMsgQueue(&item, &key, &dropKey, &m_queue), 0);
  EXPECT_EQ(*static_cast<int*>(item), 3);
  EXPECT_EQ(g_dropped, std::vector<int>{1});
  EXPECT_EQ(drain(), std::vector<int>{2});
}

TEST_F(MsgQueueTest, NoMatchDropsEveryDroppableItem) {
  ASSERT_EQ(BQX_setMsgQueueCmpFunc(&sameValue, &m_queue), 0);
  ASSERT_EQ(BQX_setMsgQueueDropFunc(&belowKey, &m_queue), 0);
  ASSERT_EQ(BQX_setMsgQueueDropObj(&collect, &m_queue), 0);
  int key = 9;
  // No item equals 9, so the walk reaches the end, and all three are below 4. The caller gets "not
  // found", but the drops have still happened.
  int dropKey = 4;
  void* item = nullptr;
  EXPECT_EQ(BQX_getMsgQueue(&item, &key, &dropKey, &m_queue), KHV_ERR_QUEUENOTFOUND);
  EXPECT_EQ(g_dropped, (std::vector<int>{1, 2, 3}));
  // Both ends must be null, or the next put would link its item behind one that is gone.
  EXPECT_EQ(m_queue.head, nullptr);
  EXPECT_EQ(m_queue.tail, nullptr);
  EXPECT_EQ(BQX_putMsgQueue(&m_items[1], &m_queue), 0);
  EXPECT_EQ(drain(), std::vector<int>{2});
}

TEST_F(MsgQueueTest, MissingArgumentsAndADropTestWithoutDisposerAreRefused) {
  void* item = nullptr;
  EXPECT_EQ(BQX_putMsgQueue(nullptr, &m_queue), KHV_ERR_ILLEGAL_PARAM);
  EXPECT_EQ(BQX_setMsgQueueCmpFunc(nullptr, &m_queue), KHV_ERR_ILLEGAL_PARAM);
  EXPECT_EQ(BQX_initMsgQueue(nullptr), KHV_ERR_ILLEGAL_PARAM);
  ASSERT_EQ(BQX_setMsgQueueDropFunc(&belowKey, &m_queue), 0);
  // A drop test without a disposer would leave dropped items with no owner. The get is refused
  // before it takes anything, so all three items are still there.
  EXPECT_EQ(BQX_getMsgQueue(&item, nullptr, nullptr, &m_queue), KHV_ERR_ILLEGAL_PARAM);
  EXPECT_EQ(drain(), (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace vg::mgmt
