// Support of the scan view tests.
#include "console/tests/scan_test_support.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include "console/app/list_bar_images.h"
#include "console/channel/send_socket.h"
#include "console/state/profile.h"
#include "console/testing/tree_fixture.h"
#include "console/tree/server_tree_model.h"
#include "console/tree/server_tree_view.h"
#include "protocol/console_events.h"

namespace vg::console::testing {

// Puts a console main window on top of a fake information server, so that scan view tests can run
// commands and answer the dialogs these open. SetUp starts the fakes and installs the scripted
// prompts, and TearDown takes everything down again. In between, a test opens a window, selects
// tree nodes by name and runs commands. The channel and the window share m_state. Selecting and
// running commands dereference m_window, so openTree or openWithServers has to come first.
void ScanViewFixture::SetUp() {
  setProfileFile(m_root.path() / "ADMIN.INI");
  ASSERT_TRUE(m_state.events.create());
  UserPrompts::setCurrent(&m_prompts);
  m_fake = std::make_unique<FakeInfoServer>();
  ASSERT_TRUE(m_fake->listening());
  m_scans = std::make_unique<FakeScanServers>(*m_fake);
}

// Users go before what they use: the window was built on m_state and m_bus, and the global channel
// pointer is cleared before the channel it points to is destroyed.
void ScanViewFixture::TearDown() {
  m_window.reset();
  CommandChannel::setInstance(nullptr);
  m_channel.reset();
  m_state.switchServer({}, nullptr);
  m_scans.reset();
  m_fake.reset();
  UserPrompts::setCurrent(nullptr);
  if (m_clockInstalled) platform::setClock(nullptr);
}

platform::ManualClock& ScanViewFixture::useManualClock() {
  platform::setClock(&m_clock);
  m_clockInstalled = true;
  return m_clock;
}

void ScanViewFixture::connect() {
  connectTo(m_fake->address(), m_fake->port());
}

void ScanViewFixture::connectTo(const std::string& address, DWORD port) {
  // The first connection wins: after connectTo with another address, the connect() inside
  // openWithServers returns here and keeps that server.
  if (m_channel) return;
  auto mainSocket = std::make_shared<CSendSocket>();
  ASSERT_EQ(mainSocket->Initial(address, static_cast<int>(port), 10000), 0u);
  m_state.switchServer({"IS-FAKE", "is-fake", address, port}, mainSocket);
  m_channel = std::make_unique<CommandChannel>(m_state, nullptr);
  CommandChannel::setInstance(m_channel.get());
}

MainWindow& ScanViewFixture::openWithServers(std::vector<std::string> windows,
                                             std::vector<std::string> otherOs) {
  connect();
  // The same names go to the fake here and to the tree in openTree, so each node has a scan server
  // behind it.
  for (const auto& name : windows) m_scans->add(name);
  for (const auto& name : otherOs) m_scans->add(name, nodelink::kServerTypeOtherOsTcp);
  return openTree(windows, otherOs);
}

MainWindow& ScanViewFixture::openTree(const std::vector<std::string>& windows,
                                      const std::vector<std::string>& otherOs) {
  FixtureDomain domain{"Sales", {}};
  for (const auto& name : windows)
    domain.servers.push_back({name, kServerTypeWindows, true, sampleInformation(false, false, false)});
  for (const auto& name : otherOs)
    domain.servers.push_back(
        {name, nodelink::kServerTypeOtherOsTcp, true, sampleInformation(false, false, false)});
  MainWindowServices services = MainWindowServices::defaults();
  services.startTreeRefresh = false;
  // The empty callable replaces the default, so a window that calls it leaves the test process
  // running.
  services.endProcess = [] {};
  // Loaded by the first call only, and kept alive for the windows of later tests.
  static const ListBarImages images = loadListBarImages();
  m_window = std::make_unique<MainWindow>(m_state, m_bus, images, services);
  m_window->resize(1100, 720);
  m_window->show();
  // EXPECT, because ASSERT needs a void function and this one returns a reference.
  EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
  loadFixture(m_window->tree()->treeModel(), {domain});
  return *m_window;
}

void ScanViewFixture::select(std::initializer_list<const char*> names) {
  ServerTreeView& tree = *m_window->tree();
  tree.ClearSelection();
  for (const char* name : names) {
    ServerNode* node = tree.treeModel().tree().findServer(name);
    ASSERT_NE(node, nullptr) << name;
    tree.selectNode(node);
  }
}

void ScanViewFixture::runWithDialog(UINT command, const char* dialogName,
                                    std::function<void(QDialog*)> drive) {
  // Without this flag a dialog that never opened would go unnoticed, since the checks inside drive
  // would simply not run.
  bool asked = false;
  // Registered before the command runs, because a modal dialog holds up runCommand until it is
  // answered.
  whenDialog(dialogName, [&](QDialog* dialog) {
    asked = true;
    drive(dialog);
  });
  m_window->runCommand(command);
  ASSERT_TRUE(handlePostedMessages(m_bus));
  EXPECT_TRUE(asked) << dialogName;
}

void ScanViewFixture::createAndRenameDomain() {
  ServerTreeView& tree = *m_window->tree();
  tree.ClearSelection();
  tree.selectNode(tree.treeModel().tree().top());
  runWithDialog(32790, "138", [](QDialog* dialog) {
    control<QLineEdit>(dialog, 1000)->setText(" east wing ");
    control<QPushButton>(dialog, IDOK)->click();
  });
  EXPECT_TRUE(m_prompts.texts().isEmpty()) << m_prompts.texts().join(u'\n').toStdString();
  ServerNode* domain =
      ServerTree::findTreeNode(tree.treeModel().tree().top(), "East wing", kKindDomain);
  ASSERT_NE(domain, nullptr);
  // The rename applies to the selected node, so the selection moves from the top to the new
  // domain.
  tree.ClearSelection();
  tree.selectNode(domain);
  runWithDialog(32775, "139", [](QDialog* dialog) {
    control<QLineEdit>(dialog, 1004)->setText("WEST WING");
    control<QPushButton>(dialog, IDOK)->click();
  });
  EXPECT_TRUE(m_prompts.texts().isEmpty()) << m_prompts.texts().join(u'\n').toStdString();
}

void ScanViewFixture::expectDomainChangesHeard(infohub::testing::ConsolePeer& other) {
  using infohub::testing::ConsolePeer;
  // The rename is the later of the two events, so waiting for it lets one capture be checked for
  // both; the sizes are 28 + 56 = 84 and 28 + 180 = 208.
  const std::string heard = other.WaitForEvent(protocol::CMD_EVENT_BACK_RENAME_DOMAIN, 28 + 180);
  EXPECT_TRUE(ConsolePeer::HasEvent(heard, protocol::CMD_EVENT_BACK_CREATE_DOMAIN, 28 + 56)) << heard;
  EXPECT_TRUE(ConsolePeer::HasEvent(heard, protocol::CMD_EVENT_BACK_RENAME_DOMAIN, 28 + 180))
      << heard;
}

}  // namespace vg::console::testing
