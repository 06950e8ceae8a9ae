// EngCore entry points of the alerts: the alert settings in the engine's forms, channel tests,
// one-off mail, the pager address book, the pattern out-of-date limits, and the outbreak alert.
//
// Records are those of engine/engcore/alert_records.h and notify/notify_records.h. BOOL results
// are nonzero on success, else 0 with the reason in the thread's last error (the alert library's
// code where it failed; 127 when the alert library lacks the channel). Any thread may call them.
#pragma once

#include "engine/engcore/alert_records.h"
#include "platform/core/export.h"
#include "platform/core/types.h"

// ---- Alert settings -----------------------------------------------------------------------------
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetNotifyMessageBoxConfig(vg::notify::NotifyServerList* config);
VG_EXTERN_C_EXPORT vg::BOOL ENG_SetNotifyMessageBoxConfig(
    const vg::notify::NotifyServerList* config);
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetNotifyPrintJobsConfig(vg::notify::NotifyPrinterConfig* config);
VG_EXTERN_C_EXPORT vg::BOOL ENG_SetNotifyPrintJobsConfig(
    const vg::notify::NotifyPrinterConfig* config);
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetNotifyInternetMailConfig(vg::notify::NotifyMailConfig* config);
VG_EXTERN_C_EXPORT vg::BOOL ENG_SetNotifyInternetMailConfig(
    const vg::notify::NotifyMailConfig* config);
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetNotifySNMP_TrapConfig(vg::notify::NotifySnmpConfig* config);
VG_EXTERN_C_EXPORT vg::BOOL ENG_SetNotifySNMP_TrapConfig(
    const vg::notify::NotifySnmpConfig* config);
// The pager numbers come back in order up to the first empty one.
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetNotifyPagerConfig(vg::engine::EngPagerConfig* config);
// Stored with the address book's path (fails when the home folder is unknown).
VG_EXTERN_C_EXPORT vg::BOOL ENG_SetNotifyPagerConfig(const vg::engine::EngPagerConfig* config);
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetAllNotifyConfig(vg::engine::EngNotifyConfig* config);
// Stores every part but the pager's (ENG_SetNotifyPagerConfig changes that).
VG_EXTERN_C_EXPORT vg::BOOL ENG_SetAllNotifyConfig(const vg::engine::EngNotifyConfig* config);
// The alert library's pager servers, arguments and result as they stand (sizes in bytes).
VG_EXTERN_C_EXPORT vg::DWORD ENG_GetPagerServer(vg::WCHAR* mainServer, vg::DWORD mainSize,
                                                vg::WCHAR* backupServer, vg::DWORD backupSize);
VG_EXTERN_C_EXPORT vg::DWORD ENG_SetPagerServer(const vg::WCHAR* mainServer,
                                                const vg::WCHAR* backupServer);
// The template of one alert kind (notify::NotifyMessageType); buffer: kTemplateBufferBytes.
VG_EXTERN_C_EXPORT vg::BOOL ENG_SetNotifyMessageConfig(vg::DWORD category, const vg::WCHAR* text);
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetNotifyMessageConfig(vg::DWORD category, vg::WCHAR* text);
// Alert kinds wanted: bits 0x1–0x400 are kept; a read gives only the scan server's kinds (1, 2,
// 4, 8, 16, 256, 512, 1024).
VG_EXTERN_C_EXPORT vg::BOOL ENG_SetNotifyCategory(vg::DWORD mask);
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetNotifyCategory(vg::DWORD* mask);
// Channels (kEngineChannelMask bits only).
VG_EXTERN_C_EXPORT vg::BOOL ENG_SetNotifyChannel(vg::DWORD mask);
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetNotifyChannel(vg::DWORD* mask);

// ---- Sending ------------------------------------------------------------------------------------
// One mail to the first recipient, on port 25; the attachment only when bAttachment is set.
VG_EXTERN_C_EXPORT vg::BOOL ENG_SendEMail(const vg::engine::EngMailRequest* request);
// Channel tests with the stored settings of the channel; the text is sent as given.
VG_EXTERN_C_EXPORT vg::BOOL ENG_DoNotifyMessageBox(const vg::WCHAR* text);
VG_EXTERN_C_EXPORT vg::BOOL ENG_DoNotifyInternetMail(const vg::WCHAR* text);
VG_EXTERN_C_EXPORT vg::BOOL ENG_DoNotifyPrintJobs(const vg::WCHAR* text);
VG_EXTERN_C_EXPORT vg::BOOL ENG_DoNotifySNMP_Trap(const vg::WCHAR* text);
VG_EXTERN_C_EXPORT vg::BOOL ENG_DoNotifyPager();

// ---- Pager address book ("PAGER_AB.TBL" in the home folder, opaque bytes) ----------------------
// Its size; a missing book is created empty.
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetPagerABTableLength(vg::DWORD* length);
// Up to `length` bytes from its start (a shorter book succeeds).
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetPagerABTable(void* buffer, vg::DWORD length);
// Replaces the book; succeeds only when every byte was written.
VG_EXTERN_C_EXPORT vg::BOOL ENG_SetPagerABTable(const void* buffer, vg::DWORD length);

// ---- Pattern out-of-date limits (days; 0 turns the alert off) ----------------------------------
// A stored limit wakes the pattern watch for that pattern.
VG_EXTERN_C_EXPORT vg::BOOL ENG_SetVirusPatternOutOfDateDays(vg::DWORD days);
VG_EXTERN_C_EXPORT vg::BOOL ENG_SetSPYPatternOutOfDateDays(vg::DWORD days);
// A limit never stored reads as kDefaultPatternOutOfDateDays, which is then stored.
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetVirusPatternOutOfDateDays(vg::DWORD* days);
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetSPYPatternOutOfDateDays(vg::DWORD* days);

// ---- Outbreak alert -----------------------------------------------------------------------------
// The settings; defaults (1 hour, 50 detections, the template "OutBreakAlertMsg" of the home key's
// "Default" subkey) are stored on the first read.
VG_EXTERN_C_EXPORT vg::BOOL ENG_GetOutbreakAlertInfo(vg::engine::structOutbreakAlertInfo* info);
// Stores the settings; a running count takes the new window and threshold.
VG_EXTERN_C_EXPORT vg::BOOL ENG_SetOutbreakAlertInfo(
    const vg::engine::structOutbreakAlertInfo* info);
// Counts one detection (the name cut to 21 characters). Fails when no count runs or an alert is
// being sent.
VG_EXTERN_C_EXPORT vg::BOOL ENG_AddOutbreakAlertItem(const vg::WCHAR* virusName);
// Channel tests with the outbreak settings' own records.
VG_EXTERN_C_EXPORT vg::BOOL ENG_DoOBA_NotifyMessageBox(const vg::WCHAR* text);
VG_EXTERN_C_EXPORT vg::BOOL ENG_DoOBA_NotifyInternetMail(const vg::WCHAR* text);
VG_EXTERN_C_EXPORT vg::BOOL ENG_DoOBA_NotifyPrintJobs(const vg::WCHAR* text);
VG_EXTERN_C_EXPORT vg::BOOL ENG_DoOBA_NotifySNMP_Trap(const vg::WCHAR* text);
VG_EXTERN_C_EXPORT vg::BOOL ENG_DoOBA_NotifyPager();
