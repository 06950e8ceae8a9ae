// libEntSendLog: the agent's link for logs to the management server: the start state, the
// management host and the highest security level for the calls that send logs, the token refresh,
// and the reader of a received command's document.
#pragma once

#include <cstddef>

#include "platform/core/export.h"

namespace vg::mgmt {
struct KHV_MsgbufDesc;
}

namespace vg::agent {

struct EN_LogHandler;

extern "C" {
// Starts and stops the library; 0. Calls are thread-safe.
VG_EXPORT int EN_SENDLOG_initial();
VG_EXPORT int EN_SENDLOG_deinitial();
// The management host the logs go to (first 1023 characters); 0, -1 for a null text.
VG_EXPORT int EN_SENDLOG_setDMhost(const char* host);
// The highest end-to-end security level (0 to 5); 0, -1 outside that range.
VG_EXPORT int EN_SENDLOG_setMaxSecurity(int level);
// Refreshes the management server's token (EntUtil's query): 0, -2207 when the server no longer
// knows this entity (it must register again), else the query's code.
VG_EXPORT int EN_SENDLOG_queryToken();
// Copies the command document of a received message body (length, product type, sender ID,
// document) with its NUL into `text` of `capacity` bytes: 0; -1 for a null argument or a body
// without a readable document; -2301 when the document and its NUL do not fit (nothing copied).
VG_EXPORT int EN_SENDLOG_getCommand(char* text, std::size_t capacity, mgmt::KHV_MsgbufDesc* body);

// Sends the outcome of a command as an event-tracking log ("SC_LOG_EVENT_TRACKING_ID_REQUEST")
// of the product's handler, through EntUtil. The agent's uploads pass: platform 4
// (SLF_PLATFORM_WIN_NT), severity 1 (SLF_SEVCODE_INFORMATION), component 10 and reason-code
// source 10 (SLF_COMP_KZDQ_AGENT), reason code 0 (none: the field is left out), event type
// 0x4000001 (SLF_ACTIVITY_EVT_UPDATE), and neither callback nor user value (0, 0). Texts are UTF-8;
// a null text is written empty (a null tracking ID too). Returns EntUtil's code: 0; -1 when no
// handler can be made for the product code.
using EN_SENDLOG_Callback = int (*)(EN_LogHandler* handler, void* user);
VG_EXPORT int EN_SENDLOG_sendEventTrackingLog(
    int productCode, const char* computerName, const char* productVersion, int platform,
    int language, int severity, int component, const char* generationTime, int timeZone,
    int daylightSaving, int reasonCode, int reasonCodeSource, int eventType,
    const char* description, const char* trackingId, const char* commandName,
    const char* commandStatus, EN_SENDLOG_Callback callback, void* user);
}

}  // namespace vg::agent
