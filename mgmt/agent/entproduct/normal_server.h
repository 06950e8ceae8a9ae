// The scan-server entity: one scan server of the information server's store as the management
// server knows it, with its identity (GUID and certificate) kept in the server's store key.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "mgmt/agent/entproduct/ov_entity.h"
#include "mgmt/agent/entproduct/server_generation.h"
#include "nodelink/records.h"
#include "platform/core/types.h"
#include "protocol/server_info_records.h"

namespace vg::agent {
struct EN_LogHandler;
}

namespace vg::entproduct {

// Values of a domain's or a server's key in the information server's store.
inline constexpr const char* kEntityGuidValue = "OVEntityGuid";
inline constexpr const char* kEntityCertValue = "OVEntityCert";
inline constexpr const char* kLogIndexValue = "LogIndex";

// The key of a domain below HKEY_LOCAL_MACHINE: home key + "\InformationServer\" + domain.
std::string domainKeyPath(const std::string& domain);
// The store key's suffix of a server type: "-0", "-1", "-3", or none for another type.
const char* serverKeySuffix(BYTE type);
// The locale name of a Windows language identifier ("en_US" for an unlisted language).
const char* LocaleNameFromLangId(WORD languageId);
// The file of the servers' last known status ("OVNSStatus.dat" in the product's home folder).
std::string oldStatusPath();
// One server's line of that file, "version|engine|pattern|language" (cut to 520 bytes).
std::string oldStatusText(const protocol::ServerStatusRecord& record);
// Such a line into the record's product version, engine, pattern and language (the other fields
// are left as they are); missing fields read as empty (a language as 0). An empty product
// version takes the first start's values and the product's language. Any text is safe.
void readOldStatusText(std::string_view text, protocol::ServerStatusRecord& record);

// The engines of a scan server's status log, as its status record tells them.
struct EngineInfo {
  BYTE kind = 0;  // the server's type byte, or 10 for a Windows server of the 64-bit build
  std::u16string scanEngineVersion, scanEngineTime;
  std::u16string cleanup32Version, cleanup32Time;
  std::u16string cleanup64Version, cleanup64Time;
  std::u16string serviceVersion, serviceTime;
};
EngineInfo engineInfoOf(const protocol::ServerStatusRecord& record, BYTE serverType);
// "%1d.%1d.%04d" of a packed version word (major, minor, build), empty for 0.
std::u16string packedVersionText(DWORD version);
// The status log generator's engine callback (`user` is an EngineInfo): one group per engine the
// kind has. 0.
int NormalServerStatusLogCallBack(agent::EN_LogHandler* document, void* user);

// The two identity values of an entity's store key (opened, never created): true when both were
// read.
bool readEntityIdentity(const std::string& keyPath, std::string& guid, std::string& certificate);
// Both values into the entity's identity, only when both were read.
bool loadEntityIdentity(const std::string& keyPath, OVEntity& entity);
// Writes both as REG_SZ: 0, or -1 (traced "Cannot set the values.").
int saveEntityIdentity(const std::string& keyPath, const std::string& guid,
                       const std::string& certificate);

// Not thread-safe: callers walk the entity tree under the plug-in's guard.
class NormalServer : public OVEntity {
 public:
  // The first 51 characters of the record's name and its type byte. Requests go to the
  // information server's console port `infoServerPort`, or to the one found by a search for 0.
  // With a `generation` the entity works as that agent's (see ServerGeneration; it outlives the
  // entity) and starts with the GUID its store key holds.
  NormalServer(const nodelink::structServerName& server, const std::string& domain,
               int infoServerPort = 0, EntityAnswers answers = {},
               ServerGeneration* generation = nullptr);

  void GetEntityName(char16_t* name, int capacity) override;
  void Dump() const;

  std::string GetEntityGuid() const { return EntityGuid(); }
  std::string GetEntityCertificate() const { return EntityCertificate(); }
  int SetEntityCertificate(const char* certificate);
  // Sets the domain, rebuilds the key path and marks the server as to register again.
  bool SetDomainName(const std::string& domain);
  // This entity when its GUID is exactly `guid`, else null.
  NormalServer* LookupEntityGuid(const char* guid);

