// The printer channel: connection, the alert's job, the list and summary jobs.
#include "notify/printer_channel.h"

#include <time.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/crypt_text.h"
#include "common/gdcommon/gdcommon.h"
#include "notify/home_files.h"
#include "notify/notification.h"
#include "notify/notify_trace.h"
#include "notify/settings.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/nvnotify/nvnotify.h"
#include "platform/os/ini.h"
#include "platform/os/system_info.h"

namespace vg::notify {
namespace {

using nvnotify::PrintColumn;
using nvnotify::PrintJobHandle;

// These limits are applied to narrow text, so they count bytes.
constexpr std::size_t kServerChars = 15;
constexpr std::size_t kFontChars = 259;
constexpr std::size_t kListCellChars = 4096;

std::string utf8Cut(std::u16string_view text, std::size_t bytes) {
  return std::string(platform::utf8Prefix(platform::toUtf8(text), bytes));
}

// Takes both kinds of record text: the wide fields of the settings records and the narrow ones of
// the print layouts and rows. The array's size goes along, so reading stays within the field.
template <typename Char, std::size_t N>
auto field(const Char (&text)[N]) {
  return platform::fieldText(std::span<const Char>(text));
}

// The server part of a "\\server\printer" name (at most 15 characters); empty for other names.
std::string printerServer(std::string_view printer) {
  if (!printer.starts_with("\\\\")) return {};
  printer.remove_prefix(2);
  // "\\PRINTSRV\Laser" gives "PRINTSRV"; with no further backslash, find returns npos and the
  // whole rest is taken.
  std::string server(printer.substr(0, printer.find('\\')));
  return std::string(platform::utf8Prefix(server, kServerChars));
}

// Page settings of a job, in the order they are given (ordinals 530, 560, 570, 580, 590, 600).
DWORD applySettings(PrintJobHandle job, const std::array<DWORD, 6>& values) {
  using Setter = DWORD (*)(PrintJobHandle, DWORD);
  // Matched to values by position, so this order and that of the callers' lists must change
  // together. The alert's {10, 1, 0, 0, 0, 0} gives 10 to NVN_SetPrintPageRows, 1 to
  // NVN_SetPrintWrap and 0 to the other four.
  static constexpr Setter kSetters[] = {NVN_SetPrintPageRows,  NVN_SetPrintWrap,
                                        NVN_SetPrintColumnTitles, NVN_SetPrintLandscape,
                                        NVN_SetPrintExtraCopies, NVN_SetPrintTitleRule};
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (const DWORD code = kSetters[i](job, values[i]); code != err::kSuccess) return code;
  }
  return err::kSuccess;
}

// Opens a job with its columns, title, font and settings: 0 and the handle in *job, else the
// first failing code with no job left open.
DWORD openJob(const std::string& printer, const std::vector<PrintColumn>& columns,
              const char* title, const std::array<DWORD, 6>& settings, PrintJobHandle* job) {
  // Kept local until the job is fully set up, so the caller's *job is left untouched on failure.
  PrintJobHandle opened = 0;
  DWORD code = NVN_OpenPrintJob(printer.c_str(), &opened, static_cast<DWORD>(columns.size()),
                                columns.data());
  if (code != err::kSuccess) return code;
  const std::string font = printerFont();
  code = NVN_SetPrintTitle(opened, title);
  // Each step runs only if the one before it succeeded, so code ends up holding the first failure.
  if (code == err::kSuccess) code = NVN_SetPrintFont(opened, font.c_str(), kPrinterFontSize);
  if (code == err::kSuccess) code = applySettings(opened, settings);
  if (code != err::kSuccess) {
    (void)NVN_ClosePrintJob(opened);
    return code;
  }
  *job = opened;
  return err::kSuccess;
}

// A list opener's connection and job: on any failure the job is not left open and the thread is
// disconnected and reverted before the code goes back.
DWORD openListJob(const std::string& printer, const NotifyPrinterConfig& config,
                  const std::vector<PrintColumn>& columns, const char* title,
                  const std::array<DWORD, 6>& settings, PrintJobHandle* job) {
  // On success the connection, and the impersonation if one was started, stay in force after
  // return. The caller must end with NTF_DoListClosePrinterNotify on the same thread, which undoes
  // both.
  DWORD code = connectPrinter(printer, field(config.szUserName), field(config.szPassword));
  if (code == err::kSuccess) code = openJob(printer, columns, title, settings, job);
  // Also needed when connectPrinter itself failed, because it may have begun impersonating before
  // the connection was refused. The result is dropped so that the first failure is what goes back.
  if (code != err::kSuccess) (void)disconnectPrinter(printer);
  return code;
}

// "%x", and "%X" with the zone " +hh:00" (sign "+" when the local time is not behind UTC).
std::array<std::string, 2> listTimeCells(DWORD time) {
  const time_t when = static_cast<time_t>(time);
  tm local{};
  ::localtime_r(&when, &local);
  char date[64] = {};
  char clock[64] = {};
  std::strftime(date, sizeof date, "%x", &local);
  std::strftime(clock, sizeof clock, "%X", &local);
  // Seconds west of UTC, the reverse of tm_gmtoff's sign. One hour ahead of UTC gives -3600.
  const long west = -local.tm_gmtoff;
  const long hours = -west / 3600;
  char zone[32] = {};
  // A negative number brings its own minus sign, so only the other case needs "+" added: one hour
  // ahead prints " +01:00", five hours behind " -05:00".
  std::snprintf(zone, sizeof zone, " %s%2.2ld:00", west <= 0 ? "+" : "", hours);
  return {date, std::string(clock) + zone};
}

// The font name read from VGConfig.ini, shared by all print jobs of the process. An empty font
// means none has been kept yet.
struct KeptFont {
  std::mutex lock;
  std::string font;
};

KeptFont& keptFont() {
  static KeptFont kept;
  return kept;
}

}  // namespace

