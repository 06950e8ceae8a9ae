// Notification: the alert library's entry points. Events become administrator alerts that one
// worker per process sends through the enabled channels (network message, pager, printer, mail,
// SNMP trap); the settings live under the home key's "Notification" subkey.
//
// Results: DWORD results are 0 or a code (registry, system or the library's codes in
// notify/notify_records.h); BOOL results are 1 on success, else 0 with the code in the thread's
// last error (vg::lastError()). Wide text is UTF-16. Every entry point may be called from any
// thread.
#pragma once

#include "notify/notify_records.h"
#include "platform/core/export.h"
#include "platform/core/types.h"

// ---- Alert queue and worker ----------------------------------------------------------------------
// Starts this process's alert queue and its worker thread; nonzero when the worker runs. Callers
// raise alerts only between this and EndNotifyCriticalSection (puts outside fail with 21).
VG_EXTERN_C_EXPORT vg::BOOL InitNotifyCriticalSection();
// Stops the worker (it finishes the alert it is sending; waits at most 30 s of clock time), drops
// the alerts still queued and stops the delayed service-start alert.
VG_EXTERN_C_EXPORT void EndNotifyCriticalSection();

// ---- Event entry points --------------------------------------------------------------------------
// Each returns 1 when the alert was queued (last error 0); 0 with last error 0 when the
// administrator does not want that kind of alert; 0 with the failure's code otherwise (the
// template's read error, 0x20120202 queue full, 0x20120203 no memory).
//
// Virus found. extraText (may be null) replaces the infection source (%I). Also sends the text at
// once as a network message to the computers from which the file's user is connected, when the
// message-box channel is on and "SendAllConnection" is not 0.
VG_EXTERN_C_EXPORT vg::BOOL NTF_VirusInfectionEventEx(
    const vg::notify::StructNotifyVirusInfectionEvent* event, const vg::WCHAR* extraText);
VG_EXTERN_C_EXPORT vg::BOOL NTF_VirusInfectionEvent(
    const vg::notify::StructNotifyVirusInfectionEvent* event);
VG_EXTERN_C_EXPORT vg::BOOL NTF_SPYInfectionEvent(
    const vg::notify::StructNotifyVirusInfectionEvent* event);
VG_EXTERN_C_EXPORT vg::BOOL NTF_DenyWriteEvent(const vg::notify::NotifyDenyWriteRecord* event);
// account: the service's account name (at most 48 characters). The start alert is queued 10 s of
// clock time later; the call returns 1 as soon as that is arranged.
VG_EXTERN_C_EXPORT vg::BOOL NTF_ServiceLoad(const vg::WCHAR* account);
VG_EXTERN_C_EXPORT vg::BOOL NTF_ServiceUnload(const vg::WCHAR* account);
// kind: 1 real-time settings, 2 manual-scan settings, any other a task's settings.
VG_EXTERN_C_EXPORT vg::BOOL NTF_ConfigurationChange(const vg::DWORD* kind);
// days: how old the pattern is.
VG_EXTERN_C_EXPORT vg::BOOL NTF_VirusPatternOutOfDate(const vg::DWORD* days);
VG_EXTERN_C_EXPORT vg::BOOL NTF_SPYPatternOutOfDate(const vg::DWORD* days);
VG_EXTERN_C_EXPORT vg::BOOL NTF_FilerConnect(const vg::WCHAR* filerName);
VG_EXTERN_C_EXPORT vg::BOOL NTF_FilerDisconnect(const vg::WCHAR* filerName);
// One network message to a computer or user name (the message-box channel's sender): 0 when
// delivered, else the sender's code (87 for a missing text).
VG_EXTERN_C_EXPORT vg::DWORD NTF_SendNetMessage(const vg::WCHAR* recipient, const vg::WCHAR* text);

// ---- Template builders ---------------------------------------------------------------------------
// Expand a template (the administrator's text with %-placeholders and "\n" line breaks) into
// output, which holds size characters including the terminator; a value that does not fit is left
// out whole. stamp (may be null) gives %S and %D for another server's event; without it they are
// this computer's name and the current time. Return 1 (0 with 87 for a null output or size 0).
VG_EXTERN_C_EXPORT vg::BOOL NTF_GetInfectionString(
    const vg::notify::StructNotifyVirusInfectionEvent* event, const vg::WCHAR* templateText,
    vg::WCHAR* output, vg::DWORD size, const vg::notify::NotifyServerStamp* stamp,
    const vg::WCHAR* infectionSource);
VG_EXTERN_C_EXPORT vg::BOOL NTF_GetDenyWriteString(const vg::notify::NotifyDenyWriteRecord* event,
                                                   const vg::WCHAR* templateText,
                                                   vg::WCHAR* output, vg::DWORD size,
                                                   const vg::notify::NotifyServerStamp* stamp);
