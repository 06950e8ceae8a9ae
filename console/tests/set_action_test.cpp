// The Set Action dialog: the action codes and what a choice needs, then the dialog against the
// fake information server's scan servers.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "console/settings/custom_action_dialog.h"
#include "console/settings/other_os_dialogs.h"
#include "console/settings/scan_actions.h"
#include "console/settings/set_action_dialog.h"
#include "console/tests/scan_test_support.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using testing::control;
using testing::serverRecord;

TEST(ScanActionsTest, CodesAndIndicesMapBothWays) {
  struct Case {
    DWORD code;
    int index;
    DWORD back;
  } cases[] = {{1, kIndexDelete, 1}, {2, kIndexClean, 2}, {3, kIndexBypass, 3},
               {4, kIndexRename, 4}, {5, kIndexQuarantine, 5}, {0, kIndexClean, 2},
               {6, kIndexClean, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(actionIndexOfCode(c.code), c.index) << c.code;
    EXPECT_EQ(actionCodeOfIndex(c.index), c.back) << c.code;
  }
  EXPECT_EQ(actionCodeOfIndex(-1), 3u);  // nothing chosen is bypass
}

TEST(ScanActionsTest, WhatAChoiceNeeds) {
  struct Case {
    bool autoVerdict;
    int file, macro, fileFail, macroFail;
    bool backup;
    ActionNeeds needs;  // quarantine, rename, clean, backup
  } cases[] = {
      {false, kIndexQuarantine, kIndexBypass, -1, -1, true, {true, false, false, false}},
      {false, kIndexClean, kIndexBypass, kIndexRename, kIndexQuarantine, true, {false, true, true, true}},
      {false, kIndexBypass, kIndexClean, kIndexBypass, kIndexQuarantine, false, {true, false, true, false}},
      {false, kIndexDelete, kIndexRename, kIndexQuarantine, kIndexQuarantine, true, {false, true, false, false}},
      {true, 0, 0, 0, 0, true, {true, true, true, true}},
  };
  const std::vector<AutoVerdictEntry> list = {{3, 2, "Worm"}, {1, 0, "Joke"}};
  for (const Case& c : cases) {
    const ActionNeeds needs =
        actionNeeds(c.autoVerdict, list, c.file, c.macro, c.fileFail, c.macroFail, c.backup);
    EXPECT_EQ(needs.quarantine, c.needs.quarantine);
    EXPECT_EQ(needs.rename, c.needs.rename);
    EXPECT_EQ(needs.clean, c.needs.clean);
    EXPECT_EQ(needs.backup, c.needs.backup);
  }
  EXPECT_FALSE(actionNeeds(true, {{4, 4, "Trojan"}}, 0, 0, 0, 0, true).clean);
}

TEST(ScanActionsTest, AutoVerdictListsAreReadWithinTheirBytes) {
  std::vector<std::byte> bytes(32 * 2 + 10, std::byte{'A'});
  const DWORD actions = 3 | (2u << 16);
  std::memcpy(bytes.data() + 8, &actions, 4);
  const auto entries = parseAutoVerdictList(bytes, 5);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, 3);
  EXPECT_EQ(entries[0].onCleanFail, 2);
  EXPECT_EQ(entries[0].virusType, std::string(20, 'A'));  // unterminated text stops at its field
  EXPECT_EQ(parseAutoVerdictList(bytes, 1).size(), 1u);
  EXPECT_STREQ(autoVerdictActionName(9), "Bypass");
}

TEST(OtherOsDialogsTest, ExpiryConversions) {
  struct Case {
    DWORD seconds;
    ExpiryParts parts;
  } cases[] = {{kExpiryNever, {true, 0, 0, 0}},
               {100 * 86400 + 23 * 3600 + 59 * 60, {false, 100, 23, 59}},
               {3 * 3600 + 61, {false, 0, 3, 1}},
               {0, {false, 0, 0, 0}}};
  for (const Case& c : cases) {
    const ExpiryParts parts = expiryParts(c.seconds);
    EXPECT_EQ(parts.never, c.parts.never);
    EXPECT_EQ(parts.days, c.parts.days);
    EXPECT_EQ(parts.hours, c.parts.hours);
    EXPECT_EQ(parts.minutes, c.parts.minutes);
  }
  EXPECT_EQ(expirySeconds({true, 5, 5, 5}), kExpiryNever);
  EXPECT_EQ(expirySeconds({false, 100, 23, 59}), 100u * 86400 + 23 * 3600 + 59 * 60);
}

