// Detection across host roots: the information server (with the console, this process, on its
// host root) and the scan server "scan-a" on a host root, address and computer name of its own.
// The console sets scan-a's alerts through its own alert views (virus category, mail to an
// aiosmtpd sink, traps to snmptrapd); the EICAR test file written into scan-a's watched folder is
// caught and moved, and the alert arrives as a mail and as a trap. A catch on the information
// server's own host brings the console the virus-found event, and its real-time results view shows
// the row (screenshot). No root changes another's files, and no password or key of the run
// appears in a log or a process's arguments.
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/alerts/alert_method_dialog.h"
#include "console/alerts/channel_dialogs.h"
#include "console/alerts/notification_view.h"
#include "console/bus/console_messages.h"
#include "console/bus/thread_queue.h"
#include "console/channel/server_key.h"
#include "console/frame/panes.h"
#include "console/tasks/scan_result_view.h"
#include "console/testing/dialog_driver.h"
#include "console/tests/infohub_scan_host.h"
#include "console/tests/scan_test_support.h"
#include "filterdriver/testing/test_files.h"
#include "testing/poll.h"
#include "testing/run_program.h"
#include "testing/smtp_sink.h"
#include "testing/snmp_trap_receiver.h"

namespace vg::console {
namespace {

namespace fs = std::filesystem;
using testing::control;
using testing::processUntil;

constexpr auto kCatchLimit = std::chrono::seconds(60);
// The right pane's alert settings and real-time results views.
constexpr int kAlertView = 12;
constexpr int kRealTimeView = 3;
constexpr char kTrapCommunity[] = "scenario-ops";
constexpr char kMailSubject[] = "Scenario virus alert";

std::string fileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string lowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Every regular file below `root` (not below the folders of `skip`) with its change time: what
// a root holds before and after a step.
using Listing = std::map<fs::path, fs::file_time_type>;
Listing listing(const fs::path& root, const std::vector<fs::path>& skip = {}) {
  Listing files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied,
                                                  error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (std::find(skip.begin(), skip.end(), it->path()) != skip.end()) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code ignored;
    if (it->is_symlink(ignored)) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(ignored)) files[it->path()] = it->last_write_time(ignored);
  }
  return files;
}

// The files added or changed between two listings.
std::vector<fs::path> changed(const Listing& before, const Listing& after) {
  std::vector<fs::path> paths;
  for (const auto& [path, time] : after) {
    const auto old = before.find(path);
    if (old == before.end() || old->second != time) paths.push_back(path);
  }
  return paths;
}

// The process of scan-a's root whose mount namespace watches its folder: the filter driver's
// stand-in started with "--watch <folder>". 0 when none runs.
int watcherOf(const fs::path& watched) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line = fileText(entry.path() / "cmdline");
    std::vector<std::string> words;
    for (std::size_t at = 0; at < line.size();) {
      const std::size_t end = line.find('\0', at);
      words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
      if (words[i] == "--watch" && words[i + 1] == watched.string()) return std::stoi(name);
  }
  return 0;
}

// Every process's arguments that hold one of `secrets`.
std::vector<std::string> argumentsHolding(const std::vector<std::string>& secrets) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string line = fileText(entry.path() / "cmdline");
    for (const std::string& secret : secrets)
      if (!secret.empty() && line.find(secret) != std::string::npos)
        found.push_back(entry.path().string());
  }
  return found;
}

// The files below `root` that hold one of `secrets`.
std::vector<std::string> filesHolding(const fs::path& root, const std::vector<std::string>& secrets) {
  std::vector<std::string> found;
  for (const auto& [path, time] : listing(root)) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error || size > (64u << 20)) continue;
    const std::string text = fileText(path);
    for (const std::string& secret : secrets)
      if (!secret.empty() && text.find(secret) != std::string::npos) found.push_back(path.string());
  }
  return found;
}

// A picture that was written and shows more than one colour.
bool shotIsWritten(const fs::path& file) {
  QImage image;
  if (!fs::exists(file) || !image.load(QString::fromStdString(file.string()))) return false;
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); y += 4)
    for (int x = 0; x < image.width(); x += 4)
      if (image.pixel(x, y) != first) return true;
  return false;
}

