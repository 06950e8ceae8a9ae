// RemoteSetup offscreen against the information server program and a scan service of its domain
// on one host root: log-on with the information server's password, the real scan server as the
// source with its versions, the computers tested by the information server (this one runs the
// product: greyed), the source's service account set through the scan service (a local account),
// and installs relayed to the scan service onto two far host roots behind their own sshd: one is
// installed on the drive the tool names (its service runs afterwards), the other reports another
// processor architecture and is listed in the summary's failure part.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <tuple>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/bus/message_bus.h"
#include "console/state/console_state.h"
#include "console/tests/infohub_scan_host.h"
#include "console/tests/test_support.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "testing/far_host.h"
#include "testing/free_port.h"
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

// The far host of another processor architecture, and the one installed, as their computer
// names are listed.
constexpr char kArmHost[] = "armhost";
constexpr char kX86Host[] = "x86host";
// The address the installed host's scan server listens on (the information server finds the
// host's name there).
constexpr char kX86Address[] = "127.0.0.3";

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
    // The far host installed: its drive D: is a folder of its root, and its programs have
    // ports of their own (the source's scan service serves the scan servers' port here).
    m_x86 = std::make_unique<vg::testing::FarHost>(m_root.path(), kX86Host, "x86");
    ASSERT_TRUE(m_x86->started());
    ASSERT_TRUE(m_x86->trust());
    std::filesystem::create_directories(driveD());
    ASSERT_EQ(m_x86->run("vgreg", {"set",
                                   "HKLM\\SYSTEM\\ControlSet001\\Control\\Session Manager\\DOS Devices",
                                   "D:", "REG_SZ", driveD().string()}).exitCode, 0);
    m_host = std::make_unique<console::testing::InfoHubScanHost>(m_root.path(), m_state, m_bus);
    m_host->asPeerOnConsolePorts();
    m_host->alsoHost(kX86Host, kX86Address);
    ASSERT_EQ(m_host->start(), "") << console::testing::InfoHubScanHost::traceTail();
    // The installed far host's programs: this host's configuration with ports of their own,
    // its scan server on the scan servers' port at its own address.
    const auto farConfig = m_x86->root() / "etc" / "vigilor.ini";
    std::filesystem::create_directories(farConfig.parent_path());
    std::filesystem::copy_file(platform::productConfigFile(), farConfig,
                               std::filesystem::copy_options::overwrite_existing);
    for (const auto& [section, key, value] :
         std::vector<std::tuple<const char*, const char*, std::string>>{
             {"NodeLink", "FirstCallbackPort", std::to_string(vg::testing::freeTcpPort())},
             {"NodeLink", "FirstConsolePort", std::to_string(vg::testing::freeTcpPort())},
             {"RpcPorts", "ListenAddress", kX86Address}})
      ASSERT_TRUE(platform::ini::writeString(farConfig, section, key, value));
    // What the source installs: the list of its files that an install copies, the service
    // program and the patterns. The far installation finds the build's libraries where an
    // installation keeps them (lib beside its program folder).
    std::ofstream(m_host->home() / "VG5NSLst.ini")
        << "[Normal Server]\nFileCount=3\nFile0=VglrSvc\nFile1=qzx$pat.B23\nFile2=spwpat.105\n";
    // The current pattern, as the filter driver's service key names it (its file name carries
    // no plain number that a search of the folder would take).
    auto filter = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                                u"SYSTEM\\CurrentControlSet\\Services\\RiRARaz");
    ASSERT_TRUE(filter);
    ASSERT_TRUE(filter->key.setString(
        u"CurrentPatternName", platform::toUtf16((m_host->home() / "qzx$pat.B23").string())));
    std::filesystem::create_directories(farHome());
    std::filesystem::create_symlink(vg::testing::buildBinDir(), farHome() / "lib");
    for (const auto& far : {m_arm.get(), m_x86.get()}) {
      ASSERT_EQ(vg::testing::runProgram("/bin/chmod", {"-R", "a+rwX", far->root().string()}).exitCode, 0);
    }
  }

  // The far host's drive D:, and the source's home folder on it.
  std::filesystem::path driveD() const { return m_x86->root() / "drive-d"; }
  std::filesystem::path farHome() const { return driveD() / m_host->home().relative_path(); }
  void TearDown() override {
    m_host.reset();
    m_x86.reset();
    m_arm.reset();
    for (const std::string& account : m_made) vg::testing::deleteLocalAccount(account);
  }

  console::ConsoleState m_state;
  console::MessageBus m_bus;
  std::unique_ptr<vg::testing::FarHost> m_arm;
  std::unique_ptr<vg::testing::FarHost> m_x86;
  std::unique_ptr<console::testing::InfoHubScanHost> m_host;
  std::vector<std::string> m_made;
  std::string m_account;
};

