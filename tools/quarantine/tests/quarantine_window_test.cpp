// The whole tool offscreen against the fake information server and its scan servers' disks:
// log-on (a wrong password first), both lists, mixed checks, a run started with Escape with a
// name clash asked in CAskOverWrite while the window stays responsive, the summary, About, Exit
// and the unregistration; the start-up refusals (a running console or tool, a long argument, no
// information server); one re-logon per request; the logon's result table. Pictures of the
// logon window, the filled window, a run mid-way, the clash question, About and the summary go
// to the build's screenshots folder.
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "console/app/single_instance.h"
#include "console/testing/fake_info_server.h"
#include "console/testing/fake_scan_servers.h"
#include "console/tests/test_support.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "protocol/is_commands.h"
#include "protocol/server_info_records.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/qt_screenshot.h"
#include "tools/quarantine/logon.h"
#include "tools/quarantine/quarantine_app.h"
#include "tools/quarantine/quarantine_dialog.h"

namespace vg::quarantine {
namespace {

namespace fs = std::filesystem;
using console::testing::FakeInfoServer;
using console::testing::FakeReply;
using console::testing::FakeRequest;
using console::testing::FakeScanServers;

// Widgets carry their numeric id as decimal text in objectName, and findChild searches the whole
// tree below `parent`. A null parent, an unknown id and a widget of another type all give a null
// pointer.
template <typename T>
T* byId(QWidget* parent, int id) {
  return parent ? parent->findChild<T*>(QString::number(id)) : nullptr;
}

// Runs `step` from the event loop (also inside nested loops, such as a modal window's; never
// re-entered) until it returns true or the bound passes.
void stepUntil(std::function<bool()> step, int boundMs = 120000) {
  auto* timer = new QTimer(qApp);
  auto clock = std::make_shared<QElapsedTimer>();
  auto busy = std::make_shared<bool>(false);
  clock->start();
  QObject::connect(timer, &QTimer::timeout, timer, [=, step = std::move(step)] {
    // A step may spin the event loop itself, as the wait for ticks below does, and the timer then
    // fires again inside it. Such calls return at once, so a step must not wait for something that
    // a later step has to do.
    if (*busy) return;
    *busy = true;
    // Passing the bound ends the polling just as success does and records no failure, so a test
    // has to check for itself how far its steps came.
    const bool done = step() || clock->elapsed() > boundMs;
    *busy = false;
    if (!done) return;
    timer->stop();
    // The timer's own slot is still running here, so the event loop is left to delete it; deleting
    // it at once would destroy the lambda in the middle of its call.
    timer->deleteLater();
  });
  timer->start(5);
}

// True means that the logon window was in front and the password was entered, not that the logon
// succeeded. A step can therefore call it on each tick and count by its result how often a logon
// was asked for.
bool logOnWith(const QString& password) {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr || modal->objectName() != "106") return false;
  byId<QLineEdit>(modal, 1005)->setText(password);
  byId<QPushButton>(modal, 1)->click();
  return true;
}

void writeFile(const fs::path& path, std::size_t size, int seed) {
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary);
  for (std::size_t i = 0; i < size; ++i) file.put(static_cast<char>((i * 13 + seed) & 0xFF));
}

std::string sha256(const fs::path& file) {
  const std::string command = "sha256sum '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char hash[65] = {};
  // For a file that is not there sha256sum writes nothing to its standard output, so fewer than 64
  // characters arrive and the result is an empty text, which matches no real hash.
  const bool read = std::fread(hash, 1, 64, pipe) == 64;
  ::pclose(pipe);
  return read ? std::string(hash, 64) : std::string();
}

