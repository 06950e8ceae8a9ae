// Stand-ins for stores whose data layer is not built yet: every operation answers 120 (not
// implemented) or false, and changes nothing. The data manager of the program and the tests'
// fake derive from them and replace what they have.
#pragma once

#include "infohub/data/data_manager.h"

namespace vg::infohub {

// Provides complete sets of overrides for four store interfaces, so a derived class can implement
// a few operations and inherit a defined failure for the rest. Calls made through a base interface
// reach the derived override if there is one and otherwise land in the fixed answers here. The
// classes add no data members and do not call one another, so replacing one method leaves the
// results of its neighbours unchanged.
class UnbuiltInformationServer : public CInformationServer {
 public:
  DWORD GetAllDomainName(structServerName* domains, DWORD* count) override;
  DWORD GetAllServerInDomain(const structServerName& domain, structServerName* servers,
                             DWORD* count) override;
  DWORD GetAllServer(structServerName* servers, DWORD* count) override;
  DWORD FindServerDomain(const structServerName& server, char* domainOut) override;
  DWORD FindServerType(const char* serverName, BYTE* typeOut) override;
  // A derived class that implements domain lookups needs to replace this too; otherwise it keeps
  // reporting false even for names its own GetAllDomainName returns.
  bool DomainExists(const structServerName& domain) override;
  DWORD CreateDomain(const structServerName& domain) override;
  DWORD DeleteDomain(const structServerName& domain) override;
  DWORD RenameDomain(const structServerName& oldName, const structServerName& newName) override;
  DWORD MoveServer(const structServerName& server, const structServerName& source,
                   const structServerName& target) override;
  DWORD AddServerToDomain(const structServerName& domain, const structServerName& server,
                          bool createDomain, bool storeTcpAddress,
                          const structVglwAddress* tcpAddress) override;
  // Differs from AddServerToDomain in taking a structServerNameKey and no address arguments.
  // Neither forwards to the other, so overriding one does not make the other work.
  DWORD AddServerToDomainEx(const structServerName& domain, const structServerNameKey& server,
                            bool createDomain) override;
  DWORD SaveServerToDomainEx(const structServerName& domain, const structServerNameKey& server,
                             bool createDomain) override;
  DWORD DeleteServer(const structServerName& domain, const structServerName& server) override;
  DWORD RemoveServer(const structServerName& server) override;
  // As a parameter, nsId[16] is just a pointer: the compiler does not check the length, so an
  // override that reads 16 bytes relies on the caller to supply them.
  DWORD CheckNSServerName(structServerName* server, const BYTE nsId[16], const char* reportedName,
                          char* domainOut, DWORD* renamed, DWORD* keyUpdated, DWORD* usesAddress,
                          const char* replacement) override;
};

// The narrow and wide variants, such as SetDeadFlag and SetDeadFlagW, are separate virtuals with
// no conversion between them, so a derived class has to replace both for callers of either to be
// served.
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
  // address is non-const here, unlike in SetServerAddrTCP. An override has to repeat that exact
  // type, or the override keyword makes the compiler reject it.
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

// FindFirstLog, FindNextLog and CloseLog are best replaced together: with only the first
// overridden, a search would open, then fail on the next page and again on closing.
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

}  // namespace vg::infohub
