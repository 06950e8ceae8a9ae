// The scan-server entity's identity: name, store key, GUID and certificate.
#include "mgmt/agent/entproduct/normal_server.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

#include "common/home_key_path.h"
#include "mgmt/agent/entproduct/command_sender.h"
#include "mgmt/agent/entproduct/entity_registration.h"
#include "mgmt/agent/entproduct/product_facts.h"
#include "platform/eventlog/message_catalogue.h"
#include "protocol/is_commands.h"
#include "protocol/server_info_records.h"
#include "mgmt/agent/entproduct/product_trace.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"

namespace vg::entproduct {
namespace {

// Limit for each single command to the scan server, so a registration that sends two of them can
// wait for this time twice.
constexpr DWORD kStatusTimeOutMs = 60000;

// The constructor looks for the end of the name within this many characters, so a name field
// without a terminator is still read within bounds.
constexpr std::size_t kServerNameMax = 51;

}  // namespace

// Parent key of the domain's servers; SetDomainName appends the server's own part. Stored
// identities are found through this path, so changing its form would cut servers off from their
// saved GUIDs.
std::string domainKeyPath(const std::string& domain) {
  return platform::toUtf8(common::kHomeKeyPath) + "\\InformationServer\\" + domain;
}

// Keeps servers of the same name but different type under separate keys: "S" of type 1 uses "S-1".
// Type 2 and unlisted types use the bare name.
const char* serverKeySuffix(BYTE type) {
  switch (type) {
    case 0: return "-0";
    case 1: return "-1";
    case 3: return "-3";
    default: return "";
  }
}

const char* LocaleNameFromLangId(WORD languageId) {
  // A language identifier holds the primary language in its low 10 bits and the sublanguage in the
  // 6 bits above. 0x0409 splits into 9 and 1, giving en_US; 0x0C0C splits into 12 and 3, giving
  // fr_CA.
  const int primary = languageId & 0x3FF;
  const int sub = languageId >> 10;
  // The names stand for sublanguages 1 to 4 in order, and the last one serves 0 and everything
  // above 4.
  const auto pick = [sub](const char* one, const char* two, const char* three, const char* four,
                          const char* other) {
    switch (sub) {
      case 1: return one;
      case 2: return two;
      case 3: return three;
      case 4: return four;
      default: return other;
    }
  };
  switch (primary) {
    case 4: return pick("zh_TW", "zh_CN", "zh", "zh", "zh");
    case 7: return pick("de_DE", "de", "de", "de", "de");
    case 9: return pick("en_US", "en_GB", "en", "en_CA", "en");
    case 10: return pick("es_ES", "es_MX", "es", "es", "es");
    case 12: return pick("fr_FR", "fr", "fr_CA", "fr", "fr");
    case 16: return pick("it_IT", "it", "it", "it", "it");
    case 17: return "ja_JP";
    case 18: return pick("ko_KR", "ko", "ko", "ko", "ko");
    default: return "en_US";
  }
}

bool readEntityIdentity(const std::string& keyPath, std::string& guid, std::string& certificate) {
  const auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, keyPath);
  if (!key) return false;
  const auto storedGuid = key->stringValue(std::string_view(kEntityGuidValue));
  const auto storedCertificate = key->stringValue(std::string_view(kEntityCertValue));
  // Both values are needed. The outputs are assigned only after this test, so a failed read leaves
  // the caller's strings as they were.
  if (!storedGuid || !storedCertificate) {
    EP_TRACE(kTraceDebug, "Guid and Cert not got.", 0);
    return false;
  }
  guid = *storedGuid;
  certificate = *storedCertificate;
  EP_TRACE(kTraceDebug, "Guid and Cert got.", 0);
  return true;
}

// Reads into local strings first, so the entity keeps its present identity when the store has no
// complete one.
bool loadEntityIdentity(const std::string& keyPath, OVEntity& entity) {
  std::string guid;
  std::string certificate;
  if (!readEntityIdentity(keyPath, guid, certificate)) return false;
  entity.SetIdentity(guid, certificate);
  return true;
}

int saveEntityIdentity(const std::string& keyPath, const std::string& guid,
                       const std::string& certificate) {
  const auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, keyPath);
  // The writes stop at the first failure. A GUID stored without its certificate does no harm to
  // later reads where no certificate was there before, because readEntityIdentity then refuses the
  // pair. The trace shows 0 when the key opened but a value could not be set.
  if (!key || !key->setString(std::string_view(kEntityGuidValue), guid) ||
      !key->setString(std::string_view(kEntityCertValue), certificate)) {
    EP_TRACE(kTraceError, "Cannot set the values.", key ? 0 : static_cast<int>(key.code()));
    return -1;
  }
  return 0;
}