TEST_F(RemoteSetupOnInfoHubTest, SourcesTestsAndInstallsOntoTwoFarHostsThroughTheInformationServer) {
  // This computer, a computer nobody reaches and the two far hosts; no command line: 127.0.0.1
  // is searched.
  testing::OneWorkgroup network(u"SALES", {platform::toUtf16(m_host->computer()),
                                           u"unreachable-host", platform::toUtf16(kArmHost),
                                           platform::toUtf16(kX86Host)});
  CRemoteSetupApp::Options options = optionsFor({}, &network);
  int stage = 0;
  bool finished = false;
  // The progress the window showed: the bar's values with the status text of each.
  std::vector<std::pair<int, std::string>> progress;
  QString summary;
  options.windowReady = [&](RemoteSetupDialog& window) {
    QObject::connect(&window, &RemoteSetupDialog::installFinished, [&] { finished = true; });
    auto* bar = byId<QProgressBar>(&window, 1003);
    QObject::connect(bar, &QProgressBar::valueChanged, [&, bar](int value) {
      const auto* status = byId<QLabel>(bar->window(), 1004);
      progress.emplace_back(value, status != nullptr ? status->text().toStdString() : "");
    });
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
          if (sales != nullptr && sales->children.size() == 4) {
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
              if (child->name == platform::toUtf16(kX86Host) ||
                  child->name == platform::toUtf16(kArmHost)) {
                targets.push_back(child.get());
              } else if (child->name != u"unreachable-host") {
                EXPECT_EQ(child->state, CheckState::Greyed) << platform::toUtf8(child->name);
              }
            }
            if (targets.size() != 2) {
              ADD_FAILURE() << "a far host is not listed";
              return true;
            }
            for (TargetNode* target : targets) {
              EXPECT_NE(target->state, CheckState::Greyed) << platform::toUtf8(target->name);
              window.clickItem(window.itemOf(target));
            }
            vg::testing::saveScreenshot(&window, "remotesetup_infohub_tree");
            byId<QLineEdit>(&window, 1007)->setText(QString::fromStdString(m_account));
            byId<QLineEdit>(&window, 1008)->setText(vg::testing::kTestAccountPassword);
            byId<QComboBox>(&window, 1010)->setCurrentText("D:");
            byId<QPushButton>(&window, 2)->click();
          }
          break;
        case 3:
          if (finished) {
            ++stage;
            summary = m_prompts.texts().isEmpty() ? QString() : m_prompts.texts().back();
            vg::testing::saveScreenshot(&window, "remotesetup_infohub_installed");
            QMessageBox box(QMessageBox::Warning, "Remote Install Tool for Vigilor 5.8", summary,
                            QMessageBox::Ok);
            box.adjustSize();
            vg::testing::saveScreenshot(&box, "remotesetup_infohub_summary");
            byId<QPushButton>(&window, 1)->click();
          }
          break;
      }
      return stage == 4;
    }, 480000);
  };
  CRemoteSetupApp app(*qApp, std::move(options));
  ASSERT_TRUE(app.InitInstance());
  // The search takes the first console port that answers: only this test's server may.
  ASSERT_EQ(app.state().server().nISPort, m_host->hubPort())
      << "another information server answers on a lower console port";
  app.Run();
  std::string shownSteps;
  for (const auto& [percent, text] : progress) shownSteps += std::to_string(percent) + " " + text + "\n";
  ASSERT_EQ(stage, 4) << m_prompts.texts().join('\n').toStdString() << "\n" << shownSteps
                      << console::testing::InfoHubScanHost::traceTail();
  const QStringList texts = m_prompts.texts();
  // The real scan server was the source: the account was set on it, the far host of this
  // processor architecture was installed and the other one refused.
  EXPECT_FALSE(texts.join('\n').contains("Failed to logon source server")) << texts.join('\n').toStdString();
  const std::string shown = summary.toStdString();
  const auto failedPart = shown.find("Failed to install the following server(s):");
  ASSERT_TRUE(shown.starts_with("Successfully install the following server(s):")) << shown
      << console::testing::InfoHubScanHost::traceTail();
  ASSERT_NE(failedPart, std::string::npos) << shown;
  EXPECT_NE(shown.substr(0, failedPart).find(kX86Host), std::string::npos) << shown;
  EXPECT_NE(shown.find(std::string(kArmHost) + " (", failedPart), std::string::npos) << shown;
  EXPECT_EQ(shown.find("unreachable-host"), std::string::npos) << shown;
  std::ifstream trace(platform::logDir() / "trace.log");
  const std::string traced((std::istreambuf_iterator<char>(trace)), std::istreambuf_iterator<char>());
  EXPECT_NE(traced.find("has another processor architecture"), std::string::npos)
      << console::testing::InfoHubScanHost::traceTail();

  // The information server pushed the install's steps, shown in the window as they came, for
  // the installed host up to its completion.
  auto shownAt = [&](const std::string& text, int percent) {
    return std::any_of(progress.begin(), progress.end(), [&](const auto& shown) {
      return shown.first == percent && shown.second.starts_with(text);
    });
  };
  EXPECT_TRUE(shownAt("Check remote environment", 20)) << progress.size();
  EXPECT_TRUE(shownAt("Setup remote environment", 76));
  EXPECT_TRUE(shownAt("Start remote service", 77));
  EXPECT_TRUE(shownAt("Remote install completion", 100));

  // The far host runs the product from the drive the tool named, not from the source's folder.
  const auto query = m_x86->run("vgsc", {"query", "VglrSvc"});
  EXPECT_NE(query.out.find("RUNNING"), std::string::npos) << query.out << query.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(farHome() / "x64" / "VglrSvc") ||
              std::filesystem::is_regular_file(farHome() / "VglrSvc"));
  EXPECT_FALSE(std::filesystem::exists(m_host->home() / "x64"));
}

}  // namespace
}  // namespace vg::remotesetup
