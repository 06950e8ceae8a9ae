// A data manager for tests: the log-on password, the event log and the other-OS stores in memory,
// the real domain and server, task and profile stores (on the test's host root; the pager answers
// 120).
#pragma once

#include <filesystem>
#include <fstream>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "infohub/data/data_manager.h"
#include "infohub/data/os_store.h"
#include "infohub/data/profile_manage.h"
#include "infohub/data/self_update.h"
#include "infohub/data/task_manage.h"
#include "infohub/data/information_server_store.h"

namespace vg::infohub::testing {

// The event log's additions in memory; it is not read back through the log interface (120).
class FakeAgentLog final : public CAgentLog {
 public:
  DWORD Add(AgentLogRecord* record) override;
  DWORD FindFirstLog(AgentLogPage*) override { return 120; }
  DWORD FindNextLog(AgentLogPage*) override { return 120; }
  DWORD CloseLog(DWORD) override { return 120; }
  DWORD PurgeAll(const WCHAR*) override { return 120; }
  DWORD SetLogBound(DWORD, DWORD) override { return 120; }
  DWORD DoGarbageCollector() override { return 120; }
  std::vector<AgentLogRecord> Records() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<AgentLogRecord> m_records;
};

// The real task store, whose apply-server lists can be made to grow between a count and a read.
class FakeTaskManage final : public TaskManage {
 public:
  using TaskManage::TaskManage;
  DWORD GetApplyServerList(const WCHAR* taskName, structServerName* servers, DWORD* count,
                           DWORD typeMask) override;
  // Creates `task` (not a default task) with these apply servers. False when the store refuses.
  bool SetApplyServers(const std::u16string& task, const std::vector<structServerName>& servers);
  // Before each of the next `times` reads with a buffer, one more server joins the task, so the
  // read answers 234.
  void AnswerMoreData(int times);

 private:
  std::mutex m_mutex;
  int m_moreData = 0;
  int m_grown = 0;
};

// A pager that is not there: every call answers 120.
class AbsentPager final : public PagerChannel {
 public:
  DWORD GetPagerNotifyConfig(BYTE*) override { return 120; }
  DWORD SetPagerNotifyConfig(const BYTE*) override { return 120; }
  DWORD GetPagerServer(WCHAR*, DWORD, WCHAR*, DWORD) override { return 120; }
  DWORD SetPagerServer(const WCHAR*, const WCHAR*) override { return 120; }
  BOOL DoPagerNotify() override { return 0; }
};

// Other-OS servers in memory: dead flags (absent = none stored), TCP addresses and ports. Counts
// the reads of dead flags and the writes. IPX addresses are not kept (120).
class FakeVglwManage final : public CVglwManage {
 public:
  DWORD SetDeadFlag(const char* serverName, DWORD flag) override;
  DWORD SetDeadFlagW(const WCHAR* serverName, DWORD flag) override;
  DWORD GetDeadFlag(const char* serverName, BYTE serverType, DWORD* flag) override;
  DWORD GetDeadFlagW(const WCHAR* serverName, BYTE serverType, DWORD* flag) override;
  DWORD SetServerAddrTCP(const char* serverName, const structVglwAddress* address) override;
  DWORD SetServerPort(const WCHAR* serverName, DWORD port) override;
  // 2 when nothing is stored for the server.
  DWORD GetServerAddrTCP(const char* serverName, structVglwAddress* address) override;
  DWORD DeleteServer(const char* serverName) override;
  DWORD SetServerAddrIPX(const char*, IpxAddress*) override { return 120; }
  DWORD GetServerAddrIPX(const char*, IpxAddress*) override { return 120; }

  std::optional<DWORD> DeadFlag(const std::string& serverName);
  std::optional<DWORD> Port(const std::string& serverName);

 private:
  std::mutex m_mutex;
  std::map<std::string, DWORD> m_deadFlags;  // upper-case names
  std::map<std::string, structVglwAddress> m_addresses;
};

// Other-OS alert settings: records the requests it is asked to serve and answers 0; it keeps no
// settings and raises no outbreak alert (120).
class FakeVglwNotifyManage final : public CVglwNotifyManage {
 public:
  DWORD CommandDispatcher(const structServerName& server, DWORD code, BYTE* buffer,
                          DWORD size) override;
  DWORD SendEMail(const structServerName& server, BYTE* request, DWORD size) override;
  DWORD SetInitValue(const char*) override { return 120; }
  DWORD PerformOutbreakAlert(const VglwOutbreakReport&) override { return 120; }
  std::vector<DWORD> Served();

 private:
  std::mutex m_mutex;
  std::vector<DWORD> m_served;
};

class FakeDataManage final : public CDatabaseManage {
 public:
  FakeDataManage();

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
  // Five small files "Initial0.REG" … in the folder.
  DWORD BackUpInitialSet(const std::filesystem::path& folder,
                         std::vector<std::string>* files) override {
    for (int i = 0; i < 5; ++i) {
      files->push_back("Initial" + std::to_string(i) + ".REG");
      std::ofstream(folder / files->back()) << "set " << i;
    }
    return 0;
  }

  // The patch-information cache: answered by `patchInfo` when set (else 120), the pattern number
  // by `patternNumber` when not 0.
  DWORD GetPatchInfo(std::span<PatchInfoEntry> entries) override {
    return patchInfo ? patchInfo(entries) : CDatabaseManage::GetPatchInfo(entries);
  }
  DWORD GetPatternNumber(DWORD* number) override {
    if (patternNumber == 0) return CDatabaseManage::GetPatternNumber(number);
    *number = patternNumber;
    return 0;
  }
  std::function<DWORD(std::span<PatchInfoEntry>)> patchInfo;
  DWORD patternNumber = 0;

  CVglwManage& NW() override { return m_NW; }
  CVglwNotifyManage& NWNotify() override { return m_NWNotify; }
  CInformationServer& IS() override { return m_store ? *m_store : m_IS; }
  CProfileManage& Profile() override { return m_Profile; }
  CTaskManage& Task() override { return m_Task; }
  CAgentLog& AgentLog() override { return m_AgentLog; }
  COS& OS() override { return m_OS; }
  CPatchWave& PatchWave() override { return m_PatchWave; }
  PatchWaveState& PatchWaveStore() { return m_PatchWave; }

  FakeAgentLog& Log() { return m_AgentLog; }
  FakeTaskManage& Tasks() { return m_Task; }
  ProfileManage& Profiles() { return m_Profile; }
  FakeVglwManage& OtherOs() { return m_NW; }
  FakeVglwNotifyManage& OtherOsAlerts() { return m_NWNotify; }
  // A domain and server store of the test's own (not owned; null restores the real one).
  void SetInformationServer(CInformationServer* store) { m_store = store; }
  int LoginCount() const { return m_logins; }
  int RemoveStoresCount() const { return m_removeStores; }

 private:
  std::u16string m_password;
  int m_logins = 0;
  int m_removeStores = 0;
  FakeVglwManage m_NW;
  FakeVglwNotifyManage m_NWNotify;
  InformationServerStore m_IS{*this};
  CInformationServer* m_store = nullptr;
  AbsentPager m_pager;
  ProfileManage m_Profile;
  FakeTaskManage m_Task{*this};
  FakeAgentLog m_AgentLog;
  OsStore m_OS;
  PatchWaveState m_PatchWave;
};

}  // namespace vg::infohub::testing
