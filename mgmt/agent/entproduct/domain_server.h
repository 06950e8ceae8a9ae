// The domain entity: one domain of the information server's store, owning one scan-server entity
// for each server the store keeps in that domain.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "mgmt/agent/entproduct/normal_server.h"
#include "mgmt/agent/entproduct/ov_entity.h"

namespace vg::entproduct {

// Not thread-safe: callers walk the entity tree under the plug-in's guard.
class DomainServer : public OVEntity {
 public:
  // Stores the three values and reads the domain's servers from the store (Init). Requests go to
  // the console port `infoServerPort`, or to the one the request channel's search finds for 0.
  DomainServer(const std::string& domain, const std::string& infoServerAddress,
               int infoServerPort, TreeRules rules = {});
  ~DomainServer() override;

  // Reads the servers from the subkeys "<name>-0", "-1" and "-3" of the domain key; other names
  // are logged as invalid and skipped. 0, or -1 when the domain key cannot be opened.
  int Init();
  // Destroys every server entity (the map keys stay until destruction).
  int DeInit();
  void Dump() const;

  std::string GetEntityGuid() const { return EntityGuid(); }
  std::string GetEntityCertificate() const { return EntityCertificate(); }
  int SetEntityCertificate(const char* certificate);
  // Renames the domain: its key path and every server's domain follow; the map keys and the GUID
  // stay.
  bool SetValuesForDomainNameChange(const std::string& newName);

  // Inserts under the server name's key (folded to lower case unless the rules keep case); an existing entry stays (the new object
  // is then destroyed). 0.
  int AddNS(const std::string& serverName, std::unique_ptr<NormalServer> server);
  // Takes the entry out of the map and hands the object to the caller (null when absent).
  std::unique_ptr<NormalServer> RemoveNS(const std::string& serverName);
  NormalServer* LookupNSByName(const std::string& serverName) const;
  // The first server in key order (null given), else the one after `server`; null at the end or
  // when `server` is not in the map.
  NormalServer* FindNextNS(const NormalServer* server) const;
  // The first server whose key comes after the key of `name` (the first of all for none); the
  // name need not be in the map.
  NormalServer* FindNSAfterName(const std::optional<std::string>& name) const;
  // This domain, one of its servers, or null.
  OVEntity* LookupEntityGuid(const char* guid);

  bool GetGuidAndCertFromRegistry();
  int SaveGuidAndCertToRegistry();

  // Registers and logs on the domain under the parent entity: the stored GUID, or a new one
  // that is stored with its certificate after the registration. Three tries 10 s apart (on the
  // process clock). 0, the log-on's or the last registration's error, or -1 without a parent.
  int RegisterDomainToOV(const char* parentGuid);
  // RegisterDomainToOV, then, when it succeeded and `registerServers`, every server in key order
  // under the domain's GUID. 0.
  virtual int RegisterToOV(const char* parentGuid, bool registerServers);
  // Unregisters the domain and removes its identity values from the store. 0.
  int UnregisterSelf();
  // Every server, then the domain itself. 0.
  virtual int UnregisterFromOV();
  // Logs every server off (the domain itself stays logged on). 0.
  int LogOffFromOV();

  const std::string& DomainName() const { return m_domain; }
  const std::string& RegistryKeyPath() const { return m_keyPath; }
  const std::string& InfoServerAddress() const { return m_address; }
  int InfoServerPort() const { return m_port; }
  std::size_t ServerCount() const { return m_servers.size(); }
  bool m_present = false;  // set and read by the tree synchronisation

 private:
  std::map<std::string, std::unique_ptr<NormalServer>> m_servers;
  TreeRules m_rules;
  std::string m_domain;
  std::string m_address;
  int m_port;
  std::string m_keyPath;
};

}  // namespace vg::entproduct
