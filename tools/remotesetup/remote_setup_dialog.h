// The tool's main window (dialog 102): the source list, the network target tree, the account,
// drive and Install Now, the install thread and its progress.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QPoint>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "console/state/console_state.h"
#include "protocol/console_events.h"
#include "tools/remotesetup/enumeration_worker.h"
#include "tools/remotesetup/install_run.h"
#include "tools/remotesetup/source_list.h"
#include "tools/remotesetup/target_tree.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vg::console {
class CommandChannel;
class CSendSocket;
class UserPrompts;
}  // namespace vg::console

namespace vg::remotesetup {

// Controls by id: 1001 source list, 1000 network tree, 1007 user name, 1008 password, 1010
// drive, 2 Install Now (default; Enter and Esc), 1 Exit, 1002 target, 1004 status, 1003
// progress bar, 1006 its label. The window closes only through Exit.
class RemoteSetupDialog : public QDialog {
  Q_OBJECT

 public:
  RemoteSetupDialog(console::ConsoleState& state, console::CommandChannel& channel,
                    console::UserPrompts& prompts, NetworkSource& network,
                    QWidget* parent = nullptr);
  // Stops the enumeration and install threads (the stop event set) and joins them.
  ~RemoteSetupDialog() override;

  // The window's start after the listener: the logon (false: stop here), the source list (empty:
  // message 113, stop here), the first row selected, the tree's enumeration started. The window
  // opens all the same with what was filled.
  bool start(const std::function<bool()>& logOn);

  // A pushed status (any thread): shown on the window's thread.
  void postStatus(const protocol::EventRemoteInstallStatusPayload& status);

  bool installing() const { return m_installing; }
  TargetTree& tree() { return m_tree; }
  // The tree item of a node (null: none), for tests that click it.
  QTreeWidgetItem* itemOf(const TargetNode* node) const;
  // A click on an item's label (the check toggle) and on its expand button. A mouse click on the
  // tree counts only on an item's check-state image, icon or label, not on the rest of its row.
  void clickItem(QTreeWidgetItem* item);
  void expandItem(QTreeWidgetItem* item);

  // A command of the window's system menu (its context menu here, which has no Close): 16 to 31
  // show the About box (dialog 100, modal).
  void systemCommand(int id);

 signals:
  // The install run ended and its summary was shown.
  void installFinished();
  // The tree's top level is listed (or failed), or a domain's computers were inserted.
  void treeChanged();

 protected:
  void reject() override;  // Esc is command 2, as Enter
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  class Sink;

  void onInstallNow();
  void onExit();
  void continueInstall();
  void startInstallThread(std::vector<std::u16string> targets);
  void finishInstall(const InstallSummary& summary);
  void setControlsState();
  void showStatus(const protocol::EventRemoteInstallStatusPayload& status);
  void showTarget(const std::u16string& name);
  void addTreeNode(TargetNode& node, QTreeWidgetItem* parent);
  void refreshTreeStates();
  void fillSourceList();
  DWORD testComputer(const std::u16string& name);
  QString message(int id) const;

  console::ConsoleState& m_state;
  console::CommandChannel& m_channel;
  console::UserPrompts& m_prompts;
  NetworkSource& m_network;
  TargetTree m_tree;
  std::vector<SourceServer> m_sourceServers;
  std::map<const TargetNode*, QTreeWidgetItem*> m_items;
  std::unique_ptr<Sink> m_sink;
  // The tree's tests go over a connection of their own, so an hour-long install request on the
  // shared one never holds the tree back.
  std::unique_ptr<console::CSendSocket> m_testSocket;
  std::unique_ptr<EnumerationWorker> m_worker;
  std::thread m_installThread;
  std::atomic<bool> m_installing{false};
  bool m_exiting = false;
  // Where the last mouse button was released over the tree (its viewport's coordinates).
  QPoint m_treeClickAt;
  // Install Now waits for the listing of checked domains never expanded.
  bool m_installPending = false;

  QTreeWidget* m_sources;
  QTreeWidget* m_networkTree;
  QLineEdit* m_user;
  QLineEdit* m_password;
  QComboBox* m_drive;
  QPushButton* m_install;
  QPushButton* m_exit;
  QLabel* m_target;
  QLabel* m_status;
  QLabel* m_progressLabel;
  QProgressBar* m_progress;
  std::array<QIcon, 4> m_nodeIcons;
};

}  // namespace vg::remotesetup
