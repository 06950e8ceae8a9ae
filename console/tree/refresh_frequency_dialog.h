// "Set Console Refresh Frequency" (11178): the tree's refresh period in minutes.
#pragma once

#include <QDialog>

#include "console/alerts/number_edit.h"

namespace vg::console {

// The value is refused on OK, with the range message, unless it is an integer from 1 to 10000.
class CVGRefreshTreeDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CVGRefreshTreeDlg(int minutes = 1, QWidget* parent = nullptr);

  int minutes() const { return m_minutes; }

  void accept() override;

 private:
  NumberEdit m_number;
  int m_minutes;
};

}  // namespace vg::console
