// The product library's scan-server entity generation.
#include "mgmt/agent2/prodlib/scan_server.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <span>

#include "mgmt/agent/entproduct/normal_server.h"
#include "mgmt/agent/entproduct/product_facts.h"
#include "mgmt/agent2/log/ovagent_log.h"
#include "mgmt/agent2/prodlib/command_sender.h"
#include "mgmt/agent2/prodlib/prodlib_frame.h"
#include "mgmt/agent2/prodlib/product_logs.h"
#include "mgmt/agent2/prodlib/product_files.h"
#include "platform/core/text.h"

namespace vg::prodlib {
namespace {

using entproduct::NormalServer;

// Carries out for a scan-server entity what needs the agent SDK: making GUIDs, registering,
// reporting status and sending logs. The longest path is SendStatusLog: the status record becomes
// component versions, then the engine table, then a StatusLogValues, which Pro_GenerateStatusLog
// pushes on a new message that is sent and freed. One ProdLibServers object and one atomic
// delete-components flag are shared by the entities, and SendStatusLog and ResendUnchangedStatus
// both read the flag.
constexpr std::uint32_t kProductCode = 53;
constexpr std::int16_t kStatusNormal = 1;
constexpr std::uint32_t kPlatformWindows = 4;

std::atomic<bool>& deleteComponents() {
  // Atomic because one thread may set the flag while status logs read it. The function-local
  // static also exists before its first use, whatever the start-up order.
  static std::atomic<bool> flag{false};
  return flag;
}

std::u16string wideField(std::span<const char16_t> field) {
  return std::u16string(platform::fieldText(field));
}

// A text into the table at `at`, within `chars` characters with its terminator.
void put(std::array<char16_t, kEngineTableChars>& table, std::size_t at, std::size_t chars,
         const std::u16string& text) {
  // Copies at most chars - 1 characters, so a 16-character field holds 15. The NUL itself is not
  // written but comes from the zeroed table in engineTable.
  const std::size_t count = std::min(text.size(), chars - 1);
  std::copy_n(text.begin(), count, table.begin() + at);
}

}  // namespace

bool deleteComponentsFlag() {
  return deleteComponents().load();
}

void setDeleteComponentsFlag(bool on) {
  deleteComponents() = on;
}

// Each offset is the previous one plus its field size: 1 + 16 = 17, 17 + 32 = 49, up to 161 + 32 =
// 193, the table's size. Pro_GenerateStatusLog reads the fields back at the same literal offsets,
// so a change of layout has to be made in both.
std::array<char16_t, kEngineTableChars> engineTable(const ServerComponents& components,
                                                    std::uint8_t kind) {
  std::array<char16_t, kEngineTableChars> table{};
  // On a little-endian machine the first byte of this character is the kind; Pro_GenerateStatusLog
  // picks a different set of engine items when it is 10.
  table[0] = kind;  // the kind is the record's first byte
  put(table, 1, 16, components.scanEngineVersion);
  put(table, 17, 32, components.scanEngineTime);
  put(table, 49, 16, components.cleanup32Version);
  put(table, 65, 32, components.cleanup32Time);
  put(table, 97, 16, components.cleanup64Version);
  put(table, 113, 32, components.cleanup64Time);
  put(table, 145, 16, components.serviceVersion);
  put(table, 161, 32, components.serviceTime);
  return table;
}

// The result borrows the engine table and the OS version record rather than copying them, so both
// must last until the message is filled. The platform code is a constant 4, which selects the
// Windows component items in Pro_GenerateStatusLog.
StatusLogValues scanServerStatusValues(const protocol::ServerStatusRecord& record,
                                       const std::u16string& guid,
                                       const ServerComponents& components,
                                       std::span<const char16_t> engines, bool deleteComponents) {
  StatusLogValues values;
  values.sourceGuid = guid;
  values.productCode = kProductCode;
  values.computerName = wideField(record.wszComputerName);
  values.entityType = kEntityScanServer;
  values.generationTime = wideField(record.wszLocalTime);
  values.timeZone = static_cast<std::int16_t>(record.lTimeZone / 60);
  values.daylight = static_cast<std::int16_t>(record.dwDaylight & 0xFFFFu);
  values.statusCode = kStatusNormal;
  values.lastStartUpTime = wideField(record.wszNewestEvent);
  values.ipAddresses = wideField(record.wszIpAddresses);
  values.macAddresses = wideField(record.wszAdapterAddresses);
  values.productVersion = wideField(record.wszProductVersion);
  values.buildNumber = record.dwBuild;
  values.platformCode = kPlatformWindows;
  values.languageCode = languageCodeOf(static_cast<WORD>(record.dwLanguage));
  values.patternVersion = components.patternVersion;
  values.patternTime = components.patternTime;
  values.pattern2Version = components.cleanupPatternVersion;
  values.pattern2Time = components.cleanupPatternTime;
  values.pattern3Version = components.spywareVersion;
  values.pattern3Time = components.spywareTime;
  values.componentTable = engines;
  values.osVersionRecord = record.OsVersionInfo;
  values.domainName = wideField(record.wszWorkgroup);
  values.deleteComponents = deleteComponents;
  return values;
}

int ProdLibServers::CreateGuid(std::string& guid) {
  const agent2::SdkApi* api = sdk();
  if (api == nullptr || api->guidCreate == nullptr) return agent2::kEnInvalidParameter;
  // Room for 36 characters of GUID text and a NUL. The length is bounded by the buffer, and guid
  // keeps its old value when the call fails.
  char created[37] = {};
  const int result = api->guidCreate(created);
  if (result == 0) guid.assign(created, ::strnlen(created, sizeof created));
  return result;
}

int ProdLibServers::RegisterAccount(NormalServer& server, const char* parentGuid) {
  // An empty probe is allowed and gives default facts, while files must be set. It is called for
  // each registration, so every one works with the paths it returns then.
  const ServerFacts facts = probe ? probe(server) : ServerFacts{};
  const std::u16string parent = platform::toUtf16(parentGuid);
  return Pro_Register_Account_Entity(parent.c_str(), &server, files(), facts);
}

int ProdLibServers::UnregisterAccount(const std::string& guid) {
  return Pro_Unregister_Account_Entity(guid.c_str());
}

int ProdLibServers::UpdateStatus(const std::string& guid, bool online) {
  return Pro_UpdateEntityStatus(guid.c_str(),
                                online ? kStatusScanServerOnline : kStatusScanServerOffline);
}

int ProdLibServers::SendStatusLog(NormalServer& server,
                                  const protocol::ServerStatusRecord& record) {
  const std::string pattern = platform::toUtf8(wideField(record.wszPatternVersion));
  TraceMsgA("NormalServer.GenerateStatusLog(), Pattern=[%d]",
            static_cast<int>(std::strtol(pattern.c_str(), nullptr, 10)));
  const std::string guid = server.EntityGuid();
  // Checked before a message exists, so this return has nothing to free.
  if (!isGuidText(guid)) {
    TraceMsgA("[Error]GenerateStatusLog, the GUID of current NS is invalid,GUID=[%s]",
              guid.c_str());
    return entproduct::kGenerationBadGuid;
  }
  const agent2::SdkApi* api = sdk();
  if (api == nullptr) return agent2::kEnInvalidParameter;
  const ServerComponents components = RetrieveEngineAndPatternInfo(record, server.ServerType());
  const entproduct::EngineInfo engine = entproduct::engineInfoOf(record, server.ServerType());
  const auto table = engineTable(components, engine.kind);
  agent2::EnHandle message = 0;
  const int created = api->msgCreate(&message);
  if (created != 0) {
    TraceMsgA("[Error]NormalServer::GenerateStatusLog, En_Msg_Create failed, nRet=[%d]", created);
    return created;
  }
  // The values point into table, a local that outlives the fill and the send. The flag is read
  // once here, so the pattern and engine groups of one message agree on it.
  const StatusLogValues values = scanServerStatusValues(
      record, platform::toUtf16(guid), components, table, deleteComponentsFlag());
  const int built = Pro_GenerateStatusLog(message, values);
  TraceMsgA("NormalServer::GenerateStatusLog, Pro_GenerateStatusLog Over, return [%d]", built);
  const int sent = api->msgSend(agentHandle(), message, 0, 1);
  TraceMsgA("NormalServer::GenerateStatusLog, En_Msg_Send Over, return [%d]", sent);
  (void)api->msgFree(message);
  return sent;
}

void ProdLibServers::ConvertOlderLog(const protocol::OtherOsLogEntry& from,
                                     protocol::ManagementLogEntry& to) const {
  ConvertKZDQtoOV(from, to);
}

int ProdLibServers::SendLog(const entproduct::VglrLog& log) {
  return SendLogToOV(log);
}

DWORD ProdLibServers::UpdateTimeOutMs() const {
  return readSocketTimeoutSeconds() * 1000u;
}

std::unique_ptr<entproduct::CCommandSender> ProdLibServers::Sender(int port) const {
  // Port 0 takes the sender's default constructor; any other port is passed on together with the
  // run state as it is at this moment.
  if (port == 0) return std::make_unique<ProdLibCommandSender>();
  return std::make_unique<ProdLibCommandSender>(port, entproduct::productRunState());
}

void ProdLibServers::Trace(const std::string& line) const {
  // The line goes through "%s" so that a percent sign in it is not taken as a format.
  TraceMsgA("%s", line.c_str());
}

ProdLibServers& prodLibServers() {
  static ProdLibServers generation;
  return generation;
}

}  // namespace vg::prodlib
