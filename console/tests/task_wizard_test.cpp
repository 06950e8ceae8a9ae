// The task wizard, the "Create New Tasks" and "Modify Task" dialogs, driven by control id
// offscreen against the fake information server; pictures of every page.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <mutex>

#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/messages/user_prompts.h"
#include "console/settings/scan_commands.h"
#include "console/state/console_state.h"
#include "console/state/profile.h"
#include "console/tasks/new_task_view.h"
#include "console/tasks/task_item_rows.h"
#include "console/tasks/task_wizard.h"
#include "console/testing/dialog_driver.h"
#include "console/testing/fake_info_server.h"
#include "console/testing/fake_is_channel.h"
#include "console/testing/fake_scan_servers.h"
#include "console/testing/fake_tasks.h"
#include "platform/core/text.h"
#include "platform/sync/named_objects.h"
#include "protocol/is_commands.h"
#include "testing/host_root.h"
#include "testing/qt_screenshot.h"

namespace vg::console {
namespace {

using namespace protocol;

// Answers at once instead of opening a real message box, which would block a test with nobody
// there to press a button. SetUp installs it as the current prompts, so the wizard's refusals and
// errors land in shown, in the order they were raised.
class Prompts final : public UserPrompts {
 public:
  // Yes/No questions get Yes and the other button sets get OK. Caption and icon are dropped, so
  // tests can check only the body text.
  int messageBox(const QString& text, const QString&, BoxIcon, BoxButtons buttons) override {
    shown.push_back(text);
    return buttons == BoxButtons::YesNo ? IDYES : IDOK;
  }
  // Collects over the whole test and is not cleared between steps. back() needs at least one
  // entry, and an older text can still be last, so tests that must prove a new prompt, or none,
  // compare size() before and after.
  std::vector<QString> shown;
};

// Looks the widget up by object name, the control id in decimal. A missing id or a widget of
// another type gives null, which callers dereference straight away. Ids repeat between pages: 1142
// is on both the export and statistics pages, 1083 on both the print and final pages. So pass the
// page wanted, not the whole wizard.
template <typename T>
T* control(QWidget* parent, int id) {
  return parent->findChild<T*>(QString::number(id));
}

// Gives each test its own profile file, console state, recorded prompts and a fake server with a
// connected channel. Tests build a TaskEntry with entry(), drive a CWZSequence over m_state, then
// look at m_prompts, taskCommands() or the m_tasks snapshot.
class TaskWizardTest : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body, but TearDown still runs, so TearDown must cope with
  // pointers that were not set yet.
  void SetUp() override {
    // Comes first so that profiles are read from and written to the temporary root, not a file
    // shared between tests.
    setProfileFile(m_root.path() / "ADMIN.INI");
    ASSERT_TRUE(m_state.events.create());
    UserPrompts::setCurrent(&m_prompts);
    m_fake = std::make_unique<testing::FakeInfoServer>();
    ASSERT_TRUE(m_fake->listening());
    // The scan servers and the task store both attach to the fake, so they exist before the
    // channel connects and the first request can arrive.
    m_scans = std::make_unique<testing::FakeScanServers>(*m_fake);
    m_tasks = std::make_unique<testing::FakeTaskStore>(*m_fake);
    // Takes the address and port from the fake, which therefore has to be listening already.
    m_link = std::make_unique<testing::FakeIsChannel>(m_state, m_fake->address(), m_fake->port());
    ASSERT_TRUE(m_link->connected());
  }
  void TearDown() override {
    // Reverse order of SetUp: the channel closes while its server still runs, and the fake goes
    // last because the task store and the scan servers were built on it.
    m_link.reset();
    m_tasks.reset();
    m_scans.reset();
    m_fake.reset();
    // The current prompts pointer is global and m_prompts dies with the fixture, so leaving it set
    // would dangle into the next test.
    UserPrompts::setCurrent(nullptr);
  }

  // Builds the wizard's input. The kinds keep the order given, which is also the order of their
  // pages. Passing {} for servers and a name in otherOs gives a task with other-OS targets alone.
  static TaskEntry entry(std::vector<DWORD> kinds, bool scheduled,
                         std::vector<std::string> servers = {"SRV-A", "SRV-B"},
                         std::vector<std::string> otherOs = {}) {
    TaskEntry task;
    task.itemKinds = std::move(kinds);
    task.schedule.bScheduled = scheduled ? 1 : 0;
    for (const auto& name : servers) task.targets.push_back(testing::serverRecord(name));
    for (const auto& name : otherOs)
      task.targets.push_back(testing::serverRecord(name, nodelink::kServerTypeOtherOsTcp));
    return task;
  }

  // Keeps the requests with codes 0x9001 to 0x9033, both ends included, in order of arrival. Other
  // traffic is left out, so a test can compare the exact sequence of task commands.
  std::vector<DWORD> taskCommands() const {
    std::vector<DWORD> codes;
    for (const auto& request : m_fake->requests())
      if (request.code >= 0x9001 && request.code <= 0x9033) codes.push_back(request.code);
    return codes;
  }

  // Works on the current page, so the final page must be showing; elsewhere the lookup of 1082 can
  // give null.
  static void name(CWZSequence& wizard, const QString& task, const QString& owner = "admin") {
    control<QLineEdit>(wizard.currentPage(), 1082)->setText(task);
    control<QLineEdit>(wizard.currentPage(), 1083)->setText(owner);
  }

