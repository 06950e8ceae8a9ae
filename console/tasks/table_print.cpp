// Table printing and mail through the notification kit's table forms.
#include "console/tasks/table_print.h"

#include <string_view>

#include "console/text/console_trace.h"
#include "platform/core/error.h"
#include "platform/nvnotify/nvnotify.h"
#include "platform/os/module.h"

namespace vg::console {
namespace {

using nvnotify::PrintJobHandle;

// The kit, loaded at first use and kept for the life of the process like an imported library
// (its print system's client keeps process-wide state that must not go away under it).
class TableLibrary {
 public:
  // The local static is built on the first call, and the language makes that safe when threads
  // arrive together. A failed load is kept as well: later calls see the same status and do not try
  // again.
  static const TableLibrary& instance() {
    static const TableLibrary library;
    return library;
  }
  TableLibrary(const TableLibrary&) = delete;
  TableLibrary& operator=(const TableLibrary&) = delete;

  DWORD status() const { return m_status; }
  // The export of a table-form ordinal, or null.
  template <typename Function>
  Function byOrdinal(int ordinal) const {
    // Goes from ordinal to export name through the kit's table and then looks the name up in the
    // module. A failed load, an ordinal absent from the table and a missing symbol all give null,
    // so callers test the pointer before using it.
    if (m_status != err::kSuccess) return nullptr;
    for (const nvnotify::OrdinalExport& entry : nvnotify::kNvNotifyTableOrdinals) {
      if (entry.ordinal != ordinal) continue;
      auto symbol = platform::moduleSymbol(m_kit, entry.name);
      return symbol ? reinterpret_cast<Function>(*symbol) : nullptr;
    }
    return nullptr;
  }
  template <typename Function>
  Function byName(std::string_view name) const {
    // The status test comes first because m_kit holds no module after a failed load.
    if (m_status != err::kSuccess) return nullptr;
    auto symbol = platform::moduleSymbol(m_kit, name);
    return symbol ? reinterpret_cast<Function>(*symbol) : nullptr;
  }

 private:
  TableLibrary() {
    auto kit = platform::loadModule("NVNotify");
    if (kit) m_kit = *kit;
    // The load's code replaces the initial value on success and failure alike, and printTable and
    // sendMailText hand it to their callers when the kit did not load.
    m_status = kit.code();
  }

