// The scan-server entity: one scan server of the information server's store as the management
// server knows it, with its identity (GUID and certificate) kept in the server's store key.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "mgmt/agent/entproduct/ov_entity.h"
#include "nodelink/records.h"
#include "platform/core/types.h"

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

// The two identity values of an entity's store key (opened, never created): true when both were
// read.
bool readEntityIdentity(const std::string& keyPath, std::string& guid, std::string& certificate);
// Both values into the entity's GUID and `certificate`, only when both were read.
bool loadEntityIdentity(const std::string& keyPath, OVEntity& entity, std::string& certificate);
// Writes both as REG_SZ: 0, or -1 (traced "Cannot set the values.").
int saveEntityIdentity(const std::string& keyPath, const std::string& guid,
                       const std::string& certificate);

// Not thread-safe: callers walk the entity tree under the plug-in's guard.
class NormalServer : public OVEntity {
 public:
  // The first 51 characters of the record's name and its type byte. Requests go to the
  // information server's console port `infoServerPort`, or to the one found by a search for 0.
  NormalServer(const nodelink::structServerName& server, const std::string& domain,
               int infoServerPort = 0);

  void GetEntityName(char16_t* name, int capacity) override;
  void Dump() const;

  const std::string& GetEntityGuid() const { return EntityGuid(); }
  const std::string& GetEntityCertificate() const { return m_certificate; }
  int SetEntityCertificate(const char* certificate);
  // Sets the domain, rebuilds the key path and marks the server as to register again.
  bool SetDomainName(const std::string& domain);
  // This entity when its GUID is exactly `guid`, else null.
  NormalServer* LookupEntityGuid(const char* guid);

  // True when both OVEntityGuid and OVEntityCert were read; they then replace the entity's.
  bool GetGuidAndCertFromRegistry();
  // 0, or -1 when the key cannot be opened or a value not written (the key is never created).
  int SaveGuidAndCertToRegistry();

  // Registers the server under its domain's entity: the stored GUID or a new one (stored with
  // its certificate after the registration), the server's product version and language from its
  // status record, logged on, and logged off again when the server is off line. 0, or -1
  // without a parent; Registered() tells the outcome.
  int RegisterToOV(const char* parentGuid);
  int LogOnToOV();
  int LogOffFromOV();
  // Unregisters the entity and removes its values from the store key (a missing key leaves
  // nothing to remove). 0.
  int UnregisterFromOV();
  // The command operations: each reports its outcome with SendTrackingLog. Scan-now, stop and
  // the update operations return 0; the others 1 on success, 0 on failure.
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

  const std::string& ServerName() const { return m_name; }
  BYTE ServerType() const { return m_type; }
  const std::string& DomainName() const { return m_domain; }
  const std::string& RegistryKeyPath() const { return m_keyPath; }
  bool Registered() const { return m_registered; }

 private:
  std::string m_name;
  BYTE m_type = 0;
  std::string m_domain;
  std::string m_keyPath;
  std::string m_certificate;
  bool m_registered = false;
  bool m_unregistered = false;
  int m_infoServerPort = 0;
  std::atomic<DWORD> m_updateOptions{0};

  int DoUpdateCmd(const char16_t* trackingId, DWORD bit, const char* label,
                  const char16_t* command);

  // A sender to the information server (the known port, or a searched one).
  std::unique_ptr<class CCommandSender> sender() const;
  // One request about this server (count 1, the server record first).
  bool request(DWORD command, const void* extra, DWORD extraLength, void* reply,
               DWORD replyLength, DWORD* result, bool retryOnTimeOut, bool copyOnFailure,
               DWORD* replyCount = nullptr) const;
  nodelink::structServerName record() const;
  // The data of the last registration.
  std::u16string m_regComputerName;
  std::u16string m_regProductVersion;
  WORD m_regLanguage = 0;
};

}  // namespace vg::entproduct
