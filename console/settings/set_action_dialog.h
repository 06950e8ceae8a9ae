// "Set Action": what scanning does with infected files on the selected servers, for real-time
// scanning, scan now or both, written to the servers at Apply; the recommended (AutoVerdict)
// actions of a server or customised ones.
#pragma once

#include <QDialog>

#include <vector>

#include "console/settings/scan_actions.h"
#include "console/settings/scan_dialog_hooks.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace vg::console {

class CVGSetActionDlg : public QDialog {
  Q_OBJECT

 public:
  // `mode`: kScanActionModeRealTime or kScanActionModeScanNow. The action part and the folder
  // part are the caller's, edited in place (the folders also by the browse buttons).
  CVGSetActionDlg(QWidget* parent, int mode, std::vector<nodelink::structServerName> servers,
                  engine::structActionInfo& actions, engine::structGlobalInfo& global);

  bool useAutoVerdict() const;
  bool modeBoxTicked() const;
  const std::vector<AutoVerdictEntry>& autoVerdictList() const { return m_list; }

  void accept() override;

 private:
  void build();
  void load();
  void applyEnabling();
  void browse(bool quarantine);
  void showRecommended();
  // Writes the use-AutoVerdict word into each server's record of one kind of scan.
  void writeUseAutoVerdict(bool realTime);

  int m_mode;
  std::vector<nodelink::structServerName> m_servers;
  engine::structActionInfo& m_actions;
  engine::structGlobalInfo& m_global;
  std::vector<AutoVerdictEntry> m_list;

  QComboBox* m_boot = nullptr;
  QLabel* m_bootLabel = nullptr;
  QRadioButton* m_autoVerdict = nullptr;
  QRadioButton* m_customise = nullptr;
  QPushButton* m_recommended = nullptr;
  QComboBox* m_file = nullptr;
  QComboBox* m_fileFail = nullptr;
  QComboBox* m_macro = nullptr;
  QComboBox* m_macroFail = nullptr;
  QCheckBox* m_backup = nullptr;
  QLineEdit* m_quarantineFolder = nullptr;
  QPushButton* m_quarantineBrowse = nullptr;
  QCheckBox* m_skipQuarantine = nullptr;
  QLineEdit* m_backupFolder = nullptr;
  QPushButton* m_backupBrowse = nullptr;
  QCheckBox* m_skipBackup = nullptr;
  QLineEdit* m_extension = nullptr;
  QCheckBox* m_realTime = nullptr;
  QCheckBox* m_scanNow = nullptr;
  QPushButton* m_apply = nullptr;
  std::vector<QWidget*> m_customLabels;
};

}  // namespace vg::console
