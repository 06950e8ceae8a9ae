// Tests of the console command code table: names, lookups both ways and groups.
#include "protocol/is_commands.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace vg::protocol {
namespace {

// Checks the command table from three sides. One test walks kCommandNames and sends each entry
// through commandName and commandCode, so both lookups must agree with the table. Another compares
// fixed codes with literal names and groups, which catches a wrong value that the table and its
// lookups would share. The last covers what the table must not answer: unnamed codes give an empty
// text and unknown names give 0.
TEST(IsCommands, EveryNameIsUniqueAndRoundTrips) {
  std::set<std::string_view> names;
  for (const CommandName& entry : kCommandNames) {
    EXPECT_TRUE(entry.name.starts_with("CMD_")) << entry.name;
    EXPECT_TRUE(names.insert(entry.name).second) << "twice: " << entry.name;
    EXPECT_EQ(commandName(entry.code), entry.name);
    EXPECT_EQ(commandCode(entry.name), entry.code) << entry.name;
  }
  // Pins the size of the table: adding or removing a command means changing this number too.
  EXPECT_EQ(names.size(), 324u);
}

TEST(IsCommands, CodesOfEachGroup) {
  struct Case {
    CommandCode code;
    std::string_view name;
    CommandCode group;
  };
  const Case cases[] = {
      {0x1, "CMD_PING", kGroupAgent},
      {0x25, "CMD_TEST_OV_CONNECTION", kGroupAgent},
      {0x100B, "CMD_ADD_SERVER", kGroupDomain},
      {0x2030, "CMD_GET_SPYWAREPATTERN_OUTOFDATEDAYS", kGroupScanConfig},
      {0x3021, "CMD_SET_PAGER_SERVER", kGroupNotify},
      {0x5002, "CMD_GET_MANUAL_SCAN_STATUS", kGroupScanStatus},
      {0x601A, "CMD_GET_SERVER_STATUS_INFO", kGroupLog},
      {0x902E, "CMD_GET_TASK_SET_REALTIME_SCAN_EX_CFG_ITEM", kGroupTask},
      {0xA038, "CMD_DELETE_REALTIME_SCAN_PROFILE", kGroupProfile},
      {0xB002, "CMD_WNetEnumResource2", kGroupNetworkBrowse},
      {0xC005, "CMD_DO_AGENT_RESTORE", kGroupAgentMove},
      {0xD01A, "CMD_FIND_CLOSE_EX", kGroupRemoteFile},
      {0xE011, "CMD_PTWV_PRODUCT_INFOEX", kGroupUpdate},
      {0xF002, "CMD_PATTERN_DEPLOY_SUCCESS", kGroupDeploy},
      {0x10026, "CMD_DELETE_ALL_VIRUSSCAN_EXCEPTION_EXTENSION", kGroupException},
      {0x11014, "CMD_MOVE_NS_TO_ANOTHER_IS_EX", kGroupExtended},
      {0x12003, "CMD_4_DELETE_SERVER", kGroupOlderServers},
      {0x11111003, "CMD_READ_USER_INFO", kGroupUserInfo},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(commandName(c.code), c.name) << std::hex << c.code;
    EXPECT_EQ(commandGroup(c.code), c.group) << std::hex << c.code;
  }
}

TEST(IsCommands, GapsAndOtherGroupsHaveNoName) {
  // Some of these are gaps inside a used range: 0x1B lies between the named 0x1 and 0x25 yet must
  // stay nameless.
  for (CommandCode code : {0x0u, 0x1Bu, 0x1006u, 0x4001u, 0x600Bu, 0x7001u, 0x8012u, 0xB003u,
                           0x11010u, CMD_USER_INFO_OPEN, 0xFFFFFFFFu}) {
    EXPECT_TRUE(commandName(code).empty()) << std::hex << code;
  }
  // Code 0 can stand for "not found" because it has no name itself, as the loop above checks.
  EXPECT_EQ(commandCode("CMD_NO_SUCH"), 0u);
  // Differs from CMD_PING (code 1) only in case, so the lookup must compare case exactly.
  EXPECT_EQ(commandCode("cmd_ping"), 0u);
  // The user-information group is its full value, not the extended group.
  EXPECT_NE(commandGroup(CMD_READ_USER_INFO), kGroupExtended);
}

}  // namespace
}  // namespace vg::protocol
