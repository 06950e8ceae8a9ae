// EntUtil: the agent SDK's utility library, shared by the agent program and the product plug-in
// in one process. Its state (login text, management host, server token, versions) sits under
// four locks. This header holds the exports built so far; entutil_exports.inc lists them all.
#pragma once

#include <cstdint>

#include "mgmt/sdk/ordinals.h"
#include "platform/core/export.h"

namespace vg::mgmt {
struct KHV_MsgbufDesc;
}

namespace vg::agent {

// The export table by ordinal (READY and PENDING rows alike).
inline constexpr mgmt::OrdinalExport kEntUtilOrdinals[] = {
#define ENTUTIL_EXPORT(ordinal, name, state) {ordinal, #name},
#include "mgmt/agent/entutil/entutil_exports.inc"
#undef ENTUTIL_EXPORT
};

// Codes of the document and query exports (the time text shares two of them).
inline constexpr int GLED_ERR_INVALID_OBJECT = -1000;
inline constexpr int GLED_ERR_NO_TEXT_BUFFER = -1001;
inline constexpr int GLED_ERR_NO_DOCUMENT = -1002;
inline constexpr int GLED_ERR_NO_ROOT_ELEMENT = -1003;
inline constexpr int GLED_ERR_NOT_IN_MSG = -1004;
inline constexpr int GLED_ERR_NO_GROUP = -1005;
inline constexpr int GLED_ERR_CREATE_ELEMENT_FAIL = -1006;
inline constexpr int GLED_ERR_BUFFER_SIZE_TOO_SMALL = -1009;
inline constexpr int GLED_ERR_RETRIEVED_DATA_FAIL = -1010;
inline constexpr int GLED_ERR_OUT_OF_MEMORY = -1011;
inline constexpr int GLED_ERR_XMLOBJ_CREATE_FAIL = -1013;
inline constexpr int GLED_ERR_XMLOBJ_PARSE_FAIL = -1014;
inline constexpr int GLED_ERR_INVALID_BUFFER = -1016;
inline constexpr int GLED_ERR_TOO_MANY_MESSAGES = -1017;
inline constexpr int GLED_ERR_NULL_PARAMETER_NAME = -1018;

struct Recv_Msg;

// The agent message document's handler and a parsed document; callers hold only pointers.
struct EN_LogHandler;
class CXMLAPI;

extern "C" {
// Library start, after the agent program opened Entity.cfg: the login text from "DM_Activate"
// (deciphered; a value that is not salted cipher text, or one longer than 1023 characters, gives
// an empty login) and the four locks. -1 when "DM_Activate" is missing (no lock is made), else
// the last lock creation's code.
VG_EXPORT int EN_Internal_Initial();
// Library stop: the library is marked stopped. The locks stay for the life of the process, since
// the plug-in's threads may still hold them. 0.
VG_EXPORT int EN_Internal_Deinitial();
// The plug-in's start and stop entries: nothing; 0.
VG_EXPORT int EntUtil_Initial();
VG_EXPORT int EntUtil_Deinitial();

// Menu and product version texts, at most 11 characters each. -1 for a null text.
VG_EXPORT int EN_SetCurrVer(const char* menuVersion, const char* productVersion);
// With both buffers and both lengths above 10: 11 bytes of each copied, lengths unchanged;
// otherwise both lengths set to 11 and nothing copied. Returns the menu length after the call.
VG_EXPORT int EN_GetCurrVer(char* menuVersion, int* menuLength, char* productVersion,
                            int* productLength);
// Local time "%Y-%m-%d %X". GLED_ERR_INVALID_BUFFER for a null buffer or length;
// GLED_ERR_BUFFER_SIZE_TOO_SMALL with *length set to 80 when it is below 80.
VG_EXPORT int EN_GetCurrentTime(char* buffer, int* length);
// 1 when each of the first `length` bytes is a digit, a letter, a blank, '-', '.' or NUL.
VG_EXPORT int EN_isValidString(const char* text, int length);
// Frees memory from the data-marshal library (texts, certificates).
VG_EXPORT void EN_KHV_Free(void* block);

// The management host: its first 1024 characters (null leaves it). The unlock's code.
VG_EXPORT int EntUtil_setDMhost(const char* host);
// The highest security level for log sending; returns it.
VG_EXPORT int EntUtil_setMaxSecurity(int level);
// Finds the management host in KHV.cfg, asks the router for the management server's token,
// keeps it and records it in Entity.cfg. 0; the configuration library's code when KHV.cfg gives
// no host; the query's failure or the server's code (-533: this entity was purged).
VG_EXPORT int EntUtil_queryNVOV();

// ---- Building an agent message document ----------------------------------------------------
// Wide texts are NUL-terminated UTF-16 and copied; the document text is UTF-8.

// A handler whose document carries this agent entity's GUID ("ENTITY_guid" of Entity.cfg, read
// at each call) as SrcID; null before EN_Internal_Initial or when the key is missing.
VG_EXPORT EN_LogHandler* EN_CreateHandler(int productCode);
// A handler for a product code with an SLF_PRODUCT_ name and a GUID text; null otherwise.
VG_EXPORT EN_LogHandler* EN_CreateHandlerWithGuid(int productCode, const char* guid);
// Starts a new MSG of the type (null: empty): it takes the parameters and groups that follow.
VG_EXPORT int EN_AddLogType(EN_LogHandler* handler, const char16_t* type);
// Starts a generic command MSG carrying the identifier in ID.
VG_EXPORT int EN_AddCmdID(EN_LogHandler* handler, const char16_t* commandId);
// A P (Name, Value) in the current MSG; a null value is written empty, a null name gives -1018.
VG_EXPORT int EN_AddLogParameter(EN_LogHandler* handler, const char16_t* name,
                                 const char16_t* value);
// A P in the current MSG's Group of the type, made the first time the type is used.
VG_EXPORT int EN_AddLogGroupParameter(EN_LogHandler* handler, const char16_t* groupType,
                                      const char16_t* name, const char16_t* value);
// A P (Name, Value, LastUpdateTime) in the "ScanEngineInfo" group.
VG_EXPORT int EN_AddEngineInfo(EN_LogHandler* handler, const char16_t* engineType,
                               const char16_t* version, const char16_t* lastUpdateTime);
// A P in the "RegistrationInfo" / "PrivateAttribute" group.
VG_EXPORT int EN_AddRegistrationInfo(EN_LogHandler* handler, const char16_t* name,
                                     const char16_t* value);
VG_EXPORT int EN_AddPrivateAttribute(EN_LogHandler* handler, const char16_t* name,
                                     const char16_t* value);
// Makes the Group of the type current, adding nothing to it.
VG_EXPORT int EN_AddCmdGroupType(EN_LogHandler* handler, const char16_t* groupType);
// A P in the current Group (-1005 without one).
VG_EXPORT int EN_AddCmdParameter(EN_LogHandler* handler, const char16_t* name,
                                 const char16_t* value);
// Serialises the document afresh and keeps the text: its length in bytes, no terminator.
VG_EXPORT int EN_GetMessageSize(EN_LogHandler* handler);
// The text and its NUL into `buffer` (length + 1 bytes): the text's length. -1009 when the text
// is longer than `length` (the kept text stays for a retry); -1016 for a null buffer.
VG_EXPORT int EN_RetrieveMessage(EN_LogHandler* handler, char* buffer, int length);
// Empties the handler: every builder then gives -1003 and the text is empty.
VG_EXPORT int EN_CleanHandlerData(EN_LogHandler* handler);
VG_EXPORT int EN_FreeHandler(EN_LogHandler* handler);

// ---- Reading values out of a received document ---------------------------------------------
// Wide results: `length` (in/out) counts the buffer's 16-bit characters, terminator included;
// too short gives -1009 with the count needed. Narrow results are UTF-8; `length` counts bytes.
// A text that does not parse is read as far as it goes.

// A parse of the text, for several queries (null for a null text); freed by EN_FreeXMLObject.
VG_EXPORT CXMLAPI* EN_CreateXMLObject(const char* text);
VG_EXPORT void EN_FreeXMLObject(CXMLAPI* object);

// Attribute `attribute` of the first P directly in the first MSG whose attribute `key` is
// `keyValue`; the plain forms read Value of the P with that Name.
VG_EXPORT int EN_LookUpParameterWithAttEx(CXMLAPI* object, const char16_t* key,
                                          const char16_t* keyValue, const char16_t* attribute,
                                          char16_t* buffer, std::uint32_t* length);
VG_EXPORT int EN_LookUpParameterEx(CXMLAPI* object, const char16_t* name, char16_t* buffer,
                                   std::uint32_t* length);
VG_EXPORT int EN_LookUpParameterWithAtt(const char* text, const char16_t* key,
                                        const char16_t* keyValue, const char16_t* attribute,
                                        char16_t* buffer, std::uint32_t* length);
VG_EXPORT int EN_LookUpParameter(const char* text, const char16_t* name, char16_t* buffer,
                                 std::uint32_t* length);
// The same inside the Group whose Type is the root's DstType, or else the first Group.
VG_EXPORT int EN_LookUpGroupParameterWithAttEx(CXMLAPI* object, const char16_t* key,
                                               const char16_t* keyValue,
                                               const char16_t* attribute, char16_t* buffer,
                                               std::uint32_t* length);
VG_EXPORT int EN_LookUpGroupParameterEx(CXMLAPI* object, const char16_t* name, char16_t* buffer,
                                        std::uint32_t* length);
VG_EXPORT int EN_LookUpGroupParameterWithAtt(const char* text, const char16_t* key,
                                             const char16_t* keyValue, const char16_t* attribute,
                                             char16_t* buffer, std::uint32_t* length);
VG_EXPORT int EN_LookUpGroupParameter(const char* text, const char16_t* name, char16_t* buffer,
                                      std::uint32_t* length);
// The parameters "ELF_TrackingID" and "ID". The narrow forms give 0 and write nothing for a null
// or zero length, and -1009 for a value of 128 characters or more; a shorter value is written
// with its NUL and the rest of the buffer zero-filled.
VG_EXPORT int EN_Get_ELF_TrackingIDW(const char* text, char16_t* buffer, std::uint32_t* length);
VG_EXPORT int EN_Get_ELF_TrackingIDWEx(CXMLAPI* object, char16_t* buffer, std::uint32_t* length);
VG_EXPORT int EN_Get_ELF_TrackingID(const char* text, char* buffer, std::uint32_t* length);
VG_EXPORT int EN_Get_ELF_TrackingIDEx(CXMLAPI* object, char* buffer, std::uint32_t* length);
VG_EXPORT int EN_Get_CommandIDW(const char* text, char16_t* buffer, std::uint32_t* length);
VG_EXPORT int EN_Get_CommandIDWEx(CXMLAPI* object, char16_t* buffer, std::uint32_t* length);
VG_EXPORT int EN_Get_CommandID(const char* text, char* buffer, std::uint32_t* length);
VG_EXPORT int EN_Get_CommandIDEx(CXMLAPI* object, char* buffer, std::uint32_t* length);
// An attribute of the root element; -1000 when the root or the attribute is missing.
VG_EXPORT int EN_Get_Msg_AttW(const char* text, const char16_t* name, char16_t* buffer,
                              std::uint32_t* length);
VG_EXPORT int EN_Get_Msg_AttWEx(CXMLAPI* object, const char16_t* name, char16_t* buffer,
                                std::uint32_t* length);
VG_EXPORT int EN_Get_Msg_Att(const char* text, const char16_t* name, char* buffer,
                             std::uint32_t* length);
VG_EXPORT int EN_Get_Msg_AttEx(CXMLAPI* object, const char16_t* name, char* buffer,
                               std::uint32_t* length);
// ---- Log documents ------------------------------------------------------------------------------
// Each generator adds one MSG of its log kind with its fields in their fixed order, codes written
// as their vocabulary names, then calls `callback` (when given) with the handler and `user` until
// it answers 0. 0; -1000 for a null handler; -1017 when the handler already holds 200 messages.
using EN_LogCallback = int (*)(EN_LogHandler* handler, void* user);

VG_EXPORT int EN_generateGenericLogEX(EN_LogHandler* handler, const char16_t* type,
                                      const char16_t* computerName,
                                      const char16_t* productVersion, int platform, int language,
                                      const char16_t* generationTime, int timeZone,
                                      int daylightSaving, EN_LogCallback callback, void* user);
VG_EXPORT int EN_generateStatusLogEX(
    EN_LogHandler* handler, const char16_t* computerName, const char16_t* productVersion,
    int platform, int language, const char16_t* generationTime, int timeZone, int daylightSaving,
    int realtimeScan, const char16_t* patternNumber, int totalVirusCount,
    int unhandledVirusCount, const char16_t* recordedSince, const char16_t* osName,
    const char16_t* osVersion, const char16_t* osServicePack, int osLanguage, int osCountryCode,
    const char16_t* ipAddresses, const char16_t* macAddresses, const char16_t* domainName,
    int buildNumber, const char16_t* lastStartupTime, const char16_t* registrationUpdateTime,
    const char16_t* patternUpdateTime, int spamRuleNumber, const char16_t* spamRuleUpdateTime,
    EN_LogCallback callback, void* user);
VG_EXPORT int EN_generateEventLogEX(EN_LogHandler* handler, const char16_t* computerName,
                                    const char16_t* productVersion, int platform, int language,
                                    const char16_t* generationTime, int timeZone,
                                    int daylightSaving, int severity, int component,
                                    const char16_t* reasonCode, int reasonCodeSource,
                                    int eventType, const char16_t* errorDescription,
                                    EN_LogCallback callback, void* user);
VG_EXPORT int EN_generateEventTrackingLogEX(
    EN_LogHandler* handler, const char16_t* computerName, const char16_t* productVersion,
    int platform, int language, const char16_t* generationTime, int timeZone, int daylightSaving,
    int severity, int component, const char16_t* reasonCode, int reasonCodeSource, int eventType,
    const char16_t* errorDescription, const char16_t* trackingId,
    const char16_t* originalMessage, const char16_t* commandStatus, EN_LogCallback callback,
    void* user);
VG_EXPORT int EN_generateVirusLogEX(
    EN_LogHandler* handler, const char16_t* computerName, const char16_t* productVersion,
    int platform, int language, const char16_t* generationTime, int timeZone, int daylightSaving,
    int severity, int component, const char16_t* reasonCode, int reasonCodeSource,
    int functionCode, int virusLogType, const char16_t* virusName, int moreThanOneVirus,
    int firstAction, int firstActionResult, int secondAction, int secondActionResult,
    const char16_t* fileName, const char16_t* filePath, const char16_t* fileInCompressedFile,
    const char16_t* infectionSource, const char16_t* infectionDestination, int engineType,
    const char16_t* engineVersion, const char16_t* patternNumber, EN_LogCallback callback,
    void* user);
VG_EXPORT int EN_generateSecurityLogEX(
    EN_LogHandler* handler, const char16_t* computerName, const char16_t* productVersion,
    int platform, int language, const char16_t* generationTime, int timeZone, int daylightSaving,
    int severity, int component, const char16_t* reasonCode, int reasonCodeSource,
    int filterAction, int filterActionResult, int messageAction, const char16_t* fileName,
    const char16_t* sender, const char16_t* recipient, const char16_t* subject,
    const char16_t* quarantinePath, const char16_t* quarantineEntity, const char16_t* policyName,
    const char16_t* policyContent, int filterType, const char16_t* filterName,
    const char16_t* filterContent, const char16_t* violation, const char16_t* protocolName,
    int deliverySeconds, const char16_t* mailId, const char16_t* quarantineAreaName,
    EN_LogCallback callback, void* user);
VG_EXPORT int EN_generateWebSecurityLogEX(
    EN_LogHandler* handler, const char16_t* minorVersion, const char16_t* computerName,
    const char16_t* productVersion, int platform, int language, const char16_t* generationTime,
    int timeZone, int daylightSaving, int severity, int component, const char16_t* reasonCode,
    int reasonCodeSource, const char16_t* reasonSymbol, const char16_t* reasonDescription,
    const char16_t* beaconId, const char16_t* objectUrl, const char16_t* clientIp,
    const char16_t* fileName, int blockingType, const char16_t* blockingRule,
    EN_LogCallback callback, void* user);
// An entity's registration message; the three web-console fields share one "EI_KZDQ1X_WebUI"
// group.
VG_EXPORT int EN_generateRegMsgEX(EN_LogHandler* handler, const char16_t* type,
                                  const char16_t* productVersion, const char16_t* menuVersion,
                                  int language, const char16_t* setupTime,
                                  const char16_t* uploadProfile, const char16_t* configurationUrl,
                                  const char16_t* authId, const char16_t* authPassword,
                                  EN_LogCallback callback, void* user);

// ---- Sending logs ------------------------------------------------------------------------------
// The handler's document as one log of the kind to the management server through the local
// router (300 s; one more attempt with a fresh token after a time-out or a delivery failure). The
// reply's checks are logged only. 0; -1 (null handler, product code without a name), -2002 (no
// memory), -2205 (no request buffer), the SrcID lookup's or the token query's code, or the
// router's code. The handler stays the caller's.
VG_EXPORT int EN_sendStatusLogWithHandle(EN_LogHandler* handler);
VG_EXPORT int EN_sendEventLogWithHandle(EN_LogHandler* handler);
VG_EXPORT int EN_sendVirusLogWithHandle(EN_LogHandler* handler);
VG_EXPORT int EN_sendEventTrackingLogWithHandle(EN_LogHandler* handler);
VG_EXPORT int EN_sendSecurityLogWithHandle(EN_LogHandler* handler);
VG_EXPORT int EN_sendWebSecurityLogWithHandle(EN_LogHandler* handler);
// The same with the message parameters given.
VG_EXPORT int EN_sendLogWithHandle(EN_LogHandler* handler, int type, int version, int priority,
                                   int security, int replySecurity, int replyType);
// The document text of a log reply body (total, product type, source ID, document) into `text`,
// which holds 40960 bytes. 0; the sum of the read codes when a read fails; -1 for a product type
// or source ID of 80 characters or more or a document of 40960 or more (nothing is copied).
VG_EXPORT int EN_removeXMLHeader(char* text, mgmt::KHV_MsgbufDesc* reply);

// ---- Entities ----------------------------------------------------------------------------------
// Registers this agent's entity ("ENTITY_guid") with the management server (two attempts; a
// server that no longer knows the entity has it unregistered first), stores the certificate
// under "ENTITY_certificate", logs it on and sets heartbeat mode 1. 0, or -1 (arguments,
// Entity.cfg, buffers, a document of 40960 characters or more), or the last failing API or server
// code, whose wording is left in "EN_reg_result". Texts are ANSI.
VG_EXPORT int EN_registerEntity(const char* configurationUrl, const char* userId,
                                const char* password, const char* menuVersion, int productCode,
                                const char* productVersion, int languageCode,
                                const char* setupTime);
// Unregisters this agent's entity (the request is sent twice): the second call's API result.
VG_EXPORT int EN_unregisterEntity();
// A new GUID text (36 characters and a NUL) with the next sequence number. -2301 with *length
// set to 37 when the text is null or *length is below 37.
VG_EXPORT int EN_createGUID(char* text, int* length);
// Logs the fields of a logon result block.
VG_EXPORT void EN_DebugLogonResultData(mgmt::KHV_MsgbufDesc* result);

// Sub-entities of the product (account: type 2, domain: type 3) under a parent entity. The
// certificate out is freed with EN_KHV_Free. Registration: 0, -1 (null handler, GUID texts,
// buffers), the API code or the server's code (-298/-299: the caller registers again).
VG_EXPORT int EN_registerAccountEntity(const char* parentGuid, const char* guid,
                                       char** certificate, const char* name,
                                       const char* language, EN_LogHandler* handler);
VG_EXPORT int EN_registerDomainEntity(const char* parentGuid, const char* guid,
                                      char** certificate, const char* name, const char* language,
                                      EN_LogHandler* handler);
// Unregistration (sent twice when the first goes through); without a handler the default
// unregistration document is sent.
VG_EXPORT int EN_unregisterAccountEntity(const char* guid, EN_LogHandler* handler);
VG_EXPORT int EN_unregisterDomainEntity(const char* guid, EN_LogHandler* handler);
// An entity's status at the management server (DM_SET_ENTITY_DATA_REQUEST): active (100),
// logged off (101) or the caller's code. -1 for a text that is no GUID or a wrong reply type,
// -2205 without a request buffer, the router's code, else the server's result (for the logons,
// the last listed entity's).
VG_EXPORT int EN_logonAccountEntity(const char* guid);
VG_EXPORT int EN_logonAccountEntityWithIconName(const char* guid, const char* iconName);
VG_EXPORT int EN_logoffAccountEntity(const char* guid);
VG_EXPORT int EN_EntityStatusUpdate(const char* guid, int status);

// ---- Command documents -------------------------------------------------------------------------
// One process-wide store of command documents by tracking ID, shared by the agent program and the
// product plug-in. Lengths count bytes, terminator included; -2301 sets *length to the size needed.

// The message type into *type and the body's command document (total, product type, sender ID,
// document) into `text`. -1 for a null record, a total of 0, a product type or sender ID of 80
// characters or more, or a body without a document; -2301 when *length is too small.
VG_EXPORT int EN_getCommandFromMsgBuf(int* type, char* text, int* length, Recv_Msg* message);
// Stores a copy of the document under the tracking ID, replacing an earlier one. -1 for a null.
VG_EXPORT int EN_SaveCommandXML(const char* trackingId, const char* document);
// The document stored under the tracking ID: -1 when none (the length unchanged); else *length is
// set to the size and the document copied when it fits (0) or not (-2301).
VG_EXPORT int EN_GetCommandXML(const char* trackingId, char* text, int* length);
// Removes the document stored under the tracking ID (none: nothing). -1 for a null.
VG_EXPORT int EN_EraseCommandXML(const char* trackingId);
}

}  // namespace vg::agent
