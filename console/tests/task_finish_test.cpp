// The task wizard's Finish sequence and its reads of a stored task, against the fake
// information server's task store: the commands in the order the fake received them.
#include <gtest/gtest.h>

#include <cstring>

#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/state/console_state.h"
#include "console/state/profile.h"
#include "console/tasks/task_save.h"
#include "console/tasks/wizard_pages.h"
#include "console/testing/fake_info_server.h"
#include "console/testing/fake_is_channel.h"
#include "console/testing/fake_scan_servers.h"
#include "console/testing/fake_tasks.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"
#include "testing/host_root.h"

namespace vg::console {
namespace {

using namespace protocol;
using testing::FakeInfoServer;
using testing::FakeTaskStore;

// The result the fake is told to answer in the failure tests. One of them checks that it reaches
// outcome.result unchanged.
constexpr DWORD kRefused = 0x20120426;

// Runs finishTask and readStoredTask over a real connection to a fake server, so a test can check
// both what the caller is told and which commands arrived. Each test has its own server, store and
// profile file.
class TaskFinishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setProfileFile(m_root.path() / "ADMIN.INI");
    ASSERT_TRUE(m_state.events.create());
    m_fake = std::make_unique<FakeInfoServer>();
    // The link below takes its address and port from the server, so the server must be listening
    // before the link is made. A failed ASSERT in SetUp keeps the test body from running.
    ASSERT_TRUE(m_fake->listening());
    m_tasks = std::make_unique<FakeTaskStore>(*m_fake);
    m_link = std::make_unique<testing::FakeIsChannel>(m_state, m_fake->address(), m_fake->port());
    ASSERT_TRUE(m_link->connected());
  }
  void TearDown() override {
    // Taken down in the reverse of the order in SetUp: the link closes while its server still
    // exists, and the store goes before the server it was built on.
    m_link.reset();
    m_tasks.reset();
    m_fake.reset();
  }

  static TaskEntry entry(const std::u16string& name, std::vector<std::string> servers,
                         std::vector<DWORD> kinds, bool scheduled) {
    TaskEntry task;
    (void)platform::copyToField(std::span<char16_t>(task.header.Name, 48), name);
    (void)platform::copyToField(std::span<char16_t>(task.header.Owner, 48), u"admin");
    task.header.OptionFlag = 1;
    // The order of the targets matters: folder lists are matched to servers by their index here.
    for (const auto& server : servers) task.targets.push_back(testing::serverRecord(server));
    // The kinds keep the order the test gave, which is also the order in which their item commands
    // are expected.
    task.itemKinds = std::move(kinds);
    task.schedule.bScheduled = scheduled ? 1 : 0;
    return task;
  }

  // Records for the kinds as the pages build them with their defaults.
  static WizardRecords records(const std::vector<DWORD>& kinds) {
    WizardRecords built;
    for (DWORD kind : kinds) {
      // The record starts as zero bytes of the size for its kind. Kinds other than 2 and 8 are
      // sent that way, since these tests look at their commands and not at their content.
      std::vector<std::byte> record(taskItemRecordSize(kind));
      if (kind == 2) {
        const auto scan = wizard::recordOfScanNowItem(wizard::newScanNowItem(u"EXE"));
        std::memcpy(record.data(), &scan, sizeof(scan));
      } else if (kind == 8) {
        const auto purge = wizard::purgeItemOf({.system = true}, 7);
        std::memcpy(record.data(), &purge, sizeof(purge));
      }
      built.items[kind] = record;
    }
    return built;
  }

  // The task commands the fake received, in order (0x9001-0x9033).
  std::vector<DWORD> taskCommands() const {
    // Keeps the commands of the task range and drops other traffic on the connection, so that the
    // tests can compare the whole sequence exactly.
    std::vector<DWORD> codes;
    for (const auto& request : m_fake->requests())
      if (request.code >= 0x9001 && request.code <= 0x9033) codes.push_back(request.code);
    return codes;
  }

  vg::testing::TempHostRoot m_root;
  // Declared before the link, which is built on this state, so the state is destroyed after it.
  ConsoleState m_state;
  std::unique_ptr<FakeInfoServer> m_fake;
  std::unique_ptr<FakeTaskStore> m_tasks;
  std::unique_ptr<testing::FakeIsChannel> m_link;
};