  // True when both OVEntityGuid and OVEntityCert were read; they then replace the entity's.
  bool GetGuidAndCertFromRegistry();
  // Under a generation: true when its GUID value was read (it replaces the entity's GUID); a
  // stored text of the wrong shape is not taken.
  bool GetGuidtFromRegistry();
  // Under a generation: the GUID as its value, 0, or -1 when the key cannot be opened or the
  // value not written.
  int SaveGuidToRegistry();
  // Under a generation: deletes the GUID value, StatusChecksumData and LogIndex of the server
  // key (the domain's unregistration; nothing goes to the management server).
  void DeleteSelfRegistryKey();
  // Under a generation: the registration data from a status record (computer name, product
  // version, language, and the locale of the scan server's language when it answers).
  void InitRegDataFromStatusLog(const protocol::ServerStatusRecord& record);
  // 0, or -1 when the key cannot be opened or a value not written (the key is never created).
  int SaveGuidAndCertToRegistry();

  // Registers the server under its domain's entity: the stored GUID or a new one (stored with
  // its certificate after the registration), the server's product version and language from its
  // status record, logged on, and logged off again when the server is off line. 0, or -1
  // without a parent; Registered() tells the outcome.
  // Under a generation: a parent that is not a GUID or a name that cannot be a key is refused
  // with kGenerationRefused before anything is touched; the GUID held (when it has the GUID
  // shape), else the stored one, else a new one that is stored; RegEntity.dat brought up to date
  // (a stale GUID stays until its unregistration answers 0); the generation's registration,
  // whose result is returned.
  int RegisterToOV(const char* parentGuid);
  int RegisterSelfToOV(const char* parentGuid) { return RegisterToOV(parentGuid); }
  // Under a generation: the entity status update's result (a log-on that succeeds marks the
  // entity registered).
  int LogOnToOV();
  int LogOnSelfToOV() { return LogOnToOV(); }
  int LogOffFromOV();
  // Unregisters the entity and removes its values from the store key (a missing key leaves
  // nothing to remove). 0. Under a generation: DeleteSelfRegistryKey only.
  int UnregisterFromOV();
  // The command operations: each reports its outcome with SendTrackingLog. Scan-now, stop and
  // the update operations return 0; the others 1 on success, 0 on failure.
  // Under a generation nothing is reported (the command handlers do it) and the outcome is
  // returned: updates 0 for success and for a command that joined another's request, else the
  // scan server's result word or -1 when that word is 0; scan-now, stop, real-time and Beacon
  // non-zero on success; the policy command is not the generation's (the base's answer).
  int DoScanNowCmd(const char16_t* trackingId) override;
  int DoStopScanNowCmd(const char16_t* trackingId) override;
  // Updates of a server that arrive within 5 s of each other go out as one request with all
  // their option bits (pattern 1, engine 2, program 4).
  int DoUpdatePatternCmd(const char16_t* trackingId) override;
  int DoUpdateEngineCmd(const char16_t* trackingId) override;
  int DoUpdateProductCmd(const char16_t* trackingId) override;
  int DoStartRealtimeScanCmd(const char16_t* trackingId) override;
  int DoStopRealtimeScanCmd(const char16_t* trackingId) override;
  int DoSetBlockConfPair(const char16_t* trackingId, const char* commandDocument) override;
  int DoStartBeaconCmd(const char16_t* trackingId) override;
  int DoStopBeaconCmd(const char16_t* trackingId) override;
  // True when the server's real-time scanning is (now) in the wanted state.
  bool EnableRealtimeScan(bool on);
  // True when the server answers a ping (or, with skipRemote, is not this computer).
  bool IsNSOnLine(bool skipRemote);

  // Adds the bit to the options being gathered and waits out the 5-second window: true for the
  // caller that is to send them (the first of the window), false for one whose bit goes with
  // another caller's request (it waits 3 s more).
  bool CombineUpdateOption(DWORD bit);
  // The option bits being gathered now.
  DWORD UpdateOptions() const { return m_updateOptions.load(); }

  // The icon the entity is logged on with.
  const char* IconName() const;