VG_EXTERN_C_EXPORT vg::BOOL NTF_GetSvcLoadString(const vg::WCHAR* account,
                                                 const vg::WCHAR* templateText, vg::WCHAR* output,
                                                 vg::DWORD size,
                                                 const vg::notify::NotifyServerStamp* stamp);
VG_EXTERN_C_EXPORT vg::BOOL NTF_GetSvcUnloadString(const vg::WCHAR* account,
                                                   const vg::WCHAR* templateText,
                                                   vg::WCHAR* output, vg::DWORD size,
                                                   const vg::notify::NotifyServerStamp* stamp);
VG_EXTERN_C_EXPORT vg::BOOL NTF_GetCfgChangeString(const vg::DWORD* kind,
                                                   const vg::WCHAR* templateText,
                                                   vg::WCHAR* output, vg::DWORD size,
                                                   const vg::notify::NotifyServerStamp* stamp);
VG_EXTERN_C_EXPORT vg::BOOL NTF_GetPtnOutOfDateString(const vg::DWORD* days,
                                                      const vg::WCHAR* templateText,
                                                      vg::WCHAR* output, vg::DWORD size,
                                                      const vg::notify::NotifyServerStamp* stamp);
VG_EXTERN_C_EXPORT vg::BOOL NTF_GetFilerConnectString(const vg::WCHAR* filerName,
                                                      const vg::WCHAR* templateText,
                                                      vg::WCHAR* output, vg::DWORD size,
                                                      const vg::notify::NotifyServerStamp* stamp);
VG_EXTERN_C_EXPORT vg::BOOL NTF_GetFilerDisconnectString(
    const vg::WCHAR* filerName, const vg::WCHAR* templateText, vg::WCHAR* output, vg::DWORD size,
    const vg::notify::NotifyServerStamp* stamp);

// ---- Settings ------------------------------------------------------------------------------------
// One record by NotifyConfigType: type 0 a DWORD, else the record of notify_records.h. Each record
// is read and written as a whole (another process never sees half of it). Codes: 2 a missing
// value, 234 a value larger than its field, 0x20120206 a multi-string without its final zero or an
// unreadable channel mask (a multi-string written without it is stored all the same),
// 0x20120207 an unknown type, 87 a null record.
VG_EXTERN_C_EXPORT vg::DWORD GetNotifyConfig(vg::DWORD type, void* record);
VG_EXTERN_C_EXPORT vg::DWORD SetNotifyConfig(vg::DWORD type, const void* record);
// Every part; a part that cannot be read is zeroed. Always 0.
VG_EXTERN_C_EXPORT vg::DWORD GetAllNotifyConfig(vg::notify::NotifyConfig* config);
// Every part but the pager's (NTF_SetPagerNotifyConfig stores that), in one step: a store failure
// writes nothing and is returned; otherwise the SNMP part's code.
VG_EXTERN_C_EXPORT vg::DWORD SetAllNotifyConfig(const vg::notify::NotifyConfig* config);

VG_EXTERN_C_EXPORT vg::BOOL NTF_GetNotifyCategory(vg::DWORD* mask);
VG_EXTERN_C_EXPORT vg::BOOL NTF_SetNotifyCategory(vg::DWORD mask);
VG_EXTERN_C_EXPORT vg::BOOL NTF_GetNotifyChannel(vg::DWORD* mask);
VG_EXTERN_C_EXPORT vg::BOOL NTF_SetNotifyChannel(vg::DWORD mask);
// The template of a NotifyMessageType into buffer (kTemplateBufferBytes). The two spyware
// templates fall back to their built-in text, which is then stored.
VG_EXTERN_C_EXPORT vg::BOOL NTF_GetNotifyMessageConfig(vg::DWORD type, vg::WCHAR* buffer);
// An empty or null text deletes the template.
VG_EXTERN_C_EXPORT vg::BOOL NTF_SetNotifyMessageConfig(vg::DWORD type, const vg::WCHAR* text);
// 87 for a null record. The address-book path is neither stored nor read.
VG_EXTERN_C_EXPORT vg::DWORD NTF_GetPagerNotifyConfig(vg::notify::NotifyPagerConfig* config);
VG_EXTERN_C_EXPORT vg::DWORD NTF_SetPagerNotifyConfig(const vg::notify::NotifyPagerConfig* config);
// Buffer sizes in bytes. A name that cannot be read comes back empty (and its value is removed).
VG_EXTERN_C_EXPORT vg::DWORD NTF_GetPagerServer(vg::WCHAR* mainServer, vg::DWORD mainSize,
                                                vg::WCHAR* backupServer, vg::DWORD backupSize);
// An empty or null name removes the value. The first failing code, else 0.
VG_EXTERN_C_EXPORT vg::DWORD NTF_SetPagerServer(const vg::WCHAR* mainServer,
                                                const vg::WCHAR* backupServer);

