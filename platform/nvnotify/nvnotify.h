// NVNotify: the notification kit the alert channels call (pager dialling, SNMP traps, mail, table
// printing), as a shared library of our own. The channels bind its operations by ordinal; on Linux
// the library exports them by name and kNvNotifyOrdinals maps one to the other.
//
// Text arguments are UTF-8. Results are 0 or a code of platform/core/error.h. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core/export.h"
#include "platform/core/types.h"

namespace vg::nvnotify {

struct OrdinalExport {
  int ordinal;
  const char* name;
};

// The operations built so far, by their ordinals.
inline constexpr OrdinalExport kNvNotifyOrdinals[] = {
    {100, "NVN_DialPager"},        {200, "NVN_SendSnmpTrap"},   {210, "NVN_Shutdown"},
    {330, "NVN_SendMail"},         {500, "NVN_EnumPrinters"},   {512, "NVN_OpenPrintJob"},
    {520, "NVN_SetPrintTitle"},    {530, "NVN_SetPrintPageRows"}, {550, "NVN_SetPrintFont"},
    {560, "NVN_SetPrintWrap"},     {570, "NVN_SetPrintColumnTitles"},
    {580, "NVN_SetPrintLandscape"}, {590, "NVN_SetPrintExtraCopies"},
    {600, "NVN_SetPrintTitleRule"}, {610, "NVN_SetPrintLineWidth"},
    {620, "NVN_PrintJob"},         {630, "NVN_AddPrintText"},   {632, "NVN_AddPrintRow"},
    {640, "NVN_ClosePrintJob"},
};

// The table forms the console prints and mails through: the same print job with its own open
// (510) and one line of cells per call (630), a collation switch in place of the extra copies
// (590), and a mail of five texts (6).
inline constexpr OrdinalExport kNvNotifyTableOrdinals[] = {
    {6, "NVN_SendMailText"},          {510, "NVN_OpenTablePrint"},
    {520, "NVN_SetPrintTitle"},       {530, "NVN_SetPrintPageRows"},
    {550, "NVN_SetPrintFont"},        {560, "NVN_SetPrintWrap"},
    {570, "NVN_SetPrintColumnTitles"}, {580, "NVN_SetPrintLandscape"},
    {590, "NVN_SetPrintCollate"},     {600, "NVN_SetPrintTitleRule"},
    {620, "NVN_PrintJob"},            {630, "NVN_AddPrintRow"},
    {640, "NVN_ClosePrintJob"},
};

// ---- Mail ----------------------------------------------------------------------------------------
// One mail as the mail operation takes it (the 64-bit layout: pointers 8 bytes). Every text is a
// zero-terminated narrow text in the character set named beside it (null: none given); lengths are
// in bytes without the terminator. `charset` names the set of the mail as a whole.
struct MailSendRecord {
  const char* server;  // "host" or "host:port" (the port then wins over `port`)
  WORD port;           // the SMTP port (0: 25)
  BYTE reserved1[6];
  const void* reserved2;
  const void* reserved3;
  DWORD reserved4;
  DWORD reserved5;
  const char* sender;
  DWORD senderLength;
  const char* senderCharset;
  const char* recipient;
  DWORD recipientLength;
  const char* recipientCharset;
  const char* subject;  // already an RFC 2047 encoded word, or text in subjectCharset
  DWORD subjectLength;
  const char* subjectCharset;
  const char* body;
  DWORD bodyLength;
  const char* bodyCharset;
  const char* attachment;  // path of a file to attach (null or empty: none)
  DWORD attachmentLength;
  const char* attachmentCharset;
  const char* charset;
};
static_assert(sizeof(MailSendRecord) == 168);
static_assert(offsetof(MailSendRecord, port) == 8);
static_assert(offsetof(MailSendRecord, sender) == 40);
static_assert(offsetof(MailSendRecord, senderCharset) == 56);
static_assert(offsetof(MailSendRecord, recipient) == 64);
static_assert(offsetof(MailSendRecord, subject) == 88);
static_assert(offsetof(MailSendRecord, body) == 112);
static_assert(offsetof(MailSendRecord, attachment) == 136);
static_assert(offsetof(MailSendRecord, attachmentCharset) == 152);
static_assert(offsetof(MailSendRecord, charset) == 160);

inline constexpr WORD kDefaultSmtpPort = 25;
// The size of the error-text buffer the channels hand the mail operation.
inline constexpr DWORD kMailErrorTextSize = 48;

// ---- Pager ---------------------------------------------------------------------------------------
// Results of the dial operation: 1 the page was sent; the others say why not.
enum PagerStatus : DWORD {
  kPagerSent = 1,
  kPagerBadArgument = 2,  // a null text, or characters a modem would not take as dialling
  kPagerPortFailed = 3,   // the serial device could not be opened or set up
  kPagerNoAnswer = 4,     // the modem did not answer within the time allowed
  kPagerModemError = 5,   // the modem answered ERROR
  kPagerBusy = 6,         // BUSY
  kPagerNoDialTone = 7,   // NO DIALTONE
  kPagerNoCarrier = 8,    // NO CARRIER / NO ANSWER
  kPagerStopped = 9,      // the kit was shut down during the call
};

// ---- Printing ------------------------------------------------------------------------------------
// A column of a print job: its width in characters and its title (may be null).
struct PrintColumn {
  DWORD width;
  const char* title;
};
static_assert(sizeof(PrintColumn) == 16);
using PrintJobHandle = std::uintptr_t;

// The enterprise of the traps: the playpen arc that net-snmp's NET-SNMP-MIB sets aside for local
// use (netSnmpPlaypen, 1.3.6.1.4.1.8072.9999.9999), branch 1. The alert text travels in one
// OCTET STRING varbind under kTrapEnterprise.1.
inline constexpr char kTrapEnterprise[] = "1.3.6.1.4.1.8072.9999.9999.1";
inline constexpr char kTrapTextVarbind[] = "1.3.6.1.4.1.8072.9999.9999.1.1";
// The port of a receiver given without one.
inline constexpr WORD kDefaultTrapPort = 162;

}  // namespace vg::nvnotify

