// "Add Drives and/or Directories": picks drives, folders or files on a scan server's own disks
// through the information server, in one of the browser's modes (see BrowseMode).
#pragma once

#include <QDialog>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/files/browse_model.h"
#include "nodelink/records.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vg::console {

class CBrowseDirDlg : public QDialog {
  Q_OBJECT

 public:
  CBrowseDirDlg(QWidget* parent, int mode);
  ~CBrowseDirDlg() override;

  // The servers; the dialog works on one at a time, starting with the first.
  void SetServers(const std::vector<nodelink::structServerName>& servers);
  void setDenyWrite(bool denyWrite) { m_denyWrite = denyWrite; }
  void setLogFolder(bool logFolder) { m_logFolder = logFolder; }
  // Paths already in the caller's list (modes 5, 7 and 16).
  void setGivenPaths(std::vector<std::u16string> paths) { m_given = std::move(paths); }
  // Each server's folder list (the task folders mode), by index of SetServers.
  void setServerLists(std::vector<std::vector<BrowsePath>> lists) { m_lists = std::move(lists); }

  // After OK: the chosen path (one-folder and one-file modes), the records (list modes), each
  // server's list (task folders).
  const std::u16string& chosenPath() const { return m_chosen; }
  const std::vector<BrowsePath>& result() const { return m_result; }
  const std::vector<std::vector<BrowsePath>>& serverLists() const { return m_lists; }

  int exec() override;
  void accept() override;

 private:
  void build();
  void initialise();
  void showServer();
  void collectCurrent();
  void move(int step);
  QTreeWidgetItem* makeItem(BrowseItem& item);
  void fill(QTreeWidgetItem* widget, BrowseItem& item);
  void expandItem(QTreeWidgetItem* widget);
  void sync();
  void onChanged(QTreeWidgetItem* widget);
  void onClicked(QTreeWidgetItem* widget);
  bool warnLong(const std::vector<std::u16string>& paths);
  void message(const QString& text, bool error);
  bool typedPathAllowed() const;
  const nodelink::structServerName& current() const { return m_servers[m_index]; }

  int m_mode;
  bool m_denyWrite = false;
  bool m_logFolder = false;
  bool m_excludeUnc = false;
  bool m_syncing = false;
  std::vector<nodelink::structServerName> m_servers;
  std::size_t m_index = 0;
  std::vector<std::u16string> m_given;
  std::vector<std::vector<BrowsePath>> m_lists;
  std::vector<bool> m_listRead;  // scan-now mode: the server's list could be read
  std::unique_ptr<BrowseModel> m_model;
  std::map<const BrowseItem*, QTreeWidgetItem*> m_widgets;
  std::u16string m_chosen;
  std::vector<BrowsePath> m_result;

  QTreeWidget* m_tree = nullptr;
  QLineEdit* m_edit = nullptr;
  QLabel* m_prompt = nullptr;
  QLabel* m_caption = nullptr;
  QPushButton* m_previous = nullptr;
  QPushButton* m_next = nullptr;
};

}  // namespace vg::console
