// The domain and server store.
#include "infohub/data/information_server_store.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "common/home_key_path.h"
#include "common/crypt_text.h"
#include "infohub/data/reg_util.h"
#include "infohub/data/server_names.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/registry/key_names.h"

namespace vg::infohub {
namespace {

// FindServerType's answer when no domain gives a match. A store that cannot be loaded ends in this
// code too, as the method does not tell failed lookups apart.
constexpr DWORD kNotInAnyDomain = 0xFFFFFFFF;
constexpr std::size_t kNsIdSize = 16;
constexpr std::size_t kPairingKeyLength = 32;
// The stored CryptText is read back into 128-byte buffers.
constexpr std::size_t kPairingKeyBuffer = 128;

// The registry's compare form of a name (platform::foldName of its UTF-16 form); ASCII names,
// the usual ones, without the conversion.
std::string Fold(std::string_view name) {
  // Two bytes per character, high byte first: "ab1" becomes 00 41 00 42 00 31. Both paths must
  // give the same form, because their results are compared as keys of the same maps. An empty name
  // folds to an empty string.
  std::string folded(name.size() * 2, '\0');
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // One byte outside ASCII drops the work done so far and sends the whole name through the full
    // conversion, so a key is never folded half one way and half the other.
    if (c >= 0x80) return platform::foldName(platform::toUtf16(name));
    folded[2 * i + 1] = static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
  }
  return folded;
}

std::string HomePath() {
  return platform::toUtf8(common::kHomeKeyPath);
}

template <typename... Args>
void TraceInfo(std::string_view format, const Args&... args) {
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, format, args...);
}

template <typename... Args>
void TraceError(std::string_view format, const Args&... args) {
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError, format, args...);
}

// The zero fill clears what the field held and ends shorter names. A name of 52 bytes or more is
// cut and fills the field without a terminator, so readers must bound their read by the field's
// size.
void FillName(char (&field)[52], std::string_view name) {
  std::memset(field, 0, sizeof(field));
  std::memcpy(field, name.data(), std::min(name.size(), sizeof(field)));
}

// Drops the pairing key from the request's record. The type and the three bytes after it are
// copied as one block to offset 52, directly behind the name field.
structServerName ServerRecord(const structServerNameKey& server) {
  structServerName record{};
  std::memcpy(record.szServerName, server.szServerName, sizeof(record.szServerName));
  const BYTE* tail = &server.ServerType;
  std::memcpy(reinterpret_cast<BYTE*>(&record) + 52, tail, 4);
  return record;
}

}  // namespace

std::string InformationServerKeyPath() {
  return HomePath() + "\\InformationServer";
}

// Nothing is read from the registry here; the first method that calls EnsureLoaded builds the
// index.
InformationServerStore::InformationServerStore(CDatabaseManage& dataMan)
    : m_dataMan(dataMan), m_rootPath(InformationServerKeyPath()) {}

// Creates the store's root key, or deletes it with all domains and servers when remove is set. The
// index is dropped first in both cases, so the next call reads what the registry then holds.
BOOL InformationServerStore::InitRegistryKey(bool remove) {
  std::lock_guard lock(*this);
  m_loaded = false;
  if (remove) return CRegUtil::DeleteRegistryKey(HomePath(), "InformationServer");
  CRegUtil reg;
  return reg.CreateKey({}, m_rootPath);
}

// Only marks the index as stale; the next EnsureLoaded reads the registry again. Changes made to
// these keys by other code stay unseen until then, because a loaded index is not compared with the
// registry.
void InformationServerStore::ReloadKeys() {
  std::lock_guard lock(*this);
  m_loaded = false;
}

// Builds the index from the two key levels below the root: domains, then their server keys. The
// caller holds the store's lock. m_loaded is set only after the last key, so a failure halfway
// leaves maps that nobody may use and that the next call clears and fills anew. A reload
// invalidates each Domain pointer taken before it.
DWORD InformationServerStore::EnsureLoaded() {
  if (m_loaded) return err::kSuccess;
  auto root = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                          std::string_view(m_rootPath));
  if (!root) return err::kStoreKeyMissing;
  m_domains.clear();
  m_serverDomains.clear();
  for (DWORD d = 0;; ++d) {
    auto domainName = root->subkeyName(d);
    if (!domainName) {
      // Only "no more items" is the normal end. Another code must fail the load, or a partly read
      // list would pass for the whole store.
      if (domainName.code() == err::kNoMoreItems) break;
      return err::kStoreKeyMissing;
    }
    const std::string name = platform::toUtf8(*domainName);
    // The map key is the folded name, so lookups ignore case; domain.name keeps the stored
    // spelling, from which the registry paths are built.
    Domain& domain = m_domains[Fold(name)];
    domain.name = name;
    auto key = root->openSubkey(std::u16string_view(*domainName));
    if (!key) return err::kStoreKeyMissing;
    for (DWORD s = 0;; ++s) {
      auto serverKey = key->subkeyName(s);
      if (!serverKey) {
        if (serverKey.code() == err::kNoMoreItems) break;
        return err::kStoreKeyMissing;
      }
      IndexServer(domain, platform::toUtf8(*serverKey));
    }
  }
  m_loaded = true;
  return err::kSuccess;
}

