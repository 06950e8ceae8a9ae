// The outbreak alert view (template 11130, right-pane key "VGOutbreakAlert"): when an outbreak is
// signalled on the selected servers, through which channels, and its message.
#pragma once

#include <map>
#include <vector>

#include "console/alerts/alert_commands.h"
#include "console/alerts/number_edit.h"
#include "console/frame/form_view.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace vg::console {

inline constexpr DWORD kMinOutbreakValue = 1;
inline constexpr DWORD kMaxOutbreakValue = 10000;

// A stored period or count as the view shows it: 0 and values above 10000 show as 1.
DWORD shownOutbreakValue(DWORD stored);

class CVGOutbreakAlert : public CVGFormViewEx {
  Q_OBJECT

 public:
  explicit CVGOutbreakAlert(QWidget* parent = nullptr);
  void RefreshView() override;
  // The record as read and edited since.
  const structOutbreakAlertInfo& record() const { return m_record; }
  bool readFailed() const { return m_readResult != 0; }

 private:
  void buildControls();
  void evaluateButtons();
  void markChanged();
  void showReadState();
  // Valid numbers and the event-log box into the record.
  void collectEdits();
  void onConfigure(DWORD channel);
  void onConfigureMessage();
  void onApply();

  std::vector<structServerName> m_servers;
  structOutbreakAlertInfo m_record{};
  DWORD m_readResult = 0;
  std::map<DWORD, QCheckBox*> m_checks;     // by channel bit (32: the event-log box)
  std::map<DWORD, QPushButton*> m_buttons;  // by channel bit
  NumberEdit m_count;
  NumberEdit m_period;
  QPushButton* m_message = nullptr;
  QPushButton* m_apply = nullptr;
  QLabel* m_readState = nullptr;
};

}  // namespace vg::console
