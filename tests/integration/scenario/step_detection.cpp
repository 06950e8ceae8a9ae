// Step 3: the console sets scan-a's alerts through its alert views (the virus category with a
// message of its own, mail to aiosmtpd and traps to snmptrapd, both on mgmt-host's address). The
// EICAR test file written into scan-a's watched folder is caught and moved into scan-a's own
// root; the information server hands scan-a's virus-found event (0x8002) on to the console, whose
// real-time results view of SCAN-A shows the row; the alert arrives as a mail and as a trap.
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "console/alerts/notification_view.h"
#include "console/bus/console_messages.h"
#include "console/bus/message_bus.h"
#include "console/bus/thread_queue.h"
#include "console/channel/server_key.h"
#include "console/state/console_state.h"
#include "console/tasks/scan_result_view.h"
#include "console/testing/dialog_driver.h"
#include "console/tests/test_support.h"
#include "filterdriver/testing/test_files.h"
#include "nodelink/records.h"
#include "tests/integration/installed_scan_service.h"
#include "tests/integration/scenario/system.h"
#include "testing/file_text.h"
#include "testing/poll.h"
#include "testing/smtp_sink.h"
#include "testing/snmp_trap_receiver.h"

namespace vg::scenario {
namespace {

namespace fs = std::filesystem;
using console::testing::control;

// The limit holds for each wait on its own. The file's move, the console's notice, the new row,
// the mail and the trap are waited for one after another, so a slow run can take five times 60,
// that is 300 seconds, after the file is written.
constexpr int kCatchSeconds = 60;
// The right pane's alert settings view and real-time results view, with their groups.
constexpr int kAlertView = 12;
constexpr int kAlertGroup = 5;
constexpr int kRealTimeView = 3;
constexpr int kResultsGroup = 1;
// The alert view's virus category, its message button, "Set Alert Method" and Apply.
constexpr int kVirusCheck = 1028;
constexpr int kVirusMessage = 1187;
constexpr int kSetAlertMethod = 102;
constexpr int kApply = 1;
// Used three times: the receiver is started with it, it is typed into the trap dialog, and the
// trap that arrives must carry it.
constexpr char kTrapCommunity[] = "scenario-ops";
constexpr char kMailSubject[] = "Scenario virus alert";
constexpr char kMailTo[] = "security@example.test";
// This step never types this name into the console, so finding it in the mail and the trap shows
// that the alert was filled in from the catch.
constexpr char kVirusName[] = "Vigilor.Test.EICAR";
constexpr char kSample[] = "invoice-eicar.com";

// The alert receivers, started by this step on mgmt-host's address; the run's ledger ends them.
struct AlertPeers {
  // Both pointers are null until startPeers has run. setAlerts reads the receivers' addresses
  // through them, so it may only follow a startPeers that returned an empty text.
  std::unique_ptr<testing::SmtpSink> mail;
  std::unique_ptr<testing::SnmpTrapReceiver> traps;
};

// Returns an empty text on success, otherwise the reason for the failure.
std::string startPeers(Scenario& scenario, AlertPeers& peers) {
  const Host& host = scenario.host("mgmt-host");
  peers.mail = std::make_unique<testing::SmtpSink>(host.root / "smtp", host.address);
  if (!peers.mail->started()) return "aiosmtpd did not listen on " + host.address;
  // Entered in the ledger before the second receiver is started, so that a failure of snmptrapd
  // still leaves aiosmtpd listed for the run to end.
  scenario.ledger().add(peers.mail->pid());
  peers.traps =
      std::make_unique<testing::SnmpTrapReceiver>(host.root / "snmptrapd", kTrapCommunity, host.address);
  if (!peers.traps->started()) return "snmptrapd did not start on " + host.address;
  scenario.ledger().add(peers.traps->pid());
  return {};
}

// A failure's text with what the console said meanwhile.
std::string consoleSaid(ConsoleSession& console, qsizetype before, std::string failure) {
  const QStringList texts = console.prompts->texts();
  // Only the newest prompt is quoted, and only if one came after the caller took its count: with a
  // count of 2 before and 3 texts now, the third is added; with 2 still there, the failure stays
  // as it was.
  if (texts.size() > before) failure += " (the console said: " + texts.back().toStdString() + ")";
  return failure;
}

// Scan-a's alerts through the alert view of SCAN-A: the virus category on with a message of its
// own, then "Set Alert Method" with mail and trap channels.
std::string setAlerts(ConsoleSession& console, const AlertPeers& peers) {
  // The cast checks nothing at run time: the view and group numbers must be those of this class's
  // view. A null pointer stays null through it and is caught below.
  auto* view = static_cast<console::CVGNotification*>(
      showServerView(console, kScanServers[0], kAlertView, kAlertGroup));
  if (view == nullptr) return "the alert view of SCAN-A is not shown";
  if (view->presenter().readFailed())
    return "the alert view could not read SCAN-A's alerts (" + std::to_string(view->presenter().readResult()) + ")";
  // Counted before the first click, so that a prompt raised by any of the settings below shows as
  // a difference at the end.
  const auto promptsBefore = console.prompts->texts().size();
  // A click toggles the box, so it is clicked only when off; clicking it regardless would switch
  // off a category that was already on.
  if (!control<QCheckBox>(view, kVirusCheck)->isChecked()) control<QCheckBox>(view, kVirusCheck)->click();
  bool messageAsked = false;
  // The handler has to be in place before the button is clicked, because messageAsked is tested as
  // soon as that click returns.
  console::testing::whenDialog("11167", [&](QDialog* dialog) {
    messageAsked = true;
    // The text itself holds neither the virus's name nor the file's, yet detection() looks for
    // both in the mail and the trap.
    control<QPlainTextEdit>(dialog, 1211)->setPlainText(QStringLiteral("Virus %V found in %P"));
    control<QPushButton>(dialog, 1)->click();
  });
  control<QPushButton>(view, kVirusMessage)->click();
  if (!messageAsked) return "the virus alert's message dialog did not open";

  bool mailAsked = false;
  bool trapAsked = false;
  bool methodAsked = false;
  // The handlers nest: this one runs while the method dialog is open, and sets the handler of each
  // channel's dialog just before clicking the button that opens it. The method dialog's own button
  // 1 comes last, after both channels are filled in.
  console::testing::whenDialog("11166", [&](QDialog* method) {
    methodAsked = true;
    console::testing::whenDialog("11131", [&](QDialog* dialog) {
      mailAsked = true;
      // The receivers' own addresses are entered, which is why they must be running before the
      // alerts are set.
      control<QLineEdit>(dialog, 1223)->setText(QString::fromStdString(peers.mail->address()));
      control<QLineEdit>(dialog, 1224)->setText(QString::fromUtf8(kMailSubject));
      control<QLineEdit>(dialog, 1226)->setText(QStringLiteral("vigilor@example.test"));
      control<QLineEdit>(dialog, 1227)->setText(QString::fromUtf8(kMailTo));
      control<QPushButton>(dialog, 1167)->click();
      control<QPushButton>(dialog, 1)->click();
    });
    if (!control<QCheckBox>(method, 609)->isChecked()) control<QCheckBox>(method, 609)->click();
    control<QPushButton>(method, 1195)->click();
    console::testing::whenDialog("11132", [&](QDialog* dialog) {
      trapAsked = true;
      control<QLineEdit>(dialog, 1204)->setText(QString::fromUtf8(kTrapCommunity));
      control<QLineEdit>(dialog, 1237)->setText(QString::fromStdString(peers.traps->address()));
      control<QPushButton>(dialog, 601)->click();
      control<QPushButton>(dialog, 1)->click();
    });
    if (!control<QCheckBox>(method, 610)->isChecked()) control<QCheckBox>(method, 610)->click();
    control<QPushButton>(method, 1196)->click();
    control<QPushButton>(method, 1)->click();
  });
  control<QPushButton>(view, kSetAlertMethod)->click();
  if (!methodAsked || !mailAsked || !trapAsked)
    return consoleSaid(console, promptsBefore, "the alert methods' dialogs did not all open");
  auto* apply = control<QPushButton>(view, kApply);
  // A disabled Apply is not counted as a failure; whether the settings were taken is judged by the
  // prompts below.
  if (apply->isEnabled()) apply->click();
  // Any new prompt fails the step, whatever it says, so a console change that adds a mere notice
  // here would fail it too.
  if (console.prompts->texts().size() != promptsBefore)
    return consoleSaid(console, promptsBefore, "setting scan-a's alerts failed");
  return {};
}

// Takes the console's tree-refresh notices on their way (handing each on to the tree's thread):
// the virus-found event of one server, as the information server pushed it to the console.
class VirusNoticeTap {
 public:
  // The queue is registered before its endpoint is published, so no sender can pick up an endpoint
  // the bus does not know. The exchange puts in the tap's endpoint and fetches the tree's in one
  // atomic step. Without a bus or a console state nothing is changed, and installed() tells so.
  explicit VirusNoticeTap(const std::string& server)
      : m_name(server), m_key(console::serverKey(server)) {
    m_bus = console::MessageBus::instance();
    m_state = console::ConsoleState::instance();
    if (m_bus == nullptr || m_state == nullptr) return;
    m_own = m_bus->registerQueue(m_queue);
    m_tree = m_state->receivers.dwTreeRefreshThreadId.exchange(m_own);
  }
  ~VirusNoticeTap() {
    if (m_bus == nullptr || m_state == nullptr) return;
    // The tree's endpoint is put back only if the tap's is still there; one that somebody else has
    // set meanwhile is kept.
    console::Endpoint expected = m_own;
    (void)m_state->receivers.dwTreeRefreshThreadId.compare_exchange_strong(expected, m_tree);
    // Drained after the endpoint is put back and before the queue is unregistered, so that notices
    // still waiting here reach the tree.
    passOn();
    m_bus->unregisterQueue(m_own);
  }
  // A copy would put the endpoint back and unregister the queue a second time.
  VirusNoticeTap(const VirusNoticeTap&) = delete;
  VirusNoticeTap& operator=(const VirusNoticeTap&) = delete;