  // Members are destroyed in reverse order of declaration, so the temporary root and the state
  // outlive the channel and the fakes that use them.
  vg::testing::TempHostRoot m_root;
  ConsoleState m_state;
  Prompts m_prompts;
  std::unique_ptr<testing::FakeInfoServer> m_fake;
  std::unique_ptr<testing::FakeScanServers> m_scans;
  std::unique_ptr<testing::FakeTaskStore> m_tasks;
  std::unique_ptr<testing::FakeIsChannel> m_link;
};

TEST_F(TaskWizardTest, PagesTitlesAndTheWelcomeColumns) {
  // With no items and no schedule just the welcome and final pages remain, which shows the button
  // states at both ends in one step.
  TaskEntry none = entry({}, false);
  CWZSequence empty(none, false, &m_state);
  EXPECT_EQ(empty.pageCount(), 2);
  EXPECT_FALSE(control<QPushButton>(&empty, CWZSequence::kBack)->isEnabled());
  EXPECT_TRUE(control<QPushButton>(&empty, CWZSequence::kNext)->isEnabled());
  empty.next();
  EXPECT_EQ(empty.currentPage()->objectName(), QStringLiteral("124"));
  EXPECT_TRUE(control<QPushButton>(&empty, CWZSequence::kFinish)->isEnabled());
  EXPECT_FALSE(control<QPushButton>(&empty, CWZSequence::kNext)->isEnabled());

  TaskEntry task = entry({2, 32}, true);
  CWZSequence wizard(task, false, &m_state);
  // Nine pages: welcome, schedule, five for Scan Now (target, profile, options, actions, summary),
  // one for printing and the final page.
  ASSERT_EQ(wizard.pageCount(), 9);
  const char* pages[] = {"11169", "11154", "119", "120", "11142", "11141", "123", "11158", "124"};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(wizard.page(i)->objectName(), QString::fromLatin1(pages[i]));
  // The list counts steps, not pages: the schedule and the closing page are entries beside the two
  // items, so nine pages give four lines. All four fit in the first column, so the second stays
  // empty.
  EXPECT_EQ(control<QLabel>(wizard.page(0), 1199)->text(),
            QStringLiteral("1. Scheduled setting\r\n2. Scan Now\r\n3. Print logs\r\n4. Task Information"));
  EXPECT_TRUE(control<QLabel>(wizard.page(0), 1200)->text().isEmpty());
  vg::testing::saveScreenshot(&wizard, "task_wizard_welcome");
  wizard.next();
  EXPECT_EQ(wizard.bandTitle(), QStringLiteral("Step 1: Scheduled setting"));
  // Each frequency changes which fields apply: the hour field 1151 is off just at index 3, and
  // combo 1149 is on just at index 1.
  for (int frequency = 0; frequency < 4; ++frequency) {
    control<QComboBox>(wizard.currentPage(), 1148)->setCurrentIndex(frequency);
    EXPECT_EQ(control<QLineEdit>(wizard.currentPage(), 1151)->isEnabled(), frequency != 3);
    EXPECT_EQ(control<QComboBox>(wizard.currentPage(), 1149)->isEnabled(), frequency == 1);
    vg::testing::saveScreenshot(&wizard, "task_wizard_schedule_" + std::to_string(frequency));
  }
  wizard.next();
  // The 2 is the entry's number in the welcome list and the 1 is the first page within that item.
  // The schedule step has a single page and so no second number.
  EXPECT_EQ(wizard.bandTitle(), QStringLiteral("Step 2 - 1: Scan Now"));
  vg::testing::saveScreenshot(&wizard, "task_wizard_scan_now_target");
}

TEST_F(TaskWizardTest, CreateAPurgeTaskByControlId) {
  TaskEntry task = entry({8}, false);
  CWZSequence wizard(task, false, &m_state);
  wizard.next();
  // The pointer stays good through the refusals below, because a refused next() leaves the wizard
  // on the same page.
  QWidget* purge = wizard.currentPage();
  EXPECT_EQ(purge->objectName(), QStringLiteral("11157"));
  // Nothing ticked: 3510; -1 days: 3511.
  wizard.next();
  EXPECT_EQ(m_prompts.shown.back(), QStringLiteral("Please select at least one category before continuing."));
  control<QCheckBox>(purge, 1033)->setChecked(true);
  control<QLineEdit>(purge, 1037)->setText("-1");
  wizard.next();
  EXPECT_EQ(m_prompts.shown.back(), QStringLiteral("Please enter an integer between 0 and 10000."));
  // Zero is the lowest value the prompt allows, so this checks the edge of the range: -1 was
  // refused, 0 moves on to page index 2.
  control<QLineEdit>(purge, 1037)->setText("0");
  vg::testing::saveScreenshot(&wizard, "task_wizard_purge");
  wizard.next();
  ASSERT_EQ(wizard.currentIndex(), 2);
  // A backslash is refused in a task name. The wizard stays open on its final page, so the name
  // can be corrected and finish() called again.
  name(wizard, "a\\b");
  wizard.finish();
  EXPECT_EQ(m_prompts.shown.back(), QStringLiteral("Invalid task name."));
  // The outer spaces are dropped before sending: the snapshot below finds the task as "weekly
  // purge", with the inner space kept.
  name(wizard, "  weekly purge ");
  vg::testing::saveScreenshot(&wizard, "task_wizard_final");
  wizard.finish();
  EXPECT_EQ(wizard.result(), CWZSequence::kFinished);
  // The whole sequence is compared. The schedule command is sent although the task is unscheduled,
  // and each command goes once although there are two target servers.
  EXPECT_EQ(taskCommands(), (std::vector<DWORD>{CMD_NEW_TASK, CMD_SET_TASK_SCHEDULE,
                                                CMD_ADD_TASK_PURGE_LOG_ITEM}));
  const auto stored = m_tasks->snapshot(u"weekly purge");
  ASSERT_TRUE(stored.has_value());
  // The store keys its copies by lower-case server name, so the target "SRV-A" is found as
  // "srv-a". The item is keyed by its kind, 8.
  const auto& item = stored->copies.at("srv-a").items.at(8);
  DWORD words[2]{};
  // The stored item is raw bytes, so its first eight are copied into two words: 0, the number of
  // days entered, and 0x08, the mask with box 1033 alone ticked.
  std::memcpy(words, item.data(), 8);
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], 0x08u);
}