// Ordinal 200. Sends one SNMPv1 trap: enterprise kTrapEnterprise, generic trap 6
// (enterprise-specific), specific-trap = eventId, agent address = this host's first IPv4 address,
// time stamp = the host's uptime, and text as the one varbind. receiver: "host", "host:port",
// "[ipv6]" or "[ipv6]:port" (a bare IPv6 address has no port); names go through the platform
// resolver. flags: 0 (others are refused with 87).
// Codes: 87 a null argument or malformed receiver, the resolver's Winsock code for a name not
// found, 59 when the datagram could not be sent.
VG_EXTERN_C_EXPORT vg::DWORD NVN_SendSnmpTrap(const char* receiver, vg::DWORD eventId,
                                              const char* community, const char* text,
                                              vg::DWORD flags);

// Ordinal 210. Asks the kit's work in progress to end early where it can (operations that wait on
// a peer give up) and lets go of what it keeps between calls; later calls start afresh. Always 0.
VG_EXTERN_C_EXPORT vg::DWORD NVN_Shutdown();

// Ordinal 330. Sends one mail by SMTP (libcurl) to the record's one recipient: headers From, To,
// Subject (an RFC 2047 word in its charset unless it is printable ASCII or already encoded), Date,
// MIME-Version; a text/plain body in bodyCharset (base64, or 7bit for ISO-2022-JP), line ends made
// CRLF; with an attachment, multipart/mixed with the file in base64. Leading dots are stuffed on
// the wire. Envelope addresses are the angle-bracket part of the sender and recipient when they
// have one. result (may be null) receives the server's last reply code; errorText (may be null)
// a short reason, cut to errorSize.
// Codes: 87 a null record, server, sender or recipient, or a carriage return or line feed in the
// sender, recipient or subject; the open's code for an unreadable attachment, 223 one over 32 MB;
// 11001 the server's name not found, 10061 no connection, 1460 the server too slow, 59 the server
// refused the mail or broke the dialogue; 1223 the kit was shut down meanwhile.
VG_EXTERN_C_EXPORT vg::DWORD NVN_SendMail(const vg::nvnotify::MailSendRecord* record,
                                          std::uint64_t* result, char* errorText,
                                          vg::DWORD errorSize);