// Runs the whole program object in the test's own process with no person at it: the fake
// information server and its scan servers answer the requests, m_prompts answers and records the
// message boxes, and step functions started from windowReady press the keys and buttons.
class QuarantineWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_fake.listening());
    m_scans = std::make_unique<FakeScanServers>(m_fake);
    // "Sales" lists TARGET before ALPHA and stands before "Admin", while the window shows both
    // levels sorted by name. So in the first test the root's child(0) is Admin, and child(1) of
    // Sales is TARGET.
    m_fake.setDomains({{"Sales", {"TARGET", "ALPHA"}}, {"Admin", {"BRAVO"}}, {"Empty", {}}});
    for (const char* name : {"ALPHA", "BRAVO", "TARGET"}) {
      m_scans->add(name);
      m_scans->change(name, [&](auto& server) { server.files = m_root.path() / name; });
      fs::create_directories(quarantine(name));
    }
    m_fake.on(protocol::CMD_GET_SERVER_INFO, [](const FakeRequest&) {
      // Zero-filled first, so that the fields not set here are zero in the reply's raw bytes. The
      // text put in Prog comes back in the second column of the target list.
      protocol::ServerInfoRecord info{};
      std::strcpy(info.Ptn, "1.234.00");
      std::strcpy(info.Prog, "5.80.0.1200");
      std::strcpy(info.Eng, "9.700");
      const auto* begin = reinterpret_cast<const std::byte*>(&info);
      return FakeReply::answer(0, 1, std::vector<std::byte>(begin, begin + sizeof(info)));
    });
  }
  void TearDown() override { m_scans.reset(); }

  fs::path quarantine(const std::string& name) const {
    return m_root.path() / name / "srv/vigilor" / name / "quarantine";
  }
  CQuarantineApp::Options options(QStringList arguments) {
    CQuarantineApp::Options options;
    options.arguments = std::move(arguments);
    // The instance folder lies below this test's own root, so a console or tool running on the
    // host is not taken for the first instance.
    options.instanceFolder = m_root.path() / "instance";
    options.prompts = &m_prompts;
    return options;
  }

  // A test's own clock outlives the fake information server: its threads start their waits on
  // whichever clock is installed then (under load, after a test installed this one), and a wait
  // keeps its clock until it ends.
  platform::ManualClock m_clock;
  vg::testing::TempHostRoot m_root;
  FakeInfoServer m_fake{"secret"};
  std::unique_ptr<FakeScanServers> m_scans;
  console::testing::ScriptedPrompts m_prompts;
};