// Makes the next job read the font setting from the file again.
void forgetPrinterFont() {
  std::lock_guard held(keptFont().lock);
  keptFont().font.clear();
}

std::string printerFont() {
  std::lock_guard held(keptFont().lock);
  std::string& kept = keptFont().font;
  // Only a font that was found is kept. While the file or the setting is absent, each job looks
  // again, so a font added later is picked up; a kept one stays until forgetPrinterFont.
  if (kept.empty()) {
    const auto file = homeFile("VGConfig.ini");
    if (!file.empty()) {
      const std::string font = platform::ini::readString(file, "Printer", "Font", "");
      kept = std::string(platform::utf8Prefix(font, kFontChars));
    }
  }
  // The default is returned without being stored, which is what keeps the file being looked at.
  return kept.empty() ? std::string(kDefaultPrinterFont) : kept;
}

// Connects to a printer on another computer under the given account. Once impersonation has begun
// it lasts beyond the return, whether or not the connection succeeded, so callers must follow with
// disconnectPrinter, also after a failure.
DWORD connectPrinter(const std::string& printer, std::u16string_view account,
                     std::u16string_view cryptPassword) {
  auto self = platform::computerName();
  if (!self) return self.code();
  const std::string server = printerServer(printer);
  // A name without a server part, or one naming this computer, needs no connection: success is
  // returned without impersonating or decrypting the password.
  if (server.empty() || platform::equalsNoCase(server, platform::utf8Prefix(*self, 16))) {
    return err::kSuccess;
  }
  // Comes before the connection so that the connection is made as the impersonated user.
  if (const DWORD code = DUDU_SvcImpersonateUser(); code != err::kSuccess) {
    notifyTrace(kTraceFailure, "ConnectPrinter: impersonation failed [%u]", code);
    return code;
  }
  const std::u16string crypt(cryptPassword);
  std::array<WCHAR, common::kWidePlainSize> plain{};
  (void)common::DecryptStringW(crypt.c_str(), plain.data());
  // The clear password now stands in two buffers, plain and password. Both are wiped right after
  // the connection call, before any of the returns below.
  std::string password = platform::toUtf8(
      platform::fieldText(std::span<const char16_t>(plain.data(), plain.size())));
  const std::string user = platform::toUtf8(account);
  DWORD code = NVN_AddPrinterConnection(printer.c_str(), user.c_str(), password.c_str());
  ::explicit_bzero(password.data(), password.size());
  ::explicit_bzero(plain.data(), sizeof plain);
  // The system reports this when a connection to that server already exists under other
  // credentials; printing goes ahead over the existing one.
  if (code == err::kSessionCredentialConflict) code = err::kSuccess;
  if (code != err::kSuccess) notifyTrace(kTraceFailure, "ConnectPrinter(%s) [%u]", printer, code);
  return code;
}

