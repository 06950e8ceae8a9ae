// The information server's own move against the fake information server: the checks and the
// lock before it, the move dialog and the language check, the worker's messages, and the
// completion's search for the moved server, its registration and the switch to it.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/app/main_window.h"
#include "console/frame/panes.h"
#include "console/channel/send_socket.h"
#include "console/logon/registration.h"
#include "console/tasks/scan_now_view.h"
#include "console/tests/scan_test_support.h"
#include "console/tests/test_support.h"
#include "console/tree/move_dialogs.h"
#include "console/tree/remote_operation.h"
#include "console/tree/server_tree_view.h"
#include "nodelink/node_link.h"
#include "protocol/is_commands.h"
#include "protocol/remote_operation_records.h"

namespace vg::console {
namespace {

using testing::control;
using testing::FakeInfoServer;
using testing::FakeReply;
using testing::FakeRequest;
using testing::whenDialog;

// The window command that starts the move. The values below it are the request codes by which the
// fake information server counts, queues, holds and answers requests.
constexpr UINT kMoveCommand = 32816;
constexpr DWORD kLock = 0x7, kUnlock = 0x8, kOverseer = 0x20, kLanguage = 0x14, kMove = 0xC001;
// These refusals are compared as whole strings, line breaks included, except where a test checks
// the start of a box.
const QString kScanRunning = QStringLiteral(
    "Error: Failed to remove Information Server because some scanning jobs are still running.\n"
    "Close all the scanning jobs and try again.");
const QString kOtherConsoles = QStringLiteral(
    "Error: More than one Management Console are connected to this Information Server. Please "
    "close other Management Consoles and try again.");
const QString kOverseerInstalled =
    QStringLiteral("Norvale Soft Overseer Agent for Vigilor is installed.\nPlease uninstall it first.");
const QString kOtherLanguage = QStringLiteral(
    "Error: Target server uses a different language type from the current information server. "
    "Please select another target server that uses the same language type.");

// Runs the console against the fake information server on a manual clock. A second thread moves
// that clock while the completion waits between its looks for the moved server, so the seconds of
// waiting cost little real time. The tests read results from three places: the fake's request
// counts, the boxes shown and the recorded search times.
class InformationServerMoveTest : public testing::ScanViewFixture {
 protected:
  void SetUp() override {
    ScanViewFixture::SetUp();
    // The clock is taken before the handler and the thread are set up, because the thread uses
    // m_clock from its first pass.
    m_clock = &useManualClock();
    m_fake->on(kMove, [this](const FakeRequest& request) {
      protocol::AgentMoveRequest sent{};
      // Copies no more than was sent and no more than the record holds. A short payload leaves the
      // rest of the record zero.
      std::memcpy(&sent, request.payload.data(), std::min(request.payload.size(), sizeof(sent)));
      std::lock_guard lock(m_mutex);
      m_sent.push_back(sent);
      // The completion's waits start now: the test clock runs on until the search is over.
      m_advancing = m_moveResult == 0;
      return FakeReply::answer(m_moveResult);
    });
    // Each time a waiter looks at the clock and finds its deadline ahead, the clock moves on
    // (the bound only lets the thread see its stop).
    m_advancer = std::thread([this] {
      while (!m_stop) {
        // The count is read before the wait, so a look made in between still satisfies it. With a
        // step of 20 ms, a wait of 3000 ms on this clock takes 150 steps. When no look comes
        // within 100 ms the clock stays where it is and the loop checks m_stop again.
        const std::uint64_t seen = m_clock->looks();
        if (m_clock->waitForLooks(seen + 1, std::chrono::milliseconds(100)) && m_advancing)
          m_clock->advance(std::chrono::milliseconds(20));
      }
    });
    m_state.setLogonPassword(encipherPassword(u"secret"));
    openWithServers({"S1"});
  }
  void TearDown() override {
    // The thread is stopped and joined before the base fixture is torn down, since it still
    // reaches the clock through a plain pointer. It is not joinable if SetUp ended before starting
    // it.
    m_stop = true;
    if (m_advancer.joinable()) m_advancer.join();
    ScanViewFixture::TearDown();
  }
  ServerTreeView& tree() { return *m_window->tree(); }

