// EntUtil: the agent SDK's utility library, shared by the agent program and the product plug-in
// in one process. Its state (login text, management host, server token, versions) sits under
// four locks. This header holds the exports built so far; entutil_exports.inc lists them all.
#pragma once

#include "mgmt/sdk/ordinals.h"
#include "platform/core/export.h"

namespace vg::agent {

// The export table by ordinal (READY and PENDING rows alike).
inline constexpr mgmt::OrdinalExport kEntUtilOrdinals[] = {
#define ENTUTIL_EXPORT(ordinal, name, state) {ordinal, #name},
#include "mgmt/agent/entutil/entutil_exports.inc"
#undef ENTUTIL_EXPORT
};

// Codes of the document library's set that the helpers share.
inline constexpr int GLED_ERR_BUFFER_SIZE_TOO_SMALL = -1009;
inline constexpr int GLED_ERR_INVALID_BUFFER = -1016;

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
}

}  // namespace vg::agent
