// The component tree dialog: the information server and the domains with their scan servers,
// each with its component versions; the ticked servers become the targets of a deploy (template
// 102) or a rollback (template 11208).
#pragma once

#include <QDialog>
#include <QIcon>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "protocol/update_console_records.h"

class QCheckBox;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vg::console {

class ConsoleState;
class ReaderSocket;

// Tree images.
inline constexpr int kTreeImageServer = 1;
inline constexpr int kTreeImageDomain = 2;
inline constexpr int kTreeImageServerSpx = 3;
inline constexpr int kTreeImageRollbackRow = 5;
inline constexpr int kTreeImagePlainRow = 6;
inline constexpr int kTreeImageInformationServer = 9;
inline constexpr int kTreeImageUnreachable = 15;
inline constexpr int kTreeImageNoRollback = 16;
inline constexpr int kTreeImageServerTcp = 17;
inline constexpr int kTreeImageComponent = 18;

// Check states (the state images).
inline constexpr int kNoCheck = 0;
inline constexpr int kUnchecked = 1;
inline constexpr int kChecked = 2;
inline constexpr int kPartlyChecked = 3;

class CUpdateTreeDlg : public QDialog {
  Q_OBJECT

 public:
  // Builds the tree at once (behind the "Please wait..." window).
  CUpdateTreeDlg(ConsoleState& state, bool rollback, QWidget* parent = nullptr);
  ~CUpdateTreeDlg() override;

  // After OK: the chosen targets and whether the information server's machine was chosen both
  // as the information server and as a scan server.
  const std::vector<protocol::UpdateTarget>& targets() const { return m_targets; }
  bool informationServerChosenTwice() const { return m_bISTwice; }

  QTreeWidget* tree() const { return m_tree; }
  int serverCount() const { return m_nServers; }
  static int image(const QTreeWidgetItem* item);
  static int checkState(const QTreeWidgetItem* item);
  // The first item, depth first, whose text begins with `text`.
  QTreeWidgetItem* findItem(const QString& text) const;
  // NM_CLICK on an item (the hit on its icon, label or check).
  void clickItem(QTreeWidgetItem* item);
  void accept() override;

 private:
  struct Server;
  void buildTree();
  const QIcon& icon(int image);
  QTreeWidgetItem* addItem(QTreeWidgetItem* parent, const QString& text, int image, int check);
  void addComponentRows(QTreeWidgetItem* item, const Server& server);
  void setCheck(QTreeWidgetItem* item, int check);
  void propagateClick(QTreeWidgetItem* item);
  bool excluded(const QTreeWidgetItem* item) const;
  int countCheckedServers() const;
  void updateOkButton();
  WORD optionWord(const QTreeWidgetItem* server) const;
  void collectTargets(QTreeWidgetItem* parent, QString& programList, bool& consoleProgram,
                      bool& informationServerNode);

  ConsoleState& m_state;
  bool m_bRollback;
  std::unique_ptr<ReaderSocket> m_socket;  // null: the shared connection
  QTreeWidget* m_tree = nullptr;
  QPushButton* m_ok = nullptr;
  std::vector<std::pair<int, QCheckBox*>> m_boxes;
  int m_nServers = 0;
  bool m_bConsoleListed = false;
  bool m_bISTwice = false;
  std::vector<protocol::STRUCT_ProductInfo> m_info;
  std::vector<protocol::STRUCT_ProductInfoEx> m_infoEx;
  std::vector<protocol::UpdateTarget> m_targets;
  std::map<int, QIcon> m_icons;
};

}  // namespace vg::console
