// RemoteSetup offscreen against the information server program and a scan service of its domain
// on one host root: log-on with the information server's password, the real scan server as the
// source with its versions, the computers tested by the information server (this one runs the
// product: greyed), the source's service account set through the scan service (a local account),
// and installs relayed to the scan service for a target it cannot reach and for a far host root
// behind its own sshd that reports another processor architecture, both in the summary's failure
// part.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/bus/message_bus.h"
#include "console/state/console_state.h"
#include "console/tests/infohub_scan_host.h"
#include "console/tests/test_support.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "testing/far_host.h"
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

// The far host of another processor architecture, as its computer name is listed.
constexpr char kArmHost[] = "armhost";

class RemoteSetupOnInfoHubTest : public testing::RemoteSetupWindowFixture {
 protected:
  static void SetUpTestSuite() { vg::testing::SharedLogonSetup::join(); }
  static void TearDownTestSuite() { vg::testing::SharedLogonSetup::leave(); }
  void SetUp() override {
    // A far host root that reports an ARM64 processor, reached through its sshd by the account
    // the administrator types (a local account that also runs the source's service).
    m_arm = std::make_unique<vg::testing::FarHost>(m_root.path(), kArmHost, "arm");
    ASSERT_TRUE(m_arm->started());
    ASSERT_TRUE(m_arm->trust());
    m_account = m_arm->server().makeAccount("vgrs" + std::to_string(::getpid() % 100000));
    ASSERT_EQ(m_arm->run("vgreg", {"set",
                                   "HKLM\\SYSTEM\\ControlSet001\\Control\\Session Manager\\Environment",
                                   "PROCESSOR_ARCHITECTURE", "REG_SZ", "ARM64"}).exitCode, 0);
    // Its vgremote runs as that account.
    ASSERT_EQ(vg::testing::runProgram("/bin/chmod", {"-R", "a+rwX", m_arm->root().string()}).exitCode, 0);
    std::filesystem::permissions(m_root.path(), std::filesystem::perms::others_exec |
                                                    std::filesystem::perms::group_exec,
                                 std::filesystem::perm_options::add);
    m_host = std::make_unique<console::testing::InfoHubScanHost>(m_root.path(), m_state, m_bus);
    m_host->asPeerOnConsolePorts();
    ASSERT_EQ(m_host->start(), "") << console::testing::InfoHubScanHost::traceTail();
  }
  void TearDown() override {
    m_host.reset();
    m_arm.reset();
    for (const std::string& account : m_made) vg::testing::deleteLocalAccount(account);
  }

  console::ConsoleState m_state;
  console::MessageBus m_bus;
  std::unique_ptr<vg::testing::FarHost> m_arm;
  std::unique_ptr<console::testing::InfoHubScanHost> m_host;
  std::vector<std::string> m_made;
  std::string m_account;
};

TEST_F(RemoteSetupOnInfoHubTest, SourcesTestsAndAnInstallThroughTheInformationServer) {
  // This computer, a computer nobody reaches and the far host of another processor architecture;
  // no command line: 127.0.0.1 is searched.
  testing::OneWorkgroup network(u"SALES", {platform::toUtf16(m_host->computer()),
                                           u"unreachable-host", platform::toUtf16(kArmHost)});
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
          if (sales != nullptr && sales->children.size() == 3) {
            ++stage;
            auto* sources = byId<QTreeWidget>(&window, 1001);
            EXPECT_EQ(sources->topLevelItemCount(), 1);
            if (sources->topLevelItemCount() > 0) {
              EXPECT_EQ(sources->topLevelItem(0)->text(0).toUpper().toStdString(),
                        QString::fromStdString(m_host->computer()).toUpper().toStdString());
              EXPECT_FALSE(sources->topLevelItem(0)->text(1).isEmpty());  // program version
            }
            std::vector<TargetNode*> targets;
            for (auto& child : sales->children) {
              if (child->name == u"unreachable-host" || child->name == platform::toUtf16(kArmHost))
                targets.push_back(child.get());
              else
                EXPECT_EQ(child->state, CheckState::Greyed) << platform::toUtf8(child->name);
            }
            if (targets.size() != 2) {
              ADD_FAILURE() << "the unreachable computer or the far host is not listed";
              return true;
            }
            for (TargetNode* target : targets) {
              EXPECT_NE(target->state, CheckState::Greyed) << platform::toUtf8(target->name);
              window.clickItem(window.itemOf(target));
            }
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
  // The far host was reached and refused for its processor architecture, as the source's
  // trace tells.
  EXPECT_TRUE(texts.back().contains(QString(kArmHost) + " (")) << texts.back().toStdString();
  std::ifstream trace(platform::logDir() / "trace.log");
  const std::string traced((std::istreambuf_iterator<char>(trace)), std::istreambuf_iterator<char>());
  EXPECT_NE(traced.find("has another processor architecture"), std::string::npos)
      << console::testing::InfoHubScanHost::traceTail();
}

}  // namespace
}  // namespace vg::remotesetup
