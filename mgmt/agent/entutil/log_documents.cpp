// The log generators: one MSG per call with the fields of its log kind in their fixed order,
// codes written as their vocabulary names.
#include <cstdio>
#include <string>

#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/entutil/library_state.h"
#include "mgmt/agent/entutil/message_document.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/agent/vocabulary/vocabulary.h"
#include "mgmt/sdk/ent_conf.h"
#include "platform/core/text.h"

namespace vg::agent {
namespace {

// Builds log and registration messages on a caller's handler. Each generator passes through begin,
// which checks the handler, counts the message and opens its MSG, then adds its fixed fields
// through a Fields object, and ends in finish, which lets the caller's callback append more. The
// handler carries the state from step to step, so the order of the calls is the order of the
// fields. Helpers write the runs of fields that several log kinds share. A generator's nonzero
// answer comes from begin, before any field is added.
constexpr int kAgentVersionMax = 19;

using NameOf = const char16_t* (*)(std::int32_t);

// Adds the fields of one MSG; a field that cannot be added is left out.
class Fields {
 public:
  // The handler is borrowed for the duration of one generator call and must not be null; begin has
  // checked that before a Fields is made.
  explicit Fields(EN_LogHandler* handler) : m_handler(handler) {}
  void text(const char16_t* name, const char16_t* value) {
    EN_AddLogParameter(m_handler, name, value);
  }
  // The vocabulary function's answer goes on unchanged, so what an unknown code becomes is decided
  // there and in EN_AddLogParameter.
  void code(const char16_t* name, NameOf nameOf, std::int32_t value) { text(name, nameOf(value)); }
  void number(const char16_t* name, int value) {
    // The converted text is a temporary that lives until the end of this statement, long enough
    // for the call but not for keeping the pointer.
    text(name, platform::toUtf16(std::to_string(value)).c_str());
  }
  void hex(const char16_t* name, int value) {
    char digits[16];
    // Eight digits with leading zeros, ten characters in all, which fit the 16 bytes with the
    // terminator: 255 gives 0x000000ff and -1 gives 0xffffffff.
    std::snprintf(digits, sizeof digits, "0x%08x", static_cast<unsigned>(value));
    text(name, platform::toUtf16(digits).c_str());
  }
  // Fields of one group are tied together by passing the same `type`; see the three web fields of
  // EN_generateRegMsgEX.
  void group(const char16_t* type, const char16_t* name, const char16_t* value) {
    EN_AddLogGroupParameter(m_handler, type, name, value);
  }

