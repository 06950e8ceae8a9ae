// The print dialog of the console's reports: a choice among the print system's destinations,
// the default one preselected.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QListWidget;

namespace vg::console {

class CPrintChooserDlg : public QDialog {
  Q_OBJECT

 public:
  CPrintChooserDlg(const std::vector<std::string>& printers, const std::string& preselected,
                   QWidget* parent = nullptr);
  // The chosen destination ("" when none).
  std::string printer() const;

 private:
  QListWidget* m_list;
};

}  // namespace vg::console
