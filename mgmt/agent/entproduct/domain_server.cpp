// The domain entity: its servers from the store, its identity, renames and look-ups.
#include "mgmt/agent/entproduct/domain_server.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mgmt/agent/entproduct/command_sender.h"
#include "mgmt/agent/entproduct/entity_registration.h"
#include "mgmt/agent/entproduct/info_server.h"
#include "mgmt/agent/entproduct/product_facts.h"
#include "mgmt/agent/entproduct/product_state.h"
#include "platform/core/clock.h"
#include "platform/eventlog/message_catalogue.h"
#include "platform/os/system_info.h"
#include "protocol/is_commands.h"
#include "protocol/server_info_records.h"
#include "mgmt/agent/entproduct/product_trace.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"

namespace vg::entproduct {
namespace {

// Keeps the scan servers of one domain in a map, filled from the domain's registry key, and
// registers, logs off and unregisters the domain and its servers with the management agent. Every
// insertion and look-up by name builds its key with treeKey, so the rules for upper and lower case
// apply alike everywhere. RegisterDomainToOV loads or creates the domain's identity, which
// RegisterToOV then passes to the servers as their parent. Entries may hold a null pointer after
// DeInit, so the walks over the map test each one.
constexpr int kRegistrationTries = 3;
constexpr DWORD kRegistrationPauseMs = 10000;
constexpr DWORD kStatusTimeOutMs = 60000;

// The type byte of a store subkey's suffix; -1 for a name that is no server's.
int typeOfSuffix(const std::string& name) {
  // Without this check the subtraction below would wrap for shorter names and substr would throw.
  // "SRV01-1" gives 1, while "SRV01-2" gives -1.
  if (name.size() < 2) return -1;
  const std::string suffix = name.substr(name.size() - 2);
  if (suffix == "-0") return 0;
  if (suffix == "-1") return 1;
  if (suffix == "-3") return 3;
  return -1;
}

}  // namespace

DomainServer::DomainServer(const std::string& domain, const std::string& infoServerAddress,
                           int infoServerPort, TreeRules rules)
    : OVEntity(rules.answers),
      m_rules(rules),
      m_domain(domain),
      m_address(infoServerAddress),
      m_port(infoServerPort),
      m_keyPath(domainKeyPath(domain)) {
  sayLifecycle(m_rules, "DomainServer constructor");
  // The result is not used: a domain whose key cannot be opened is still a usable object, only
  // without servers. Init reads the key path, port and rules, so it has to run after the
  // initialisers.
  Init();
}

DomainServer::~DomainServer() {
  DeInit();
  sayLifecycle(m_rules, "DomainServer::~DomainServer()");
}

int DomainServer::Init() {
  sayLifecycle(m_rules, "DomainServer.Init()");
  const auto domainKey = platform::RegistryKey::open(platform::RootKey::LocalMachine, m_keyPath);
  if (!domainKey) return -1;
  for (DWORD index = 0;; ++index) {
    char name[200];
    // Goes in as the buffer's capacity and comes back as the name's length, so it is set anew for
    // each subkey.
    DWORD length = sizeof name;
    if (!domainKey->enumSubkey(index, name, &length)) break;
    const std::string keyName(name, length);
    EP_TRACE(kTraceDebug, "Server key name: " + keyName, 0);
    const int type = typeOfSuffix(keyName);
    if (type < 0) {
      EP_TRACE(kTraceError,
               "Please check the invalid server key name. It does not end with -0 or -1. " +
                   keyName,
               0);
      continue;
    }
    const std::string serverName = keyName.substr(0, keyName.size() - 2);
    // The zeroed record ends names shorter than the field. A longer name is cut to the field's
    // size here, while the map key is built from the full name.
    nodelink::structServerName record{};
    std::memcpy(record.szServerName, serverName.data(),
                std::min(serverName.size(), sizeof record.szServerName));
    record.ServerType = static_cast<BYTE>(type);
    EP_TRACE(kTraceDebug, "NS Server name: " + serverName, 0);
    // The suffix is not part of the key, so subkeys "SRV01-0" and "SRV01-1" compete for one entry
    // and the one enumerated first stays.
    AddNS(serverName, std::make_unique<NormalServer>(record, m_domain, m_port, m_rules.answers,
                                                       m_rules.servers));
  }
  return 0;
}

int DomainServer::DeInit() {
  sayLifecycle(m_rules, "DomainServer::DeInit()");
  // Only the objects go; ServerCount still counts the emptied entries.
  for (auto& entry : m_servers) entry.second.reset();
  return 0;
}

void DomainServer::Dump() const {
  EP_TRACE(kTraceDebug, "DomainServer.Dump() domain " + m_domain, 0);
  for (const auto& [key, server] : m_servers) {
    EP_TRACE(kTraceDebug, "DomainServer.Dump() NS name key " + key, 0);
    if (server) server->Dump();
  }
}

int DomainServer::SetEntityCertificate(const char* certificate) {
  SetEntityCertificateText(certificate == nullptr ? "" : certificate);
  return 0;
}

bool DomainServer::SetValuesForDomainNameChange(const std::string& newName) {
  // Name and key path change together, because loading, saving and removing the identity all use
  // m_keyPath. The domain's own registry key is not written here.
  m_domain = newName;
  m_keyPath = domainKeyPath(newName);
  for (auto& [key, server] : m_servers) {
    if (!server) {
      EP_TRACE(kTraceError, "pointer to NS is not valid.", 0);
      continue;
    }
    server->SetDomainName(newName);
  }
  return true;
}

int DomainServer::AddNS(const std::string& serverName, std::unique_ptr<NormalServer> server) {
  // try_emplace does not move from the pointer when the key exists, so the parameter still owns
  // the new object and destroys it on return.
  m_servers.try_emplace(treeKey(m_rules, serverName), std::move(server));
  return 0;
}

std::unique_ptr<NormalServer> DomainServer::RemoveNS(const std::string& serverName) {
  EP_TRACEF(kTraceDebug, "DomainServer.RemoveDomain() Server[%s], Domain[%s]",
            serverName.c_str(), m_domain.c_str());
  const auto found = m_servers.find(treeKey(m_rules, serverName));
  if (found == m_servers.end()) return nullptr;
  // Ownership has to leave the entry before the erase, which would otherwise destroy the server.
  std::unique_ptr<NormalServer> server = std::move(found->second);
  m_servers.erase(found);
  return server;
}

NormalServer* DomainServer::LookupNSByName(const std::string& serverName) const {
  const auto found = m_servers.find(treeKey(m_rules, serverName));
  return found == m_servers.end() ? nullptr : found->second.get();
}

NormalServer* DomainServer::FindNSAfterName(const std::optional<std::string>& name) const {
  // upper_bound finds the first key strictly after the given one: with keys a, c and e, "c" leads
  // to e and "b" to c. A walk that remembers only the name can therefore go on after that server
  // has been removed.
  auto next = name ? m_servers.upper_bound(treeKey(m_rules, *name)) : m_servers.begin();
  for (; next != m_servers.end(); ++next)
    if (next->second) return next->second.get();
  return nullptr;
}

NormalServer* DomainServer::FindNextNS(const NormalServer* server) const {
  auto next = m_servers.begin();
  if (server != nullptr) {
    // The given pointer is only compared, not dereferenced. The search is linear because the map
    // is ordered by name, not by object.
    next = std::find_if(m_servers.begin(), m_servers.end(),
                        [server](const auto& entry) { return entry.second.get() == server; });
    if (next == m_servers.end()) return nullptr;
    ++next;
  }
  for (; next != m_servers.end(); ++next)
    if (next->second) return next->second.get();
  return nullptr;
}

OVEntity* DomainServer::LookupEntityGuid(const char* guid) {
  // The test for an empty own GUID keeps a domain without an identity from matching an empty
  // argument.
  if (const std::string own = EntityGuid(); guid != nullptr && !own.empty() && own == guid) {
    EP_TRACE(kTraceDebug, "Guid is the Guid of this Domain. Command discarded.", 0);
    return this;
  }
  // Asks the servers in key order and returns the server entity itself, whatever entity its own
  // look-up reported.
  for (auto& [key, server] : m_servers)
    if (server && server->LookupEntityGuid(guid) != nullptr) return server.get();
  return nullptr;
}

bool DomainServer::GetGuidAndCertFromRegistry() {
  return loadEntityIdentity(m_keyPath, *this);
}

int DomainServer::SaveGuidAndCertToRegistry() {
  return saveEntityIdentity(m_keyPath, EntityGuid(), EntityCertificate());
}


int DomainServer::RegisterDomainToOV(const char* parentGuid) {
  EP_TRACE(kTraceDebug, "DomainServer.RegisterDomainToOV() begin of function.", 0);
  if (parentGuid == nullptr) return -1;
  char guid[128] = {};
  int status = 0;
  // Remembered to the end of the method: only a newly created GUID has to be written back after
  // the registration.
  const bool stored = GetGuidAndCertFromRegistry();
  if (stored) {
    EP_TRACE(kTraceDebug, "Domain GUID got from registry.", 0);
    std::snprintf(guid, sizeof guid, "%s", EntityGuid().c_str());
  } else {
    EP_TRACE(kTraceDebug, "Domain GUID not got from registry. We'll create a new one.", 0);
    // Passed by address with the buffer's capacity. A non-zero status skips the registration below
    // and becomes the return value.
    int length = sizeof guid;
    status = agent::EN_createGUID(guid, &length);
  }

  // The information server's own status record gives the language to register with.
  protocol::ServerStatusRecord record{};
  nodelink::structServerName self{};
  if (const auto computer = platform::computerName())
    std::snprintf(self.szServerName, sizeof self.szServerName, "%s", computer->c_str());
  self.ServerType = kInformationServerType;
  // A refused or failed request is no reason to give up; the language then comes from the
  // product's own setting. With a count of 1 the 60 s time-out is used unchanged, and since
  // time-outs are retried, the request can wait for a reply twice.
  if (!CCommandSender::ForPort(m_port)->IOCommand(protocol::CMD_GET_SERVER_STATUS_INFO, 1, nullptr, &self, sizeof self,
                        nullptr, 0, nullptr, 0, &record, sizeof record, nullptr, 0, nullptr, true,
                        false, kStatusTimeOutMs))
    record.dwLanguage = windowsLanguageOf(productXwLanguage());

  int result = 0;
  agent::EN_LogHandler* document =
      registrationDocument(guid, platform::toUtf16(kInitialProductVersion),
                           static_cast<WORD>(record.dwLanguage));
  if (document != nullptr && status == 0) {
    const std::string locale = LocaleNameFromLangId(platform::systemDefaultLanguage());
    char* certificate = nullptr;
    for (int attempt = 0; attempt < kRegistrationTries; ++attempt) {
      result = agent::EN_registerDomainEntity(parentGuid, guid, &certificate, m_domain.c_str(),
                                              locale.c_str(), document);
      if (result == 0) {
        EP_TRACEF(kTraceInfo, "EN_registerDomainEntity(%s) success", m_domain.c_str());
        break;
      }
      EP_TRACEF(kTraceError, "EN_registerDomainEntity(%s)=[%d]", m_domain.c_str(), result);
      // Each try may hand out a certificate of its own, so the one from a failed try is released
      // first. Resetting the pointer keeps the release after the loop from freeing it twice.
      if (certificate != nullptr) {
        agent::EN_KHV_Free(certificate);
        certificate = nullptr;
      }
      // A stopping plug-in does not wait out the pause (its threads end within the stop's bound).
      if (stopRequested()) break;
      platform::clock().sleepFor(std::chrono::milliseconds(kRegistrationPauseMs));
    }
    if (result == 0) {
      // Runs only after a successful registration. The first callback tells whether an old GUID
      // belongs to this domain or one of its servers; the second unregisters a domain by its GUID
      // and returns the agent's code. A new GUID is not yet known to the first callback, because
      // SetIdentity follows later.
      checkRegisterEntity(
          kRegEntityDomains, m_domain, guid,
          [this](const std::string& old) { return LookupEntityGuid(old.c_str()) != nullptr; },
          [](const std::string& old) {
            const int unregistered = agent::EN_unregisterDomainEntity(old.c_str(), nullptr);
            EP_TRACEF(kTraceInfo, "EN_unregisterDomainEntity [%s] guid[%s]. return=[%d]", "",
                      old.c_str(), unregistered);
            return unregistered;
          });
      // The log-on's code replaces the registration's 0. A failed log-on is therefore returned as
      // an error although the domain is registered, and RegisterToOV then leaves the servers out.
      result = agent::EN_logonAccountEntityWithIconName(guid, "SLF_PRODUCT_VIGILOR_NETAPP_d.gif");
      if (result != 0)
        EP_TRACEF(kTraceError, "EN_logonAccountEntityWithIconName(%s)=[%d]", m_domain.c_str(),
                  result);
      // Does not depend on the log-on: the agent already knows the new GUID, and without saving it
      // the next call would create another one.
      if (!stored && certificate != nullptr) {
        SetIdentity(guid, certificate);
        SaveGuidAndCertToRegistry();
      }
    }
    if (certificate != nullptr) agent::EN_KHV_Free(certificate);
  }
  if (document != nullptr) agent::EN_FreeHandler(document);
  if (document != nullptr && status != 0) result = status;
  if (result != 0) EP_TRACEF(kTraceError, "Domain[%s] return=[%d]", m_domain.c_str(), result);
  return result;
}

int DomainServer::RegisterToOV(const char* parentGuid, bool registerServers) {
  // The servers are registered under the domain's GUID, so they are skipped when the domain's own
  // registration or log-on failed. The return value is 0 in that case too.
  if (RegisterDomainToOV(parentGuid) != 0 || !registerServers) return 0;
  const std::string guid = EntityGuid();
  for (auto& [key, server] : m_servers)
    if (server) server->RegisterToOV(guid.c_str());
  return 0;
}

int DomainServer::UnregisterSelf() {
  // The agent's answer is not checked, so the stored values are removed even if it fails. The key
  // itself and the identity held in memory stay.
  agent::EN_unregisterDomainEntity(EntityGuid().c_str(), nullptr);
  if (auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, m_keyPath)) {
    for (const char* value : {kEntityGuidValue, kEntityCertValue, kLogIndexValue})
      (void)key->deleteValue(std::string_view(value));
  }
  return 0;
}

int DomainServer::UnregisterFromOV() {
  // Servers go first because they were registered under the domain's GUID, which UnregisterSelf
  // then gives up.
  for (auto& [key, server] : m_servers)
    if (server) server->UnregisterFromOV();
  return UnregisterSelf();
}

int DomainServer::LogOffFromOV() {
  for (auto& [key, server] : m_servers)
    if (server) server->LogOffFromOV();
  return 0;
}

}  // namespace vg::entproduct
