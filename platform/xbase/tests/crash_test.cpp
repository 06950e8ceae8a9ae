// Several processes on one table: a writer killed mid-append, concurrent appenders under the
// append lock, and a row the index never heard of.
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>

#include "platform/xbase/tests/log_table_fixture.h"

namespace vg::platform::xbase {
namespace {

using testing::appendRow;
using testing::key;
using testing::walk;

class CrashTest : public testing::LogTableTest {
 protected:
  // Runs `body` in a child process; the child ends with _exit(body()).
  template <typename Body>
  pid_t spawn(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    return pid;
  }
  static int waitExit(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Appends a row without gtest (for children): 0 on success.
  static int appendPlain(Table& table, const std::string& ti) {
    table.blank();
    if (!table.setCharacter(0, ti) || !table.setInteger(2, 16) || !table.setInteger(3, 101))
      return 1;
    if (!table.setCharacter(4, testing::widePath("C:\\infected\\" + ti))) return 1;
    return table.append().ok() ? 0 : 2;
  }
};

TEST_F(CrashTest, WriterKilledMidAppendLosesNoReportedRow) {
  ASSERT_TRUE(createTable());
  std::vector<std::string> reported;
  const unsigned killAfter[] = {150, 333, 517};
  for (unsigned round = 0; round < 3; ++round) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = spawn([&] {
      ::close(pipeFds[0]);
      auto table = Table::open(tablePath());
      if (!table) return 3;
      for (unsigned i = 0;; ++i) {
        if (appendPlain(**table, key(round + 1, i)) != 0) return 4;
        // Reported only after the append returned.
        if (::write(pipeFds[1], &i, sizeof(i)) != static_cast<ssize_t>(sizeof(i))) return 5;
      }
    });
    ::close(pipeFds[1]);
    unsigned got = 0;
    unsigned value = 0;
    while (got < killAfter[round] && ::read(pipeFds[0], &value, sizeof(value)) == sizeof(value))
      ++got;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    while (::read(pipeFds[0], &value, sizeof(value)) == sizeof(value)) ++got;  // reports in flight
    ::close(pipeFds[0]);
    ASSERT_GE(got, killAfter[round]) << "the writer stopped early";
    for (unsigned i = 0; i < got; ++i) reported.push_back(key(round + 1, i));

    auto table = Table::open(tablePath());
    ASSERT_TRUE(table.ok()) << table.code();
    ASSERT_TRUE((*table)->selectTag("TI_TAG").ok());
    for (const std::string& wanted : reported) {
      ASSERT_EQ(*(*table)->seek(wanted), Position::Found) << wanted;
    }
    // The index agrees with the table: every record once, in key order.
    const DWORD records = *(*table)->recordCount();
    EXPECT_GE(records, reported.size());
    EXPECT_LE(records, reported.size() + round + 1);  // at most the row each kill cut short
    const std::vector<std::string> keys = walk(**table);
    EXPECT_EQ(keys.size(), records);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    (*table)->selectRecordOrder();
    EXPECT_EQ(walk(**table).size(), records);
  }
}

TEST_F(CrashTest, RowMissingFromTheIndexIsIndexedAtOpen) {
  {
    auto table = createTable();
    ASSERT_TRUE(table);
    appendRow(*table, key(1), 16, 101);
  }
  {
    // A handle without the index writes the table only: the state of a writer killed between
    // counting its record and journalling its keys.
    OpenOptions bare;
    bare.withIndex = false;
    auto table = openTable(bare);
    ASSERT_TRUE(table);
    appendRow(*table, key(2), 16, 104);
  }
  auto table = openTable();
  ASSERT_TRUE(table);
  ASSERT_TRUE(table->selectTag("R_TI_TAG").ok());
  EXPECT_EQ(walk(*table), (std::vector<std::string>{key(1), key(2)}));
}

TEST_F(CrashTest, ConcurrentAppendersUnderTheAppendLockGetDistinctSequences) {
  ASSERT_TRUE(createTable());
  constexpr int kPerChild = 150;
  const std::string second = key(7).substr(0, 8);
  const std::string nextSecond = key(8).substr(0, 8);
  std::vector<pid_t> children;
  for (int c = 0; c < 3; ++c) {
    children.push_back(spawn([&] {
      auto opened = Table::open(tablePath());
      if (!opened) return 3;
      Table& table = **opened;
      if (!table.selectTag("TI_TAG")) return 3;
      for (int i = 0; i < kPerChild; ++i) {
        // Read the last sequence of the second and append the next one, as one locked step.
        if (!table.lockAppend()) return 4;
        auto at = table.seek(nextSecond);
        if (!at) return 5;
        at = *at == Position::End ? table.bottom() : table.skip(-1);
        if (!at) return 5;
        unsigned sequence = 0;
        if (*at == Position::Found && table.fieldBytes(0).substr(0, 8) == second) {
          sequence = static_cast<unsigned>(
                         std::stoul(std::string(table.fieldBytes(0).substr(8)), nullptr, 16)) +
                     1;
        }
        if (appendPlain(table, second + key(0, sequence).substr(8)) != 0) return 6;
        table.unlock();
      }
      return 0;
    }));
  }
  for (pid_t child : children) EXPECT_EQ(waitExit(child), 0);

  auto table = openTable();
  ASSERT_TRUE(table);
  ASSERT_TRUE(table->selectTag("TI_TAG").ok());
  std::vector<std::string> expected;
  for (unsigned s = 0; s < 3 * kPerChild; ++s) expected.push_back(key(7, s));
  EXPECT_EQ(walk(*table), expected);
  EXPECT_EQ(*table->recordCount(), 3u * kPerChild);
}

}  // namespace
}  // namespace vg::platform::xbase
