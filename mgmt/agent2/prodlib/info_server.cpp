// ProdLib's information-server and domain entities.
#include "mgmt/agent2/prodlib/info_server.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mgmt/agent/entproduct/normal_server.h"
#include "mgmt/agent/entproduct/product_facts.h"
#include "mgmt/agent/entproduct/product_state.h"
#include "mgmt/agent/entproduct/product_trace.h"
#include "mgmt/agent2/log/ovagent_log.h"
#include "mgmt/agent2/prodlib/command_sender.h"
#include "mgmt/agent2/prodlib/entity_registration.h"
#include "mgmt/agent2/prodlib/prodlib_frame.h"
#include "mgmt/agent2/prodlib/status_messages.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/system_info.h"
#include "platform/registry/registry.h"
#include "protocol/is_commands.h"

namespace vg::prodlib {
namespace {

constexpr DWORD kStatusTimeOutMs = 60000;
constexpr std::uint32_t kPlatformWindowsNt = 4;
// Goes into the last two bytes of the update request that DoUpdateProductCmd builds.
constexpr std::uint16_t kProgramUpdate = 4;
constexpr int kOfflineGuardSeconds = 5;
constexpr auto kGuardRetryPause = std::chrono::milliseconds(100);

// The plug-in's lines of the shared entity tree, in the library's trace.
void traceEntityLine(const char* function, const char* text, int value) {
  TraceMsgA("%s(): %s [%d]", function, text, value);
}

std::u16string wideField(std::span<const char16_t> field) {
  return std::u16string(platform::fieldText(field));
}

// A computer name that cannot be read becomes an empty text, and the requests below go out with a
// blank name instead of failing.
std::string computerNameText() {
  const auto computer = platform::computerName();
  return computer ? *computer : std::string();
}

// Evaluated for the base class's constructor argument, so the trace is already routed to the
// library when that constructor starts.
entproduct::TreeRules libraryRules() {
  routeEntityTraceToLibrary();
  entproduct::TreeRules rules = prodLibTreeRules();
  // Makes the shared tree create this library's domain type. The rules come in as an argument, so
  // the lambda captures nothing that could go stale.
  rules.makeDomain = [](const std::string& domain, const std::string& address,
                        const entproduct::TreeRules& domainRules) {
    return std::unique_ptr<entproduct::DomainServer>(
        std::make_unique<ProdLibDomainServer>(domain, address, domainRules));
  };
  return rules;
}

}  // namespace

void routeEntityTraceToLibrary() {
  entproduct::setTraceSink(&traceEntityLine);
}

// Each call makes a new sender, and each request below asks for its own. Passing another maker to
// the constructor replaces the transport.
SenderMaker defaultSenderMaker() {
  return [] { return std::make_unique<ProdLibCommandSender>(); };
}

DWORD updateRequestTimeOutMs() {
  // Seconds to milliseconds: a setting of 30 gives 30000.
  return readSocketTimeoutSeconds() * 1000;
}

// ---- ProdLibDomainServer -----------------------------------------------------------------------

ProdLibDomainServer::ProdLibDomainServer(const std::string& domain,
                                         const std::string& infoServerAddress,
                                         const entproduct::TreeRules& rules)
    : DomainServer(domain, infoServerAddress, 0, rules) {
  // Takes up the GUID of an earlier registration. A key that does not open, or a missing value, is
  // passed over silently, as for a domain not yet registered; other read errors are traced. The
  // text's shape is not checked here but in RegisterSelfToOV.
  const auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, RegistryKeyPath());
  if (!key) return;
  const auto stored = key->stringValue(std::string_view(kNvOvGuidValue));
  if (stored) {
    SetEntityGuid(stored->c_str());
  } else if (stored.code() != err::kFileNotFound) {
    TraceMsgA("[Waring]:Failed to Query domain GUID,exception=[%d].",
              static_cast<int>(stored.code()));
  }
}