TEST_F(QuarantineWindowTest, LogsOnListsTheServersAndMovesTheCheckedSources) {
  writeFile(quarantine("ALPHA") / "a.bin", 3 * 4096 + 77, 1);
  writeFile(quarantine("ALPHA") / "clash.bin", 5000, 2);
  writeFile(quarantine("BRAVO") / "b.bin", 0, 3);
  writeFile(quarantine("TARGET") / "clash.bin", 10, 4);
  // The hashes are taken before the run because moving empties the sources. clash.bin exists at
  // both ends with different contents, so its final hash tells whether ALPHA's file replaced the
  // target's.
  const std::map<std::string, std::string> sent = {
      {"a.bin", sha256(quarantine("ALPHA") / "a.bin")},
      {"clash.bin", sha256(quarantine("ALPHA") / "clash.bin")},
      {"b.bin", sha256(quarantine("BRAVO") / "b.bin")}};

  CQuarantineApp::Options opts = options({QString::fromStdString(m_fake.address())});
  // The steps form a state machine polled every 5 ms: a stage returns false while its window or
  // text is not there yet, checks and acts once it is, and moves on by one. The last stage leaves
  // 7, which the end of the test checks to prove that none was missed.
  int stage = 0;
  bool finished = false;
  int ticks = 0;
  opts.windowReady = [&](QuarantineDialog& window) {
    QObject::connect(&window, &QuarantineDialog::runFinished, [&] { finished = true; });
    // A 10 ms timer of the window's thread: it must keep running while the run goes on.
    auto* probe = new QTimer(&window);
    QObject::connect(probe, &QTimer::timeout, [&] { ++ticks; });
    probe->start(10);
    stepUntil([&] {
      QWidget* modal = QApplication::activeModalWidget();
      switch (stage) {
        case 0: {  // the logon window: a wrong password first
          if (modal == nullptr || modal->objectName() != "106") return false;
          EXPECT_EQ(modal->windowTitle(), "Quarantine Tool for Vigilor 5.8");
          vg::testing::saveScreenshot(modal, "quarantine_logon");
          ++stage;
          (void)logOnWith("wrong");
          return false;
        }
        case 1: {
          // The logon window stays open after a refused password, so its object name alone cannot
          // tell this stage from the one before; the recorded message does.
          if (modal == nullptr || modal->objectName() != "106" ||
              !m_prompts.texts().contains("Invalid password."))
            return false;
          EXPECT_TRUE(byId<QLineEdit>(modal, 1005)->text().isEmpty());
          ++stage;
          (void)logOnWith("secret");
          return false;
        }
        case 2: {  // both lists filled, the first target chosen
          auto* targets = byId<QTreeWidget>(&window, 1001);
          auto* tree = byId<QTreeWidget>(&window, 1000);
          if (modal != nullptr || tree->topLevelItemCount() == 0) return false;
          EXPECT_EQ(window.windowTitle(), "Quarantine for Vigilor 5.8");
          EXPECT_EQ(targets->topLevelItemCount(), 3);
          EXPECT_EQ(targets->topLevelItem(0)->text(0), "ALPHA");
          EXPECT_EQ(targets->topLevelItem(0)->text(1), "5.80.0.1200");
          EXPECT_EQ(byId<QLineEdit>(&window, 1011)->text(), "/srv/vigilor/ALPHA/quarantine");
          // Escape with nothing checked, then with no target row: the two refusals.
          QTest::keyClick(&window, Qt::Key_Escape);
          EXPECT_EQ(m_prompts.texts().back(), "Please select the servers from the list to do quaratine.");
          // Still nothing is checked in the tree, yet the other message comes: a missing target is
          // reported before missing sources.
          targets->clearSelection();
          QTest::keyClick(&window, Qt::Key_Escape);
          EXPECT_EQ(m_prompts.texts().back(), "Please select quarantine server before performing quarantine!");
          window.clickTarget("TARGET");
          EXPECT_EQ(byId<QLineEdit>(&window, 1012)->text(), "TARGET");
          // The chosen row again: its folder is not read again.
          const int reads = m_fake.requestCount(protocol::CMD_GET_SCAN_GLOBAL_CONFIG_INFO);
          window.clickTarget("TARGET");
          EXPECT_EQ(m_fake.requestCount(protocol::CMD_GET_SCAN_GLOBAL_CONFIG_INFO), reads);
          EXPECT_EQ(byId<QLineEdit>(&window, 1011)->text(), "/srv/vigilor/TARGET/quarantine");
          // The root and the two domains with servers; "Empty" is not shown.
          QTreeWidgetItem* root = tree->topLevelItem(0);
          EXPECT_EQ(root->text(0), "Vigilor IS");
          EXPECT_EQ(root->childCount(), 2);
          EXPECT_FALSE(byId<QPushButton>(&window, 2)->isEnabled());
          QTreeWidgetItem* admin = root->child(0);
          QTreeWidgetItem* sales = root->child(1);
          // The click on Sales checks ALPHA and TARGET, the one on TARGET takes it out again, and
          // Admin adds BRAVO. The sources are then BRAVO and ALPHA, and the root stays partly
          // checked because TARGET is out.
          window.clickSource(sales);
          EXPECT_EQ(sales->checkState(0), Qt::Checked);
          window.clickSource(sales->child(1));  // TARGET
          EXPECT_EQ(sales->checkState(0), Qt::PartiallyChecked);
          window.clickSource(admin);
          EXPECT_EQ(root->checkState(0), Qt::PartiallyChecked);
          EXPECT_TRUE(byId<QPushButton>(&window, 2)->isEnabled());
          vg::testing::saveScreenshot(&window, "quarantine_main");
          ++stage;
          // Escape starts a run as Quarantine Now does.
          QTest::keyClick(&window, Qt::Key_Escape);
          return false;
        }
        case 3: {  // a clash: the run waits for the answer, the window stays alive
          if (modal == nullptr || modal->objectName() != "130") return false;
          EXPECT_TRUE(window.busy());
          EXPECT_FALSE(byId<QPushButton>(&window, 1)->isEnabled());
          EXPECT_FALSE(byId<QPushButton>(&window, 2)->isEnabled());
          EXPECT_EQ(byId<QLabel>(modal, 1016)->text(), "Do you want to over write the file?");
          const int before = ticks;
          QElapsedTimer waited;
          waited.start();
          // The loop runs inside the step, where stepUntil ignores its own timer, so the question
          // stays open while the probe ticks. Three more ticks prove that the window's thread is
          // free; the 10 s limit ends the loop when they do not come.
          while (ticks < before + 3 && waited.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
          EXPECT_GE(ticks, before + 3);
          vg::testing::saveScreenshot(modal, "quarantine_ask");
          vg::testing::saveScreenshot(&window, "quarantine_running");
          // BRAVO comes first in the tree but has no clash, so the question belongs to ALPHA,
          // whose name the source field shows.
          EXPECT_EQ(byId<QLineEdit>(&window, 1002)->text(), "ALPHA");
          ++stage;
          // This button's answer lets ALPHA's clash.bin replace the target's: the summary then
          // counts three successes, and the hash check at the end expects ALPHA's content.
          byId<QPushButton>(modal, 1015)->click();
          return false;
        }
        case 4: {  // the summary, then About from the system menu
          if (!finished) return false;
          const QString summary = m_prompts.texts().back();
          EXPECT_EQ(summary.toStdString(), "Number of Quarantined files moved:\nSuccess:3\nFail:0");
          // The summary itself went to m_prompts; this box is built just for the picture and is
          // not run.
          QMessageBox box(QMessageBox::NoIcon, "Quarantine Tool for Vigilor 5.8", summary,
                          QMessageBox::Ok);
          box.adjustSize();
          vg::testing::saveScreenshot(&box, "quarantine_summary");
          EXPECT_TRUE(byId<QPushButton>(&window, 1)->isEnabled());
          EXPECT_FALSE(window.busy());
          ++stage;
          // Queued, so that this step returns first. Triggered directly, a modal About could hold
          // the step open, and stage 5, which closes About, would not get its turn.
          QMetaObject::invokeMethod(
              &window, [&window] { window.findChild<QAction*>("16")->trigger(); },
              Qt::QueuedConnection);
          return false;
        }
        case 5: {
          if (modal == nullptr || modal->objectName() != "100") return false;
          EXPECT_EQ(modal->windowTitle(), "About Quarantine");
          EXPECT_EQ(modal->findChild<QLabel*>("name")->text(), "Quarantine Version 1.0");
          vg::testing::saveScreenshot(modal, "quarantine_about");
          ++stage;
          byId<QPushButton>(modal, 1)->click();
          return false;
        }
        case 6: {
          if (modal != nullptr) return false;
          ++stage;
          byId<QPushButton>(&window, 1)->click();
          return true;
        }
      }
      return true;
    });
  };
  {
    CQuarantineApp app(*qApp, std::move(opts));
    ASSERT_TRUE(app.InitInstance());
    app.Run();
    EXPECT_EQ(stage, 7);
    EXPECT_EQ(app.ExitInstance(), 0);
  }
  // The names follow the tree, Admin's BRAVO before Sales's ALPHA, and the target is not among
  // them.
  EXPECT_TRUE(m_prompts.texts().contains(
      "Are you sure you want to move the quarantined files of the following source servers?\n"
      "=====================================\nBRAVO, ALPHA"));
  for (const auto& [name, hash] : sent) EXPECT_EQ(sha256(quarantine("TARGET") / name), hash) << name;
  EXPECT_TRUE(fs::is_empty(quarantine("ALPHA")));
  EXPECT_TRUE(fs::is_empty(quarantine("BRAVO")));
  EXPECT_EQ(m_fake.requestCount(0x3), 1);  // unregistered at exit
}

TEST_F(QuarantineWindowTest, AnotherInstanceOrAMissingServerEndsTheStartUp) {
  // A running console or tool with a window is asked to show itself; the tool ends at once.
  std::atomic<int> shows{0};
  // The callback's result tells the asking tool whether a window could be shown. On true the tool
  // ends after that one request; on false it waits and asks again, which the second half of this
  // block goes through.
  std::atomic<bool> hasWindow{true};
  platform::ManualClock& clock = m_clock;
  {
    console::SingleInstance running(m_root.path() / "instance", [&](console::InstanceRequest) {
      if (hasWindow) ++shows;
      return hasWindow.load();
    });
    ASSERT_EQ(running.PreventSecondInstance(), kTrue);
    {
      CQuarantineApp app(*qApp, options({QString::fromStdString(m_fake.address())}));
      EXPECT_FALSE(app.InitInstance());
    }
    EXPECT_EQ(shows.load(), 1);

    // One without a window yet: 11 tries, 1000 ms apart on the clock, then the end.
    hasWindow = false;
    platform::ScopedClock scoped(clock);
    const auto started = clock.monotonic();
    std::atomic<bool> ended{false};
    // InitInstance holds this thread while it pauses between tries, so another thread has to move
    // the manual clock; one pause of 1000 ms takes 20 advances of 50 ms. giveUp counts real time
    // and ends the loop even if InitInstance does not return.
    std::thread mover([&] {
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!ended && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::yield();
        clock.advance(std::chrono::milliseconds(50));
      }
    });
    {
      CQuarantineApp app(*qApp, options({QString::fromStdString(m_fake.address())}));
      EXPECT_FALSE(app.InitInstance());
    }
    ended = true;
    mover.join();
    // 11 tries have 10 pauses between them, so at least 10000 ms. There is no upper limit, as the
    // mover may advance the clock further before it sees `ended`.
    EXPECT_GE(clock.monotonic() - started, std::chrono::milliseconds(10000));
    EXPECT_TRUE(m_prompts.texts().isEmpty());  // silent
  }
  EXPECT_EQ(m_fake.requestCount(0x1) + m_fake.requestCount(0x2), 0);

  // A name longer than its field, and a host where no information server answers: message 112.
  const QString longName(128, QLatin1Char('h'));
  {
    CQuarantineApp app(*qApp, options({longName}));
    EXPECT_FALSE(app.InitInstance());
  }
  {
    CQuarantineApp app(*qApp, options({"127.0.0.254"}));
    EXPECT_FALSE(app.InitInstance());
  }
  EXPECT_EQ(m_prompts.texts(),
            (QStringList{"Error: Failed to connect the new Information Server [" + longName + "].",
                         "Error: Failed to connect the new Information Server [127.0.0.254]."}));
}

