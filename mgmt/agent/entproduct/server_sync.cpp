// The tree synchronisation and the check of "RegEntity.dat"'s server GUIDs.
#include "mgmt/agent/entproduct/server_sync.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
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
#include "mgmt/agent/entproduct/server_generation.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/sdk/ent_conf.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/registry/registry.h"

namespace vg::entproduct {
namespace {

// Compares the entity tree with the registry store by marks: a walk over the store marks what it
// finds, unmarked entities go through a removal queue and unknown servers through an addition
// queue. Registrations found due on the way are collected under the tree guard and made after its
// release. Separately, the GUIDs listed per server in RegEntity.dat are checked against the tree,
// and those that no entity owns are unregistered. The queues and the removed entities share one
// process-wide state whose lock is separate from the tree guard.
constexpr int kReadSeconds = 10;
constexpr int kRemoveReadSeconds = 20;
constexpr int kWriteSeconds = 10;
// Names are cut to this length in the queues, and the buffers of the store walk hold one character
// more, 260, for the terminator.
constexpr std::size_t kNameMax = 259;

// Removal records leave the type at 0, since taking an entity out needs only the names.
struct QueuedServer {
  std::string domain;
  std::string server;  // empty: the whole domain
  DWORD type = 0;
};

// A registration a pass found due. It is made once the guard is given back: a registration may
// wait up to three times 10 s for the management server, and command exports and event-backs
// would give up on the guard meanwhile. The entities stay alive (removed ones are kept until the
// process ends), and only this thread changes the tree's shape.
struct DueRegistration {
  DomainServer* domain = nullptr;
  NormalServer* server = nullptr;  // null: the domain alone
};
using DueRegistrations = std::vector<DueRegistration>;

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
  // Allocated and not deleted, so no destructor frees the removed entities at exit while another
  // thread may still hold one.
  static SyncState* state = new SyncState;  // lives until the process ends
  return *state;
}

// The line buffer of RegEntity.dat: a line longer than this is never written.
constexpr std::size_t kRegEntityLine = 1040;

// Returns the queue's length after the append. Duplicates are not looked for here:
// ProcessAddServerQueue skips a server that its domain already has.
std::size_t AddServerQueue(const std::string& domain, const std::string& server, DWORD type) {
  EP_TRACEF(kTraceDebug, "AddServerQueue Domain[%s],Server[%s]", domain.c_str(), server.c_str());
  std::lock_guard hold(syncState().lock);
  syncState().additions.push_back({domain.substr(0, kNameMax), server.substr(0, kNameMax), type});
  return syncState().additions.size();
}

// Only records the wish and leaves the tree as it is, so a caller can go on iterating over the
// tree while it queues entities from it.
void DeleteServerQueue(const std::string& domain, const std::string& server) {
  EP_TRACEF(kTraceDebug, "DeleteServerQueue Domain[%s],Server[%s]", domain.c_str(),
            server.c_str());
  std::lock_guard hold(syncState().lock);
  syncState().removals.push_back({domain.substr(0, kNameMax), server.substr(0, kNameMax), 0});
}

// The lock is held for the pop alone. The record is processed without it, which lets
// ProcessDeleteServerQueue take the same non-recursive lock inside its loop to store what it
// removed.
std::optional<QueuedServer> takeFront(std::deque<QueuedServer>& queue) {
  std::lock_guard hold(syncState().lock);
  if (queue.empty()) return std::nullopt;
  QueuedServer front = std::move(queue.front());
  queue.pop_front();
  return front;
}

// Goes to the front, so a record that could not be processed keeps its place and is the first one
// tried in the next round.
void putBack(std::deque<QueuedServer>& queue, QueuedServer record) {
  std::lock_guard hold(syncState().lock);
  queue.push_front(std::move(record));
}

// Unregisters a GUID no entity owns any more: through the tree's generation when it has one,
// else through the agent SDK utility library. True when the GUID may be forgotten: under a
// generation only a success counts, the plug-in also takes an entity the server no longer knows.
bool unregisterStaleGuid(const InfoServer& tree, const std::string& guid, int& result) {
  if (ServerGeneration* generation = tree.Rules().servers) {
    result = generation->UnregisterAccount(guid);
    return result == 0;
  }
  result = agent::EN_unregisterAccountEntity(guid.c_str(), nullptr);
  return result == 0 || result == kEntityGone || result == kEntityNotExist;
}

// The store value of a domain's GUID under the tree's generation.
std::string_view domainGuidValue(const InfoServer& tree) {
  if (ServerGeneration* generation = tree.Rules().servers) return generation->GuidValue();
  return kEntityGuidValue;
}

// The domain entity bearing `guid`, or null.
DomainServer* domainWithGuid(InfoServer& tree, const std::string& guid) {
  for (DomainServer* domain = tree.FindNextDomain(nullptr); domain != nullptr;
       domain = tree.FindNextDomain(domain))
    if (platform::equalsNoCase(domain->GetEntityGuid(), guid)) return domain;
  return nullptr;
}

// A new domain entity of the tree's kind (null when it cannot be had).
std::unique_ptr<DomainServer> makeDomain(InfoServer& tree, const std::string& name) {
  try {
    const TreeRules& rules = tree.Rules();
    // As the tree's own domains: the console port is searched per request.
    return rules.makeDomain ? rules.makeDomain(name, tree.Host(), rules)
                            : std::make_unique<DomainServer>(name, tree.Host(), 0, rules);
  } catch (const std::bad_alloc&) {
    // Only an allocation failure becomes null; any other exception passes on to the caller.
    return nullptr;
  }
}

// A new domain entity put into the tree; its registration (alone, without its servers) is due.
DomainServer* addDomain(InfoServer& tree, const std::string& name, DueRegistrations& due) {
  std::unique_ptr<DomainServer> made = makeDomain(tree, name);
  if (made == nullptr) return nullptr;
  EP_TRACEF(kTraceInfo, "add new Domain[%s]", name.c_str());
  (void)tree.AddDomain(name, std::move(made));
  // Ownership went to the tree with the move, so the entity is looked up again; when the name is
  // not found, nothing is noted as due.
  DomainServer* domain = tree.LookupDomainByName(name);
  if (domain == nullptr) return nullptr;
  due.push_back({domain, nullptr});
  // Without this mark a domain made during the store walk would be queued for removal later in the
  // same pass.
  domain->m_present = true;
  return domain;
}

// One server subkey of the store. `domain` is the domain's entity, or null when the tree has
// none yet: a domain made (or found renamed) here is handed back for the domain's other subkeys,
// so it is made and registered once.
void CheckNSofNVOV(InfoServer& tree, const std::string& subkey, const std::string& domainName,
                   DomainServer*& domain, const platform::RegistryKey& domainKey,
                   DueRegistrations& due) {
  EP_TRACEF(kTraceDebug, "check Server[%s], Domain[%s]", subkey.c_str(), domainName.c_str());
  // The last dash separates the name from the type, so the name itself may contain dashes:
  // "SRV-01-3" gives the server "SRV-01" and type 3. A type without digits reads as 0.
  const std::size_t dash = subkey.rfind('-');
  if (dash == std::string::npos) {
    EP_TRACE(kTraceDebug, "CheckNSofNVOV, empty domain,end of function", 0);
    return;
  }
  const std::string serverName = subkey.substr(0, dash);
  const DWORD type = static_cast<DWORD>(std::strtoul(subkey.c_str() + dash + 1, nullptr, 10));

  if (domain == nullptr) {
    // A domain name the tree lacks may be an old domain under a new key. The GUID stored in the
    // key decides: if an entity already bears it, that domain was renamed; if none does, or no
    // GUID is stored, the domain counts as new.
    const std::string guid =
        domainKey.stringValue(domainGuidValue(tree)).valueOr(std::string());
    DomainServer* renamed = guid.empty() ? nullptr : domainWithGuid(tree, guid);
    if (renamed != nullptr) {
      const std::string oldName = renamed->DomainName();
      EP_TRACEF(kTraceInfo, "It is a renamed domain from [%s] to [%s]", oldName.c_str(),
                domainName.c_str());
      // The tree finds domains by name, so the same object is taken out under the old name and
      // added under the new one instead of being made afresh.
      std::unique_ptr<DomainServer> moved = tree.RemoveDomain(oldName);
      if (moved == nullptr) return;
      moved->SetValuesForDomainNameChange(domainName);
      (void)tree.AddDomain(domainName, std::move(moved));
      domain = tree.LookupDomainByName(domainName);
      if (domain == nullptr) return;
      // A rename is noted as due too, so the domain is registered again under its new name once
      // the guard is released.
      due.push_back({domain, nullptr});
      domain->m_present = true;
    } else {
      domain = addDomain(tree, domainName, due);
      // The caller's pointer is still null here, so the domain's next server subkey tries to make
      // the domain again.
      if (domain == nullptr) {
        EP_TRACEF(kTraceError, "[Error] CheckNSofNVOV failed to new DomainServer:[%s]",
                  domainName.c_str());
        return;
      }
    }
  }

  NormalServer* server = domain->LookupNSByName(serverName);
  if (server == nullptr) {
    // The search widens to the whole tree. A server found under another domain has moved and keeps
    // its entity; one without another owning domain is only queued, and its entity is made in the
    // addition step at the end of the pass.
    NormalServer* elsewhere = tree.LookupNSByName(serverName);
    DomainServer* from =
        elsewhere != nullptr ? tree.LookupDomainByName(elsewhere->DomainName()) : nullptr;
    if (from == nullptr || from == domain) {
      (void)AddServerQueue(domainName, serverName, type);
      EP_TRACE(kTraceDebug, "CheckNSofNVOV, a new NS added to server queue! end of function.", 0);
      return;
    }
    EP_TRACEF(kTraceInfo, "It is a moved server [%s]", serverName.c_str());
    EP_TRACEF(kTraceInfo, "Server [%s] is moved from domain [%s] to [%s]", serverName.c_str(),
              from->DomainName().c_str(), domainName.c_str());
    std::unique_ptr<NormalServer> moved = from->RemoveNS(serverName);
    if (moved == nullptr) return;
    // The entity carries its domain's name, and the lookup of `from` above finds the owner through
    // it, so the name has to change together with the owner.
    moved->SetDomainName(domain->DomainName());
    (void)domain->AddNS(serverName, std::move(moved));
    server = domain->LookupNSByName(serverName);
    if (server == nullptr) return;
  }
  EP_TRACEF(kTraceDebug, "Check OK: Server[%s], Domain[%s]. bRegistered[%d]", serverName.c_str(),
            domainName.c_str(), server->Registered() ? 1 : 0);
  // Keeps the server from being queued for removal when the pass looks for unmarked entities.
  server->SetChecked(true);
  // A server that is still unregistered becomes due again in each pass that finds it in the store,
  // which is how a failed registration is retried.
  if (!server->Registered()) {
    EP_TRACEF(kTraceInfo, "Register again: Server[%s], Domain[%s]", serverName.c_str(),
              domainName.c_str());
    due.push_back({domain, server});
  }
}

// The registrations a pass found due, in order (a domain before its servers), without the guard.
void RegisterDue(InfoServer& tree, const DueRegistrations& due) {
  for (const DueRegistration& entry : due) {
    // Checked before each entry because a single registration can take long; a stop signal
    // therefore ends the list between two registrations, not within one.
    if (stopRequested()) return;
    if (entry.server == nullptr) {
      const std::optional<std::string> parent = tree.DomainParentGuid();
      (void)entry.domain->RegisterToOV(parent ? parent->c_str() : nullptr, false);
      continue;
    }
    // The object of a removed server is still alive, so the pointer alone does not show that the
    // server has left the tree.
    if (entry.server->Removed()) continue;
    // Read now and not when the entry was noted: a new domain's own entry stands earlier in the
    // list, so its registration has been tried by the time its servers ask for the GUID.
    const std::string domainGuid = entry.domain->GetEntityGuid();
    (void)entry.server->RegisterToOV(domainGuid.c_str());
  }
}

// The removed domains' GUIDs are returned for their unregistration, made without the guard.
std::vector<std::pair<std::string, std::string>> ProcessDeleteServerQueue(InfoServer& tree) {
  std::vector<std::pair<std::string, std::string>> removedDomains;  // name, GUID
  while (const auto record = takeFront(syncState().removals)) {
    EP_TRACEF(kTraceDebug, "process Domain[%s], Server[%s]", record->domain.c_str(),
              record->server.c_str());
    DomainServer* domain = tree.LookupDomainByName(record->domain);
    // The record is dropped and not put back, since a domain that the tree does not have leaves
    // nothing to remove.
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
      // Marked before it is stored, so a thread that still holds the pointer can tell that the
      // entity has left the tree.
      server->SetRemoved();
      std::lock_guard hold(syncState().lock);
      syncState().removedServers.push_back(std::move(server));
      continue;
    }
    EP_TRACEF(kTraceInfo, "Remove Domain[%s]", record->domain.c_str());
    std::unique_ptr<DomainServer> removed = tree.RemoveDomain(record->domain);
    if (removed == nullptr) continue;
    // Name and GUID are copied out while `removed` still owns the entity; the push_back at the end
    // of the loop leaves that pointer null.
    removedDomains.emplace_back(record->domain, removed->GetEntityGuid());
    // Its servers go with it: their own sends stop.
    for (NormalServer* server = removed->FindNextNS(nullptr); server != nullptr;
         server = removed->FindNextNS(server))
      server->SetRemoved();
    std::lock_guard hold(syncState().lock);
    syncState().removedDomains.push_back(std::move(removed));
  }
  return removedDomains;
}

