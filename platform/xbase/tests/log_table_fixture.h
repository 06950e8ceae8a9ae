// A small table shaped like the log table (key, numbers, a 520-byte text) for the kit's tests.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/xbase/table.h"
#include "testing/host_root.h"

namespace vg::platform::xbase::testing {

inline std::vector<FieldSpec> logFields() {
  return {{"TI", FieldType::Character, 16},
          {"LE", FieldType::Numeric, 8},
          {"CA", FieldType::Numeric, 8},
          {"EV", FieldType::Numeric, 8},
          {"FP", FieldType::Character, 520}};
}

inline std::vector<TagSpec> logTags() {
  return {{"TI_TAG", "TI", ".NOT. DELETED()"},
          {"R_TI_TAG", "TI", ".NOT. DELETED() .AND. CA = 16 .AND. (EV = 101 .OR. EV = 104) "},
          {"M_TI_TAG", "TI", ".NOT. DELETED() .AND. CA = 16 .AND. (EV = 102 .OR. EV = 105) "}};
}

// The 16-character key of second `time`, sequence `sequence`.
inline std::string key(unsigned time, unsigned sequence = 0) {
  char text[17];
  std::snprintf(text, sizeof(text), "%08X%08X", time, sequence);
  return text;
}

// A 520-byte path field value: UTF-16LE text and zeros, as the log writes it.
inline std::string widePath(const std::string& ascii) {
  std::string bytes(520, '\0');
  for (std::size_t i = 0; i < ascii.size() && 2 * i + 1 < bytes.size(); ++i)
    bytes[2 * i] = ascii[i];
  return bytes;
}

inline void appendRow(Table& table, const std::string& ti, int category, int event,
                      const std::string& path = "", int level = 100) {
  table.blank();
  ASSERT_TRUE(table.setCharacter(0, ti).ok());
  ASSERT_TRUE(table.setInteger(1, level).ok());
  ASSERT_TRUE(table.setInteger(2, category).ok());
  ASSERT_TRUE(table.setInteger(3, event).ok());
  ASSERT_TRUE(table.setCharacter(4, widePath(path)).ok());
  const Status appended = table.append();
  ASSERT_TRUE(appended.ok()) << appended.code();
}

// The TI values of the selected tag (or record order), top to bottom.
inline std::vector<std::string> walk(Table& table) {
  std::vector<std::string> keys;
  auto at = table.top();
  while (at.ok() && *at == Position::Found) {
    keys.emplace_back(table.fieldBytes(0));
    at = table.skip(1);
  }
  EXPECT_TRUE(at.ok());
  return keys;
}

class LogTableTest : public ::testing::Test {
 protected:
  std::filesystem::path tablePath() const { return m_root.path() / "VglrLog.dbf"; }
  std::unique_ptr<Table> createTable() {
    auto table = Table::create(tablePath(), logFields(), logTags());
    EXPECT_TRUE(table.ok()) << table.code();
    return table.ok() ? std::move(*table) : nullptr;
  }
  std::unique_ptr<Table> openTable(OpenOptions options = {}) {
    auto table = Table::open(tablePath(), options);
    EXPECT_TRUE(table.ok()) << table.code();
    return table.ok() ? std::move(*table) : nullptr;
  }

  vg::testing::TempHostRoot m_root;
};

}  // namespace vg::platform::xbase::testing
