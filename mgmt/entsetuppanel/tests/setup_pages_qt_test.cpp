// The setup pages' Qt windows offscreen: every page of both packages drawn (pictures in the
// build's screenshots folder), and a page driven through its real widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>

#include "mgmt/cfgapi/cfg_file_store.h"
#include "mgmt/entsetuppanel/agent_pages.h"
#include "mgmt/entsetuppanel/infrastructure_setup.h"
#include "mgmt/entsetuppanel/qt/qt_setup_prompter.h"
#include "mgmt/entsetuppanel/qt/setup_page_dialog.h"
#include "mgmt/entsetuppanel/server_pages.h"
#include "testing/host_root.h"
#include "testing/qt_screenshot.h"
#include "testing/scripted_prompter.h"

namespace vg::mgmt::entsetup {
namespace {

namespace fs = std::filesystem;

using vg::testing::saveScreenshot;

// Distinct colours of a picture: a blank window has one.
int colours(const QImage& picture) {
  // One fixed pixel format makes the colours comparable whatever format the window was grabbed in.
  const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  QSet<QRgb> seen;
  // Every second pixel in both directions is enough to tell a drawn page from a blank one and
  // reads only a quarter of the picture.
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) seen.insert(image.pixel(x, y));
  return static_cast<int>(seen.size());
}

// Sets a scripted prompter for the messages that pages raise, while the windows themselves are
// real Qt dialogs driven by the tests.
class SetupPagesQt : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg::forgetDefaultFile();
    platform::setUserPrompter(&m_prompter);
  }
  // Cleared before the fixture's members go, so the global pointer does not outlive m_prompter.
  void TearDown() override { platform::setUserPrompter(nullptr); }

  vg::testing::TempHostRoot m_root;
  vg::testing::ScriptedPrompter m_prompter;
};

TEST_F(SetupPagesQt, EveryPageOfBothPackagesIsDrawn) {
  // Without a font the pages would be drawn without readable text, so the test stops and names the
  // package to install.
  ASSERT_FALSE(QFontInfo(QApplication::font()).family().isEmpty())
      << "no font: install fonts-dejavu-core";
  const std::string folder = m_root.path().string() + "/";
  for (const char* type : {kAgentPack, kServerPack}) {
    // Starts the setup for this package before its pages are built, as most of them take their
    // contents from the shared settings.
    ASSERT_EQ(KHVUI_Init(nullptr, (m_root.path() / "KHV.cfg").c_str(), type, "VGLR-1",
                         folder.c_str(), nullptr, 0),
              1);
    InfrastructureSetup& setup = infrastructureSetup();
    // Keeps the two packages' pictures apart, for example setup_agent_routing and
    // setup_server_routing.
    const std::string prefix =
        std::string("setup_") + (type == std::string(kAgentPack) ? "agent" : "server") + "_";
    // The list holds functions, not pages, so each page is built only when its turn comes. They
    // capture by reference and must be called within this round of the loop.
    std::vector<std::pair<std::string, std::function<std::unique_ptr<platform::SetupPage>()>>>
        pages = {
            {"agent",
             [&] { return std::make_unique<AgentPage>("host1_VGLRF", "admin", folder, 0); }},
            {"routing",
             [&] {
               return std::make_unique<RoutingPage>(setup.inbound, setup.outbound, setup.connection,
                                                    CancelRule{});
             }},
            {"public_key",
             [&] {
               // Points to a path with no package, so the page is drawn with nothing imported.
               return std::make_unique<PublicKeyPage>(setup.serverKey, folder,
                                                      m_root.path() / "none", CancelRule{});
             }},
            {"proxy",
             [&] {
               return std::make_unique<ProxyPage>(1, HostList{0, "proxy.example", {}, 3128}, "user",
                                                  "pw");
             }},
            {"outgoing_route",
             [&] { return std::make_unique<OutgoingRoutePage>(setup.outbound, CancelRule{}); }},
            {"exit", [&] { return std::make_unique<ExitConfirmPage>(); }},
            {"setup_type",
             [&] { return std::make_unique<SetupTypePage>(setup.setupType, CancelRule{}); }},
            {"dispatcher_keys",
             [&] {
               return std::make_unique<DispatcherKeysPage>(setup.dispatcherKeys, CancelRule{});
             }},
            {"peer_keys",
             [&] { return std::make_unique<PeerKeysPage>(setup.peerKeys, CancelRule{}); }},
            {"key_entry",
             [&] {
               return std::make_unique<KeyEntryPage>(
                   PeerKey{"10.0.0.2:10319", "GUID-2", "/keys/peer.pem"});
             }},
            {"database",
             [&] {
               return std::make_unique<DatabasePage>(setup.database, installedOdbcDrivers(),
                                                     CancelRule{});
             }},
            {"super_user",
             [&] { return std::make_unique<SuperUserPage>(setup.superUser, CancelRule{}); }},
            {"display", [&] { return std::make_unique<DisplayPage>(setup.display, CancelRule{}); }},
            {"debug", [&] { return std::make_unique<DebugPage>(setup.debug, CancelRule{}); }},
            {"tuning", [&] { return std::make_unique<TuningPage>(setup.tuning, CancelRule{}); }},
            {"authentication",
             [&] {
               return std::make_unique<AuthenticationPage>(setup.authentication, CancelRule{});
             }},
            {"product",
             [&] {
               return std::make_unique<ProductPage>(setup.product, setup.setupType, CancelRule{});
             }},
        };
    for (const auto& [name, make] : pages) {
      SCOPED_TRACE(prefix + name);
      // The page is declared before the dialog that refers to it, so it is also destroyed after
      // it.
      auto page = make();
      SetupPageDialog dialog(*page);
      // The dialog is never shown by this test, so it is given its natural size before the picture
      // is taken.
      dialog.adjustSize();
      const QImage picture = dialog.grab().toImage();
      // A blank window has one colour; borders, buttons and smoothed text bring a drawn page well
      // above 20.
      EXPECT_GT(colours(picture), 20);
      EXPECT_TRUE(fs::exists(saveScreenshot(&dialog, prefix + name)));
      // The dialog carries the page's name, by which the modal test below recognises its window.
      EXPECT_EQ(dialog.objectName().toStdString(), page->name());
    }
  }
}