// The pages are welcome 0, profile 1, real-time options 2, actions 3, summary 4 and final 5. With
// scanning off there are no actions to choose, so next() goes from 2 to 4.
TEST_F(TaskWizardTest, RealtimeOffSkipsTheActionsAndBackRetracesTheJump) {
  TaskEntry task = entry({1}, false);
  CWZSequence wizard(task, false, &m_state);
  wizard.next();  // the profile page: no stored profile, so only the own-options choice
  EXPECT_FALSE(control<QRadioButton>(wizard.currentPage(), 1074)->isEnabled());
  vg::testing::saveScreenshot(&wizard, "task_wizard_profile_empty");
  wizard.next();
  ASSERT_EQ(wizard.currentPage()->objectName(), QStringLiteral("11155"));
  vg::testing::saveScreenshot(&wizard, "task_wizard_realtime");
  // click() is used because it emits clicked() as a user's press does, while setChecked() emits
  // toggled() alone.
  control<QCheckBox>(wizard.currentPage(), 102)->click();
  EXPECT_FALSE(control<QCheckBox>(wizard.currentPage(), 1000)->isEnabled());
  wizard.next();
  EXPECT_EQ(wizard.currentPage()->objectName(), QStringLiteral("123"));
  EXPECT_EQ(wizard.currentIndex(), 4);
  vg::testing::saveScreenshot(&wizard, "task_wizard_summary");
  // Going back follows the path taken, not the index minus one: from 4 it returns to 2, past the
  // actions page that was not visited.
  wizard.back();
  EXPECT_EQ(wizard.currentIndex(), 2);
}

TEST_F(TaskWizardTest, AChosenProfileIsTheRowsRecordAndJumpsPastTheKindsPages) {
  // Stored in the order Zeta, Alpha; the list shows Alpha first.
  for (const auto& [profileName, priority] : {std::pair{u"Zeta", 1u}, std::pair{u"Alpha", 3u}}) {
    ScanNowProfileRecord profile{};
    (void)platform::copyToField(std::span<char16_t>(profile.szProfileName, 48), std::u16string(profileName));
    // Priority 1 means high, and Alpha gets 3, so the priority button on the options page tells
    // which of the two records was loaded.
    profile.ScanPriority = priority;
    profile.ScanAllFileTypes = 1;
    profile.ScanNowEnhance.Enhance.dwEnhanceSignature = engine::kScanNowEnhanceSignature;
    // addProfile takes the record as raw bytes and returns 0 on success. Both profiles must be
    // stored before the wizard reaches its profile page and lists them.
    ASSERT_EQ(addProfile(ProfileKind::ScanNow, std::as_bytes(std::span(&profile, 1))), 0u);
  }
  TaskEntry task = entry({2}, false);
  CWZSequence wizard(task, false, &m_state);
  wizard.next();
  wizard.next();
  QWidget* profiles = wizard.currentPage();
  ASSERT_EQ(profiles->objectName(), QStringLiteral("120"));
  auto* list = control<QListWidget>(profiles, 1076);
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), QStringLiteral("Alpha"));
  EXPECT_EQ(control<QTreeWidget>(profiles, 1077)->columnCount(), 2);
  control<QRadioButton>(profiles, 1074)->click();
  // The sorted row and the stored position differ on purpose. Row 1 shows Zeta, stored at position
  // 0; using the row as a stored position would load Alpha, and the high priority check at the end
  // would fail.
  list->setCurrentRow(1);  // "Zeta"
  EXPECT_GT(control<QTreeWidget>(profiles, 1077)->topLevelItemCount(), 0);
  vg::testing::saveScreenshot(&wizard, "task_wizard_profile");
  // A stored profile already holds the options and actions, so next() goes from page 2 past
  // options 3, actions 4 and summary 5 to the final page 6.
  wizard.next();
  EXPECT_EQ(wizard.currentPage()->objectName(), QStringLiteral("124"));
  wizard.back();
  EXPECT_EQ(wizard.currentIndex(), 2);
  // Zeta's high priority reached the options page.
  EXPECT_TRUE(control<QRadioButton>(wizard.page(3), 1064)->isChecked());
}