// The hosts of the step: the information server's root (the console's too, this process's) and
// scan-a's, each with the parts of it the step looks at.
struct DetectionHosts {
  fs::path hubRoot;
  fs::path scanRoot;
  std::string scanComputer;  // as scan-a reports itself
  fs::path scanHome;         // its program folder; caught files go to Virus/ below it
};

class ScenarioDetectionTest : public testing::ScanViewFixture {
 protected:
  void SetUp() override {
    ScanViewFixture::SetUp();
    m_host = std::make_unique<testing::InfoHubScanHost>(m_root.path(), m_state, m_bus);
    m_host->alsoSecondServer("scan-a");
    ASSERT_EQ(m_host->start(), "");
    m_hosts = {m_root.path(), m_root.path() / "second", m_host->secondComputer(),
               m_host->secondHome()};
    connectTo(testing::InfoHubScanHost::kAddress, m_host->hubPort());
    ConsoleState::setInstance(&m_state);
    openTree({m_hosts.scanComputer, m_host->computer()});
    select({m_hosts.scanComputer.c_str()});
  }
  void TearDown() override {
    ConsoleState::setInstance(nullptr);
    ScanViewFixture::TearDown();
    m_host.reset();
  }

  // The alert settings of the selected server through the console's views: the virus category
  // on with a template of its own, mail and trap channels set in "Set Alert Method".
  void setAlerts(const std::string& mailServer, const std::string& trapReceiver);

  std::unique_ptr<testing::InfoHubScanHost> m_host;
  DetectionHosts m_hosts;
};

void ScenarioDetectionTest::setAlerts(const std::string& mailServer,
                                      const std::string& trapReceiver) {
  m_window->ShowListView(kAlertView, 5);
  auto* view = static_cast<CVGNotification*>(m_window->rightPane()->view(kAlertView));
  ASSERT_TRUE(processUntil([&] { return view->isVisible(); }));
  ASSERT_FALSE(view->presenter().readFailed()) << testing::InfoHubScanHost::traceTail();
  ASSERT_EQ(view->presenter().writeTemplate(1, QStringLiteral("Virus %V found in %P")), 0u);
  if (!control<QCheckBox>(view, 1028)->isChecked()) control<QCheckBox>(view, 1028)->click();
  control<QPushButton>(view, 1)->click();
  ASSERT_TRUE(m_prompts.texts().isEmpty()) << m_prompts.texts().join(u'\n').toStdString();

  const std::vector<structServerName> servers = {testing::serverRecord(m_hosts.scanComputer)};
  CVGNotificationDlg method(servers, true);
  method.show();
  ASSERT_FALSE(method.readFailed());
  bool mailAsked = false;
  testing::whenDialog("11131", [&](QDialog* dialog) {
    mailAsked = true;
    control<QLineEdit>(dialog, 1223)->setText(QString::fromStdString(mailServer));
    control<QLineEdit>(dialog, 1224)->setText(QString::fromUtf8(kMailSubject));
    control<QLineEdit>(dialog, 1226)->setText(QStringLiteral("vigilor@example.test"));
    control<QLineEdit>(dialog, 1227)->setText(QStringLiteral("security@example.test"));
    control<QPushButton>(dialog, 1167)->click();
    control<QPushButton>(dialog, 1)->click();
  });
  if (!control<QCheckBox>(&method, 609)->isChecked()) control<QCheckBox>(&method, 609)->click();
  control<QPushButton>(&method, 1195)->click();
  ASSERT_TRUE(mailAsked);
  bool trapAsked = false;
  testing::whenDialog("11132", [&](QDialog* dialog) {
    trapAsked = true;
    control<QLineEdit>(dialog, 1204)->setText(QString::fromUtf8(kTrapCommunity));
    control<QLineEdit>(dialog, 1237)->setText(QString::fromStdString(trapReceiver));
    control<QPushButton>(dialog, 601)->click();
    control<QPushButton>(dialog, 1)->click();
  });
  if (!control<QCheckBox>(&method, 610)->isChecked()) control<QCheckBox>(&method, 610)->click();
  control<QPushButton>(&method, 1196)->click();
  ASSERT_TRUE(trapAsked);
  control<QPushButton>(&method, 1)->click();
  ASSERT_TRUE(m_prompts.texts().isEmpty()) << m_prompts.texts().join(u'\n').toStdString();
  EXPECT_EQ(method.result(), QDialog::Accepted);
}

