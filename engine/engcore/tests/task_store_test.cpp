// The task store: tasks and their count, owners, names, items in run order, the record forms
// handed back and the file-name rules.
#include <cstring>
#include <string>
#include <vector>

#include "engine/engcore/detail/task_items.h"
#include "engine/engcore/detail/task_store.h"
#include "engine/engcore/eng_task.h"
#include "engine/engcore/tests/engine_fixture.h"

namespace vg::engine::testing {
namespace {

using common::structTaskHeader;
using common::TaskLogRange;

// Builds a zeroed header, so a name shorter than 48 units ends in a zero. A name of 48 or more
// fills its 48 units and gets no terminator. The owner is copied whole and must fit its field. The
// zeroed start also makes the byte-for-byte comparisons in the tests repeatable.
structTaskHeader header(std::u16string_view name, std::u16string_view owner = u"Admin") {
  structTaskHeader h{};
  std::copy(name.begin(), name.begin() + std::min<std::size_t>(name.size(), 48), h.Name);
  std::copy(owner.begin(), owner.end(), h.Owner);
  h.OptionFlag = 1;
  return h;
}

class TaskStoreTest : public EngineTest {
 protected:
  // Returns a default key after a non-fatal failure, because a fatal gtest assertion can't be used
  // in a function that returns a value. The error code goes into the failure message.
  platform::RegistryKey taskKey(std::u16string_view name) {
    auto key = engineKey().openSubkey(u"Task\\" + std::u16string(name));
    EXPECT_TRUE(key) << key.code();
    return key ? *key : platform::RegistryKey();
  }
  DWORD total() {
    // Starts at a value no test expects, so a call that succeeds without writing the count still
    // fails the comparison.
    DWORD count = 0xFFFF;
    EXPECT_TRUE(ENG_GetTaskListNumbers(&count)) << lastError();
    return count;
  }
  // A missing subkey and a missing value both give an empty vector, so callers check the size or
  // the whole content before they trust the bytes. An empty path is used for values directly under
  // the task's key.
  std::vector<BYTE> stored(std::u16string_view task, std::u16string_view path,
                           std::u16string_view value) {
    auto key = taskKey(task).openSubkey(path);
    if (!key) return {};
    auto data = key->value(value);
    return data ? data->data : std::vector<BYTE>{};
  }
};

TEST_F(TaskStoreTest, TasksAreCountedListedAndDeletedByTheirOwner) {
  const auto scan = header(u"SCAN");
  const auto deploy = header(u"DEPLOY", u"operator");
  ASSERT_TRUE(ENG_NewTask(&scan)) << lastError();
  ASSERT_TRUE(ENG_NewTask(&deploy)) << lastError();
  // The same header again is refused by its name. The count that follows shows that the refusal
  // left nothing behind.
  EXPECT_FALSE(ENG_NewTask(&scan));
  EXPECT_EQ(lastError(), kErrorTaskExists);
  EXPECT_EQ(total(), 2u) << "a refused task is not counted";

  // The header is stored byte for byte as the task's "Header".
  const auto bytes = stored(u"SCAN", u"", u"Header");
  // Fatal on purpose: memcmp below would read past an empty or short vector if the value were
  // missing.
  ASSERT_EQ(bytes.size(), sizeof(scan));
  EXPECT_EQ(std::memcmp(bytes.data(), &scan, sizeof(scan)), 0);

  structTaskHeader list[3] = {};
  // The count passed must not exceed the tasks stored: 2 of 2 succeeds, while 3 of 2 fails further
  // down although the array has room. DEPLOY comes first even though SCAN was added first, so the
  // list doesn't follow the order of creation.
  EXPECT_TRUE(ENG_GetTaskList(list, 2)) << lastError();
  EXPECT_EQ(std::u16string(list[0].Name), u"DEPLOY") << "the store's order";
  EXPECT_EQ(std::u16string(list[1].Name), u"SCAN");
  EXPECT_EQ(std::memcmp(&list[1], &scan, sizeof(scan)), 0);
  EXPECT_FALSE(ENG_GetTaskList(list, 3)) << "only two tasks";

  // Deleting compares the owner like every other call on a task.
  const auto stranger = header(u"DEPLOY", u"Operator");
  // Only the first letter of the owner differs from the stored "operator", and that is enough to
  // be denied. The count must still be 2 afterwards.
  EXPECT_FALSE(ENG_DeleteTask(&stranger));
  EXPECT_EQ(lastError(), err::kAccessDenied);
  EXPECT_EQ(total(), 2u);
  EXPECT_TRUE(ENG_DeleteTask(&deploy)) << lastError();
  EXPECT_EQ(total(), 1u);
  EXPECT_FALSE(engineKey().openSubkey(u"Task\\DEPLOY"));
  // The second delete reports a missing task and not a denied one, which shows that the first
  // removed the whole entry.
  EXPECT_FALSE(ENG_DeleteTask(&deploy));
  EXPECT_EQ(lastError(), kErrorTaskMissing);
}

// Task names become registry subkeys under "Task\", so an empty name, a separator or a step
// upwards could reach another key. Each bad name must be refused both when a task is made and when
// one is looked up.
TEST_F(TaskStoreTest, NamesThatAreNoPlainKeyNameAreRefused) {
  structTaskHeader tooLong = header(u"");
  std::fill(std::begin(tooLong.Name), std::end(tooLong.Name), u'x');  // no terminator
  const structTaskHeader cases[] = {header(u""), header(u"a\\b"), header(u"..\\Exception"),
                                    header(u"a/b"), tooLong};
  for (const auto& task : cases) {
    EXPECT_FALSE(ENG_NewTask(&task));
    EXPECT_EQ(lastError(), err::kInvalidParameter);
    common::structTaskScheduleInfo schedule{};
    EXPECT_FALSE(ENG_GetTaskSchedule(&task, &schedule));
    EXPECT_EQ(lastError(), err::kInvalidParameter);
  }
  // The boundary case: 47 units plus the terminating zero fill the 48 that header() copies at
  // most, so this is accepted where the unterminated name above is not.
  const auto longest = header(std::u16string(47, u'n'));
  EXPECT_TRUE(ENG_NewTask(&longest)) << lastError();
}

TEST_F(TaskStoreTest, ItemsRunInTheOrderAddedOneOfEachKind) {
  const auto task = header(u"NIGHTLY");
  ASSERT_TRUE(ENG_NewTask(&task));
  STRUCT_NewVirusScanDirectorEx scan{};
  scan.dwScanPriority = 3;
  const TaskLogRange purge{7, 0x10};
  ASSERT_TRUE(ENG_AddTaskScanNowItem(&task, &scan, nullptr)) << lastError();
  ASSERT_TRUE(ENG_AddTaskPurgeLogItem(&task, &purge)) << lastError();
  EXPECT_FALSE(ENG_AddTaskScanNowItem(&task, &scan, nullptr)) << "one item of each kind";

  // Positions count from 1, so 0 and 3 both fail with two items stored. The types are single bits:
  // the scan is 2 and the purge is 8, and the mask is their sum, 2 + 8 = 10.
  DWORD type = 0;
  EXPECT_TRUE(ENG_GetTaskItemType(&task, 1, &type));
  EXPECT_EQ(type, 2u);
  EXPECT_TRUE(ENG_GetTaskItemType(&task, 2, &type));
  EXPECT_EQ(type, 8u);
  EXPECT_FALSE(ENG_GetTaskItemType(&task, 3, &type));
  EXPECT_FALSE(ENG_GetTaskItemType(&task, 0, &type));
  DWORD mask = 0;
  EXPECT_TRUE(ENG_GetTaskItemTypeListMask(&task, &mask));
  EXPECT_EQ(mask, 10u);

  // A mask that matches nothing deletes nothing and keeps the order.
  EXPECT_FALSE(ENG_DeleteTaskItems(&task, 0x40));
  // Deleting type 2 leaves only the purge, which moves up to position 1. The scan can then be
  // added again and takes position 2.
  EXPECT_TRUE(ENG_DeleteTaskItems(&task, 2)) << lastError();
  ASSERT_TRUE(ENG_AddTaskScanNowItem(&task, &scan, nullptr)) << lastError();
  EXPECT_TRUE(ENG_GetTaskItemType(&task, 2, &type));
  EXPECT_EQ(type, 2u) << "added again, it runs last";
  // "Order" holds one 4-byte little-endian word for each item in run order, here 8 and then 2.
  const auto order = stored(u"NIGHTLY", u"", u"Order");
  EXPECT_EQ(order, (std::vector<BYTE>{8, 0, 0, 0, 2, 0, 0, 0}));

  // The empty folder list of an item added without one.
  DWORD listSize = 0;
  EXPECT_TRUE(ENG_GetTaskScanNowTargetFolderListSize(&task, &listSize)) << lastError();
  // A scan item added with a null folder list still reports 8 bytes, not 0, so a caller has to
  // allow for that much even without folders.
  EXPECT_EQ(listSize, 8u);
  TaskLogRange back{};
  EXPECT_TRUE(ENG_GetTaskPurgeLogItem(&task, &back));
  EXPECT_EQ(back.dwFromDaysAgo, 7u);
  EXPECT_EQ(back.dwLogMask, 0x10u);
}

// Runs the calls on a task with an owner that differs only in case. Each must fail without
// changing the task, so the final call by the real owner is part of the proof.
TEST_F(TaskStoreTest, AnOwnerDifferingOnlyInCaseIsAnotherOwner) {
  const auto task = header(u"WEEKLY", u"Admin");
  ASSERT_TRUE(ENG_NewTask(&task));
  const TaskLogRange range{1, 1};
  ASSERT_TRUE(ENG_AddTaskPurgeLogItem(&task, &range));
  const auto other = header(u"WEEKLY", u"admin");
  common::structTaskScheduleInfo schedule{};
  TaskLogRange back{};
  DWORD word = 0;
  EXPECT_FALSE(ENG_GetTaskSchedule(&other, &schedule));
  EXPECT_FALSE(ENG_SetTaskSchedule(&other, &schedule));
  EXPECT_FALSE(ENG_AddTaskPurgeLogItem(&other, &range));
  EXPECT_FALSE(ENG_GetTaskPurgeLogItem(&other, &back));
  EXPECT_FALSE(ENG_GetTaskItemType(&other, 1, &word));
  EXPECT_FALSE(ENG_GetTaskItemTypeListMask(&other, &word));
  EXPECT_FALSE(ENG_DeleteTaskItems(&other, 8));
  EXPECT_FALSE(ENG_DeleteTask(&other));
  // This call returns a time instead of a BOOL, so a refusal shows as 0.
  EXPECT_EQ(ENG_GetTaskNextPerformTime(&other), 0u);
  EXPECT_TRUE(ENG_GetTaskItemTypeListMask(&task, &word)) << "the owner's calls still work";
}

TEST_F(TaskStoreTest, AFailedItemWriteLeavesNoKeyBehind) {
  const auto task = header(u"EXPORT");
  ASSERT_TRUE(ENG_NewTask(&task));
  const TaskLogRange range{0, 0xFFFF};
  // Arms a single failure: the next item write fails with a full disk, and the one after it goes
  // through. A leftover key would make the retry look like a second item of the same kind.
  failNextTaskItemWrite(err::kDiskFull);
  EXPECT_FALSE(ENG_AddTaskExportLogItem(&task, &range, u"report"));
  // The subkey is "T_" and the item type in hexadecimal: the export item has type 0x10, so its key
  // is T_10.
  EXPECT_FALSE(taskKey(u"EXPORT").openSubkey(u"T_10"));
  ASSERT_TRUE(ENG_AddTaskExportLogItem(&task, &range, u"report")) << "the kind is free again";
  DWORD mask = 0;
  EXPECT_TRUE(ENG_GetTaskItemTypeListMask(&task, &mask));
  EXPECT_EQ(mask, 0x10u);
}

TEST_F(TaskStoreTest, FileNamesGetTheirCsvExtensionWhenTheyHaveNoDot) {
  const auto task = header(u"LOGS");
  ASSERT_TRUE(ENG_NewTask(&task));
  const TaskLogRange range{};
  ASSERT_TRUE(ENG_AddTaskExportLogItem(&task, &range, u"weekly"));
  WCHAR name[256] = {};
  TaskLogRange back{};
  ASSERT_TRUE(ENG_GetTaskExportLogItem(&task, &back, name)) << lastError();
  EXPECT_EQ(std::u16string(name), u"weekly.CSV");

  const std::pair<std::u16string, std::u16string> names[] = {
      {u"weekly", u"weekly.CSV"},
      {u"weekly.txt", u"weekly.txt"},
      {std::u16string(300, u'a'), std::u16string(251, u'a') + u".CSV"},
  };
  for (const auto& [given, expected] : names) {
    // The returned string includes its terminator, hence the added zero in the comparison. The
    // 300-unit name is cut to 251, because 251 + 4 for ".CSV" + 1 for the zero makes 256.
    const std::u16string name = exportLogFileName(given.c_str());
    EXPECT_EQ(name, expected + u'\0');
  }

  common::structOutputTaskRunStatisticInfo statistic{};
  // Fills the field to its end, so there is neither a dot nor a terminator to find. The first 256
  // units are kept and the extension is written after them.
  std::fill(std::begin(statistic.wsFullPathName), std::end(statistic.wsFullPathName), u's');
  addStatisticFileExtension(statistic);
  EXPECT_EQ(std::u16string(statistic.wsFullPathName), std::u16string(256, u's') + u".CSV");
  ASSERT_TRUE(ENG_AddTaskRunStatisticItem(&task, &statistic));
  common::structOutputTaskRunStatisticInfo stat{};
  std::u16string_view short_name = u"Statistc";
  std::copy(short_name.begin(), short_name.end(), stat.wsFullPathName);
  addStatisticFileExtension(stat);
  EXPECT_EQ(std::u16string(stat.wsFullPathName), u"Statistc.CSV");
}

TEST_F(TaskStoreTest, OlderRecordFormsComeBackUpgradedAndStayStoredAsTheyWere) {
  const auto task = header(u"OLD");
  ASSERT_TRUE(ENG_NewTask(&task));
  STRUCT_NewVirusScanDirectorEx scan{};
  STRUCT_RealTimeConfigInfoEx realTime{};
  ASSERT_TRUE(ENG_AddTaskScanNowItem(&task, &scan, nullptr));
  ASSERT_TRUE(ENG_AddTaskSetRealTimeScanCfgItemEx(&task, &realTime));

  // Older forms written as an older console left them: bytes 0x11… with a marker at the end.
  auto oldForm = [](std::size_t size) {
    // The filler makes an upgraded word easy to tell apart: a bEnableRPE taken from old bytes
    // would read 0x11111111, not 1. The marker in the last byte shows how far the tail moved.
    std::vector<BYTE> bytes(size, 0x11);
    bytes[size - 1] = 0x7E;
    return bytes;
  };
  // Overwrites the record that the add call stored, leaving the item and its place in the order
  // alone. The marker at 1683 must come back at 1687, since the 4 new bytes sit before it.
  ASSERT_TRUE(taskKey(u"OLD").openSubkey(u"T_2")->setBinary(u"Data1", oldForm(1684)));
  STRUCT_NewVirusScanDirectorEx scanBack{};
  ASSERT_TRUE(ENG_GetTaskScanNowItem(&task, &scanBack, nullptr, 8)) << lastError();
  EXPECT_EQ(scanBack.bEnableRPE, 1u) << "the word inserted at 1620";
  EXPECT_EQ(reinterpret_cast<const BYTE*>(&scanBack)[1687], 0x7E) << "the rest moved up by 4";
  EXPECT_EQ(stored(u"OLD", u"T_2", u"Data1").size(), 1684u) << "the store keeps its form";
  DWORD listSize = 0;
  EXPECT_TRUE(ENG_GetTaskScanNowTargetFolderListSize(&task, &listSize));

  // The same insertion for the real-time record: 1704 bytes grow to 1708, and the marker moves
  // from 1703 to 1707.
  ASSERT_TRUE(taskKey(u"OLD").openSubkey(u"T_1")->setBinary(u"Data1", oldForm(1704)));
  STRUCT_RealTimeConfigInfoEx realTimeBack{};
  ASSERT_TRUE(ENG_GetTaskSetRealTimeScanCfgItemEx(&task, &realTimeBack)) << lastError();
  EXPECT_EQ(realTimeBack.structRealTimeConfigInfo.bEnableRPE, 1u);
  EXPECT_EQ(reinterpret_cast<const BYTE*>(&realTimeBack)[1707], 0x7E);

  ASSERT_TRUE(taskKey(u"OLD").openSubkey(u"T_1")->setBinary(u"Data1", oldForm(1636)));
  STRUCT_RealTimeConfigInfo plain{};
  ASSERT_TRUE(ENG_GetTaskSetRealTimeScanCfgItem(&task, &plain)) << lastError();
  EXPECT_EQ(plain.bEnableRPE, 1u);
  // Here the marker stays at its stored offset, 1635. Unlike the two longer forms, this one gains
  // its word without moving the bytes before it.
  EXPECT_EQ(reinterpret_cast<const BYTE*>(&plain)[1635], 0x7E);

  // A 1640-byte record read through the enhanced call leaves the enhanced part as it was.
  ASSERT_TRUE(taskKey(u"OLD").openSubkey(u"T_1")->setBinary(u"Data1", oldForm(1640)));
  STRUCT_RealTimeConfigInfoEx cleared{};
  // A value other than zero, so that clearing the enhanced part would be noticed as well as
  // overwriting it.
  cleared.structRealTimeEnhance.dwOleLayers = 0x55;
  ASSERT_TRUE(ENG_GetTaskSetRealTimeScanCfgItemEx(&task, &cleared));
  EXPECT_EQ(cleared.structRealTimeEnhance.dwOleLayers, 0x55u);

  // A record larger than the caller's record fails.
  ASSERT_TRUE(taskKey(u"OLD").openSubkey(u"T_1")->setBinary(u"Data1", oldForm(1800)));
  EXPECT_FALSE(ENG_GetTaskSetRealTimeScanCfgItemEx(&task, &cleared));
}

// Accepted lengths above 8 are 8 bytes plus whole entries of 528: 536 is one entry and 1592 is
// three. 9 and 535 leave a partial entry and fail. For 8 bytes or fewer the first word gives the
// answer, so {8, 0} yields 0 and {4, 8} yields 8; for 1592 bytes the length counts even though
// that word is 0.
TEST(TaskFolderListSize, StoredListsOfEverySize) {
  struct Case {
    std::size_t storedBytes;
    DWORD headWord;
    bool ok;
    DWORD size;
  };
  const Case cases[] = {
      {8, 8, true, 8},          {8, 0, true, 0},        {0, 0, true, 0},
      {536, 536, true, 536},    {8 + 528 * 3, 0, true, 8 + 528 * 3},
      {9, 9, false, 0},         {535, 535, false, 0},   {4, 8, true, 8},
  };
  for (const auto& c : cases) {
    std::vector<BYTE> stored(c.storedBytes, 0);
    // The empty case has no room for the first word, so the copy is skipped there.
    if (c.storedBytes >= 4) std::memcpy(stored.data(), &c.headWord, 4);
    auto size = storedFolderListSize(stored);
    EXPECT_EQ(size.ok(), c.ok) << c.storedBytes;
    if (size) {
      EXPECT_EQ(*size, c.size) << c.storedBytes;
    }
  }
}

}  // namespace
}  // namespace vg::engine::testing
