// The domain and server store: one key per domain below HomeKey\InformationServer and one
// subkey "name-type" per scan server, with an in-memory index of both for the lookups.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "infohub/data/data_manager.h"
#include "infohub/data/reg_manage.h"

namespace vg::infohub {

// The store's root key, relative to HKEY_LOCAL_MACHINE.
std::string InformationServerKeyPath();

// Thread-safe: every operation runs its registry work and lookups under the store's lock. The
// index is read from the registry at first use and after ReloadKeys, and changed with every
// write of the store; keys below the root are written only through the store (a restore or the
// re-creation of the store keys calls ReloadKeys). The other stores, the server test and the
// automatic backup are called without the lock held.
class InformationServerStore final : public CInformationServer, public CRegManage {
 public:
  explicit InformationServerStore(CDatabaseManage& dataMan);

  // Creates the root key, or with `remove` deletes its whole tree. 1 / 0.
  BOOL InitRegistryKey(bool remove);
  void ReloadKeys() override;

  DWORD GetAllDomainName(structServerName* domains, DWORD* count) override;
  DWORD GetAllServerInDomain(const structServerName& domain, structServerName* servers,
                             DWORD* count) override;
  DWORD GetAllServer(structServerName* servers, DWORD* count) override;
  DWORD FindServerDomain(const structServerName& server, char* domainOut) override;
  DWORD FindServerType(const char* serverName, BYTE* typeOut) override;
  bool DomainExists(const structServerName& domain) override;
  // Names that would not be a safe key name (empty, longer than 51 bytes, "\", "/", "..") are
  // refused with 0x20120401 by every operation that creates, moves or deletes keys.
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

  // Whether the server's key is in the domain: under its own name (unless an alternative is
  // given), then the alternative name, or with `convert` its converted name.
  bool ServerInDomain(const structServerName& domain, const structServerName& server,
                      const char* alternative, bool convert);

 private:
  struct Domain {
    std::string name;                           // as stored
    std::map<std::string, std::string> servers;  // folded key name -> key name, in key order
  };

  DWORD EnsureLoaded();
  Domain* FindDomain(std::string_view name);
  // The first domain (in key order) that holds the key name, or none.
  Domain* DomainOfKey(std::string_view keyName);
  void IndexServer(Domain& domain, const std::string& keyName);
  void UnindexServer(Domain& domain, const std::string& keyName);
  DWORD CreateDomainLocked(std::string_view name);
  DWORD AddServerKeyLocked(std::string_view domain, std::string_view keyName);
  // Stores the pairing key as the common library's DUDU_SetNSKeyFromIS does ("NS_GUID": the
  // CryptText of the 32-character key, under the server's "-0" key, also found by its converted
  // name), but in the key the index names instead of trying every domain's. 0, 0x20120306 for
  // a malformed key, 259 when no domain holds the server, or the write's error.
  DWORD SetNSKeyFromIS(const std::string& serverName, const char* keyText);
  DWORD AddWithKey(const structServerName& domain, const structServerNameKey& server,
                   bool createDomain, bool full);
  void AutoBackup();

  CDatabaseManage& m_dataMan;
  std::string m_rootPath;
  bool m_loaded = false;
  std::map<std::string, Domain> m_domains;  // folded domain name -> domain, in key order
  // folded server key name -> folded names of the domains holding it
  std::unordered_map<std::string, std::set<std::string>> m_serverDomains;
};

}  // namespace vg::infohub