// The pointer refers into m_domains: use it only under the lock, and not after the domain is
// erased or the index reloaded.
InformationServerStore::Domain* InformationServerStore::FindDomain(std::string_view name) {
  auto found = m_domains.find(Fold(name));
  return found == m_domains.end() ? nullptr : &found->second;
}

// Finds a server without walking the domains, through the map from folded key name to the domains
// that hold it. If several do, the first of the set is taken. at() throws for a domain that
// m_domains lacks, so both maps must change together.
InformationServerStore::Domain* InformationServerStore::DomainOfKey(std::string_view keyName) {
  auto found = m_serverDomains.find(Fold(keyName));
  if (found == m_serverDomains.end() || found->second.empty()) return nullptr;
  return &m_domains.at(*found->second.begin());
}

// The one place that adds a server to both maps. Adding a key that is already there replaces its
// stored spelling and leaves the domain set as it is. It does not touch the registry; callers
// change that first.
void InformationServerStore::IndexServer(Domain& domain, const std::string& keyName) {
  const std::string folded = Fold(keyName);
  domain.servers[folded] = keyName;
  m_serverDomains[folded].insert(Fold(domain.name));
}

// Counterpart of IndexServer. A server key may also be held by other domains, so only this domain
// leaves the set, and the set goes when it is empty. Callers walking domain.servers need a copy of
// it, as this erases from that map.
void InformationServerStore::UnindexServer(Domain& domain, const std::string& keyName) {
  const std::string folded = Fold(keyName);
  domain.servers.erase(folded);
  auto found = m_serverDomains.find(folded);
  if (found == m_serverDomains.end()) return;
  found->second.erase(Fold(domain.name));
  if (found->second.empty()) m_serverDomains.erase(found);
}

// The methods here call this after their own lock scope has ended, so they do not hold the store
// during the backup. The result is dropped: a failed backup does not undo or fail the change that
// was made.
void InformationServerStore::AutoBackup() {
  (void)m_dataMan.DoBackupAgent(nullptr, 1, true);
}

// count is the room in records on entry and the number of domains on return; a null array asks for
// the number only. With three domains and room for two, two records are filled, count becomes 3
// and the code is kMoreData. If loading fails, count stays as it was.
DWORD InformationServerStore::GetAllDomainName(structServerName* domains, DWORD* count) {
  std::lock_guard lock(*this);
  if (const DWORD loaded = EnsureLoaded(); loaded != err::kSuccess) return loaded;
  const DWORD capacity = *count;
  *count = static_cast<DWORD>(m_domains.size());
  if (domains == nullptr) return err::kSuccess;
  DWORD filled = 0;
  for (const auto& [folded, domain] : m_domains) {
    if (filled == capacity) return err::kMoreData;
    structServerName& item = domains[filled++];
    item = {};
    FillName(item.szServerName, domain.name);
    const DWORD servers = static_cast<DWORD>(domain.servers.size());
    // In a domain's record the four bytes behind the name carry the number of its servers, where a
    // server's record has its type. GetAllServer reads them back from the same offset.
    std::memcpy(reinterpret_cast<BYTE*>(&item) + 52, &servers, sizeof(servers));
  }
  return err::kSuccess;
}

// Uses count as GetAllDomainName does. An unknown domain and a store that cannot be loaded give
// the same code, and count is then left alone.
DWORD InformationServerStore::GetAllServerInDomain(const structServerName& domain,
                                                   structServerName* servers, DWORD* count) {
  std::lock_guard lock(*this);
  if (EnsureLoaded() != err::kSuccess) return err::kStoreKeyMissing;
  const Domain* held = FindDomain(FieldName(domain.szServerName));
  if (held == nullptr) return err::kStoreKeyMissing;
  const DWORD capacity = *count;
  *count = static_cast<DWORD>(held->servers.size());
  if (servers == nullptr) return err::kSuccess;
  DWORD filled = 0;
  for (const auto& [folded, keyName] : held->servers) {
    if (filled == capacity) return err::kMoreData;
    std::string name;
    BYTE type = 0;
    // A key name that does not parse ends the listing with an error. The records before it are
    // already filled, and count already holds the full number.
    if (!ParseServerKeyName(keyName, &name, &type)) return err::kStoreServerNotFound;
    structServerName& item = servers[filled++];
    item = {};
    FillName(item.szServerName, name);
    item.ServerType = type;
  }
  return err::kSuccess;
}