// Table form 6: one UTF-8 mail from `sender` to `recipient` through `server` ("host" or
// "host:port"), as NVN_SendMail: 0 when the server took it, else its code.
VG_EXTERN_C_EXPORT vg::DWORD NVN_SendMailText(const char* server, const char* subject,
                                              const char* sender, const char* recipient,
                                              const char* body);

// Ordinal 100. Pages one number through the modem on serial port `port`, numbered as the pager
// settings store it (0 is COM1): the device of key "COM<port + 1>" in section [ModemPorts] of the
// product configuration file, else /dev/ttyS<port>,
// at 9600 baud, 8N1. Dialogue: "ATZ" → OK; "ATDT<number>,,<text>#;" → OK once the digits were
// sent; "ATH0" → OK. timeoutSeconds bounds the wait for each answer (0: 30). number may hold
// digits, "*#,+ -()" and P T W; text digits, "*#,ABCD" (anything else is refused, so no text can
// add commands). Returns a PagerStatus (1 = sent).
VG_EXTERN_C_EXPORT vg::DWORD NVN_DialPager(const char* number, const char* text,
                                           vg::DWORD timeoutSeconds, vg::DWORD port);

// ---- Printing through CUPS -------------------------------------------------------------------
// Printer names: "\\server\queue" (the queue of that server's CUPS, port 631 or "server:port";
// this host's name, "localhost" or "." mean the local CUPS) or a bare queue name (local). The
// local CUPS is the one CUPS_SERVER or the client configuration names.
//
// Stand-in for the system's network connection of a print share: jobs of this process to the
// printer's server authenticate as `user` with `password` (kept in memory, never traced) until
// the connection is cancelled. 1219 when the server is already connected with other credentials
// (the existing connection stays); 87 for a null argument or a name without a server.
VG_EXTERN_C_EXPORT vg::DWORD NVN_AddPrinterConnection(const char* printer, const char* user,
                                                      const char* password);
// 2250 when the printer's server has no connection.
VG_EXTERN_C_EXPORT vg::DWORD NVN_CancelPrinterConnection(const char* printer);

// Ordinal 500. The queues of the local CUPS as a multi-string (names each ending in a zero, an
// empty name last) in buffer of size bytes; *needed receives the size required, *count (may be
// null) the number of queues. 122 when the buffer is too small; 87 for flags other than 0.
VG_EXTERN_C_EXPORT vg::DWORD NVN_EnumPrinters(vg::DWORD flags, char* buffer, vg::DWORD size,
                                              vg::DWORD* needed);

// Ordinal 512. Opens a text job of `columnCount` columns (1 to 16) on a printer: 0 and the job in
// *job; 1801 when the printer's CUPS has no such queue, 53 when its server cannot be reached.
// Nothing is sent before NVN_PrintJob. Every job must be closed (640).
VG_EXTERN_C_EXPORT vg::DWORD NVN_OpenPrintJob(const char* printer, vg::nvnotify::PrintJobHandle* job,
                                              vg::DWORD columnCount,
                                              const vg::nvnotify::PrintColumn* columns);
// Table form 510: a job of `columnCount` columns named `names` with `widths` (characters) on a
// printer, as NVN_OpenPrintJob; the job's handle, or 0 when it could not be opened (the reason
// in the thread's last error).
VG_EXTERN_C_EXPORT vg::nvnotify::PrintJobHandle NVN_OpenTablePrint(const char* printer,
                                                                   vg::DWORD columnCount,
                                                                   const char* const* names,
                                                                   const vg::DWORD* widths);