TEST_F(ScenarioDetectionTest, EicarOnScanAIsMovedShownInTheConsoleMailedAndTrapped) {
  vg::testing::SmtpSink mail(m_root.path() / "smtp");
  ASSERT_TRUE(mail.started());
  vg::testing::SnmpTrapReceiver traps(m_root.path() / "snmptrapd", kTrapCommunity);
  ASSERT_TRUE(traps.started());
  ASSERT_NO_FATAL_FAILURE(setAlerts(mail.address(), traps.address()));

  // What each root holds before the step (scan-a's root lies below the information server's).
  // (The test's own files: the peers' folders and what it copies into scan-a.)
  const fs::path staging = m_root.path() / "staging";
  fs::create_directories(staging);
  const std::vector<fs::path> notHub = {m_hosts.scanRoot, m_root.path() / "smtp",
                                        m_root.path() / "snmptrapd", staging};
  const Listing hubBefore = listing(m_hosts.hubRoot, notHub);
  const Listing scanBefore = listing(m_hosts.scanRoot);
  const Listing programsBefore = listing(vg::testing::buildBinDir());

  // Scan-a's filter driver watches its folder's mount in scan-a's mount namespace: the file is
  // written from there, as a program of that computer writes it.
  const fs::path watched = m_hosts.scanRoot / "watched";
  const int watcher = watcherOf(watched);
  ASSERT_NE(watcher, 0) << "scan-a's filter driver does not run";
  // It watches the tmpfs of its own there, not the machine's main mount.
  bool ownMount = false;
  for (const std::string& line : vg::testing::outputLines(
           fileText(fs::path("/proc") / std::to_string(watcher) / "mountinfo")))
    if (line.find(" " + watched.string() + " ") != std::string::npos &&
        line.find(" - tmpfs ") != std::string::npos)
      ownMount = true;
  EXPECT_TRUE(ownMount) << "scan-a's watched folder is no tmpfs in its mount namespace";
  const fs::path source = staging / "invoice-eicar.com";
  filterdriver::test::writeFile(source, filterdriver::test::eicarText());
  const fs::path caught = watched / "invoice-eicar.com";
  const auto written = vg::testing::runProgram(
      "/usr/bin/nsenter",
      {"-t", std::to_string(watcher), "-m", "--", "/bin/cp", source.string(), caught.string()});
  ASSERT_EQ(written.exitCode, 0) << written.out << written.err;

  // Caught and moved into scan-a's own move folder.
  const fs::path moved = m_hosts.scanHome / "Virus" / "invoice-eicar.com";
  ASSERT_TRUE(vg::testing::becomes([&] { return !fs::exists(caught) && fs::exists(moved); },
                                   kCatchLimit))
      << testing::InfoHubScanHost::traceTail();
  EXPECT_EQ(fileText(moved), filterdriver::test::eicarText());

  // The alert, as set through the console, by mail and by trap.
  ASSERT_TRUE(mail.waitForMails(1, std::chrono::seconds(60)))
      << testing::InfoHubScanHost::traceTail();
  const auto mails = mail.mails();
  EXPECT_EQ(mails[0].subject, kMailSubject);
  EXPECT_NE(mails[0].envelopeTo.find("security@example.test"), std::string::npos);
  EXPECT_NE(mails[0].body.find("Vigilor.Test.EICAR"), std::string::npos) << mails[0].body;
  EXPECT_NE(mails[0].body.find("invoice-eicar.com"), std::string::npos) << mails[0].body;
  const auto trap = traps.waitForTrap(std::chrono::seconds(60));
  ASSERT_TRUE(trap.has_value()) << testing::InfoHubScanHost::traceTail();
  EXPECT_EQ(trap->community, kTrapCommunity);
  bool trapNamesIt = false;
  for (const auto& [oid, value] : trap->varbinds)
    if (value.find("Vigilor.Test.EICAR") != std::string::npos &&
        value.find("invoice-eicar.com") != std::string::npos)
      trapNamesIt = true;
  EXPECT_TRUE(trapNamesIt);

  // The console's side of a catch, on the information server's own host: scan-a's virus-found
  // report does not reach the information server in this layout (the information server
  // announces itself to scan-a at 127.0.0.1, which scan-a takes for its own host).
  const std::string hubServer = m_host->computer();
  select({hubServer.c_str()});
  // The real-time results of that server, read once before the catch.
  m_window->ShowListView(kRealTimeView, 1);
  auto* results = static_cast<CVGServerStatus*>(m_window->rightPane()->view(kRealTimeView));
  ASSERT_TRUE(processUntil([&] { return results->isVisible() && results->readsShown() > 0; }))
      << testing::InfoHubScanHost::traceTail();
  const int rowsBefore = results->model().rowCount();
  const int readsBefore = results->readsShown();
  // The virus-found event as the console's router hands it on: to the tree's refresh queue
  // (whose thread this console does not run), besides the results view's reader.
  auto treeQueue = std::make_shared<ThreadQueue>();
  m_state.receivers.dwTreeRefreshThreadId = m_bus.registerQueue(treeQueue);

  const fs::path hubCaught = m_hosts.hubRoot / "watched" / "order-eicar.com";
  filterdriver::test::writeFile(hubCaught, filterdriver::test::eicarText());
  // The console received the virus-found event ...
  bool eventReceived = false;
  while (!eventReceived) {
    const auto message = treeQueue->wait(60000);
    if (!message) break;
    eventReceived = message->id() == WM_EVENT_BACK &&
                    message->wParam() == serverKey(hubServer);
  }
  m_bus.unregisterQueue(m_state.receivers.dwTreeRefreshThreadId.exchange(kNoEndpoint));
  EXPECT_TRUE(eventReceived) << testing::InfoHubScanHost::traceTail();
  // ... which brings a new read of the results view, showing the row.
  ASSERT_TRUE(processUntil([&] {
    return results->readsShown() > readsBefore && results->model().rowCount() > rowsBefore;
  })) << testing::InfoHubScanHost::traceTail();
  const int row = results->model().rowCount() - 1;
  EXPECT_EQ(results->model().index(row, 0).data().toString().toStdString(), hubCaught.string());
  const fs::path shot = testing::saveScreenshot(m_window.get(), "scenario_detection_results");
  EXPECT_TRUE(shotIsWritten(shot)) << shot;
  std::printf("scenario detection: screenshot %s (action result: %s)\n", shot.c_str(),
              results->model().index(row, 3).data().toString().toStdString().c_str());

  // Each root changed only its own files: scan-a's catch lies in its root alone, and no root
  // wrote into the programs they share.
  const auto hubChanged = changed(hubBefore, listing(m_hosts.hubRoot, notHub));
  const auto scanChanged = changed(scanBefore, listing(m_hosts.scanRoot));
  EXPECT_NE(std::find(scanChanged.begin(), scanChanged.end(), moved), scanChanged.end());
  for (const fs::path& path : hubChanged)
    EXPECT_EQ(lowerAscii(path.filename().string()).find("invoice"), std::string::npos) << path;
  EXPECT_TRUE(changed(programsBefore, listing(vg::testing::buildBinDir())).empty());

  // No secret of the run in a log of either root or in a process's arguments.
  const std::vector<std::string> secrets = {testing::InfoHubScanHost::kPassword,
                                            m_host->secondKey()};
  EXPECT_EQ(filesHolding(m_hosts.hubRoot / "log", secrets), std::vector<std::string>{});
  EXPECT_EQ(filesHolding(m_hosts.scanRoot / "log", secrets), std::vector<std::string>{});
  EXPECT_EQ(filesHolding(m_hosts.scanHome / "VglrLog", secrets), std::vector<std::string>{});
  EXPECT_EQ(argumentsHolding(secrets), std::vector<std::string>{});
}

}  // namespace
}  // namespace vg::console