// Works in separately locked steps, so domains and servers may change between them; the code below
// allows for lists that grew or shrank. With a null array only the total is returned, added up
// from the numbers in the domain records.
DWORD InformationServerStore::GetAllServer(structServerName* servers, DWORD* count) {
  DWORD domainCount = 0;
  if (const DWORD result = GetAllDomainName(nullptr, &domainCount); result != err::kSuccess) {
    return result;
  }
  std::vector<structServerName> domains(domainCount);
  // kMoreData means a domain was added since the first call; the ones that fit are used.
  if (const DWORD result = GetAllDomainName(domains.data(), &domainCount);
      result != err::kSuccess && result != err::kMoreData) {
    return result;
  }
  // If domains went away meanwhile, the tail of the array was not filled. Counting 3 and then
  // getting 2 leaves one empty record, which is cut here; if the number grew, the size stays.
  domains.resize(std::min<std::size_t>(domains.size(), domainCount));
  const auto serverCount = [](const structServerName& domain) {
    DWORD n = 0;
    std::memcpy(&n, reinterpret_cast<const BYTE*>(&domain) + 52, sizeof(n));
    return n;
  };
  if (servers == nullptr) {
    DWORD total = 0;
    for (const auto& domain : domains) total += serverCount(domain);
    *count = total;
    return err::kSuccess;
  }
  DWORD filled = 0;
  for (const auto& domain : domains) {
    DWORD n = serverCount(domain);
    if (n == 0) continue;
    // Domains are copied whole: with room for 5 and domains of 3 and 4 servers, 3 + 4 is more than
    // 5 and the walk stops after the first.
    if (filled + n > *count) break;
    // n goes in as the room for this domain and comes back as its present number of servers. A
    // domain that grew since it was counted returns kMoreData, which ends the listing; one that
    // shrank advances filled by the smaller number.
    const DWORD result = GetAllServerInDomain(domain, servers + filled, &n);
    if (result != err::kSuccess) return result;
    filled += n;
  }
  return err::kSuccess;
}

// Looks for the key of this name and type in all domains, first as given, then under the name
// ConvertIPAndName returns for it. Callers such as AddServerToDomain already hold the lock, so it
// must allow the same thread to take it again. domainOut may be null, else it needs 52 bytes; it
// is written only on success.
DWORD InformationServerStore::FindServerDomain(const structServerName& server, char* domainOut) {
  std::lock_guard lock(*this);
  if (EnsureLoaded() != err::kSuccess) return err::kStoreKeyMissing;
  const std::string_view name = FieldName(server.szServerName);
  const Domain* found = DomainOfKey(ServerKeyName(name, server.ServerType));
  if (found == nullptr) {
    char converted[52] = {};
    if (ConvertIPAndName(converted, name) != err::kSuccess) return err::kStoreServerNotFound;
    found = DomainOfKey(ServerKeyName(FieldName(converted), server.ServerType));
    if (found == nullptr) return err::kStoreServerNotFound;
  }
  if (domainOut != nullptr) {
    std::memset(domainOut, 0, 52);
    // At most 51 bytes are copied into the cleared field, so the text is always terminated.
    std::memcpy(domainOut, found->name.data(), std::min<std::size_t>(found->name.size(), 51));
  }
  return err::kSuccess;
}

// The type is part of the key name, so each type needs its own lookup. They are tried in the order
// 0, 1, 3 and the first hit wins when a name is stored under several. A null name counts as empty,
// and typeOut may be null.
DWORD InformationServerStore::FindServerType(const char* serverName, BYTE* typeOut) {
  structServerName server{};
  FillName(server.szServerName, platform::utf8Prefix(serverName ? serverName : "", 51));
  for (const BYTE type : {BYTE{0}, BYTE{1}, BYTE{3}}) {
    server.ServerType = type;
    if (FindServerDomain(server, nullptr) == err::kSuccess) {
      if (typeOut) *typeOut = type;
      return err::kSuccess;
    }
  }
  return kNotInAnyDomain;
}

// A store that cannot be loaded also reads as false, so false does not prove that the domain is
// missing.
bool InformationServerStore::DomainExists(const structServerName& domain) {
  std::lock_guard lock(*this);
  return EnsureLoaded() == err::kSuccess && FindDomain(FieldName(domain.szServerName)) != nullptr;
}