  // With no tree endpoint found at the start, passOn() would have nowhere to send the notices it
  // takes.
  bool installed() const { return m_bus != nullptr && m_state != nullptr && m_tree != console::kNoEndpoint; }
  // Hands on what waits; true once the server's virus-found event came by.
  bool seen() {
    // Notices move on only when this is called or the tap is destroyed; until then they wait in
    // the queue and the tree does not get them.
    passOn();
    return m_seen;
  }

 private:
  void passOn() {
    while (auto message = m_queue->take()) {
      // A match of the key is not enough: the record in the message must name the server as well.
      // Whatever the outcome, the message is still posted to the tree.
      if (message->id() == console::WM_EVENT_BACK && message->wParam() == m_key) {
        nodelink::structServerName record{};
        const auto data = message->data();
        // A message too short for a whole record is not counted, which keeps the copy from reading
        // past its data.
        if (data.size() >= sizeof(record)) {
          std::memcpy(&record, data.data(), sizeof(record));
          // Case is ignored, so "scan-a" matches "SCAN-A", and the field's size bounds the
          // comparison if the name fills it without a terminating zero.
          if (::strncasecmp(record.szServerName, m_name.c_str(), sizeof(record.szServerName)) == 0)
            m_seen = true;
        }
      }
      (void)m_bus->post(m_tree, std::move(*message));
    }
  }

