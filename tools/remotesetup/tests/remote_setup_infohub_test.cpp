// RemoteSetup offscreen against the information server program and a scan service of its domain
// on one host root: log-on with the information server's password, the real scan server as the
// source with its versions, the computers tested by the information server (this one runs the
// product: greyed), the source's service account set through the scan service (a local account),
// and an install relayed to the scan service for a target it cannot reach, in the summary's
// failure part.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/bus/message_bus.h"
#include "console/state/console_state.h"
#include "console/tests/infohub_scan_host.h"
#include "console/tests/test_support.h"
#include "platform/core/text.h"
#include "testing/host_root.h"
#include "testing/logon_accounts.h"
#include "testing/qt_screenshot.h"
#include "tools/remotesetup/network_enumeration.h"
#include "tools/remotesetup/remote_setup_app.h"
#include "tools/remotesetup/remote_setup_dialog.h"
#include "tools/remotesetup/tests/window_fixture.h"

namespace vg::remotesetup {
namespace {

using testing::byId;
using testing::stepUntil;

class RemoteSetupOnInfoHubTest : public testing::RemoteSetupWindowFixture {
 protected:
  static void SetUpTestSuite() { vg::testing::SharedLogonSetup::join(); }
  static void TearDownTestSuite() { vg::testing::SharedLogonSetup::leave(); }
  void SetUp() override {
    m_account = vg::testing::makeLocalAccount(m_made, "vgrs" + std::to_string(::getpid() % 100000));
    m_host = std::make_unique<console::testing::InfoHubScanHost>(m_root.path(), m_state, m_bus);
    m_host->asPeerOnConsolePorts();
    ASSERT_EQ(m_host->start(), "") << console::testing::InfoHubScanHost::traceTail();
  }
  void TearDown() override {
    m_host.reset();
    for (const std::string& account : m_made) vg::testing::deleteLocalAccount(account);
  }

  console::ConsoleState m_state;
  console::MessageBus m_bus;
  std::unique_ptr<console::testing::InfoHubScanHost> m_host;
  std::vector<std::string> m_made;
  std::string m_account;
};

TEST_F(RemoteSetupOnInfoHubTest, SourcesTestsAndAnInstallThroughTheInformationServer) {
  // This computer and a computer nobody reaches; no command line: 127.0.0.1 is searched.
  testing::OneWorkgroup network(u"SALES",
                                {platform::toUtf16(m_host->computer()), u"unreachable-host"});
  CRemoteSetupApp::Options options = optionsFor({}, &network);
  int stage = 0;
  bool finished = false;
  options.windowReady = [&](RemoteSetupDialog& window) {
    QObject::connect(&window, &RemoteSetupDialog::installFinished, [&] { finished = true; });
    stepUntil([&] {
      TargetNode* sales = window.tree().findDomain(u"SALES");
      switch (stage) {
        case 0:
          if (testing::logOnWith(console::testing::InfoHubScanHost::kPassword)) ++stage;
          break;
        case 1:
          if (sales != nullptr && window.itemOf(sales) != nullptr) {
            ++stage;
            window.itemOf(sales)->setExpanded(true);
          }
          break;
        case 2:
          if (sales != nullptr && sales->children.size() == 2) {
            ++stage;
            auto* sources = byId<QTreeWidget>(&window, 1001);
            EXPECT_EQ(sources->topLevelItemCount(), 1);
            if (sources->topLevelItemCount() > 0) {
              EXPECT_EQ(sources->topLevelItem(0)->text(0).toUpper().toStdString(),
                        QString::fromStdString(m_host->computer()).toUpper().toStdString());
              EXPECT_FALSE(sources->topLevelItem(0)->text(1).isEmpty());  // program version
            }
            TargetNode* far = nullptr;
            for (auto& child : sales->children) {
              if (child->name == u"unreachable-host")
                far = child.get();
              else
                EXPECT_EQ(child->state, CheckState::Greyed) << platform::toUtf8(child->name);
            }
            if (far == nullptr) {
              ADD_FAILURE() << "the unreachable computer is not listed";
              return true;
            }
            EXPECT_NE(far->state, CheckState::Greyed);
            window.clickItem(window.itemOf(far));
            vg::testing::saveScreenshot(&window, "remotesetup_infohub_tree");
            byId<QLineEdit>(&window, 1007)->setText(QString::fromStdString(m_account));
            byId<QLineEdit>(&window, 1008)->setText(vg::testing::kTestAccountPassword);
            byId<QPushButton>(&window, 2)->click();
          }
          break;
        case 3:
          if (finished) {
            ++stage;
            byId<QPushButton>(&window, 1)->click();
          }
          break;
      }
      return stage == 4;
    }, 600000);
  };
  CRemoteSetupApp app(*qApp, std::move(options));
  ASSERT_TRUE(app.InitInstance());
  EXPECT_EQ(app.state().server().nISPort, m_host->hubPort());
  app.Run();
  ASSERT_EQ(stage, 4) << m_prompts.texts().join('\n').toStdString()
                      << console::testing::InfoHubScanHost::traceTail();
  const QStringList texts = m_prompts.texts();
  // The real scan server was the source: the account was set on it, then the install failed for
  // the unreachable target only.
  EXPECT_FALSE(texts.join('\n').contains("Failed to logon source server")) << texts.join('\n').toStdString();
  EXPECT_TRUE(texts.back().startsWith("Failed to install the following server(s):"))
      << texts.back().toStdString();
  EXPECT_TRUE(texts.back().contains("unreachable-host (")) << texts.back().toStdString();
}

}  // namespace
}  // namespace vg::remotesetup