 private:
  EN_LogHandler* m_handler;
};

// The checks and the count every generator starts with, then the MSG of `type`.
int begin(EN_LogHandler* handler, const char16_t* type) {
  // Both refusals come before any change, so a refused call leaves the handler as it was. The null
  // test has to be first because the next line reads the handler.
  if (!handler) return GLED_ERR_INVALID_OBJECT;
  if (handler->messageCount >= kMaxHandlerMessages) return GLED_ERR_TOO_MANY_MESSAGES;
  // Counted here, once per generator call; fields and callback rounds do not add to it.
  ++handler->messageCount;
  EN_AddLogType(handler, type);
  return 0;
}

// The callback adds its fields until it answers 0.
int finish(EN_LogHandler* handler, EN_LogCallback callback, void* user) {
  // The callback runs at least once and again after each nonzero answer: answers 1, 1, 0 make
  // three rounds. It must answer 0 in the end, or the generator does not return. A null callback
  // means no extra fields.
  if (callback)
    while (callback(handler, user) != 0) {
    }
  // The callback's answers only steer the loop; once begin has succeeded, the generator reports
  // success.
  return 0;
}

// The generators fill this by position, so the order of the members is part of the contract:
// swapping two neighbouring ints such as platform and language would still compile and put wrong
// codes in the log. The text pointers are borrowed from the caller's arguments.
struct CommonHeader {
  const char16_t* computerName;
  const char16_t* productVersion;
  int platform;
  int language;
  const char16_t* generationTime;
  int timeZone;
  int daylightSaving;
};

// Seven fields shared by the generic, event, tracking, virus, security and web security logs. The
// status log writes its own header because several of its names differ, for example
// SLF_ProductVersion instead of CLF_ProductVersion.
void commonHeader(Fields& fields, const CommonHeader& header) {
  fields.text(u"CLF_ComputerName", header.computerName);
  fields.text(u"CLF_ProductVersion", header.productVersion);
  fields.code(u"CLF_ProductPlatformCode", EN_platformCodeToNameW, header.platform);
  fields.code(u"CLF_ProductLanguageCode", EN_languageCodeToNameW, header.language);
  fields.text(u"CLF_LogGenerationTime", header.generationTime);
  fields.number(u"CLF_LogGenerationTimeZone", header.timeZone);
  fields.code(u"CLF_IsDayLightSaving", EN_effectToNameW, header.daylightSaving);
}

void severityAndComponent(Fields& fields, int severity, int component) {
  fields.code(u"CLF_SeverityCode", EN_severityCodeToNameW, severity);
  // Component 0 stands for "none" and is written as an empty field, so the field itself stays in
  // the message. The vocabulary is not asked about 0.
  if (component == 0)
    fields.text(u"CLF_ComponentCode", u"");
  else
    fields.code(u"CLF_ComponentCode", EN_componentTypeToNameW, component);
}

// The four fields after the common header of the event-like logs.
void eventContinuation(Fields& fields, int severity, int component, const char16_t* reason,
                       int reasonSource) {
  // Reason and source are written here even when they are null or 0. The virus log leaves those
  // two out in that case, so it calls severityAndComponent directly.
  severityAndComponent(fields, severity, component);
  fields.text(u"CLF_ReasonCode", reason);
  fields.code(u"CLF_ReasonCodeSource", EN_componentTypeToNameW, reasonSource);
}

// "ENTITY_version" "." "ENTITY_build" (or "0000"), at most 19 characters; empty when the version
// cannot be read.
std::string agentVersion() {
  char* version = nullptr;
  char* build = nullptr;
  // The build is read only after the version was read successfully. A failure is logged but does
  // not end the function: a version that was obtained is still used, with "0000" standing in for a
  // missing build.
  if (mgmt::EN_getConfigData("ENTITY_version", &version) != 0 ||
      mgmt::EN_getConfigData("ENTITY_build", &build) != 0) {
    utilLog(kLogFatal, __LINE__, "EN_generateStatusLogEX",
            "Cannot load ENTITY_version or ENTITY_build's values!", GLED_ERR_RETRIEVED_DATA_FAIL);
  }
  if (!version || !*version) return {};
  // Version 5.0 with build 1234 gives "5.0.1234"; an empty build gives "5.0.0000".
  std::string text = std::string(version) + "." + (build && *build ? build : "0000");
  if (text.size() > kAgentVersionMax) text.resize(kAgentVersionMax);
  return text;
}

}  // namespace

extern "C" {

// The message type comes from the caller and only the common header is fixed, so whatever is
// particular to the log kind has to be added by the callback.
VG_EXPORT int EN_generateGenericLogEX(EN_LogHandler* handler, const char16_t* type,
                                      const char16_t* computerName, const char16_t* productVersion,
                                      int platform, int language, const char16_t* generationTime,
                                      int timeZone, int daylightSaving, EN_LogCallback callback,
                                      void* user) {
  // The declaration doubles as the test: 0 from begin goes on, any other code is returned to the
  // caller unchanged.
  if (const int failure = begin(handler, type)) return failure;
  Fields fields(handler);
  commonHeader(fields, {computerName, productVersion, platform, language, generationTime, timeZone,
                        daylightSaving});
  return finish(handler, callback, user);
}

VG_EXPORT int EN_generateStatusLogEX(
    EN_LogHandler* handler, const char16_t* computerName, const char16_t* productVersion,
    int platform, int language, const char16_t* generationTime, int timeZone, int daylightSaving,
    int realtimeScan, const char16_t* patternNumber, int totalVirusCount, int unhandledVirusCount,
    const char16_t* recordedSince, const char16_t* osName, const char16_t* osVersion,
    const char16_t* osServicePack, int osLanguage, int osCountryCode, const char16_t* ipAddresses,
    const char16_t* macAddresses, const char16_t* domainName, int buildNumber,
    const char16_t* lastStartupTime, const char16_t* registrationUpdateTime,
    const char16_t* patternUpdateTime, int spamRuleNumber, const char16_t* spamRuleUpdateTime,
    EN_LogCallback callback, void* user) {
  // Read before begin opens the MSG, and skipped for a null handler so that a call about to be
  // refused does not touch the configuration. An unreadable version does not stop the log; its
  // field is left out at the end.
  const std::string version = handler ? agentVersion() : std::string();
  if (const int failure = begin(handler, u"SC_LOG_STATUS_REQUEST")) return failure;
  Fields fields(handler);
  fields.text(u"CLF_ComputerName", computerName);
  // The product code is taken from the handler, not from an argument, which is possible only after
  // begin has ruled out null.
  fields.code(u"SLF_ProductName", EN_productCodeToNameW, handler->m_iProductCode);
  fields.text(u"SLF_ProductVersion", productVersion);
  fields.code(u"CLF_ProductPlatformCode", EN_platformCodeToNameW, platform);
  fields.code(u"CLF_ProductLanguageCode", EN_languageCodeToNameW, language);
  fields.text(u"CLF_LogGenerationTime", generationTime);
  // The time zone and daylight fields carry the SLF_ prefix here and CLF_ in commonHeader, so the
  // two headers cannot be merged without changing the message.
  fields.number(u"SLF_LogGenerationTimeZone", timeZone);
  fields.code(u"SLF_IsDayLightSaving", EN_effectToNameW, daylightSaving);
  fields.code(u"SLF_RealtimeScan", EN_rSSCodeToNameW, realtimeScan);
  fields.number(u"SLF_TotalVirusCount", totalVirusCount);
  fields.number(u"SLF_UnhandledVirusCount", unhandledVirusCount);
  fields.text(u"SLF_RecordedSince", recordedSince);
  fields.text(u"SLF_OSName", osName);
  fields.text(u"SLF_OSVersion", osVersion);
  fields.text(u"SLF_OSServicePackVersion", osServicePack);
  // For these numbers -1 means "not known" and drops the field. 0 is an ordinary value and is
  // written.
  if (osLanguage != -1) fields.code(u"SLF_OSLanguage", EN_languageCodeToNameW, osLanguage);
  if (osCountryCode != -1) fields.number(u"SLF_OSCountryCode", osCountryCode);
  fields.text(u"SLF_IPAddressList", ipAddresses);
  fields.text(u"SLF_MACAddressList", macAddresses);
  fields.text(u"SLF_DomainName", domainName);
  if (buildNumber != -1) fields.number(u"SLF_ProductBuildNumber", buildNumber);
  fields.text(u"SLF_LastStartupTime", lastStartupTime);
  fields.text(u"SLF_RegistrationLastUpdateTime", registrationUpdateTime);
  // The update time decides for the pair: without it the pattern number is dropped as well, even
  // when the caller gave one.
  if (patternUpdateTime) {
    fields.text(u"SLF_PatternNumber", patternNumber);
    fields.text(u"SLF_PatternLastUpdateTime", patternUpdateTime);
  }
  // The same rule for the spam rule, with one more case: a time with number -1 writes the time
  // alone, while a number without a time writes nothing.
  if (spamRuleUpdateTime) {
    if (spamRuleNumber != -1) fields.number(u"SLF_SPAMRuleNumber", spamRuleNumber);
    fields.text(u"SLF_SPAMRuleLastUpdateTime", spamRuleUpdateTime);
  }
  // The last fixed field, so the fields of the callback follow it, or follow the ones above when
  // no version could be read.
  if (!version.empty()) fields.text(u"SLF_AgentVersion", platform::toUtf16(version).c_str());
  return finish(handler, callback, user);
}

VG_EXPORT int EN_generateEventLogEX(EN_LogHandler* handler, const char16_t* computerName,
                                    const char16_t* productVersion, int platform, int language,
                                    const char16_t* generationTime, int timeZone,
                                    int daylightSaving, int severity, int component,
                                    const char16_t* reasonCode, int reasonCodeSource, int eventType,
                                    const char16_t* errorDescription, EN_LogCallback callback,
                                    void* user) {
  if (const int failure = begin(handler, u"SC_LOG_EVENT_REQUEST")) return failure;
  Fields fields(handler);
  commonHeader(fields, {computerName, productVersion, platform, language, generationTime, timeZone,
                        daylightSaving});
  // Severity, component, reason and source have to stand between the common header and the ELF_
  // fields.
  eventContinuation(fields, severity, component, reasonCode, reasonCodeSource);
  // The event type is written as a hexadecimal number, not as a vocabulary name: 16 becomes
  // 0x00000010.
  fields.hex(u"ELF_EventType", eventType);
  fields.text(u"ELF_ErrorDescription", errorDescription);
  return finish(handler, callback, user);
}

// Writes the event log's fields in the same order under another message type and adds three more,
// so a change to the fields of EN_generateEventLogEX has to be weighed here too.
VG_EXPORT int EN_generateEventTrackingLogEX(
    EN_LogHandler* handler, const char16_t* computerName, const char16_t* productVersion,
    int platform, int language, const char16_t* generationTime, int timeZone, int daylightSaving,
    int severity, int component, const char16_t* reasonCode, int reasonCodeSource, int eventType,
    const char16_t* errorDescription, const char16_t* trackingId, const char16_t* originalMessage,
    const char16_t* commandStatus, EN_LogCallback callback, void* user) {
  if (const int failure = begin(handler, u"SC_LOG_EVENT_TRACKING_ID_REQUEST")) return failure;
  Fields fields(handler);
  commonHeader(fields, {computerName, productVersion, platform, language, generationTime, timeZone,
                        daylightSaving});
  eventContinuation(fields, severity, component, reasonCode, reasonCodeSource);
  fields.hex(u"ELF_EventType", eventType);
  fields.text(u"ELF_ErrorDescription", errorDescription);
  // EN_Get_ELF_TrackingIDEx has this field's name in its own; renaming the field here would part
  // the writer from readers that look it up by name.
  fields.text(u"ELF_TrackingID", trackingId);
  fields.text(u"ELF_OriginalMessage", originalMessage);
  fields.text(u"ELF_CommandStatusCode", commandStatus);
  return finish(handler, callback, user);
}

VG_EXPORT int EN_generateVirusLogEX(
    EN_LogHandler* handler, const char16_t* computerName, const char16_t* productVersion,
    int platform, int language, const char16_t* generationTime, int timeZone, int daylightSaving,
    int severity, int component, const char16_t* reasonCode, int reasonCodeSource, int functionCode,
    int virusLogType, const char16_t* virusName, int moreThanOneVirus, int firstAction,
    int firstActionResult, int secondAction, int secondActionResult, const char16_t* fileName,
    const char16_t* filePath, const char16_t* fileInCompressedFile, const char16_t* infectionSource,
    const char16_t* infectionDestination, int engineType, const char16_t* engineVersion,
    const char16_t* patternNumber, EN_LogCallback callback, void* user) {
  if (const int failure = begin(handler, u"SC_LOG_VIRUS_REQUEST")) return failure;
  Fields fields(handler);
  commonHeader(fields, {computerName, productVersion, platform, language, generationTime, timeZone,
                        daylightSaving});
  // Only severity and component come from the shared helper, because the reason fields that follow
  // are optional in this log.
  severityAndComponent(fields, severity, component);
  // A null text or a 0 code means "not given" for the optional fields of this log, and the field
  // is left out instead of being written empty.
  if (reasonCode) fields.text(u"CLF_ReasonCode", reasonCode);
  if (reasonCodeSource != 0)
    fields.code(u"CLF_ReasonCodeSource", EN_componentTypeToNameW, reasonCodeSource);
  if (functionCode != 0) fields.code(u"VLF_FunctionCode", EN_scanFunctionToNameW, functionCode);
  fields.code(u"VLF_VirusLogType", EN_virusLogTypeToNameW, virusLogType);
  fields.text(u"VLF_VirusName", virusName);
  fields.code(u"VLF_IsMoreThanOneVirus", EN_booleanToNameW, moreThanOneVirus);
  // The first action and its result are written even when they are 0. Only the second pair is
  // optional, and its two halves are tested separately, so a result can appear without its action.
  fields.code(u"VLF_FirstAction", EN_scanActionToNameW, firstAction);
  fields.code(u"VLF_FirstActionResult", EN_scanActionResultToNameW, firstActionResult);
  if (secondAction != 0) fields.code(u"VLF_SecondAction", EN_scanActionToNameW, secondAction);
  if (secondActionResult != 0)
    fields.code(u"VLF_SecondActionResult", EN_scanActionResultToNameW, secondActionResult);
  fields.text(u"VLF_FileName", fileName);
  fields.text(u"VLF_FilePath", filePath);
  fields.text(u"VLF_FileNameInCompressedFile", fileInCompressedFile);
  fields.text(u"VLF_InfectionSource", infectionSource);
  fields.text(u"VLF_InfectionDestination", infectionDestination);
  // Type, version and pattern are independent: any one of them may be missing while the others are
  // written.
  if (engineType != 0) fields.code(u"VLF_EngineType", EN_engineTypeToNameW, engineType);
  if (engineVersion) fields.text(u"VLF_EngineVersion", engineVersion);
  if (patternNumber) fields.text(u"VLF_PatternNumber", patternNumber);
  return finish(handler, callback, user);
}

// No field is conditional here: codes of 0 go through their vocabulary and null texts go to
// EN_AddLogParameter like any other value.
VG_EXPORT int EN_generateSecurityLogEX(
    EN_LogHandler* handler, const char16_t* computerName, const char16_t* productVersion,
    int platform, int language, const char16_t* generationTime, int timeZone, int daylightSaving,
    int severity, int component, const char16_t* reasonCode, int reasonCodeSource, int filterAction,
    int filterActionResult, int messageAction, const char16_t* fileName, const char16_t* sender,
    const char16_t* recipient, const char16_t* subject, const char16_t* quarantinePath,
    const char16_t* quarantineEntity, const char16_t* policyName, const char16_t* policyContent,
    int filterType, const char16_t* filterName, const char16_t* filterContent,
    const char16_t* violation, const char16_t* protocolName, int deliverySeconds,
    const char16_t* mailId, const char16_t* quarantineAreaName, EN_LogCallback callback,
    void* user) {
  if (const int failure = begin(handler, u"SC_LOG_SECURITY_REQUEST")) return failure;
  Fields fields(handler);
  commonHeader(fields, {computerName, productVersion, platform, language, generationTime, timeZone,
                        daylightSaving});
  eventContinuation(fields, severity, component, reasonCode, reasonCodeSource);
  fields.code(u"SL_FilterAction", EN_scanActionToNameW, filterAction);
  fields.code(u"SL_FilterActionResult", EN_scanActionResultToNameW, filterActionResult);
  fields.code(u"SL_MessageAction", EN_messageActionToNameW, messageAction);
  fields.text(u"SL_FileName", fileName);
  fields.text(u"SL_Sender", sender);
  fields.text(u"SL_Recipient", recipient);
  fields.text(u"SL_Subject", subject);
  fields.text(u"SL_Q_Area_PathName", quarantinePath);
  fields.text(u"SL_Q_Area_EntityName", quarantineEntity);
  fields.text(u"SL_PolicyName", policyName);
  fields.text(u"SL_PolicyContent", policyContent);
  fields.code(u"SL_FilterType", EN_filterTypeToNameW, filterType);
  fields.text(u"SL_FilterName", filterName);
  fields.text(u"SL_FilterContent", filterContent);
  fields.text(u"SL_ViolationDescription", violation);
  fields.text(u"SL_Protocol_Name", protocolName);
  // Written as a plain decimal number, so 90 seconds become "90" and a negative value keeps its
  // sign.
  fields.number(u"SL_DeliveryTimeInElapsedSeconds", deliverySeconds);
  fields.text(u"SL_MailID", mailId);
  fields.text(u"SL_QuarantineAreaName", quarantineAreaName);
  return finish(handler, callback, user);
}

VG_EXPORT int EN_generateWebSecurityLogEX(
    EN_LogHandler* handler, const char16_t* minorVersion, const char16_t* computerName,
    const char16_t* productVersion, int platform, int language, const char16_t* generationTime,
    int timeZone, int daylightSaving, int severity, int component, const char16_t* reasonCode,
    int reasonCodeSource, const char16_t* reasonSymbol, const char16_t* reasonDescription,
    const char16_t* beaconId, const char16_t* objectUrl, const char16_t* clientIp,
    const char16_t* fileName, int blockingType, const char16_t* blockingRule,
    EN_LogCallback callback, void* user) {
  if (const int failure = begin(handler, u"SC_LOG_WEB_SECURITY_REQUEST")) return failure;
  Fields fields(handler);
  // The minor version goes ahead of the common header, the one log kind here with a field in front
  // of it.
  fields.text(u"CLF_LogMinorVersion", minorVersion);
  commonHeader(fields, {computerName, productVersion, platform, language, generationTime, timeZone,
                        daylightSaving});
  eventContinuation(fields, severity, component, reasonCode, reasonCodeSource);
  // The symbol and description extend the reason code that eventContinuation has just written, so
  // they follow it directly.
  fields.text(u"CLF_ReasonCodeSymbol", reasonSymbol);
  fields.text(u"CLF_ReasonCodeDescription", reasonDescription);
  fields.text(u"CLF_BeaconID", beaconId);
  fields.text(u"SLF_ObjectNameURL", objectUrl);
  fields.text(u"SLF_ClientIP", clientIp);
  fields.text(u"SLF_Filename", fileName);
  fields.code(u"SLF_BlockingType", EN_blockingTypeToNameW, blockingType);
  fields.text(u"SLF_BlockingRule", blockingRule);
  return finish(handler, callback, user);
}

// Builds a registration message, not a log: the type comes from the caller, there is no common
// header, and there are no conditional fields.
VG_EXPORT int EN_generateRegMsgEX(EN_LogHandler* handler, const char16_t* type,
                                  const char16_t* productVersion, const char16_t* menuVersion,
                                  int language, const char16_t* setupTime,
                                  const char16_t* uploadProfile, const char16_t* configurationUrl,
                                  const char16_t* authId, const char16_t* authPassword,
                                  EN_LogCallback callback, void* user) {
  // Logged before the handler is checked, so refused calls leave a trace as well. The arguments,
  // among them the password, are kept out of the line.
  utilLog(kLogInfo, __LINE__, "EN_generateRegMsgEX", "call-in");
  if (const int failure = begin(handler, type)) return failure;
  Fields fields(handler);
  fields.text(u"EI_ProductVersion", productVersion);
  fields.text(u"EI_MenuVersion", menuVersion);
  fields.code(u"EI_ProductLanguage", EN_languageCodeToNameW, language);
  fields.text(u"EI_SetupTime", setupTime);
  fields.text(u"EI_UploadProfile", uploadProfile);
  // The three fields share one group name, which has to stay identical in the three calls to keep
  // them together.
  fields.group(u"EI_KZDQ1X_WebUI", u"EI_KZDQ1X_ConfigurationURL", configurationUrl);
  fields.group(u"EI_KZDQ1X_WebUI", u"EI_KZDQ1X_AuthID", authId);
  // maskedDocument recognises a secret by the word "Password" in its name, so a new name for this
  // field must keep that word or the value would show in a masked document.
  fields.group(u"EI_KZDQ1X_WebUI", u"EI_KZDQ1X_AuthPassword", authPassword);
  return finish(handler, callback, user);
}

}  // extern "C"

}  // namespace vg::agent