// Tests one domain only. When an alternative name is given, it alone decides: the server's own
// name and convert are then ignored, though the type still comes from the server record. A failed
// load or an unknown domain gives false.
bool InformationServerStore::ServerInDomain(const structServerName& domain,
                                            const structServerName& server,
                                            const char* alternative, bool convert) {
  std::lock_guard lock(*this);
  if (EnsureLoaded() != err::kSuccess) return false;
  const Domain* held = FindDomain(FieldName(domain.szServerName));
  if (held == nullptr) return false;
  const auto holds = [&](std::string_view name) {
    return held->servers.count(Fold(ServerKeyName(name, server.ServerType))) != 0;
  };
  const std::string_view name = FieldName(server.szServerName);
  if (alternative == nullptr && holds(name)) return true;
  if (alternative != nullptr) return holds(alternative);
  if (convert) {
    char converted[52] = {};
    if (ConvertIPAndName(converted, name) == err::kSuccess && holds(FieldName(converted))) {
      return true;
    }
  }
  return false;
}

// The caller holds the lock, so the test for an existing domain and the creation are one step. The
// index changes only after the registry key exists; a failed creation leaves both as they were.
DWORD InformationServerStore::CreateDomainLocked(std::string_view name) {
  if (EnsureLoaded() != err::kSuccess) return err::kStoreKeyMissing;
  if (FindDomain(name) != nullptr) return err::kStoreDomainExists;
  CRegUtil reg;
  if (!reg.CreateKey(m_rootPath, name)) return err::kStoreKeyMissing;
  Domain& domain = m_domains[Fold(name)];
  domain.name = std::string(name);
  return err::kSuccess;
}

// The name becomes part of a registry path, so it is checked before anything else.
DWORD InformationServerStore::CreateDomain(const structServerName& domain) {
  const std::string_view name = FieldName(domain.szServerName);
  if (!IsSafeStoreName(name)) return err::kProductBadRequestFormat;
  DWORD result;
  {
    std::lock_guard lock(*this);
    result = CreateDomainLocked(name);
  }
  if (result == err::kSuccess) AutoBackup();
  return result;
}

// The caller holds the lock and has checked both names. The domain must exist already; it is not
// created here. The path uses the domain's stored spelling, and the index follows only after the
// key was created.
DWORD InformationServerStore::AddServerKeyLocked(std::string_view domainName,
                                                 std::string_view keyName) {
  if (EnsureLoaded() != err::kSuccess) return err::kStoreKeyMissing;
  Domain* domain = FindDomain(domainName);
  if (domain == nullptr) return err::kStoreKeyMissing;
  CRegUtil reg;
  if (!reg.CreateKey(m_rootPath + "\\" + domain->name, keyName)) return err::kStoreKeyMissing;
  IndexServer(*domain, std::string(keyName));
  return err::kSuccess;
}

// Tests the server, resets its tasks to the default ones, then enters it in the domain. The steps
// are not undone: an address given for storing stays stored when the test fails, and the tasks
// have been reset even when the answer is kStoreServerExists.
DWORD InformationServerStore::AddServerToDomain(const structServerName& domain,
                                                const structServerName& server,
                                                bool createDomain, bool storeTcpAddress,
                                                const structVglwAddress* tcpAddress) {
  const std::string_view domainName = FieldName(domain.szServerName);
  const std::string_view serverName = FieldName(server.szServerName);
  if (!IsSafeStoreName(domainName) || !IsSafeStoreName(serverName)) {
    return err::kProductBadRequestFormat;
  }
  const std::string name(serverName);
  if (storeTcpAddress && tcpAddress != nullptr) {
    (void)m_dataMan.NW().SetServerAddrTCP(name.c_str(), tcpAddress);
  }
  if (const DWORD tested = m_dataMan.TestNormalServer(server); tested != err::kSuccess) {
    TraceError("CInformationServer::AddServerToDomain TestNormalServer Falied[%ld]", tested);
    return tested;
  }
  const DWORD removed = m_dataMan.Task().DelServerFromAllTask(server, true, nullptr);
  TraceInfo("g_DataMan.m_Task.DelServerFromAllTask %s [%ld]", name, removed);
  const DWORD added = m_dataMan.Task().AddDefaultTaskToServer(server, nullptr);
  TraceInfo("g_DataMan.m_Task.AddDefaultTask %s [%ld]", name, added);
  if (server.ServerType == 1 || server.ServerType == 3) {
    (void)m_dataMan.NWNotify().SetInitValue(name.c_str());
  }
  // The result of CreateDomain is not needed: if the domain is still missing, AddServerKeyLocked
  // below reports it with kStoreKeyMissing.
  if (createDomain && !DomainExists(domain)) {
    TraceInfo("CInformationServer::AddServerToDomain Domain dose not exist, Create a new Domain");
    (void)CreateDomain(domain);
  }
  DWORD result;
  {
    std::lock_guard lock(*this);
    // Lookup and creation share one lock scope, so two callers cannot both find the server absent
    // and add it twice. The lookup covers all domains, not just the requested one.
    if (FindServerDomain(server, nullptr) == err::kSuccess) {
      result = err::kStoreServerExists;
    } else {
      result = AddServerKeyLocked(domainName, ServerKeyName(server));
    }
  }
  AutoBackup();
  return result;
}

