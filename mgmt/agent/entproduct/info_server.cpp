// The information-server entity: its domains, console registration, registration of the tree,
// its own status log and its program update.
#include "mgmt/agent/entproduct/info_server.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <span>

#include "common/home_key_path.h"
#include "mgmt/agent/entproduct/command_sender.h"
#include "mgmt/agent/entproduct/domain_server.h"
#include "mgmt/agent/entproduct/entity_registration.h"
#include "mgmt/agent/entproduct/normal_server.h"
#include "mgmt/agent/entproduct/product_facts.h"
#include "mgmt/agent/entproduct/product_state.h"
#include "mgmt/agent/entproduct/product_trace.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/sdk/ent_conf.h"
#include "nodelink/node_link.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/system_info.h"
#include "platform/registry/registry.h"
#include "platform/sync/named_objects.h"
#include "protocol/is_commands.h"

namespace vg::entproduct {
namespace {

constexpr DWORD kRegisterConsoleTimeOutMs = 90000;
constexpr DWORD kUnregisterConsoleTimeOutMs = 60000;
constexpr DWORD kRequestTimeOutMs = 60000;
// Seconds given to one wait for the guard, not to the whole walk: when a wait fails, guardedStep()
// pauses and waits again.
constexpr int kRegisterGuardSeconds = 10;
constexpr int kLogGuardSeconds = 5;
constexpr auto kGuardRetryPause = std::chrono::milliseconds(100);
// Offset and length are both multiples of four, so the zeroed range is exactly words 21 to 36 of
// the sum and no neighbouring field is lost with it.
constexpr std::size_t kGenerationTimeOffset = 84;
constexpr std::size_t kGenerationTimeBytes = 64;
constexpr int kPlatformWindowsNt = 4;
constexpr int kRealtimeScanNone = 0;

// One step of a walk under the reader side of the guard, retried every 100 ms until taken or the
// plug-in stops: the next item, or null at the end, on stop or without a guard.
template <typename Item, typename Step>
Item* guardedStep(int seconds, Step step) {
  // Without a guard (the plug-in not attached) no wait could ever succeed.
  while (!stopRequested() && entityTreeGuard().valid()) {
    if (entityTreeGuard().WaitToRead(seconds)) {
      // Only the step runs under the guard. It is released before the caller starts on the item,
      // so a long registration or log transfer does not hold the reader side.
      Item* next = step();
      entityTreeGuard().Release();
      return next;
    }
    platform::clock().sleepFor(kGuardRetryPause);
  }
  // Null here looks the same as null at the end of a walk. Callers just leave their loop, so a
  // stop request ends a walk without further handling.
  return nullptr;
}

// The copy gives the text its own terminator, so that c_str() can be passed to the log calls; a
// view into the record's field does not promise one.
std::u16string wideField(std::span<const char16_t> field) {
  return std::u16string(platform::fieldText(field));
}

// Copies the bytes instead of casting the pointer, so the offset need not be aligned. The caller
// must make sure that four bytes exist from the offset on.
DWORD dwordAt(const BYTE* bytes, std::size_t offset) {
  DWORD value = 0;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

}  // namespace

// Zero means that no time is known, so it is not shown as the first second of 1970. With the C
// locale and UTC, 86400 gives "1970-01-02 00:00:00"; the %X part follows the program's locale.
std::u16string timeText(DWORD seconds) {
  if (seconds == 0) return u"n/a";
  const std::time_t when = seconds;
  std::tm local{};
  ::localtime_r(&when, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %X", &local);
  return platform::toUtf16(text);
}

DWORD StatusChecksum(const protocol::ServerStatusRecord& record) {
  // Works on a copy so that blanking the generation time leaves the caller's record as it was;
  // SendStatusLogs() still sends that record with its time.
  BYTE bytes[sizeof record];
  std::memcpy(bytes, &record, sizeof record);
  std::memset(bytes + kGenerationTimeOffset, 0, kGenerationTimeBytes);
  DWORD sum = 0;
  // The record size must stay a multiple of four, as it is with 1368 bytes, or the last step would
  // read past the array. The sum is unsigned, so overflow simply wraps.
  for (std::size_t at = 0; at < sizeof bytes; at += sizeof(DWORD)) sum += dwordAt(bytes, at);
  return sum;
}

// Reading stops at the first character that is not a digit, so an empty text or one that starts
// with a letter gives "0".
std::u16string FormatPatternNumber(std::u16string_view digits) {
  long long value = 0;
  for (const char16_t c : digits) {
    if (c < u'0' || c > u'9') break;
    value = value * 10 + (c - u'0');
    if (value > 999999999) break;  // far beyond any pattern number; keeps the sum in range
  }
  // "1234500" becomes 12345 after the division and is shown as "345". "1200500" gives "5", without
  // leading zeros. "999" stays "999", while "1000" is already divided and gives "10".
  const long long shown = value >= 1000 ? (value / 100) % 1000 : value;
  return platform::toUtf16(std::to_string(shown));
}

// For "a, b, c" field 1 is "b", but field 2 is none because no comma follows it. Blanks after the
// text are kept.
std::optional<std::string> serverIniField(const std::string& value, int field) {
  std::size_t start = 0;
  for (int skipped = 0; skipped < field; ++skipped) {
    const std::size_t comma = value.find(',', start);
    if (comma == std::string::npos) return std::nullopt;
    start = comma + 1;
  }
  const std::size_t end = value.find(',', start);
  if (end == std::string::npos) return std::nullopt;
  std::string text = value.substr(start, end - start);
  // A field of blanks alone has no first character to keep and becomes an empty string, which is
  // still a value and differs from none.
  const std::size_t first = text.find_first_not_of(' ');
  text.erase(0, first == std::string::npos ? text.size() : first);
  return text;
}

std::optional<std::string> engineVersionOfValue(const std::string& value) {
  return serverIniField(value, 2);
}

std::optional<std::string> patternVersionOfValue(const std::string& value) {
  return serverIniField(value, 1);
}

std::u16string GetLastRegistrationTime() {
  char* value = nullptr;
  if (mgmt::EN_getConfigData("ENTITY_last_registration_time", &value) != 0 || value == nullptr) {
    EP_TRACE(kTraceError, "EN_getConfigData() failed when trying to get last registration time",
             0);
    return u"n/a";
  }
  std::u16string text = platform::toUtf16(value);
  // Cuts to 32 UTF-16 units, whatever length the configuration holds; the status log uses this
  // text in two places.
  if (text.size() > 32) text.resize(32);
  return text;
}

// Runs as a callback while SendSelfStatusLog() generates its document. Each way out returns 0, so
// a missing home folder or file just leaves the engine groups out of the log.
int AddStatusLogEngineInfo(agent::EN_LogHandler* document, void*) {
  const std::string home = productHomeFolder();
  if (home.empty()) return 0;
  const std::string path = home + "/VglrShare/server.ini";
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  std::tm local{};
  // The file's modification time serves as the update time of every engine listed, since one
  // server.ini holds them all.
  const std::time_t written = info.st_mtime;
  ::localtime_r(&written, &local);
  char updated[64];
  std::snprintf(updated, sizeof updated, "%d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  static constexpr std::pair<const char*, const char16_t*> kEngines[] = {
      {"E.10", u"ET_QORBE32_NT_KD"}, {"E.1000", u"ET_PREQORBE32_95"}, {"E.20", u"ET_QORBE32_NLM"}};
  for (const auto& [key, type] : kEngines) {
    // The default "n/a" has no commas, so engineVersionOfValue() finds no version in it and an
    // engine that is not in the file is skipped below.
    std::string value = platform::ini::readString(path, "ENGINE", key, "n/a");
    if (value.size() > 520) value.resize(520);
    const std::optional<std::string> version = engineVersionOfValue(value);
    if (!version) continue;
    (void)agent::EN_AddEngineInfo(document, type, platform::toUtf16(*version).c_str(),
                                  platform::toUtf16(updated).c_str());
  }
  return 0;
}

// Init() runs in the body because it needs the host, the rules and the key path already set. Its
// result is dropped: if the store key cannot be opened, the entity starts with no domains.
InfoServer::InfoServer(const char* host, int port, TreeRules rules)
    : OVEntity(rules.answers),
      m_host(host),
      m_port(port),
      m_rules(rules),
      m_keyPath(platform::toUtf8(common::kHomeKeyPath) + "\\InformationServer") {
  (void)Init();
}

InfoServer::~InfoServer() {
  DeInit();
}

int InfoServer::Init() {
  EP_TRACE(kTraceInfo, "InfoServer.Init() begin of function", 0);
  const auto store = platform::RegistryKey::open(platform::RootKey::LocalMachine, m_keyPath);
  if (!store) {
    EP_TRACE(kTraceError, "failed to iterate through domain subkeys.", static_cast<int>(store.code()));
    return -1;
  }
  // The first failed call ends the walk, whether the subkeys ran out or one could not be read, and
  // Init() returns 0 in both cases.
  for (DWORD index = 0;; ++index) {
    char name[260];
    // Set anew in each round, because the call takes the buffer size through this variable and
    // leaves the length of the name in it.
    DWORD length = sizeof name;
    if (!store->enumSubkey(index, name, &length)) break;
    const std::string domain(name, length);
    // The domains' servers find the information server's console port per request, as the
    // request channel does: the port this entity starts its console registration at may not be
    // the one the information server took.
    AddDomain(domain, m_rules.makeDomain
                          ? m_rules.makeDomain(domain, m_host, m_rules)
                          : std::make_unique<DomainServer>(domain, m_host, 0, m_rules));
  }
  return 0;
}

int InfoServer::DeInit() {
  // Destroys the domains together with the servers they own, so pointers obtained earlier from the
  // lookup and walk methods must not be used after this.
  m_domains.clear();
  return 0;
}

void InfoServer::Dump() const {
  for (const auto& [key, domain] : m_domains) {
    EP_TRACE(kTraceDebug, "InfoServer.Dump() domain name key: " + key, 0);
    if (domain) domain->Dump();
  }
}

int InfoServer::AddDomain(const std::string& name, std::unique_ptr<DomainServer> domain) {
  // For a key already present, try_emplace does not move from the argument, and the parameter
  // destroys the new object on return. A null domain is stored as an empty entry, which is why the
  // walks test each pointer.
  m_domains.try_emplace(treeKey(m_rules, name), std::move(domain));
  return 0;
}

std::unique_ptr<DomainServer> InfoServer::RemoveDomain(const std::string& name) {
  EP_TRACEF(kTraceDebug, "Domain[%s]", name.c_str());
  const auto found = m_domains.find(treeKey(m_rules, name));
  if (found == m_domains.end()) return nullptr;
  // Moved out before the erase, which would otherwise destroy the domain along with its entry.
  std::unique_ptr<DomainServer> domain = std::move(found->second);
  m_domains.erase(found);
  return domain;
}

DomainServer* InfoServer::LookupDomainByName(const std::string& name) const {
  const auto found = m_domains.find(treeKey(m_rules, name));
  return found == m_domains.end() ? nullptr : found->second.get();
}

NormalServer* InfoServer::LookupNSByName(const std::string& name) const {
  for (const auto& [key, domain] : m_domains)
    if (domain)
      if (NormalServer* server = domain->LookupNSByName(name)) return server;
  return nullptr;
}

DomainServer* InfoServer::FindNextDomain(const DomainServer* after) const {
  auto next = m_domains.begin();
  if (after != nullptr) {
    // Compares addresses and does not look into `after`. A domain taken out of the tree since the
    // last step is not found, and the walk ends there.
    next = std::find_if(m_domains.begin(), m_domains.end(),
                        [after](const auto& entry) { return entry.second.get() == after; });
    if (next == m_domains.end()) return nullptr;
    ++next;
  }
  for (; next != m_domains.end(); ++next)
    if (next->second) return next->second.get();
  return nullptr;
}

DomainServer* InfoServer::FindDomainAfterName(const std::optional<std::string>& name) const {
  // The bound is strict: with keys "alpha" and "gamma", both "alpha" and "beta" lead to "gamma",
  // and "gamma" leads to null.
  auto next = name ? m_domains.upper_bound(treeKey(m_rules, *name)) : m_domains.begin();
  for (; next != m_domains.end(); ++next)
    if (next->second) return next->second.get();
  return nullptr;
}

NormalServer* InfoServer::FindNextNS(const NormalServer* after) const {
  auto domain = m_domains.begin();
  if (after != nullptr) {
    // Finds the domain holding `after` by looking its name up in each and comparing the object, as
    // two domains may have servers of the same name. `after` is dereferenced for that name, so it
    // must still exist.
    domain = std::find_if(m_domains.begin(), m_domains.end(), [after](const auto& entry) {
      return entry.second && entry.second->LookupNSByName(after->ServerName()) == after;
    });
    if (domain == m_domains.end()) return nullptr;
    // Goes on inside the same domain first. With domains A (a1, a2), B (empty) and C (c1), the
    // server after a2 is c1: A has no more, and the loop below passes over B.
    if (NormalServer* next = domain->second->FindNextNS(after)) return next;
    ++domain;
  }
  for (; domain != m_domains.end(); ++domain)
    if (domain->second)
      if (NormalServer* first = domain->second->FindNextNS(nullptr)) return first;
  return nullptr;
}

OVEntity* InfoServer::LookupEntityGuid(const char* guid) {
  if (guid == nullptr) return nullptr;
  // An entity that has no GUID yet must not answer to an empty text, hence the test for empty
  // before the comparison.
  if (const std::string own = EntityGuid(); !own.empty() && own == guid) {
    EP_TRACE(kTraceDebug, "Guid is the Guid of product entity.", 0);
    return this;
  }
  for (auto& [key, domain] : m_domains)
    if (domain)
      if (OVEntity* found = domain->LookupEntityGuid(guid)) return found;
  return nullptr;
}

bool InfoServer::RegisterConsoleToIS() {
  EP_TRACE(kTraceInfo, "InfoServer.RegisterConsoleToIS() begin of function", 0);
  // With the first port 5005 and ten ports this is 5014. A start at 5012 therefore makes three
  // attempts, not ten.
  const int last = nodelink::kFirstConsolePort + nodelink::kConsolePortCount - 1;
  for (int attempt = 0; attempt < nodelink::kConsolePortCount; ++attempt) {
    const DWORD result = DUDU_RegisterConsole(m_host.c_str(), m_port, nodelink::kConsoleTypeProgram,
                                              nullptr, 0, nullptr, 0, kRegisterConsoleTimeOutMs);
    if (result == 0) {
      EP_TRACE(kTraceInfo, "registered to IS at port", m_port);
      return true;
    }
    // Leaves before the increment, so the failure trace shows the last port tried.
    if (m_port >= last) break;
    ++m_port;
  }
  EP_TRACE(kTraceError, "Failed to register to IS.", m_port);
  // The next start searches the whole range again (the information server may come back on
  // another of its ports).
  m_port = nodelink::kFirstConsolePort;
  return false;
}

bool InfoServer::UnregisterConsoleFromIS() {
  // This call reports success as true, while DUDU_RegisterConsole() reports it as 0. It uses
  // m_port as the registration left it, which is the accepting port after a success.
  if (DUDU_UnRegisterConsole(m_host.c_str(), m_port, kUnregisterConsoleTimeOutMs)) return true;
  EP_TRACE(kTraceError, "Failed to unregister from IS.", m_port);
  return false;
}

int InfoServer::RegisterToOV(bool fullMode) {
  EP_TRACE(kTraceInfo, "InfoServer.RegisterToOV() begin of function", fullMode ? 1 : 0);
  const std::optional<std::string> parentGuid = DomainParentGuid();
  // Points into parentGuid, which has to live until the walks below are done. Without a known
  // parent the domains are given null.
  const char* parentText = parentGuid ? parentGuid->c_str() : nullptr;
  if (fullMode) {
    // This branch takes no guard itself and iterates over the map directly, so the set of domains
    // must not change while it runs.
    for (auto& [key, domain] : m_domains)
      if (domain) domain->RegisterToOV(parentText, true);
  } else {
    EP_TRACE(kTraceInfo, "InfoServer.RegisterToOV() Re-register method", 0);
    DomainServer* domain = nullptr;
    // The lambda captures `domain` by reference and runs before the assignment, so it still sees
    // the previous domain and asks for the one after it. The server loop below works the same way.
    while ((domain = guardedStep<DomainServer>(
                kRegisterGuardSeconds, [&] { return FindNextDomain(domain); })) != nullptr) {
      domain->RegisterToOV(parentText, false);
      // Read after the domain's own registration, so that its servers are registered under the
      // GUID it holds by then.
      const std::string domainGuid = domain->GetEntityGuid();
      NormalServer* server = nullptr;
      while ((server = guardedStep<NormalServer>(kRegisterGuardSeconds, [&] {
                return domain->FindNextNS(server);
              })) != nullptr)
        server->RegisterToOV(domainGuid.c_str());
    }
  }
  EP_TRACE(kTraceInfo, "InfoServer.RegisterToOV() end of function", 0);
  return 0;
}

std::optional<std::string> InfoServer::DomainParentGuid() const {
  char* parent = nullptr;
  if (mgmt::EN_getConfigData("ENTITY_guid", &parent) != 0 || parent == nullptr)
    return std::nullopt;
  // Copied into a string of its own, so the result does not depend on how long the configuration's
  // buffer lasts.
  return std::string(parent);
}

int InfoServer::UnRegisterFromOV() {
  for (auto& [key, domain] : m_domains)
    if (domain) domain->UnregisterFromOV();
  // With the stored checksum gone, the next GetStatusLogInfo() in checksum mode 1 finds nothing to
  // compare with and has the status sent again, even if it did not change.
  if (auto store = platform::RegistryKey::open(platform::RootKey::LocalMachine, m_keyPath))
    (void)store->deleteValue(std::string_view(kStatusChecksumValue));
  return 0;
}

int InfoServer::LogOffFromOV() {
  for (auto& [key, domain] : m_domains)
    if (domain) domain->LogOffFromOV();
  return 0;
}

bool InfoServer::GetStatusLogInfo(protocol::ServerStatusRecord& record, int checksumMode,
                                  DWORD& checksum) {
  nodelink::structServerName self{};
  if (const auto computer = platform::computerName())
    std::snprintf(self.szServerName, sizeof self.szServerName, "%s", computer->c_str());
  self.ServerType = kInformationServerType;
  CCommandSender sender;
  const bool fetched = sender.IOCommand(protocol::CMD_GET_SERVER_STATUS_INFO, 1, nullptr, &self,
                                        sizeof self, nullptr, 0, nullptr, 0, &record,
                                        sizeof record, nullptr, 0, nullptr, true, false,
                                        kRequestTimeOutMs);
  // Replaces the language in the record before the checksum is taken, so a change of the product's
  // language counts as a change of status.
  record.dwLanguage = windowsLanguageOf(productXwLanguage());
  if (!fetched) return false;
  // In the other modes a fetched record is always to be sent, and `checksum` is left untouched.
  if (checksumMode != 1) return true;
  checksum = StatusChecksum(record);
  DWORD stored = 0;
  // The read must have succeeded as well: it sets the value to 0 on failure, and a checksum that
  // happens to be 0 would otherwise pass for unchanged.
  if (ReadStatusLogChecksum(stored) == 0 && stored == checksum) {
    EP_TRACE(kTraceDebug, "status no change.", 0);
    return false;
  }
  EP_TRACE(kTraceDebug, "new status come in", 0);
  return true;
}

int InfoServer::SendSelfStatusLog(const protocol::ServerStatusRecord& record) {
  const std::string guid = EntityGuid();
  EP_TRACE(kTraceInfo, "InfoServer.SendSelfStatusLog() product entity GUID " + guid, 0);
  // Without a GUID the log could not be tied to this entity, so no document is made and the method
  // returns -1.
  agent::EN_LogHandler* document =
      guid.empty() ? nullptr : agent::EN_CreateHandlerWithGuid(kProductCode, guid.c_str());
  if (document == nullptr) {
    EP_TRACE(kTraceError, "cannot create message handle.", 0);
    return -1;
  }
  BYTE os[sizeof record.OsVersionInfo];
  std::memcpy(os, record.OsVersionInfo, sizeof os);
  // The offsets follow the Windows OSVERSIONINFOW layout: size at 0, major at 4, minor at 8, build
  // at 12, platform at 16 and the service pack text of 128 characters at 20.
  const DWORD major = dwordAt(os, 4);
  const DWORD minor = dwordAt(os, 8);
  const DWORD build = dwordAt(os, 12);
  char16_t servicePack[128];
  std::memcpy(servicePack, os + 20, sizeof servicePack);
  // The text is passed on as a bare pointer, so it is terminated here even if the record fills the
  // whole field.
  servicePack[127] = 0;
  char osVersion[64];
  std::snprintf(osVersion, sizeof osVersion, "%u.%u (Build %u)", major, minor, build);
  const std::u16string pattern = wideField(record.wszPatternVersion);
  const std::u16string registered = GetLastRegistrationTime();
  const std::u16string generated = wideField(record.wszLocalTime);
  (void)agent::EN_generateStatusLogEX(
      document, wideField(record.wszComputerName).c_str(),
      wideField(record.wszProductVersion).c_str(), kPlatformWindowsNt,
      static_cast<int>(managementLanguage(static_cast<WORD>(record.dwLanguage)).code),
      generated.c_str(), record.lTimeZone / 60, static_cast<int>(record.dwDaylight),
      kRealtimeScanNone, FormatPatternNumber(pattern).c_str(), 0, 0, registered.c_str(),
      osNameTable().lookup(major, minor).c_str(), platform::toUtf16(osVersion).c_str(),
      servicePack,
      static_cast<int>(managementLanguage(static_cast<WORD>(record.dwSystemLanguage)).code),
      static_cast<int>(record.dwFixed86), wideField(record.wszIpAddresses).c_str(),
      wideField(record.wszAdapterAddresses).c_str(), wideField(record.wszWorkgroup).c_str(),
      static_cast<int>(record.dwBuild), wideField(record.wszNewestEvent).c_str(),
      registered.c_str(), timeText(record.ComponentDates[0]).c_str(), -1, nullptr,
      &AddStatusLogEngineInfo, nullptr);
  // The generated log carries the shortened pattern number, such as 345 for "1234500"; this
  // parameter adds the full text. Its result is only traced, and the log is sent either way.
  const int added =
      agent::EN_AddLogParameter(document, u"SLF_InternalPatternNumber", pattern.c_str());
  EP_TRACEF(kTraceDebug, "EN_AddLogParameter()=[%d]", added);
  EP_TRACE(kTraceInfo, "going to send IS status log.", 0);
  // The result is kept in a variable because the document must be freed after the send and before
  // the return.
  const int sent = agent::EN_sendStatusLogWithHandle(document);
  agent::EN_FreeHandler(document);
  return sent;
}

int InfoServer::SendStatusLogs(int checksumMode) {
  EP_TRACE(kTraceInfo, "InfoServer.SendStatusLogs()", checksumMode);
  protocol::ServerStatusRecord record{};
  DWORD checksum = 0;
  if (GetStatusLogInfo(record, checksumMode, checksum)) {
    // Stored only once the management server has the log: a failed send is tried again.
    if (SendSelfStatusLog(record) == 0 && checksumMode == 1) (void)WriteStatusLogChecksum(checksum);
  }
  NormalServer* server = nullptr;
  // The scan servers are served whatever became of the information server's own log: a failed
  // fetch or send above does not end the method.
  while ((server = guardedStep<NormalServer>(kLogGuardSeconds,
                                             [&] { return FindNextNS(server); })) != nullptr)
    (void)server->SendStatusLogs(nullptr, checksumMode == 1);
  return 0;
}

bool InfoServer::SendQueuedLogs() {
  // Takes the entry off the queue for good. If its server is no longer in the tree or is marked
  // removed, the entry is dropped and the result is still true.
  const auto queued = logEventBackQueue().TakeFront();
  if (!queued) return false;
  const std::string name = serverNameOf(*queued);
  EP_TRACEF(kTraceDebug, "GetLogEventBackQueueData(): NS server=[%s]", name.c_str());
  NormalServer* reported =
      guardedStep<NormalServer>(kLogGuardSeconds, [&] { return LookupNSByName(name); });
  if (reported != nullptr && !reported->Removed()) {
    reported->SetFetchDelay(0);
    (void)reported->SendLogs(2 * eventLogFetchCount());
  }
  return true;
}

int InfoServer::SendLogs() {
  NormalServer* walked = nullptr;
  while (!stopRequested()) {
    // A server that just reported a virus goes first.
    (void)SendQueuedLogs();
    // The queue is served before every step, including the one that finds the end. A full pass
    // over three servers thus takes up to four entries from the queue.
    walked = guardedStep<NormalServer>(kLogGuardSeconds, [&] { return FindNextNS(walked); });
    if (walked == nullptr) break;
    (void)walked->SendLogs(0);
  }
  return 0;
}

bool ReadStoredStatusChecksum(const std::string& keyPath, DWORD& value) {
  value = 0;
  const auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, keyPath);
  // A key that failed to open is turned into a failed value, so the single test below covers both
  // a missing key and a missing value.
  const auto stored =
      key ? key->dwordValue(std::string_view(kStatusChecksumValue))
          : Expected<DWORD>(Failure{key.code()});
  if (!stored) return false;
  value = *stored;
  return true;
}

bool WriteStoredStatusChecksum(const std::string& keyPath, DWORD value) {
  const auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, keyPath);
  // False covers both a key that cannot be opened and a value that cannot be set.
  return key && key->setDword(std::string_view(kStatusChecksumValue), value);
}

int InfoServer::ReadStatusLogChecksum(DWORD& value) const {
  if (!ReadStoredStatusChecksum(m_keyPath, value)) {
    EP_TRACE(kTraceDebug, "Cannot read the values.", 0);
    return -1;
  }
  return 0;
}

int InfoServer::WriteStatusLogChecksum(DWORD value) const {
  if (!WriteStoredStatusChecksum(m_keyPath, value)) {
    EP_TRACE(kTraceError, "Cannot read the values.", 0);
    return -1;
  }
  return 0;
}

void InfoServer::GetEntityName(char16_t* name, int capacity) {
  if (name == nullptr || capacity <= 0) return;
  name[0] = 0;
  const auto computer = platform::computerName();
  if (!computer) return;
  const std::u16string wide = platform::toUtf16(*computer);
  // The capacity counts characters including the terminator: with 16, at most 15 characters of the
  // name are copied and a longer name is cut. If the name cannot be read, the caller gets an empty
  // string.
  const auto count = std::min<std::size_t>(wide.size(), static_cast<std::size_t>(capacity - 1));
  std::copy_n(wide.begin(), count, name);
  name[count] = 0;
}

int InfoServer::DoUpdateProductCmd(const char16_t* trackingId) {
  EP_TRACE(kTraceInfo, "InfoServer.DoUpdateProductCmd() begin of function", 0);
  // The request is laid out by hand: the computer name from byte 0, the server type at 52 and the
  // two-byte update kind at 56, which ends the 58 bytes. The name is cut to 31 bytes, so byte 31
  // stays zero as its end.
  BYTE target[58] = {};
  if (const auto computer = platform::computerName())
    std::memcpy(target, computer->data(), std::min<std::size_t>(computer->size(), 31));
  target[52] = kInformationServerType;
  const std::uint16_t programUpdate = 4;
  std::memcpy(target + 56, &programUpdate, sizeof programUpdate);
  BYTE reply[56] = {};
  CCommandSender sender;
  const bool sent = sender.IOCommand(protocol::CMD_PTWV_DO_UPDATE, 1, nullptr, target,
                                     sizeof target, nullptr, 0, nullptr, 0, reply, sizeof reply,
                                     nullptr, 0, nullptr, false, true, kRequestTimeOutMs);
  // The outcome goes to the management server in this tracking log alone, as the method returns 0
  // even when the request failed.
  SendTrackingLog(trackingId, u"MU_CMD_DEPLOY_PROGRAM_REQUEST",
                  sent ? kCommandSuccess : kCommandFailure, 0x4000001, u"", u"", 0);
  return 0;
}

}  // namespace vg::entproduct
