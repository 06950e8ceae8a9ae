// The whole tool offscreen against the console's scripted information server: log-on (a wrong
// password first), the source list, the network tree with a greyed computer, the system menu's
// About box, two targets installed one after the other with pushed progress, the summary, Exit.
// Pictures of the log-on window, the tree, the About box and the summary box go to the build's
// screenshots folder.
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "console/testing/fake_info_server.h"
#include "console/tests/test_support.h"
#include "platform/core/text.h"
#include "protocol/console_events.h"
#include "protocol/is_commands.h"
#include "protocol/server_info_records.h"
#include "testing/host_root.h"
#include "testing/qt_screenshot.h"
#include "tools/remotesetup/network_enumeration.h"
#include "tools/remotesetup/node_images.h"
#include "tools/remotesetup/remote_setup_app.h"
#include "tools/remotesetup/remote_setup_dialog.h"
#include "tools/remotesetup/tests/window_fixture.h"

namespace vg::remotesetup {
namespace {

using console::testing::FakeInfoServer;
using testing::byId;
using testing::stepUntil;
using console::testing::FakeReply;
using console::testing::FakeRequest;

// Reads a text field of 52 bytes at a fixed offset of a request. A payload too short for the whole
// field gives an empty string, so offset 660 needs at least 712 bytes; a field filled to its end
// without a terminator stops at 52 characters.
std::string ansiAt(const std::vector<std::byte>& bytes, std::size_t offset) {
  if (bytes.size() < offset + 52) return {};
  const char* at = reinterpret_cast<const char*>(bytes.data()) + offset;
  return std::string(at, ::strnlen(at, 52));
}

// Where the item's row on screen shows the check-state image of `state` (its opaque pixels):
// the image's centre in the viewport, or nothing.
std::optional<QPoint> imageInRow(QTreeWidget* tree, QTreeWidgetItem* item, CheckState state) {
  // The grabbed viewport and the image are brought to the same 32-bit format, so that their pixels
  // can be compared as plain numbers.
  const QImage screen = tree->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage image = checkStateImage(state).toImage().convertToFormat(QImage::Format_ARGB32);
  // A row scrolled wholly out of view leaves an empty rectangle; the loops then never run and the
  // result is nothing.
  const QRect row = tree->visualItemRect(item).intersected(screen.rect());
  // QRect::bottom() is the last row inside the rectangle, hence the + 1. With a row from 0 to 19
  // and an image 16 high, the tops tried are 0 to 4. The same holds for right() below.
  for (int top = row.top(); top + image.height() <= row.bottom() + 1; ++top)
    for (int left = row.left(); left + image.width() <= row.right() + 1; ++left) {
      bool same = true;
      for (int y = 0; same && y < image.height(); ++y)
        for (int x = 0; same && x < image.width(); ++x) {
          const QRgb pixel = image.pixel(x, y);
          // Pixels that are not fully opaque match anything, because the row's background or
          // highlight shows through them.
          same = qAlpha(pixel) != 255 || screen.pixel(left + x, top + y) == pixel;
        }
      if (same) return QPoint(left + image.width() / 2, top + image.height() / 2);
    }
  return std::nullopt;
}

// Runs the tool against a scripted server and a made-up network of one workgroup. SetUp gives the
// answers that the tests share; a test that needs others replaces them before it creates the app.
class RemoteSetupWindowTest : public testing::RemoteSetupWindowFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_fake.listening());
    m_fake.setDomains({{"Default", {"SRC1"}}});
    // The record starts zeroed, so the fields not set here read as empty. The Prog text is what
    // the source list is later expected to show in its second column.
    m_fake.on(protocol::CMD_GET_SERVER_INFO, [](const FakeRequest&) {
      protocol::ServerInfoRecord info{};
      std::strcpy(info.Ptn, "1.234.00");
      std::strcpy(info.Prog, "5.80.0.1200");
      std::strcpy(info.Eng, "9.700");
      const auto* begin = reinterpret_cast<const std::byte*>(&info);
      return FakeReply::answer(0, 1, std::vector<std::byte>(begin, begin + sizeof(info)));
    });
    // The name tested is the payload's first field. A result of 0 makes the computer count as
    // running the product, so "hub" becomes greyed; the nonzero result for the others leaves them
    // free to be ticked.
    m_fake.on(protocol::CMD_TEST_NS, [](const FakeRequest& request) {
      return FakeReply::answer(ansiAt(request.payload, 0) == "hub" ? 0u : 0x20120426u);
    });
    m_fake.on(protocol::CMD_SET_SVC_IMPERSONATE_USER,
              [](const FakeRequest&) { return FakeReply::answer(0); });
    // The target's name stands at offset 660. "bad" is refused at once and nothing is pushed for
    // it; "alpha" gets its completion event on the callback port named in the request, before the
    // reply to the request itself.
    m_fake.on(protocol::CMD_REMOTE_INSTALL_VGLR, [this](const FakeRequest& request) {
      const std::string target = ansiAt(request.payload, 660);
      if (target == "bad") return FakeReply::answer(1722);
      // Zeroing the record also ends the text: the copy below writes 25 characters and no
      // terminator.
      protocol::EventRemoteInstallStatusPayload status{};
      const std::u16string text = u"Remote install completion";
      std::copy(text.begin(), text.end(), status.Text);
      status.Percent = 100;
      const auto* begin = reinterpret_cast<const std::byte*>(&status);
      // Only the install of "alpha" gets here, so the refused target cannot overwrite the result
      // of the push.
      m_pushed = m_fake.push(static_cast<int>(request.callbackPort), 0x8006,
                             std::span<const std::byte>(begin, sizeof(status)));
      return FakeReply::answer(0);
    });
  }

  FakeInfoServer m_fake{"secret"};
  // The order matters: the tests reach these computers by index, with alpha at 0, bad at 1 and hub
  // at 2.
  testing::OneWorkgroup m_network{u"SALES", {u"alpha", u"bad", u"hub"}};
  // Atomic, so that the handler may set it on a thread other than the one that reads it after
  // Run().
  std::atomic<bool> m_pushed{false};
};

