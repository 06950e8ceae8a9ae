// The console from start to the main window against the fake information server: logon by
// control id, pushed events, the window that keeps painting while a reply is held back,
// re-logon, the second console, and the pictures kept for review.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "console/app/admin_app.h"
#include "console/app/main_window.h"
#include "console/app/single_instance.h"
#include "console/bus/message_bus.h"
#include "console/channel/command_channel.h"
#include "console/events/event_router.h"
#include "console/messages/help_topic.h"
#include "console/resources/resource_library.h"
#include "console/resources/resource_strings.h"
#include "console/state/profile.h"
#include "console/testing/fake_info_server.h"
#include "console/tests/test_support.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "protocol/console_events.h"
#include "protocol/is_commands.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/poll.h"
#include "testing/run_program.h"

namespace vg::console {
namespace {

using namespace protocol;

using testing::control;
using testing::FakeInfoServer;
using testing::processUntil;
using testing::ScriptedPrompts;

constexpr char kPassword[] = "s3cret";

// Answers every logon dialog that opens with the password (and keeps a picture of the first).
class LogonDriver : public QObject {
 public:
  explicit LogonDriver(QString password) : m_password(std::move(password)) {
    m_timer.setInterval(10);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
    m_timer.start();
  }
  int answered() const { return m_answered; }

 private:
  void poll() {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog || dialog->objectName() != QStringLiteral("106") || !dialog->isVisible()) return;
    if (m_answered == 0) testing::saveScreenshot(dialog, "logon_dialog_at_start");
    control<QLineEdit>(dialog, 1005)->setText(m_password);
    ++m_answered;
    control<QPushButton>(dialog, IDOK)->click();
  }

  QString m_password;
  QTimer m_timer;
  int m_answered = 0;
};

class AdminAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_fake.listening());
    ASSERT_TRUE(platform::ensureDirectory(platform::configDir()));
    ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "NodeLink",
                                           "FirstCallbackPort",
                                           std::to_string(vg::testing::freeTcpPort())));
    m_profile = m_root.path() / "ADMIN.INI";
    setProfileFile(m_profile);
    ASSERT_TRUE(writeProfileString("ADMINServer", "InformationServerName", "IS-FAKE"));
    ASSERT_TRUE(writeProfileString("ADMINServer", "InformationServerIP", m_fake.address()));
    m_options.programFolder = testing::programFolder();
    m_options.profileFile = m_profile;
    m_options.instanceFolder = m_root.path() / "instance";
    m_options.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    m_options.arguments = {QStringLiteral("-nopasswordneed")};
    m_options.crashFilter = false;
    m_options.prompts = &m_prompts;
    AgentFinderServices services = AgentFinderServices::defaults();
    services.select = [] { return std::optional<InformationServer>(); };
    m_options.finder = services;
  }

  vg::testing::TempHostRoot m_root;
  // The console searches the fake's address for the information server's port.
  FakeInfoServer m_fake{kPassword, 5005, {}, FakeInfoServer::PortChoice::Searched};
  std::filesystem::path m_profile;
  ScriptedPrompts m_prompts;
  AdminApp::Options m_options;
};