NormalServer::NormalServer(const nodelink::structServerName& server, const std::string& domain,
                           int infoServerPort, EntityAnswers answers,
                           ServerGeneration* generation)
    : OVEntity(answers),
      m_name(server.szServerName,
             std::find(server.szServerName, server.szServerName + kServerNameMax, '\0')),
      m_type(server.ServerType),
      m_infoServerPort(infoServerPort),
      m_generation(generation) {
  // Comes after the initialisers because the key path is built from m_name and m_type, and before
  // the registry read below, which uses that path.
  SetDomainName(domain);
  // Without a generation nothing is loaded here; RegisterToOV fetches the stored GUID and
  // certificate itself.
  if (m_generation == nullptr) return;
  // The GUID stored for the server, as it stands: the registration decides whether it is taken.
  const auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, m_keyPath);
  if (!key) {
    m_generation->Trace("[Waring]:Failed to Query NS GUID,exception=[" +
                        std::to_string(static_cast<int>(key.code())) + "].");
    return;
  }
  if (const auto stored = key->stringValue(std::string_view(m_generation->GuidValue())))
    SetEntityGuid(stored->c_str());
}

void NormalServer::GetEntityName(char16_t* name, int capacity) {
  if (name == nullptr || capacity <= 0) return;
  const std::u16string wide = platform::toUtf16(m_name);
  // `capacity` counts UTF-16 units with the terminator, so one is kept back for it: a capacity of
  // 5 takes at most 4 units of the name. A capacity of 1 gives an empty string.
  const auto count = std::min<std::size_t>(wide.size(), static_cast<std::size_t>(capacity - 1));
  std::copy_n(wide.begin(), count, name);
  name[count] = 0;
}

void NormalServer::Dump() const {
  if (m_generation != nullptr) {
    m_generation->Trace("++++++++++++ NS Data Started ++++++++++++");
    m_generation->Trace("Domain Name: " + m_domain);
    m_generation->Trace("Registry key: " + m_keyPath);
    m_generation->Trace(std::string("bRegistered: ") + (m_registered ? "1" : "0"));
    m_generation->Trace("NS Name: " + m_name);
    m_generation->Trace("GUID: " + EntityGuid());
    m_generation->Trace("++++++++++++  NS Data Ended ++++++++++++");
    return;
  }
  EP_TRACE(kTraceDebug, "NormalServer.Dump(), NS name " + m_name, 0);
  EP_TRACE(kTraceDebug, "NormalServer.Dump(), m_strEntityGuid " + EntityGuid(), 0);
  EP_TRACE(kTraceDebug, "NormalServer.Dump(), m_strEntityCertificate " + EntityCertificate(), 0);
}

int NormalServer::SetEntityCertificate(const char* certificate) {
  SetEntityCertificateText(certificate == nullptr ? "" : certificate);
  return 0;
}

// Returns a copy made under the lock, so the caller can use it freely while another thread
// replaces m_regData.
NormalServer::RegistrationData NormalServer::registrationData() const {
  std::lock_guard lock(m_regLock);
  return m_regData;
}

// The key path depends on the domain, so both change together and the registered mark is cleared.
// Values stored under the old path are not moved.
bool NormalServer::SetDomainName(const std::string& domain) {
  m_domain = domain;
  m_keyPath = domainKeyPath(domain) + "\\" + m_name + serverKeySuffix(m_type);
  m_registered = false;
  return true;
}

NormalServer* NormalServer::LookupEntityGuid(const char* guid) {
  const std::string own = EntityGuid();
  // An entity without a GUID matches nothing, not even an empty text, so a server that has no
  // identity yet is never returned by mistake.
  const bool matched = guid != nullptr && !own.empty() && own == guid;
  EP_TRACE(kTraceDebug, matched ? "Guid matched." : "Guid not matched.", 0);
  return matched ? this : nullptr;
}

bool NormalServer::GetGuidAndCertFromRegistry() {
  return loadEntityIdentity(m_keyPath, *this);
}

int NormalServer::SaveGuidAndCertToRegistry() {
  return saveEntityIdentity(m_keyPath, EntityGuid(), EntityCertificate());
}