// A step function, called again and again while the tool runs, drives the window. Each stage
// returns false until what it waits for has appeared, then acts and moves on. The stage number
// goes up before a click, so that a step run from inside that click's own event loop does not
// repeat the action.
TEST_F(RemoteSetupWindowTest, LogsOnListsSourcesAndTargetsAndInstallsOneAfterTheOther) {
  CRemoteSetupApp::Options options =
      optionsFor({QString::fromStdString(m_fake.address())}, &m_network);
  int stage = 0;
  bool finished = false;
  QString summaryShown;
  options.windowReady = [&](RemoteSetupDialog& window) {
    // The install goes on after the click that starts it, so stage 6 waits for this signal.
    QObject::connect(&window, &RemoteSetupDialog::installFinished, [&] { finished = true; });
    stepUntil([&] {
      QWidget* modal = QApplication::activeModalWidget();
      switch (stage) {
        case 0: {  // the logon window: a wrong password first
          if (modal == nullptr || modal->objectName() != "106") return false;
          vg::testing::saveScreenshot(modal, "remotesetup_logon");
          byId<QLineEdit>(modal, 1005)->setText("wrong");
          ++stage;
          byId<QPushButton>(modal, 1)->click();
          return false;
        }
        case 1: {
          // Both conditions are needed: the refusal must have been reported, and the log-on window
          // must be the active modal window again before the second password is typed.
          if (modal == nullptr || modal->objectName() != "106" ||
              !m_prompts.texts().contains("Invalid password."))
            return false;
          EXPECT_TRUE(byId<QLineEdit>(modal, 1005)->text().isEmpty());
          byId<QLineEdit>(modal, 1005)->setText("secret");
          ++stage;
          byId<QPushButton>(modal, 1)->click();
          return false;
        }
        case 2: {  // the tree's top level, then SALES expanded
          TargetNode* sales = window.tree().findDomain(u"SALES");
          // The domain's node and its row may not exist yet at this point, so the step tries
          // again.
          if (sales == nullptr || window.itemOf(sales) == nullptr) return false;
          EXPECT_EQ(byId<QTreeWidget>(&window, 1001)->topLevelItemCount(), 1);
          EXPECT_EQ(byId<QTreeWidget>(&window, 1001)->topLevelItem(0)->text(1), "5.80.0.1200");
          ++stage;
          // Expanding the domain makes the tool list its computers; the next stage waits until all
          // three are there.
          window.itemOf(sales)->setExpanded(true);
          return false;
        }
        case 3: {  // three computers; the one running the product is greyed
          TargetNode* sales = window.tree().findDomain(u"SALES");
          if (sales->children.size() != 3) return false;
          QTreeWidgetItem* hub = window.itemOf(sales->children[2].get());
          EXPECT_EQ(sales->children[2]->state, CheckState::Greyed);
          EXPECT_FALSE(hub->flags() & Qt::ItemIsEnabled);
          window.clickItem(hub);  // no change
          EXPECT_EQ(sales->children[2]->state, CheckState::Greyed);
          window.clickItem(window.itemOf(sales->children[0].get()));
          window.clickItem(window.itemOf(sales->children[1].get()));
          // A greyed computer does not count for its domain: with alpha and bad ticked, SALES is
          // fully checked although hub is not.
          EXPECT_EQ(sales->state, CheckState::Checked);
          for (const TargetNode* node : {window.tree().root(), sales, sales->children[0].get()})
            EXPECT_FALSE(window.itemOf(node)->icon(0).isNull());
          // Each row shows its state's image; one computer unticked makes its domain and the
          // root partly checked.
          auto* tree = byId<QTreeWidget>(&window, 1000);
          // Compares what is painted on screen, which the state kept in the node alone would not
          // prove.
          const auto shows = [&](const TargetNode* node, CheckState state) {
            return imageInRow(tree, window.itemOf(node), state).has_value();
          };
          EXPECT_TRUE(shows(window.tree().root(), CheckState::Checked));
          EXPECT_TRUE(shows(sales->children[0].get(), CheckState::Checked));
          EXPECT_TRUE(shows(sales->children[2].get(), CheckState::Greyed));
          window.clickItem(window.itemOf(sales->children[1].get()));
          EXPECT_TRUE(shows(window.tree().root(), CheckState::Partial));
          EXPECT_TRUE(shows(sales, CheckState::Partial));
          EXPECT_TRUE(shows(sales->children[1].get(), CheckState::Unchecked));
          vg::testing::saveScreenshot(&window, "remotesetup_tree_partly_checked");
          // Ticked again, because the install later in this test needs both alpha and bad as
          // targets.
          window.clickItem(window.itemOf(sales->children[1].get()));
          EXPECT_TRUE(shows(sales, CheckState::Checked));
          // The mouse: a click on the empty rest of a row does nothing; one on the check-state
          // image toggles it.
          TargetNode* alpha = sales->children[0].get();
          const QRect alphaRow = tree->visualItemRect(window.itemOf(alpha));
          // Four pixels from the right edge, at the height of alpha's row, lies well away from the
          // check-state image.
          QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                            QPoint(tree->viewport()->width() - 4, alphaRow.center().y()));
          EXPECT_EQ(alpha->state, CheckState::Checked);
          const std::optional<QPoint> box =
              imageInRow(tree, window.itemOf(alpha), CheckState::Checked);
          // An ASSERT macro returns without a value and cannot be used in a lambda that returns
          // bool; the expectation is therefore followed by an if.
          EXPECT_TRUE(box.has_value());
          if (box) {
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, *box);
            EXPECT_EQ(alpha->state, CheckState::Unchecked);
            EXPECT_EQ(sales->state, CheckState::Partial);
            // The second click restores the tick, so alpha stays a target.
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, *box);
            EXPECT_EQ(alpha->state, CheckState::Checked);
          }
          vg::testing::saveScreenshot(&window, "remotesetup_tree");
          // The system menu's About, opened from the event loop (it runs modally).
          ++stage;
          // Queued, so that this step returns first. Triggered directly, the action would hold the
          // step inside the box's modal loop, while closing the box is the work of the next stage.
          QMetaObject::invokeMethod(
              &window, [&window] { window.findChild<QAction*>("16")->trigger(); },
              Qt::QueuedConnection);
          return false;
        }
        case 4: {  // the About box: the tool's name and version
          if (modal == nullptr || modal->objectName() != "100") return false;
          EXPECT_EQ(modal->findChild<QLabel*>("name")->text(), "RemoteSetup Version 1.1");
          vg::testing::saveScreenshot(modal, "remotesetup_about");
          ++stage;
          modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
          return false;
        }
        case 5: {
          // The main window is used only after the About box has gone.
          if (modal != nullptr) return false;
          byId<QLineEdit>(&window, 1007)->setText("admin");
          byId<QLineEdit>(&window, 1008)->setText("pw");
          ++stage;
          byId<QPushButton>(&window, 2)->click();
          return false;
        }
        case 6: {  // the run ended with its summary
          if (!finished) return false;
          // The summary is the last prompt recorded by the time the run reports its end.
          summaryShown = m_prompts.texts().back();
          QMessageBox box(QMessageBox::Warning, "Remote Install Tool for Vigilor 5.8",
                          summaryShown, QMessageBox::Ok);
          box.adjustSize();
          vg::testing::saveScreenshot(&box, "remotesetup_summary");
          // The label names the last target tried. No event was pushed for "bad", so the bar and
          // the status text still show what came for alpha.
          EXPECT_EQ(byId<QLabel>(&window, 1002)->text(), "bad");
          EXPECT_EQ(byId<QProgressBar>(&window, 1003)->value(), 100);
          EXPECT_EQ(byId<QLabel>(&window, 1004)->text(), "Remote install completion");
          ++stage;
          byId<QPushButton>(&window, 1)->click();
          return true;
        }
      }
      return true;
    });
  };
  CRemoteSetupApp app(*qApp, std::move(options));
  ASSERT_TRUE(app.InitInstance());
  app.Run();
  // Seven stages, 0 to 6, have each moved the number on by one; a lower value tells where the run
  // stopped.
  EXPECT_EQ(stage, 7);
  EXPECT_TRUE(m_pushed.load());
  // The whole text is compared, including its \r\n line ends. The code 1722 returned for "bad"
  // appears here as a message, not as a number.
  EXPECT_EQ(summaryShown.toStdString(),
            "Successfully install the following server(s):\r\n"
            "=====================================\r\nalpha\r\n\r\n"
            "Failed to install the following server(s):\r\n==============================\r\n"
            "bad (Error: Vigilor server is not available.)");
  const QStringList texts = m_prompts.texts();
  EXPECT_TRUE(texts.contains("Are you sure to remote install the following server(s)?\n"
                             "=====================================\nalpha, bad"));
  // One install request goes out for each target, the refused one included, while the account is
  // set on the source just once for the whole run.
  EXPECT_EQ(m_fake.requestCount(protocol::CMD_REMOTE_INSTALL_VGLR), 2);
  EXPECT_EQ(m_fake.requestCount(protocol::CMD_SET_SVC_IMPERSONATE_USER), 1);
  EXPECT_EQ(app.ExitInstance(), 0);
}

