// A data manager for tests: the log-on password, the event log and the task store's apply
// servers in memory; every other store answers 120 (not implemented).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "infohub/data/data_manager.h"
#include "infohub/data/unbuilt_stores.h"

namespace vg::infohub::testing {

class FakeAgentLog final : public UnbuiltAgentLog {
 public:
  DWORD Add(AgentLogRecord* record) override;
  std::vector<AgentLogRecord> Records() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<AgentLogRecord> m_records;
};

class FakeTaskManage final : public UnbuiltTaskManage {
 public:
  DWORD GetApplyServerList(const WCHAR* taskName, structServerName* servers, DWORD* count,
                           DWORD typeMask) override;
  void SetApplyServers(const std::u16string& task, std::vector<structServerName> servers);
  // The next `times` reads with a buffer answer 234 and let the list grow by one server.
  void AnswerMoreData(int times);

 private:
  std::mutex m_mutex;
  std::map<std::u16string, std::vector<structServerName>> m_tasks;
  int m_moreData = 0;
};

class FakeDataManage final : public CDatabaseManage {
 public:
  // No password is stored until SetAgentPassword.
  DWORD InitRegistryKeys(bool removeStores, bool removeAgentKey) override;
  DWORD LoginAgent(const WCHAR* password) override;
  DWORD SetAgentPassword(const WCHAR* password) override;
  DWORD GetAgentPassword(WCHAR* buffer, DWORD chars) override;
  DWORD InitLogBound() override { return 0; }
  void UseSetupIniProfile() override {}
  DWORD WriteAgentProfile(const WCHAR*, bool) override { return 0; }
  DWORD GetAgentBackupInfo(AgentBackupRecord*) override { return 120; }
  DWORD SetAgentBackupInfo(const AgentBackupRecord&) override { return 120; }
  DWORD DoBackupAgent(const WCHAR*, DWORD, bool) override { return 120; }
  DWORD DoRestoreAgent(AgentRestoreLogon*, const AgentRestorePath&, const WCHAR*) override {
    return 120;
  }

  CVglwManage& NW() override { return m_NW; }
  CVglwNotifyManage& NWNotify() override { return m_NWNotify; }
  CInformationServer& IS() override { return m_IS; }
  CProfileManage& Profile() override { return m_Profile; }
  CTaskManage& Task() override { return m_Task; }
  CAgentLog& AgentLog() override { return m_AgentLog; }
  COS& OS() override { return m_OS; }

  FakeAgentLog& Log() { return m_AgentLog; }
  FakeTaskManage& Tasks() { return m_Task; }
  int LoginCount() const { return m_logins; }
  int RemoveStoresCount() const { return m_removeStores; }

 private:
  std::u16string m_password;
  int m_logins = 0;
  int m_removeStores = 0;
  UnbuiltVglwManage m_NW;
  UnbuiltVglwNotifyManage m_NWNotify;
  UnbuiltInformationServer m_IS;
  UnbuiltProfileManage m_Profile;
  FakeTaskManage m_Task;
  FakeAgentLog m_AgentLog;
  UnbuiltOS m_OS;
};

}  // namespace vg::infohub::testing