// Common part of AddServerToDomainEx (full) and SaveServerToDomainEx. Both test the server with
// its key, enter it if no domain holds it, and store the pairing key. Only the full form also
// resets the tasks, moves a server held by another domain and makes the closing backup; the other
// leaves a known server where it is.
DWORD InformationServerStore::AddWithKey(const structServerName& domain,
                                         const structServerNameKey& key, bool createDomain,
                                         bool full) {
  const structServerName server = ServerRecord(key);
  const std::string_view domainName = FieldName(domain.szServerName);
  const std::string name(FieldName(server.szServerName));
  if (!IsSafeStoreName(domainName) || !IsSafeStoreName(name)) {
    return err::kProductBadRequestFormat;
  }
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "CInformationServer::AddServerToDomainEx begin...Server[%s]", name);
  if (const DWORD tested = m_dataMan.TestNormalServerEx(key); tested != err::kSuccess) {
    TraceError("CInformationServer::AddServerToDomainEx TestNormalServerEx Falied[%ld]", tested);
    // These three codes reach the caller unchanged; other test failures are folded into one
    // general code.
    if (tested == err::kProductBadPairingKey || tested == 0x20120424 || tested == 0x20120425) {
      return tested;
    }
    return err::kProductServerTestFailed;
  }
  const std::string keyText(platform::fieldText(std::span<const char>(key.szNSKey)));
  if (full) {
    const DWORD removed = m_dataMan.Task().DelServerFromAllTask(server, true, keyText.c_str());
    TraceInfo("g_DataMan.m_Task.DelServerFromAllTask %s [%ld]", name, removed);
    const DWORD added = m_dataMan.Task().AddDefaultTaskToServer(server, keyText.c_str());
    TraceInfo("g_DataMan.m_Task.AddDefaultTask %s [%ld]", name, added);
  }
  if (createDomain && !DomainExists(domain)) {
    TraceInfo("CInformationServer::AddServerToDomainEx Domain dose not exist, Create a new Domain");
    (void)CreateDomain(domain);
  }
  char current[52] = {};
  if (FindServerDomain(server, current) != err::kSuccess) {
    DWORD saved;
    {
      std::lock_guard lock(*this);
      // A failure here is only traced. SetNSKeyFromIS below then does not find the server, and its
      // code becomes the result.
      saved = AddServerKeyLocked(domainName, ServerKeyName(server));
    }
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                          "CInformationServer::AddServerToDomainEx, Save NS name[%s] to registry[%d]",
                          name, saved);
  } else if (full && !platform::equalsNoCase(FieldName(current), domainName)) {
    // The server is known, but in another domain: held in "East" and requested for "West", it is
    // moved; "east" and "East" count as the same domain. The result of the move is not looked at,
    // as the pairing key is stored in whichever domain holds the server.
    structServerName source{};
    FillName(source.szServerName, FieldName(current));
    (void)MoveServer(server, source, domain);
  }
  const DWORD result = SetNSKeyFromIS(name.c_str(), keyText.c_str());
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "CInformationServer::AddServerToDomainEx,  DUDU_SetNSKeyFromIS[%s], dwRet[%d]",
                        name, result);
  if (full) AutoBackup();
  return result;
}

// Stores the pairing key, in the form EncryptStringA gives it, as NS_GUID below the server's key.
// The key text must have exactly 32 characters; the bounded length stops at 33, so a longer or
// unterminated text is refused without reading on.
DWORD InformationServerStore::SetNSKeyFromIS(const std::string& serverName, const char* keyText) {
  if (keyText == nullptr || ::strnlen(keyText, kPairingKeyLength + 1) != kPairingKeyLength) {
    return err::kProductBadPairingKey;
  }
  char text[common::kBareCryptTextSize] = {};
  // The stored text is limited to 127 characters, so that it and its terminator fit the 128-byte
  // buffers it is read back into.
  if (!common::EncryptStringA(keyText, text) || std::strlen(text) >= kPairingKeyBuffer) {
    return err::kProductBadPairingKey;
  }
  std::lock_guard lock(*this);
  if (EnsureLoaded() != err::kSuccess) return err::kStoreKeyMissing;
  // Only keys of type 0 are looked up here, by the given name and then by the converted one. A
  // server stored under another type ends in kNoMoreItems.
  std::string keyName = ServerKeyName(serverName, 0);
  const Domain* domain = DomainOfKey(keyName);
  if (domain == nullptr) {
    char converted[52] = {};
    if (ConvertIPAndName(converted, serverName) != err::kSuccess) return err::kNoMoreItems;
    keyName = ServerKeyName(FieldName(converted), 0);
    domain = DomainOfKey(keyName);
    if (domain == nullptr) return err::kNoMoreItems;
  }
  // at() relies on the two maps agreeing: DomainOfKey has just named this domain as holder of the
  // key. The stored spelling is used for the path.
  const std::string& stored = domain->servers.at(Fold(keyName));
  CRegUtil reg;
  if (!reg.OpenKey(m_rootPath + "\\" + domain->name + "\\" + stored)) return err::kFileNotFound;
  return reg.WriteKey("NS_GUID", platform::kRegSz, reinterpret_cast<const BYTE*>(text),
                      static_cast<DWORD>(std::strlen(text) + 1))
             ? DWORD{err::kSuccess}
             : DWORD{err::kCantWrite};
}