TEST_F(RemoteSetupWindowTest, WithoutWindowsScanServersTheWindowStaysEmptyAndUnusable) {
  // Replaces the domain with SRC1 from SetUp, so that log-on succeeds but there is no source to
  // list.
  m_fake.setDomains({});
  CRemoteSetupApp::Options options =
      optionsFor({QString::fromStdString(m_fake.address())}, &m_network);
  bool done = false;
  options.windowReady = [&](RemoteSetupDialog& window) {
    stepUntil([&] {
      // A step in which logOnWith reports true ends there; the checks wait for a later one.
      if (testing::logOnWith("secret")) return false;
      if (!m_prompts.texts().contains("Error: Cannot find any source server.")) return false;
      EXPECT_EQ(byId<QTreeWidget>(&window, 1001)->topLevelItemCount(), 0);
      EXPECT_EQ(window.tree().root(), nullptr);  // the tree is not started
      // Install Now (Enter or Esc) asks for a source; only Exit leaves.
      byId<QPushButton>(&window, 2)->click();
      // Without a source the button must neither start an install nor close the window.
      EXPECT_TRUE(window.isVisible());
      done = true;
      byId<QPushButton>(&window, 1)->click();
      return true;
    });
  };
  CRemoteSetupApp app(*qApp, std::move(options));
  ASSERT_TRUE(app.InitInstance());
  app.Run();
  // Shows that the checks in the step were reached, and that Run() did not merely end early.
  EXPECT_TRUE(done);
}