TEST(OtherOsDialogsTest, ExceptionAndMacDialogsGiveBackTheirChoice) {
  CVGNWException never(nullptr, 7, kExpiryNever);
  EXPECT_TRUE(control<QRadioButton>(&never, 1297)->isChecked());
  EXPECT_FALSE(control<QSpinBox>(&never, 1215)->isEnabled());
  EXPECT_EQ(control<QSpinBox>(&never, 1213)->value(), 7);
  control<QSpinBox>(&never, 1215)->setValue(9);  // ignored: never expires
  control<QRadioButton>(&never, 1211)->click();  // all connections, whatever the number field holds
  testing::saveScreenshot(&never, "other-os-exception");
  control<QPushButton>(&never, IDOK)->click();
  EXPECT_EQ(never.connection(), 0);
  EXPECT_EQ(never.expiry(), kExpiryNever);

  CVGNWException days(nullptr, 0, 2 * 86400 + 3600);
  EXPECT_TRUE(control<QRadioButton>(&days, 1211)->isChecked());
  EXPECT_EQ(control<QSpinBox>(&days, 1213)->value(), 1);
  control<QSpinBox>(&days, 1215)->setValue(150);  // beyond the range: held at 100
  control<QSpinBox>(&days, 1217)->setValue(23);
  control<QSpinBox>(&days, 1219)->setValue(59);
  control<QPushButton>(&days, IDOK)->click();
  EXPECT_EQ(days.expiry(), 100u * 86400 + 23 * 3600 + 59 * 60);

  CVGNWMAC mac(nullptr, 2);
  EXPECT_TRUE(control<QRadioButton>(&mac, 1212)->isChecked());
  control<QRadioButton>(&mac, 1211)->click();
  testing::saveScreenshot(&mac, "other-os-mac");
  EXPECT_EQ(mac.mode(), 1u);
}

TEST(CustomScanActionsTest, CodesComeBackThroughTheIndexMapping) {
  CVGCusScanActionDlg defaults(nullptr, {});
  EXPECT_EQ(control<QComboBox>(&defaults, 1141)->currentIndex(), kIndexRename);
  EXPECT_FALSE(control<QComboBox>(&defaults, 1142)->isEnabled());
  EXPECT_TRUE(control<QComboBox>(&defaults, 1328)->isEnabled());
  control<QCheckBox>(&defaults, 1326)->setChecked(false);
  EXPECT_FALSE(control<QComboBox>(&defaults, 1328)->isEnabled());
  control<QComboBox>(&defaults, 1141)->setCurrentIndex(kIndexClean);
  EXPECT_TRUE(control<QComboBox>(&defaults, 1142)->isEnabled());
  control<QComboBox>(&defaults, 1142)->setCurrentIndex(kIndexQuarantine);
  control<QPushButton>(&defaults, IDOK)->click();
  const CustomScanActions& values = defaults.values();
  EXPECT_EQ(values.file, 2u);
  EXPECT_EQ(values.fileCleanFail, 5u);
  EXPECT_EQ(values.first, 1u);
  EXPECT_EQ(values.enabled, 0);

  CustomScanActions odd;
  odd.second = 0;  // no known code: shown as Clean, given back as clean
  CVGCusScanActionDlg dialog(nullptr, odd);
  EXPECT_EQ(control<QComboBox>(&dialog, 1325)->currentIndex(), kIndexClean);
  control<QPushButton>(&dialog, IDOK)->click();
  EXPECT_EQ(dialog.values().second, 2u);
}

class SetActionDialogTest : public testing::ScanViewFixture {};