TEST_F(TaskFinishTest, CreateSendsTheTaskScheduleAndItemsInRunOrder) {
  // Kind 4 is put after 8 on purpose: the expected commands follow this list and not the numeric
  // order of the kinds.
  TaskEntry task = entry(u"nightly", {"SRV-A", "SRV-B"}, {2, 8, 4}, true);
  task.schedule.wFrequency = common::ZQ41_FREQUENCY_WEEK;
  task.schedule.wHour = 0;
  // The empty request leaves modify unset, which makes this a create.
  const FinishOutcome outcome = finishTask(nullptr, task, {}, records(task.itemKinds));
  EXPECT_TRUE(outcome.saved);
  EXPECT_EQ(outcome.message, 0);
  // One item command per kind serves both servers here, because neither has a folder list of its
  // own.
  EXPECT_EQ(taskCommands(), (std::vector<DWORD>{CMD_NEW_TASK, CMD_SET_TASK_SCHEDULE,
                                                CMD_ADD_TASK_TIMED_SCANNOW_ITEM,
                                                CMD_ADD_TASK_PURGE_LOG_ITEM,
                                                CMD_ADD_TASK_VIRUS_PATTERN_UPDATE_ITEM}));
  const auto stored = m_tasks->snapshot(u"nightly");
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->copies.size(), 2u);
  for (const auto& [server, copy] : stored->copies) {
    EXPECT_EQ(copy.schedule.wFrequency, common::ZQ41_FREQUENCY_WEEK) << server;
    EXPECT_EQ(copy.schedule.bScheduled, 1u) << server;
    ASSERT_EQ(copy.items.count(2), 1u) << server;
    // The scan-now item carries the empty folder list after its record.
    EXPECT_EQ(copy.items.at(2).size(), 1692u + 8u) << server;
    // The list is read from behind the 1692-byte record. Its first value, 8, equals the bytes the
    // empty list takes, and the second is 0. Copying the bytes out avoids assuming that the buffer
    // is aligned for DWORD.
    DWORD listHead[2]{};
    std::memcpy(listHead, copy.items.at(2).data() + 1692, 8);
    EXPECT_EQ(listHead[0], 8u);
    EXPECT_EQ(listHead[1], 0u);
  }
}

TEST_F(TaskFinishTest, ANameInUseIsRefusedWithoutADelete) {
  m_tasks->add(u"nightly", {"SRV-A"});
  TaskEntry task = entry(u"nightly", {"SRV-A"}, {8}, false);
  const FinishOutcome outcome = finishTask(nullptr, task, {}, records(task.itemKinds));
  EXPECT_FALSE(outcome.saved);
  EXPECT_EQ(outcome.message, kMsgTaskNameInUse);
  // The sequence ends at the refused create. A clean-up delete here would remove the existing task
  // that owns the name.
  EXPECT_EQ(taskCommands(), (std::vector<DWORD>{CMD_NEW_TASK}));
}

TEST_F(TaskFinishTest, ACreateThatAServerRefusedNamesItAndTakesTheHalfMadeTaskAway) {
  m_tasks->refuseOn(CMD_NEW_TASK, "SRV-B", kRefused);
  TaskEntry task = entry(u"nightly", {"SRV-A", "SRV-B"}, {8}, false);
  const FinishOutcome outcome = finishTask(nullptr, task, {}, records(task.itemKinds));
  EXPECT_FALSE(outcome.saved);
  EXPECT_EQ(outcome.message, kMsgCreateTaskFailed);
  EXPECT_EQ(outcome.server, "SRV-B");
  EXPECT_EQ(outcome.result, kRefused);
  // SRV-A had accepted the task before SRV-B refused it, so the delete undoes that half. No
  // schedule or item command is sent for a task that is being taken back.
  EXPECT_EQ(taskCommands(), (std::vector<DWORD>{CMD_NEW_TASK, CMD_DELETE_TASK}));
  EXPECT_FALSE(m_tasks->snapshot(u"nightly").has_value());
}