TEST_F(RemoteSetupWindowTest, AFailedProviderLookUpIsShownAndLeavesTheTreeEmpty) {
  // Behaves like the ordinary workgroup except that the provider's name cannot be had; the error
  // number must turn up in the prompt in decimal.
  struct NoProvider : testing::OneWorkgroup {
    using OneWorkgroup::OneWorkgroup;
    DWORD providerName(std::u16string&) override { return 1222; }
  } network{u"SALES", {u"alpha"}};
  CRemoteSetupApp::Options options =
      optionsFor({QString::fromStdString(m_fake.address())}, &network);
  bool done = false;
  options.windowReady = [&](RemoteSetupDialog& window) {
    stepUntil([&] {
      if (testing::logOnWith("secret")) return false;
      if (!m_prompts.texts().contains("WNetGetProviderName() error: 1222")) return false;
      // Log-on itself worked; the failure stops only the tree, which has neither a root node nor a
      // row, and Exit still ends the tool.
      EXPECT_EQ(window.tree().root(), nullptr);
      EXPECT_EQ(byId<QTreeWidget>(&window, 1000)->topLevelItemCount(), 0);
      done = true;
      byId<QPushButton>(&window, 1)->click();
      return true;
    });
  };
  CRemoteSetupApp app(*qApp, std::move(options));
  ASSERT_TRUE(app.InitInstance());
  app.Run();
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace vg::remotesetup

namespace vg::remotesetup {
namespace {

// Only the start is tested, without the window fixture: InitInstance() is called but never Run().
// The prompts outlive the inner block, so one recorder serves the good start and the failing ones.
TEST(RemoteSetupStartTest, TheServerIsUsedOnThePortTheSearchFoundOrTheStartEnds) {
  vg::testing::TempHostRoot root;
  console::testing::ScriptedPrompts prompts;
  {
    FakeInfoServer fake{"secret", 5007, {}, FakeInfoServer::PortChoice::Searched};
    ASSERT_TRUE(fake.listening());
    ASSERT_EQ(fake.port(), 5007u);
    CRemoteSetupApp::Options options;
    // The argument carries no port, so the port found in the state afterwards must come from the
    // tool's own search.
    options.arguments = {QString::fromStdString(fake.address())};
    options.instanceFolder = root.path() / "instance";
    options.prompts = &prompts;
    CRemoteSetupApp app(*qApp, std::move(options));
    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(app.state().server().nISPort, 5007u);
    EXPECT_EQ(app.state().server().strISName, fake.address());
    EXPECT_EQ(app.ExitInstance(), 0);
  }
  // Nothing answers, or the name is longer than its field (refused, not cut to another host's
  // name): message 112 with the name, and the program ends.
  const QString longName(128, QLatin1Char('h'));
  // The prompts pile up over the passes, so the last one is compared. For the long name, the
  // message must repeat all 128 characters.
  for (const QString& name : {QStringLiteral("127.77.1.2"), longName}) {
    CRemoteSetupApp::Options options;
    options.arguments = {name};
    options.instanceFolder = root.path() / "instance";
    options.prompts = &prompts;
    CRemoteSetupApp app(*qApp, std::move(options));
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(prompts.texts().back(),
              "Error: Failed to connect the new Information Server [" + name + "].");
  }
}

}  // namespace
}  // namespace vg::remotesetup