// Replaces the GUID in memory with the stored one. On failure it returns false and the GUID held
// so far stays as it was.
bool ProdLibDomainServer::GetGuidtFromRegistry() {
  TraceMsgA("DomainServer.GetGuidtFromRegistry()::begin of function,m_strDomainRegKeyPath=[%s]",
            RegistryKeyPath().c_str());
  const auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, RegistryKeyPath());
  // A key that did not open is carried on as a failed read, so one error path covers both cases.
  const auto stored = key ? key->stringValue(std::string_view(kNvOvGuidValue))
                          : Expected<std::string>(Failure{key.code()});
  if (!stored) {
    TraceMsgA("DomainServer.ReadStatusLogChecksum(),Cannot read the values,exception=[%d].",
              static_cast<int>(stored.code()));
    return false;
  }
  const std::string old = EntityGuid();
  SetEntityGuid(stored->c_str());
  TraceMsgA("DomainServer.GetGuidtFromRegistry(), old GUID=[%s], new GUID=[%s]", old.c_str(),
            stored->c_str());
  return true;
}

int ProdLibDomainServer::SaveGuidToRegistry() {
  const auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, RegistryKeyPath());
  const std::string guid = EntityGuid();
  // In the trace below, 0 means that the key opened and the write itself failed; another value is
  // the error from opening the key.
  if (!key || !key->setString(std::string_view(kNvOvGuidValue), std::string_view(guid))) {
    TraceMsgA("DomainServer.SaveGuidToRegistry(), Cannot set the values,exception=[%d].",
              key ? 0 : static_cast<int>(key.code()));
    return -1;
  }
  return 0;
}

// Removes the GUID value and leaves the key itself in place.
void ProdLibDomainServer::DeleteSelfRegistryKey() {
  const auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, RegistryKeyPath());
  if (!key || !key->deleteValue(std::string_view(kNvOvGuidValue))) {
    TraceMsgA(
        "[Error] DomainServer::DeleteSelfRegistryKey, failed to delete DomainServer registry "
        "key(NVOV_GUID),exception=[%d].",
        key ? 0 : static_cast<int>(key.code()));
  }
}

// Settles on a GUID in a fixed order: the one in memory, the one in the registry, then a newly
// created one, which is saved before it is used. Returns 0 or the error of the step that failed.
int ProdLibDomainServer::RegisterSelfToOV(const char* parentGuid) {
  TraceMsgA("DomainServer::RegisterSelfToOV,Begin of function,parent GUID=[%s]",
            parentGuid != nullptr ? parentGuid : "");
  if (parentGuid == nullptr) return agent2::kEnInvalidParameter;
  // The registry is read again only when the text in memory does not have a GUID's length of 36
  // characters.
  if (EntityGuid().size() != 36) (void)GetGuidtFromRegistry();
  // What the store gave back must still be a GUID: a text of another shape would be refused by
  // the registration on every pass, and the domain never registered.
  if (!isGuidText(EntityGuid())) {
    // Room for 36 characters and the terminator.
    char created[37] = {};
    const agent2::SdkApi* api = sdk();
    const int made = api != nullptr ? api->guidCreate(created) : agent2::kEnInvalidParameter;
    if (made != 0 || !isGuidText(std::string_view(created))) {
      // A call that reports success but gives malformed text still needs a nonzero result, or the
      // caller would take the domain as registered.
      const int error = made != 0 ? made : agent2::kEnNullBuffer;
      TraceMsgA(
          "[Error]DomainServer.RegisterSelfToOV(),Domain[%s] create new GUID failed, "
          "return[%d].",
          DomainName().c_str(), error);
      return error;
    }
    SetEntityGuid(created);
    // A GUID the store does not hold would be replaced at the next start, leaving the one
    // registered now behind at the management server.
    if (SaveGuidToRegistry() != 0) {
      // With the text emptied, the next pass fails the length test, reads the registry again and
      // creates another GUID if need be.
      SetEntityGuid("");
      return -1;
    }
  }
  const std::string guid = EntityGuid();
  const int result = Pro_Register_Domain_Entity(parentGuid, guid.c_str(), DomainName().c_str(),
                                                libraryRegistrationFiles());
  TraceMsgA("DomainServer::RegisterSelfToOV,End of function,ret=[%d].", result);
  return result;
}