TEST_F(TaskWizardTest, OptionPagesFollowTheTargetsAndTheHours) {
  // The only target here is an other-OS server. The second half repeats the walk with ordinary
  // servers, so the two option pages can be compared.
  TaskEntry task = entry({2}, false, {}, {"NW-1"});
  CWZSequence wizard(task, false, &m_state);
  wizard.next();
  vg::testing::saveScreenshot(&wizard, "task_wizard_scan_now_target_other_os");
  // Selected folders with a server that has none: 3462 names it.
  control<QRadioButton>(wizard.currentPage(), 1010)->click();
  EXPECT_TRUE(control<QPushButton>(wizard.currentPage(), 1011)->isEnabled());
  wizard.next();
  // Checks just the server name in brackets, since the rest of the text does not matter to the
  // rule.
  EXPECT_TRUE(m_prompts.shown.back().contains(QStringLiteral("[NW-1]")));
  // This choice needs no folder list, so the next two steps lead through the profile page to the
  // options page.
  control<QRadioButton>(wizard.currentPage(), 1009)->click();
  wizard.next();
  wizard.next();
  QWidget* options = wizard.currentPage();
  ASSERT_EQ(options->objectName(), QStringLiteral("11142"));
  EXPECT_FALSE(control<QCheckBox>(options, 1307)->isEnabled());
  EXPECT_FALSE(control<QCheckBox>(options, 1127)->isChecked());
  EXPECT_FALSE(control<QCheckBox>(options, 1349)->isEnabled());
  // isVisibleTo() asks whether the widget would show if the page did, so the answer does not
  // depend on the wizard being on screen.
  EXPECT_TRUE(control<QWidget>(options, 1206)->isVisibleTo(options));
  vg::testing::saveScreenshot(&wizard, "task_wizard_scan_now_options_other_os");

  TaskEntry windows = entry({2}, false);
  CWZSequence second(windows, false, &m_state);
  second.next();
  second.next();
  second.next();
  // Now points into the second wizard; the first one's options page is finished with.
  options = second.currentPage();
  EXPECT_FALSE(control<QWidget>(options, 1206)->isVisibleTo(options));
  // Ticking 1307 brings the hours field 1008 into use, so its range of 1 to 99 is checked on
  // leaving the page.
  control<QCheckBox>(options, 1307)->click();
  control<QLineEdit>(options, 1008)->setText("0");
  second.next();
  EXPECT_EQ(m_prompts.shown.back(), QStringLiteral("Please enter an integer between 1 and 99."));
  control<QLineEdit>(options, 1008)->setText("150");
  // Back does not validate: it leaves the page although 150 is out of range, and the text and tick
  // are kept as entered.
  second.back();
  EXPECT_TRUE(control<QCheckBox>(options, 1307)->isChecked());
  EXPECT_EQ(control<QLineEdit>(options, 1008)->text(), QStringLiteral("150"));
  vg::testing::saveScreenshot(&second, "task_wizard_scan_now_options");
  // The first call returns from the profile page to the options page. The second tries to leave it
  // and is refused, so the index stays at 3.
  second.next();
  second.next();
  EXPECT_EQ(second.currentIndex(), 3);  // 150 refused again
  control<QLineEdit>(options, 1008)->setText("12");
  second.next();
  EXPECT_EQ(second.currentPage()->objectName(), QStringLiteral("11141"));
  vg::testing::saveScreenshot(&second, "task_wizard_actions");
}

TEST_F(TaskWizardTest, LogPagesAndTheirChecks) {
  TaskEntry task = entry({4, 16, 32, 64}, false);
  CWZSequence wizard(task, false, &m_state);
  wizard.next();
  vg::testing::saveScreenshot(&wizard, "task_wizard_update");
  // Clears every category ticked by default so that the refusal can be reached. Box 1237 is not in
  // the list; ticking it alone is then enough to pass.
  for (int id : {1235, 1236, 1358, 1360, 1359, 1361}) control<QCheckBox>(wizard.currentPage(), id)->setChecked(false);
  wizard.next();
  EXPECT_EQ(m_prompts.shown.back(), QStringLiteral("Please select at least one category before continuing."));
  control<QCheckBox>(wizard.currentPage(), 1237)->setChecked(true);
  wizard.next();
  vg::testing::saveScreenshot(&wizard, "task_wizard_export");
  wizard.next();
  EXPECT_EQ(m_prompts.shown.back(), QStringLiteral("Fill in all the blank fields before proceeding."));
  control<QLineEdit>(wizard.currentPage(), 1142)->setText("logs");
  wizard.next();
  QWidget* print = wizard.currentPage();
  ASSERT_EQ(print->objectName(), QStringLiteral("11158"));
  vg::testing::saveScreenshot(&wizard, "task_wizard_print");
  auto* printers = control<QListWidget>(print, 1181);
  // Adds its own entry, so the test does not depend on the printers of the host; the last row is
  // the new one, whatever stood before it.
  printers->addItem(QStringLiteral("office-laser"));
  printers->setCurrentRow(printers->count() - 1);
  // Return in the list must take the printer into the name field and not act as the wizard's Next
  // button, so the page is checked afterwards too.
  QTest::keyClick(printers, Qt::Key_Return);
  EXPECT_EQ(control<QLineEdit>(print, 1171)->text(), QStringLiteral("office-laser"));
  EXPECT_EQ(wizard.currentPage(), print);
  control<QLineEdit>(print, 1171)->setText("printer");
  // A user name without a password is refused, while neither is needed for the printer name itself
  // to be accepted into the field.
  control<QLineEdit>(print, 1083)->setText("user");
  wizard.next();
  EXPECT_EQ(m_prompts.shown.back(), QStringLiteral("Fill in all the blank fields before proceeding."));
  control<QLineEdit>(print, 1084)->setText("pw");
  wizard.next();
  QWidget* statistics = wizard.currentPage();
  ASSERT_EQ(statistics->objectName(), QStringLiteral("11159"));
  // Choosing output to a file swaps the fields: the file name 1142 is enabled and the printer name
  // 1171 disabled.
  control<QRadioButton>(statistics, 1141)->click();
  EXPECT_TRUE(control<QLineEdit>(statistics, 1142)->isEnabled());
  EXPECT_FALSE(control<QLineEdit>(statistics, 1171)->isEnabled());
  control<QLineEdit>(statistics, 1142)->setText("stats");
  vg::testing::saveScreenshot(&wizard, "task_wizard_statistics");
  wizard.next();
  name(wizard, "logs");
  wizard.finish();
  EXPECT_EQ(wizard.result(), CWZSequence::kFinished);
  const auto stored = m_tasks->snapshot(u"logs");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->kinds, (std::vector<DWORD>{4, 16, 32, 64}));
  // The export name got its ".CSV"; the print password went enciphered.
  const auto& exported = stored->items.at(16);
  // The file name begins 8 bytes into the item and is read as UTF-16 up to its terminating null,
  // so "logs" is expected back as "logs.CSV".
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(exported.data() + 8)), u"logs.CSV");
  const auto& printed = stored->items.at(32);
  // The password field starts at byte 106, which is 8 + 98. rfind with position 0 can match at the
  // very start alone, so this tests the prefix and not the enciphered text behind it.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(printed.data() + 8 + 98)).rfind(u"!CRYPT!", 0), 0u);
}

