// ProdLib's information-server and domain entities: the plug-in's entity tree (EntProduct's
// InfoServer and DomainServer) varied for the second-generation agent. Names keep their case,
// lines go to the library's trace, a domain keeps only its GUID (NVOV_GUID, no certificate) and
// registers through the library's domain registration, the information server's status goes out
// through the library's status message, and requests pass the library's service gate.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mgmt/agent/entproduct/command_sender.h"
#include "mgmt/agent/entproduct/domain_server.h"
#include "mgmt/agent/entproduct/info_server.h"

namespace vg::prodlib {

// The shared entity tree's own lines (EntProduct's debug-log lines) go to the library's trace
// from now on in this process.
void routeEntityTraceToLibrary();

// The requests of the entities to the information server: ProdLib's gated sender by default.
using SenderMaker = std::function<std::unique_ptr<entproduct::CCommandSender>()>;
SenderMaker defaultSenderMaker();

// The receive time-out of the program-update request: "SocketTimeoutSeconds" of the agent key
// (as the library reads it) in milliseconds.
DWORD updateRequestTimeOutMs();

class ProdLibDomainServer : public entproduct::DomainServer {
 public:
  // The base reads the servers; the domain's NVOV_GUID, when it can be read, becomes the entity
  // GUID whatever its length.
  ProdLibDomainServer(const std::string& domain, const std::string& infoServerAddress,
                      const entproduct::TreeRules& rules);

  // NVOV_GUID read into the entity GUID: true when read.
  bool GetGuidtFromRegistry();
  // 0, or -1 when NVOV_GUID cannot be written.
  int SaveGuidToRegistry();
  void DeleteSelfRegistryKey();

  // Registers the domain under `parentGuid` through the library's domain registration. A GUID
  // that is not 36 characters long is read again from the store; one that is not of the GUID
  // shape then (or none) is replaced by a new one, stored before the registration is sent.
  // The registration's result, the GUID creation's error, or -1 when the new GUID cannot be
  // stored (nothing is sent then).
  int RegisterSelfToOV(const char* parentGuid);
  // RegisterSelfToOV, then, when it gave 0 and `registerServers`, every server under the
  // domain's GUID. 0.
  int RegisterToOV(const char* parentGuid, bool registerServers) override;
  // Every server's unregistration, then NVOV_GUID is removed and the GUID forgotten; the domain
  // itself is not unregistered from the management server (the agent's unregistration takes its
  // entities). 0.
  int UnregisterFromOV() override;
};

class ProdLibInfoServer : public entproduct::InfoServer {
 public:
  // The domains of the store as ProdLibDomainServer; NVOV_GUID of the InformationServer key
  // becomes the entity GUID when it is exactly 36 characters long.
  ProdLibInfoServer(const char* host, int port, SenderMaker senders = defaultSenderMaker());

  // The console registration (ports from the current one to 5014) with the library's trace.
  bool RegisterConsoleToIS();
  bool UnregisterConsoleFromIS();

  // Removes StatusChecksumData and NVOV_GUID of the InformationServer key.
  void DeleteSelfRegistryKey();
  // Every domain's UnregisterFromOV, then DeleteSelfRegistryKey. 0.
  int UnRegisterFromOV() override;
  // The product entity off line (status 101), the stored checksum reset to 0 (the next status
  // record counts as new), and every registered server logged off. 0.
  int offlineFromOV();
  // The product entity on line (status 100). 0.
  int UpdateEntityStatusOnline();

  // The status request with the library's gate. A request refused with 1062 (the service is
  // not running) reports the entity off line and resets the stored checksum to 0. The language
  // comes from the home key's XwLanguage.
  bool GetStatusLogInfo(protocol::ServerStatusRecord& record, int checksumMode,
                        DWORD& checksum) override;
  // The record as the library's status message from the agent: the send result.
  int SendSelfStatusLog(const protocol::ServerStatusRecord& record) override;
  // The program update of the information server (request 0xE007, waiting the agent key's
  // socket time-out): 0 on success, else the reply's result word (-1 when it holds 0). The
  // command processor answers the command.
  int DoUpdateProductCmd(const char16_t* trackingId) override;
  // The domains are registered under this entity's own GUID.
  std::optional<std::string> DomainParentGuid() const override;

 private:
  SenderMaker m_senders;
};

// The library's information-server entity (the entity tree of the registration walk).
ProdLibInfoServer* libraryInfoServer();

}  // namespace vg::prodlib
