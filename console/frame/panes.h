// The main window's panes: the right pane of views, the title strip and the two splitters.
#pragma once

#include <QIcon>
#include <QSplitter>
#include <QStackedWidget>
#include <QStringList>

#include <vector>

namespace vg::console {

class CFormViewEx;

// The fifteen views of the right pane; the tab index is the view number.
class CVGRightPane : public QStackedWidget {
  Q_OBJECT

 public:
  explicit CVGRightPane(QWidget* parent = nullptr);
  ~CVGRightPane() override;
  // Appends a view (the next number).
  void AddView(CFormViewEx* view);
  // Shows view n (an index outside the views keeps the active one) and always refreshes the
  // active view. A view never reloads under a running command (the console's busy count above
  // zero) or inside another reload: the refresh then runs once, after them.
  void ShowView(int n);
  CFormViewEx* view(int n) const;
  CFormViewEx* activeView() const;
  // True while a refresh waits for the running command to end.
  bool refreshPending() const { return m_refreshPending; }

 private:
  void refreshWhenIdle();

  int m_idleListener = 0;
  bool m_refreshPending = false;
  bool m_refreshing = false;
};

// The strip above the panes: the view's caption in dark red, its small icon and the banner.
class CVGTitleView : public QWidget {
  Q_OBJECT

 public:
  CVGTitleView(QStringList captions, std::vector<QIcon> icons, QWidget* parent = nullptr);
  // Stores the view number (outside 0 to 16 draws view 0) and repaints.
  void SetTitleView(int view);
  int view() const { return m_view; }
  QString caption() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QStringList m_captions;
  std::vector<QIcon> m_icons;
  int m_view = 0;
};

// A splitter whose bars cannot be dragged (keeps the title strip 40 pixels high).
class CFixSplitterWnd : public QSplitter {
  Q_OBJECT

 public:
  using QSplitter::QSplitter;

 protected:
  QSplitterHandle* createHandle() override;
};

// A splitter that can give one pane the whole area and give the old sizes back.
class CHBSptwnd : public QSplitter {
  Q_OBJECT

 public:
  using QSplitter::QSplitter;
  // Gives `pane` the whole area (nothing when collapsed already).
  void Collapse(int pane);
  // Gives back the sizes saved by Collapse, each at least 150 (nothing when not collapsed).
  void Restore();
  bool collapsed() const { return m_bCollapsed; }

 private:
  QList<int> m_savedSizes;
  bool m_bCollapsed = false;
};

// The smallest widths the main window keeps for the list bar and the tree.
inline constexpr int kMinimumListBarWidth = 100;
inline constexpr int kMinimumTreeWidth = 150;
inline constexpr int kTitleHeight = 40;

}  // namespace vg::console