TEST_F(QuarantineWindowTest, AForgottenRegistrationAsksForOneLogonPerRequest) {
  // From here on the folder request fails however often the tool logs on again.
  m_fake.on(protocol::CMD_GET_SCAN_GLOBAL_CONFIG_INFO,
            [](const FakeRequest&) { return FakeReply::answer(err::kProductConsoleNotRegistered); });
  CQuarantineApp::Options opts = options({QString::fromStdString(m_fake.address())});
  int logons = 0;
  // "unset" tells a field that was read and found empty from a step that did not get that far.
  QString folder = "unset";
  opts.windowReady = [&](QuarantineDialog& window) {
    stepUntil([&] {
      if (logOnWith("secret")) {
        ++logons;
        return false;
      }
      if (QApplication::activeModalWidget() != nullptr) return false;
      if (byId<QTreeWidget>(&window, 1000)->topLevelItemCount() == 0) return false;
      folder = byId<QLineEdit>(&window, 1011)->text();
      byId<QPushButton>(&window, 1)->click();
      return true;
    });
  };
  CQuarantineApp app(*qApp, std::move(opts));
  ASSERT_TRUE(app.InitInstance());
  app.Run();
  EXPECT_EQ(logons, 2);  // the first logon, then one for the folder request
  // The request goes out once, and once more after the second logon. The repeated refusal is not
  // followed by a third logon, and the folder stays empty.
  EXPECT_EQ(m_fake.requestCount(protocol::CMD_GET_SCAN_GLOBAL_CONFIG_INFO), 2);
  EXPECT_TRUE(folder.isEmpty());
}

