// The task wizard's further scan actions: the file action and its clean-fail action, and five
// words of a scan record's enhanced part (four action codes and one switch).
#pragma once

#include <QDialog>

#include "platform/core/types.h"

class QCheckBox;
class QComboBox;
class QLabel;

namespace vg::console {

struct CustomScanActions {
  DWORD file = 4;           // 1141
  DWORD fileCleanFail = 3;  // 1142
  DWORD first = 1;          // 1324
  DWORD second = 1;         // 1325
  DWORD third = 1;          // 1327
  BOOL enabled = 1;         // 1326: makes 1328 count
  DWORD fourth = 1;         // 1328
};

class CVGCusScanActionDlg : public QDialog {
  Q_OBJECT
 public:
  CVGCusScanActionDlg(QWidget* parent, const CustomScanActions& values);
  const CustomScanActions& values() const { return m_values; }
  void accept() override;

 private:
  void applyEnabling();

  CustomScanActions m_values;
  QComboBox* m_combos[6] = {};  // 1141, 1142, 1324, 1325, 1327, 1328
  QCheckBox* m_switch = nullptr;
  QLabel* m_failLabel = nullptr;
};

}  // namespace vg::console