  std::string m_name;
  console::ServerKey m_key;
  console::MessageBus* m_bus = nullptr;
  console::ConsoleState* m_state = nullptr;
  std::shared_ptr<console::ThreadQueue> m_queue = std::make_shared<console::ThreadQueue>();
  console::Endpoint m_own = console::kNoEndpoint;
  // The endpoint found when the tap was set: both where notices are handed on and what the
  // destructor puts back.
  console::Endpoint m_tree = console::kNoEndpoint;
  // Never reset, so an event taken in an earlier pass still counts in later calls.
  bool m_seen = false;
};

bool writeWhole(const fs::path& file, const std::string& content) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  // close comes first in the condition so that the descriptor is closed even after a failed write.
  // A short write is not continued but reported as false.
  return ::close(fd) == 0 && written;
}

StepOutcome detection(Scenario& scenario) {
  ConsoleSession* session = loggedOnConsole(scenario);
  if (session == nullptr || scenario.part<InstalledSystem>().scanServices.empty())
    return StepOutcome::failed("needs step 1 (the installed system and the console)");
  auto& console = *session;
  const Host& scanA = scenario.host("scan-a");
  // Held by the scenario and used here by reference, so the receivers are not destroyed when this
  // step returns.
  auto& peers = scenario.part<AlertPeers>();
  if (auto failed = startPeers(scenario, peers); !failed.empty()) return StepOutcome::failed(failed);
  if (auto failed = setAlerts(console, peers); !failed.empty()) return StepOutcome::failed(failed);

  // SCAN-A's real-time results, read once before the catch.
  auto* results = static_cast<console::CVGServerStatus*>(
      showServerView(console, kScanServers[0], kRealTimeView, kResultsGroup));
  if (results == nullptr || !consoleUntil([&] { return results->readsShown() > 0; }, 60))
    return StepOutcome::failed("the real-time results of SCAN-A are not shown");
  // Both counts are taken after the first read and before the file is written. With 1 read and 0
  // rows here, the later wait needs at least 2 reads and 1 row, so rows from before the catch
  // cannot pass for the new one.
  const int rowsBefore = results->model().rowCount();
  const int readsBefore = results->readsShown();
  // Set before the file is written so that the event cannot slip by, and taken off again by its
  // destructor on every return below.
  VirusNoticeTap notices(kScanServers[0]);
  if (!notices.installed()) return StepOutcome::failed("the console's tree refresh does not run");

  const fs::path caught = scanA.root / "watched" / kSample;
  const fs::path moved = scanA.root / "bin" / "Virus" / kSample;
  const std::string eicar = filterdriver::test::eicarText();
  if (!writeWhole(caught, eicar)) return StepOutcome::failed("the EICAR file could not be written");
  // Both halves are needed: a file only deleted, or only copied, does not count as moved.
  if (!consoleUntil([&] { return !fs::exists(caught) && fs::exists(moved); }, kCatchSeconds))
    return StepOutcome::failed("scan-a did not move " + caught.string() + " to " + moved.string());
  if (testing::fileText(moved) != eicar) return StepOutcome::failed("the moved file is not the one written");

  // The console received scan-a's virus-found event, and the results view read again.
  if (!consoleUntil([&] { return notices.seen(); }, kCatchSeconds))
    return StepOutcome::failed("the console received no virus-found event (0x8002) from SCAN-A");
  if (!consoleUntil([&] {
        return results->readsShown() > readsBefore && results->model().rowCount() > rowsBefore;
      }, kCatchSeconds))
    return StepOutcome::failed("SCAN-A's real-time results view shows no new row");
  // The new row is expected last. The wait above ensures at least one row, so the index cannot be
  // negative.
  const int row = results->model().rowCount() - 1;
  // The view must show the path where the file was caught, not the one it was moved to.
  const std::string shownPath = results->model().index(row, 0).data().toString().toStdString();
  if (shownPath != caught.string())
    return StepOutcome::failed("the results view shows " + shownPath + ", not " + caught.string());
  // Not checked, only quoted in the step's closing text.
  const std::string action = results->model().index(row, 3).data().toString().toStdString();
  (void)consoleScreenshot(scenario, console, "step3_detection_results");

  // The alert, as set through the console, by mail and by trap.
  if (!peers.mail->waitForMails(1, std::chrono::seconds(kCatchSeconds)))
    return StepOutcome::failed("no alert mail reached aiosmtpd");
  // front() needs a mail to be there, which the wait above has made sure of. Only the first mail
  // is examined.
  const auto mail = peers.mail->mails().front();
  if (mail.subject != kMailSubject || mail.envelopeTo.find(kMailTo) == std::string::npos ||
      mail.body.find(kVirusName) == std::string::npos || mail.body.find(kSample) == std::string::npos)
    return StepOutcome::failed("the alert mail is not the one set: " + mail.subject + " to " +
                               mail.envelopeTo + ": " + mail.body);
  const auto trap = peers.traps->waitForTrap(std::chrono::seconds(kCatchSeconds));
  if (!trap) return StepOutcome::failed("no alert trap reached snmptrapd");
  bool trapNamesIt = false;
  // One value must hold both names; the virus in one varbind and the file in another do not count.
  for (const auto& [oid, value] : trap->varbinds)
    if (value.find(kVirusName) != std::string::npos && value.find(kSample) != std::string::npos)
      trapNamesIt = true;
  if (trap->community != kTrapCommunity || !trapNamesIt)
    return StepOutcome::failed("the alert trap does not name the catch (community " + trap->community + ")");

  return StepOutcome::passed("EICAR written into scan-a's watched folder was moved to " + moved.string() +
                             "; the console received 0x8002 from SCAN-A and its real-time results "
                             "show the row (" + action + "); the alert arrived by mail at " +
                             peers.mail->address() + " and by trap at " + peers.traps->address());
}

}  // namespace

// The hosts this step may change. The receivers write below mgmt-host's root, so it has to be
// listed; scan-b is not, and a change to its files other than the likes of logs fails the step.
VG_SCENARIO_STEP(3, "detection",
                 (std::vector<std::string>{"is-host", "scan-a", "console-host", "mgmt-host"}),
                 detection);

}  // namespace vg::scenario