// The information server as a process of its own: its fake with two scan servers' disks; the
// tool moves a source's files into the target's quarantine folder.
TEST(QuarantineProcessTest, MovesFilesBetweenTwoServersOfASeparateInformationServer) {
  vg::testing::TempHostRoot root;
  console::testing::ScriptedPrompts prompts;
  const auto quarantineOf = [&](const std::string& name) {
    return root.path() / name / "srv/vigilor" / name / "quarantine";
  };
  writeFile(quarantineOf("SOURCE") / "one.bin", 10 * 4096 + 5, 1);
  writeFile(quarantineOf("SOURCE") / "two.bin", 4096, 2);
  fs::create_directories(quarantineOf("TARGET"));
  const std::map<std::string, std::string> sent = {
      {"one.bin", sha256(quarantineOf("SOURCE") / "one.bin")},
      {"two.bin", sha256(quarantineOf("SOURCE") / "two.bin")}};
  const std::string address = console::testing::privateLoopbackAddress();
  const auto portFile = root.path() / "fake-is.port";
  vg::testing::ChildProgram fake(
      "console_fake_is",
      {"--address", address, "--port-file", portFile.string(), "--server", "SOURCE", "--server",
       "TARGET", "--disk", "SOURCE:" + (root.path() / "SOURCE").string(), "--disk",
       "TARGET:" + (root.path() / "TARGET").string(), "--domain", "Main:SOURCE+TARGET"});
  ASSERT_TRUE(fake.started());
  unsigned port = 0;
  // The file is opened anew at each try, so one that is missing or still empty just means not
  // ready yet, as does a port of 0. A written port alone is not enough; the next line also waits
  // for the address itself.
  ASSERT_TRUE(fake.waitFor([&] { return (std::ifstream(portFile) >> port) && port != 0; }, 60000));
  ASSERT_TRUE(fake.waitForTcpAddress(address, static_cast<std::uint16_t>(port)));

  CQuarantineApp::Options options;
  options.arguments = {QString::fromStdString(address)};
  options.instanceFolder = root.path() / "instance";
  options.prompts = &prompts;
  bool finished = false;
  bool started = false;
  options.windowReady = [&](QuarantineDialog& window) {
    QObject::connect(&window, &QuarantineDialog::runFinished, [&] { finished = true; });
    stepUntil([&] {
      // One function serves each tick: it logs on when asked, waits out any other modal window,
      // starts the run once, then waits for runFinished before pressing Exit. `started` is set
      // before the click, so a later tick cannot start a second run.
      if (logOnWith("secret")) return false;
      if (QApplication::activeModalWidget() != nullptr) return false;
      auto* tree = byId<QTreeWidget>(&window, 1000);
      if (!started) {
        if (tree->topLevelItemCount() == 0) return false;
        window.clickTarget("TARGET");
        QTreeWidgetItem* main = tree->topLevelItem(0)->child(0);
        window.clickSource(main->child(0));  // SOURCE
        started = true;
        byId<QPushButton>(&window, 2)->click();
        return false;
      }
      if (!finished) return false;
      byId<QPushButton>(&window, 1)->click();
      return true;
    });
  };
  CQuarantineApp app(*qApp, std::move(options));
  ASSERT_TRUE(app.InitInstance());
  app.Run();
  EXPECT_EQ(app.ExitInstance(), 0);
  EXPECT_TRUE(finished);
  EXPECT_EQ(prompts.texts().back().toStdString(),
            "Number of Quarantined files moved:\nSuccess:2\nFail:0");
  for (const auto& [name, hash] : sent) EXPECT_EQ(sha256(quarantineOf("TARGET") / name), hash) << name;
  EXPECT_TRUE(fs::is_empty(quarantineOf("SOURCE")));
}