// ---- Channels ------------------------------------------------------------------------------------
// Sends text as a network message to every name of the list (null: the stored list). 1 when the
// list could be had, whatever each send gave; 0 when the settings cannot be read.
VG_EXTERN_C_EXPORT vg::BOOL NTF_DoMessageBoxNotify(const vg::notify::NotifyServerList* servers,
                                                   const vg::WCHAR* text);
// Sends an SNMP trap (specific-trap = the AlertText's event id, the text on one line) to every
// receiver of the settings (null: the stored ones). 1 when traps were attempted; 0 when the
// settings cannot be read, or the text or the community is empty.
VG_EXTERN_C_EXPORT vg::BOOL NTF_DoSNMPNotify(const vg::notify::NotifySnmpConfig* settings,
                                             const vg::WCHAR* alertText);

// Mails the alert (an AlertText: its event id picks the subject's prefix, the key "subject#<id>"
// of section "MailNotification" in VGNSOPT.DAT) to every recipient of the settings (null: the
// stored ones), one mail each, port 25 (a server "host:port" names another). The charset follows
// the system's language; Japanese systems send ISO-2022-JP with an encoded-word subject. 1 when
// the settings could be had, whatever each mail gave; 0 when they cannot be read.
VG_EXTERN_C_EXPORT vg::BOOL NTF_DoInternetMailNotify(const vg::notify::NotifyMailConfig* settings,
                                                     const vg::WCHAR* alertText);
// Sends the one mail the request describes (an empty text is not sent; an empty attachment path
// attaches nothing). 1 when it was sent; else 0 with the mail operation's code (see
// platform/nvnotify/nvnotify.h, NVN_SendMail).
VG_EXTERN_C_EXPORT vg::BOOL NTF_SendEMail(const vg::notify::MailRequest* request);

// ---- Printer channel and list printing -------------------------------------------------------
// Printer names are "\\server\printer" (a CUPS queue of that server; this computer's name means
// the local CUPS) or a local queue name. For another computer's printer the calling thread
// impersonates the service account and connects with the record's account and password (a
// CryptText) until the print is done.
//
// Prints the alert text (at most 255 bytes) under the title "Vigilor Alert" (null record: the
// stored one). 1 when printed; else 0 with the first failing code (87 when the user name, the
// password or the printer name is empty; 1801 no such printer; codes of NVN_PrintJob).
VG_EXTERN_C_EXPORT vg::BOOL NTF_DoPrinterNotify(const vg::notify::NotifyPrinterConfig* settings,
                                                const vg::WCHAR* alertText);
// Opens a log list of seven columns (widths 30, 30, 30, 40, 40, 30, 60) with the layout's titles
// and settings; the job goes to *job. 0, or the first failing code: then no job is open and the
// thread is neither connected nor impersonating.
VG_EXTERN_C_EXPORT vg::DWORD NTF_OpenListPrinterNotify(vg::notify::ListPrintJob* job,
                                                       const vg::notify::NotifyPrinterConfig* settings,
                                                       const vg::notify::ListPrintLayout* layout);
// Adds one log line: local date ("%x"), local time ("%X") with its zone (" +09:00"), then the
// row's five texts.
VG_EXTERN_C_EXPORT vg::DWORD NTF_DoListPrinterNotify(vg::notify::ListPrintJob job,
                                                     const vg::notify::ListPrintRow* row);
// Opens a summary of two columns (widths 40 and 60); as NTF_OpenListPrinterNotify.
VG_EXTERN_C_EXPORT vg::DWORD NTF_OpenListPrinterNotify4RS(
    vg::notify::ListPrintJob* job, const vg::notify::NotifyPrinterConfig* settings,
    const vg::notify::SummaryPrintLayout* layout);
VG_EXTERN_C_EXPORT vg::DWORD NTF_DoListPrinterNotify4RS(vg::notify::ListPrintJob job,
                                                        const char* firstCell,
                                                        const char* secondCell);
// Prints and closes the job and disconnects from printerName: the print's result.
VG_EXTERN_C_EXPORT vg::DWORD NTF_DoListClosePrinterNotify(vg::notify::ListPrintJob job,
                                                          const vg::WCHAR* printerName);
// The local CUPS queues as a multi-string (NVN_EnumPrinters).
VG_EXTERN_C_EXPORT vg::DWORD NTF_NvEnumPrinter(vg::DWORD flags, char* buffer, vg::DWORD size,
                                               vg::DWORD* needed);

// ---- Pager channel ------------------------------------------------------------------------------
// Pages the configured pager text (the argument is not used; the settings are always read): on a
// pager server ("MainPagerServer", "BackupPagerServer") through its modem, and by relaying to the
// pager servers that are other computers. At most one attempt per 180 s of clock time per process:
// within the window the last attempt's result comes back without paging. 1 when a page was sent or
// relayed, or when another attempt of this machine is under way (last error 183); 0 when nothing
// could be sent.
VG_EXTERN_C_EXPORT vg::BOOL NTF_DoPagerNotify(const void* unused);