  platform::ModuleHandle m_kit{};
  DWORD m_status = err::kProcNotFound;
};

using OpenTable = PrintJobHandle (*)(const char*, DWORD, const char* const*, const DWORD*);
using SetText = DWORD (*)(PrintJobHandle, const char*);
using SetFont = DWORD (*)(PrintJobHandle, const char*, INT);
using SetValue = DWORD (*)(PrintJobHandle, DWORD);
using AddLine = DWORD (*)(PrintJobHandle, DWORD, const char* const*);
using JobCall = DWORD (*)(PrintJobHandle);
using SendMail = DWORD (*)(const char*, const char*, const char*, const char*, const char*);
using EnumPrinters = DWORD (*)(DWORD, char*, DWORD, DWORD*);
using DefaultPrinter = DWORD (*)(char*, DWORD, DWORD*);

constexpr DWORD kPageRows = 1000;
constexpr INT kFontSize = -10;

// Splits a list of zero-terminated names that ends with an empty one. For the bytes A, 0, B, 0, 0
// the position moves from 0 to 2 to 4 and stops there with A and B. The last name needs its zero
// inside the buffer, since the string is read up to it.
std::vector<std::string> splitMultiString(const std::vector<char>& buffer) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < buffer.size() && buffer[at] != 0) {
    std::string name(buffer.data() + at);
    at += name.size() + 1;
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

// Resolves every export before a job is opened, so a kit lacking one of them fails with
// kProcNotFound and leaves no job behind. After that the order is open, settings, lines, print,
// close.
DWORD printTable(const std::string& printer, const TablePrint& table) {
  const TableLibrary& kit = TableLibrary::instance();
  if (kit.status() != err::kSuccess) return kit.status();
  const auto open = kit.byOrdinal<OpenTable>(510);
  const auto title = kit.byOrdinal<SetText>(520);
  const auto font = kit.byOrdinal<SetFont>(550);
  const auto add = kit.byOrdinal<AddLine>(630);
  const auto print = kit.byOrdinal<JobCall>(620);
  const auto close = kit.byOrdinal<JobCall>(640);
  SetValue values[6] = {};
  // The first entry sets the rows per page; the other five follow the order of the switches array
  // below, which is why switch i goes to values[i + 1]. Both arrays must change together.
  const int valueOrdinals[6] = {530, 560, 570, 580, 590, 600};
  for (int i = 0; i < 6; ++i) values[i] = kit.byOrdinal<SetValue>(valueOrdinals[i]);
  if (!open || !title || !font || !add || !print || !close) return err::kProcNotFound;
  for (SetValue value : values)
    if (!value) return err::kProcNotFound;

  std::vector<const char*> names;
  for (const std::string& name : table.names) names.push_back(name.c_str());
  // The open call gets a single count for both arrays, so unequal lengths would let it read past
  // the end of the shorter one.
  if (names.size() != table.widths.size()) return err::kInvalidParameter;
  const PrintJobHandle job =
      open(printer.c_str(), static_cast<DWORD>(names.size()), names.data(), table.widths.data());
  // A job of 0 means that opening failed. If no last error is set, kInvalidParameter stands in,
  // because a return of 0 would tell the caller that the table was printed.
  if (job == 0) return lastError() != err::kSuccess ? lastError() : err::kInvalidParameter;
  (void)title(job, table.title.c_str());
  (void)font(job, table.font.c_str(), kFontSize);
  (void)values[0](job, kPageRows);
  const DWORD switches[5] = {table.options.wrap, table.options.columnTitles,
                             table.options.landscape, table.options.collate,
                             table.options.titleRule};
  for (int i = 0; i < 5; ++i) (void)values[i + 1](job, switches[i]);
  for (const auto& line : table.lines) {
    // The cells are pointers into the table's own strings, which stay alive for the whole call.
    // The count is that of this line and is not compared with the number of columns.
    std::vector<const char*> cells;
    for (const std::string& cell : line) cells.push_back(cell.c_str());
    (void)add(job, static_cast<DWORD>(cells.size()), cells.data());
  }
  // The result is held until the job is closed, so the job is closed after a failed print too. The
  // results of the settings and of the added lines do not reach the caller.
  const DWORD printed = print(job);
  (void)close(job);
  return printed;
}

DWORD sendMailText(const std::string& server, const std::string& subject, const std::string& sender,
                   const std::string& recipient, const std::string& body) {
  const TableLibrary& kit = TableLibrary::instance();
  if (kit.status() != err::kSuccess) return kit.status();
  const auto send = kit.byOrdinal<SendMail>(6);
  if (!send) return err::kProcNotFound;
  return send(server.c_str(), subject.c_str(), sender.c_str(), recipient.c_str(), body.c_str());
}

// Asks twice, first without a buffer to learn the size and then for the names. Each failure is
// traced and returns an empty list, which callers cannot tell from a system without printers.
std::vector<std::string> printerNames() {
  const TableLibrary& kit = TableLibrary::instance();
  const auto enumerate = kit.byName<EnumPrinters>("NVN_EnumPrinters");
  if (!enumerate) {
    TracePrintf("EnumPrinters() Error %d", kit.status());
    return {};
  }
  DWORD needed = 0;
  DWORD result = enumerate(0, nullptr, 0, &needed);
  if (needed == 0) {
    TracePrintf("cbNeeded <= 0");
    return {};
  }
  // The zeroed extra byte ends the list for splitMultiString even when the kit fills just the size
  // it asked for.
  std::vector<char> buffer(needed + 1, 0);
  result = enumerate(0, buffer.data(), static_cast<DWORD>(buffer.size()), &needed);
  if (result != err::kSuccess) {
    TracePrintf("EnumPrinters() Error %d", result);
    return {};
  }
  return splitMultiString(buffer);
}

// Uses the same two steps as printerNames but traces nothing; a missing export, a size of 0 and a
// failed read all return an empty name.
std::string defaultPrinterName() {
  const TableLibrary& kit = TableLibrary::instance();
  const auto get = kit.byName<DefaultPrinter>("NVN_GetDefaultPrinter");
  if (!get) return {};
  DWORD needed = 0;
  (void)get(nullptr, 0, &needed);
  if (needed == 0) return {};
  std::vector<char> buffer(needed, 0);
  if (get(buffer.data(), needed, &needed) != err::kSuccess) return {};
  return std::string(buffer.data());
}

// Returns 0 also when the kit could not be loaded or the enumeration failed, since printerNames is
// empty in those cases too.
BOOL IsPrinterAvailable() {
  if (!printerNames().empty()) return 1;
  TracePrintf("No printer! Check printer setting.");
  return 0;
}

}  // namespace vg::console