TEST(QuarantineLogonTest, EachRegistrationResultHasItsOutcome) {
  // `results` and `timeOuts` go together, with one entry for each registration expected. A null
  // `shown` leaves the message boxes unchecked.
  struct Case {
    const char* what;
    std::vector<DWORD> results;  // of the registrations in turn
    std::vector<int> answers;    // of the boxes in turn
    int outcome;
    std::vector<DWORD> timeOuts;
    const char* shown;
    bool rejected;
  };
  // In the second row the first registration gets 10000 ms and times out, the scripted Yes starts
  // another with 30000 ms, and that one succeeds. A lock or another console ends in IDCANCEL; a
  // wrong password or an unlisted error keeps the window open, and only the wrong password raises
  // passwordRejected.
  const Case cases[] = {
      {"registered", {0}, {}, console::IDOK, {10000}, nullptr, false},
      {"time-out, again, registered", {10060, 0}, {console::IDYES}, console::IDOK,
       {10000, 30000}, "Network timeout error. Press 'Yes' to try again, or 'No' to select another Information Server.", false},
      {"time-out, no", {10060}, {console::IDNO}, console::IDCANCEL, {10000}, nullptr, false},
      {"locked", {0x20120410}, {}, console::IDCANCEL, {10000},
       "Error: The information is locked by other update process. Please sign up to this Information Server later.", false},
      {"another console", {0x20120413}, {}, console::IDCANCEL, {10000},
       "Error: Failed to login. The Information Server is managed by another console from server[OTHER].", false},
      {"wrong password", {0x20120414}, {}, console::kStayOpen, {10000}, "Invalid password.", true},
      {"other", {5}, {}, console::kStayOpen, {10000}, "Error: Failed to log on to the Information Server.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    console::ConsoleState state;
    console::testing::ScriptedPrompts prompts;
    for (int answer : c.answers) prompts.answer(answer);
    std::deque<DWORD> results(c.results.begin(), c.results.end());
    std::vector<DWORD> timeOuts;
    std::vector<std::u16string> texts;
    QuarantineLogonPresenter presenter(
        state, {"IS", "is", "127.0.0.1", 5005}, prompts,
        [&](const console::InformationServer&, const std::u16string& text, std::u16string* reply,
            DWORD timeOut) {
          timeOuts.push_back(timeOut);
          texts.push_back(text);
          *reply = u"OTHER";
          // When the listed results run out the registration fails with 5, so one try too many
          // shows up as an extra entry in timeOuts.
          const DWORD result = results.empty() ? 5 : results.front();
          if (!results.empty()) results.pop_front();
          return result;
        });
    bool rejected = false;
    QObject::connect(&presenter, &console::LogonPresenter::passwordRejected, [&] { rejected = true; });
    EXPECT_EQ(presenter.accept("pw"), c.outcome);
    EXPECT_EQ(timeOuts, c.timeOuts);
    EXPECT_EQ(rejected, c.rejected);
    if (c.shown != nullptr) {
      EXPECT_TRUE(prompts.texts().contains(c.shown)) << prompts.texts().join("|").toStdString();
    }
    for (const auto& text : texts) {
      EXPECT_TRUE(text.starts_with(u"!CRYPT!"));
      EXPECT_LE(text.size(), kLogonCryptTextChars);
    }
  }
  // A password whose CryptText would not fit is refused before anything is sent.
  console::ConsoleState state;
  console::testing::ScriptedPrompts prompts;
  int calls = 0;
  // This registration succeeds whenever it is called, so staying open can come only from the
  // presenter's own refusal, and `calls` shows whether anything was sent.
  QuarantineLogonPresenter presenter(state, {"IS", "is", "127.0.0.1", 5005}, prompts,
                                     [&](const auto&, const auto&, auto*, DWORD) {
                                       ++calls;
                                       return DWORD{0};
                                     });
  EXPECT_EQ(presenter.accept(QString(120, QLatin1Char('p'))), console::kStayOpen);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(prompts.texts(),
            QStringList{"The password is too long to be sent: use a shorter password."});
  // Every length the field takes: sent whole, or refused; never a cut text.
  int sent = 0;
  for (int length = 1; length <= 120; ++length) {
    // The expectation comes from the same encipherPassword, with an empty text counted as one that
    // does not fit. A password that fits costs exactly one registration and ends in IDOK; any
    // other sends nothing and keeps the window open.
    const std::u16string text = console::encipherPassword(std::u16string(length, u'p'));
    const int before = calls;
    const int outcome = presenter.accept(QString(length, QLatin1Char('p')));
    const bool fits = !text.empty() && text.size() <= kLogonCryptTextChars;
    EXPECT_EQ(calls - before, fits ? 1 : 0) << length;
    EXPECT_EQ(outcome, fits ? console::IDOK : console::kStayOpen) << length;
    sent += fits;
  }
  // Keeps the loop from passing with nearly all lengths refused: more than 20 of the 120 must
  // really have been sent.
  EXPECT_GT(sent, 20);
}

}  // namespace
}  // namespace vg::quarantine