  // Move Information Server with the dialog filled in (or cancelled); returns once the command
  // and any operation it started have ended.
  void move(const std::string& target, bool cancel = false) {
    // Shared and captured by value because a refused move opens no dialog: the handler may then
    // still be waiting when this function has returned, and a reference to a local would dangle.
    auto shown = std::make_shared<bool>(false);
    whenDialog("11168", [shown, cancel, target](QDialog* dialog) {
      *shown = true;
      if (cancel) {
        control<QPushButton>(dialog, IDCANCEL)->click();
        return;
      }
      control<QLineEdit>(dialog, 1197)->setText(QString::fromStdString(target));
      control<QLineEdit>(dialog, 1199)->setText(QStringLiteral("mover"));
      control<QLineEdit>(dialog, 1084)->setText(QStringLiteral("pw"));
      control<QComboBox>(dialog, 1240)->setCurrentIndex(1);  // D:
      control<QPushButton>(dialog, IDOK)->click();
    });
    m_window->runCommand(kMoveCommand);
    ASSERT_TRUE(testing::handlePostedMessages(m_bus));
    m_dialogShown = *shown;
    // A refused or cancelled move may have no operation at all, so a null operation counts as
    // ended too. The asserts here leave move() and not the calling test, whose own checks still
    // run.
    ASSERT_TRUE(testing::processUntil([&]() -> bool {
      return !tree().remoteOperation() || !tree().remoteOperation()->active();
    }));
    // The operation's end can leave messages posted. They are handled here so that the boxes, the
    // unlock and the switch to the moved server have happened before the caller checks them.
    ASSERT_TRUE(testing::handlePostedMessages(m_bus));
  }
  // The search for the moved server: not found until try `foundAt` (0: never), then the real
  // probe of the host's console ports; each try's time on the test clock is kept.
  void searchFindsAt(int foundAt) {
    tree().setAgentSearch([this, foundAt](const std::string& host, DWORD* port) {
      // Tries are numbered from one by the times already recorded, so m_searches must be empty
      // when a new search is set up.
      const int tries = static_cast<int>(m_searches.size()) + 1;
      m_searches.push_back(platform::clock().monotonic());
      // The last expected try stops the clock, so what follows it does not run against moving
      // time. With foundAt 3, tries 1 and 2 report nothing, and try 3 stops the clock and probes
      // the host. With 0, all five tries report nothing and the fifth stops the clock.
      const bool last = tries == (foundAt == 0 ? 5 : foundAt);
      if (last) m_advancing = false;
      if (foundAt == 0 || tries < foundAt) return false;
      return DUDU_SearchForAgentByName(host.c_str(), port, 5000) != 0;
    });
  }
  // The boxes shown since the last mark().
  void mark() { m_mark = m_prompts.shown().size(); }
  std::vector<testing::ScriptedPrompts::Shown> shown() const {
    const auto all = m_prompts.shown();
    // With a mark of 2 and five boxes in all, this gives the last three. The minimum keeps the
    // start inside the list should it be shorter than the mark.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(m_mark, all.size())), all.end()};
  }
  QStringList texts() const {
    QStringList list;
    for (const auto& box : shown()) list.append(box.text);
    return list;
  }