DWORD InformationServerStore::AddServerToDomainEx(const structServerName& domain,
                                                  const structServerNameKey& server,
                                                  bool createDomain) {
  return AddWithKey(domain, server, createDomain, true);
}

DWORD InformationServerStore::SaveServerToDomainEx(const structServerName& domain,
                                                   const structServerNameKey& server,
                                                   bool createDomain) {
  return AddWithKey(domain, server, createDomain, false);
}

// Moves the server's key with its values from one domain to the other: copy, delete the source,
// then update the index. The index is touched only after both registry steps worked, so the error
// returns leave it unchanged.
DWORD InformationServerStore::MoveServer(const structServerName& server,
                                         const structServerName& source,
                                         const structServerName& target) {
  const std::string_view sourceName = FieldName(source.szServerName);
  const std::string_view targetName = FieldName(target.szServerName);
  const std::string keyName = ServerKeyName(server);
  if (!IsSafeStoreName(sourceName) || !IsSafeStoreName(targetName) ||
      !IsSafeStoreName(FieldName(server.szServerName))) {
    return err::kProductBadRequestFormat;
  }
  {
    std::lock_guard lock(*this);
    if (EnsureLoaded() != err::kSuccess) return err::kStoreKeyMissing;
    Domain* from = FindDomain(sourceName);
    Domain* to = FindDomain(targetName);
    if (from == nullptr || to == nullptr) return err::kStoreDomainMissing;
    // Takes the lock a second time in this thread. The index is loaded already, so the call does
    // not rebuild it, and from and to stay valid.
    if (!ServerInDomain(source, server, nullptr, true)) return err::kStoreServerNotFound;
    const std::string fromPath = m_rootPath + "\\" + from->name;
    const std::string toPath = m_rootPath + "\\" + to->name;
    if (!CRegUtil::CopyKey(fromPath, keyName, toPath, keyName)) {
      (void)CRegUtil::DeleteRegistryKey(toPath, keyName);
      return err::kStoreKeyMissing;
    }
    // If the source cannot be deleted, the copy is removed again; otherwise two domains would hold
    // the same server.
    if (!CRegUtil::DeleteRegistryKey(fromPath, keyName)) {
      (void)CRegUtil::DeleteRegistryKey(toPath, keyName);
      return err::kStoreKeyMissing;
    }
    // The key kept its stored spelling in the source; the copy takes the request's.
    auto stored = from->servers.find(Fold(keyName));
    if (stored != from->servers.end()) {
      const std::string storedName = stored->second;
      UnindexServer(*from, storedName);
    }
    IndexServer(*to, keyName);
  }
  AutoBackup();
  return err::kSuccess;
}

// Deletes the domain's key together with the server keys below it. Unlike DeleteServer, it does
// not touch the servers' tasks.
DWORD InformationServerStore::DeleteDomain(const structServerName& domain) {
  const std::string_view name = FieldName(domain.szServerName);
  if (!IsSafeStoreName(name)) return err::kProductBadRequestFormat;
  {
    std::lock_guard lock(*this);
    if (EnsureLoaded() != err::kSuccess) return err::kStoreKeyMissing;
    Domain* held = FindDomain(name);
    if (held == nullptr) return err::kStoreDomainMissing;
    if (!CRegUtil::DeleteRegistryKey(m_rootPath, held->name)) return err::kStoreKeyMissing;
    // A copy, because UnindexServer erases from held->servers during the walk.
    const std::vector<std::pair<std::string, std::string>> servers(held->servers.begin(),
                                                                   held->servers.end());
    for (const auto& server : servers) UnindexServer(*held, server.second);
    // Comes last: held points into this map, and unindexing still needs the domain's name.
    m_domains.erase(Fold(name));
  }
  AutoBackup();
  return err::kSuccess;
}