TEST_F(AdminAppTest, StartsLogsOnShowsTheMainWindowAndUnregistersAtExit) {
  m_fake.setOtherConsoles({"ADMIN-2"});
  {
    LogonDriver driver(QString::fromLatin1(kPassword));
    AdminApp app(*qApp, m_options);
    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(driver.answered(), 1);
    ASSERT_NE(app.mainWindow(), nullptr);
    ASSERT_TRUE(processUntil([&] { return app.mainWindow()->isVisible(); }));
    EXPECT_TRUE(app.mainWindow()->isMaximized());  // first start: no saved position
    EXPECT_EQ(app.mainWindow()->windowTitle(), resString(kStrAppTitle));
    EXPECT_EQ(app.state().server().nISPort, m_fake.port());
    EXPECT_EQ(app.state().bConsoleRunning.load(), 1);
    EXPECT_EQ(app.listBarImages().captions.size(), 17);
    EXPECT_FALSE(app.splashRequested());
    testing::saveScreenshot(app.mainWindow(), "main_window_empty");

    // The other console and the first-start advice were told, and the advice only once.
    const QStringList told = m_prompts.texts();
    ASSERT_EQ(told.size(), 2);
    EXPECT_TRUE(told[0].endsWith(QStringLiteral("ADMIN-2")));
    EXPECT_EQ(told[1], resString(3577));
    EXPECT_EQ(getProfileInt("ADMINServer", "DisplayVigilor", 0), 1);

    // The registration carried the callback port; pushes from the server reach the tree.
    const auto registrations = m_fake.requests();
    const auto reg = std::find_if(registrations.begin(), registrations.end(),
                                  [](const auto& r) { return r.code == 0x2; });
    ASSERT_NE(reg, registrations.end());
    DWORD callbackPort = 0;
    std::memcpy(&callbackPort, reg->payload.data() + 68, 4);
    EXPECT_GT(callbackPort, 0u);
    std::vector<UINT> treeSaw;
    app.state().receivers.treeView = app.bus().registerWindow([&](const Message& message) {
      treeSaw.push_back(static_cast<UINT>(message.wParam()));
      return LRESULT{1};
    });
    std::vector<std::byte> record(56, std::byte{0});
    ASSERT_TRUE(m_fake.push(static_cast<int>(callbackPort), CMD_EVENT_BACK_SERVER_OFFLINE, record,
                            testing::privateLoopbackAddress()));
    ASSERT_TRUE(m_fake.push(static_cast<int>(callbackPort), CMD_EVENT_BACK_SERVER_ONLINE, record));
    ASSERT_TRUE(processUntil([&] { return !treeSaw.empty(); }));
    EXPECT_EQ(treeSaw, (std::vector<UINT>{0x8013}));

    // Tip of the Day: the tips file beside the program, topic 0.
    QString opened;
    int topic = -1;
    setHelpOpener([&](const QString& file, int context) {
      opened = file;
      topic = context;
    });
    app.OnTipOfTheDay();
    setHelpOpener({});
    EXPECT_TRUE(opened.endsWith(QStringLiteral("/TIPSOFTHEDAY.CHM")));
    EXPECT_EQ(topic, 0);

    app.mainWindow()->close();
    EXPECT_EQ(app.state().bConsoleClosing.load(), 1);
    app.ExitInstance();
  }
  EXPECT_EQ(m_fake.requestCount(0x3), 1);
  // The server's keys were saved at close for the next start.
  EXPECT_EQ(platform::ini::readString(m_profile, "ADMINServer", "InformationServerIP", ""),
            m_fake.address());
}

// The fake server holds its answer back; meanwhile the window repaints, and the answer then
// arrives as usual.
TEST_F(AdminAppTest, WindowKeepsRepaintingWhileTheServerHoldsItsAnswer) {
  LogonDriver driver(QString::fromLatin1(kPassword));
  AdminApp app(*qApp, m_options);
  ASSERT_TRUE(app.InitInstance());
  MainWindow* window = app.mainWindow();
  ASSERT_TRUE(processUntil([&] { return window->isVisible(); }));

  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  window->centralWidget()->installEventFilter(&counter);
  m_fake.hold(0x1D, 5000);
  QTimer repaint;
  QObject::connect(&repaint, &QTimer::timeout, [&] {
    window->centralWidget()->update();
    if (counter.paints >= 5) m_fake.release();
  });
  repaint.start(20);
  DWORD count = 0;
  const BOOL ok =
      IOCommand(0x1D, nullptr, 0, &count, {}, {}, {}, {}, {}, nullptr, kTrue, kFalse, kFalse);
  repaint.stop();
  EXPECT_EQ(ok, kTrue);
  // Five paints happened before the answer was let go: the UI thread never waited on the network.
  EXPECT_GE(counter.paints, 5);
}