// Returns 0 even when the domain's own registration fails; the failure shows only in the trace.
int ProdLibDomainServer::RegisterToOV(const char* parentGuid, bool registerServers) {
  TraceMsgA("DomainServer.RegisterToOV(),begin of function,bRegisterNS=[%d]",
            registerServers ? 1 : 0);
  // The servers register under this domain's GUID, so they are skipped when the domain itself
  // could not be registered.
  if (RegisterSelfToOV(parentGuid) != 0 || !registerServers) return 0;
  const std::string guid = EntityGuid();
  // Passing null gives the first server, passing a server gives the one after it, and null ends
  // the walk.
  for (entproduct::NormalServer* server = FindNextNS(nullptr); server != nullptr;
       server = FindNextNS(server))
    (void)server->RegisterToOV(guid.c_str());
  return 0;
}

// Unregisters the servers first, then drops the GUID from both registry and memory. With neither
// left, a later registration creates a new GUID.
int ProdLibDomainServer::UnregisterFromOV() {
  for (entproduct::NormalServer* server = FindNextNS(nullptr); server != nullptr;
       server = FindNextNS(server))
    (void)server->UnregisterFromOV();
  DeleteSelfRegistryKey();
  SetEntityGuid("");
  return 0;
}

// ---- ProdLibInfoServer -------------------------------------------------------------------------

ProdLibInfoServer::ProdLibInfoServer(const char* host, int port, SenderMaker senders)
    : InfoServer(host, port, libraryRules()), m_senders(std::move(senders)) {
  const auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, KeyPath());
  if (!key) return;
  const auto stored = key->stringValue(std::string_view(kNvOvGuidValue));
  if (!stored) {
    // A missing value is the normal state before the first registration, so only other errors are
    // traced.
    if (stored.code() != err::kFileNotFound)
      TraceMsgA("[Waring]:Failed to Query IS GUID,exception=[%d].",
                static_cast<int>(stored.code()));
    return;
  }
  // Text of any other length is ignored, which leaves the entity without a GUID.
  if (stored->size() == 36) SetEntityGuid(stored->c_str());
}

bool ProdLibInfoServer::RegisterConsoleToIS() {
  if (InfoServer::RegisterConsoleToIS()) return true;
  TraceMsgA("RegisterConsoleToIS(), failed to register to IS,err=[%d]", errno);
  return false;
}

bool ProdLibInfoServer::UnregisterConsoleFromIS() {
  if (InfoServer::UnregisterConsoleFromIS()) return true;
  TraceMsgA("UnregisterConsoleFromIS, Failed to unregister from IS.");
  return false;
}

void ProdLibInfoServer::DeleteSelfRegistryKey() {
  const auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, KeyPath());
  if (!key) {
    TraceMsgA(
        "InfoServer::DeleteSelfRegistryKey, failed to delete IS registry "
        "key(NVOV_GUID/StatusChecksumData),exception=[%d].",
        static_cast<int>(key.code()));
    return;
  }
  // The two values are deleted independently: a failure on the first is traced and the second is
  // still tried.
  for (const char* value : {entproduct::kStatusChecksumValue, kNvOvGuidValue}) {
    if (!key->deleteValue(std::string_view(value)))
      TraceMsgA(
          "InfoServer::DeleteSelfRegistryKey, failed to delete IS registry "
          "key(NVOV_GUID/StatusChecksumData),exception=[%d].",
          0);
  }
}

// Lets each domain unregister its servers and drop its own GUID before the information server's
// stored values are deleted.
int ProdLibInfoServer::UnRegisterFromOV() {
  for (entproduct::DomainServer* domain = FindNextDomain(nullptr); domain != nullptr;
       domain = FindNextDomain(domain))
    (void)domain->UnregisterFromOV();
  DeleteSelfRegistryKey();
  return 0;
}