TEST_F(TaskFinishTest, SameNameModifyDeletesCreatesAndNamesTheServerThatFailed) {
  m_tasks->add(u"nightly", {"SRV-A", "SRV-B", "SRV-C"}, {8});
  m_tasks->refuseOn(CMD_NEW_TASK, "SRV-B", kRefused);
  // The new name differs from the stored one in case alone and still counts as the same name, so
  // the old task is deleted before the create.
  TaskEntry task = entry(u"NIGHTLY", {"SRV-A", "SRV-B", "SRV-C"}, {8}, false);
  FinishRequest request;
  request.modify = true;
  request.stored = m_tasks->snapshot(u"nightly")->header;
  const FinishOutcome outcome = finishTask(nullptr, task, request, records(task.itemKinds));
  // Unlike a plain create, a modify keeps what succeeded: the old task is already deleted, so
  // undoing the new one would leave nothing. SRV-B is reported and the other servers go on to the
  // schedule and item.
  EXPECT_TRUE(outcome.saved);
  EXPECT_EQ(outcome.message, kMsgTaskFailedOnServers);
  EXPECT_EQ(outcome.failedServers, "SRV-B");
  EXPECT_EQ(taskCommands(), (std::vector<DWORD>{CMD_DELETE_TASK, CMD_NEW_TASK,
                                                CMD_SET_TASK_SCHEDULE, CMD_ADD_TASK_PURGE_LOG_ITEM}));
  const auto stored = m_tasks->snapshot(u"NIGHTLY");
  ASSERT_TRUE(stored.has_value());
  // Three servers less the one that refused: SRV-A and SRV-C hold the task.
  EXPECT_EQ(stored->copies.size(), 2u);
}

TEST_F(TaskFinishTest, ModifyWhoseCreateFailsEverywhereSaysTheTaskIsGone) {
  m_tasks->add(u"nightly", {"SRV-A", "SRV-B"}, {8});
  m_tasks->refuseOn(CMD_NEW_TASK, "SRV-A", kRefused);
  m_tasks->refuseOn(CMD_NEW_TASK, "SRV-B", kRefused);
  TaskEntry task = entry(u"nightly", {"SRV-A", "SRV-B"}, {8}, false);
  FinishRequest request;
  request.modify = true;
  request.stored = task.header;
  const FinishOutcome outcome = finishTask(nullptr, task, request, records(task.itemKinds));
  EXPECT_FALSE(outcome.saved);
  // The delete went through before the create failed, so the old task is lost and the caller has
  // to be told, beyond the create error itself.
  EXPECT_TRUE(outcome.taskRemoved);
  EXPECT_EQ(outcome.message, kMsgCreateTaskFailed);
  // No second delete follows, since no server accepted the new task and there is nothing to undo.
  EXPECT_EQ(taskCommands(), (std::vector<DWORD>{CMD_DELETE_TASK, CMD_NEW_TASK}));
}

TEST_F(TaskFinishTest, RenameCreatesTheNewTaskThenDeletesTheOld) {
  m_tasks->add(u"old", {"SRV-A"}, {16});
  TaskEntry task = entry(u"new", {"SRV-A"}, {16}, false);
  FinishRequest request;
  request.modify = true;
  request.stored = m_tasks->snapshot(u"old")->header;
  const FinishOutcome outcome = finishTask(nullptr, task, request, records(task.itemKinds));
  EXPECT_TRUE(outcome.saved);
  EXPECT_EQ(outcome.message, 0);
  // With a new name the two tasks can exist side by side, so the create goes first and the old
  // task is still stored until the new one has been accepted.
  EXPECT_EQ(taskCommands(), (std::vector<DWORD>{CMD_NEW_TASK, CMD_DELETE_TASK, CMD_SET_TASK_SCHEDULE,
                                                CMD_ADD_TASK_EXPORT_LOG_ITEM}));
  // The command list does not show which task was deleted, so the name is checked separately.
  EXPECT_EQ(m_tasks->requestsFor(u"old", CMD_DELETE_TASK), 1);
  EXPECT_FALSE(m_tasks->snapshot(u"old").has_value());
  EXPECT_TRUE(m_tasks->snapshot(u"new").has_value());
}

TEST_F(TaskFinishTest, AServerThatRefusesAnItemIsNamedInTheNotice) {
  // The task itself is created on both servers; the refusal comes later, at the item. That is why
  // saved stays true and SRV-B is just listed as failed.
  m_tasks->refuseOn(CMD_ADD_TASK_PURGE_LOG_ITEM, "SRV-B", kRefused);
  TaskEntry task = entry(u"purge", {"SRV-A", "SRV-B"}, {8}, false);
  const FinishOutcome outcome = finishTask(nullptr, task, {}, records(task.itemKinds));
  EXPECT_TRUE(outcome.saved);
  EXPECT_EQ(outcome.message, kMsgTaskFailedOnServers);
  EXPECT_EQ(outcome.failedServers, "SRV-B");
}