TEST_F(TaskWizardTest, SameNameModifyAgainstTheFakeNamesTheServerThatFailed) {
  m_tasks->add(u"nightly", {"SRV-A", "SRV-B", "SRV-C"}, {8}, true);
  // Just the create command fails, and just on SRV-C. The other two servers accept, so the wizard
  // still finishes and the failure is told in a prompt.
  m_tasks->refuseOn(CMD_NEW_TASK, "SRV-C", 0x20120426);
  TaskEntry task = entry({8}, true, {"SRV-A", "SRV-B", "SRV-C"});
  // The header of the stored task gives the wizard the name and schedule it is to modify, so it
  // must be copied before the wizard is built.
  task.header = m_tasks->snapshot(u"nightly")->header;
  CWZSequence wizard(task, true, &m_state);
  // The stored schedule (daily, 3:30) reached its page.
  EXPECT_EQ(control<QComboBox>(wizard.page(1), 1148)->currentIndex(), 2);
  EXPECT_EQ(control<QLineEdit>(wizard.page(1), 1151)->text(), QStringLiteral("3"));
  wizard.next();
  wizard.next();
  // The purge page lets nobody past without a category, so one is ticked here.
  control<QCheckBox>(wizard.currentPage(), 1031)->setChecked(true);
  wizard.next();
  // The name is locked when modifying, which is why finishing deletes the old task and creates it
  // again under the same name.
  EXPECT_FALSE(control<QLineEdit>(wizard.currentPage(), 1082)->isEnabled());
  EXPECT_EQ(control<QLineEdit>(wizard.currentPage(), 1082)->text(), QStringLiteral("nightly"));
  wizard.finish();
  EXPECT_EQ(wizard.result(), CWZSequence::kFinished);
  const auto codes = taskCommands();
  const std::vector<DWORD> tail{CMD_DELETE_TASK, CMD_NEW_TASK, CMD_SET_TASK_SCHEDULE,
                                CMD_ADD_TASK_PURGE_LOG_ITEM};
  // Guards the codes.end() - 4 below, which would run before the start of a shorter list.
  ASSERT_GE(codes.size(), tail.size());
  // Compares the last four commands alone, since other task commands may come earlier. The delete
  // must precede the create because both use the same name.
  EXPECT_EQ(std::vector<DWORD>(codes.end() - 4, codes.end()), tail);
  EXPECT_TRUE(m_prompts.shown.back().contains(QStringLiteral("SRV-C")));
}

TEST_F(TaskWizardTest, ALostTaskIsToldOnCancelAndTheListReloads) {
  m_tasks->add(u"nightly", {"SRV-A"}, {8});
  // SRV-A is the single target, so unlike the test above no server takes the new task. The old one
  // has been deleted by then, finish() does not complete and the wizard stays open.
  m_tasks->refuseOn(CMD_NEW_TASK, "SRV-A", 0x20120426);
  TaskEntry task = entry({8}, false, {"SRV-A"});
  task.header = m_tasks->snapshot(u"nightly")->header;
  CWZSequence wizard(task, true, &m_state);
  wizard.next();
  control<QCheckBox>(wizard.currentPage(), 1033)->setChecked(true);
  wizard.next();
  wizard.finish();
  EXPECT_NE(wizard.result(), CWZSequence::kFinished);
  (void)m_state.events.hTaskRefreshEvent.reset();
  // finish() may have raised prompts of its own, so the count is taken here to show that
  // cancelling adds exactly one.
  const std::size_t before = m_prompts.shown.size();
  wizard.reject();
  ASSERT_EQ(m_prompts.shown.size(), before + 1);
  EXPECT_TRUE(m_prompts.shown.back().contains(QStringLiteral("nightly")));
  // A timeout of 0 just polls. The event was reset after finish(), so a signal found now comes
  // from reject().
  EXPECT_EQ(platform::waitOne(m_state.events.hTaskRefreshEvent, 0), platform::kWaitObject0);
}