// Removes the server's tasks and its entry in NW() first, before the lock is taken and before it
// is known whether the domain holds the server. Those steps stay done when the key itself cannot
// be deleted and kStoreKeyMissing is returned.
DWORD InformationServerStore::DeleteServer(const structServerName& domain,
                                           const structServerName& server) {
  const std::string_view domainName = FieldName(domain.szServerName);
  const std::string name(FieldName(server.szServerName));
  if (!IsSafeStoreName(domainName) || !IsSafeStoreName(name)) {
    return err::kProductBadRequestFormat;
  }
  (void)m_dataMan.Task().DelServerFromAllTask(server, false, nullptr);
  (void)m_dataMan.NW().DeleteServer(name.c_str());
  DWORD result = err::kSuccess;
  {
    std::lock_guard lock(*this);
    if (EnsureLoaded() != err::kSuccess) return err::kStoreKeyMissing;
    const std::string keyName = ServerKeyName(server);
    Domain* held = FindDomain(domainName);
    // A domain unknown to the index is still tried under the requested name; the registry decides,
    // and the index is adjusted only when it had the domain.
    const std::string domainPath = m_rootPath + "\\" + (held ? held->name : std::string(domainName));
    if (!CRegUtil::DeleteRegistryKey(domainPath, keyName)) {
      result = err::kStoreKeyMissing;
    } else if (held != nullptr) {
      auto stored = held->servers.find(Fold(keyName));
      if (stored != held->servers.end()) {
        const std::string storedName = stored->second;
        UnindexServer(*held, storedName);
      }
    }
    (void)CRegUtil::DeleteRegistryKey(HomePath() + "\\RPC", name);
  }
  if (result == err::kSuccess) AutoBackup();
  return result;
}

// For callers that do not know the domain: looks it up and hands both names to DeleteServer. A
// server in no domain returns the lookup's code, and nothing is deleted.
DWORD InformationServerStore::RemoveServer(const structServerName& server) {
  char domainName[52] = {};
  if (const DWORD found = FindServerDomain(server, domainName); found != err::kSuccess) {
    return found;
  }
  structServerName domain{};
  FillName(domain.szServerName, FieldName(domainName));
  return DeleteServer(domain, server);
}

// Works on the registry directly and does not ask the index whether either name exists. The index
// is dropped instead of patched, on success as on failure, so the next call reads the real state.
// Domain pointers from before are not to be used afterwards.
DWORD InformationServerStore::RenameDomain(const structServerName& oldName,
                                           const structServerName& newName) {
  const std::string_view from = FieldName(oldName.szServerName);
  const std::string_view to = FieldName(newName.szServerName);
  if (!IsSafeStoreName(from) || !IsSafeStoreName(to)) return err::kProductBadRequestFormat;
  {
    std::lock_guard lock(*this);
    if (!CRegUtil::MoveKey(m_rootPath, from, to)) {
      m_loaded = false;  // a partial copy may have landed
      return err::kStoreKeyMissing;
    }
    // A merge into an existing domain: the simplest true picture is the registry's.
    m_loaded = false;
  }
  AutoBackup();
  return err::kSuccess;
}