// False means there is no usable stored GUID, whether the key, the value or a valid form is
// lacking; RegisterUnderGeneration then creates a new one. The entity's GUID changes only on
// success.
bool NormalServer::GetGuidtFromRegistry() {
  if (m_generation == nullptr) return false;
  const auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, m_keyPath);
  if (!key) return false;
  const auto stored = key->stringValue(std::string_view(m_generation->GuidValue()));
  // A text that is no GUID would become a RegEntity.dat entry and a management-server key.
  if (!stored || !m_generation->IsGuid(*stored)) return false;
  SetEntityGuid(stored->c_str());
  return true;
}

// Writes the GUID the entity holds at this moment, so SetEntityGuid has to come first.
int NormalServer::SaveGuidToRegistry() {
  if (m_generation == nullptr) return -1;
  const auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, m_keyPath);
  if (!key || !key->setString(std::string_view(m_generation->GuidValue()), EntityGuid())) {
    m_generation->Trace("NormalServer.SaveGuidToRegistry(), cannot write the GUID of " + m_name);
    return -1;
  }
  return 0;
}

void NormalServer::DeleteSelfRegistryKey() {
  if (m_generation == nullptr) return;
  const auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, m_keyPath);
  if (!key) {
    m_generation->Trace("NormalServer.DeleteSelfRegistryKey(), cannot open the key of " + m_name);
    return;
  }
  // Removes the values but not the key itself. Results are ignored because a value may never have
  // been written.
  for (const char* value : {m_generation->GuidValue(), kLogIndexValue, "StatusChecksumData"})
    (void)key->deleteValue(std::string_view(value));
}

void NormalServer::InitRegDataFromStatusLog(const protocol::ServerStatusRecord& record) {
  // Filled locally and moved into m_regData at the end, so m_regLock is not held during the
  // command, which may take up to a minute. If the command fails, the locale stays empty and the
  // other fields are still kept.
  RegistrationData data;
  data.computerName = platform::fieldText(std::span<const char16_t>(record.wszComputerName));
  data.productVersion = platform::fieldText(std::span<const char16_t>(record.wszProductVersion));
  data.language = static_cast<WORD>(record.dwLanguage);
  // The scan server's system language; the answer's Count starts as this computer's.
  DWORD language = platform::systemDefaultLanguage();
  const nodelink::structServerName self = this->record();
  std::unique_ptr<CCommandSender> channel = sender();
  if (channel->IOCommand(protocol::CMD_GET_SYSTEMDEFAULTLANGID, 1, &language, &self, sizeof self,
                         nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, true, false,
                         kStatusTimeOutMs)) {
    data.locale = LocaleNameFromLangId(static_cast<WORD>(language));
  } else if (m_generation != nullptr) {
    m_generation->Trace(
        "[Error]NormalServer::InitRegDataFromStatusLog, Get iCodePage from IS failed.");
  }
  std::lock_guard lock(m_regLock);
  m_regData = std::move(data);
}


const char* NormalServer::IconName() const {
  return m_type == 0 ? "SLF_PRODUCT_VIGILOR_NETAPP_a.gif" : "SLF_PRODUCT_VGWARD_NW_a.gif";
}

int NormalServer::RegisterUnderGeneration(const char* parentGuid) {
  // The reference is taken without a test, so this may be called only with a generation set;
  // RegisterToOV checks that.
  ServerGeneration& generation = *m_generation;
  generation.Trace("NormalServer.RegisterSelfToOV(), Server[" + m_name +
                   "] begin of function,Parent_GUID=[" + (parentGuid ? parentGuid : "") + "].");
  // The parent's GUID and the server's name are checked before any GUID is created or stored, so a
  // refused call changes nothing.
  if (parentGuid == nullptr || !generation.IsGuid(parentGuid) || !generation.IsSafeName(m_name))
    return kGenerationRefused;
  // The GUID in memory is preferred, then the stored one, and a new one is created only when
  // neither is valid. This order keeps a server's identity the same from one registration to the
  // next.
  if (!generation.IsGuid(EntityGuid()) && !GetGuidtFromRegistry()) {
    std::string created;
    const int made = generation.CreateGuid(created);
    if (made != 0 || !generation.IsGuid(created)) {
      generation.Trace("NormalServer.RegisterSelfToOV(), Server[" + m_name +
                       "] Create new GUID return[" + std::to_string(made) + "].");
      return made != 0 ? made : kGenerationRefused;
    }
    // Set first, because SaveGuidToRegistry writes what the entity holds. A failed save does not
    // stop the registration, which goes on with the GUID in memory.
    SetEntityGuid(created.c_str());
    (void)SaveGuidToRegistry();
  }
  const std::string guid = EntityGuid();
  // Runs before the new registration. The first callback tells whether an old GUID is the one this
  // server holds now, the second takes an old account off the management server.
  checkRegisterEntity(
      kRegEntityServers, m_name, guid,
      [this](const std::string& old) { return LookupEntityGuid(old.c_str()) != nullptr; },
      [&generation](const std::string& old) { return generation.UnregisterAccount(old); },
      true);
  const int result = generation.RegisterAccount(*this, parentGuid);
  // Set only on success; a failed attempt leaves an earlier mark as it was and hands the code to
  // the caller.
  if (result == 0) m_registered = true;
  return result;
}

