// The deploy window offscreen, found by control ids: the checks before a run, a run onto this
// computer with its services halted and started again, a failed copy and a refused password in
// their servers' lines, a double Deploy, and Exit during a run.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "common/home_key_path.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "platform/remote/remote_connections.h"
#include "platform/service/service_manager.h"
#include "testing/far_host.h"
#include "testing/file_text.h"
#include "testing/host_root.h"
#include "testing/qt_screenshot.h"
#include "testing/run_program.h"
#include "tools/deployer/deploy_dialog.h"
#include "tools/deployer/tests/deploy_test_support.h"

namespace vg::deployer {
namespace {

namespace fs = std::filesystem;
using testing_support::hexSha;
using testing_support::zipOneFile;
using testing_support::kRunningServices;

// Drives the real dialog offscreen against a temporary host. SetUp prepares the registry, the
// shared update folder and running services, and window() connects the dialog to the fixture
// through two hooks. One collects message texts; the other calls m_hold before each server's turn,
// on the run's own thread, so a test can stop the run at a known point while it presses buttons.
// Tests set m_hold before pressing Deploy, then wait for runFinished and compare result lines,
// files, services and the log.
class DeployWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is installed for the process by address, so it goes in before any service starts
    // and must be taken out before this member is destroyed.
    platform::setClock(&m_clock);
    platform::remote::installRemoteConnectors();
    m_home = m_root.path() / "home";
    const fs::path share = m_home / "VglrShare";
    fs::create_directories(share);
    auto home = platform::RegistryKey::create(platform::RootKey::LocalMachine, common::kHomeKeyPath);
    ASSERT_TRUE(home);
    ASSERT_TRUE(home->key.setString(std::string_view("HomeDirectory"), m_home.string()));
    ASSERT_TRUE(platform::RegistryKey::create(
        platform::RootKey::LocalMachine, std::u16string(common::kHomeKeyPath) + u"\\Engine"));
    auto environment = platform::RegistryKey::create(
        platform::RootKey::LocalMachine,
        std::u16string_view(u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment"));
    ASSERT_TRUE(environment);
    // An x86 target receives its files in the home folder itself, with no x64 folder. That is why
    // the tests look for the pattern directly under m_home.
    ASSERT_TRUE(environment->key.setString(std::string_view("PROCESSOR_ARCHITECTURE"), "x86"));
    // Of these three keys only the two ending in -0 appear in the window's list. UNIXBOX-1 is
    // there to be left out.
    for (const char* server : {"Domain A\\LOCALBOX-0", "Domain A\\UNIXBOX-1", "Domain B\\FARBOX-0"}) {
      ASSERT_TRUE(platform::RegistryKey::create(
          platform::RootKey::LocalMachine,
          platform::toUtf8(common::kHomeKeyPath) + "\\InformationServer\\" + server));
    }
    // The shared update folder: the new virus pattern in its archive, named by the manifest.
    ASSERT_TRUE(zipOneFile(share / "ptn25.zip", m_root.path() / "content", "qzx$pat.B25",
                           "pattern 25"));
    std::ofstream(share / "server.ini")
        << "[COMPONENTS]\nC1=3,4,112500,0,0,ptn25.zip," << hexSha(share / "ptn25.zip") << "\n";
    // The installed file has the new pattern's name but older text, so only its content can show
    // that the copy took place.
    std::ofstream(m_home / "qzx$pat.B25") << "pattern 24";

    // This computer's services, running (the cleanup driver RIRARAZ is not installed).
    auto manager = platform::ServiceManager::open();
    ASSERT_TRUE(manager);
    // Each service gets a log of its own, named after it, from which a test can read the controls
    // it received. The quotes keep a path with spaces together as one argument.
    for (const char16_t* name : kRunningServices) {
      platform::ServiceConfig config;
      config.binaryPathName = platform::toUtf16(
          "\"" + (testing::buildBinDir() / "vg_test_service").string() + "\" --log \"" +
          (m_root.path() / (platform::toUtf8(name) + ".log")).string() + "\"");
      auto service = manager->createService(name, config);
      ASSERT_TRUE(service);
      ASSERT_TRUE(service->start());
    }
  }

  void TearDown() override {
    (void)platform::shutdownServiceSupervisor();
    // Comes after the supervisor has ended and before m_clock is destroyed, so the process is not
    // left holding a pointer to a dead clock.
    platform::setClock(nullptr);
  }

  std::unique_ptr<DeployDialog> window() {
    DeployDialog::Options options;
    options.logFile = m_root.path() / "Deployer.log";
    // Written in lower case while the registry has LOCALBOX. The local server must be recognised
    // whatever the case.
    options.localComputerName = "localbox";
    options.message = [this](const QString& text) { m_messages.push_back(text.toStdString()); };
    // m_hold is looked up at the moment of the call, so a test may set it after the window is
    // built. An empty one means no pause.
    options.workerServerStarting = [this](const std::string& server) {
      if (m_hold) m_hold(server);
    };
    auto dialog = std::make_unique<DeployDialog>(std::move(options));
    dialog->fillServerList();
    return dialog;
  }

  // Controls are found by object name, which is the dialog's control id as text. The check cannot
  // be an assertion because the function returns a value; a missing control is recorded with its
  // id and comes back as null.
  template <typename T>
  static T* control(QWidget& dialog, const char* id) {
    auto* found = dialog.findChild<T*>(QString::fromLatin1(id));
    EXPECT_NE(found, nullptr) << id;
    return found;
  }

  // Sets every row either way, so servers not named here lose any earlier selection. Names must
  // match the row's text exactly.
  static void choose(DeployDialog& dialog, const std::vector<QString>& servers) {
    auto* list = control<QListWidget>(dialog, "1001");
    for (int row = 0; row < list->count(); ++row)
      list->item(row)->setSelected(
          std::find(servers.begin(), servers.end(), list->item(row)->text()) != servers.end());
  }

  static std::vector<std::string> results(DeployDialog& dialog) {
    std::vector<std::string> lines;
    auto* list = control<QListWidget>(dialog, "1006");
    for (int row = 0; row < list->count(); ++row) lines.push_back(list->item(row)->text().toStdString());
    return lines;
  }

  // A status that cannot be queried counts as not running, so it fails a test that expects a
  // running service.
  std::string serviceState(const char16_t* name) {
    auto manager = platform::ServiceManager::open();
    auto service = manager->openService(name);
    auto status = service->queryStatus();
    return status && status->currentState == platform::kServiceRunning ? "running" : "not running";
  }

  // Service waits of 1 s take 50 ms: a stop still has 9 s of real time, a start 6 s.
  platform::ScaledClock m_clock{20.0};
  testing::TempHostRoot m_root;
  fs::path m_home;
  std::vector<std::string> m_messages;
  std::function<void(const std::string&)> m_hold;
};

// Each press meets the first check not yet satisfied: no user name, then no servers, then no
// items. The test supplies one thing between presses, so the three messages also prove the order.
TEST_F(DeployWindowTest, TheChecksBeforeARunComeInTheirOrder) {
  auto dialog = window();
  auto* list = control<QListWidget>(*dialog, "1001");
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), "LOCALBOX");
  EXPECT_EQ(list->item(1)->text(), "FARBOX");
  // The window has not been shown, so isVisible would be false for every control. isVisibleTo
  // tells whether this one would appear together with the window.
  EXPECT_FALSE(control<QCheckBox>(*dialog, "1010")->isVisibleTo(dialog.get()));
  EXPECT_EQ(control<QLineEdit>(*dialog, "1004")->echoMode(), QLineEdit::Password);