TEST_F(AdminAppTest, NotRegisteredAnswerLogsOnAgainAndRepeatsTheRequest) {
  LogonDriver driver(QString::fromLatin1(kPassword));
  AdminApp app(*qApp, m_options);
  ASSERT_TRUE(app.InitInstance());
  const int registrations = m_fake.requestCount(0x2);
  m_fake.queue(0x1D, testing::FakeReply::answer(0x20120407));
  m_fake.queue(0x1D, testing::FakeReply::answer(0, 4));
  DWORD count = 0;
  DWORD result = 0;
  EXPECT_EQ(IOCommand(0x1D, nullptr, 0, &count, {}, {}, {}, {}, {}, &result, kTrue, kTrue, kFalse),
            kTrue);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(driver.answered(), 2);
  EXPECT_EQ(m_fake.requestCount(0x2), registrations + 1);
}

// Exit while a pushed event waits for the UI thread to take it: the exit serves it and ends.
TEST_F(AdminAppTest, ExitWhileACallbackWaitsForTheUiThread) {
  // The only sender to the UI thread here is the callback (no tree refresh thread).
  MainWindowServices services = MainWindowServices::defaults();
  services.startTreeRefresh = false;
  m_options.windowServices = services;
  LogonDriver driver(QString::fromLatin1(kPassword));
  AdminApp app(*qApp, m_options);
  ASSERT_TRUE(app.InitInstance());
  int handled = 0;
  app.state().receivers.treeView = app.bus().registerWindow([&](const Message&) {
    ++handled;
    return LRESULT{1};
  });
  const auto requests = m_fake.requests();
  const auto reg =
      std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.code == 0x2; });
  ASSERT_NE(reg, requests.end());
  DWORD callbackPort = 0;
  std::memcpy(&callbackPort, reg->payload.data() + 68, 4);
  std::vector<std::byte> record(56, std::byte{0});
  // 0x800F is sent (not posted) to the tree: its callback blocks until the UI thread runs it.
  ASSERT_TRUE(
      m_fake.push(static_cast<int>(callbackPort), CMD_EVENT_BACK_ADD_SERVER, record, {}, false));
  // Until the callback waits in its send (the UI thread is not turning its loop meanwhile).
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (app.bus().sendsWaiting() == 0 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::yield();
  ASSERT_EQ(app.bus().sendsWaiting(), 1u);
  ASSERT_EQ(EventRouter::callbacksInFlight(), 1);
  EXPECT_EQ(app.ExitInstance(7), 7);
  EXPECT_EQ(EventRouter::callbacksInFlight(), 0);
  EXPECT_EQ(handled, 1);
}

TEST_F(AdminAppTest, NoResourceLibraryEndsTheStartWithTheFixedMessage) {
  m_options.programFolder = m_root.path() / "empty";
  std::filesystem::create_directories(m_options.programFolder);
  AdminApp app(*qApp, m_options);
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(m_prompts.texts(), QStringList{QString::fromLatin1(kNoResourceLibraryMessage)});
  EXPECT_EQ(m_fake.requestCount(0x2), 0);
}

TEST_F(AdminAppTest, ASecondConsoleBringsTheFirstForwardAndEnds) {
  std::atomic<int> shows{0};
  SingleInstance first(m_options.instanceFolder, [&](InstanceRequest request) {
    shows += request == InstanceRequest::Show;
    return true;
  });
  ASSERT_EQ(first.PreventSecondInstance(), kTrue);
  AdminApp second(*qApp, m_options);
  EXPECT_FALSE(second.InitInstance());
  EXPECT_EQ(shows.load(), 1);
  EXPECT_EQ(m_fake.requestCount(0x2), 0);
}

// The uninstaller's results on this host ("vguninst End = …" of its trace, in order of writing).
std::vector<std::string> uninstallerEnds(const std::filesystem::path& trace) {
  std::vector<std::string> ends;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (const auto at = line.find("vguninst End = "); at != std::string::npos)
      ends.push_back(line.substr(at + 15));
  }
  std::sort(ends.begin(), ends.end());
  return ends;
}

