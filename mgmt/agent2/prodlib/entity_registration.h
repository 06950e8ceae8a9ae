// The product as the management server knows it: the registration data of the product entity
// (the local information server under the agent's GUID), of each domain entity and of each
// scan-server (account) entity; the registration walk the agent SDK repeats (command 2001);
// logging entities on and off outside that walk; entity status updates; and the pushers of
// Product.ini values.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mgmt/agent/entproduct/ov_entity.h"
#include "mgmt/agent2/prodlib/status_messages.h"
#include "mgmt/agent2/sdk/ov_agent_sdk.h"
#include "protocol/server_info_records.h"

namespace vg::entproduct {
class InfoServer;
class DomainServer;
class NormalServer;
}  // namespace vg::entproduct

namespace vg::prodlib {

// Entity kinds (item 2020).
inline constexpr std::int16_t kEntityKindProduct = 1;
inline constexpr std::int16_t kEntityKindAccount = 2;
inline constexpr std::int16_t kEntityKindDomain = 3;

// The value of an entity's store key that holds its GUID.
inline constexpr const char* kNvOvGuidValue = "NVOV_GUID";
inline constexpr const char16_t* kProductParentGuid = u"000000000000-00000000-0000-0000-0000";
// OS language of a scan server whose status is unknown.
inline constexpr std::uint32_t kFallbackLanguageCode = 0x656E0348;
inline constexpr const char16_t* kUnknownComponentTime = u"1979-01-01 00:00:00";

// Entity status values.
inline constexpr std::int16_t kStatusInfoServerOnline = 100;
inline constexpr std::int16_t kStatusOffline = 101;
inline constexpr std::int16_t kStatusScanServerOnline = 1;
inline constexpr std::int16_t kStatusScanServerOffline = 2;

// A GUID text of the entity shape: 36 characters, hexadecimal digits in groups of 8-4-4-4-12.
bool isGuidText(std::string_view text);
bool isGuidText(std::u16string_view text);
// A domain or server name that may become a store key, a GUID key or a line of RegEntity.dat:
// not empty and without NUL, CR or LF.
bool isSafeEntityName(std::string_view name);

// The rules of the product library's entity tree: names kept as they are, lifecycle lines and
// base answers to the library's trace.
entproduct::TreeRules prodLibTreeRules();

// What a scan server tells about itself for its registration.
struct ServerFacts {
  std::optional<protocol::ServerStatusRecord> status;  // CMD_GET_OV2_STATUS_LOG, none on failure
  bool online = false;                                 // answers CMD_PING_NS
};
// How the facts are had: from the information server (the default), or as a test gives them.
using ServerProbe = std::function<ServerFacts(entproduct::NormalServer&)>;
ServerProbe informationServerProbe();

// The files the data come from.
struct RegistrationFiles {
  std::filesystem::path productIni;
  std::filesystem::path agentIni;
  ComponentFiles components;
};
// Product.ini, Agent.ini and the product's server.ini as the library found them.
RegistrationFiles libraryRegistrationFiles();

// ---- Push functions: a Product.ini (or other INI) value into a message -------------------------
// Each reads `key` of `section` in `file` (empty or 0 when absent; texts up to 260 characters)
// and pushes it: the push result, or -1008 for a null argument.
int Pro_PushWStringData(agent2::EnHandle message, std::uint32_t item, const char* section,
                        const char* key, const char* file, bool encipher);
int Pro_PushInt16Data(agent2::EnHandle message, std::uint32_t item, const char* section,
                      const char* key, const char* file);
int Pro_PushUInt16Data(agent2::EnHandle message, std::uint32_t item, const char* section,
                       const char* key, const char* file);
int Pro_PushUInt32Data(agent2::EnHandle message, std::uint32_t item, const char* section,
                       const char* key, const char* file);

// ---- The three data builders -------------------------------------------------------------------
int VG_Prepare_Product_Entity_Data(agent2::EnHandle message, const RegistrationFiles& files,
                                   const char16_t* agentGuid);
int VG_Prepare_Domain_Entity_Data(agent2::EnHandle message, const RegistrationFiles& files,
                                  const char16_t* parentGuid, const char16_t* domainGuid,
                                  const char16_t* domainName);
// `facts` as the probe gave them. A null server or GUID is traced and nothing is appended (-1008).
int VG_Prepare_Account_Entity_Data(agent2::EnHandle message, entproduct::NormalServer* server,
                                   const RegistrationFiles& files, const char16_t* parentGuid,
                                   const ServerFacts& facts);

// The component versions and times of a scan server's status record, as its registration and
// status carry them.
struct ServerComponents {
  bool engineKind10 = false;
  std::u16string patternVersion, patternTime;
  std::u16string cleanupPatternVersion, cleanupPatternTime;
  std::u16string spywareVersion, spywareTime;
  std::u16string scanEngineVersion, scanEngineTime;
  std::u16string cleanup32Version, cleanup32Time;
  std::u16string cleanup64Version, cleanup64Time;
  std::u16string serviceVersion, serviceTime;
};
ServerComponents RetrieveEngineAndPatternInfo(const protocol::ServerStatusRecord& record,
                                              std::uint8_t serverType);
// A record time less the bias as UTC "%Y-%m-%d %H:%M:%S"; 0 gives "1970-01-01 00:00:00".
std::u16string componentTimeText(std::uint32_t value, std::int32_t biasSeconds);
// A packed version as "%1u.%03u%04u" (major, minor, build); 0 gives an empty text.
std::u16string packedComponentVersion(std::uint32_t packed);

// ---- The registration walk ---------------------------------------------------------------------
// Where the walk's agent GUID comes from: the SDK (En_Agent_GetInfo item 3), or a test's text.
using AgentGuidSource = std::function<std::optional<std::u16string>()>;
AgentGuidSource sdkAgentGuid();

struct RegistrationContext {
  RegistrationFiles files;
  AgentGuidSource agentGuid;
  ServerProbe probe;
  // Unregisters a stale GUID of RegEntity.dat (Pro_Unregister_Account_Entity by default).
  std::function<int(const std::string&)> unregister;
};

// The walk over product, domains and scan servers. Not locked: the SDK sends one walk's requests
// one after the other. The library's sync thread changes the tree meanwhile: each request looks
// at the tree under the reader side of the entity tree's guard, one step at a time, and copies
// what it needs before it gives the guard back; GUIDs, probes and unregistrations run without
// it. The walk keeps its place by the tree's keys, never by an entity it holds on to, so an
// entity removed, moved or renamed between two requests does not derail it: it describes the
// tree as it stands at each step. Without a guard (the library not attached, no sync thread)
// the steps look at the tree as it is.
class RegistrationWalk {
 public:
  // One entity's data appended to `message`: 3003 more follow, 3001 the walk is complete, 3002
  // failed. A store failure, or a guard that could not be had, leaves the walk where it is, so
  // the next request retries the entity.
  int next(agent2::EnHandle message, entproduct::InfoServer& tree,
           const RegistrationContext& context);
  int kind() const { return m_kind; }