  auto* deploy = control<QPushButton>(*dialog, "1");
  deploy->click();
  control<QLineEdit>(*dialog, "1003")->setText("admin");
  deploy->click();
  // This button selects the whole server list, as the next check confirms.
  control<QPushButton>(*dialog, "1007")->click();
  EXPECT_EQ(list->selectedItems().size(), 2);
  deploy->click();
  EXPECT_EQ(m_messages, (std::vector<std::string>{"Username cannot be empty!",
                                                  "Please select servers to deploy.",
                                                  "Please select deploy items."}));
  EXPECT_FALSE(dialog->running());
}

TEST_F(DeployWindowTest, ThisComputerGetsThePatternWithItsServicesRestartedAndAFarRefusalHasItsLine) {
  testing::FarHost far(m_root.path(), "FARBOX");
  ASSERT_TRUE(far.started());
  ASSERT_TRUE(far.trust());
  auto dialog = window();
  choose(*dialog, {"LOCALBOX", "FARBOX"});
  // The same wrong credentials serve both servers. Only the far one refuses them, and the local
  // one still succeeds.
  control<QLineEdit>(*dialog, "1003")->setText("nosuchadmin");
  control<QLineEdit>(*dialog, "1004")->setText("wrong password");
  control<QCheckBox>(*dialog, "1235")->setChecked(true);
  // Created before Deploy is pressed, so the signal cannot pass unnoticed.
  QSignalSpy finished(dialog.get(), &DeployDialog::runFinished);
  // Declared after the dialog and so destroyed before it. If an assertion leaves the test early,
  // the abandoned promise still wakes the waiting run.
  std::promise<void> screenshotTaken;
  // A shared future can be copied, which the std::function holding the lambda requires.
  auto taken = screenshotTaken.get_future().share();
  // Stops the run at the start of the second server, so the window keeps one result line and a
  // progress text naming FARBOX until the picture is taken.
  m_hold = [taken](const std::string& server) {
    if (server == "FARBOX") taken.wait();
  };
  dialog->show();
  control<QPushButton>(*dialog, "1")->click();
  EXPECT_FALSE(control<QPushButton>(*dialog, "1")->isEnabled());
  control<QPushButton>(*dialog, "1")->click();  // a second Deploy while one runs: nothing
  // The picture during the run, once the first server's line is there.
  ASSERT_TRUE(QTest::qWaitFor([&] { return results(*dialog).size() == 1; }, 60000));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return control<QLabel>(*dialog, "1002")->text().contains("FARBOX"); }, 60000));
  testing::saveScreenshot(dialog.get(), "deployer_running");
  screenshotTaken.set_value();
  // The wait keeps the event loop turning, so what the run's thread reports can reach the window.
  ASSERT_TRUE(finished.wait(120000));
  testing::saveScreenshot(dialog.get(), "deployer_results");

  const auto lines = results(*dialog);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "[LOCALBOX] Success! (Deploy files: qzx$pat.B25) (service RIRARAZ is not installed)");
  EXPECT_EQ(lines[1],
            "[FARBOX] dwError=1326, 'The user name or password is incorrect.' {ConnectRemoteNS}");
  EXPECT_EQ(testing::fileText(m_home / "qzx$pat.B25"), "pattern 25");
  // The unpacked file stays in its work folder after the run.
  EXPECT_TRUE(fs::exists(m_home / "Deployer" / "3" / "4" / "qzx$pat.B25"));
  for (const char16_t* name : kRunningServices) {
    EXPECT_EQ(serviceState(name), "running") << platform::toUtf8(name);
    const std::string log = testing::fileText(m_root.path() / (platform::toUtf8(name) + ".log"));
    // Control 1 is the stop request. A service running at the end might simply never have been
    // halted, so its log has to show that it was.
    EXPECT_NE(log.find("control 1"), std::string::npos) << log;
  }
  EXPECT_EQ(m_messages, std::vector<std::string>{"Deploy complete!"});
  EXPECT_TRUE(control<QPushButton>(*dialog, "1")->isEnabled());
  EXPECT_FALSE(control<QLabel>(*dialog, "1002")->isVisible());

  const std::string log = testing::fileText(m_root.path() / "Deployer.log");
  std::size_t runs = 0;
  // Counts only opening brackets, since the closing line of a run uses the other sign. Two would
  // mean that the second press started a run.
  for (std::size_t at = log.find("DeployNow >>>"); at != std::string::npos;
       at = log.find("DeployNow >>>", at + 1))
    ++runs;
  EXPECT_EQ(runs, 1u) << "one run for two presses";
  EXPECT_NE(log.find("[LOCALBOX] :: DeployFile::SMStopService(RIRARAZ) Error=1060"), std::string::npos);
  EXPECT_NE(log.find("[LOCALBOX] :: DeployFile::SMStartService(VGLRSVC) OK=0"), std::string::npos);
  // The target is taken as 32-bit because of the x86 set in SetUp, and its path is the plain home
  // folder.
  EXPECT_NE(log.find("[LOCALBOX] :: GetNSServerInfo m_b32BitNS=(1), m_szRemoteFilePath =(" +
                     m_home.string() + ")"),
            std::string::npos);
  EXPECT_NE(log.find(" :: dwError=1326, 'The user name or password is incorrect.'"), std::string::npos);
  EXPECT_EQ(log.find("wrong password"), std::string::npos) << "no password in the log";
}

