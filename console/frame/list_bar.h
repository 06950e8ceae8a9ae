// The list bar on the main window's left: eight groups of large command icons, one group open.
#pragma once

#include <QToolBox>

#include "console/app/list_bar_images.h"

class QListWidget;

namespace vg::console {

class ListBar : public QToolBox {
  Q_OBJECT

 public:
  static constexpr int kGroupCount = 8;
  // Control id of group 0's list; group g is this + g.
  static constexpr int kFirstGroupId = 60160;

  explicit ListBar(const ListBarImages& images, QWidget* parent = nullptr);

  int openGroup() const { return currentIndex(); }
  // Opens group g (0 … 7).
  void openGroupAt(int group);
  QListWidget* group(int g) const;

 signals:
  // An item was clicked: the view it shows.
  void viewChosen(int view);
};

}  // namespace vg::console
