// The bases of the right pane's views: RefreshView, and turning the tree's selection into the
// server records the commands carry.
#pragma once

#include <QWidget>

#include <QStringList>

#include <vector>

#include "console/tree/server_selection.h"

namespace vg::console {

class ServerTreeView;

// The tree view that every view reads (set by the main window; null before and after it).
void setTreeView(ServerTreeView* view);
ServerTreeView* treeView();

// A right-pane view: the pane calls RefreshView each time it shows the view.
class CFormViewEx : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;
  virtual void RefreshView() = 0;
};

// A view that addresses scan servers. The collections read the tree live on the UI thread.
class CVGFormViewEx : public CFormViewEx {
  Q_OBJECT

 public:
  using CFormViewEx::CFormViewEx;

  // The records of the eligible servers below the selection (each once); flags reset and set.
  // 0 (and `out` untouched) when none.
  int GetSelectedServers(std::vector<nodelink::structServerName>& out);
  int GetSelectedServersEx(std::vector<structServerNameEx>& out);
  int GetSelectedServerCount() const;
  int GetAllServers(std::vector<nodelink::structServerName>& out);
  int GetAllServerCount() const;
  int GetSelectedItemKind() const;
  void GetSelectedServerNames(QStringList& names);
  // The first collected record of a Windows server, or null.
  const nodelink::structServerName* FindFirstWindowsServer() const;

  std::vector<nodelink::structServerName> m_pSelectedServers;
  int m_nSelectedServers = 0;
  BOOL m_bHasOtherOS = 0;
  BOOL m_bHasWindows = 0;
  BOOL m_bHasCurrentVersion = 0;

 private:
  void takeFlags(const SelectionFlags& flags);
};

}  // namespace vg::console