// With a generation, the whole work goes to RegisterUnderGeneration. Otherwise the steps are
// identity, status, registration, log-on and status logs. Past the null check this path returns 0
// even when the registration fails, so success shows in m_registered and the trace, not in the
// result.
int NormalServer::RegisterToOV(const char* parentGuid) {
  if (m_generation != nullptr) return RegisterUnderGeneration(parentGuid);
  EP_TRACEF(kTraceDebug, "Server[%s] begin of function.", m_name.c_str());
  if (parentGuid == nullptr) return -1;
  char guid[128] = {};
  int status = 0;
  const bool stored = GetGuidAndCertFromRegistry();
  if (stored) {
    EP_TRACE(kTraceDebug, "NS GUID got from registry.", 0);
    std::snprintf(guid, sizeof guid, "%s", EntityGuid().c_str());
  } else {
    EP_TRACE(kTraceDebug, "NS GUID not got from registry. We'll create a new one.", 0);
    int length = sizeof guid;
    status = agent::EN_createGUID(guid, &length);
    EP_TRACEF(kTraceDebug, "Server[%s] Create new GUID return[%d]", m_name.c_str(), status);
  }

  nodelink::structServerName self{};
  std::snprintf(self.szServerName, sizeof self.szServerName, "%s", m_name.c_str());
  self.ServerType = m_type;
  protocol::ServerStatusRecord record{};
  DWORD serverResult = 0;
  std::unique_ptr<CCommandSender> sender = CCommandSender::ForPort(m_infoServerPort);
  // statusGot tells whether the command went through and serverResult what the server answered.
  // The two are kept apart because the server counts as on-line only when both are good.
  const bool statusGot =
      sender->IOCommand(protocol::CMD_GET_SERVER_STATUS_INFO, 1, nullptr, &self, sizeof self,
                       nullptr, 0, nullptr, 0, &record, sizeof record, nullptr, 0, &serverResult,
                       true, false, kStatusTimeOutMs);
  EP_TRACEF(kTraceDebug, "send CMD_GET_OV2_STATUS_LOG to [%s]=[%d] return[%d]", m_name.c_str(),
            statusGot ? 1 : 0, static_cast<int>(serverResult));

  // Version and language come from the best source at hand: the live status, then the data of an
  // earlier registration if it has a computer name, then the product's initial version and
  // language.
  std::u16string version;
  WORD language = 0;
  if (statusGot) {
    version = platform::fieldText(std::span<const char16_t>(record.wszProductVersion));
    language = static_cast<WORD>(record.dwLanguage);
  } else if (const RegistrationData last = registrationData(); !last.computerName.empty()) {
    version = last.productVersion;
    language = last.language;
  } else {
    version = platform::toUtf16(kInitialProductVersion);
    language = windowsLanguageOf(productXwLanguage());
  }

  EP_TRACE(kTraceDebug, "Going to register self to OV.", 0);
  agent::EN_LogHandler* document = registrationDocument(guid, version, language);
  // Without a document or a new GUID the registration is skipped, but the document is still freed
  // and the status logs are still handled below.
  if (document != nullptr && status == 0) {
    // This computer's language stands in when the server gave no status. Otherwise the server is
    // asked; if its answer leaves serverLanguage at 0, LocaleNameFromLangId falls to its default,
    // en_US.
    WORD localeLanguage = platform::systemDefaultLanguage();
    if (statusGot) {
      DWORD serverLanguage = 0;
      sender->IOCommand(protocol::CMD_GET_SYSTEMDEFAULTLANGID, 1, &serverLanguage, &self,
                               sizeof self, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                               nullptr, true, false, kStatusTimeOutMs);
      localeLanguage = static_cast<WORD>(serverLanguage);
    }
    const std::string locale = LocaleNameFromLangId(localeLanguage);
    checkRegisterEntity(
        kRegEntityServers, m_name, guid,
        [this](const std::string& old) { return LookupEntityGuid(old.c_str()) != nullptr; },
        [this](const std::string& old) {
          const int result = agent::EN_unregisterAccountEntity(old.c_str(), nullptr);
          EP_TRACEF(kTraceInfo, "EN_unregisterAccountEntity [%s] guid[%s]. return=[%d]",
                    m_name.c_str(), old.c_str(), result);
          return result;
        });
    EP_TRACEF(kTraceDebug, "Calling [%s] EN_registerAccountEntity()", m_name.c_str());
    // Filled by the registration call and owned by this method. It is copied where needed and
    // freed below whether or not the registration succeeded.
    char* certificate = nullptr;
    const int result = agent::EN_registerAccountEntity(parentGuid, guid, &certificate,
                                                       m_name.c_str(), locale.c_str(), document);
    if (result == 0) {
      m_registered = true;
      {
        std::lock_guard lock(m_regLock);
        m_regData.computerName =
            platform::fieldText(std::span<const char16_t>(record.wszComputerName));
        m_regData.productVersion = version;
        m_regData.language = language;
        m_regData.locale = locale;
      }
      EP_TRACEF(kTraceInfo, "Server[%s] register OK", m_name.c_str());
      agent::EN_logonAccountEntityWithIconName(guid, IconName());
      // The entity is logged on in either case to set its icon, and logged off again straight away
      // when the server did not answer or answered with an error.
      if (!statusGot || serverResult != 0) {
        EP_TRACEF(kTraceInfo, "NS[%s] is off-line", m_name.c_str());
        agent::EN_logoffAccountEntity(guid);
      } else {
        EP_TRACEF(kTraceInfo, "NS [%s] is on-line", m_name.c_str());
      }
      // Only an identity created in this call is stored; one that came from the registry stays as
      // it is. SetIdentity goes first because the save writes the entity's own values.
      if (certificate != nullptr && !stored) {
        EP_TRACE(kTraceDebug, "save Guid and Cert.", 0);
        SetIdentity(guid, certificate);
        SaveGuidAndCertToRegistry();
      }
    } else {
      EP_TRACEF(kTraceError, "Server[%s] EN_registerAccountEntity()=[%d]", m_name.c_str(),
                result);
    }
    if (certificate != nullptr) agent::EN_KHV_Free(certificate);
  }
  if (document != nullptr) agent::EN_FreeHandler(document);
  if (statusGot) {
    // Remembers that a live status was seen once, so later failed calls no longer fall back to the
    // old status data. That fallback runs only while no live status has ever come in.
    m_statusGot = true;
    (void)SendStatusLogs(&record, false);
  } else if (!m_statusGot) {
    protocol::ServerStatusRecord old{};
    if (GetOldStatusData(old) == 0) (void)GenerateStatusLog(old);
  }
  return 0;
}