  // ---- Status and logs ------------------------------------------------------------------------
  // The flags are atomic, the identity and the registration data are copied under their locks,
  // and one entity's log rounds run one at a time.
  // Sends the server's status log (the given record, or one fetched; with `checksum` only when
  // it changed, the checksum stored once the log was sent) and logs the entity on: 0 when sent
  // or nothing was to do, -1 when the status could not be had (the entity is logged off, and
  // its last known status sent when it never had one) or did not change.
  int SendStatusLogs(const protocol::ServerStatusRecord* given, bool checksum);
  // 0 new status (its checksum in `newChecksum`), 1 unchanged, -1 the request failed.
  int GetStatusLogInfo(protocol::ServerStatusRecord& record, bool checksum, DWORD& newChecksum);
  // 1 when the computer name, language, product version or locale registered no longer match.
  int IsRegDataChanged(const protocol::ServerStatusRecord& record);
  // The record as the server's status log: the send result (0 sent), -1 without a document.
  // Under a generation: the generation's status log (kGenerationBadGuid without a GUID).
  int GenerateStatusLog(const protocol::ServerStatusRecord& record);
  // The status log's document (freed with agent::EN_FreeHandler), null when none can be made.
  agent::EN_LogHandler* BuildStatusLog(const protocol::ServerStatusRecord& record) const;
  // The last known status from "OVNSStatus.dat" (defaults for an empty product version): 0, or
  // -1 when the file has none for this server.
  int GetOldStatusData(protocol::ServerStatusRecord& record) const;
  int SaveOldStatusData(const protocol::ServerStatusRecord& record) const;
  int ReadStatusLogChecksum(DWORD& value) const;
  int WriteStatusLogChecksum(DWORD value) const;
  // The stored log pointer (made 0 when missing, unless unregistered): 0, or -1 (pointer ~0).
  int GetLogPointer(std::uint64_t& pointer);
  void SetLogPointer(std::uint64_t pointer) { m_logPointer = pointer; }
  std::uint64_t LogPointer() const { return m_logPointer; }
  int SaveLogPointer();
  // One round of at most `count` logs (0: the plug-in's fetch count): 0 after a round, -1 when
  // skipped (removed, or waiting out the fetch delay after a round that ended early). Under a
  // generation its conversion and log sending serve the records.
  int SendLogs(int count);

  bool Removed() const { return m_removed; }
  void SetRemoved() { m_removed = true; }
  bool Checked() const { return m_checked; }
  void SetChecked(bool checked) { m_checked = checked; }
  int FetchDelay() const { return m_fetchDelay; }
  void SetFetchDelay(int rounds) { m_fetchDelay = rounds; }
  bool StatusGot() const { return m_statusGot; }

  const std::string& ServerName() const { return m_name; }
  BYTE ServerType() const { return m_type; }
  const std::string& DomainName() const { return m_domain; }
  const std::string& RegistryKeyPath() const { return m_keyPath; }
  bool Registered() const { return m_registered; }
  ServerGeneration* Generation() const { return m_generation; }
  // The locale name registered last (empty before).
  std::string RegisteredLocale() const { return registrationData().locale; }
  // Set by a registration walk that describes the server to the management server itself.
  void MarkRegistered(bool registered) { m_registered = registered; }

 private:
  std::string m_name;
  BYTE m_type = 0;
  std::string m_domain;
  std::string m_keyPath;
  std::atomic<bool> m_registered{false};
  std::atomic<bool> m_unregistered{false};
  std::atomic<bool> m_removed{false};
  std::atomic<bool> m_checked{false};
  std::atomic<bool> m_statusGot{false};
  std::atomic<int> m_fetchDelay{0};
  std::mutex m_logRound;  // one log round at a time
  std::uint64_t m_logPointer = 0;
  int m_infoServerPort = 0;
  std::atomic<DWORD> m_updateOptions{0};
  ServerGeneration* m_generation = nullptr;

  int RegisterUnderGeneration(const char* parentGuid);
  // A command's outcome: reported as a tracking log (the plug-in's entity, which answers
  // `reported`) or, under a generation, returned as `outcome`.
  int Answer(const char16_t* trackingId, const char16_t* command, bool success, int eventCode,
             int reported, int outcome);

  int DoUpdateCmd(const char16_t* trackingId, DWORD bit, const char* label,
                  const char16_t* command);

  // A sender to the information server (the known port, or a searched one).
  std::unique_ptr<class CCommandSender> sender() const;
  // One request about this server (count 1, the server record first).
  bool request(DWORD command, const void* extra, DWORD extraLength, void* reply,
               DWORD replyLength, DWORD* result, bool retryOnTimeOut, bool copyOnFailure,
               DWORD* replyCount = nullptr) const;
  nodelink::structServerName record() const;
  // The data of the last registration: written by the registration (sync thread, event-backs),
  // read by the status rounds; copied in and out under its lock.
  struct RegistrationData {
    std::u16string computerName;
    std::u16string productVersion;
    WORD language = 0;
    std::string locale;
  };
  RegistrationData registrationData() const;
  mutable std::mutex m_regLock;
  RegistrationData m_regData;
  // The server's locale name as it answers now, or empty when it did not answer.
  std::string CurrentLocale() const;
};

}  // namespace vg::entproduct
