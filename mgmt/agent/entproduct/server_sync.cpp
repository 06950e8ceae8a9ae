// The tree synchronisation and the check of "RegEntity.dat"'s server GUIDs.
#include "mgmt/agent/entproduct/server_sync.h"

#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "mgmt/agent/entproduct/domain_server.h"
#include "mgmt/agent/entproduct/entity_registration.h"
#include "mgmt/agent/entproduct/info_server.h"
#include "mgmt/agent/entproduct/normal_server.h"
#include "mgmt/agent/entproduct/product_state.h"
#include "mgmt/agent/entproduct/product_trace.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/sdk/ent_conf.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/registry/registry.h"

namespace vg::entproduct {
namespace {

constexpr int kReadSeconds = 10;
constexpr int kRemoveReadSeconds = 20;
constexpr int kWriteSeconds = 10;
constexpr std::size_t kNameMax = 259;

struct QueuedServer {
  std::string domain;
  std::string server;  // empty: the whole domain
  DWORD type = 0;
};

// The queues and the removed entities; used by the sync thread (the lock only keeps the test
// read-outs safe).
struct SyncState {
  std::mutex lock;
  std::deque<QueuedServer> additions;
  std::deque<QueuedServer> removals;
  std::vector<std::unique_ptr<NormalServer>> removedServers;
  std::vector<std::unique_ptr<DomainServer>> removedDomains;
};

SyncState& syncState() {
  static SyncState* state = new SyncState;  // lives until the process ends
  return *state;
}

std::string agentGuid() {
  char* guid = nullptr;
  if (mgmt::EN_getConfigData("ENTITY_guid", &guid) != 0 || guid == nullptr) return {};
  return guid;
}

std::size_t AddServerQueue(const std::string& domain, const std::string& server, DWORD type) {
  EP_TRACEF(kTraceDebug, "AddServerQueue Domain[%s],Server[%s]", domain.c_str(), server.c_str());
  std::lock_guard hold(syncState().lock);
  syncState().additions.push_back({domain.substr(0, kNameMax), server.substr(0, kNameMax), type});
  return syncState().additions.size();
}

void DeleteServerQueue(const std::string& domain, const std::string& server) {
  EP_TRACEF(kTraceDebug, "DeleteServerQueue Domain[%s],Server[%s]", domain.c_str(),
            server.c_str());
  std::lock_guard hold(syncState().lock);
  syncState().removals.push_back({domain.substr(0, kNameMax), server.substr(0, kNameMax), 0});
}

std::optional<QueuedServer> takeFront(std::deque<QueuedServer>& queue) {
  std::lock_guard hold(syncState().lock);
  if (queue.empty()) return std::nullopt;
  QueuedServer front = std::move(queue.front());
  queue.pop_front();
  return front;
}

// The domain entity bearing `guid`, or null.
DomainServer* domainWithGuid(InfoServer& tree, const std::string& guid) {
  for (DomainServer* domain = tree.FindNextDomain(nullptr); domain != nullptr;
       domain = tree.FindNextDomain(domain))
    if (platform::equalsNoCase(domain->GetEntityGuid(), guid)) return domain;
  return nullptr;
}

// A new domain entity put into the tree and registered under the agent without its servers.
DomainServer* addDomain(InfoServer& tree, const std::string& name) {
  // As the tree's own domains: the console port is searched per request.
  auto made = std::make_unique<DomainServer>(name, tree.Host(), 0);
  EP_TRACEF(kTraceInfo, "add new Domain[%s]", name.c_str());
  DomainServer* domain = made.get();
  (void)tree.AddDomain(name, std::move(made));
  domain = tree.LookupDomainByName(name);
  if (domain == nullptr) return nullptr;
  (void)domain->RegisterToOV(agentGuid().c_str(), false);
  domain->m_present = true;
  return domain;
}

// One server subkey of the store. `domain` is the domain's entity, or null when the tree has
// none yet: a domain made (or found renamed) here is handed back for the domain's other subkeys,
// so it is made and registered once.
void CheckNSofNVOV(InfoServer& tree, const std::string& subkey, const std::string& domainName,
                   DomainServer*& domain, const platform::RegistryKey& domainKey) {
  EP_TRACEF(kTraceDebug, "check Server[%s], Domain[%s]", subkey.c_str(), domainName.c_str());
  const std::size_t dash = subkey.rfind('-');
  if (dash == std::string::npos) return;
  const std::string serverName = subkey.substr(0, dash);
  const DWORD type = static_cast<DWORD>(std::strtoul(subkey.c_str() + dash + 1, nullptr, 10));

  if (domain == nullptr) {
    const std::string guid =
        domainKey.stringValue(std::string_view(kEntityGuidValue)).valueOr(std::string());
    DomainServer* renamed = guid.empty() ? nullptr : domainWithGuid(tree, guid);
    if (renamed != nullptr) {
      const std::string oldName = renamed->DomainName();
      EP_TRACEF(kTraceInfo, "It is a renamed domain from [%s] to [%s]", oldName.c_str(),
                domainName.c_str());
      std::unique_ptr<DomainServer> moved = tree.RemoveDomain(oldName);
      if (moved == nullptr) return;
      moved->SetValuesForDomainNameChange(domainName);
      (void)tree.AddDomain(domainName, std::move(moved));
      domain = tree.LookupDomainByName(domainName);
      if (domain == nullptr) return;
      (void)domain->RegisterToOV(agentGuid().c_str(), false);
      domain->m_present = true;
    } else {
      domain = addDomain(tree, domainName);
      if (domain == nullptr) {
        EP_TRACEF(kTraceError, "failed to new DomainServer[%s]", domainName.c_str());
        return;
      }
    }
  }

  NormalServer* server = domain->LookupNSByName(serverName);
  if (server == nullptr) {
    NormalServer* elsewhere = tree.LookupNSByName(serverName);
    DomainServer* from =
        elsewhere != nullptr ? tree.LookupDomainByName(elsewhere->DomainName()) : nullptr;
    if (from == nullptr || from == domain) {
      (void)AddServerQueue(domainName, serverName, type);
      return;
    }
    EP_TRACEF(kTraceInfo, "It is a moved server [%s]", serverName.c_str());
    EP_TRACEF(kTraceInfo, "Server [%s] is moved from domain [%s] to [%s]", serverName.c_str(),
              from->DomainName().c_str(), domainName.c_str());
    std::unique_ptr<NormalServer> moved = from->RemoveNS(serverName);
    if (moved == nullptr) return;
    moved->SetDomainName(domain->DomainName());
    (void)domain->AddNS(serverName, std::move(moved));
    server = domain->LookupNSByName(serverName);
    if (server == nullptr) return;
  }
  EP_TRACEF(kTraceDebug, "Check OK: Server[%s], Domain[%s]. bRegistered[%d]", serverName.c_str(),
            domainName.c_str(), server->Registered() ? 1 : 0);
  server->SetChecked(true);
  if (!server->Registered()) {
    EP_TRACEF(kTraceInfo, "Register again: Server[%s], Domain[%s]", serverName.c_str(),
              domainName.c_str());
    (void)server->RegisterToOV(domain->GetEntityGuid().c_str());
  }
}

void ProcessDeleteServerQueue(InfoServer& tree) {
  while (const auto record = takeFront(syncState().removals)) {
    EP_TRACEF(kTraceDebug, "process Domain[%s], Server[%s]", record->domain.c_str(),
              record->server.c_str());
    DomainServer* domain = tree.LookupDomainByName(record->domain);
    if (domain == nullptr) {
      EP_TRACEF(kTraceError, "Domain not found! Server[%s], Domain[%s]", record->server.c_str(),
                record->domain.c_str());
      continue;
    }
    if (!record->server.empty()) {
      std::unique_ptr<NormalServer> server = domain->RemoveNS(record->server);
      if (server == nullptr) continue;
      EP_TRACEF(kTraceInfo, "Remove Server[%s], Domain[%s]", record->server.c_str(),
                record->domain.c_str());
      server->SetRemoved();
      std::lock_guard hold(syncState().lock);
      syncState().removedServers.push_back(std::move(server));
      continue;
    }
    const int result = agent::EN_unregisterDomainEntity(domain->GetEntityGuid().c_str(), nullptr);
    EP_TRACEF(kTraceInfo, "Domain[%s]. EN_unregisterDomainEntity()=[%d]", record->domain.c_str(),
              result);
    EP_TRACEF(kTraceInfo, "Remove Domain[%s]", record->domain.c_str());
    std::unique_ptr<DomainServer> removed = tree.RemoveDomain(record->domain);
    if (removed == nullptr) continue;
    // Its servers go with it: their own sends stop.
    for (NormalServer* server = removed->FindNextNS(nullptr); server != nullptr;
         server = removed->FindNextNS(server))
      server->SetRemoved();
    std::lock_guard hold(syncState().lock);
    syncState().removedDomains.push_back(std::move(removed));
  }
}

void ProcessAddServerQueue(InfoServer& tree) {
  while (const auto record = takeFront(syncState().additions)) {
    EP_TRACEF(kTraceDebug, "process Domain[%s], Server[%s]", record->domain.c_str(),
              record->server.c_str());
    if (record->domain.empty()) continue;
    DomainServer* domain = tree.LookupDomainByName(record->domain);
    if (domain == nullptr) domain = addDomain(tree, record->domain);
    if (domain == nullptr) continue;
    domain->m_present = true;
    if (record->server.empty() || domain->LookupNSByName(record->server) != nullptr) continue;
    nodelink::structServerName name{};
    const std::string cut = record->server.substr(0, 51);
    std::memcpy(name.szServerName, cut.data(), cut.size());
    name.ServerType = static_cast<BYTE>(record->type & 0xFFu);
    auto server = std::make_unique<NormalServer>(name, record->domain, domain->InfoServerPort());
    server->SetChecked(true);
    EP_TRACEF(kTraceInfo, "add new Server[%s] type[%u], Domain[%s]", record->server.c_str(),
              record->type, record->domain.c_str());
    NormalServer* added = server.get();
    (void)domain->AddNS(record->server, std::move(server));
    if (domain->LookupNSByName(record->server) != added) continue;
    (void)added->RegisterToOV(domain->GetEntityGuid().c_str());
  }
}

}  // namespace

void InfoServer::CheckAllRegisterEntity() {
  const std::string path = regEntityPath();
  if (path.empty()) {
    EP_TRACE(kTraceError, "get RegEntity.dat failed ", 0);
    return;
  }
  if (!entityTreeGuard().WaitToRead(kReadSeconds)) return;
  for (const std::string& name : platform::ini::keyNames(path, kRegEntityServers)) {
    EP_TRACEF(kTraceDebug, "check server [%s]", name.c_str());
    const std::string line = platform::ini::readString(path, kRegEntityServers, name, "");
    if (line.empty()) continue;
    NormalServer* server = LookupNSByName(name);
    std::string next;
    std::size_t start = 0;
    for (std::size_t bar = line.find('|'); bar != std::string::npos;
         bar = line.find('|', start)) {
      const std::string guid = line.substr(start, bar - start);
      start = bar + 1;
      if (server != nullptr && platform::equalsNoCase(guid, server->GetEntityGuid())) {
        next += guid + "|";
        continue;
      }
      if (server == nullptr && LookupEntityGuid(guid.c_str()) != nullptr) continue;
      const int result = agent::EN_unregisterAccountEntity(guid.c_str(), nullptr);
      EP_TRACEF(kTraceInfo, "EN_unregisterAccountEntity server[%s] guid[%s]. return=[%d]",
                name.c_str(), guid.c_str(), result);
      if (result != 0 && result != kEntityGone && result != kEntityNotExist) next += guid + "|";
    }
    if (next.empty())
      (void)platform::ini::writeString(path, kRegEntityServers, name, std::nullopt);
    else
      (void)platform::ini::writeString(path, kRegEntityServers, name, std::string_view(next));
  }
  entityTreeGuard().Release();
}

void SynchronizeVGLRwithNVOV(InfoServer& tree) {
  EP_TRACE(kTraceDebug, "begin of function. version[2004.12.20] last", 0);
  EntityTreeGuard& guard = entityTreeGuard();
  if (!guard.WaitToRead(kReadSeconds)) {
    EP_TRACE(kTraceError, "wait timeout", 0);
    return;
  }
  for (DomainServer* domain = tree.FindNextDomain(nullptr); domain != nullptr;
       domain = tree.FindNextDomain(domain)) {
    domain->m_present = false;
    for (NormalServer* server = domain->FindNextNS(nullptr); server != nullptr;
         server = domain->FindNextNS(server))
      server->SetChecked(false);
  }
  const std::string storePath = domainKeyPath("");
  const auto store = platform::RegistryKey::open(
      platform::RootKey::LocalMachine, storePath.substr(0, storePath.size() - 1));
  if (store) {
    for (DWORD index = 0;; ++index) {
      char name[kNameMax + 1];
      DWORD length = sizeof name;
      if (!store->enumSubkey(index, name, &length)) break;
      const std::string domainName(name, length);
      DomainServer* domain = tree.LookupDomainByName(domainName);
      if (domain != nullptr) domain->m_present = true;
      const auto domainKey = store->openSubkey(std::string_view(domainName));
      if (!domainKey) continue;
      for (DWORD server = 0;; ++server) {
        char subkey[kNameMax + 1];
        DWORD subkeyLength = sizeof subkey;
        if (!domainKey->enumSubkey(server, subkey, &subkeyLength)) break;
        CheckNSofNVOV(tree, std::string(subkey, subkeyLength), domainName, domain, *domainKey);
      }
    }
  }
  guard.Release();

  EP_TRACE(kTraceDebug, "Start to remove duplicated nodes", 0);
  if (!guard.WaitToRead(kRemoveReadSeconds)) return;
  for (DomainServer* domain = tree.FindNextDomain(nullptr); domain != nullptr;
       domain = tree.FindNextDomain(domain)) {
    for (NormalServer* server = domain->FindNextNS(nullptr); server != nullptr;
         server = domain->FindNextNS(server)) {
      if (server->Checked()) continue;
      EP_TRACEF(kTraceDebug, "Server[%s], Domain[%s]. call EN_unregisterAccountEntity",
                server->ServerName().c_str(), domain->DomainName().c_str());
      DeleteServerQueue(domain->DomainName(), server->ServerName());
    }
    if (!domain->m_present) {
      EP_TRACEF(kTraceDebug, "Domain[%s]. call EN_unregisterDomainEntity",
                domain->DomainName().c_str());
      DeleteServerQueue(domain->DomainName(), "");
    }
  }
  guard.Release();

  EP_TRACE(kTraceDebug, "before ProcessDeleteServerQueue", 0);
  if (!guard.WaitToWrite(kWriteSeconds)) return;
  ProcessDeleteServerQueue(tree);
  guard.Release();
  EP_TRACE(kTraceDebug, "before ProcessAddServerQueue", 0);
  if (!guard.WaitToWrite(kWriteSeconds)) return;
  ProcessAddServerQueue(tree);
  guard.Release();
  EP_TRACE(kTraceDebug, "end of function", 0);
}

std::size_t pendingAdditions() {
  std::lock_guard hold(syncState().lock);
  return syncState().additions.size();
}

std::size_t pendingRemovals() {
  std::lock_guard hold(syncState().lock);
  return syncState().removals.size();
}

std::size_t removedEntities() {
  std::lock_guard hold(syncState().lock);
  return syncState().removedServers.size() + syncState().removedDomains.size();
}

}  // namespace vg::entproduct
