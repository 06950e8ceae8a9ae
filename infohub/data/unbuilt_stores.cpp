// Stand-ins for stores whose data layer is not built yet.
#include "infohub/data/unbuilt_stores.h"

#include "platform/core/error.h"

namespace vg::infohub {

// Answers each store operation with a fixed result and touches nothing else. The DWORD methods
// return err::kCallNotImplemented without reading their arguments, and the one bool method returns
// false. No state is held, so calls may come in any order and a repeated call gives the same
// answer. Output buffers and counts keep whatever the caller put there, so the return code has to
// be checked before any of them is read.
DWORD UnbuiltInformationServer::GetAllDomainName(structServerName* domains, DWORD* count) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltInformationServer::GetAllServerInDomain(const structServerName& domain,
                                                     structServerName* servers, DWORD* count) {
  return err::kCallNotImplemented;
}
// The count is not set to zero: a caller that passes in a count of 50 still sees 50 afterwards,
// with no entry of the array filled.
DWORD UnbuiltInformationServer::GetAllServer(structServerName* servers, DWORD* count) {
  return err::kCallNotImplemented;
}
// domainOut is not even terminated, so an uninitialised buffer must not be treated as a string
// after this code comes back.
DWORD UnbuiltInformationServer::FindServerDomain(const structServerName& server, char* domainOut) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltInformationServer::FindServerType(const char* serverName, BYTE* typeOut) {
  return err::kCallNotImplemented;
}
// The bool return leaves no room for an error code, so false here cannot be told apart from a real
// "no such domain". A caller that reacts by calling CreateDomain then gets kCallNotImplemented,
// which is where the missing store shows up.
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
// Fails before any step of the move, so there is no half-moved state to undo: the server is
// neither taken out of source nor added to target.
DWORD UnbuiltInformationServer::MoveServer(const structServerName& server,
                                           const structServerName& source,
                                           const structServerName& target) {
  return err::kCallNotImplemented;
}
// createDomain and storeTcpAddress have no effect on the result, and tcpAddress is not
// dereferenced, so a null pointer gives the same code as a valid one.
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
// server is a non-const pointer but stays as passed in. renamed, keyUpdated and usesAddress are
// not cleared either, so a caller testing them without checking the return code acts on its own
// old values.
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
// A flag variable preset to 0 still holds 0 after the call; that is the caller's value, not an
// answer about the server.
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
// buffer is neither read nor filled, and the result is the same for any code or size, including a
// size of 0.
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
DWORD UnbuiltAgentLog::Add(AgentLogRecord* record) {
  return err::kCallNotImplemented;
}
// No search is started and page is left untouched, so nothing in it may be used as a handle for
// FindNextLog or CloseLog.
DWORD UnbuiltAgentLog::FindFirstLog(AgentLogPage* page) {
  return err::kCallNotImplemented;
}
// The result is an error code rather than an end-of-list signal, so a loop should stop on any
// failure and not wait for one particular code.
DWORD UnbuiltAgentLog::FindNextLog(AgentLogPage* page) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltAgentLog::CloseLog(DWORD handle) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltAgentLog::PurgeAll(const WCHAR* consoleName) {
  return err::kCallNotImplemented;
}
// The bounds are not compared or stored: SetLogBound(500, 100) gives the same result as
// SetLogBound(100, 500).
DWORD UnbuiltAgentLog::SetLogBound(DWORD lower, DWORD upper) {
  return err::kCallNotImplemented;
}
DWORD UnbuiltAgentLog::DoGarbageCollector() {
  return err::kCallNotImplemented;
}
}  // namespace vg::infohub