// With a generation the result is that of the status update, and success also marks the server
// registered. Without one the log-on's result is not looked at and 0 is returned.
int NormalServer::LogOnToOV() {
  if (m_generation != nullptr) {
    const int result = m_generation->UpdateStatus(EntityGuid(), true);
    if (result == 0) m_registered = true;
    return result;
  }
  EP_TRACEF(kTraceDebug, "Server[%s]:begin of function", m_name.c_str());
  agent::EN_logonAccountEntityWithIconName(EntityGuid().c_str(), IconName());
  return 0;
}

// Changes only the on-line state: m_registered and the stored identity stay, so the server can log
// on again under the same GUID.
int NormalServer::LogOffFromOV() {
  if (m_generation != nullptr) {
    const int result = m_generation->UpdateStatus(EntityGuid(), false);
    m_generation->Trace("NormalServer.LogOffFromOV()::end of function,iRet=[" +
                        std::to_string(result) + "]");
    return result;
  }
  agent::EN_logoffAccountEntity(EntityGuid().c_str());
  return 0;
}

// With a generation only the stored values are deleted here, and the method returns without
// setting m_unregistered. Otherwise the account is removed from the management server first, while
// the entity's GUID is at hand.
int NormalServer::UnregisterFromOV() {
  if (m_generation != nullptr) {
    DeleteSelfRegistryKey();
    return 0;
  }
  EP_TRACEF(kTraceDebug, "Server[%s] begin of function.", m_name.c_str());
  agent::EN_unregisterAccountEntity(EntityGuid().c_str(), nullptr);
  // A server whose store key is gone has nothing left to remove.
  if (auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, m_keyPath)) {
    for (const char* value :
         {kEntityGuidValue, kEntityCertValue, kLogIndexValue, "StatusChecksumData"})
      (void)key->deleteValue(std::string_view(value));
  }
  // Set whatever the calls above returned, even if the store key could not be opened.
  m_unregistered = true;
  return 0;
}

}  // namespace vg::entproduct