// Writes each row as "label | value", the same form as treeRows(), so computed rows and rows on
// screen can be compared directly.
QStringList rowTexts(const AttributeRows& rows) {
  QStringList texts;
  for (const auto& [label, value] : rows) texts << label + QStringLiteral(" | ") + value;
  return texts;
}

// Reads the top-level items alone, label from column 0 and value from column 1; child items would
// not be seen.
QStringList treeRows(QTreeWidget* tree) {
  QStringList texts;
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    texts << tree->topLevelItem(i)->text(0) + QStringLiteral(" | ") + tree->topLevelItem(i)->text(1);
  return texts;
}

// A template because the Scan Now and real-time records share these field names. The tests show
// the values as 1 Delete, 2 Clean, 3 Bypass and 5 Quarantine. Backup is switched on each time, but
// its row shows up only where an action is Clean.
template <typename Profile>
void setActions(Profile& profile, DWORD boot, DWORD file, DWORD macro, DWORD fileFail, DWORD macroFail) {
  profile.ActionForBoot = boot;
  profile.BackupBeforeClean = 1;
  profile.ActionForFile = file;
  profile.ActionForMacro = macro;
  profile.ActionOnCleanFailForFile = fileFail;
  profile.ActionOnCleanFailForMacro = macroFail;
}

// One record is changed step by step between the checks, so each expected list depends on the
// settings made above it.
TEST(ProfileSummaryRowsTest, ScanNowRowsInTheTablesOrder) {
  ScanNowProfileRecord profile{};
  profile.EnableRPE = 1;
  (void)platform::copyToField(std::span<char16_t>(profile.SelectedFileExtentionList, 258), u"EXE;COM");
  profile.ScanCompressFile = 1;
  profile.DecompressLayer = 3;
  profile.ScanMacFileTypes = 2;
  profile.ScanPriority = 2;
  // Boot and file are Clean, macro is Delete. Only the file action gets a clean-fail row,
  // Quarantine; macro is not cleaned, so its fail value 0 gives none.
  setActions(profile, 2, 2, 1, 5, 0);
  // A reference, so the changes made through it further down reach the profile as well.
  auto& block = profile.ScanNowEnhance.Enhance;
  block.bLimitExtractFileCount = 1;
  block.dwExtractFileCountLimit = 500;
  block.dwExtractRatioLimit = 99;  // switched off: no row
  block.bLimitExtractFileSize = 1;
  block.dwExtractFileSizeLimitMB = 10;
  block.bScanOleLayers = 1;
  block.dwOleLayers = 2;
  // The limit is in seconds and the row in whole hours: 7200 / 3600 = 2.
  profile.ScanNowEnhance.dwScanTimeLimit = 7200;
  // Kept apart because both lists below contain these rows; ordinary targets have the hours row
  // after them, other-OS targets end with them.
  const QStringList actions{"Boot Sector Virus Action | Clean", "File Virus Action | Clean",
                            "File Virus Clean Fail Action | Quarantine", "Macro Virus Action | Delete",
                            "Virus Clean Backup | Enable"};
  EXPECT_EQ(rowTexts(profileSummaryRows(profile, false)),
            QStringList({"Enable Aftercare Service: | Enable", "File Type | Selected Files",
                         "File Extension | EXE;COM", "Scan compressed file | Enable", "Scan Compress Layer | 3",
                         "Max scanning files number in a compressed file | 500",
                         "Max scanning files size in the compressed file. | 10", "Scan OLE | Enable",
                         "Scan OLE layers | 2", "Scan Priority | Middle"}) +
                actions + QStringList{"The total hours this task scan perform | 2"});
  // Other-OS targets: the MAC row stands for the limit and OLE rows, and no hours row.
  EXPECT_EQ(rowTexts(profileSummaryRows(profile, true)),
            QStringList({"Enable Aftercare Service: | Enable", "File Type | Selected Files",
                         "File Extension | EXE;COM", "Scan compressed file | Enable", "Scan Compress Layer | 3",
                         "MAC file virus scanning settings | Scan MAC files with resource fork",
                         "Scan Priority | Middle"}) +
                actions);
  // Compressed files off: no layer and no limit rows; TypeSure before all files; recommended
  // actions; less than an hour shows no hours.
  profile.ScanCompressFile = 0;
  profile.ScanAllFileTypes = 1;
  block.bTrueFileType = 1;
  // The recommended set replaces the file and macro rows, including the clean-fail row, with a
  // single one. The boot sector keeps its own action.
  block.bUseRemedySet = 1;
  block.bScanOleLayers = 0;
  profile.ScanPriority = 1;
  // One second short of an hour: 3599 / 3600 gives 0 whole hours, so the row is left out.
  profile.ScanNowEnhance.dwScanTimeLimit = 3599;
  EXPECT_EQ(rowTexts(profileSummaryRows(profile, false)),
            QStringList({"Enable Aftercare Service: | Enable", "File Type | Type-Sure",
                         "Scan compressed file | Disable", "Scan OLE | Disable", "Scan Priority | High",
                         "Boot Sector Virus Action | Clean", "File Virus Action | Use AutoVerdict",
                         "Virus Clean Backup | Enable"}));
}

