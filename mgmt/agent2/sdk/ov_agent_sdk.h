// The second-generation agent SDK (libOVAgentSDK.so): the exports its callers bind, their codes
// and item numbers. Callers bind by ordinal (kOVAgentSdkOrdinals in mgmt/sdk/ordinals.h).
//
// Handles are 32-bit numbers (0 is never a handle). Every export is thread-safe. Results: 0 for
// success, the negative codes below for errors.
#pragma once

#include <cstdint>

namespace vg::agent2 {

using EnHandle = std::uint32_t;

// ---- Result codes -------------------------------------------------------------------------------
inline constexpr int kEnOk = 0;
inline constexpr int kEnEndOfMessage = -1006;      // En_Msg_Pop: no item left
inline constexpr int kEnInvalidParameter = -1008;  // a bad handle, item, type, size or order
inline constexpr int kEnBufferFull = -1009;        // the send queue is full: try again later
inline constexpr int kEnBufferTooSmall = -1010;    // En_Agent_GetInfo: *size holds the need
inline constexpr int kEnNullBuffer = -1012;        // a null buffer or an invalid GUID
inline constexpr int kEnNotLoggedOn = -1013;       // the agent is not logged on to the server
inline constexpr int kEnAllocation = -1037;
inline constexpr int kEnNoConfiguration = -1613;  // the agent folder has no Agent.ini
inline constexpr int kEnProductLibrary = -1620;   // the product library cannot be loaded or bound
inline constexpr int kEnNotAvailable = -1400;     // the management server did not answer

// ---- Item types of messages ---------------------------------------------------------------------
inline constexpr std::uint32_t kItemText = 1;      // narrow text with its terminator
inline constexpr std::uint32_t kItemWideText = 2;  // UTF-16LE text with its terminator
inline constexpr std::uint32_t kItemBytes = 3;
inline constexpr std::uint32_t kItemInt16 = 4;
inline constexpr std::uint32_t kItemUInt16 = 5;
inline constexpr std::uint32_t kItemInt32 = 6;
inline constexpr std::uint32_t kItemUInt32 = 7;
inline constexpr std::uint32_t kItemGroupStart = 100;
inline constexpr std::uint32_t kItemGroupEnd = 101;

// ---- En_Agent_GetInfo / En_Agent_SetInfo items --------------------------------------------------
inline constexpr int kInfoWorkingFolder = 1;      // wide text ending in "/", at most 260 characters
inline constexpr int kInfoAgentGuid = 3;          // wide text, 36 characters and the terminator
inline constexpr int kInfoServiceStatus = 4;      // int32: 0 logged on, kEnNotLoggedOn otherwise
inline constexpr int AI_ENTITY_PRODUCT_ID = 101;  // 4 bytes
inline constexpr int AI_ENTITY_HOSTNAME = 102;    // wide text with its terminator
inline constexpr int AI_PRODUCT_VERSION = 104;    // wide text with its terminator
inline constexpr int AI_PRODUCT_LANGUAGECODE = 105;  // 4 bytes

// ---- En_Agent_DoAction actions and progress events ----------------------------------------------
inline constexpr int kActionLogOff = 202;
inline constexpr int kActionUnregister = 203;
inline constexpr int AA_TERMINATION = 301;
inline constexpr int kProgressDone = 3;     // result 0 = success
inline constexpr int kProgressDropped = 4;  // failed after the SDK's retries, dropped
// A progress callback: (context, event type, result). Called on an SDK thread.
using EnProgressCallback = int (*)(void* context, int eventType, int result);

// ---- Connection items (En_OvInfo_Set) -----------------------------------------------------------
inline constexpr int CI_SERV_PROTOCOL = 1;           // 4 bytes: 1 HTTP, 2 HTTPS
inline constexpr int CI_SERV_IP_ADDR = 2;            // wide text
inline constexpr int CI_SERV_PORT = 3;               // 4 bytes
inline constexpr int CI_SERV_WEB_AUTH_USERNAME = 4;  // wide text
inline constexpr int CI_SERV_WEB_AUTH_PASSWORD = 5;  // wide text (plain)
inline constexpr int CI_PROXY_ENABLE = 101;          // 4 bytes: 0 or 1
inline constexpr int CI_PROXY_TYPE = 102;            // 4 bytes: 1 HTTP, 2 SOCKS4, 3 SOCKS5, 4 SOCKS
inline constexpr int CI_PROXY_IP_ADDR = 103;         // wide text
inline constexpr int CI_PROXY_PORT = 104;            // 4 bytes
inline constexpr int CI_PROXY_USERNAME = 105;        // wide text
inline constexpr int CI_PROXY_PASSWORD = 106;        // wide text (plain)
inline constexpr int CI_SERV_CA_FILE = 107;          // wide text: the CA file HTTPS checks against
inline constexpr int CI_SERV_VERIFY_PEER = 108;      // 4 bytes: 1 (default) checks the server

// ---- The product library's entry table (filled by PL_ProLibInfo) -------------------------------
// The module main callback: state 0 attach, 1 init, 2 active, 3 de-init, 4 detach.
using PlModuleMain = int (*)(std::uint16_t state);
// The command handler: (command ID, the command's message, the reply message). Results: 0
// handled, 3001 completed, 3002 failed, 3003 completed with more to follow (call again).
using PlCommandHandler = int (*)(int commandId, EnHandle message, EnHandle reply);
// Four pointer-sized words (the 64-bit form of the table): main, command list (zero-terminated
// 32-bit IDs), handler, and 0.
struct PlEntryTable {
  PlModuleMain moduleMain;
  const std::int32_t* commandIds;
  PlCommandHandler commandHandler;
  void* reserved;
};
using PlProLibInfo = int (*)(EnHandle agent, PlEntryTable* table);

inline constexpr int kCommandHandled = 0;
inline constexpr int kCommandCompleted = 3001;
inline constexpr int kCommandFailed = 3002;
inline constexpr int kCommandMore = 3003;
// The registration request the SDK repeats while the answer is kCommandMore.
inline constexpr int kCommandRegisterRequest = 2001;

}  // namespace vg::agent2