// Finds the stored key of a scan server by its 16-byte id or by name, and brings key name, id and
// caller's record into line. An id match under a foreign name renames the key; a name match stores
// the id. The lock is held throughout. The out pointers may be null, but server and nsId may not;
// renamed and usesAddress are set only at the end, so early error returns leave them untouched.
DWORD InformationServerStore::CheckNSServerName(structServerName* server, const BYTE nsId[16],
                                                const char* reportedName, char* domainOut,
                                                DWORD* renamed, DWORD* keyUpdated,
                                                DWORD* usesAddress, const char* replacement) {
  (void)replacement;
  std::lock_guard lock(*this);
  if (keyUpdated) *keyUpdated = 0;
  DWORD renameDone = 0;
  DWORD viaAddress = 0;
  if (EnsureLoaded() != err::kSuccess) return err::kStoreKeyMissing;
  const std::string reported(platform::utf8Prefix(reportedName ? reportedName : "", 51));
  if (!reported.empty() && !IsSafeStoreName(reported)) return err::kProductBadRequestFormat;
  std::string oldKey = ServerKeyName(*server);
  const std::string newKey = ServerKeyName(reported, server->ServerType);
  // Changes the caller's record and oldKey together, so a later rename uses the same name the
  // caller gets back. An empty reported name, or one that differs only in case, changes nothing.
  const auto switchToReported = [&] {
    if (!platform::equalsNoCase(FieldName(server->szServerName), reported) && !reported.empty()) {
      oldKey = newKey;
      FillName(server->szServerName, reported);
    }
  };
  bool found = false;
  // A copy: renames below change the index while it is walked.
  std::vector<std::string> domainKeys;
  for (const auto& entry : m_domains) domainKeys.push_back(entry.first);
  for (const std::string& domainFold : domainKeys) {
    auto domainIt = m_domains.find(domainFold);
    if (domainIt == m_domains.end()) continue;
    Domain& domain = domainIt->second;
    // Written for each domain visited, so it names the server's domain only when the method
    // succeeds; otherwise it holds the last one walked. The buffer needs 52 bytes.
    if (domainOut) FillName(*reinterpret_cast<char(*)[52]>(domainOut), domain.name);
    const std::string domainPath = m_rootPath + "\\" + domain.name;
    const std::string foldOld = Fold(oldKey);
    const std::string foldNew = Fold(newKey);
    // The domain holds both the requested and the reported name. If no NS_ID can be read for the
    // requested one, its key is deleted and the reported one remains; a key with an id is kept.
    if (foldOld != foldNew && domain.servers.count(foldOld) && domain.servers.count(foldNew)) {
      const std::string storedOld = domain.servers[foldOld];
      CRegUtil reg;
      BYTE id[kNsIdSize] = {};
      DWORD size = sizeof(id);
      DWORD type = 0;
      if (!reg.OpenKey(domainPath + "\\" + storedOld) || !reg.ReadKey("NS_ID", &type, id, &size)) {
        platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                              "CInformationServer::CheckNSServerName(%s): RegDeleteKey(%s)",
                              reported, storedOld);
        // The handle is closed before the key it may refer to is deleted.
        reg.CloseKey();
        if (CRegUtil::DeleteRegistryKey(domainPath, storedOld)) UnindexServer(domain, storedOld);
      }
    }
    std::string renameFrom;
    const std::vector<std::pair<std::string, std::string>> servers(domain.servers.begin(),
                                                                   domain.servers.end());
    for (const auto& [folded, keyName] : servers) {
      CRegUtil reg;
      if (!reg.OpenKey(domainPath + "\\" + keyName)) break;
      BYTE id[kNsIdSize] = {};
      DWORD size = sizeof(id);
      DWORD type = 0;
      // An id of another length counts as none, so such a key can only match by its name.
      const bool hasId = reg.ReadKey("NS_ID", &type, id, &size) && size == kNsIdSize;
      std::string name;
      BYTE keyType = 0;
      (void)ParseServerKeyName(keyName, &name, &keyType);
      if (hasId && std::memcmp(id, nsId, kNsIdSize) == 0) {
        found = true;
        // The id matches but the key bears neither name: stored as "OLD", requested as "NEW", it
        // is to become "NEW". If the key already has one of the two names, it is found and needs
        // no change.
        if (folded != Fold(oldKey) && folded != foldNew) {
          renameDone = 1;
          viaAddress = 0;
          DWORD useIpName = 0;
          (void)reg.ReadKey("UseIPName", &useIpName);
          // For a key named by address whose UseIPName is 1, the reported name becomes the target
          // of the rename. A missing value leaves useIpName at 0, and the requested name stays the
          // target.
          if (IsIPServerName(keyName) && useIpName == 1) switchToReported();
          platform::tracePrintf(
              kTraceInfoHub, platform::kTraceLevelInfo,
              "CInformationServer::CheckNSServerName(%s): Need to change server name(%s)",
              reported, keyName);
          // Only noted here; the key is still open in reg, and the move waits until the loop has
          // been left.
          renameFrom = keyName;
        }
        break;
      }
      // Reached when the id did not match, so the name decides. The server's id replaces the
      // stored one, unless its first byte is 0; keyUpdated is 1 in both cases.
      if (folded == Fold(oldKey) || folded == foldNew) {
        found = true;
        if (keyUpdated) *keyUpdated = 1;
        if (nsId[0] != 0) {
          (void)reg.WriteKey("NS_ID", platform::kRegBinary, nsId, kNsIdSize);
          platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                                "CInformationServer::CheckNSServerName(%s): Set NS_ID", reported);
        }
        // The key keeps its address name for now. The caller gets the reported name and
        // usesAddress, and the UseIPName mark is what a later id match reads above.
        if (IsIPServerName(keyName)) {
          switchToReported();
          viaAddress = 1;
          (void)reg.WriteKey("UseIPName", 1);
        }
        break;
      }
    }
    if (renameDone && !renameFrom.empty()) {
      // The index follows only when the registry made the move. renameDone stays 1 either way.
      if (CRegUtil::MoveKey(domainPath, renameFrom, oldKey)) {
        UnindexServer(domain, renameFrom);
        IndexServer(domain, oldKey);
      }
    }
    if (found) break;
  }
  if (renamed) *renamed = renameDone;
  if (usesAddress) *usesAddress = viaAddress;
  return found ? DWORD{err::kSuccess} : DWORD{err::kStoreServerNotFound};
}

}  // namespace vg::infohub