// The uninstaller (its program over the recording removal steps) finds the running console's
// main window and refuses a console removal; once the console closed it goes on.
TEST_F(AdminAppTest, AConsoleRemovalWaitsUntilTheConsoleIsClosed) {
  const auto folder = m_root.path() / "bin";
  std::filesystem::create_directories(folder);
  const auto build = vg::testing::buildBinDir();
  std::filesystem::copy_file(build / "vguninst_recording", folder / "vguninst");
  for (const char* library : {"libvguninstrc.so", "libNodeLink.so"})
    std::filesystem::copy_file(build / library, folder / library);
  std::filesystem::create_directory_symlink(build, m_root.path() / "lib");
  for (const char* file : {"VG5ADMIN.LST", "VGUNINST.INI"}) std::ofstream(folder / file) << "\n";
  auto home = platform::RegistryKey::create(
      platform::RootKey::LocalMachine,
      std::string_view("SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion"));
  ASSERT_TRUE(home.ok());
  ASSERT_TRUE(home->key.setString(std::string_view("ConsoleDirectory"), folder.string()).ok());
  const auto trace = m_root.path() / "log" / "uninstall.log";
  vg::testing::RunOptions options;
  options.environment = {{"VG_TRACE_FLAGS", "2"},
                         {"VG_TRACE_MASK", "0x2000"},
                         {"VG_TRACE_LEVEL", "2"},
                         {"VG_TRACE_FILE", "uninstall.log"},
                         {"VG_UNINST_RECORD", (m_root.path() / "record.txt").string()}};
  auto uninstall = [&] {
    EXPECT_EQ(vg::testing::runProgram(folder / "vguninst", {"ADMIN", "SILENT"}, options).exitCode,
              0);
    // The launcher and its working copy, which ends on its own.
    return vg::testing::becomes([&] { return uninstallerEnds(trace).size() == 2; },
                                std::chrono::seconds(60));
  };
  {
    LogonDriver driver(QString::fromLatin1(kPassword));
    AdminApp app(*qApp, m_options);
    ASSERT_TRUE(app.InitInstance());
    ASSERT_TRUE(processUntil([&] { return app.mainWindow()->isVisible(); }));
    ASSERT_TRUE(uninstall());
    EXPECT_EQ(uninstallerEnds(trace), (std::vector<std::string>{"0", "1"}));  // refused
    EXPECT_FALSE(std::filesystem::exists(m_root.path() / "record.txt"));
    (void)app.ExitInstance(0);
  }
  std::filesystem::remove(trace);
  ASSERT_TRUE(uninstall());
  EXPECT_EQ(uninstallerEnds(trace), (std::vector<std::string>{"0", "0"}));
  std::ifstream record(m_root.path() / "record.txt");
  std::string first;
  std::getline(record, first);
  EXPECT_EQ(first.rfind("StopAndRemoveService", 0), 0u) << first;
}

// The real program as a second console: it hands "show" to the running one and ends at once.
TEST(AdminProgramTest, SecondProgramHandsShowToTheRunningConsole) {
  vg::testing::TempHostRoot root;
  std::atomic<int> shows{0};
  SingleInstance first(SingleInstance::defaultFolder(), [&](InstanceRequest request) {
    shows += request == InstanceRequest::Show;
    return true;
  });
  ASSERT_EQ(first.PreventSecondInstance(), kTrue);
  vg::testing::ChildProgram admin("Admin", {}, {{"QT_QPA_PLATFORM", "offscreen"}});
  ASSERT_TRUE(admin.started());
  EXPECT_EQ(admin.process().wait(30000), 0u);
  EXPECT_EQ(admin.process().exitCode().valueOr(99), 0u);
  EXPECT_EQ(shows.load(), 1);
}

}  // namespace
}  // namespace vg::console
