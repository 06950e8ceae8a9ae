// The tree's operations through the information server program: a scan server dragged to
// another domain (a second console hears of it), and deleting domains.
#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "console/app/main_window.h"
#include "console/channel/command_channel.h"
#include "console/tests/infohub_scan_host.h"
#include "console/tests/scan_test_support.h"
#include "console/tests/test_support.h"
#include "console/testing/tree_fixture.h"
#include "console/tree/server_tree.h"
#include "console/tree/server_tree_view.h"
#include "infohub/tests/console_peer.h"
#include "protocol/console_events.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

class TreeOperationsOnInfoHubTest : public testing::ScanViewFixture {
 protected:
  void SetUp() override {
    ScanViewFixture::SetUp();
    m_host = std::make_unique<testing::InfoHubScanHost>(m_root.path(), m_state, m_bus);
    ASSERT_EQ(m_host->start(), "");
    connectTo(testing::InfoHubScanHost::kAddress, m_host->hubPort());
    openTree({});
    testing::loadFixture(tree().treeModel(),
                         {{"Default",
                           {{m_host->computer(), kServerTypeWindows, true,
                             testing::sampleInformation(false, false, false)}}}});
  }
  void TearDown() override {
    ScanViewFixture::TearDown();
    m_host.reset();
  }
  ServerTreeView& tree() { return *m_window->tree(); }
  ServerNode* domain(const std::string& name) {
    return ServerTree::findTreeNode(tree().treeModel().tree().top(), name, kKindDomain);
  }
  void mouse(QEvent::Type type, const QPoint& position, Qt::MouseButton button,
             Qt::MouseButtons buttons) {
    QWidget* viewport = tree().viewport();
    QMouseEvent event(type, QPointF(position), viewport->mapToGlobal(QPointF(position)), button,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
  }
  QPoint centre(ServerNode* node) {
    return tree().visualRect(tree().treeModel().indexOf(node)).center();
  }

  std::unique_ptr<testing::InfoHubScanHost> m_host;
};

TEST_F(TreeOperationsOnInfoHubTest, AServerDraggedToAnotherDomainMovesInTheStore) {
  infohub::testing::ConsolePeer other(m_root.path(), static_cast<int>(m_host->hubPort()), "other");
  ASSERT_EQ(other.Result(), 0u);
  ASSERT_TRUE(tree().createDomain("Lab", {}));
  ASSERT_TRUE(tree().createDomain("Spare", {}));
  tree().expandAll();
  ServerNode* server = tree().treeModel().tree().findServer(m_host->computer());
  ASSERT_NE(server, nullptr);
  tree().ClearSelection();
  tree().selectNode(server);
  const QPoint start = centre(server), end = centre(domain("Lab"));
  mouse(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseMove, start + QPoint(0, 12), Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
  ASSERT_TRUE(testing::handlePostedMessages(m_bus));
  ASSERT_EQ(m_prompts.texts().size(), 1) << m_prompts.texts().join(u'\n').toStdString();
  server = tree().treeModel().tree().findServer(m_host->computer());
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->parent, domain("Lab"));
  const std::string heard = other.WaitForEvent(protocol::CMD_EVENT_BACK_MOVE_SERVER, 28 + 56 + 180);
  EXPECT_TRUE(infohub::testing::ConsolePeer::HasEvent(heard, protocol::CMD_EVENT_BACK_MOVE_SERVER,
                                                      28 + 56 + 180))
      << heard;
  // The information server counts the server in "Lab" now.
  nodelink::structServerName lab{};
  std::strcpy(lab.szServerName, "Lab");
  DWORD count = 0, result = 0;
  ASSERT_TRUE(IOCommand(protocol::CMD_GET_SERVER_NUMBER, nullptr, 0, &count, {&lab, sizeof(lab)},
                        {}, {}, {}, {}, &result, kTrue, kFalse, kFalse));
  EXPECT_EQ(count, 1u);

  // "Lab" alone is not empty: refused. "Spare" and "Lab" together: only "Spare" goes.
  tree().ClearSelection();
  tree().selectNode(domain("Lab"));
  m_window->runCommand(32791);
  ASSERT_TRUE(testing::handlePostedMessages(m_bus));
  EXPECT_EQ(m_prompts.texts().last(), QStringLiteral("You can only delete empty domain(s)."));
  tree().ClearSelection();
  tree().selectNode(domain("Spare"));
  m_window->runCommand(32791);
  ASSERT_TRUE(testing::handlePostedMessages(m_bus));
  EXPECT_EQ(domain("Spare"), nullptr);
  EXPECT_NE(domain("Lab"), nullptr);
  nodelink::structServerName spare{};
  std::strcpy(spare.szServerName, "Spare");
  EXPECT_FALSE(IOCommand(protocol::CMD_GET_SERVER_NUMBER, nullptr, 0, &count,
                         {&spare, sizeof(spare)}, {}, {}, {}, {}, &result, kTrue, kFalse, kFalse));
}

}  // namespace
}  // namespace vg::console
