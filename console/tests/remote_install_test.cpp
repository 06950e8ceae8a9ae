// Remote installation batches against the fake information server: the preparation dialogs,
// the worker with its progress window, the per-result messages and the completion.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "console/app/main_window.h"
#include "console/tests/scan_test_support.h"
#include "console/tests/test_support.h"
#include "console/tree/move_dialogs.h"
#include "console/tree/remote_operation.h"
#include "console/tree/server_tree.h"
#include "console/tree/server_tree_view.h"
#include "protocol/is_commands.h"
#include "protocol/remote_operation_records.h"

namespace vg::console {
namespace {

using testing::control;
using testing::FakeReply;
using testing::FakeRequest;
using testing::saveScreenshot;
using testing::whenDialog;

constexpr UINT kInstallNew = 32818;

// Fixture with one domain, Sales, holding S1. The fake server answers each install request from
// m_results and records it in m_sent, so a test fills m_results, calls install(), then checks the
// prompts, the recorded requests and the tree.
class RemoteInstallTest : public testing::ScanViewFixture {
 protected:
  void SetUp() override {
    ScanViewFixture::SetUp();
    m_fake->setDomains({{"Sales", {"S1"}}});
    // New servers answer their information request once installed.
    m_fake->on(protocol::CMD_GET_SERVER_INFO_EX, [](const FakeRequest&) {
      return FakeReply::answer(0, 0, std::vector<std::byte>(840));
    });
    // Each target's result, by name (0 when not named).
    m_fake->on(protocol::CMD_REMOTE_INSTALL_VGLR, [this](const FakeRequest& request) {
      // The record starts zeroed and the copy stops at the smaller of the two sizes: a short
      // payload leaves the remaining fields zero and a long one cannot run past the record.
      protocol::AgentMoveRequest sent{};
      std::memcpy(&sent, request.payload.data(), std::min(request.payload.size(), sizeof(sent)));
      const std::string name(sent.Target.szServerName, strnlen(sent.Target.szServerName, 52));
      // Guards m_sent, which the test body reads under the same lock. Tests write m_results
      // without it, so they must do that before install() sends the first request.
      std::lock_guard lock(m_mutex);
      m_sent.push_back(sent);
      const auto found = m_results.find(name);
      return FakeReply::answer(found == m_results.end() ? 0 : found->second);
    });
    openWithServers({"S1"});
    tree().presence().windowsReachable = true;
    // Cleared first so that Sales is the only selected node; the requests then carry Sales as
    // their domain and the new servers are placed under it.
    tree().ClearSelection();
    tree().selectNode(ServerTree::findTreeNode(tree().treeModel().tree().top(), "Sales", kKindDomain));
  }
  // Dereferences the window's tree, so it may be called only once openWithServers() has run.
  ServerTreeView& tree() { return *m_window->tree(); }

  // Install New: the targets named, one logon applied to all, then the target list's Start
  // (with "No interaction" as asked); returns once the batch has been completed.
  void install(const QStringList& names, bool noInteraction = false,
               std::function<void()> midBatch = {}) {
    // The three dialog handlers are registered before runCommand, because the dialogs open as a
    // result of that command and need their answers ready.
    whenDialog("215", [names](QDialog* dialog) {
      for (const QString& name : names) {
        control<QLineEdit>(dialog, 1244)->setText(name);
        control<QPushButton>(dialog, 1089)->click();
      }
      control<QPushButton>(dialog, IDOK)->click();
    });
    whenDialog("223", [](QDialog* dialog) {
      control<QLineEdit>(dialog, 1240)->setText(QStringLiteral("admin"));
      control<QLineEdit>(dialog, 1241)->setText(QStringLiteral("pw"));
      // With this box checked the logon entered once serves every target, so one handler for this
      // dialog is enough however many names were given.
      control<QCheckBox>(dialog, 1261)->setChecked(true);
      control<QPushButton>(dialog, IDOK)->click();
    });
    whenDialog("226", [noInteraction](QDialog* dialog) {
      control<QCheckBox>(dialog, 1234)->setChecked(noInteraction);
      control<QPushButton>(dialog, IDOK)->click();
    });
    m_window->runCommand(kInstallNew);
    // A failed ASSERT in this helper leaves only install(); the calling test carries on with its
    // own checks.
    ASSERT_TRUE(testing::handlePostedMessages(m_bus));
    // Runs with the batch under way. A test that holds the replies has to release them here, since
    // the wait below needs the batch to finish.
    if (midBatch) midBatch();
    ASSERT_TRUE(testing::processUntil([&]() -> bool {
      // The operation object outlives its batch, so completion is read from active(); a missing
      // object counts as not finished yet.
      return tree().remoteOperation() && !tree().remoteOperation()->active();
    }));
  }
  QStringList texts() const { return m_prompts.texts(); }