  // Not owned; set in SetUp and used by the advancing thread until TearDown joins it.
  platform::ManualClock* m_clock = nullptr;
  std::thread m_advancer;
  std::atomic<bool> m_stop{false};
  // Turned on when the fake answers a move with 0, and off by the last expected search. A failed
  // move leaves the clock still.
  std::atomic<bool> m_advancing{false};
  std::mutex m_mutex;
  // Guarded by m_mutex, both where the handler adds a record and where a test reads it.
  std::vector<protocol::AgentMoveRequest> m_sent;
  // The result the fake gives to the next move request; a test sets it before calling move().
  std::atomic<DWORD> m_moveResult{0};
  std::vector<platform::MonoTime> m_searches;
  bool m_dialogShown = false;
  std::size_t m_mark = 0;
};

TEST_F(InformationServerMoveTest, RefusalsBeforeTheDialogLeaveTheServerUnlocked) {
  struct Case {
    const char* what;
    bool overseer;
    bool otherConsole;
    QString shown;
    // Lock requests expected from one attempt. The overseer agent is noticed before the lock,
    // hence 0; other consoles are noticed after it, hence 1, and that lock must be released again.
    int locks;
  };
  const Case cases[] = {
      {"overseer agent", true, false, kOverseerInstalled, 0},
      {"other consoles", false, true, kOtherConsoles, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mark();
    // Both settings are written for each case, so the one turned on by the case before is cleared.
    m_fake->setOverseerAgentInstalled(c.overseer);
    m_fake->setOtherConsoles(c.otherConsole ? std::vector<std::string>{"OTHER-PC"}
                                            : std::vector<std::string>{});
    const int locks = m_fake->requestCount(kLock);
    move("127.0.0.1");
    EXPECT_FALSE(m_dialogShown);
    EXPECT_EQ(texts(), QStringList{c.shown});
    EXPECT_EQ(m_fake->requestCount(kLock) - locks, c.locks);
    EXPECT_FALSE(m_fake->agentLocked());
  }
  EXPECT_EQ(m_fake->requestCount(kMove), 0);
}

TEST_F(InformationServerMoveTest, ARunningScanRefusesTheMoveBeforeTheLock) {
  select({"S1"});
  m_window->ShowListView(2, 1);
  auto* view = static_cast<CVGScanNow*>(m_window->rightPane()->view(2));
  ASSERT_TRUE(testing::processUntil([&] { return view->isVisible(); }));
  control<QRadioButton>(view, 1064)->click();
  control<QPushButton>(view, 1)->click();
  ASSERT_TRUE(IsScanNowRunning());
  // Marked after the scan has started, so a box shown while starting it would not be taken for the
  // refusal.
  mark();
  move("127.0.0.1");
  EXPECT_FALSE(m_dialogShown);
  EXPECT_EQ(texts(), QStringList{kScanRunning});
  EXPECT_EQ(m_fake->requestCount(kLock), 0);
  EXPECT_FALSE(m_fake->agentLocked());
}

TEST_F(InformationServerMoveTest, CancelAndTheLanguageCheckUnlockAndSayWhy) {
  // Other-OS servers in the tree: the notice first, then the dialog.
  tree().presence().hasTcp = true;
  move("127.0.0.1", true);
  EXPECT_TRUE(m_dialogShown);
  ASSERT_EQ(texts().size(), 1);
  EXPECT_TRUE(texts()[0].startsWith(QStringLiteral("If you move the Information Server")));
  EXPECT_EQ(m_fake->requestCount(kLanguage), 0);
  // The lock is taken before the dialog opens, so cancelling has to give it back, although no
  // language check was sent.
  EXPECT_EQ(m_fake->requestCount(kUnlock), 1);
  EXPECT_FALSE(m_fake->agentLocked());
  // Cleared because the notice would add a box to the cases below, where a refusal must show
  // exactly one.
  tree().presence().hasTcp = false;

  struct Case {
    const char* what;
    std::vector<DWORD> replies;  // the language check's answers in turn
    QString shown;               // the refusal's text; empty: the move goes on
  };
  const Case cases[] = {
      {"other language", {0x20120418}, kOtherLanguage},
      {"other failure", {53}, QStringLiteral("Error")},
      // The information server lacks its account: asked (it has one now), then sent again.
      {"account first", {0x20120302, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mark();
    m_moveResult = 5;  // the move itself fails here: no search follows
    const int checks = m_fake->requestCount(kLanguage);
    const int moves = m_fake->requestCount(kMove);
    for (DWORD reply : c.replies) m_fake->queue(kLanguage, FakeReply::answer(reply));
    move("127.0.0.1");
    // As many checks as queued replies: one for each refusal, two for the account case. This also
    // shows that no reply is left over for the next case.
    EXPECT_EQ(m_fake->requestCount(kLanguage) - checks, static_cast<int>(c.replies.size()));
    EXPECT_EQ(m_fake->requestCount(kMove) - moves, c.shown.isEmpty() ? 1 : 0);
    if (!c.shown.isEmpty()) {
      ASSERT_EQ(texts().size(), 1);
      EXPECT_TRUE(texts()[0].startsWith(c.shown)) << texts()[0].toStdString();
      // The language refusal begins with "Error" as well, so the prefix alone would not tell a
      // general failure from it.
      if (c.shown != kOtherLanguage) {
        EXPECT_NE(texts()[0], kOtherLanguage);
      }
    }
    EXPECT_FALSE(m_fake->agentLocked());
  }
}

TEST_F(InformationServerMoveTest, TheMoveFailingShowsItsMessageAndUnlocks) {
  struct Case {
    DWORD result;
    QString shown;
    // A timeout is shown as a warning and the version mismatch as an error, so the icon is checked
    // along with the text.
    BoxIcon icon;
  };
  const Case cases[] = {
      {0x20120301,
       QStringLiteral("Error: The version of Vigilor saved in the target server is different  "
                      "from that in the source server. Please upgrade the older server and try "
                      "again."),
       BoxIcon::Error},
      {10060, QStringLiteral("The socket connection times out."), BoxIcon::Warning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    mark();
    m_moveResult = c.result;
    const int unlocks = m_fake->requestCount(kUnlock);
    move("127.0.0.1");
    const auto boxes = shown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.startsWith(c.shown)) << boxes[0].text.toStdString();
    EXPECT_EQ(boxes[0].icon, c.icon);
    EXPECT_EQ(m_fake->requestCount(kUnlock) - unlocks, 1);
    EXPECT_FALSE(m_fake->agentLocked());
    // Still the same information server.
    EXPECT_EQ(m_state.server().nISPort, m_fake->port());
  }
  EXPECT_TRUE(m_searches.empty());
}

TEST_F(InformationServerMoveTest, TheMovedServerIsFoundRegisteredWithAndUsedFromThen) {
  // The moved information server: a second fake with the same password, on a console port of
  // its own loopback address where the search finds it.
  FakeInfoServer moved("secret", 5005, {}, FakeInfoServer::PortChoice::Searched);
  ASSERT_TRUE(moved.listening());
  searchFindsAt(3);
  // The answer to the move is held back so that the waiting window and the lock can be looked at
  // while the move is under way. move() cannot be used here, because it waits for an operation
  // that cannot end before release().
  m_fake->hold(kMove, 120000);
  bool titled = false;
  whenDialog("11168", [&](QDialog* dialog) {
    control<QLineEdit>(dialog, 1197)->setText(QString::fromStdString(moved.address()));
    control<QLineEdit>(dialog, 1199)->setText(QStringLiteral("mover"));
    control<QLineEdit>(dialog, 1084)->setText(QStringLiteral("pw"));
    control<QComboBox>(dialog, 1240)->setCurrentIndex(1);
    control<QPushButton>(dialog, IDOK)->click();
  });
  m_window->runCommand(kMoveCommand);
  ASSERT_TRUE(testing::handlePostedMessages(m_bus));
  ASSERT_TRUE(testing::processUntil([&]() -> bool { return m_fake->requestCount(kMove) == 1; }));
  ASSERT_NE(tree().remoteOperation(), nullptr);
  titled = tree().remoteOperation()->window()->windowTitle() ==
           QStringLiteral("Please wait while removing the Information Server...");
  EXPECT_TRUE(m_fake->agentLocked());
  m_fake->release();
  ASSERT_TRUE(testing::processUntil([&]() -> bool { return !tree().remoteOperation()->active(); }));
  ASSERT_TRUE(testing::handlePostedMessages(m_bus));
  EXPECT_TRUE(titled);
  EXPECT_TRUE(texts().isEmpty()) << texts().join(u'\n').toStdString();

  {
    std::lock_guard lock(m_mutex);
    ASSERT_EQ(m_sent.size(), 1u);
    const protocol::AgentMoveRequest& sent = m_sent.front();
    EXPECT_EQ(sent.TargetName[0], u'\0');
    // Index 1 of the drive list, chosen in the dialog above, arrives as the letter D.
    EXPECT_EQ(sent.Drive, u'D');
    EXPECT_EQ(std::u16string(sent.Account), u"mover");
    // The password typed in the dialog travels enciphered, not as plain text.
    EXPECT_EQ(std::u16string(sent.Password), encipherPassword(u"pw"));
    EXPECT_STREQ(sent.Target.szServerName, moved.address().c_str());
    EXPECT_EQ(sent.Target.ServerType, 0);
    EXPECT_EQ(sent.Source.szServerName[0], '\0');
    EXPECT_STREQ(sent.Domain, "Default");
  }
  // Three looks, each after three seconds.
  ASSERT_EQ(m_searches.size(), 3u);
  // Compares the two gaps between the three looks, measured on the test clock and not in real
  // time.
  for (std::size_t index = 1; index < m_searches.size(); ++index)
    EXPECT_GE(m_searches[index] - m_searches[index - 1], std::chrono::milliseconds(3000));
  // Registered with the console's password, then the shared connection is the moved server's:
  // the unlock goes there.
  EXPECT_EQ(moved.registeredConsoles(), 1);
  EXPECT_EQ(m_state.server().strISName, moved.address());
  EXPECT_EQ(m_state.server().strISAddress, moved.address());
  EXPECT_EQ(m_state.server().nISPort, moved.port());
  EXPECT_EQ(moved.requestCount(kUnlock), 1);
  EXPECT_EQ(m_fake->requestCount(kUnlock), 0);
  moved.stop();
}

TEST_F(InformationServerMoveTest, AMovedServerNotFoundOrRefusingIsNamedAndTheOldOneUnlocked) {
  FakeInfoServer moved("other password", 5005, {}, FakeInfoServer::PortChoice::Searched);
  ASSERT_TRUE(moved.listening());
  struct Case {
    const char* what;
    int foundAt;
    std::size_t searches;
  };
  // Both ways of failing give the same message. In the second case the server is found at the
  // first try, but its password is not the console's "secret", so registration is refused.
  const Case cases[] = {{"never found", 0, 5}, {"password refused", 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mark();
    // Without this the second case would begin at try 6: it would match no expected last try, the
    // clock would run on, and the count would be 6 instead of 1.
    m_searches.clear();
    searchFindsAt(c.foundAt);
    const int unlocks = m_fake->requestCount(kUnlock);
    move(moved.address());
    EXPECT_EQ(m_searches.size(), c.searches);
    EXPECT_EQ(texts(), QStringList{QStringLiteral("Error: Failed to connect the new Information "
                                                  "Server [%1].")
                                       .arg(QString::fromStdString(moved.address()))});
    EXPECT_EQ(m_fake->requestCount(kUnlock) - unlocks, 1);
    EXPECT_FALSE(m_fake->agentLocked());
    // The console must still point at the old server, by port and address, after either failure.
    EXPECT_EQ(m_state.server().nISPort, m_fake->port());
    EXPECT_EQ(m_state.server().strISAddress, m_fake->address());
  }
  EXPECT_EQ(moved.registeredConsoles(), 0);
  moved.stop();
}

}  // namespace
}  // namespace vg::console