TEST_F(SetupPagesQt, RoutingPageDrivenThroughItsWidgets) {
  InboundRoute inbound;
  OutboundRoute outbound;
  ConnectionSettings connection;
  RoutingPage page(inbound, outbound, connection, {});
  SetupPageDialog dialog(page);
  // The widgets are found by object name, which is the control's number written as text; "1" is
  // the Next button.
  auto* forwarding = dialog.findChild<QRadioButton*>(QStringLiteral("1304"));
  auto* address = dialog.findChild<QLineEdit*>(QStringLiteral("1112"));
  auto* listen = dialog.findChild<QLineEdit*>(QStringLiteral("1125"));
  auto* next = dialog.findChild<QPushButton*>(QStringLiteral("1"));
  // Stops here if a number or a widget type does not match, before a null pointer is used.
  ASSERT_TRUE(forwarding && address && listen && next);
  EXPECT_FALSE(address->isEnabled());  // "Any host" at first
  // Choosing port forwarding must enable the address box at once, without Next.
  forwarding->click();
  EXPECT_TRUE(address->isEnabled());
  address->setText(QStringLiteral("0.0.0.0"));
  // In Qt, setText does not emit textEdited, which stands for typing by the user, so the test
  // emits it by hand to have the text treated as typed.
  emit address->textEdited(address->text());
  next->click();
  ASSERT_EQ(m_prompter.lines().size(), 1u);
  EXPECT_EQ(m_prompter.lines()[0], "box Firewall Information|Verify firewall information.|ok");
  // The refused Next left the dialog open: -1 means that the page has no result yet.
  EXPECT_EQ(dialog.pageResult(), -1);
  saveScreenshot(&dialog, "setup_agent_routing_forwarding");
  address->setText(QStringLiteral("10.1.2.3"));
  emit address->textEdited(address->text());
  listen->setText(QStringLiteral("8080"));
  emit listen->textEdited(listen->text());
  next->click();
  EXPECT_EQ(dialog.pageResult(), 1);
  EXPECT_EQ(inbound.firewallAddress, "10.1.2.3");
  EXPECT_EQ(inbound.listenPort, 8080);
  // No widget for this port was touched, so this is the value that the page stores by itself.
  EXPECT_EQ(connection.outgoingPort, 10319);
}

TEST_F(SetupPagesQt, QtPrompterRunsAPageModally) {
  QtSetupPrompter prompter;
  ExitConfirmPage page;
  // Queued before runPage because that call blocks until the page ends. The zero timer fires
  // inside the dialog's own event loop, when the window is already the active modal one.
  QTimer::singleShot(0, [] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->objectName(), QStringLiteral("ExitSetup"));
    // Button 2 is Exit Setup; the click ends the dialog and lets runPage return.
    dialog->findChild<QPushButton*>(QStringLiteral("2"))->click();
  });
  EXPECT_EQ(prompter.runPage(page), ExitConfirmPage::kExitSetup);
}

}  // namespace
}  // namespace vg::mgmt::entsetup
