// The move, backup and restore dialog in its three modes, its schedule fields, and the progress
// window.
#include "console/tree/move_dialogs.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSpinBox>

#include <gtest/gtest.h>

#include "console/tests/test_support.h"
#include "console/tree/add_server_dialogs.h"

namespace vg::console {
namespace {

using testing::control;
using testing::saveScreenshot;
using testing::ScriptedPrompts;

// Every call gets the same answer, code 53 and no records, whatever container, count or
// credentials come in. The dialog tests below can therefore build their browse lists without a
// server or a fixture.
BrowseRequest nothingFound() {
  return [](const protocol::NetBrowseRecord&, DWORD, const protocol::NetCredentialBlock*) {
    return BrowseAnswer{53, 0, {}};
  };
}

// Each hour goes to the twelve-hour fields and back, so an error in either direction shows. Hour 0
// becomes 12 with pm off and returns as 0; hour 23 becomes 11 with pm on and returns as 23.
TEST(BackupSchedule, TwelveHourFieldsAndBack) {
  const struct {
    std::uint16_t hour;
    int shown;
    bool pm;
  } cases[] = {{0, 12, false}, {12, 12, true}, {23, 11, true}, {1, 1, false}, {13, 1, true}};
  for (const auto& c : cases) {
    // The minute, 75, is out of range on purpose. The 5 and the 99 are values ScheduleFields is
    // not asked about, and they have to come through the round trip.
    protocol::structScheduleSetting schedule{1, 1, 0, 5, c.hour, 75, 0, 99};
    const ScheduleFields fields = scheduleFields(schedule);
    EXPECT_EQ(fields.hour, c.shown) << c.hour;
    EXPECT_EQ(fields.pm, c.pm) << c.hour;
    EXPECT_EQ(fields.minute, 59) << "held to 59";
    // storeSchedule writes into a copy of the full record, because it must leave Date and
    // LastPerformTime as they were.
    protocol::structScheduleSetting back = schedule;
    storeSchedule(fields, &back);
    EXPECT_EQ(back.Hour, c.hour) << "12 AM is stored as 0";
    EXPECT_EQ(back.Date, 5);
    EXPECT_EQ(back.LastPerformTime, 99u);
  }
  // The frequency field is a list position, not the stored number. Enable 0 gives 2 even though
  // the stored Frequency is also 2; with Enable 1 that same Frequency gives 0.
  EXPECT_EQ(scheduleFields({0, 2, 3, 0, 8, 0, 0, 0}).frequency, 2) << "off: None";
  EXPECT_EQ(scheduleFields({1, 2, 3, 0, 8, 0, 0, 0}).frequency, 0) << "Weekly";
  protocol::structScheduleSetting stored{};
  // Position 1 stores Enable 1 and Frequency 1. 12 PM has to stay 12: adding 12 for every PM hour
  // would store 24.
  storeSchedule({1, 4, 12, true, 30}, &stored);
  EXPECT_EQ(stored.Enable, 1u);
  EXPECT_EQ(stored.Frequency, 1);
  EXPECT_EQ(stored.Hour, 12);
}

TEST(RemoteSetupProgress, PercentIsHeldAndTheTextShown) {
  EXPECT_EQ(clampPercent(150), 100);
  EXPECT_EQ(clampPercent(-3), 0);
  CRemoteSetupStatusDlg window(QStringLiteral("Please wait while removing the Information Server..."));
  window.show();
  EXPECT_EQ(control<QLabel>(&window, 1237)->text(), QStringLiteral("0%"));
  window.setServer(QStringLiteral("TARGET"));
  window.showStatus(150, QStringLiteral("Copying files"));
  EXPECT_EQ(control<QLabel>(&window, 1237)->text(), QStringLiteral("100%"));
  EXPECT_EQ(control<QProgressBar>(&window, 1236)->value(), 100);
  // The label keeps 260 of these 300 characters, so longer status text is cut rather than shown
  // whole.
  window.showStatus(40, QString(300, QLatin1Char('x')));
  EXPECT_EQ(control<QLabel>(&window, 1216)->text().size(), 260);
  window.showStatus(40, QStringLiteral("Copying files"));
  saveScreenshot(&window, "remote_setup_progress");
}

TEST(MoveInformationServer, TheThreeModes) {
  // All three dialogs share these prompts and the texts add up, so the exact count below holds
  // only because the move dialog comes first.
  ScriptedPrompts prompts;
  {
    CVGMoveISDlg move(CVGMoveISDlg::kMove, QStringLiteral("IS-HUB"), nothingFound(), {}, prompts);
    move.show();
    EXPECT_EQ(move.windowTitle(), QStringLiteral("Move Information Server "));
    EXPECT_EQ(move.findChild<QWidget*>(QStringLiteral("1097")), nullptr) << "no schedule";
    EXPECT_EQ(move.browseList().count(), 1) << "the Windows network only";
    // The first accept has no target and must end in a prompt. The same dialog is then filled in
    // and accepted, so a refusal may not close it or spoil its state.
    move.accept();
    EXPECT_EQ(prompts.texts().size(), 1) << "an empty target";
    control<QLineEdit>(&move, 1197)->setText(QStringLiteral("NEWHOST"));
    control<QLineEdit>(&move, 1199)->setText(QStringLiteral("admin"));
    // Position 2 is expected back from targetDrive() as the letter 'E', so the order of the
    // entries in this box matters.
    control<QComboBox>(&move, 1240)->setCurrentIndex(2);
    saveScreenshot(&move, "move_information_server");
    move.accept();
    ASSERT_EQ(move.result(), QDialog::Accepted);
    EXPECT_EQ(move.targetDrive(), 'E');
    EXPECT_EQ(move.target(), QStringLiteral("NEWHOST"));
  }
  {
    CVGMoveISDlg backup(CVGMoveISDlg::kBackup, QStringLiteral("IS-HUB"), nothingFound(), {},
                        prompts);
    backup.show();
    EXPECT_EQ(backup.windowTitle(), QStringLiteral("Backup Information Server(s)"));
    EXPECT_EQ(backup.browseList().count(), 2) << "both networks";
    // This is a weekly schedule on day 3 at 0:15. Enable 1 with Frequency 2 selects the weekly
    // entry, which enables the day box, and hour 0 has to appear as 12 AM.
    backup.load(QStringLiteral("\\\\FILER\\backup"), QStringLiteral("op"),
                QStringLiteral("stored-pw"), {1, 2, 3, 0, 0, 15, 0, 0}, true);
    EXPECT_EQ(control<QSpinBox>(&backup, 1059)->value(), 12);
    EXPECT_EQ(control<QComboBox>(&backup, 1156)->currentIndex(), 0) << "AM";
    EXPECT_TRUE(control<QComboBox>(&backup, 1149)->isEnabled()) << "weekly";
    EXPECT_EQ(control<QLineEdit>(&backup, 1084)->text(), QString::fromLatin1(kStoredPasswordMask));
    saveScreenshot(&backup, "backup_information_server");
    backup.accept();
    ASSERT_EQ(backup.result(), QDialog::Accepted);
    EXPECT_EQ(backup.password(), QStringLiteral("stored-pw")) << "the mask keeps the password";
    EXPECT_EQ(backup.schedule().Hour, 0);
    EXPECT_EQ(backup.schedule().WeekDay, 3);
    EXPECT_TRUE(backup.automatic());
    // Position 2 is the one scheduleFields returns for a schedule that is off. Choosing it by hand
    // must disable the hour box at once, without another load.
    control<QComboBox>(&backup, 1148)->setCurrentIndex(2);
    EXPECT_FALSE(control<QSpinBox>(&backup, 1059)->isEnabled()) << "None";
  }
  {
    CVGMoveISDlg restore(CVGMoveISDlg::kRestore, QStringLiteral("IS-HUB"), nothingFound(), {},
                         prompts);
    restore.show();
    EXPECT_EQ(restore.windowTitle(), QStringLiteral("Restore Information Server(s)"));
    EXPECT_EQ(restore.findChild<QWidget*>(QStringLiteral("1097")), nullptr);
    saveScreenshot(&restore, "restore_information_server");
  }
}

}  // namespace
}  // namespace vg::console
