// Stand-ins for stores whose data layer is not built yet: every operation answers 120 (not
// implemented) or false, and changes nothing. The data manager of the program and the tests'
// fake derive from them and replace what they have.
#pragma once

#include "infohub/data/data_manager.h"

namespace vg::infohub {

class UnbuiltInformationServer : public CInformationServer {
 public:
  DWORD GetAllDomainName(structServerName* domains, DWORD* count) override;
  DWORD GetAllServerInDomain(const structServerName& domain, structServerName* servers,
                             DWORD* count) override;
  DWORD GetAllServer(structServerName* servers, DWORD* count) override;
  DWORD FindServerDomain(const structServerName& server, char* domainOut) override;
  DWORD FindServerType(const char* serverName, BYTE* typeOut) override;
  bool DomainExists(const structServerName& domain) override;
  DWORD CreateDomain(const structServerName& domain) override;
  DWORD DeleteDomain(const structServerName& domain) override;
  DWORD RenameDomain(const structServerName& oldName, const structServerName& newName) override;
  DWORD MoveServer(const structServerName& server, const structServerName& source,
                   const structServerName& target) override;
  DWORD AddServerToDomain(const structServerName& domain, const structServerName& server,
                          bool createDomain, bool storeTcpAddress,
                          const structVglwAddress* tcpAddress) override;
  DWORD AddServerToDomainEx(const structServerName& domain, const structServerNameKey& server,
                            bool createDomain) override;
  DWORD SaveServerToDomainEx(const structServerName& domain, const structServerNameKey& server,
                             bool createDomain) override;
  DWORD DeleteServer(const structServerName& domain, const structServerName& server) override;
  DWORD RemoveServer(const structServerName& server) override;
  DWORD CheckNSServerName(structServerName* server, const BYTE nsId[16], const char* reportedName,
                          char* domainOut, DWORD* renamed, DWORD* keyUpdated, DWORD* usesAddress,
                          const char* replacement) override;
};

class UnbuiltVglwManage : public CVglwManage {
 public:
  DWORD SetDeadFlag(const char* serverName, DWORD flag) override;
  DWORD SetDeadFlagW(const WCHAR* serverName, DWORD flag) override;
  DWORD GetDeadFlag(const char* serverName, BYTE serverType, DWORD* flag) override;
  DWORD GetDeadFlagW(const WCHAR* serverName, BYTE serverType, DWORD* flag) override;
  DWORD DeleteServer(const char* serverName) override;
  DWORD SetServerAddrTCP(const char* serverName, const structVglwAddress* address) override;
  DWORD SetServerPort(const WCHAR* serverName, DWORD port) override;
  DWORD GetServerAddrTCP(const char* serverName, structVglwAddress* address) override;
  DWORD SetServerAddrIPX(const char* serverName, IpxAddress* address) override;
  DWORD GetServerAddrIPX(const char* serverName, IpxAddress* address) override;
};

class UnbuiltVglwNotifyManage : public CVglwNotifyManage {
 public:
  DWORD CommandDispatcher(const structServerName& server, DWORD code, BYTE* buffer,
                          DWORD size) override;
  DWORD SetInitValue(const char* serverName) override;
  DWORD PerformOutbreakAlert(const VglwOutbreakReport& report) override;
  DWORD SendEMail(const structServerName& server, BYTE* request, DWORD size) override;
};

class UnbuiltTaskManage : public CTaskManage {
 public:
  DWORD GetTaskList(structTaskHeader* tasks, DWORD* count, DWORD optionFilter) override;
  DWORD GetApplyServerList(const WCHAR* taskName, structServerName* servers, DWORD* count,
                           DWORD typeMask) override;
  DWORD NewTask(const structTaskHeader& task) override;
  DWORD DeleteTask(const structTaskHeader& task, bool alsoDefaultCopy) override;
  DWORD AddApplyServer(const WCHAR* taskName, const structServerName& server) override;
  DWORD RemoveApplyServer(const WCHAR* taskName, const structServerName& server) override;
  DWORD DelServerFromAllTask(const structServerName& server, bool deleteOnServer,
                             const char* serverGuid) override;
  DWORD AddDefaultTaskToServer(const structServerName& server, const char* serverGuid) override;
  DWORD FindTasksOfServer(const structServerName& server, BYTE* list) override;
  DWORD SetReportString(const structOutputTaskRunStatisticInfo& report) override;
  DWORD GetReportString(structOutputTaskRunStatisticInfo* report) override;
  DWORD InitialSetupDefaultTask() override;
  bool SetDefaultTaskSchedule(const structTaskHeader& task,
                              const structTaskScheduleInfo& schedule) override;
  bool AddDefaultTaskSetRealTimeScanCfgItem(const structTaskHeader& task,
                                            std::span<const BYTE> item) override;
  bool AddDefaultTaskSetRealTimeScanCfgItemEx(const structTaskHeader& task,
                                              std::span<const BYTE> item) override;
  bool AddDefaultTaskScanNowItemEx(const structTaskHeader& task, std::span<const BYTE> item,
                                   std::span<const BYTE> folderList) override;
  bool AddDefaultTaskTimedScanNowItem(const structTaskHeader& task, std::span<const BYTE> item,
                                      std::span<const BYTE> folderList) override;
  bool AddDefaultTaskVirusPatternUpdateItem(const structTaskHeader& task,
                                            std::span<const BYTE> item) override;
  bool AddDefaultTaskPurgeLogItem(const structTaskHeader& task,
                                  std::span<const BYTE> item) override;
  bool AddDefaultTaskExportLogItem(const structTaskHeader& task, std::span<const BYTE> item,
                                   std::span<const BYTE> fileName) override;
  bool AddDefaultTaskPrintLogItem(const structTaskHeader& task, std::span<const BYTE> item,
                                  std::span<const BYTE> printSettings) override;
  bool AddDefaultTaskRunStatisticItem(const structTaskHeader& task,
                                      std::span<const BYTE> item) override;
};

class UnbuiltProfileManage : public CProfileManage {
 public:
  DWORD GetScanNowProfileList(structScanNowProfile* profiles, DWORD* count) override;
  DWORD GetRealtimeScanProfileList(structRealtimeProfile* profiles, DWORD* count) override;
  DWORD GetScanNowProfile(const WCHAR* name, structScanNowProfile* profile) override;
  DWORD GetRealtimeScanProfile(const WCHAR* name, structRealtimeProfile* profile) override;
  DWORD AddScanNowProfile(const structScanNowProfile& profile) override;
  DWORD AddRealtimeScanProfile(const structRealtimeProfile& profile) override;
  DWORD DeleteScanNowProfile(const WCHAR* name) override;
  DWORD DeleteRealtimeScanProfile(const WCHAR* name) override;
  DWORD SetPtWvProfile(structPtWvProfile* profile) override;
  DWORD GetPtWvProfile(structPtWvProfile* profile) override;
  DWORD SetPtWvSchedule(const structScheduleSetting& schedule) override;
  DWORD GetPtWvSchedule(structScheduleSetting* schedule) override;
  DWORD SetPtWvLastPerformTime(DWORD time) override;
  DWORD SetPtWvOption(const structPtWvOption& option) override;
  DWORD GetPtWvOption(structPtWvOption* option) override;
  DWORD SetNotifyPagerConfig(const structPagerConfig& config) override;
  DWORD GetNotifyPagerConfig(structPagerConfig* config) override;
  DWORD SetPagerServer(const structPagerServer& server) override;
  DWORD GetPagerServer(structPagerServer* server) override;
  DWORD DoPager() override;
};

class UnbuiltAgentLog : public CAgentLog {
 public:
  DWORD Add(AgentLogRecord* record) override;
  DWORD FindFirstLog(AgentLogPage* page) override;
  DWORD FindNextLog(AgentLogPage* page) override;
  DWORD CloseLog(DWORD handle) override;
  DWORD PurgeAll(const WCHAR* consoleName) override;
  DWORD SetLogBound(DWORD lower, DWORD upper) override;
  DWORD DoGarbageCollector() override;
};

class UnbuiltOS : public COS {
 public:
  DWORD GetDriveList(DriveRecord* entries, DWORD* count) override;
  DWORD FindFirstEntry(DWORD* handle, const WCHAR* pattern, DWORD filter,
                       platform::FindData* data) override;
  DWORD FindNextEntry(DWORD handle, DWORD filter, platform::FindData* data) override;
  DWORD CloseFind(DWORD handle) override;
  DWORD DoGarbageCollector() override;
};
}  // namespace vg::infohub
