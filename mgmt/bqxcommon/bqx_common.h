// libBQX_Common: the client half of the router's SDK channel. A process holds one connection to
// its local router; every thread sends requests and one-way messages on it, and a receiver thread
// hands replies to their requesters and other messages to MR_receive.
#pragma once

#include <cstdint>

#include "mgmt/router/token.h"
#include "mgmt/sdk/msgbuf.h"
#include "mgmt/sdk/sync.h"
#include "platform/core/export.h"

namespace vg::mgmt {

// Token query with a directory module (MR_queryToken). The client sends the request
// MR_QUERY_TOKEN_REQUEST to the directory-module token of the host with the body
// {text product type}; the directory module answers MR_QUERY_TOKEN_REPLY with
// {i32 server result; when 0, text of the management server's token}.
inline constexpr std::uint16_t MR_QUERY_TOKEN_REQUEST = 140;
inline constexpr std::uint16_t MR_QUERY_TOKEN_REPLY = 141;

// The extra data of a file sent with MR_sendFile (after the router's own fields of
// MR_SEND_FILE): u16 message type, u16 version, then the body's bytes.

// One management server this program is logged on to (kept here for the entity SDK).
inline constexpr int kMrHostRecords = 4;
inline constexpr int kMrMaxListTypes = 100;
struct MR_HostRecord {
  char* hostId;       // nv_mp_malloc copy, or nullptr for a free record
  char* slaveHostId;  // nv_mp_malloc copy, or nullptr
  std::int32_t masterFlag;
  std::int32_t slaveFlag;
  char* logonText;  // nv_mp_malloc copy, or nullptr
  std::int32_t loggedOn;
  std::uint16_t workHours[6];
  std::int32_t listsReceived;
  std::uint16_t emergencyCount;
  std::uint16_t emergencyTypes[kMrMaxListTypes];
  std::uint16_t normalCount;
  std::uint16_t normalTypes[kMrMaxListTypes];
  BQX_Handle lock;  // a BQX mutex, made when the library loads
};

// A received request's way back (MR_receive); MR_reply sends on it and frees it.
struct MR_ReplyHandle;

// Every function returns 0 or a KHV_ERR_* code unless its comment says otherwise. Bodies are
// message buffers: a write-mode buffer gives its bytes up to the cursor, a read-mode buffer all
// of them; nullptr is an empty body. Buffers handed out are read-mode buffers the caller frees
// with KHV_freeMsgbuf; tokens are freed with MR_freeToken (or MR_releaseHandle); texts with
// nv_mp_free. Time-outs are whole seconds; -1 waits without limit.
extern "C" {

// ---- Connection ----
// Connects to the router at host:port (hello, connect request form 1). KHV_ERR_MULTI_CONNECTED
// while connected, KHV_ERR_CONNECT_REJECTED when the router refused, KHV_ERR_BQX_UNREACHABLE
// when nothing answers there.
VG_EXPORT int MR_connect(const char* host, std::uint16_t port);
// Ends the connection in order (MR_DISCONNECT_REQUEST) and releases what MR_connect opened.
VG_EXPORT int MR_disconnect(void* reserved);
// The highest security level this program uses (at most 5, else KHV_ERR_ILLEGAL_PARAM).
VG_EXPORT int MR_setMaxSecurity(std::uint16_t level);

// ---- Messages by token ----
// Sends a request and waits for its reply. KHV_ERR_TIMEOUT when none came in time,
// KHV_ERR_DESTINATION_ERROR when the router could not deliver it, KHV_ERR_NOT_CONNECTED or
// KHV_ERR_CONNECTION_BROKEN without a connection. `third` receives the reply's version word.
VG_EXPORT int MR_request(const BQX_Token* token, std::uint16_t type, std::uint16_t version,
                         KHV_MsgbufDesc* body, std::uint16_t priority, std::uint16_t security,
                         int timeoutSeconds, std::uint16_t* replySecurity, std::uint16_t* replyType,
                         std::uint16_t* third, KHV_MsgbufDesc** replyBody);
// Waits for a request or one-way message addressed to this program. KHV_ERR_TIMEOUT when none
// came. `reply` is a handle for a request and nullptr for a one-way message.
VG_EXPORT int MR_receive(int timeoutSeconds, std::uint16_t* type, std::uint16_t* version,
                         KHV_MsgbufDesc** body, BQX_Token** sender, std::uint16_t* security,
                         MR_ReplyHandle** reply);
// Answers a received request and frees the handle (whatever the result). The body stays the
// caller's.
VG_EXPORT int MR_reply(MR_ReplyHandle* reply, std::uint16_t type, std::uint16_t version,
                       KHV_MsgbufDesc* body, std::uint16_t priority, std::uint16_t security);
// Frees a reply handle that is not answered.
VG_EXPORT int MR_freeReplyHandle(MR_ReplyHandle* reply);
// Asks the directory module of `host` for the token of its management server (the exchange is
// described above). `serverResult` receives the directory module's result; a token is handed
// out only for 0.
VG_EXPORT int MR_queryToken(const char* host, const char* productType, int timeoutSeconds,
                            std::int32_t* serverResult, BQX_Token** token);
// Asks the router to send the file at `path` to `token` (MR_SEND_FILE); 0 when the router took
// the request. The outcome arrives later as a message.
VG_EXPORT int MR_sendFile(const BQX_Token* token, const char* path, std::uint16_t type,
                          std::uint16_t version, KHV_MsgbufDesc* body, std::uint16_t security);

// ---- Tokens ----
// -1 when the text is no token.
VG_EXPORT int MR_strToToken(const char* text, BQX_Token** token);
VG_EXPORT int MR_tokenToStr(const BQX_Token* token, char** text);
// The token of the directory module at `host` ("localhost": this router's host).
VG_EXPORT int MR_getDMToken(const char* host, BQX_Token** token);
VG_EXPORT int MR_tokenToHost(const BQX_Token* token, char** host);
VG_EXPORT int MR_freeToken(BQX_Token* token);

// ---- Calls of the SDK libraries (bound by ordinal) ----
VG_EXPORT void MR_clearErrTrace();                                          // 1
VG_EXPORT int MR_getRouterHandle(const char* routerAddress, BQX_Token** handle);  // 2
VG_EXPORT int MR_buildTokenText(const BQX_Token* token, char** text);       // 3
VG_EXPORT int MR_releaseHandle(BQX_Token* handle);                          // 6
VG_EXPORT int MR_getServerHandle(const char* hostId, BQX_Token** handle);   // 7
VG_EXPORT int MR_textDiffers(const char* first, const char* second);        // 29 (no case)
// 31: as MR_request, with security before priority; `attribute` is the reply's security level.
VG_EXPORT int MR_sendRequest(const BQX_Token* handle, std::uint16_t type, std::uint16_t version,
                             KHV_MsgbufDesc* body, std::uint16_t security, std::uint16_t priority,
                             int timeoutSeconds, std::uint16_t* attribute, std::uint16_t* replyType,
                             std::uint16_t* value, KHV_MsgbufDesc** replyBody);
// 33: one-way message.
VG_EXPORT int MR_sendOneWay(const BQX_Token* handle, std::uint16_t type, std::uint16_t version,
                            KHV_MsgbufDesc* body, std::uint16_t security, std::uint16_t priority);
VG_EXPORT int MR_isHostID(const char* text);           // 34: non-zero when well formed
VG_EXPORT int MR_isToken(const BQX_Token* token);      // 35: non-zero when well formed
VG_EXPORT std::uint16_t MR_getMsgPriority(std::uint16_t type);  // 37
VG_EXPORT std::uint16_t MR_getMsgSecurity(std::uint16_t type);  // 38
// 39: 1 when a reply of `expectedType` that travelled at `attribute` is accepted.
VG_EXPORT int MR_checkReply(std::uint16_t expectedType, std::uint16_t attribute);

// ---- Shared values (bound by ordinal) ----
VG_EXPORT extern std::int32_t MR_attached;            // 16: 1, else KHV_ERR_NOT_CONNECTED
VG_EXPORT extern BQX_Handle MR_heartbeatLock;         // 18
VG_EXPORT extern std::uint32_t MR_heartbeatInterval;  // 19
VG_EXPORT extern std::uint16_t MR_heartbeatMode;      // 20
VG_EXPORT extern MR_HostRecord MR_hostRecords[kMrHostRecords];  // 21
VG_EXPORT extern std::uint16_t MR_hostRecordCount;    // 22
VG_EXPORT extern unsigned char MR_hostGuid[16];       // 23: the router's GUID
VG_EXPORT extern unsigned char MR_lastEntityGuid[16];  // 26
VG_EXPORT extern BQX_Token* MR_ownToken;              // 27 (under MR_tokenLock)
VG_EXPORT extern char* MR_ownTokenText;               // 28 (under MR_tokenLock)
VG_EXPORT extern std::int32_t MR_ovDeclared;          // 30
VG_EXPORT extern char MR_routerAddress[kMaxTokenLen];  // 40: the router's host id
VG_EXPORT extern BQX_Handle MR_tokenLock;             // 41
VG_EXPORT extern BQX_Handle MR_handleLock;            // 42
}

}  // namespace vg::mgmt
