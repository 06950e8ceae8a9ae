// A log library loaded on a temporary host root, with a clock whose date the test sets.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "logstore/log_library.h"
#include "logstore/log_store.h"
#include "logstore/tests/home_setting.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "testing/frozen_clock.h"
#include "testing/host_root.h"

namespace vg::logstore::testing {

using TestClock = vg::testing::FrozenWallClock;

// How long a test waits, in real time, for a pack (disk work) to be done.
inline constexpr std::chrono::seconds kPackBound{60};

inline LogStoreRecord makeRecord(WORD level, WORD category, WORD event,
                                 std::u16string_view path = u"") {
  LogStoreRecord record;
  std::memset(&record, 0, sizeof(record));
  record.LE = level;
  record.CA = category;
  record.EV = event;
  record.IO = 4;
  path.copy(record.FP, std::min<std::size_t>(path.size(), 259));
  return record;
}

class LogStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(storeHomeFolder(m_root.path()));
    load();
  }
  void TearDown() override { detachLogLibrary(); }

  void load() {
    attachLogLibrary();
    ASSERT_EQ(logLibrary()->status(), 0u);
  }
  void reload() {
    detachLogLibrary();
    attachLogLibrary();
  }
  std::filesystem::path logFolder() const { return m_root.path() / "home" / "VglrLog"; }

  // Appends a record; its key.
  std::string append(WORD level = 200, WORD category = 3, WORD event = 1,
                     std::u16string_view path = u"") {
    LogStoreRecord record = makeRecord(level, category, event, path);
    EXPECT_EQ(DB_AppendRecord(&record), 0u);
    return record.TI;
  }

  // The keys a whole search returns, forward or backward; `code` gets the first call's last error.
  std::vector<std::string> search(bool backward, std::int64_t from, std::int64_t to, WORD level,
                                  WORD category, WORD event, DWORD* code = nullptr,
                                  DWORD* endCode = nullptr) {
    std::vector<std::string> keys;
    LogStoreRecord record{};
    LogSearchHandle handle = backward
                                 ? DB_FindLastRecord(&record, from, to, level, category, event)
                                 : DB_FindFirstRecord(&record, from, to, level, category, event);
    const DWORD first = lastError();
    if (code != nullptr) *code = first;
    if (handle == nullptr) return keys;
    DWORD step = first;
    while (step == 0) {
      keys.push_back(record.TI);
      step = backward ? DB_FindPrevRecord(handle, &record) : DB_FindNextRecord(handle, &record);
    }
    if (endCode != nullptr) *endCode = step;
    DB_CloseFindRecord(&handle);
    return keys;
  }
  std::vector<std::string> allKeys() {
    return search(false, 0, 0x7FFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
  }

  vg::testing::TempHostRoot m_root;
  TestClock m_clock;
  platform::ScopedClock m_scopedClock{m_clock};
};

}  // namespace vg::logstore::testing
