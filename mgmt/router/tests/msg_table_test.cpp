// The message-type table: rows, the maximum-security cap and the acceptance test.
#include "mgmt/router/msg_table.h"

#include <gtest/gtest.h>

namespace vg::mgmt::router {
namespace {

// Looks up security and priority by message type, then lowers the table's maximum and checks which
// incoming levels are still accepted. The maximum is state of the table object, so each test
// builds its own.
TEST(MessageTypeTable, RowsAndDefaults) {
  MessageTypeTable table;
  const struct {
    unsigned type;
    std::uint16_t security;
    std::uint16_t priority;
  } rows[] = {{1, 1, 1},   {7, 2, 1},   {51, 0, 0},  {52, 0, 5},  {60, 5, 0},  {126, 0, 5},
              {140, 0, 5}, {201, 5, 0}, {205, 0, 5}, {212, 2, 1}, {219, 5, 1}, {237, 5, 0},
              {312, 3, 1}, {374, 5, 1}, {401, 5, 1}, {479, 0, 5}, {0, 0, 5}};
  for (const auto& row : rows) {
    EXPECT_EQ(table.BQX_getMsgSecurity(row.type), row.security) << row.type;
    EXPECT_EQ(table.BQX_getMsgPriority(row.type), row.priority) << row.type;
  }
}

TEST(MessageTypeTable, MaxSecurityCapsLevels) {
  MessageTypeTable table;
  EXPECT_EQ(table.BQX_checkMsgSecurity(201, 5), 1);
  ASSERT_EQ(table.BQX_setMaxSecurity(3), 0);
  EXPECT_EQ(table.BQX_getMsgSecurity(201), 3);
  // Type 201 is listed at 5; under a maximum of 3, level 5 is refused and 3 accepted.
  EXPECT_EQ(table.BQX_checkMsgSecurity(201, 5), 0);
  EXPECT_EQ(table.BQX_checkMsgSecurity(201, 3), 1);
  // 65539 keeps 3 in its low 16 bits, so it passes like a plain 3.
  EXPECT_EQ(table.BQX_checkMsgSecurity(201, 65536 + 3), 1);  // taken as 16 bits
  EXPECT_EQ(table.BQX_setMaxSecurity(6), -101);
  EXPECT_EQ(table.maxSecurity(), 3);
  EXPECT_EQ(table.BQX_checkMsgSecurity(1104, 4), 1);
  EXPECT_EQ(table.BQX_checkMsgSecurity(125, 4), 1);
  // Types 51 and 140 both have security 0 in the rows above, yet 51 accepts 3 while 140 refuses 1:
  // the listed level alone does not decide acceptance.
  EXPECT_EQ(table.BQX_checkMsgSecurity(51, 3), 1);
  EXPECT_EQ(table.BQX_checkMsgSecurity(140, 1), 0);
}

}  // namespace
}  // namespace vg::mgmt::router
