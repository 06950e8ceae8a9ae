// EntUtil's process-wide state and the helpers its other parts share (not exported).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "mgmt/agent/common/xml_text.h"
#include "mgmt/sdk/sync.h"

namespace vg::mgmt {
struct BQX_Token;
struct KHV_MsgbufDesc;
}  // namespace vg::mgmt

namespace vg::agent {

inline constexpr int kLoginTextSize = 1024;
inline constexpr int kHostTextMax = 1024;
// The room of a reply's or a registration's document text, terminator included.
inline constexpr int kReplyTextSize = 40960;

// The four locks; a null handle (before EN_Internal_Initial, or when "DM_Activate" was missing)
// means the guarded work runs without a lock.
struct EntUtilLocks {
  mgmt::BQX_Handle dmHost = nullptr;   // host and token
  mgmt::BQX_Handle token = nullptr;    // GUID sequence counter, entity GUID
  mgmt::BQX_Handle command = nullptr;  // logged only: the command store keeps a lock of its own
  mgmt::BQX_Handle version = nullptr;  // version texts
};
EntUtilLocks& entUtilLocks();

// Holds one of the locks for a scope; a lock that cannot be taken is ignored.
class StateLock {
 public:
  explicit StateLock(mgmt::BQX_Handle& lock);
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  // The unlock's code (0 when nothing was locked).
  int unlock();

 private:
  mgmt::BQX_Handle& m_lock;
  bool m_locked;
};

// A message buffer freed with KHV_freeMsgbuf.
struct MsgbufDeleter {
  void operator()(mgmt::KHV_MsgbufDesc* buffer) const;
};
using Msgbuf = std::unique_ptr<mgmt::KHV_MsgbufDesc, MsgbufDeleter>;
// A new cleared buffer of the default size; empty (with the allocation's code) on failure.
Msgbuf newMsgbuf(int& result);

// A handle or pointer in a log line: its low 32 bits, as a number.
int handleNumber(const void* handle);

// One debug-log line of the library (source AgentSDK\UtilityModule\EntUtil\EN_EntityUtility).
void utilLog(int level, int line, const char* function, const std::string& text, int value = 0);

// The login text (set once by EN_Internal_Initial).
const char* loginText();
// The highest security level (5 until set).
int maxSecurity();

// A document text for the debug log: the Value of every P whose Name contains "Password" is
// written "***(len=N)".
std::string maskedDocument(const std::string& text);
// A secret for the debug log: "***(len=N)".
std::string maskedSecret(const char* secret);

// Sends one document to the management server with the message parameters of its log kind and
// checks the reply (logged only): the request's result.
int EN_sendLogEX(int productCode, const char* document, int type, int version, int priority,
                 int security, int replySecurity, int replyType);
// 0 when the reply document is of the expected type and carries no "ReturnCode" other than "0";
// -2204 otherwise.
int EN_CheckSendLogReturnMsg(const char* text, int replyType);

// The server's error text of a registration failure code: the Entity.cfg value of the code's
// "MSG_*" key, else the built-in text (valid while Entity.cfg is open).
const char* EN_regErrorText(int code);
// "ENTITY_guid" of Entity.cfg and its record; false when it is missing, empty or no GUID text
// (`readResult` holds the read's code).
struct EN_GUIDRecord;
bool readEntityGuid(std::string& text, EN_GUIDRecord& record, int& readResult);
// The unregistration document of the entity with this GUID text.
std::string unregistrationDocument(const std::string& guidText);
// The eight fields of an entity's registration information (a null parent: 16 zero bytes).
void putRegistrationInfo(mgmt::KHV_MsgbufDesc* info, std::int16_t entityType,
                         const unsigned char* parentGuid, const char* name,
                         const char* productVersion, const char* menuVersion, const char* language);

// Copies at most n 16-bit units of a NUL-terminated text and terminates the target (n + 1 units
// of room). A null source empties the target and gives -1, else 0.
int EN_copyUnits(const char16_t* source, char16_t* target, int n);
// Copies the management host into `buffer` (at most size - 1 characters and a terminator) when
// `size` is at least 1024; returns `buffer`.
char* EN_copyDMhost(char* buffer, int size);
// The management host as a string.
std::string hostCopy();
// The entity library; nullptr (logged under `function`) when it cannot be bound.
struct EntityClient;
const EntityClient* entityClientFor(const char* function);
// A copy of the current server token (the caller frees it with the router client's
// MR_freeToken), and the replacement of the current token by a copy of `token`.
int EN_GetCurrentNVOVToken(mgmt::BQX_Token** token);
int EN_UpdateToken(const mgmt::BQX_Token* token);
// Store the current time under ENTITY_last_registration_time / ENTITY_last_querytoken_time.
void updated_last_registration_time();
void updated_last_querytoken_time();

}  // namespace vg::agent