// Table form 590: a job's copies are collated (kept as the job's CUPS option; a job of one copy
// looks the same either way).
VG_EXTERN_C_EXPORT vg::DWORD NVN_SetPrintCollate(vg::nvnotify::PrintJobHandle job, vg::DWORD value);
// The local CUPS's default destination into buffer (zero-terminated): 0; 2 when there is none,
// 122 when the buffer is too small (*needed the size required).
VG_EXTERN_C_EXPORT vg::DWORD NVN_GetDefaultPrinter(char* buffer, vg::DWORD size, vg::DWORD* needed);
// 520: the job's title, printed on the first line of each page and given to CUPS as its name.
VG_EXTERN_C_EXPORT vg::DWORD NVN_SetPrintTitle(vg::nvnotify::PrintJobHandle job, const char* title);
// 550: the font asked for; a text job keeps it as the job's "vigilor-font" note only.
VG_EXTERN_C_EXPORT vg::DWORD NVN_SetPrintFont(vg::nvnotify::PrintJobHandle job, const char* font,
                                              vg::INT size);
// Page settings (default 0 each):
// 530 rows per page before a form feed and the repeated heading (0: no breaks);
// 560 1: cells too long for their column go on in further lines (0: they are cut);
// 570 1: a line of column titles under the title;
// 580 1: landscape;
// 590 copies beyond the first;
// 600 1: a line of dashes under the column titles;
// 610 the longest line in characters (0: no limit).
VG_EXTERN_C_EXPORT vg::DWORD NVN_SetPrintPageRows(vg::nvnotify::PrintJobHandle job, vg::DWORD value);
VG_EXTERN_C_EXPORT vg::DWORD NVN_SetPrintWrap(vg::nvnotify::PrintJobHandle job, vg::DWORD value);
VG_EXTERN_C_EXPORT vg::DWORD NVN_SetPrintColumnTitles(vg::nvnotify::PrintJobHandle job,
                                                      vg::DWORD value);
VG_EXTERN_C_EXPORT vg::DWORD NVN_SetPrintLandscape(vg::nvnotify::PrintJobHandle job,
                                                   vg::DWORD value);
VG_EXTERN_C_EXPORT vg::DWORD NVN_SetPrintExtraCopies(vg::nvnotify::PrintJobHandle job,
                                                     vg::DWORD value);
VG_EXTERN_C_EXPORT vg::DWORD NVN_SetPrintTitleRule(vg::nvnotify::PrintJobHandle job,
                                                   vg::DWORD value);
VG_EXTERN_C_EXPORT vg::DWORD NVN_SetPrintLineWidth(vg::nvnotify::PrintJobHandle job,
                                                   vg::DWORD value);
// 630: text in the first column, one row per line (CR, LF and CRLF end lines).
VG_EXTERN_C_EXPORT vg::DWORD NVN_AddPrintText(vg::nvnotify::PrintJobHandle job, const char* text);
// 632: one row of cells (fewer cells than columns leave the rest empty; more are refused, 87).
VG_EXTERN_C_EXPORT vg::DWORD NVN_AddPrintRow(vg::nvnotify::PrintJobHandle job, vg::DWORD cellCount,
                                             const char* const* cells);
// 620: sends the page text to the queue as one text/plain job: 0 when CUPS took it; 1801 the
// queue is gone, 5 CUPS refused the user, 53 the server cannot be reached, 59 another refusal.
VG_EXTERN_C_EXPORT vg::DWORD NVN_PrintJob(vg::nvnotify::PrintJobHandle job);
// 640: frees the job (6 for an unknown handle, as every job operation).
VG_EXTERN_C_EXPORT vg::DWORD NVN_ClosePrintJob(vg::nvnotify::PrintJobHandle job);
