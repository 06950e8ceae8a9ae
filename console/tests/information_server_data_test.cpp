// Backing the information server up and restoring it, with the re-pairing of its scan servers,
// against the fake information server; and the bounded reading of the re-pairing lists.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/app/main_window.h"
#include "console/tests/scan_test_support.h"
#include "console/tests/test_support.h"
#include "console/tree/move_dialogs.h"
#include "console/tree/repairing.h"
#include "console/tree/server_tree_view.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using testing::control;
using testing::FakeReply;
using testing::whenDialog;

constexpr UINT kBackup = 32821;
constexpr UINT kRestore = 32822;

class InformationServerDataTest : public testing::ScanViewFixture {
 protected:
  void SetUp() override {
    ScanViewFixture::SetUp();
    m_fake->setDomains({{"Sales", {"W1", "W2"}}, {"Empty", {}}});
    openWithServers({"W1", "W2"});
  }
  // The backup or restore dialog filled with a folder and an account, then `button`.
  static void fill(QDialog* dialog, int button) {
    control<QLineEdit>(dialog, 1197)->setText(QStringLiteral("\\\\127.0.0.1\\backup"));
    control<QLineEdit>(dialog, 1199)->setText(QStringLiteral("backupuser"));
    control<QLineEdit>(dialog, 1084)->setText(QStringLiteral("pw"));
    control<QPushButton>(dialog, button)->click();
  }
  // "Add Normal Server" answered with a pairing key.
  static void answerKey(const QString& key, std::vector<QString>* prompts) {
    whenDialog("11209", [key, prompts](QDialog* dialog) {
      prompts->push_back(control<QLabel>(dialog, 1006)->text());
      control<QRadioButton>(dialog, 1365)->setChecked(true);
      control<QLineEdit>(dialog, 1008)->setText(key);
      control<QPushButton>(dialog, IDOK)->click();
    });
  }
  QStringList texts() const { return m_prompts.texts(); }
};

TEST_F(InformationServerDataTest, SaveStoresTheSettingsOnlyAndDoAsksBeforeOverwriting) {
  m_window->tree()->ClearSelection();
  runWithDialog(kBackup, "11168", [](QDialog* dialog) { fill(dialog, CVGMoveISDlg::kSaveButton); });
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_SET_AGENT_BACKUP_INFO), 1);
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_DO_AGENT_BACKUP), 0);
  EXPECT_EQ(texts(), QStringList{QStringLiteral("The Information Server data was backed up successfully.")});
  protocol::AgentBackupRecord stored{};
  const auto settings = m_fake->backupSettings();
  ASSERT_EQ(settings.size(), sizeof(stored));
  std::memcpy(&stored, settings.data(), sizeof(stored));
  EXPECT_EQ(std::u16string(stored.wszShareName), u"\\\\127.0.0.1\\backup");
  EXPECT_EQ(std::u16string(stored.wszSharePassword).substr(0, 7), u"!CRYPT!");

  // A backup already in the folder: asked, then written over.
  m_fake->queue(protocol::CMD_DO_AGENT_BACKUP, FakeReply::answer(80));
  runWithDialog(kBackup, "11168", [](QDialog* dialog) { fill(dialog, IDOK); });
  const auto requests = m_fake->requests();
  std::vector<DWORD> overwrite;
  for (const auto& request : requests)
    if (request.code == protocol::CMD_DO_AGENT_BACKUP && request.payload.size() >= 4) {
      DWORD value = 0;
      std::memcpy(&value, request.payload.data(), 4);
      overwrite.push_back(value);
    }
  EXPECT_EQ(overwrite, (std::vector<DWORD>{0, 1}));
  ASSERT_EQ(texts().size(), 3);
  EXPECT_TRUE(texts()[1].startsWith(QStringLiteral("Warning: A previous backup file found")));

  // No to the question: nothing more is sent and no success is shown.
  m_fake->queue(protocol::CMD_DO_AGENT_BACKUP, FakeReply::answer(80));
  m_prompts.answer(IDNO);
  runWithDialog(kBackup, "11168", [](QDialog* dialog) { fill(dialog, IDOK); });
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_DO_AGENT_BACKUP), 3);
  EXPECT_EQ(texts().size(), 4);
}

TEST_F(InformationServerDataTest, ARestorePairsEachServerAgainAskingAfterAWrongKey) {
  m_fake->setPairingKey("W1", "KEY-1");
  m_fake->setPairingKey("W2", "KEY-2");
  std::vector<QString> asked;
  // W1: a wrong key first, then the right one; W2: its key.
  answerKey(QStringLiteral("WRONG"), &asked);
  testing::repeatUntil([&] {
    if (asked.size() < 1) return false;
    answerKey(QStringLiteral("KEY-1"), &asked);
    return true;
  });
  testing::repeatUntil([&] {
    if (asked.size() < 2) return false;
    answerKey(QStringLiteral("KEY-2"), &asked);
    return true;
  });
  runWithDialog(kRestore, "11168", [](QDialog* dialog) { fill(dialog, IDOK); });
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_DO_AGENT_RESTORE), 1);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_TRUE(asked[0].contains(QStringLiteral("[W1]")));
  EXPECT_TRUE(asked[1].contains(QStringLiteral("[W1]")));
  EXPECT_TRUE(asked[2].contains(QStringLiteral("[W2]")));
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_ADD_SERVER_EX), 3);
  const QStringList shown = texts();
  ASSERT_EQ(shown.size(), 2) << shown.join(u'\n').toStdString();
  EXPECT_EQ(shown[0], QStringLiteral("Error: Failed to add server (W1) to the default domain.\n"
                                     "Incorrect GUID. Please type the correct GUID."));
  EXPECT_EQ(shown[1], QStringLiteral("The Information Server was restored successfully."));
}

TEST(RepairingLists, OnlyTheRecordsReceivedAreRead) {
  std::vector<std::byte> reply(3 * sizeof(nodelink::structServerName), std::byte{'A'});
  const struct {
    std::uint64_t count;
    std::size_t bytes;
    std::size_t records;
  } cases[] = {{3, reply.size(), 3},
               {1000, reply.size(), 3},           // the count says more than came
               {2, reply.size(), 2},              // fewer counted than sent
               {3, reply.size() - 1, 2},          // a cut record is not read
               {0xFFFFFFFFFFull, reply.size(), 3},  // a count far beyond any reply
               {3, 0, 0}};
  for (const auto& each : cases) {
    const auto records = nameRecordsOf(std::span(reply.data(), each.bytes), each.count);
    ASSERT_EQ(records.size(), each.records) << each.count << " " << each.bytes;
    for (const auto& record : records) EXPECT_EQ(strnlen(record.szServerName, 52), 51u);
  }
}

}  // namespace
}  // namespace vg::console
