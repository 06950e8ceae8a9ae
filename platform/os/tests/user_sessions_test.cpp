// Login sessions read from a session record file in the utmp format.
#include "platform/os/user_sessions.h"

#include <utmpx.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/host_root.h"

namespace vg::platform {
namespace {

// Builds login records by hand and checks what userSessions reads from them. record() starts from
// a zeroed structure, so texts shorter than their field end in a zero byte. The test writes the
// raw structures to a file and closes it before reading, so that all of it has reached the file.
utmpx record(short type, const char* user, const char* host, const char* line, pid_t pid) {
  utmpx entry{};
  entry.ut_type = type;
  std::strncpy(entry.ut_user, user, sizeof(entry.ut_user));
  std::strncpy(entry.ut_host, host, sizeof(entry.ut_host));
  std::strncpy(entry.ut_line, line, sizeof(entry.ut_line));
  entry.ut_pid = pid;
  return entry;
}

TEST(UserSessionsTest, ListsLoggedInUsersWithTheirRemoteHosts) {
  testing::TempHostRoot root;
  const auto file = root.path() / "utmp";
  {
    std::ofstream out(file, std::ios::binary);
    const utmpx entries[] = {
        record(BOOT_TIME, "reboot", "", "~", 0),
        record(USER_PROCESS, "alice", "PC1", "pts/0", 100),
        record(DEAD_PROCESS, "bob", "PC2", "pts/1", 101),
        record(USER_PROCESS, "carol", "", "tty1", 102),
        // Fields that fill their whole width carry no terminator.
        record(USER_PROCESS, std::string(sizeof(utmpx::ut_user), 'u').c_str(), "h", "smb/1", 103),
    };
    for (const auto& entry : entries)
      out.write(reinterpret_cast<const char*>(&entry), sizeof(entry));
    out.write("partial", 7);  // a record cut short is not read
  }
  auto sessions = userSessions(file);
  ASSERT_TRUE(sessions.ok()) << sessions.code();
  // Five whole records were written; the BOOT_TIME and DEAD_PROCESS ones are left out, and the
  // other three keep their file order.
  ASSERT_EQ(sessions->size(), 3u);
  EXPECT_EQ((*sessions)[0].user, "alice");
  EXPECT_EQ((*sessions)[0].host, "PC1");
  EXPECT_EQ((*sessions)[0].line, "pts/0");
  EXPECT_EQ((*sessions)[0].processId, 100u);
  EXPECT_EQ((*sessions)[1].host, "");
  // The reader has to stop at the field's width; looking for a zero byte would run on into the
  // host.
  EXPECT_EQ((*sessions)[2].user, std::string(sizeof(utmpx::ut_user), 'u'));

  // A missing file counts as nobody logged in, not as an error.
  auto none = userSessions(root.path() / "missing");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace vg::platform
