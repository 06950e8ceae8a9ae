// Setting rules, the support list and KHV.cfg list entries.
#include "mgmt/agent/entmain/settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

#include "mgmt/agent/common/khv_config.h"
#include "mgmt/agent/entmain/support_list.h"
#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/cfgapi/khv_records_api.h"

namespace vg::agent {
namespace {

// Pins down how raw setting texts become usable numbers, how a semicolon list becomes a set of
// ids, and how entries written by KHV_addE2EPublicKey are read back through KHV_getCfgListEntry.
// The rules take an optional text, so an absent setting and an empty one are separate cases.
TEST(Settings, RulesTable) {
  using Rule = int (*)(const SettingValue&);
  struct Case {
    const char* name;
    Rule rule;
    SettingValue value;
    int expected;
  };
  // The rows sit on both sides of each limit, because a value out of range is replaced and not
  // always by the nearest limit: a queue delay of 3600 stays while 3601 becomes 1, and a retry
  // delay of 29 becomes 20 while 30 stays.
  const Case cases[] = {
      {"queue delay 2", queueDelayOf, "2", 1},
      {"queue delay 3", queueDelayOf, "3", 3},
      {"queue delay 3600", queueDelayOf, "3600", 3600},
      {"queue delay 3601", queueDelayOf, "3601", 1},
      {"queue delay absent", queueDelayOf, std::nullopt, 1},
      {"monitor delay 2", monitorDelayOf, "2", 3},
      {"monitor delay 60", monitorDelayOf, "60", 60},
      {"retry hour 30", retryHourOf, "30", 8},
      {"retry hour 0", retryHourOf, "0", 8},
      {"retry hour 24", retryHourOf, "24", 24},
      {"retry delay 10", loginRetryDelayOf, "10", 20},
      {"retry delay 29", loginRetryDelayOf, "29", 20},
      {"retry delay 30", loginRetryDelayOf, "30", 30},
      {"retry delay 45", loginRetryDelayOf, "45", 45},
      {"retry delay absent", loginRetryDelayOf, std::nullopt, 20},
      {"concurrent absent", concurrentCommandsOf, std::nullopt, 25},
      {"concurrent empty", concurrentCommandsOf, "", 25},  // no permits would mean no limit
      {"concurrent 0", concurrentCommandsOf, "0", 25},
      {"concurrent -3", concurrentCommandsOf, "-3", 25},
      {"concurrent 7", concurrentCommandsOf, "7", 7},
      {"queue size empty", commandQueueSizeOf, "", 0},
      {"queue size -4", commandQueueSizeOf, "-4", 0},
      {"queue size 10", commandQueueSizeOf, "10", 10},
      {"queue size absent", commandQueueSizeOf, std::nullopt, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rule(c.value), c.expected) << c.name;
  // Leading blanks and a sign are accepted and reading stops at the first other character; text
  // without digits gives 0, and a number too large for int stops at INT_MAX.
  EXPECT_EQ(settingNumber(" +12abc"), 12);
  EXPECT_EQ(settingNumber("abc"), 0);
  EXPECT_EQ(settingNumber("99999999999"), INT_MAX);
}

TEST(Settings, SupportListCountsDistinctIds) {
  // Starts with a foreign id to show that the call replaces the set instead of adding to it.
  std::set<int> ids{42};
  EXPECT_EQ(supportlist("1101;1103;1104;1105", ids), 4);
  EXPECT_EQ(ids, (std::set<int>{1101, 1103, 1104, 1105}));
  EXPECT_EQ(supportlist("1103;;1103;", ids), 1);
  // A part that is not a number still counts, as id 0, whereas empty parts and an empty list add
  // nothing.
  EXPECT_EQ(supportlist("abc", ids), 1);
  EXPECT_EQ(ids, std::set<int>{0});
  EXPECT_EQ(supportlist("", ids), 0);
}

TEST(Settings, PublicKeyListEntries) {
  char list[mgmt::kCfgListCapacity] = "";
  ASSERT_EQ(mgmt::KHV_addE2EPublicKey("GUID-1", "dm.example:8080", "dm1.pem", list), 0);
  ASSERT_EQ(mgmt::KHV_addE2EPublicKey("GUID-2", "dm2.example:8080", "dm2.pem", list), 0);
  char guid[kServerGuidSize], host[kHostIdSize], file[kKeyFileSize];
  // Entries are numbered from 1 in the order they were added; an index past the last one fails.
  ASSERT_EQ(KHV_getCfgListEntry(1, guid, host, file, list), 0);
  EXPECT_STREQ(guid, "GUID-1");
  EXPECT_STREQ(host, "dm.example:8080");
  EXPECT_STREQ(file, "dm1.pem");
  ASSERT_EQ(KHV_getCfgListEntry(2, guid, host, file, list), 0);
  EXPECT_STREQ(host, "dm2.example:8080");
  EXPECT_NE(KHV_getCfgListEntry(3, guid, host, file, list), 0);
  EXPECT_NE(KHV_getCfgListEntry(1, guid, host, file, "not a list"), 0);
  // A null output buffer gets the same code, -2008, as a part that does not fit.
  EXPECT_EQ(KHV_getCfgListEntry(1, nullptr, host, file, list), -2008);

  // A part longer than its buffer fails instead of being cut.
  char longList[mgmt::kCfgListCapacity] = "";
  ASSERT_EQ(mgmt::KHV_addE2EPublicKey(std::string(100, 'G').c_str(), "h:1", "k", longList), 0);
  EXPECT_EQ(KHV_getCfgListEntry(1, guid, host, file, longList), -2008);
}

}  // namespace
}  // namespace vg::agent
