// The shared task records: item key names.
#include "common/task_records.h"

#include <gtest/gtest.h>

namespace vg::common {
namespace {

// Expects "T_" and the type in upper-case hex without padding, so 0xABC gives T_ABC, while zero
// still keeps its one digit as T_0.
TEST(TaskRecords, ItemKeyNamesAreUpperCaseHexWithoutLeadingZeros) {
  const std::pair<DWORD, std::u16string_view> cases[] = {
      {ZQ41_TASK_ITEM_TYPE_SET_REALTIME_CFG, u"T_1"}, {ZQ41_TASK_ITEM_TYPE_PURGE_LOG, u"T_8"},
      {ZQ41_TASK_ITEM_TYPE_EXPORT_LOG, u"T_10"},      {ZQ41_TASK_ITEM_TYPE_RUN_STATISTIC, u"T_40"},
      {0xABCu, u"T_ABC"},                             {0, u"T_0"},
  };
  for (const auto& [type, name] : cases) EXPECT_EQ(taskItemKeyName(type), name) << type;
}

}  // namespace
}  // namespace vg::common
