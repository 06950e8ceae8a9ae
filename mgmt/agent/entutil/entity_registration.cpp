// The agent's own entity at the management server: registration with its certificate, logon and
// heartbeat mode, unregistration, new entity GUIDs, the server's error texts and the print of a
// logon result.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "mgmt/agent/common/entity_client.h"
#include "mgmt/agent/common/guid_record.h"
#include "mgmt/agent/common/guid_text.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/entutil/library_state.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/agent/vocabulary/vocabulary.h"
#include "mgmt/sdk/ent_conf.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/msgbuf.h"

namespace vg::agent {
namespace {

constexpr const char* kServerType = "SLF_PRODUCT_KZDQ";
// The client gets these limits in seconds with its calls. A registration blocks its caller: the
// two attempts alone may wait 2 x 300 s, before the 90 s allowed for the logon.
constexpr int kRegisterTimeoutSeconds = 300;
constexpr int kLogonTimeoutSeconds = 90;
constexpr int kUnregisterTimeoutSeconds = 15;
// Counts as "entity gone" in either the API code or the server's code, while -299 counts only as a
// server code; see purged().
constexpr int kEntityNotExist = -298;
constexpr int kAgentNotExist = -299;
constexpr int kGuidSizeError = -2301;
constexpr int kNullListCount = 1000;

struct ErrorText {
  int code;
  const char* key;
  const char* text;
};

// Codes must stay distinct: the search does not stop at a match, so a later duplicate would win.
// The key names a configuration value that replaces the built-in text.
constexpr ErrorText kErrorTexts[] = {
    {-100, "MSG_KHV_ERR_TIMEOUT", "connection timeout"},
    {-117, "MSG_KHV_ERR_HOST_REG", "unable to establish connection between server and entity"},
    {-120, "MSG_KHV_ERR_HOST_UNREACHABLE", "unable to connect to server"},
    {-299, "MSG_DM_ERR_AGENT_NOT_EXIST", "can't find agent guid of this entity"},
    {-506, "MSG_DM_ERR_CHECK_ID_PASSWORD_FAILED", "check id/password failed"},
    {-508, "MSG_DM_ERR_NVS_REPLY_WRONG_MSG_TYPE", "NVS reply wrong message type"},
    {-510, "MSG_DM_ERR_NVS_REPLY_WRONG_SECURITY_LEVEL", "NVS reply wrong security level"},
    {-522, "MSG_DM_ERR_NVS_NOT_FOUND", "can't find NVS ID"},
    {-526, "MSG_DM_ERR_NO_PRIVILEGE", "no privilege to register a entity"},
    {-528, "MSG_DM_ERR_PRODUCT_ENTITY_NOT_EXIST",
     "can't find product entity of this account entity"},
    {-529, "MSG_DM_ERR_UNKNOWN_ENTITY_TYPE",
     "entity type is wrong, neither Product_Ent nor Account_Ent"},
    {-530, "MSG_DM_ERR_REACH_SYSTEM_CAPACITY", "DM can't accept any new entity"},
    {-532, "MSG_DM_ERR_REGISTER_TO_TOO_MANY_NVS", "reigtser to more than 4 NVS"},
    {-560, "MSG_DM_ERR_ACCESS_DATABASE", "access database error"},
    {-572, "MSG_DM_ERR_PRODUCT_ID_IS_EMPTY", "product id field is empty"},
};
// Kept outside the table, so its code 0 is not matched; EN_regErrorText starts from it and keeps
// it when no row fits.
constexpr ErrorText kUnknownError{0, "MSG_DM_ERR_UNKNOWN", "Server registration error"};

// Taken under g_token_lock; atomic as well, since the lock exists only after library start.
std::atomic<std::uint16_t> g_guidSequence{0};

// Building a std::string from a null pointer is undefined, so optional texts pass through here
// first.
const char* orEmpty(const char* text) {
  return text ? text : "";
}

// The value goes between single quotes as it stands. Text from outside must be escaped by the
// caller, or a quote in it would end the attribute early.
std::string attribute(const char* name, const std::string& value) {
  return std::string(" ") + name + "='" + value + "'";
}

std::string parameterLine(const char* name, const std::string& value) {
  return "<P" + attribute("Name", name) + attribute("Value", value) + "/>\n";
}

// Leaves the Document element open: the caller appends its MSG and the closing tag. The GUID text
// is escaped here, the source type is not, so pass a plain product name.
std::string documentStart(const std::string& sourceType, const std::string& guidText) {
  return "<?xml version='1.0' encoding='UTF-8'?>\n<Document" + attribute("SrcType", sourceType) +
         attribute("SrcID", EN_escapeXMLText(guidText.c_str())) +
         attribute("DstType", kServerType) + attribute("DstID", "") + attribute("Version", "2.0") +
         ">\n";
}

// Borrowed pointers to the caller's texts, good only for the length of the EN_registerEntity call.
struct RegistrationArguments {
  const char* url;
  const char* userId;
  const char* password;
  const char* menuVersion;
  int productCode;
  const char* productVersion;
  int languageCode;
  const char* setupTime;
};

// Caller texts are escaped, while names looked up from codes are written as they are. A code
// without a name gives an empty SrcType or language instead of failing. The password is in the
// result in readable form, so log it only through maskedDocument.
std::string registrationDocument(const RegistrationArguments& in, const std::string& guidText) {
  const char* language = EN_languageCodeToName(in.languageCode);
  return documentStart(orEmpty(EN_productCodeToName(in.productCode)), guidText) + "<MSG" +
         attribute("Type", "SC_ENTITY_REG_NVS_REQUEST") + ">\n" +
         parameterLine("EI_ProductVersion", EN_escapeXMLText(in.productVersion)) +
         parameterLine("EI_ProductLanguage", orEmpty(language)) +
         parameterLine("EI_SetupTime", EN_escapeXMLText(in.setupTime)) +
         parameterLine("EI_MenuVersion", EN_escapeXMLText(in.menuVersion)) + "<Group" +
         attribute("Type", "EI_KZDQ1X_WebUI") + ">\n" +
         parameterLine("EI_KZDQ1X_ConfigurationURL", EN_escapeXMLText(in.url)) +
         parameterLine("EI_KZDQ1X_AuthID", EN_escapeXMLText(in.userId)) +
         parameterLine("EI_KZDQ1X_AuthPassword", EN_escapeXMLText(in.password)) +
         "</Group>\n</MSG>\n</Document>\n";
}

// Texts handed out by the SDK go back through its own nv_mp_free; delete or free would use the
// wrong allocator.
struct TextDeleter {
  void operator()(char* text) const { mgmt::nv_mp_free(text); }
};
using SdkText = std::unique_ptr<char, TextDeleter>;

// True when the codes say that the server no longer knows this entity, which callers answer by
// unregistering it.
bool purged(int api, int server) {
  return api == kEntityNotExist || server == kEntityNotExist || server == kAgentNotExist;
}

// The API code takes precedence over the server's: api 0 and server -526 leaves the no-privilege
// text, api -100 leaves the time-out text whatever the server code. Two zeros clear the text of an
// earlier failure.
void setResultText(int api, int server) {
  const int code = api != 0 ? api : server;
  mgmt::EN_setConfigData("EN_reg_result", code != 0 ? EN_regErrorText(code) : "");
}

}  // namespace

// Failures can be told apart afterwards: a non-zero readResult means the configuration read failed
// and text is untouched; zero with an empty text means the value is blank; zero with a text means
// it is no GUID.
bool readEntityGuid(std::string& text, EN_GUIDRecord& record, int& readResult) {
  std::string value(mgmt::kEntConfMaxValue + 1, '\0');
  int size = static_cast<int>(value.size());
  readResult = mgmt::EN_copyConfigData("ENTITY_guid", value.data(), &size);
  if (readResult != 0) return false;
  // Assigning through c_str() cuts at the first NUL, so the buffer's zero padding does not end up
  // in the string.
  text = value.c_str();
  return !text.empty() && EN_StrToGuid(&record, text.c_str()) == 1;
}

std::string unregistrationDocument(const std::string& guidText) {
  return documentStart("SLF_PRODUCT_GENERIC", guidText) + "<MSG" +
         attribute("Type", "DM_ENTITY_UNREG_REQUEST") + "/>\n</Document>\n";
}

// The fields are told apart by position, so their order and widths are the format and must not
// change. Null texts are written as empty strings to keep the later fields in place.
void putRegistrationInfo(mgmt::KHV_MsgbufDesc* info, std::int16_t entityType,
                         const unsigned char* parentGuid, const char* name,
                         const char* productVersion, const char* menuVersion,
                         const char* language) {
  static const unsigned char kNoParent[sizeof(EN_GUIDRecord)] = {};
  mgmt::KHV_putBufInt2(entityType, info);
  // Written with an explicit length because GUID bytes may include zeros. Without a parent, the
  // same number of zero bytes is written.
  mgmt::KHV_putBufStringL(parentGuid ? parentGuid : kNoParent, sizeof(EN_GUIDRecord), info);
  mgmt::KHV_putBufString(orEmpty(name), info);
  mgmt::KHV_putBufString(orEmpty(productVersion), info);
  mgmt::KHV_putBufString(orEmpty(menuVersion), info);
  mgmt::KHV_putBufInt4(1, info);
  mgmt::KHV_putBufString(orEmpty(language), info);
  mgmt::KHV_putBufString("", info);
}

// On null the failure is already logged under the caller's function name; the caller just returns
// KHV_ERR_NOT_CONNECTED.
const EntityClient* entityClientFor(const char* function) {
  const EntityClient* entity = sharedEntityClient();
  if (!entity)
    utilLog(kLogFatal, __LINE__, function, "The entity library is missing",
            mgmt::KHV_ERR_NOT_CONNECTED);
  return entity;
}

// Example: -299 finds its row and, unless MSG_DM_ERR_AGENT_NOT_EXIST is configured, gives "can't
// find agent guid of this entity". -298 has no row and gets the unknown-error text.
const char* EN_regErrorText(int code) {
  const ErrorText* entry = &kUnknownError;
  for (const ErrorText& row : kErrorTexts)
    if (row.code == code) entry = &row;
  char* configured = nullptr;
  // An empty configured text is still returned; the built-in one is used only when the lookup
  // fails or yields null.
  if (mgmt::EN_getConfigData(entry->key, &configured) == 0 && configured) return configured;
  return entry->text;
}

extern "C" {

VG_EXPORT int EN_createGUID(char* text, int* length) {
  constexpr int kRoom = kGuidTextLength + 1;
  if (!text || !length || *length < kRoom) {
    if (length) *length = kRoom;
    return kGuidSizeError;
  }
  std::uint16_t sequence = 0;
  {
    StateLock lock(entUtilLocks().token);
    // The first number handed out is 1. After 65535 the cast wraps 65536 to 0, and counting goes
    // on from there. The lock covers this step alone, not the GUID generation.
    sequence = static_cast<std::uint16_t>(g_guidSequence.fetch_add(1) + 1);
  }
  EN_GUIDRecord record{};
  if (EN_newGUIDWithSeq(&record, sequence) != 1) {
    utilLog(kLogFatal, __LINE__, "EN_createGUID", "Generate GUID error", -1);
    return -1;
  }
  if (EN_GuidToStr(&record, text, *length) != 1) {
    utilLog(kLogFatal, __LINE__, "EN_createGUID", "Translate GUID to string error", -1);
    return -1;
  }
  utilLog(kLogDebug, __LINE__, "EN_createGUID", text);
  return 0;
}

// Reads move through the block field by field, so each must happen in this order, even for values
// that are not printed.
VG_EXPORT void EN_DebugLogonResultData(mgmt::KHV_MsgbufDesc* result) {
  constexpr const char* kFunction = "debug_logon_result_data";
  auto u16 = [&] {
    std::uint16_t value = 0;
    // A failed read counts as 0, so a block that ends early prints zeros, and a missing list count
    // gives an empty list.
    if (mgmt::KHV_getBufUint2(&value, result) != 0) value = 0;
    return static_cast<int>(value);
  };
  auto print = [&](const std::string& text) { utilLog(kLogInfo, __LINE__, kFunction, text); };
  print("ui2HBMode=" + std::to_string(u16()));
  std::uint32_t interval = 0;
  if (mgmt::KHV_getBufUint4(&interval, result) != 0) interval = 0;
  // Printed as a signed number: 0xFFFFFFFF appears as -1.
  print("ui4HBInterval=" + std::to_string(static_cast<int>(interval)));
  for (int i = 0; i < 6; ++i)
    print("ui2WorkHourPolicy[" + std::to_string(i) + "]=" + std::to_string(u16()));
  for (const char* list : {"ui2EmergencyMsg", "ui2NormalMsg"}) {
    (void)u16();  // the list kind
    const int count = u16();
    // A count of 999 is still listed entry by entry; 1000 or more marks a null list and ends the
    // whole print, so a null first list means the second is not read.
    if (count >= kNullListCount) {
      print(std::string(list) + "List is null list");
      return;
    }
    print(std::string(list) + "Num=" + std::to_string(count));
    for (int i = 0; i < count; ++i)
      print(std::string(list) + "List[" + std::to_string(i) + "]=" + std::to_string(u16()));
  }
}

VG_EXPORT int EN_unregisterEntity() {
  constexpr const char* kFunction = "EN_unregisterEntity";
  std::string guidText;
  EN_GUIDRecord guid{};
  int read = 0;
  if (!readEntityGuid(guidText, guid, read)) {
    utilLog(kLogInfo, __LINE__, kFunction,
            "Translate String to GUID error, cannot continue unregister", read);
    return -1;
  }
  const std::string document = unregistrationDocument(guidText);
  utilLog(kLogDebug, __LINE__, kFunction, document);
  const EntityClient* entity = entityClientFor(kFunction);
  if (!entity) return mgmt::KHV_ERR_NOT_CONNECTED;
  const std::string host = hostCopy();
  int api = 0;
  // There is no early exit: the second request goes out whatever the first gave, and its API code
  // replaces the first one. The server's codes are only logged.
  for (int call = 0; call < 2; ++call) {
    std::int32_t server = -1;
    api = entity->unregisterEntity(host.c_str(), loginText(), "", kServerType,
                                   reinterpret_cast<const unsigned char*>(&guid), document.c_str(),
                                   kUnregisterTimeoutSeconds, &server);
    utilLog(kLogDebug, __LINE__, kFunction,
            "iRet=" + std::to_string(api) + ", result_code=" + std::to_string(server));
  }
  return api;
}

VG_EXPORT int EN_registerEntity(const char* configurationUrl, const char* userId,
                                const char* password, const char* menuVersion, int productCode,
                                const char* productVersion, int languageCode,
                                const char* setupTime) {
  constexpr const char* kFunction = "EN_registerEntity";
  const RegistrationArguments in{configurationUrl, userId,         password,     menuVersion,
                                 productCode,      productVersion, languageCode, setupTime};
  // Refuses only a call in which all eight arguments are null or zero; a single one that is set
  // lets the call through.
  if (!configurationUrl && !userId && !password && !menuVersion && productCode == 0 &&
      !productVersion && languageCode == 0 && !setupTime) {
    utilLog(kLogFatal, __LINE__, kFunction, "Invalid parameter for EN_registerEntity.", -1);
    return -1;
  }
  std::string guidText;
  EN_GUIDRecord guid{};
  int read = 0;
  if (!readEntityGuid(guidText, guid, read)) {
    // A failed read or a blank value points to Entity.cfg; a value that is present but malformed
    // gets the translation message.
    utilLog(kLogFatal, __LINE__, kFunction,
            read != 0 || guidText.empty() ? "Get ENTITY_GUID fail, please verify Entity.cfg"
                                          : "Translate String to GUID error",
            read != 0 ? read : -1);
    return -1;
  }
  utilLog(kLogInfo, __LINE__, kFunction, "Get guid successful.");
  const auto* guidBytes = reinterpret_cast<const unsigned char*>(&guid);

  const char* productType = orEmpty(EN_productCodeToName(productCode));
  char* configured = nullptr;
  // Copied into a string because the pointer is reused for the next lookup. A missing or empty
  // name falls back to the product's name.
  const std::string name =
      mgmt::EN_getConfigData("ENTITY_name", &configured) == 0 && configured && *configured
          ? configured
          : productType;
  std::string language = "en_US";
  if (mgmt::EN_getConfigData("ENTITY_name_codepage", &configured) == 0 && configured && *configured)
    language = configured;
  else
    utilLog(kLogInfo, __LINE__, kFunction,
            "cannot find token of ENTITY_name_codepage, replace with 'en_US'!!!");
  // Recorded before the server is contacted, so the versions are kept even if registration fails.
  // EN_SetCurrVer refuses null texts, hence the empty ones.
  EN_SetCurrVer(orEmpty(menuVersion), orEmpty(productVersion));

  int allocation = 0;
  Msgbuf info = newMsgbuf(allocation);
  if (!info) {
    utilLog(kLogFatal, __LINE__, kFunction, "cannot alloc messagebuf", allocation);
    return -1;
  }
  // Entity type 1 with no parent: this is the agent's own entity, whereas accounts (2) and domains
  // (3) are registered under a parent.
  putRegistrationInfo(info.get(), 1, nullptr, name.c_str(), productVersion, menuVersion,
                      language.c_str());
  Msgbuf documentBuffer = newMsgbuf(allocation);
  if (!documentBuffer) {
    utilLog(kLogFatal, __LINE__, kFunction, "cannot alloc messagebuf", allocation);
    // The -1 stands in for a zero allocation code, so that a missing buffer is not returned as
    // success.
    return allocation != 0 ? allocation : -1;
  }
  const std::string document = registrationDocument(in, guidText);
  if (document.size() >= static_cast<std::size_t>(kReplyTextSize)) {
    // A cut document would be broken XML at the server: refuse it whole.
    utilLog(kLogFatal, __LINE__, kFunction,
            "the registration document is longer than 40959 characters",
            static_cast<int>(document.size()));
    return -1;
  }
  utilLog(kLogDebug, __LINE__, kFunction, maskedDocument(document));
  mgmt::KHV_putBufString(document.c_str(), documentBuffer.get());

  const EntityClient* entity = entityClientFor(kFunction);
  if (!entity) return mgmt::KHV_ERR_NOT_CONNECTED;
  int api = 0;
  std::int32_t server = 0;
  // Declared outside the loop because the logon below needs it; the owner frees it on every return
  // path.
  SdkText certificate;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    // Fetched anew for each attempt, so a host set in the meantime is used by the second one.
    const std::string host = hostCopy();
    char* received = nullptr;
    mgmt::KHV_MsgbufDesc* reply = nullptr;
    // Reset before each call: if the call leaves it unwritten, the attempt does not pass for a
    // success or show the previous attempt's code.
    server = -1;
    api = entity->registerEntity(host.c_str(), loginText(), "", kServerType, productType, guidBytes,
                                 info.get(), documentBuffer.get(), kRegisterTimeoutSeconds,
                                 &received, &server, &reply);
    // Taking ownership frees a certificate from an earlier attempt; when none arrives, the earlier
    // one is kept.
    if (received) certificate.reset(received);
    utilLog(kLogDebug, __LINE__, kFunction,
            "[current retry time=" + std::to_string(attempt) +
                "], [API return codes, ret=" + std::to_string(api) +
                "], [Server side result codes, result_code=" + std::to_string(server) + "]");
    if (reply) mgmt::KHV_freeMsgbuf(reply);
    if (api == 0 && server == 0) break;
    // Example: server -299 on the first attempt unregisters the entity, then the second attempt
    // registers it again. If the second also gives -299, the entity is unregistered once more, and
    // with api then 0 the server's -299 is what gets reported.
    if (purged(api, server)) api = EN_unregisterEntity();
  }
  // Set here because a failed registration returns below; after a logon the text is set again from
  // the final codes.
  setResultText(api, server);
  updated_last_registration_time();
  if (api == 0 && server == 0)
    utilLog(kLogDebug, __LINE__, kFunction, "EN_REGISTER_SUCCESS");
  else
    utilLog(kLogFatal, __LINE__, kFunction, "EN_REGISTER_ERROR", api != 0 ? api : server);
  utilLog(kLogDebug, __LINE__, kFunction,
          "ENTITY_guid=" + guidText + ", result_code=" + std::to_string(server));
  if (api != 0 || server != 0) {
    utilLog(kLogFatal, __LINE__, kFunction, "KHV_EN_registerEntity failed",
            api != 0 ? api : server);
    return api != 0 ? api : server;
  }
  utilLog(kLogDebug, __LINE__, kFunction, "certificate " + maskedSecret(certificate.get()));
  // Saved before the logon, so a failed logon leaves the new certificate in the configuration. If
  // saving fails, no logon is tried.
  if (mgmt::EN_setConfigData("ENTITY_certificate", orEmpty(certificate.get())) != 0) {
    utilLog(kLogInfo, __LINE__, kFunction, "cannot save certificate", -1);
    return -1;
  }

  const std::string host = hostCopy();
  mgmt::KHV_MsgbufDesc* logonResult = nullptr;
  server = -1;
  api = entity->logonEntity(host.c_str(), orEmpty(certificate.get()), kLogonTimeoutSeconds,
                            guidBytes, &server, &logonResult);
  // Takes ownership at once so that the block is freed on return; it is read only after a
  // successful logon.
  Msgbuf logonBuffer(logonResult);
  if (api == 0 && server == 0)
    utilLog(kLogDebug, __LINE__, kFunction, "EN_LOGON_SUCCESS");
  else
    utilLog(kLogFatal, __LINE__, kFunction, "EN_LOGON_ERROR", api != 0 ? api : server);
  // Unlike in the loop above, no new registration follows here. With server -298 and a successful
  // unregistration, api is 0 and the function returns -298, so the caller learns that it must
  // register again.
  if (purged(api, server)) {
    api = EN_unregisterEntity();
  } else if (api == 0 && server == 0) {
    EN_DebugLogonResultData(logonBuffer.get());
    std::int32_t heartbeat = -1;
    entity->setHeartbeatMode(guidBytes, 1, 0, &heartbeat);
    // The heartbeat's server code becomes the final result, so a failure here fails the whole
    // registration. If the call leaves it unwritten, the initial -1 is returned; the call's own
    // return value is not looked at.
    api = heartbeat;
    utilLog(kLogDebug, __LINE__, kFunction, "logon successful");
  }
  setResultText(api, server);
  return api != 0 ? api : server;
}

}  // extern "C"

}  // namespace vg::agent