// Reports the information server itself as off line and resets the stored checksum, then logs off
// its registered servers one after another. Failures along the way do not change the result, which
// is 0.
int ProdLibInfoServer::offlineFromOV() {
  TraceMsgA("InfoServer.offlineFromOV(), begin of function");
  const std::string guid = EntityGuid();
  (void)Pro_UpdateEntityStatus(guid.c_str(), kStatusOffline);
  (void)WriteStatusLogChecksum(0);
  // One server at a time under the reader side of the guard; the log-off runs without it.
  entproduct::EntityTreeGuard& guard = entproduct::entityTreeGuard();
  // The walk's position, kept between rounds. A guard timeout leaves it unchanged, so the retry
  // goes on where the walk stopped and no server is logged off twice.
  entproduct::NormalServer* server = nullptr;
  // The retries have no count limit, so the stop request is what ends the loop while the guard
  // stays busy.
  while (guard.valid() && !entproduct::stopRequested()) {
    if (!guard.WaitToRead(kOfflineGuardSeconds)) {
      platform::clock().sleepFor(kGuardRetryPause);
      continue;
    }
    // Only the step to the next server needs the guard; it is released before the null test, so
    // that each way out of the loop leaves it free.
    server = FindNextNS(server);
    guard.Release();
    if (server == nullptr) break;
    if (server->Registered() && !server->Removed()) (void)server->LogOffFromOV();
  }
  return 0;
}

// The outcome of the update is dropped and 0 returned.
int ProdLibInfoServer::UpdateEntityStatusOnline() {
  const std::string guid = EntityGuid();
  (void)Pro_UpdateEntityStatus(guid.c_str(), kStatusInfoServerOnline);
  return 0;
}

// False means either that no record was had or, in mode 1, that the record has not changed since
// the stored checksum. `checksum` is set in mode 1 alone, and the caller has to store it, since
// this method only compares.
bool ProdLibInfoServer::GetStatusLogInfo(protocol::ServerStatusRecord& record, int checksumMode,
                                         DWORD& checksum) {
  nodelink::structServerName self{};
  // The information server is asked about itself, under this computer's name and the information
  // server type; snprintf cuts a longer name to the field and terminates it.
  std::snprintf(self.szServerName, sizeof self.szServerName, "%s", computerNameText().c_str());
  self.ServerType = entproduct::kInformationServerType;
  DWORD result = 0;
  const std::unique_ptr<entproduct::CCommandSender> sender = m_senders();
  const bool fetched = sender->IOCommand(
      protocol::CMD_GET_SERVER_STATUS_INFO, 1, nullptr, &self, sizeof self, nullptr, 0, nullptr, 0,
      &record, sizeof record, nullptr, 0, &result, true, false, kStatusTimeOutMs);
  // Replaces the language in the reply with the product's own. This has to precede the checksum,
  // so that a change of the product's language counts as a changed status.
  record.dwLanguage = entproduct::windowsLanguageOf(entproduct::productXwLanguage());
  if (!fetched) {
    // Only this result marks the server as off line. After a timeout or another failure, the
    // status reported before stays in place.
    if (result == kResultServiceNotActive) {
      const std::string guid = EntityGuid();
      const int updated = Pro_UpdateEntityStatus(guid.c_str(), kStatusOffline);
      TraceMsgA(
          "[Warning]InfoServer.GetStatusLogInfo(), IS service offline, update IS status to OV "
          "return=[%d]",
          updated);
      // The next record the server gives counts as new, whatever it holds.
      (void)WriteStatusLogChecksum(0);
    } else {
      TraceMsgA("[Error] InfoServer.GetStatusLogInfo(),Get Status log from IS failed!");
    }
    return false;
  }
  if (checksumMode != 1) return true;
  checksum = entproduct::StatusChecksum(record);
  DWORD stored = 0;
  // A stored checksum that cannot be read counts as a change, so the record is passed on.
  if (ReadStatusLogChecksum(stored) == 0 && stored == checksum) {
    TraceMsgA("[Info] InfoServer.GetStatusLogInfo(), end of function,status not changed.");
    return false;
  }
  return true;
}

