// The central-management agent registration view (template 283, right-pane key
// "VGOVAgentSetting"): the information server's registration status and connection settings;
// register, unregister and test on connections of their own.
#pragma once

#include <map>

#include "console/alerts/ov_agent_record.h"
#include "console/frame/form_view.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vg::console {

class CSendSocket;

// The results the view knows besides success.
inline constexpr DWORD kOvAgentMissing = 0x20120408;
inline constexpr DWORD kOvUnknownCommand = 0x20120403;
inline constexpr DWORD kOvServiceNotRunning = 0x20120400;
// The receive time-out of the register, unregister and test connections.
inline constexpr int kOvConnectionTimeOutMs = 600000;

class CVGOVAgentSetting : public CFormViewEx {
  Q_OBJECT

 public:
  explicit CVGOVAgentSetting(QWidget* parent = nullptr);
  void RefreshView() override;
  bool registered() const { return m_bRegister; }
  bool agentMissing() const { return m_agentMissing; }
  // Lets the agent-missing notice appear again (once per console run otherwise).
  static void resetNoticeForRun();

 private:
  void buildControls();
  QLineEdit* addEdit(class QGridLayout* grid, int row, int labelId, UINT label, int editId);
  void showFields(const OvFields& fields);
  OvFields takeFields() const;
  void updateMembers(const OVRegisterInfo& record);
  void enableInputs(bool on);
  void disableAll();
  void onRegister();
  void onTest();
  void onHttps(bool ticked);
  void onProxy(bool ticked);
  // Builds and checks the record; false (focus and message done) when refused.
  bool buildRecord(OVRegisterInfo& record);
  // A failed register, unregister or test command.
  void commandFailed(DWORD code, DWORD result);

  bool m_bRegister = false;
  bool m_agentMissing = false;
  OvFields m_fields;
  QLabel* m_status = nullptr;
  std::map<int, QLineEdit*> m_edits;
  QCheckBox* m_https = nullptr;
  QCheckBox* m_proxy = nullptr;
  QButtonGroup* m_protocol = nullptr;
  QPushButton* m_register = nullptr;
  QPushButton* m_test = nullptr;
};

}  // namespace vg::console
