// Stand-ins for stores whose data layer is not built yet.
#include "infohub/data/unbuilt_stores.h"

#include "platform/core/error.h"

namespace vg::infohub {

DWORD UnbuiltInformationServer::GetAllDomainName(structServerName* domains, DWORD* count) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltInformationServer::GetAllServerInDomain(const structServerName& domain,
                                                     structServerName* servers, DWORD* count) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltInformationServer::GetAllServer(structServerName* servers, DWORD* count) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltInformationServer::FindServerDomain(const structServerName& server, char* domainOut) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltInformationServer::FindServerType(const char* serverName, BYTE* typeOut) {
  return err::kCallNotImplemented;
}
bool UnbuiltInformationServer::DomainExists(const structServerName& domain) {
  return false;
}
DWORD UnbuiltInformationServer::CreateDomain(const structServerName& domain) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltInformationServer::DeleteDomain(const structServerName& domain) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltInformationServer::RenameDomain(const structServerName& oldName,
                                             const structServerName& newName) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltInformationServer::MoveServer(const structServerName& server,
                                           const structServerName& source,
                                           const structServerName& target) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltInformationServer::AddServerToDomain(const structServerName& domain,
                                                  const structServerName& server, bool createDomain,
                                                  bool storeTcpAddress,
                                                  const structVglwAddress* tcpAddress) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltInformationServer::AddServerToDomainEx(const structServerName& domain,
                                                    const structServerNameKey& server,
                                                    bool createDomain) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltInformationServer::SaveServerToDomainEx(const structServerName& domain,
                                                     const structServerNameKey& server,
                                                     bool createDomain) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltInformationServer::DeleteServer(const structServerName& domain,
                                             const structServerName& server) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltInformationServer::RemoveServer(const structServerName& server) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltInformationServer::CheckNSServerName(structServerName* server, const BYTE nsId[16],
                                                  const char* reportedName, char* domainOut,
                                                  DWORD* renamed, DWORD* keyUpdated,
                                                  DWORD* usesAddress, const char* replacement) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltVglwManage::SetDeadFlag(const char* serverName, DWORD flag) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltVglwManage::SetDeadFlagW(const WCHAR* serverName, DWORD flag) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltVglwManage::GetDeadFlag(const char* serverName, BYTE serverType, DWORD* flag) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltVglwManage::GetDeadFlagW(const WCHAR* serverName, BYTE serverType, DWORD* flag) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltVglwManage::DeleteServer(const char* serverName) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltVglwManage::SetServerAddrTCP(const char* serverName,
                                          const structVglwAddress* address) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltVglwManage::SetServerPort(const WCHAR* serverName, DWORD port) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltVglwManage::GetServerAddrTCP(const char* serverName, structVglwAddress* address) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltVglwManage::SetServerAddrIPX(const char* serverName, IpxAddress* address) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltVglwManage::GetServerAddrIPX(const char* serverName, IpxAddress* address) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltVglwNotifyManage::CommandDispatcher(const structServerName& server, DWORD code,
                                                 BYTE* buffer, DWORD size) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltVglwNotifyManage::SetInitValue(const char* serverName) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltVglwNotifyManage::PerformOutbreakAlert(const VglwOutbreakReport& report) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltVglwNotifyManage::SendEMail(const structServerName& server, BYTE* request,
                                         DWORD size) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltTaskManage::GetTaskList(structTaskHeader* tasks, DWORD* count, DWORD optionFilter) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltTaskManage::GetApplyServerList(const WCHAR* taskName, structServerName* servers,
                                            DWORD* count, DWORD typeMask) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltTaskManage::NewTask(const structTaskHeader& task) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltTaskManage::DeleteTask(const structTaskHeader& task, bool alsoDefaultCopy) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltTaskManage::AddApplyServer(const WCHAR* taskName, const structServerName& server) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltTaskManage::RemoveApplyServer(const WCHAR* taskName, const structServerName& server) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltTaskManage::DelServerFromAllTask(const structServerName& server, bool deleteOnServer,
                                              const char* serverGuid) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltTaskManage::AddDefaultTaskToServer(const structServerName& server,
                                                const char* serverGuid) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltTaskManage::FindTasksOfServer(const structServerName& server, BYTE* list) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltTaskManage::SetReportString(const structOutputTaskRunStatisticInfo& report) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltTaskManage::GetReportString(structOutputTaskRunStatisticInfo* report) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltTaskManage::InitialSetupDefaultTask() {
  return err::kCallNotImplemented;
}
bool UnbuiltTaskManage::SetDefaultTaskSchedule(const structTaskHeader& task,
                                               const structTaskScheduleInfo& schedule) {
  return false;
}
bool UnbuiltTaskManage::AddDefaultTaskSetRealTimeScanCfgItem(const structTaskHeader& task,
                                                             std::span<const BYTE> item) {
  return false;
}
bool UnbuiltTaskManage::AddDefaultTaskSetRealTimeScanCfgItemEx(const structTaskHeader& task,
                                                               std::span<const BYTE> item) {
  return false;
}
bool UnbuiltTaskManage::AddDefaultTaskScanNowItemEx(const structTaskHeader& task,
                                                    std::span<const BYTE> item,
                                                    std::span<const BYTE> folderList) {
  return false;
}
bool UnbuiltTaskManage::AddDefaultTaskTimedScanNowItem(const structTaskHeader& task,
                                                       std::span<const BYTE> item,
                                                       std::span<const BYTE> folderList) {
  return false;
}
bool UnbuiltTaskManage::AddDefaultTaskVirusPatternUpdateItem(const structTaskHeader& task,
                                                             std::span<const BYTE> item) {
  return false;
}
bool UnbuiltTaskManage::AddDefaultTaskPurgeLogItem(const structTaskHeader& task,
                                                   std::span<const BYTE> item) {
  return false;
}
bool UnbuiltTaskManage::AddDefaultTaskExportLogItem(const structTaskHeader& task,
                                                    std::span<const BYTE> item,
                                                    std::span<const BYTE> fileName) {
  return false;
}
bool UnbuiltTaskManage::AddDefaultTaskPrintLogItem(const structTaskHeader& task,
                                                   std::span<const BYTE> item,
                                                   std::span<const BYTE> printSettings) {
  return false;
}
bool UnbuiltTaskManage::AddDefaultTaskRunStatisticItem(const structTaskHeader& task,
                                                       std::span<const BYTE> item) {
  return false;
}
DWORD UnbuiltProfileManage::GetScanNowProfileList(structScanNowProfile* profiles, DWORD* count) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltProfileManage::GetRealtimeScanProfileList(structRealtimeProfile* profiles,
                                                       DWORD* count) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltProfileManage::GetScanNowProfile(const WCHAR* name, structScanNowProfile* profile) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltProfileManage::GetRealtimeScanProfile(const WCHAR* name,
                                                   structRealtimeProfile* profile) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltProfileManage::AddScanNowProfile(const structScanNowProfile& profile) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltProfileManage::AddRealtimeScanProfile(const structRealtimeProfile& profile) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltProfileManage::DeleteScanNowProfile(const WCHAR* name) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltProfileManage::DeleteRealtimeScanProfile(const WCHAR* name) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltProfileManage::SetPtWvProfile(structPtWvProfile* profile) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltProfileManage::GetPtWvProfile(structPtWvProfile* profile) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltProfileManage::SetPtWvSchedule(const structScheduleSetting& schedule) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltProfileManage::GetPtWvSchedule(structScheduleSetting* schedule) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltProfileManage::SetPtWvLastPerformTime(DWORD time) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltProfileManage::SetPtWvOption(const structPtWvOption& option) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltProfileManage::GetPtWvOption(structPtWvOption* option) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltProfileManage::SetNotifyPagerConfig(const structPagerConfig& config) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltProfileManage::GetNotifyPagerConfig(structPagerConfig* config) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltProfileManage::SetPagerServer(const structPagerServer& server) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltProfileManage::GetPagerServer(structPagerServer* server) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltProfileManage::DoPager() {
  return err::kCallNotImplemented;
}
DWORD UnbuiltAgentLog::Add(AgentLogRecord* record) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltAgentLog::FindFirstLog(AgentLogPage* page) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltAgentLog::FindNextLog(AgentLogPage* page) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltAgentLog::CloseLog(DWORD handle) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltAgentLog::PurgeAll(const WCHAR* consoleName) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltAgentLog::SetLogBound(DWORD lower, DWORD upper) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltAgentLog::DoGarbageCollector() {
  return err::kCallNotImplemented;
}
DWORD UnbuiltOS::GetDriveList(DriveRecord* entries, DWORD* count) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltOS::FindFirstEntry(DWORD* handle, const WCHAR* pattern, DWORD filter,
                                platform::FindData* data) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltOS::FindNextEntry(DWORD handle, DWORD filter, platform::FindData* data) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltOS::CloseFind(DWORD handle) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltOS::DoGarbageCollector() {
  return err::kCallNotImplemented;
}
}  // namespace vg::infohub