// Once the message exists, both success and failure run through to the msgFree at the end; an
// early return added in between would leak it.
int ProdLibInfoServer::SendSelfStatusLog(const protocol::ServerStatusRecord& record) {
  const agent2::SdkApi* api = sdk();
  if (api == nullptr) return agent2::kEnInvalidParameter;
  agent2::EnHandle message = 0;
  int result = api->msgCreate(&message);
  if (result != 0) {
    TraceMsgA("[Error] InfoServer.SendSelfStatusLog(), En_Msg_Create failed, nRet=[%d]", result);
    return result;
  }
  StatusLogValues values;
  const std::optional<std::u16string> agentGuid = sdkAgentGuid()();
  // A missing agent GUID becomes an empty text, and the message is still built.
  values.sourceGuid = agentGuid ? *agentGuid : std::u16string();
  values.productCode = productValues().productId;
  values.computerName = wideField(record.wszComputerName);
  values.entityType = kEntityInformationServer;
  values.generationTime = wideField(record.wszLocalTime);
  // The division also brings the value into 16-bit range: 43200 would not fit a signed 16-bit
  // field, 720 does.
  values.timeZone = static_cast<std::int16_t>(record.lTimeZone / 60);
  values.daylight = static_cast<std::int16_t>(record.dwDaylight & 0xFFFF);
  // Fixed as on line, because the caller holds a status record; the off-line state is reported
  // through Pro_UpdateEntityStatus instead.
  values.statusCode = kStatusInfoServerOnline;
  values.lastStartUpTime = wideField(record.wszNewestEvent);
  values.ipAddresses = wideField(record.wszIpAddresses);
  values.macAddresses = wideField(record.wszAdapterAddresses);
  values.productVersion = wideField(record.wszProductVersion);
  values.buildNumber = record.dwBuild;
  values.platformCode = kPlatformWindowsNt;
  // Expects the Windows language that GetStatusLogInfo wrote into the record.
  values.languageCode = entproduct::managementLanguage(static_cast<WORD>(record.dwLanguage)).code;
  values.patternVersion = wideField(record.wszPatternVersion);
  values.osVersionRecord = record.OsVersionInfo;
  values.domainName = wideField(record.wszWorkgroup);
  result = Pro_GenerateStatusLog(message, values);
  // Sends only a message that was filled completely; otherwise the error from filling it is kept
  // and returned.
  if (result == 0) result = api->msgSend(agentHandle(), message, 0, 1);
  if (result != 0) TraceMsgA("[Error] InfoServer.SendSelfStatusLog(), nRet=[%d]", result);
  (void)api->msgFree(message);
  return result;
}

// Asks the information server to update itself; the argument is not used. The 58-byte request
// holds the name from offset 0, the server type at 52 and the 16-bit update kind at 56, with zeros
// elsewhere.
int ProdLibInfoServer::DoUpdateProductCmd(const char16_t*) {
  BYTE target[58] = {};
  const std::string computer = computerNameText();
  // At most 31 bytes are copied, so byte 31 stays 0 and ends the name.
  std::memcpy(target, computer.data(), std::min<std::size_t>(computer.size(), 31));
  target[52] = entproduct::kInformationServerType;
  std::memcpy(target + 56, &kProgramUpdate, sizeof kProgramUpdate);
  BYTE reply[56] = {};
  const std::unique_ptr<entproduct::CCommandSender> sender = m_senders();
  DWORD result = 0;
  const bool sent = sender->IOCommand(protocol::CMD_PTWV_DO_UPDATE, 1, nullptr, target,
                                      sizeof target, nullptr, 0, nullptr, 0, reply, sizeof reply,
                                      nullptr, 0, &result, false, true, updateRequestTimeOutMs());
  if (sent) {
    TraceMsgA("InfoServer.DoUpdateProductCmd() CMD_PTWV_DO_UPDATE [%s] success", computer.c_str());
    return 0;
  }
  TraceMsgA("InfoServer.DoUpdateProductCmd() CMD_PTWV_DO_UPDATE [%s] failed return [%d]",
            computer.c_str(), static_cast<int>(result));
  // A failure that left no result code becomes -1, since 0 would read as success.
  return result != 0 ? static_cast<int>(result) : -1;
}

// Null when there is no tree: the cast keeps a null pointer null, and HandleISEvents accepts one.
ProdLibInfoServer* libraryInfoServer() {
  // The library's tree is always built as ProdLibInfoServer (readEntityTree).
  return static_cast<ProdLibInfoServer*>(libraryEntityTree());
}

// An empty optional tells the caller that the information server has no GUID yet, so there is no
// parent to register domains under.
std::optional<std::string> ProdLibInfoServer::DomainParentGuid() const {
  const std::string own = EntityGuid();
  if (own.empty()) return std::nullopt;
  return own;
}

}  // namespace vg::prodlib
