// The program's data manager until the data layer's stores are built: the log-on password in the
// registry (HomeKey\Agent, "AgentPassword"), the Agent key, and stand-ins for every store.
#pragma once

#include "infohub/data/data_manager.h"
#include "infohub/data/unbuilt_stores.h"

namespace vg::infohub {

class AgentDataManage : public CDatabaseManage {
 public:
  // Creates (or with removeAgentKey deletes) HomeKey\Agent; the stores have no keys yet.
  DWORD InitRegistryKeys(bool removeStores, bool removeAgentKey) override;
  // No built-in password: with none stored every log-on gets 0x20120414.
  DWORD LoginAgent(const WCHAR* password) override;
  DWORD SetAgentPassword(const WCHAR* password) override;
  DWORD GetAgentPassword(WCHAR* buffer, DWORD chars) override;
  DWORD InitLogBound() override { return 0; }
  void UseSetupIniProfile() override {}
  DWORD WriteAgentProfile(const WCHAR*, bool) override { return 0; }
  DWORD GetAgentBackupInfo(AgentBackupRecord*) override { return kNotBuilt; }
  DWORD SetAgentBackupInfo(const AgentBackupRecord&) override { return kNotBuilt; }
  DWORD DoBackupAgent(const WCHAR*, DWORD, bool) override { return kNotBuilt; }
  DWORD DoRestoreAgent(AgentRestoreLogon*, const AgentRestorePath&, const WCHAR*) override {
    return kNotBuilt;
  }

  CVglwManage& NW() override { return m_NW; }
  CVglwNotifyManage& NWNotify() override { return m_NWNotify; }
  CInformationServer& IS() override { return m_IS; }
  CProfileManage& Profile() override { return m_Profile; }
  CTaskManage& Task() override { return m_Task; }
  CAgentLog& AgentLog() override { return m_AgentLog; }
  COS& OS() override { return m_OS; }

 private:
  static constexpr DWORD kNotBuilt = 120;
  UnbuiltVglwManage m_NW;
  UnbuiltVglwNotifyManage m_NWNotify;
  UnbuiltInformationServer m_IS;
  UnbuiltProfileManage m_Profile;
  UnbuiltTaskManage m_Task;
  UnbuiltAgentLog m_AgentLog;
  UnbuiltOS m_OS;
};

}  // namespace vg::infohub