TEST_F(SetActionDialogTest, ApplyWritesActionsFlagsAndTheFolderPartWithoutTouchingItsLastWords) {
  auto& server = m_scans->add("FS1");
  server.dontScan[0] = 1;
  server.files = m_root.path() / "disk";
  std::filesystem::create_directories(server.files / "quarantine-here");
  connect();
  engine::structActionInfo actions = {2, 0, 5, 5, 5, 5, 5};
  engine::structGlobalInfo global = m_scans->snapshot("FS1").global;
  const std::array<char, 8> words = {1, 0, 0, 0, 'V', 'I', 'R', 0};
  std::memcpy(global.sRenameActionExtentionName, words.data(), 8);
  CVGSetActionDlg dialog(nullptr, kScanActionModeRealTime, {serverRecord("FS1")}, actions, global);
  EXPECT_TRUE(control<QCheckBox>(&dialog, 1288)->isChecked());
  EXPECT_FALSE(control<QPushButton>(&dialog, IDOK)->isEnabled());
  EXPECT_FALSE(control<QRadioButton>(&dialog, 1319)->isEnabled());  // no AutoVerdict list
  EXPECT_EQ(control<QComboBox>(&dialog, 1141)->currentIndex(), kIndexQuarantine);
  EXPECT_FALSE(control<QComboBox>(&dialog, 1142)->isEnabled());
  // The quarantine folder is picked on the server's disk and goes straight into the folder part.
  testing::whenDialog("214", [&](QDialog* browser) {
    auto* tree = browser->findChild<QTreeWidget*>(QStringLiteral("1254"));
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    tree->topLevelItem(0)->setExpanded(true);
    ASSERT_EQ(tree->topLevelItem(0)->childCount(), 1);
    tree->setCurrentItem(tree->topLevelItem(0)->child(0));
    control<QPushButton>(browser, IDOK)->click();
  });
  control<QPushButton>(&dialog, 1103)->click();
  EXPECT_EQ(control<QLineEdit>(&dialog, 1104)->text(), "/quarantine-here");
  EXPECT_EQ(std::u16string(global.wszMoveActionFullPath), u"/quarantine-here");
  control<QComboBox>(&dialog, 1141)->setCurrentIndex(kIndexClean);
  EXPECT_TRUE(control<QComboBox>(&dialog, 1142)->isEnabled());
  control<QComboBox>(&dialog, 1142)->setCurrentIndex(kIndexRename);
  EXPECT_TRUE(control<QLineEdit>(&dialog, 1105)->isEnabled());
  control<QCheckBox>(&dialog, 1098)->setChecked(true);
  testing::saveScreenshot(&dialog, "set-action-custom");
  control<QPushButton>(&dialog, IDOK)->click();

  const testing::FakeScanServer stored = m_scans->snapshot("FS1");
  const auto& realtime = stored.realtime.structRealTimeConfigInfo.structActionInfo;
  EXPECT_EQ(realtime.dwActionForFile, 2u);
  EXPECT_EQ(realtime.dwActionOnCleanFailForFile, 4u);
  EXPECT_EQ(stored.manual.structActionInfo.dwActionForFile, 2u);
  EXPECT_EQ(stored.dontScan[0], 1u);
  // The rename field holds the switches as words (backup 0, quarantine 1), the rest as it was.
  const std::array<char, 8> storedWords = {0, 0, 1, 0, 'V', 'I', 'R', 0};
  EXPECT_EQ(std::memcmp(stored.global.sRenameActionExtentionName, storedWords.data(), 8), 0);
  EXPECT_EQ(std::u16string(stored.global.wszMoveActionFullPath), u"/quarantine-here");
  EXPECT_TRUE(m_prompts.shown().empty());
}

TEST_F(SetActionDialogTest, AutoVerdictChoiceReachesEachServersRecordAndFailuresAreShown) {
  for (const char* name : {"FS1", "FS2"}) {
    auto& server = m_scans->add(name);
    server.autoVerdict.assign(32, std::byte{0});
    const DWORD entry = 2 | (3u << 16);
    std::memcpy(server.autoVerdict.data() + 8, &entry, 4);
    std::memcpy(server.autoVerdict.data() + 12, "Worm", 4);
  }
  m_scans->change("FS2", [](auto& server) { server.faults[protocol::CMD_SET_REALTIME_SCAN_EX] = 5; });
  connect();
  engine::structActionInfo actions = {2, 0, 2, 2, 5, 5, 5};
  engine::structGlobalInfo global{};
  CVGSetActionDlg dialog(nullptr, kScanActionModeRealTime, {serverRecord("FS1"), serverRecord("FS2")},
                         actions, global);
  ASSERT_TRUE(control<QRadioButton>(&dialog, 1319)->isEnabled());
  control<QRadioButton>(&dialog, 1319)->setChecked(true);
  EXPECT_FALSE(control<QComboBox>(&dialog, 1141)->isEnabled());
  EXPECT_TRUE(control<QCheckBox>(&dialog, 1288)->isEnabled());      // the list quarantines
  EXPECT_FALSE(control<QLineEdit>(&dialog, 1104)->isEnabled());     // two servers: no folder
  testing::saveScreenshot(&dialog, "set-action-autoverdict");
  QString row;
  testing::whenDialog("199", [&](QDialog* list) {
    auto* tree = list->findChild<QTreeWidget*>(QStringLiteral("1342"));
    if (tree != nullptr && tree->topLevelItemCount() == 1)
      row = tree->topLevelItem(0)->text(0) + u' ' + tree->topLevelItem(0)->text(1);
    testing::saveScreenshot(list, "set-action-recommended");
    control<QPushButton>(list, IDOK)->click();
  });
  control<QPushButton>(&dialog, 1336)->click();
  EXPECT_EQ(row, "Worm Quarantine/Clean");
  control<QPushButton>(&dialog, IDOK)->click();
  EXPECT_TRUE(dialog.useAutoVerdict());
  EXPECT_EQ(m_scans->snapshot("FS1").realtime.structRealTimeEnhance.bUseRemedySet, 1);
  const auto shown = m_prompts.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].text.contains("FS2")) << shown[0].text.toStdString();
}

}  // namespace
}  // namespace vg::console