TEST_F(TaskFinishTest, AFailedItemCommandEndsInTheErrorMessage) {
  // Here the command as a whole fails, not one server's part in it, so the outcome is the general
  // error with no list of servers.
  m_tasks->failNext(CMD_ADD_TASK_PURGE_LOG_ITEM, kRefused);
  // Kind 16 follows 8 so that there is a command left to send after the failing one.
  TaskEntry task = entry(u"purge", {"SRV-A"}, {8, 16}, false);
  const FinishOutcome outcome = finishTask(nullptr, task, {}, records(task.itemKinds));
  EXPECT_TRUE(outcome.saved);
  EXPECT_EQ(outcome.message, kMsgOperationFailed);
  // The sequence went on after the failure.
  EXPECT_EQ(taskCommands().back(), CMD_ADD_TASK_EXPORT_LOG_ITEM);
}

TEST_F(TaskFinishTest, SelectedFoldersGoToEachServerWithItsOwnList) {
  TaskEntry task = entry(u"folders", {"SRV-A", "SRV-B"}, {2}, true);
  WizardRecords built;
  wizard::ScanNowItem item = wizard::newScanNowItem(u"EXE");
  item.target.choice = 1;
  const auto scan = wizard::recordOfScanNowItem(item);
  const auto* scanBytes = reinterpret_cast<const std::byte*>(&scan);
  built.items[2].assign(scanBytes, scanBytes + sizeof(scan));
  built.selectedFolders = true;
  // One list per target, in the order of the targets: index 0 is for SRV-A with one folder, index
  // 1 for SRV-B with two.
  built.folders.resize(2);
  TaskFolderRecord folder{};
  (void)platform::copyToField(std::span<char16_t>(folder.wszFolder, 262), u"C:\\Data");
  folder.bIncludeSub = 1;
  built.folders[0] = {folder};
  built.folders[1] = {folder, folder};
  const FinishOutcome outcome = finishTask(nullptr, task, {}, built);
  EXPECT_TRUE(outcome.saved);
  // The item command appears twice because the servers' lists differ, so each server gets the
  // record with its own folders behind it.
  EXPECT_EQ(taskCommands(), (std::vector<DWORD>{CMD_NEW_TASK, CMD_SET_TASK_SCHEDULE,
                                                CMD_ADD_TASK_TIMED_SCANNOW_ITEM,
                                                CMD_ADD_TASK_TIMED_SCANNOW_ITEM}));
  const auto stored = m_tasks->snapshot(u"folders");
  ASSERT_TRUE(stored.has_value());
  // The store's keys are in lower case although the task names the servers in upper case. One
  // folder gives 1692 + 8 + 528 = 2228 bytes, and two give 2756.
  EXPECT_EQ(stored->copies.at("srv-a").items.at(2).size(), 1692u + 8 + 528);
  EXPECT_EQ(stored->copies.at("srv-b").items.at(2).size(), 1692u + 8 + 2 * 528);

  // Read back for a change: the schedule, the item and each server's folders.
  TaskEntry again = entry(u"folders", {"SRV-A", "SRV-B"}, {2}, true);
  // Rearranges the stored data for reading: a create sends record and folder list as one block,
  // while here the shared record goes under the task and each list under its server's copy. The
  // block is split at byte 1692, so the 8-byte head stays with the list.
  m_tasks->change(u"folders", [](testing::FakeTask& stored) {
    stored.items[2] = stored.copies.at("srv-a").items.at(2);
    stored.items[2].resize(1692);
    for (auto& [name, copy] : stored.copies) {
      copy.folders = std::vector<std::byte>(copy.items.at(2).begin() + 1692, copy.items.at(2).end());
    }
  });
  const StoredTask read = readStoredTask(nullptr, again);
  EXPECT_TRUE(read.scheduleRead);
  ASSERT_EQ(read.items.count(2), 1u);
  // The lists come back in the order of the targets, so their sizes of one and two show that the
  // servers were not swapped.
  ASSERT_EQ(read.folders.size(), 2u);
  EXPECT_EQ(read.folders[0].size(), 1u);
  EXPECT_EQ(read.folders[1].size(), 2u);
  EXPECT_EQ(std::u16string(read.folders[1][1].wszFolder), u"C:\\Data");
}

}  // namespace
}  // namespace vg::console
