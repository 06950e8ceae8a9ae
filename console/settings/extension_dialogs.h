// The scan settings' small dialogs: the extension list (237), adding extensions (238) and the
// compressed-file limits (196). They send nothing: callers hand values in and take them back
// after OK.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "console/settings/extension_list.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace vg::console {

// "Select Files for Scanning": list 1243 (sorted, several columns, extended selection), Add
// (1167), Delete (1168), Default (1169), Help (1103), OK (1), Cancel (2).
class CFileExtensionDlg : public QDialog {
  Q_OBJECT

 public:
  CFileExtensionDlg(const QString& current, const QString& defaults, QWidget* parent,
                    bool allowEmpty);
  // Hides or shows the Default button (shown after construction).
  void setShowDefault(bool show);
  // The deny-write list's protected file types: other label, caption and help topic.
  void setDenyWriteMode(bool denyWrite);
  // The entries after OK, joined in the list's order.
  QString GetExtensionList() const;
  const std::vector<std::string>& entries() const { return m_entries; }

  void accept() override;

 private:
  void fill(const QString& list);
  void showEntries();
  void onAdd();
  void onDelete();
  void refreshDelete();

  std::vector<std::string> m_entries;
  std::string m_defaults;
  bool m_allowEmpty;
  bool m_denyWrite = false;
  QLabel* m_label;
  QListWidget* m_list;
  QPushButton* m_delete;
  QPushButton* m_default;
};

// "Add Program File Extension": edit 1168 (32 characters), OK, Cancel, hidden Help (3).
class CAddExtensionDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAddExtensionDlg(QWidget* parent);
  QString text() const;

 protected:
  QLineEdit* edit() const { return m_edit; }

 private:
  QLineEdit* m_edit;
};

// "Compressed Files Advanced Settings": switches 1313, 1314, 1315 with edits 1008, 1009, 1010
// and trailing labels 1316, 1317, 1318; OK, Cancel, Help (1053), Default (4).
class CCompFileAdv : public QDialog {
  Q_OBJECT

 public:
  explicit CCompFileAdv(QWidget* parent);
  // Mode (kCompressedMode…) and the values shown; set before exec.
  void setMode(int mode) { m_mode = mode; }
  void setLimits(const CompressedFileLimits& limits);
  // The values after OK.
  const CompressedFileLimits& limits() const { return m_limits; }

  void accept() override;

 private:
  void readControls();
  void showLimits();
  void refreshEnabling();

  int m_mode = kCompressedModeRealTime;
  CompressedFileLimits m_limits;
  QCheckBox* m_switches[3];
  QLineEdit* m_edits[3];
  QLabel* m_trailers[3];
};

}  // namespace vg::console
