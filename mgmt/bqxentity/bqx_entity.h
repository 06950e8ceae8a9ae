// libBQX_Entity: an entity's registration, logon, logoff and unregistration with its management
// servers, its questions to a management server and its heartbeat with the local router. Every
// call is one or two request/reply exchanges through libBQX_Common; the local router is told of
// each success so that it keeps its entity and server records. The library keeps no state of its
// own: the management servers the program is logged on to live in libBQX_Common's host records.
#pragma once

#include <cstdint>

#include "mgmt/sdk/msgbuf.h"
#include "platform/core/export.h"

namespace vg::mgmt {

// Tags of the two message-type lists of a logon result block.
inline constexpr std::uint16_t kLogonEmergencyListTag = 65001;
inline constexpr std::uint16_t kLogonNormalListTag = 65002;

// Every function returns 0 or a KHV_ERR_* code. `result` receives the code the management server
// or the router put in its reply (-1 until a reply is read); a call that delivers a non-zero
// result returns 0. Buffers handed out are read-mode buffers (KHV_freeMsgbuf); texts are freed
// with nv_mp_free. Time-outs are whole seconds, -1 without limit, shared by the exchanges of one
// call. GUIDs are 16 raw bytes.
extern "C" {

VG_EXPORT int MR_EN_sendHeartbeat();                                                       // 1
VG_EXPORT int MR_EN_setHeartbeatMode(const unsigned char* guid, std::uint16_t mode,
                                     std::uint32_t interval, std::int32_t* result);        // 2
VG_EXPORT int KHV_EN_logoffEntity(const char* hostId, const char* certificate, int timeout,
                                  const unsigned char* guid, std::int32_t* result);        // 3
VG_EXPORT int KHV_EN_logonEntity(const char* hostId, const char* certificate, int timeout,
                                 const unsigned char* guid, std::int32_t* result,
                                 KHV_MsgbufDesc** logonResult);                            // 4
VG_EXPORT int KHV_EN_queryManagementSystem(const char* hostId, int timeout,
                                           std::uint16_t* value, KHV_MsgbufDesc** reply);  // 5
VG_EXPORT int KHV_EN_registerEntity(const char* hostId, const char* text1, const char* text2,
                                    const char* text3, const char* text4,
                                    const unsigned char* guid, KHV_MsgbufDesc* description,
                                    KHV_MsgbufDesc* document, int timeout, char** certificate,
                                    std::int32_t* result, KHV_MsgbufDesc** resultBlock);    // 6
VG_EXPORT int KHV_EN_unregisterEntity(const char* hostId, const char* text1, const char* text2,
                                      const char* text3, const unsigned char* guid,
                                      const char* text4, int timeout,
                                      std::int32_t* result);                               // 7
}

}  // namespace vg::mgmt
