// "Set Alert Method" (template 11166): which channels deliver the alerts of the selected servers,
// and their settings.
#pragma once

#include <QDialog>

#include <map>
#include <vector>

#include "console/alerts/alert_commands.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace vg::console {

class CVGNotificationDlg : public QDialog {
  Q_OBJECT

 public:
  // Reads the first server's alert block (none given: an empty block, and OK only closes).
  CVGNotificationDlg(std::vector<structServerName> servers, bool hasWindows,
                     QWidget* parent = nullptr);
  const NotifyConfigBlock& block() const { return m_block; }
  bool readFailed() const { return m_readResult != 0; }

 private:
  void evaluateButtons();
  void onConfigure(DWORD channel);
  void onOk();

  std::vector<structServerName> m_servers;
  bool m_hasWindows;
  NotifyConfigBlock m_block{};
  DWORD m_readResult = 0;
  std::map<DWORD, QCheckBox*> m_checks;     // by channel bit
  std::map<DWORD, QPushButton*> m_buttons;  // by channel bit
  QPushButton* m_ok = nullptr;
};

}  // namespace vg::console
