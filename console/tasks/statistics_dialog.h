// "Statistics Results" (template 152): the merged infection statistics of the selected servers
// as a two-column list whose long values wrap over several rows, printed or exported.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "protocol/log_console_records.h"

class QTreeWidget;

namespace vg::console {

class CVGStatisticsDlg : public QDialog {
  Q_OBJECT

 public:
  enum : int { kList = 1144, kPrint = 8, kExport = 3, kHelp = 1053 };
  CVGStatisticsDlg(DWORD start, DWORD end, const std::vector<std::string>& servers,
                   const LogStatistics& merged, QWidget* parent = nullptr);

  const std::vector<std::string>& names() const { return m_names; }
  const std::vector<std::string>& values() const { return m_values; }
  QTreeWidget* list() const { return m_list; }

  void onPrint();
  void onExport();

 private:
  std::vector<std::string> m_names;
  std::vector<std::string> m_values;
  QTreeWidget* m_list = nullptr;
};

}  // namespace vg::console