// Undoes connectPrinter. The connection is cancelled first, while the thread still acts as the
// user who made it, and the revert follows whatever the cancel returned.
DWORD disconnectPrinter(const std::string& printer) {
  const DWORD code = NVN_CancelPrinterConnection(printer.c_str());
  (void)DUDU_SvcRevertToSelf();
  return code;
}

}  // namespace vg::notify

using vg::DWORD;
using vg::nvnotify::PrintColumn;
using vg::nvnotify::PrintJobHandle;

VG_EXTERN_C_EXPORT vg::BOOL NTF_DoPrinterNotify(const vg::notify::NotifyPrinterConfig* settings,
                                                const vg::WCHAR* alertText) {
  using namespace vg;
  using namespace vg::notify;
  // Owns the record when it is read from the settings. settings may point into it from here on, so
  // it has to live until the function ends.
  std::unique_ptr<NotifyPrinterConfig> stored;
  auto record = givenOrStored(settings, kConfigPrinter, stored);
  if (!record) {
    setLastError(record.code());
    return kFalse;
  }
  settings = *record;
  // The account, the password and the printer name are all required, even for a printer of this
  // computer, which connectPrinter would accept without using the first two.
  if (field(settings->szUserName).empty() || field(settings->szPassword).empty() ||
      field(settings->szDeviceName).empty()) {
    setLastError(err::kInvalidParameter);
    return kFalse;
  }
  const std::string printer = utf8Cut(field(settings->szDeviceName), kPrinterNameBytes);
  DWORD code = connectPrinter(printer, field(settings->szUserName), field(settings->szPassword));
  if (code == err::kSuccess) {
    PrintJobHandle job = 0;
    // The alert is free text, so the job has a single untitled column over the full width of 100.
    const std::vector<PrintColumn> columns = {{100, ""}};
    code = openJob(printer, columns, "Vigilor Alert", {10, 1, 0, 0, 0, 0}, &job);
    if (code == err::kSuccess) {
      code = NVN_SetPrintLineWidth(job, 1000);
      // A null alert prints as an empty text rather than failing.
      const std::string text = alertText == nullptr
                                   ? std::string()
                                   : utf8Cut(std::u16string_view(alertText), kPrintAlertTextBytes);
      if (code == err::kSuccess) code = NVN_AddPrintText(job, text.c_str());
      if (code == err::kSuccess) code = NVN_PrintJob(job);
      (void)NVN_ClosePrintJob(job);
    }
  }
  (void)disconnectPrinter(printer);
  notifyTrace(code == err::kSuccess ? kTraceProgress : kTraceFailure,
              "NTF_DoPrinterNotify(%s) [%u]", printer, code);
  // Set last, so that closing, disconnecting and tracing can't replace the code the caller reads.
  // On success it becomes 0.
  setLastError(code);
  return code == err::kSuccess ? kTrue : kFalse;
}

VG_EXTERN_C_EXPORT DWORD NTF_OpenListPrinterNotify(vg::notify::ListPrintJob* job,
                                                   const vg::notify::NotifyPrinterConfig* settings,
                                                   const vg::notify::ListPrintLayout* layout) {
  using namespace vg::notify;
  if (job == nullptr || settings == nullptr || layout == nullptr) return vg::err::kInvalidParameter;
  const std::string printer = utf8Cut(field(settings->szDeviceName), kPrinterNameBytes);
  static constexpr DWORD kWidths[] = {30, 30, 30, 40, 40, 30, 60};
  std::vector<PrintColumn> columns;
  std::vector<std::string> titles;
  // All titles are stored before the next loop takes their c_str pointers. Taking them while the
  // vector still grows would leave pointers into strings that a reallocation has moved.
  for (const auto& title : layout->szColumnTitle) titles.emplace_back(field(title));
  for (std::size_t i = 0; i < titles.size(); ++i) columns.push_back({kWidths[i], titles[i].c_str()});
  const std::string title(field(layout->szTitle));
  // dwUnused, which lies between dwSetting560 and dwSetting570 in the record, is passed over. The
  // rest go in the order applySettings expects.
  return openListJob(printer, *settings, columns, title.c_str(),
                     {layout->dwSetting530, layout->dwSetting560, layout->dwSetting570,
                      layout->dwSetting580, layout->dwSetting590, layout->dwSetting600},
                     job);
}