// Expects the guard to be released, as these calls go to the management side. A failure is only
// logged: the domain has left the tree already and its record is not queued again.
void UnregisterRemovedDomains(InfoServer& tree,
                              const std::vector<std::pair<std::string, std::string>>& domains) {
  for (const auto& [name, guid] : domains) {
    int result = 0;
    if (ServerGeneration* generation = tree.Rules().servers) {
      EP_TRACEF(kTraceDebug, "Commented EN_unregisterDomainEntity((%s), NULL)", guid.c_str());
      result = generation->UnregisterAccount(guid);
    } else {
      result = agent::EN_unregisterDomainEntity(guid.c_str(), nullptr);
    }
    EP_TRACEF(kTraceInfo, "ProcessDeleteServerQueue, Domain[%s]. EN_unregisterDomainEntity()=[%d]",
              name.c_str(), result);
  }
}

// A new server entity of the tree's kind (null when it cannot be had).
std::unique_ptr<NormalServer> makeServer(const InfoServer& tree,
                                         const nodelink::structServerName& name,
                                         const std::string& domain, int port) {
  try {
    const TreeRules& rules = tree.Rules();
    return rules.makeServer ? rules.makeServer(name, domain, port, rules)
                            : std::make_unique<NormalServer>(name, domain, port, rules.answers,
                                                             rules.servers);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Works the queue off until it is empty or memory runs out. Entities are only made and put into
// the tree here, under the caller's write guard; what must be registered is noted in `due`, with a
// new domain ahead of its servers because addDomain notes it first.
void ProcessAddServerQueue(InfoServer& tree, DueRegistrations& due) {
  while (auto record = takeFront(syncState().additions)) {
    EP_TRACEF(kTraceDebug, "process Domain[%s], Server[%s]", record->domain.c_str(),
              record->server.c_str());
    if (record->domain.empty()) continue;
    DomainServer* domain = tree.LookupDomainByName(record->domain);
    if (domain == nullptr) domain = addDomain(tree, record->domain, due);
    if (domain == nullptr) {
      // Out of memory: this record and the ones behind it wait for the next round.
      EP_TRACEF(kTraceError, "[Error] ProcessAddServerQueue failed to new DomainServer:[%s]",
                record->domain.c_str());
      putBack(syncState().additions, std::move(*record));
      return;
    }
    domain->m_present = true;
    // An empty server name asks for the domain alone, and a server that is already there makes the
    // record a duplicate; in both cases nothing is left to do.
    if (record->server.empty() || domain->LookupNSByName(record->server) != nullptr) continue;
    nodelink::structServerName name{};
    // At most 51 characters are copied, and the bytes after them stay zero because the structure
    // was value-initialised.
    const std::string cut = record->server.substr(0, 51);
    std::memcpy(name.szServerName, cut.data(), cut.size());
    // Only the low byte of the type is kept: 3 stays 3, while 257 would become 1.
    name.ServerType = static_cast<BYTE>(record->type & 0xFFu);
    auto server = makeServer(tree, name, record->domain, domain->InfoServerPort());
    if (server == nullptr) {
      EP_TRACEF(kTraceError, "[Error] ProcessAddServerQueue failed to new NormalServer:[%s]",
                record->server.c_str());
      putBack(syncState().additions, std::move(*record));
      return;
    }
    server->SetChecked(true);
    EP_TRACEF(kTraceInfo, "add new Server[%s] type[%u], Domain[%s]", record->server.c_str(),
              record->type, record->domain.c_str());
    // Kept to recognise the entity after its ownership has moved into the domain.
    NormalServer* added = server.get();
    (void)domain->AddNS(record->server, std::move(server));
    // The pointer is only compared, not followed: if the domain holds something else under this
    // name, the new entity was not taken in and there is nothing to register.
    if (domain->LookupNSByName(record->server) != added) continue;
    due.push_back({domain, added});
  }
}

}  // namespace

void InfoServer::CheckAllRegisterEntity() {
  const std::string path = regEntityPath();
  if (path.empty()) {
    EP_TRACE(kTraceError, "[Error] CheckAllRegisterEntity(), get RegEntity.dat path failed!", 0);
    return;
  }
  // What the tree owns, read under the guard; the unregistrations are made without it.
  struct Line {
    std::string name;
    std::string line;
    bool serverFound = false;
    std::string serverGuid;
  };
  std::vector<Line> lines;
  std::vector<std::string> owned;
  if (!entityTreeGuard().WaitToRead(kReadSeconds)) {
    EP_TRACE(kTraceError, "SynchronizeVGLRwithNVOV(), wait timeout", 0);
    return;
  }
  for (const std::string& name : platform::ini::keyNames(path, kRegEntityServers)) {
    EP_TRACEF(kTraceDebug, "check server [%s]", name.c_str());
    Line entry{name, platform::ini::readString(path, kRegEntityServers, name, "")};
    if (entry.line.empty()) continue;
    // The two cases need different facts. With an entity of this name, its current GUID is the one
    // to keep. Without one, each GUID on the line is looked up in the whole tree, since an entity
    // of another name may bear it.
    if (const NormalServer* server = LookupNSByName(name)) {
      entry.serverFound = true;
      entry.serverGuid = server->GetEntityGuid();
    } else {
      // Each GUID is ended by a bar: "A|B|" yields A and B. Text after the last bar is not looked
      // at, so the "C" of "A|B|C" is ignored here and in the loop below.
      for (std::size_t start = 0, bar = entry.line.find('|'); bar != std::string::npos;
           start = bar + 1, bar = entry.line.find('|', start)) {
        const std::string guid = entry.line.substr(start, bar - start);
        if (LookupEntityGuid(guid.c_str()) != nullptr) owned.push_back(guid);
      }
    }
    lines.push_back(std::move(entry));
  }
  entityTreeGuard().Release();

  for (const Line& entry : lines) {
    std::string next;
    auto keep = [&](const std::string& guid) {
      // The new entry and its bar must keep the line below 1040 characters. With GUIDs of 36
      // characters each entry takes 37: 28 of them make 1036, and a 29th would reach 1073 and is
      // left out.
      if (next.size() + guid.size() + 1 >= kRegEntityLine) {
        EP_TRACEF(kTraceInfo, "[Warning] String truncation did occur, szSave=[%s], ptrA=[%s]",
                  next.c_str(), guid.c_str());
        return;
      }
      next += guid + "|";
    };
    for (std::size_t start = 0, bar = entry.line.find('|'); bar != std::string::npos;
         start = bar + 1, bar = entry.line.find('|', start)) {
      const std::string guid = entry.line.substr(start, bar - start);
      if (entry.serverFound && platform::equalsNoCase(guid, entry.serverGuid)) {
        keep(guid);
        continue;
      }
      // Dropped from this line without an unregistration, because an entity under another name
      // still uses the GUID and would lose its registration.
      if (!entry.serverFound &&
          std::find(owned.begin(), owned.end(), guid) != owned.end())
        continue;
      int result = 0;
      const bool gone = unregisterStaleGuid(*this, guid, result);
      EP_TRACEF(kTraceInfo,
                "CheckAllRegisterEntity(), Pro_Unregister_Account_Entity server[%s] guid[%s]. "
                "return=[%d]",
                entry.name.c_str(), guid.c_str(), result);
      // A GUID whose unregistration did not succeed goes back into the line, so the next check
      // finds it there and tries again.
      if (!gone) keep(guid);
    }
    if (next.empty())
      (void)platform::ini::writeString(path, kRegEntityServers, entry.name, std::nullopt);
    else
      (void)platform::ini::writeString(path, kRegEntityServers, entry.name,
                                       std::string_view(next));
  }
}

// Takes the guard four times: to read for the store walk, to read for the search for unmarked
// entities, to write for the removals and to write for the additions. Calls that may wait for the
// management server lie between these stretches, after a release.
void SynchronizeVGLRwithNVOV(InfoServer& tree) {
  EP_TRACE(kTraceDebug, "SynchronizeVGLRwithNVOV(), begin of function.", 0);
  EntityTreeGuard& guard = entityTreeGuard();
  if (!guard.WaitToRead(kReadSeconds)) {
    EP_TRACE(kTraceError, "SynchronizeVGLRwithNVOV(), wait timeout", 0);
    return;
  }
  DueRegistrations due;
  // Clears the marks of the previous pass. Whatever the walk below does not mark again counts as
  // vanished from the store.
  for (DomainServer* domain = tree.FindNextDomain(nullptr); domain != nullptr;
       domain = tree.FindNextDomain(domain)) {
    domain->m_present = false;
    for (NormalServer* server = domain->FindNextNS(nullptr); server != nullptr;
         server = domain->FindNextNS(server))
      server->SetChecked(false);
  }
  // The path made for an empty domain name, less its last character, is opened as the key whose
  // subkeys are the domains.
  const std::string storePath = domainKeyPath("");
  const auto store = platform::RegistryKey::open(
      platform::RootKey::LocalMachine, storePath.substr(0, storePath.size() - 1));
  if (store) {
    for (DWORD index = 0;; ++index) {
      char name[kNameMax + 1];
      // Goes in as the buffer's size and comes back as the length of the name, so it has to be set
      // anew for each subkey.
      DWORD length = sizeof name;
      if (!store->enumSubkey(index, name, &length)) break;
      const std::string domainName(name, length);
      DomainServer* domain = tree.LookupDomainByName(domainName);
      // The domain's key alone is enough to keep a known domain, even without server subkeys. An
      // unknown domain is made only when CheckNSofNVOV meets a server subkey under it.
      if (domain != nullptr) domain->m_present = true;
      const auto domainKey = store->openSubkey(std::string_view(domainName));
      if (!domainKey) continue;
      for (DWORD server = 0;; ++server) {
        char subkey[kNameMax + 1];
        DWORD subkeyLength = sizeof subkey;
        if (!domainKey->enumSubkey(server, subkey, &subkeyLength)) break;
        CheckNSofNVOV(tree, std::string(subkey, subkeyLength), domainName, domain, *domainKey,
                      due);
      }
    }
  }
  guard.Release();
  RegisterDue(tree, due);
  // RegisterDue leaves the list as it is; without this the second call at the end would register
  // these entries again.
  due.clear();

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
    // Queued behind its own unmarked servers, so that their records still find the domain in the
    // tree when the queue is worked off in order.
    if (!domain->m_present) {
      EP_TRACEF(kTraceDebug, "Domain[%s]. call EN_unregisterDomainEntity",
                domain->DomainName().c_str());
      DeleteServerQueue(domain->DomainName(), "");
    }
  }
  guard.Release();

  EP_TRACE(kTraceDebug, "before ProcessDeleteServerQueue", 0);
  if (!guard.WaitToWrite(kWriteSeconds)) return;
  const auto removedDomains = ProcessDeleteServerQueue(tree);
  guard.Release();
  // Needs the names and GUIDs returned by the removal step, since the domains can no longer be
  // found in the tree.
  UnregisterRemovedDomains(tree, removedDomains);
  EP_TRACE(kTraceDebug, "before ProcessAddServerQueue", 0);
  if (!guard.WaitToWrite(kWriteSeconds)) return;
  ProcessAddServerQueue(tree, due);
  guard.Release();
  RegisterDue(tree, due);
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

// A removed domain counts as one: the servers that were still in it stay inside it and are not
// counted separately.
std::size_t removedEntities() {
  std::lock_guard hold(syncState().lock);
  return syncState().removedServers.size() + syncState().removedDomains.size();
}

}  // namespace vg::entproduct