 private:
  int startOver(int result) {
    m_kind = -1;
    m_lastDomainKey.reset();
    m_lastServerKey.reset();
    m_currentDomain = nullptr;
    return result;
  }
  int product(agent2::EnHandle message, entproduct::InfoServer& tree,
              const RegistrationContext& context);
  int domain(agent2::EnHandle message, entproduct::InfoServer& tree,
             const RegistrationContext& context);
  int server(agent2::EnHandle message, entproduct::InfoServer& tree,
             const RegistrationContext& context);

  int m_kind = -1;
  // The tree key of the last domain described (none: the walk is before the first).
  std::optional<std::string> m_lastDomainKey;
  // The domain whose servers are walked (entities are never freed while the process runs), and
  // the tree key of its last server described.
  entproduct::DomainServer* m_currentDomain = nullptr;
  std::optional<std::string> m_lastServerKey;
  std::u16string m_agentGuid;
  std::u16string m_parentGuid;
};

// The entity's GUID under the walk's rules: the one it holds when it has the GUID shape, else a
// new one (En_Guid_Create) given to the entity and written as NVOV_GUID under `keyPath`. Empty
// when the key cannot be opened or the value not written (nothing is changed then).
std::string takeOrCreateEntityGuid(entproduct::OVEntity& entity, const std::string& keyPath);
// The entity's NVOV_GUID as stored (empty when absent or the key is missing).
std::string storedEntityGuid(const std::string& keyPath);

// The entity tree of the information server's store under the library's rules, each entity
// with its stored NVOV_GUID.
std::unique_ptr<entproduct::InfoServer> readEntityTree();
// The library's walk over the library's tree (command 2001).
int VG_OnRegisterRequest(agent2::EnHandle message);
// The library's entity tree, read from the store when first asked for (null before the attach).
entproduct::InfoServer* libraryEntityTree();

// ---- Logging on and off outside the walk --------------------------------------------------------
// How a log-on stands once its call returned. A log-on whose progress did not come within the
// wait is unconfirmed: the SDK still retries it, and a failure that arrives later marks it failed
// (and the entity no longer registered).
enum class LogonState { Unknown, Unconfirmed, Confirmed, Failed };
LogonState logonStateOf(const std::string& guid);
// Whether the last log-on of the GUID has not failed (unconfirmed ones count as registered).
bool logonRegistered(const std::string& guid);

int Pro_Register_Domain_EntityW(const char16_t* parentGuid, const char16_t* domainGuid,
                                const char16_t* domainName, const RegistrationFiles& files);
int Pro_Register_Domain_Entity(const char* parentGuid, const char* domainGuid,
                               const char* domainName, const RegistrationFiles& files);
// -1008 for a null argument.
int Pro_Register_Account_Entity(const char16_t* parentGuid, entproduct::NormalServer* server,
                                const RegistrationFiles& files, const ServerFacts& facts);
// -1012 for a null GUID.
int Pro_Unregister_Account_Entity(const char* guid);
// -1012 unless the GUID has the entity shape (nothing is sent then).
int Pro_UpdateEntityStatus(const char* guid, std::int16_t status);

// The log-on and unregistration waits (1000 and 5000 ms); tests shorten nothing else.
inline constexpr unsigned kLogonWaitMs = 1000;
inline constexpr unsigned kUnregisterWaitMs = 5000;

}  // namespace vg::prodlib