VG_EXTERN_C_EXPORT DWORD NTF_DoListPrinterNotify(vg::notify::ListPrintJob job,
                                                 const vg::notify::ListPrintRow* row) {
  using namespace vg::notify;
  if (row == nullptr) return vg::err::kInvalidParameter;
  // One time value fills the first two columns, which is how six record fields make seven cells.
  const auto [date, time] = listTimeCells(row->dwTime);
  // Owns the cell texts; pointers below refers to them, so they must outlive the NVN_AddPrintRow
  // call.
  const std::string cells[] = {date,
                               time,
                               std::string(field(row->szColumn3)),
                               std::string(field(row->szColumn4)),
                               std::string(field(row->szColumn5)),
                               std::string(field(row->szColumn6)),
                               std::string(row->szColumn7, ::strnlen(row->szColumn7, kListCellChars))};
  const char* pointers[7];
  for (std::size_t i = 0; i < 7; ++i) pointers[i] = cells[i].c_str();
  return NVN_AddPrintRow(job, 7, pointers);
}

VG_EXTERN_C_EXPORT DWORD NTF_OpenListPrinterNotify4RS(
    vg::notify::ListPrintJob* job, const vg::notify::NotifyPrinterConfig* settings,
    const vg::notify::SummaryPrintLayout* layout) {
  using namespace vg::notify;
  if (job == nullptr || settings == nullptr || layout == nullptr) return vg::err::kInvalidParameter;
  const std::string printer = utf8Cut(field(settings->szDeviceName), kSummaryPrinterNameBytes);
  const std::string first(field(layout->szColumnTitle1));
  const std::string second(field(layout->szColumnTitle2));
  const std::string title(field(layout->szTitle));
  // 1000 goes to NVN_SetPrintPageRows, and 1 to NVN_SetPrintColumnTitles and
  // NVN_SetPrintTitleRule; the other settings are 0. As with the longer list, a successful open
  // has to be ended by NTF_DoListClosePrinterNotify.
  return openListJob(printer, *settings, {{40, first.c_str()}, {60, second.c_str()}},
                     title.c_str(), {1000, 0, 1, 0, 0, 1}, job);
}

VG_EXTERN_C_EXPORT DWORD NTF_DoListPrinterNotify4RS(vg::notify::ListPrintJob job,
                                                    const char* firstCell,
                                                    const char* secondCell) {
  // A null cell becomes an empty one, so the row keeps the two columns the job was opened with.
  const char* cells[] = {firstCell != nullptr ? firstCell : "",
                         secondCell != nullptr ? secondCell : ""};
  return NVN_AddPrintRow(job, 2, cells);
}

VG_EXTERN_C_EXPORT DWORD NTF_DoListClosePrinterNotify(vg::notify::ListPrintJob job,
                                                      const vg::WCHAR* printerName) {
  using namespace vg::notify;
  // Rows have only been added up to now; this prints them. The job is closed and the printer
  // disconnected even if it fails, and its code is the one returned.
  const DWORD printed = NVN_PrintJob(job);
  (void)NVN_ClosePrintJob(job);
  // Should be the name the job was opened with, since the connection is cancelled by name. A null
  // name still lets disconnectPrinter end the impersonation.
  const std::string printer =
      printerName == nullptr ? std::string()
                             : utf8Cut(std::u16string_view(printerName), kPrinterNameBytes);
  (void)disconnectPrinter(printer);
  return printed;
}

VG_EXTERN_C_EXPORT DWORD NTF_NvEnumPrinter(DWORD flags, char* buffer, DWORD size, DWORD* needed) {
  return NVN_EnumPrinters(flags, buffer, size, needed);
}