  std::mutex m_mutex;
  std::map<std::string, DWORD> m_results;
  // Kept in order of arrival, so front() is the request for the first target.
  std::vector<protocol::AgentMoveRequest> m_sent;
};

TEST_F(RemoteInstallTest, ABatchInstallsEachTargetAndListsTheResults) {
  m_results = {{"T2", 0x20120305}, {"T3", 53}};
  // Set before the batch starts, so that T1's request stays unanswered while the progress window
  // is examined.
  m_fake->hold(protocol::CMD_REMOTE_INSTALL_VGLR, 120000);
  install({QStringLiteral("T1"), QStringLiteral("T2"), QStringLiteral("T3")}, false, [this] {
    // The progress window while the first target is being installed (its request is held).
    ASSERT_TRUE(testing::processUntil([this]() -> bool {
      auto* label = control<QLabel>(tree().remoteOperation()->window(), 1180);
      return label && label->text() == QStringLiteral("T1");
    }));
    saveScreenshot(tree().remoteOperation()->window(), "remote_install_progress");
    // A second operation is refused while this one runs.
    const int before = m_fake->requestCount(protocol::CMD_TEST_NS);
    m_window->runCommand(kInstallNew);
    EXPECT_EQ(m_fake->requestCount(protocol::CMD_TEST_NS), before);
    m_fake->release();
  });
  {
    std::lock_guard lock(m_mutex);
    // T2's nonzero result does not end the batch: T3 is still sent.
    ASSERT_EQ(m_sent.size(), 3u);
    const protocol::AgentMoveRequest& first = m_sent.front();
    EXPECT_EQ(std::u16string(first.TargetName), u"T1");
    EXPECT_EQ(first.Drive, u'C');
    EXPECT_EQ(std::u16string(first.Account), u"admin");
    // Only the marker in front of the enciphered password is compared, not the text after it.
    EXPECT_EQ(std::u16string(first.Password).substr(0, 7), u"!CRYPT!");
    EXPECT_STREQ(first.Source.szServerName, "S1");
    EXPECT_STREQ(first.Domain, "Sales");
  }
  // T2's result 0x20120305 shows nothing and counts as installed; T3's failure is shown.
  const QStringList shown = texts();
  // The three are the source server notice, T3's error and the closing summary.
  ASSERT_EQ(shown.size(), 3) << shown.join(u'\n').toStdString();
  EXPECT_TRUE(shown[0].contains(QStringLiteral("[S1] is the source server")));
  EXPECT_TRUE(shown[1].startsWith(QStringLiteral("Error"))) << shown[1].toStdString();
  EXPECT_TRUE(shown[1].contains(QStringLiteral("T3")));
  EXPECT_TRUE(shown[2].contains(QStringLiteral("T1, T2 (Please patch your OS and IIS)")))
      << shown[2].toStdString();
  EXPECT_TRUE(shown[2].contains(QStringLiteral("Failed to install the following server(s)")));
  ServerNode* sales = ServerTree::findTreeNode(tree().treeModel().tree().top(), "Sales", kKindDomain);
  for (const char* name : {"T1", "T2"}) {
    ServerNode* node = tree().treeModel().tree().findServer(name);
    ASSERT_NE(node, nullptr) << name;
    EXPECT_EQ(node->parent, sales);
  }
  // A target that failed gets no node.
  EXPECT_EQ(tree().treeModel().tree().findServer("T3"), nullptr);
}

TEST_F(RemoteInstallTest, AfterARebootNoticeTheRestAreListedAsNotAttempted) {
  m_results = {{"T1", 0x20120304}};
  install({QStringLiteral("T1"), QStringLiteral("T2")});
  // T1's result 0x20120304 ends the batch, so no request goes out for T2.
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_REMOTE_INSTALL_VGLR), 1);
  const QStringList shown = texts();
  ASSERT_EQ(shown.size(), 3) << shown.join(u'\n').toStdString();
  EXPECT_EQ(shown[1], QStringLiteral("The target server must reboot to complete the operation.\r\n"
                                     "Target server: T1"));
  EXPECT_TRUE(shown[2].contains(QStringLiteral("T2 (not attempted)"))) << shown[2].toStdString();
  // T1 is not counted as installed either, so the summary has no success part at all.
  EXPECT_FALSE(shown[2].contains(QStringLiteral("Successfully")));
  EXPECT_EQ(tree().treeModel().tree().findServer("T2"), nullptr);
}

TEST_F(RemoteInstallTest, WithNoInteractionOnlyTheTimeOutNoticeAppears) {
  // Result 53 brought up an error in the interactive batch above; here it stays silent, and of
  // these three only 10060 shows its message.
  m_results = {{"T1", 53}, {"T2", 10060}, {"T3", 3010}};
  install({QStringLiteral("T1"), QStringLiteral("T2"), QStringLiteral("T3")}, true);
  const QStringList shown = texts();
  ASSERT_EQ(shown.size(), 3) << shown.join(u'\n').toStdString();
  EXPECT_TRUE(shown[1].startsWith(QStringLiteral("The socket connection times out.")));
  // The time-out does not stop the batch; T3 is still attempted.
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_REMOTE_INSTALL_VGLR), 3);
}

TEST(RemoteOperationRecords, APasswordWhoseCryptTextDoesNotFitIsRefused) {
  char16_t wide[128];
  EXPECT_TRUE(encipherInto(QStringLiteral("short"), wide, 128));
  EXPECT_EQ(std::u16string(wide).substr(0, 7), u"!CRYPT!");
  // 60 characters are fewer than 128, so the limit applies to the longer enciphered text.
  EXPECT_FALSE(encipherInto(QString(60, QLatin1Char('x')), wide, 128));
  // The buffer still held the text from the first call, so this shows that a refusal empties it
  // and leaves neither old nor cut-off text.
  EXPECT_EQ(wide[0], u'\0');
  char narrow[128];
  EXPECT_TRUE(encipherInto(QStringLiteral("short"), narrow, 128));
  EXPECT_FALSE(encipherInto(QString(100, QLatin1Char('x')), narrow, 128));
  EXPECT_EQ(narrow[0], '\0');
}

}  // namespace
}  // namespace vg::console