extern "C" {
int En_DebugLog_Open(const char* file, int circular, int fixedSize);
int En_DebugLog_SetLevel(int mode, int level);
// Runs the agent of `agentFolder` (its Agent.ini and Product.ini) with the product library to its
// end: loads the library, runs its states 0 and 1, logs on (registering first when Agent.ini has
// no Agent_Guid), runs state 2 and the command loop until AA_TERMINATION, then states 3 and 4.
// *agent is set before the library is loaded. Non-zero when the agent could not run.
int En_Agent_Init(const char* agentFolder, vg::agent2::EnHandle* agent);
int En_Agent_Uninit(vg::agent2::EnHandle agent);
int En_Agent_GetInfo(vg::agent2::EnHandle agent, int item, void* buffer, std::uint32_t* size);
int En_Agent_SetInfo(vg::agent2::EnHandle agent, int item, const void* value, std::uint32_t bytes);
// 202 and 203 are queued (0) and reported through the callback; 301 ends the agent's loop.
int En_Agent_DoAction(vg::agent2::EnHandle agent, int action, int reserved1, int reserved2,
                      vg::agent2::EnProgressCallback callback, void* context);
int En_OvInfo_Create(vg::agent2::EnHandle* info);
int En_OvInfo_Set(vg::agent2::EnHandle info, int item, const void* value, std::uint32_t size);
int En_OvInfo_Free(vg::agent2::EnHandle info);
int En_Msg_Create(vg::agent2::EnHandle* message);
int En_Msg_Free(vg::agent2::EnHandle message);
int En_Msg_PushTyped(vg::agent2::EnHandle message, std::uint32_t item, std::uint32_t type,
                     const void* data, std::uint32_t length);
int En_Msg_PushWString(vg::agent2::EnHandle message, std::uint32_t item, const char16_t* text);
int En_Msg_PushByte(vg::agent2::EnHandle message, std::uint32_t item, const void* bytes,
                    std::uint32_t count);
int En_Msg_PushInt16(vg::agent2::EnHandle message, std::uint32_t item, std::int16_t value);
int En_Msg_PushUInt16(vg::agent2::EnHandle message, std::uint32_t item, std::uint16_t value);
int En_Msg_PushUInt32(vg::agent2::EnHandle message, std::uint32_t item, std::uint32_t value);
int En_Msg_PushGroup(vg::agent2::EnHandle message, std::uint32_t item, int open);
// The next item: its value stays valid until the message is freed.
int En_Msg_Pop(vg::agent2::EnHandle message, std::uint32_t* item, std::uint32_t* type,
               const void** value, std::uint32_t* size);
// Queues the message (its items as they stand) for the server, under the two numbers of its kind.
int En_Msg_Send(vg::agent2::EnHandle agent, vg::agent2::EnHandle message, int kind, int subKind);
int En_Guid_Create(char* buffer);  // 37 bytes
int En_Get_Private_Profile_String(const char* section, const char* key, char* buffer,
                                  std::uint32_t size, const char* file);
int En_Get_Private_Profile_Int(const char* section, const char* key, int* value, const char* file);
int En_Write_Private_Profile_Int(const char* section, const char* key, int value, const char* file);
int En_MultiMsg_Create(vg::agent2::EnHandle* multi);
// Appends a copy of the message; the caller still frees its message.
int En_MultiMsg_Add(vg::agent2::EnHandle multi, vg::agent2::EnHandle message);
// Writes the salted CryptText of `text` into `out` of `size` bytes: its length (> 0), or an error.
int En_EncryptString(const char* text, char* out, int size);
int En_IsOvAvailWithTimeout(vg::agent2::EnHandle info, int seconds);
int En_Logon_Entity(vg::agent2::EnHandle agent, vg::agent2::EnHandle multi,
                    vg::agent2::EnProgressCallback callback, void* context);
int En_Unreg_Entity(vg::agent2::EnHandle agent, vg::agent2::EnHandle multi,
                    vg::agent2::EnProgressCallback callback, void* context);
}