TEST(ProfileSummaryRowsTest, RealtimeRowsInTheTablesOrder) {
  RealtimeProfileRecord profile{};
  // A zeroed record has scanning off, and then no other setting is listed.
  EXPECT_EQ(rowTexts(profileSummaryRows(profile, false)), QStringList{"Real-time Scan | Disable"});
  profile.Enable = 1;
  profile.Direction = 3;
  profile.ScanAllFileTypes = 1;
  profile.RealTimeEnhance.bTrueFileType = 1;
  profile.ScanFloppyAtStartUp = 1;
  profile.ScanBootArea = 1;
  profile.DocSentry = 1;
  // All three actions are Bypass, so neither clean-fail rows nor the backup row appear, although
  // setActions() switches backup on.
  setActions(profile, 3, 3, 3, 0, 0);
  EXPECT_EQ(rowTexts(profileSummaryRows(profile, false)),
            QStringList({"Real-time Scan | Enable", "Enable Aftercare Service: | Disable",
                         "Scan direction | Incoming & Outgoing", "File Type | Type-Sure",
                         "Scan compressed file | Disable", "Scan OLE | Disable",
                         "Scan floppy drive at startup | Enable", "Scan floppy drive at shutdown | Disable",
                         "Scan floppy drive boot area | Enable", "DocSentry | Enable", "Scan network drive | Disable",
                         "Boot Sector Virus Action | Bypass", "File Virus Action | Bypass",
                         "Macro Virus Action | Bypass"}));
  profile.Direction = 2;
  profile.EnableRPE = 1;
  // ScanAllFileTypes is still 1 from above; with Type-Sure off it now shows through as "All
  // Files".
  profile.RealTimeEnhance.bTrueFileType = 0;
  profile.ScanCompressFile = 1;
  profile.DecompressLayer = 1;
  // Of the three extraction limits just the ratio is on, so one limit row appears, with 95.
  profile.RealTimeEnhance.bLimitExtractRatio = 1;
  profile.RealTimeEnhance.dwExtractRatioLimit = 95;
  profile.RealTimeEnhance.bScanOleLayers = 1;
  profile.RealTimeEnhance.dwOleLayers = 4;
  profile.RealTimeEnhance.bScanNetworkDrive = 1;
  EXPECT_EQ(rowTexts(profileSummaryRows(profile, false)),
            QStringList({"Real-time Scan | Enable", "Enable Aftercare Service: | Enable", "Scan direction | Outgoing",
                         "File Type | All Files", "Scan compressed file | Enable", "Scan Compress Layer | 1",
                         "Max scanning files compressed times. | 95", "Scan OLE | Enable", "Scan OLE layers | 4",
                         "Scan floppy drive at startup | Enable", "Scan floppy drive at shutdown | Disable",
                         "Scan floppy drive boot area | Enable", "DocSentry | Enable", "Scan network drive | Enable",
                         "Boot Sector Virus Action | Bypass", "File Virus Action | Bypass",
                         "Macro Virus Action | Bypass"}));
  // Other-OS targets: the MAC row, and no limit, OLE, floppy or network-drive rows.
  EXPECT_EQ(rowTexts(profileSummaryRows(profile, true)),
            QStringList({"Real-time Scan | Enable", "Enable Aftercare Service: | Enable", "Scan direction | Outgoing",
                         "File Type | All Files", "Scan compressed file | Enable", "Scan Compress Layer | 1",
                         "MAC file virus scanning settings | No MAC files", "DocSentry | Enable",
                         "Boot Sector Virus Action | Bypass", "File Virus Action | Bypass",
                         "Macro Virus Action | Bypass"}));
}

TEST_F(TaskWizardTest, TheSummaryShowsThePagesAndSaveAsProfileTellsAFailure) {
  TaskEntry task = entry({2}, false);
  CWZSequence wizard(task, false, &m_state);
  // Five steps lead from welcome through target, profile, options and actions to the summary, at
  // index 5.
  for (int i = 0; i < 5; ++i) wizard.next();
  QWidget* summary = wizard.currentPage();
  ASSERT_EQ(summary->objectName(), QStringLiteral("123"));
  const QStringList shown = treeRows(control<QTreeWidget>(summary, 1079));
  // The new item's defaults, as the options and actions pages hold them.
  EXPECT_EQ(shown, rowTexts(profileSummaryRows(wizard::profileOfItem(wizard::newScanNowItem(u"")), false)));
  // The comparison above uses the same row function on both sides and would hold for two empty
  // lists, so the size and the first two rows are also checked against fixed text.
  ASSERT_GE(shown.size(), 2);
  EXPECT_EQ(shown.front(), QStringLiteral("Enable Aftercare Service: | Enable"));
  EXPECT_EQ(shown.at(1), QStringLiteral("File Type | All Files"));

  // The information server refuses the new profile: 3267 names it, the page stays.
  m_fake->queue(CMD_ADD_SCAN_NOW_PROFILE, testing::FakeReply::answer(0x20120400));
  // The handler must be set before the click, because the click opens the name dialog and has to
  // wait until it is closed.
  testing::whenDialog("11163", [](QDialog* dialog) {
    control<QLineEdit>(dialog, 1176)->setText(QStringLiteral("Mine"));
    control<QPushButton>(dialog, IDOK)->click();
  });
  control<QPushButton>(summary, 1081)->click();
  ASSERT_FALSE(m_prompts.shown.empty());
  EXPECT_EQ(m_prompts.shown.back(), QStringLiteral("Error: Failed to create a new profile [Mine]."));
  EXPECT_EQ(wizard.currentPage(), summary);
  EXPECT_EQ(treeRows(control<QTreeWidget>(summary, 1079)), shown);

  // Saved the second time: back on the profile page the new profile is listed.
  const std::size_t before = m_prompts.shown.size();
  testing::whenDialog("11163", [](QDialog* dialog) {
    control<QLineEdit>(dialog, 1176)->setText(QStringLiteral("Mine"));
    control<QPushButton>(dialog, IDOK)->click();
  });
  control<QPushButton>(summary, 1081)->click();
  // The queued refusal answered the first attempt, so this one succeeds and must add no prompt.
  EXPECT_EQ(m_prompts.shown.size(), before);
  // From the summary at 5 back to the profile page at 2. A list of one profile there also shows
  // that the refused attempt left nothing behind.
  for (int i = 0; i < 3; ++i) wizard.back();
  ASSERT_EQ(wizard.currentPage()->objectName(), QStringLiteral("120"));
  auto* list = control<QListWidget>(wizard.currentPage(), 1076);
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(list->item(0)->text(), QStringLiteral("Mine"));
  // Its details are the same summary rows.
  EXPECT_EQ(treeRows(control<QTreeWidget>(wizard.currentPage(), 1077)), shown);
}