TEST_F(DeployWindowTest, AFailedCopyIsTheServersLineAndExitDuringARunFinishesTheCurrentServer) {
  // The pattern's place on this computer is taken by a folder: its copy fails.
  fs::remove(m_home / "qzx$pat.B25");
  // The folder is given content so that it cannot be cleared away as an empty one to make room for
  // the file.
  fs::create_directories(m_home / "qzx$pat.B25" / "inside");
  auto dialog = window();
  choose(*dialog, {"LOCALBOX", "FARBOX"});
  control<QLineEdit>(*dialog, "1003")->setText("admin");
  control<QCheckBox>(*dialog, "1235")->setChecked(true);
  std::promise<void> exitPressed;
  std::promise<void> firstBegun;
  auto pressed = exitPressed.get_future().share();
  auto begun = firstBegun.get_future();
  // The promise is captured by reference because it cannot be copied. It may be fulfilled only
  // once, which the early return for other servers ensures.
  m_hold = [pressed, &firstBegun](const std::string& server) {
    if (server != "LOCALBOX") return;
    firstBegun.set_value();
    pressed.wait();
  };
  QSignalSpy finished(dialog.get(), &DeployDialog::runFinished);
  dialog->show();
  control<QPushButton>(*dialog, "1")->click();
  // This blocks the window's thread without running its event loop. It can still succeed because
  // the hook is called on the run's thread.
  ASSERT_EQ(begun.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // Exit is pressed while the first server is held, so the request is in place before the run can
  // move on to FARBOX.
  control<QPushButton>(*dialog, "2")->click();  // Exit once the first server's turn has begun
  EXPECT_TRUE(dialog->isVisible()) << "the window waits for the current server";
  EXPECT_FALSE(control<QPushButton>(*dialog, "2")->isEnabled());
  exitPressed.set_value();
  ASSERT_TRUE(finished.wait(120000));
  // The close asked for earlier is carried out once the run has finished, without a second press.
  EXPECT_FALSE(dialog->isVisible());

  const auto lines = results(*dialog);
  // A server the run did not reach still gets a line, so the list accounts for every server
  // chosen.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[LOCALBOX] DeployFile::Copy failed(Error=5)"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("{DeployFileToNS}"), std::string::npos);
  EXPECT_EQ(lines[1], "[FARBOX] Not deployed: the run was cancelled");
  // The halted services must be started again after a failed copy too, or a failed deploy would
  // leave the computer without them.
  for (const char16_t* name : kRunningServices)
    EXPECT_EQ(serviceState(name), "running") << platform::toUtf8(name);
  EXPECT_TRUE(m_messages.empty()) << "no completion box on the way out";
}

}  // namespace
}  // namespace vg::deployer