TEST_F(TaskWizardTest, CreateDialogKeepsDeployLastAndCountsTheItems) {
  CVGCreateNewTask dialog;
  auto* existing = control<QListWidget>(&dialog, CVGCreateNewTask::kExisting);
  auto* selected = control<QListWidget>(&dialog, CVGCreateNewTask::kSelected);
  auto* add = control<QPushButton>(&dialog, CVGCreateNewTask::kAdd);
  // The number is that of the item to be added next: 1 while nothing is chosen, 4 once three items
  // are.
  EXPECT_EQ(add->text(), QStringLiteral("&Add  #1  task item"));
  EXPECT_FALSE(control<QPushButton>(&dialog, CVGCreateNewTask::kOk)->isEnabled());
  existing->item(2)->setSelected(true);  // Deploy
  dialog.add();
  existing->item(1)->setSelected(true);  // Scan Now
  // Chosen kinds leave the left list, so these row numbers count without Deploy, which the first
  // add() took away.
  existing->item(3)->setSelected(true);  // Export logs
  dialog.add();
  ASSERT_EQ(selected->count(), 3);
  // Deploy was added first, yet the later items are placed ahead of it and it stays at the end.
  EXPECT_EQ(selected->item(0)->text(), QStringLiteral("Scan Now"));
  EXPECT_EQ(selected->item(1)->text(), QStringLiteral("Export logs"));
  EXPECT_EQ(selected->item(2)->text(), QStringLiteral("Deploy"));
  EXPECT_EQ(add->text(), QStringLiteral("&Add  #4  task item"));
  // Deploy is fixed in last place, so neither button applies to it.
  selected->setCurrentRow(2);
  EXPECT_FALSE(control<QPushButton>(&dialog, CVGCreateNewTask::kUp)->isEnabled());
  EXPECT_FALSE(control<QPushButton>(&dialog, CVGCreateNewTask::kDown)->isEnabled());
  // Export logs can go up, but not down, as that would put it behind Deploy.
  selected->setCurrentRow(1);
  EXPECT_TRUE(control<QPushButton>(&dialog, CVGCreateNewTask::kUp)->isEnabled());
  EXPECT_FALSE(control<QPushButton>(&dialog, CVGCreateNewTask::kDown)->isEnabled());
  dialog.moveUp();
  vg::testing::saveScreenshot(&dialog, "task_create_dialog");
  dialog.accept();
  // The kinds come back in the order shown: after moveUp() Export logs is 16, Scan Now 2 and
  // Deploy 4.
  EXPECT_EQ(dialog.chosenKinds(), (std::vector<DWORD>{16, 2, 4}));

  CVGCreateNewTask modify;
  // The order given is kept, so 32 comes before 1. The second argument sets the scheduled box.
  modify.SetModifyMode({32, 1}, true);
  EXPECT_EQ(modify.windowTitle(), QStringLiteral("Modify Tasks"));
  auto* modifySelected = control<QListWidget>(&modify, CVGCreateNewTask::kSelected);
  ASSERT_EQ(modifySelected->count(), 2);
  EXPECT_EQ(modifySelected->item(0)->text(), QStringLiteral("Print logs"));
  // Two of the seven kinds are already chosen, which leaves 5 to add.
  EXPECT_EQ(control<QListWidget>(&modify, CVGCreateNewTask::kExisting)->count(), 5);
  EXPECT_TRUE(control<QCheckBox>(&modify, CVGCreateNewTask::kScheduled)->isChecked());

  // With false the definition choice is disabled, and OK stays disabled until something is ticked;
  // the servers box alone is enough.
  CVGModifyTaskDlg choose(nullptr, false);
  EXPECT_FALSE(control<QCheckBox>(&choose, CVGModifyTaskDlg::kDefinition)->isEnabled());
  EXPECT_FALSE(control<QPushButton>(&choose, CVGModifyTaskDlg::kOk)->isEnabled());
  control<QCheckBox>(&choose, CVGModifyTaskDlg::kServers)->click();
  EXPECT_TRUE(control<QPushButton>(&choose, CVGModifyTaskDlg::kOk)->isEnabled());
  vg::testing::saveScreenshot(&choose, "task_modify_dialog");
}

}  // namespace
}  // namespace vg::console
