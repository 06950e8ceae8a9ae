// Update and hot-fix transfers to other-OS servers and the printing of their logs and statistics.
#include "infohub/other_os_transfer.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "infohub/common_exports.h"
#include "infohub/data/data_manager.h"
#include "infohub/is_settings.h"
#include "infohub/other_os_messages.h"
#include "notify/notify_records.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"

namespace vg::infohub {
namespace {

// Sends update and hot-fix files to other-OS servers and prints the logs and statistics they
// deliver. Each request function first checks the payload's length and then either leaves a status
// in the reply buffer for its caller to send, or sends a whole package itself, built in one buffer
// as header, answer block and file. Update transfers are limited by a process-wide count that a
// TransferSlot holds until the function returns. Printing looks up the alert library's functions
// by name and uses them in a fixed order: open a job, print its lines, close it. Texts from the
// network are bounded and freed of control characters before they are printed.
constexpr DWORD kBadFormat = 0x20120401;
constexpr DWORD kNoFileName = 0x20120402;
constexpr DWORD kNoMemory = 0x20120406;
constexpr DWORD kNoHotFixFolder = 0x20120422;
// Used both when the component or its file is not there and when a file cannot be opened.
constexpr DWORD kComponentMissing = 34;
constexpr DWORD kEmptyFile = 19;
constexpr DWORD kReadError = 35;
constexpr DWORD kFileTooLarge = 223;
constexpr DWORD kBusy = 0xFFFFFFFF;
constexpr std::size_t kHeader = sizeof(structCommandHeader);
// What is left of a log-line package behind its header; the received lines are stored in this
// size.
constexpr std::size_t kLogLine = kOtherOsLogLinePackage - kHeader;
constexpr std::size_t kPrinterForm = sizeof(notify::NotifyPrinterConfig);
// Offset of the list layout inside the printer form, not inside the request. The form's texts end
// at byte 1390, just before it.
constexpr std::size_t kListLayoutAt = 1392;

// Shared by the request threads without a lock; it changes only through the compare-and-exchange
// loops below.
std::atomic<DWORD> g_transfers{0};

#pragma pack(push, 1)
// Network layout, packed without gaps: 48 + 4 * 4 = 64 bytes. The version fields hold what the
// server already has.
struct UpdateRequest {
  char szServerName[48];
  DWORD dwComponent;
  DWORD dwMajor;
  DWORD dwMinor;
  DWORD dwUnused;
};
// Goes out in front of the file, or alone when no file follows: 16 + 4 + 48 + 4 * 4 = 84 bytes.
struct UpdateAnswer {
  char szFileName[16];
  DWORD dwValue;
  char szServerName[48];
  DWORD dwComponent;
  DWORD dwMajor;
  DWORD dwMinor;
  DWORD dwBusy;
};
// Stands between the header and the file, 32 + 4 = 36 bytes; the size counts the file alone.
struct HotFixFileBlock {
  char szFileName[32];
  DWORD dwSize;
};
#pragma pack(pop)
static_assert(sizeof(UpdateRequest) == kOtherOsUpdateRequestSize);
static_assert(sizeof(UpdateAnswer) == kOtherOsUpdateAnswerSize);
static_assert(sizeof(HotFixFileBlock) == kOtherOsHotFixFileBlock);
static_assert(sizeof(notify::ListPrintLayout) == 1812 - kListLayoutAt);
// The row structure is 255 bytes shorter than a received line, because its last column is longer
// on the network than declared. Rows therefore live in byte buffers, not in plain ListPrintRow
// variables.
static_assert(sizeof(notify::ListPrintRow) - 1 + 256 == kLogLine);

// One counted transfer, released on every path out.
class TransferSlot {
 public:
  // At the limit the slot is built but holds nothing, and its destructor then leaves the count
  // alone. Callers must ask Held() before they transfer.
  explicit TransferSlot(DWORD limit) : m_held(TryCountOtherOsTransfer(limit)) {}
  ~TransferSlot() {
    if (m_held) ReleaseOtherOsTransfer();
  }
  // A copy would release the same count a second time.
  TransferSlot(const TransferSlot&) = delete;
  TransferSlot& operator=(const TransferSlot&) = delete;
  bool Held() const { return m_held; }

 private:
  bool m_held;
};

structCommandHeader HeaderFor(const structCommandHeader& request, DWORD command, DWORD result,
                              std::size_t total) {
  // Starts from the request's header, so the fields not set below go back to the server as it sent
  // them.
  structCommandHeader header = request;
  header.CheckID = nodelink::CMD_CHECK_ID;
  header.Command = command;
  header.Result = result;
  header.TotalSize = static_cast<DWORD>(total);
  return header;
}

// Replaces the reply with a header and an optional block, and the header's total covers both. A
// null block is allowed only with size 0.
void Reply(ReplyBuffer* reply, const structCommandHeader& request, DWORD command, DWORD result,
           const void* block = nullptr, std::size_t blockSize = 0) {
  const structCommandHeader header = HeaderFor(request, command, result, kHeader + blockSize);
  reply->bytes.assign(kHeader + blockSize, 0);
  std::memcpy(reply->bytes.data(), &header, kHeader);
  if (blockSize != 0) std::memcpy(reply->bytes.data() + kHeader, block, blockSize);
  reply->length = static_cast<DWORD>(reply->bytes.size());
}

// A regular file directly in its folder (no link followed): its size, or none.
std::optional<std::uintmax_t> RegularFileSize(const std::filesystem::path& path) {
  std::error_code error;
  // Looks at the entry itself and not at a link's target, so a link to a file elsewhere counts as
  // no regular file.
  const auto status = std::filesystem::symlink_status(path, error);
  if (error || status.type() != std::filesystem::file_type::regular) return std::nullopt;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  return size;
}

// Reads a whole file into out behind `offset` bytes: 0, or the error (34 open, 35 read).
DWORD ReadWhole(const std::filesystem::path& path, std::size_t size, std::vector<BYTE>& out,
                std::size_t offset) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return kComponentMissing;
  // A buffer that cannot be had becomes an error code for this one request instead of an exception
  // that would leave the request function.
  try {
    out.resize(offset + size);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  file.read(reinterpret_cast<char*>(out.data() + offset), static_cast<std::streamsize>(size));
  // The size was taken before the file was opened. If the file has shrunk since, fewer bytes
  // arrive and the read fails; if it has grown, the rest is left out.
  return static_cast<std::size_t>(file.gcount()) == size ? err::kSuccess : kReadError;
}

template <std::size_t N>
void CopyText(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  // At most N - 1 characters, so the zeroed last byte stays the terminator: a 16-byte file name
  // field takes 15.
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

DWORD WordAt(const BYTE* block, std::size_t at) {
  DWORD value = 0;
  // Copied because the offsets in a package need not be aligned for a DWORD.
  std::memcpy(&value, block + at, 4);
  return value;
}

// The alert library's list printing.
namespace ListPrinting {
using Open = DWORD (*)(notify::ListPrintJob*, const notify::NotifyPrinterConfig*,
                       const notify::ListPrintLayout*);
using Line = DWORD (*)(notify::ListPrintJob, const notify::ListPrintRow*);
using OpenSummary = DWORD (*)(notify::ListPrintJob*, const notify::NotifyPrinterConfig*,
                              const notify::SummaryPrintLayout*);
using SummaryLine = DWORD (*)(notify::ListPrintJob, const char*, const char*);
using Close = DWORD (*)(notify::ListPrintJob, const WCHAR*);
}  // namespace ListPrinting

// The printer settings of a request, its wide texts sent as ANSI converted in place.
notify::NotifyPrinterConfig PrinterSettings(BYTE* form) {
  // The texts lie back to back: 49 * 2 = 98, 98 + 129 * 2 = 356, and 356 + 517 * 2 = 1390. The
  // form must have these bytes and is changed in place, so callers pass their own copy of the
  // request.
  ConvertAnsiField(form, 49);
  ConvertAnsiField(form + 98, 129);
  ConvertAnsiField(form + 356, 517);
  notify::NotifyPrinterConfig settings{};
  std::memcpy(&settings, form, sizeof(settings));
  return settings;
}

// A text of the network as it is printed: cut within its width, control characters removed.
std::string PrintedText(const BYTE* field, std::size_t width) {
  // One byte more than the field: the cleaning zeroes the last byte of its width, which is then
  // this extra one, and a text that fills the field keeps its last character.
  std::vector<char> copy(width + 1, 0);
  std::memcpy(copy.data(), field, width);
  CleanPrintedText(copy.data(), copy.size());
  return std::string(copy.data());
}

void CleanRow(notify::ListPrintRow* row) {
  CleanPrintedText(row->szColumn3, sizeof(row->szColumn3));
  CleanPrintedText(row->szColumn4, sizeof(row->szColumn4));
  CleanPrintedText(row->szColumn5, sizeof(row->szColumn5));
  CleanPrintedText(row->szColumn6, sizeof(row->szColumn6));
  // The last column's width comes from the package, not from the structure, whose declaration is
  // shorter. The row must therefore stand in a buffer of at least kLogLine bytes.
  CleanPrintedText(row->szColumn7, kLogLine - offsetof(notify::ListPrintRow, szColumn7));
}

}  // namespace

// Takes one place if fewer than `limit` are in use. A success must be matched by one
// ReleaseOtherOsTransfer, which TransferSlot sees to; a limit of 0 refuses each call.
bool TryCountOtherOsTransfer(DWORD limit) {
  DWORD count = g_transfers.load();
  do {
    if (count >= limit) return false;
  } while (!g_transfers.compare_exchange_weak(count, count + 1));
  IsTrace(platform::kTraceLevelInfo, "ChangeVglwUpdateThreadCount::count=[%d]",
          static_cast<int>(count + 1));
  return true;
}

void ReleaseOtherOsTransfer() {
  DWORD count = g_transfers.load();
  do {
    // Stops at zero: a release too many would otherwise wrap the count to its highest value, and
    // each later transfer would be refused.
    if (count == 0) return;
  } while (!g_transfers.compare_exchange_weak(count, count - 1));
  IsTrace(platform::kTraceLevelInfo, "ChangeVglwUpdateThreadCount::count=[%d]",
          static_cast<int>(count - 1));
}

// A snapshot that may be outdated on return, so it does not suit a decision to start a transfer;
// TryCountOtherOsTransfer tests and counts in one step.
DWORD OtherOsTransferCount() { return g_transfers.load(); }

// Worked out at each call from the setting and the listen-thread maximum; nothing is kept here
// between calls.
DWORD OtherOsTransferLimit() {
  return NwWorkingLimitFromValue(ReadInformationServerDword(u"MaxNwWorkingThread"),
                                 GetMaxNWListenThread());
}

std::filesystem::path OtherOsHotFixFolder() {
  return common_exports::ProgramFolder() / "NwHotFix";
}

// Makes versions comparable as two numbers. A single digit behind the dot is read as tenths: "7.5"
// becomes "7.50" with minor 50, which is above the 10 of "7.10". An engine's minor is filled up to
// three digits, so "7.5" becomes "7.500" and "7.25" becomes "7.250". A text without a dot stays as
// it is.
OtherOsVersion NormaliseOtherOsVersion(std::string text, bool engine) {
  const auto dot = text.find('.');
  if (dot != std::string::npos) {
    // Counts the digits directly behind the first dot and stops at the first other character, so
    // in "7.1.2" only the 1 counts and gets its zero: "7.10.2".
    auto digitsAfter = [&] {
      std::size_t n = 0;
      while (dot + 1 + n < text.size() && text[dot + 1 + n] >= '0' && text[dot + 1 + n] <= '9') ++n;
      return n;
    };
    if (digitsAfter() == 1) text.insert(dot + 2, "0");
    while (engine && digitsAfter() < 3) text.insert(dot + 1 + digitsAfter(), "0");
  }
  OtherOsVersion version;
  version.text = text;
  // The conversion stops at the dot, and a text that does not begin with a number gives 0.
  version.major = static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10));
  if (dot != std::string::npos)
    version.minor = static_cast<DWORD>(std::strtoul(text.c_str() + dot + 1, nullptr, 10));
  return version;
}

DWORD OtherOsPatternNumber(DWORD pattern, DWORD serverMajor) {
  // A server whose own number is below 1000 is offered three digits: 1234567 / 100 = 12345, and
  // 12345 % 1000 = 345. Otherwise the number stays whole, so both sides of the later comparison
  // are on the same scale.
  return serverMajor < 1000 ? (pattern / 100) % 1000 : pattern;
}

std::string OtherOsPatternFileName(const std::string& name) {
  const auto dot = name.find('.');
  if (dot == std::string::npos) return name;
  // Allows at most eight characters before the first dot and three behind it. "pattern123.zip" has
  // ten in front and gets the fixed name; so does "abc.12.zip", whose part behind the first dot
  // has six. A name without a dot is returned as it is.
  if (dot > 8 || name.size() - dot - 1 > 3) return "QORBE001.ZIP";
  return name;
}

void CleanPrintedText(char* text, std::size_t width) {
  // Without this, width - 1 would wrap around for an empty field.
  if (width == 0) return;
  // Ends the text before it is read, at the price of the last character of a field that is
  // completely full.
  text[width - 1] = 0;
  std::size_t out = 0;
  for (std::size_t i = 0; i < width && text[i] != 0; ++i) {
    // Made unsigned so that bytes from 0x80 up, which carry letters in ANSI and multi-byte texts,
    // do not look negative and drop out as control characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t') continue;
    if (c == 0x7F) continue;
    // Closes the gaps in place: the write position never overtakes the read position. A letter, a
    // newline and a letter become the two letters side by side.
    text[out++] = text[i];
  }
  std::memset(text + out, 0, width - out);
}

// Collects the packages that follow a print request until `most` lines are there, the receive
// fails, or a package is short or of another kind. The lines taken up to then are returned in each
// case, so the caller cannot tell from the result why the list ended.
std::vector<std::vector<BYTE>> ReceiveOtherOsLogLines(OtherOsConnection& connection, DWORD most) {
  std::vector<std::vector<BYTE>> lines;
  BYTE package[kOtherOsLogLinePackage];
  while (lines.size() < most) {
    DWORD error = 0;
    const int got = connection.Receive(package, sizeof(package), &error);
    if (got < 0) break;
    if (got < static_cast<int>(sizeof(package))) {
      IsTrace(platform::kTraceLevelError,
              "CVglwReqThread::DoPrintLog ReceiveByAddr Failed ERR_COMMAND_BAD_FORMAT Size=%ld "
              "dwRecv=%ld",
              static_cast<long>(lines.size()), static_cast<long>(got));
      break;
    }
    structCommandHeader line{};
    std::memcpy(&line, package, kHeader);
    // Both the check value and the command must fit. The package that does not is used up here and
    // not handed on as a request.
    if (line.CheckID != nodelink::CMD_CHECK_ID || line.Command != kOtherOsLogLine) {
      IsTrace(platform::kTraceLevelError,
              "CVglwReqThread::DoPrintLog ReceiveByAddr Failed ERR_COMMAND_BAD_PARAEMTER Size=%ld",
              static_cast<long>(lines.size()));
      break;
    }
    lines.emplace_back(package + kHeader, package + sizeof(package));
    IsTrace(platform::kTraceLevelInfo, "CVglwReqThread::DoPrintLog Recv Log Size=%ld",
            static_cast<long>(kLogLine));
  }
  return lines;
}

std::vector<BYTE> OtherOsPrintRow(const std::vector<BYTE>& line) {
  // The record with room for the terminator of its last text.
  std::vector<BYTE> row(kLogLine + 1, 0);
  // Copies at most kLogLine bytes, so the extra last byte stays zero; a shorter line leaves its
  // missing columns empty.
  std::memcpy(row.data(), line.data(), std::min(line.size(), kLogLine));
  CleanRow(reinterpret_cast<notify::ListPrintRow*>(row.data()));
  return row;
}

// Builds the label and value pairs of the report in printing order. It reads at fixed offsets
// without a length, so the caller must have checked the full request size.
std::vector<std::pair<std::string, std::string>> OtherOsStatisticsLines(const BYTE* request) {
  const BYTE* task = request + 56;
  const BYTE* statistics = request + 3512;
  // The word at 1536 of the task block chooses where the second value comes from: the 64-byte text
  // near the end of the request if it is not zero, otherwise the 480-byte text in the task block
  // itself.
  const std::string second =
      WordAt(task, 1536) != 0 ? PrintedText(request + 5252, 64) : PrintedText(task + 480, 480);
  std::string joined;
  // Ten fields of 84 bytes, the last ending at 12 + 840 = 852. The first empty one ends the list,
  // so later ones are not looked at; the others are joined with commas and none at the end.
  for (int i = 0; i < 10; ++i) {
    const std::string item = PrintedText(statistics + 12 + 84 * i, 84);
    if (item.empty()) break;
    if (!joined.empty()) joined += ",";
    joined += item;
  }
  // The number is the offset of the line's label in the task block. The numeric values are printed
  // as signed, so 0xFFFFFFFF appears as -1.
  const std::pair<std::size_t, std::string> values[] = {
      {288, PrintedText(request, 48)},
      {384, second},
      {960, std::to_string(static_cast<int>(WordAt(statistics, 4)))},
      {1152, joined},
      {1344, std::to_string(static_cast<int>(WordAt(statistics, 1732)))},
      {1440, std::to_string(static_cast<int>(WordAt(statistics, 1736)))}};
  std::vector<std::pair<std::string, std::string>> lines;
  // A label fills at most its 96-byte field with the terminator.
  for (const auto& [label, value] : values) lines.emplace_back(PrintedText(task + label, 95), value);
  return lines;
}

// ---- Update request

DWORD DoOtherOsUpdate(const structCommandHeader& header, const BYTE* payload, DWORD length,
                      OtherOsConnection* connection, ReplyBuffer* reply) {
  // A request too short even for its fixed block is dropped without a reply; the later failures
  // are answered with a code.
  if (length < sizeof(UpdateRequest)) {
    IsTrace(platform::kTraceLevelError, "CVglwReqThread::DoPtWv ERR_COMMAND_BAD_FORMAT");
    return kOutcomeNoReply;
  }
  UpdateRequest request{};
  std::memcpy(&request, payload, sizeof(request));
  // The name comes from the network and is traced and sent back as text, so its end is forced.
  request.szServerName[47] = 0;
  const char* name = nullptr;
  DWORD query = 0;
  // Gives the name for the trace and the product number to look up; any other component is refused
  // before the patch information is asked for.
  switch (request.dwComponent) {
    case 1: name = "GET_PATTERN"; query = 4; break;
    case 2: name = "GET_ENGINE"; query = 32; break;
    case 3: name = "GET_PRODUCT"; query = 21; break;
    default:
      IsTrace(platform::kTraceLevelError, "CVglwReqThread::DoPtWv Component=%ld unknown",
              request.dwComponent);
      Reply(reply, header, header.Command, kOtherOsBadComponent);
      return kOutcomeReplyAndClose;
  }
  IsTrace(platform::kTraceLevelInfo, "CVglwReqThread::DoPtWv %s MajorVer=%ld MinorVer=%ld", name,
          request.dwMajor, request.dwMinor);

  // Type and product go in with the entry; presence, version and path are read from it afterwards.
  PatchInfoEntry entry{};
  entry.Type = request.dwComponent;
  entry.ProductID = query;
  if (const DWORD asked = g_DataMan->GetPatchInfo(std::span<PatchInfoEntry>(&entry, 1));
      asked != err::kSuccess) {
    IsTrace(platform::kTraceLevelError, "CVglwReqThread::DoPtWv NvuGetPatchInfo Failed [%ld]",
            asked);
    Reply(reply, header, header.Command, asked);
    return kOutcomeReplyAndClose;
  }
  if (!entry.Present) {
    Reply(reply, header, header.Command, kComponentMissing);
    return kOutcomeReplyAndClose;
  }
  // Bounded by the field, as the version may fill it without a terminator.
  std::string versionText(entry.szVersion, ::strnlen(entry.szVersion, sizeof(entry.szVersion)));
  // For a pattern the version in the entry is replaced by the pattern number, brought to the scale
  // of the number the server reported.
  if (request.dwComponent == 1) {
    DWORD pattern = 0;
    (void)g_DataMan->GetPatternNumber(&pattern);
    versionText = std::to_string(OtherOsPatternNumber(pattern, request.dwMajor));
  }
  const OtherOsVersion available = NormaliseOtherOsVersion(versionText, request.dwComponent == 2);
  // The cache names files below the shared update folder.
  std::filesystem::path path(entry.Path);
  if (path.is_relative()) path = common_exports::SharedUpdateFolder() / path;
  std::string shown = path.string();
  // The path is brought to one kind of separator, so the search for the last backslash finds the
  // file name whichever kind the path used.
  std::replace(shown.begin(), shown.end(), '/', '\\');
  IsTrace(platform::kTraceLevelInfo, "CVglwReqThread::DoPtWv NvuGetPatchInfo()=[%s][%s][%u][%u]",
          shown, available.text, 0u, 1u);
  const auto slash = shown.find_last_of('\\');
  if (slash == std::string::npos || slash + 1 == shown.size()) {
    IsTrace(platform::kTraceLevelError, "CVglwReqThread::DoPtWv Read PtWv ini File Failed");
    Reply(reply, header, header.Command, kNoFileName);
    return kOutcomeReplyAndClose;
  }
  UpdateAnswer answer{};
  CopyText(answer.szFileName, shown.substr(slash + 1));
  std::memcpy(answer.szServerName, request.szServerName, sizeof(answer.szServerName));
  answer.dwComponent = request.dwComponent;
  answer.dwMajor = available.major;
  answer.dwMinor = available.minor;
  IsTrace(platform::kTraceLevelInfo, "CVglwReqThread::DoPtWv UpdateFile=[%s][%u]-[%s][%d][%u][%u][%u]",
          std::string(answer.szFileName), answer.dwValue, std::string(answer.szServerName),
          static_cast<int>(answer.dwComponent), answer.dwMajor, answer.dwMinor, answer.dwBusy);

  // The major decides and the minor only breaks a tie: 8.000 beats 7.500, and an equal version
  // counts as not needed.
  const bool needed = available.major > request.dwMajor ||
                      (available.major == request.dwMajor && available.minor > request.dwMinor);
  // Declared at function level so that the place is held through the reading and sending and given
  // back at whichever return follows. It is taken only when a file is needed, so servers that are
  // up to date do not use up the limit.
  std::optional<TransferSlot> slot;
  if (needed) slot.emplace(OtherOsTransferLimit());
  if (!needed || !slot->Held()) {
    // Both cases answer that no file follows. This field alone tells a server that should ask
    // again from one that is up to date.
    if (needed) answer.dwBusy = kBusy;
    IsTrace(platform::kTraceLevelInfo, "CVglwReqThread::DoPtWv Does Not need MajorVer=%d MinorVer=%d",
            static_cast<int>(request.dwMajor), static_cast<int>(request.dwMinor));
    Reply(reply, header, header.Command, kOtherOsNoFileFollows, &answer, sizeof(answer));
    return kOutcomeReplyAndClose;
  }
  IsTrace(platform::kTraceLevelInfo, "CVglwReqThread::DoPtWv try to UpdateFile=[%d][%d]-[%d][%d]",
          static_cast<int>(available.major), static_cast<int>(available.minor),
          static_cast<int>(request.dwMajor), static_cast<int>(request.dwMinor));

  // Only a regular file directly in the shared folder is sent.
  const bool inShare = path.lexically_normal().parent_path() ==
                       common_exports::SharedUpdateFolder().lexically_normal();
  // The folder is compared first, with ".." parts resolved, so a path that leads out of the shared
  // folder is not even looked up on the disk.
  const auto size = inShare ? RegularFileSize(path) : std::nullopt;
  if (!size) {
    IsTrace(platform::kTraceLevelError, "CVglwReqThread::DoPtWv Read PtWv ZIP File Failed [%ld]",
            kComponentMissing);
    Reply(reply, header, header.Command, kComponentMissing);
    return kOutcomeReplyAndClose;
  }
  if (*size == 0) {
    IsTrace(platform::kTraceLevelError, "CVglwReqThread::DoPtWv Read PtWv ZIP File Wrong Size");
    Reply(reply, header, header.Command, kEmptyFile);
    return kOutcomeReplyAndClose;
  }
  // The header and answer are subtracted from the limit instead of added to the size, so the test
  // cannot overflow, and the total passed to Send later fits its DWORD.
  if (*size > kMaxPackageSize - kHeader - sizeof(answer)) {
    IsTrace(platform::kTraceLevelError,
            "CVglwReqThread::DoPtWv File Size=%lu beyond the package limit", *size);
    Reply(reply, header, header.Command, kFileTooLarge);
    return kOutcomeReplyAndClose;
  }
  std::vector<BYTE> package;
  // Reads the file behind room for the header and answer, so the package goes out with a single
  // Send and the file is not copied again.
  if (const DWORD read = ReadWhole(path, *size, package, kHeader + sizeof(answer));
      read != err::kSuccess) {
    if (read == kNoMemory)
      IsTrace(platform::kTraceLevelError, "CVglwReqThread::DoPtWv Failed Out-of-memory");
    else if (read == kComponentMissing)
      IsTrace(platform::kTraceLevelError, "CVglwReqThread::DoPtWv Read PtWv ZIP File Failed [%ld]",
              read);
    else
      IsTrace(platform::kTraceLevelError,
              "CVglwReqThread::DoPtWv Read PtWv ZIP File Exception [%ld]", read);
    Reply(reply, header, header.Command, read);
    return kOutcomeReplyAndClose;
  }
  IsTrace(platform::kTraceLevelInfo, "CVglwReqThread::DoPtWv File Size=%ld",
          static_cast<long>(*size));
  // Done after the read, because the file had to be found under its real name; only the name told
  // to the server changes.
  if (request.dwComponent == 1) {
    const std::string announced = OtherOsPatternFileName(answer.szFileName);
    if (announced != answer.szFileName) {
      CopyText(answer.szFileName, announced);
      IsTrace(platform::kTraceLevelInfo,
              "CVglwReqThread::update pattern zip filename to be [%s]", announced);
    }
  }
  // Built last, when the buffer has its final size; the total counts header, answer and file
  // together.
  const structCommandHeader out =
      HeaderFor(header, header.Command, kOtherOsFileFollows, package.size());
  std::memcpy(package.data(), &out, kHeader);
  std::memcpy(package.data() + kHeader, &answer, sizeof(answer));
  // Without a connection nothing can go out, and that is traced like a failed send.
  const DWORD sent = connection == nullptr
                         ? static_cast<DWORD>(err::kCallNotImplemented)
                         : connection->Send(package.data(), static_cast<DWORD>(package.size()));
  if (sent == err::kSuccess) {
    IsTrace(platform::kTraceLevelInfo,
            "CVglwReqThread::DoPtWv Send File Success MajorVer=%d MinorVer=%d Total=%ld",
            static_cast<int>(available.major), static_cast<int>(available.minor),
            static_cast<long>(package.size()));
  } else {
    IsTrace(platform::kTraceLevelError, "CVglwReqThread::DoPtWv Send File Failed [%ld]", sent);
  }
  // The package has gone over the connection directly, so the reply buffer stays unused, also
  // after a failed send.
  return kOutcomeSentAndClose;
}

// ---- Hot-fix request

DWORD DoOtherOsHotFix(const structCommandHeader& header, const BYTE* payload, DWORD length,
                      OtherOsConnection* connection, ReplyBuffer* reply) {
  (void)payload;
  IsTrace(platform::kTraceLevelInfo, "CVglwReqThread::DoHotFix Start");
  // Unlike a short update request, this one is answered, and under the hot-fix file command, as
  // the server waits for such packages.
  if (length < kOtherOsHotFixServerBlock) {
    IsTrace(platform::kTraceLevelError, "CVglwReqThread::DoHotFix ERR_COMMAND_BAD_FORMAT");
    Reply(reply, header, kOtherOsHotFixFile, kBadFormat);
    return kOutcomeReplyAndClose;
  }
  const std::filesystem::path folder = OtherOsHotFixFolder();
  std::error_code error;
  // The form with an error code does not throw; a missing folder gets its own result.
  if (!std::filesystem::is_directory(folder, error)) {
    IsTrace(platform::kTraceLevelError, "CVglwReqThread::DoHotFix GetHotFixInfo Failed");
    Reply(reply, header, kOtherOsHotFixFile, kNoHotFixFolder);
    return kOutcomeReplyAndClose;
  }
  // The whole list is read before the first file goes out, so a folder that cannot be read to its
  // end sends nothing.
  std::vector<std::filesystem::path> files;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    files.push_back(it->path());
  }
  DWORD result = err::kSuccess;
  if (error) {
    IsTrace(platform::kTraceLevelError, "CVglwReqThread::DoHotFix FindFirstFile Failed [%ld]",
            static_cast<DWORD>(error.value()));
    result = static_cast<DWORD>(error.value());
    files.clear();
  }
  // The order of a directory listing is not defined; sorting sends the files in the same order
  // each time.
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    const std::string leaf = path.filename().string();
    const auto size = RegularFileSize(path);
    if (!size) continue;  // folders and links are not part of the hot fix
    // The field holds 31 characters and a terminator. A longer name would arrive cut and the file
    // be stored under another name, so the file is skipped; this does not change the result.
    if (leaf.find('\\') != std::string::npos || leaf.size() >= sizeof(HotFixFileBlock::szFileName)) {
      IsTrace(platform::kTraceLevelError, "CVglwReqThread::DoHotFix File %s refused: bad name",
              leaf);
      continue;
    }
    // A file too large ends the run and is not skipped, so the server learns from the final result
    // that the hot fix is incomplete.
    if (*size > kMaxPackageSize - kHeader - sizeof(HotFixFileBlock)) {
      IsTrace(platform::kTraceLevelError,
              "CVglwReqThread::DoHotFix File %s Size=%lu beyond the package limit", leaf, *size);
      result = kFileTooLarge;
      break;
    }
    std::vector<BYTE> package;
    if (const DWORD read = ReadWhole(path, *size, package, kHeader + sizeof(HotFixFileBlock));
        read != err::kSuccess) {
      if (read == kNoMemory)
        IsTrace(platform::kTraceLevelError, "CVglwReqThread::DoHotFix Failed Out-of-memory");
      else if (read == kComponentMissing)
        IsTrace(platform::kTraceLevelError, "CVglwReqThread::DoHotFix Read HotFix File %s Failed [%ld]",
                leaf, read);
      else
        IsTrace(platform::kTraceLevelError, "CVglwReqThread::DoHotFix Read Exception [%ld]", read);
      result = read;
      break;
    }
    IsTrace(platform::kTraceLevelInfo, "CVglwReqThread::DoHotFix File %s Size=%ld", leaf,
            static_cast<long>(*size));
    HotFixFileBlock block{};
    CopyText(block.szFileName, leaf);
    // The size of the file alone. For a file of 1000 bytes this is 1000, while the header's total
    // is 36 bytes and the header more.
    block.dwSize = static_cast<DWORD>(*size);
    const structCommandHeader out = HeaderFor(header, kOtherOsHotFixFile, 0, package.size());
    std::memcpy(package.data(), &out, kHeader);
    std::memcpy(package.data() + kHeader, &block, sizeof(block));
    const DWORD sent = connection == nullptr
                           ? static_cast<DWORD>(err::kCallNotImplemented)
                           : connection->Send(package.data(), static_cast<DWORD>(package.size()));
    if (sent != err::kSuccess) {
      IsTrace(platform::kTraceLevelError, "CVglwReqThread::DoHotFix Send File %s Failed [%ld]",
              leaf, sent);
      result = kBusy;
      continue;
    }
    IsTrace(platform::kTraceLevelInfo, "CVglwReqThread::DoHotFix Send File Success Total=%ld",
            static_cast<long>(package.size()));
    // A header and one status DWORD. The answer is awaited before the next file is read, so at
    // most one file is under way.
    BYTE ack[kHeader + 4] = {};
    DWORD receiveError = 0;
    // Needs no test for null: a missing connection has already failed as a send above.
    const int got = connection->Receive(ack, sizeof(ack), &receiveError);
    if (got < static_cast<int>(sizeof(ack))) {
      IsTrace(platform::kTraceLevelError, "CVglwReqThread::DoHotFix Wait Reply Failed Total=%ld",
              static_cast<long>(got));
      result = kBadFormat;
      break;
    }
    // Zero means the server took the file; any other value stops the run, and later files are not
    // sent.
    const DWORD acknowledged = WordAt(ack, kHeader);
    if (acknowledged != 0) {
      IsTrace(platform::kTraceLevelError,
              "CVglwReqThread::DoHotFix Wait Reply Failed dwResult=%ld dwErrorCode=%ld",
              acknowledged, receiveError);
      result = kBadFormat;
      break;
    }
    result = err::kSuccess;
  }
  IsTrace(platform::kTraceLevelInfo, "CVglwReqThread::DoHotFix Stop [%ld]", result);
  // The closing package is a header without a file block, under the same command as the files, and
  // carries the result. A folder without files therefore ends at once with success.
  Reply(reply, header, kOtherOsHotFixFile, result);
  return kOutcomeReplyAndClose;
}

// ---- Printing

DWORD DoOtherOsPrintLog(const structCommandHeader& header, const BYTE* payload, DWORD length,
                        OtherOsConnection* connection, ReplyBuffer* reply) {
  IsTrace(platform::kTraceLevelInfo, "CVglwReqThread::DoPrintLog Start");
  if (length < kOtherOsPrintLogRequestSize) {
    IsTrace(platform::kTraceLevelError, "CVglwReqThread::DoPrintLog ERR_COMMAND_BAD_FORMAT");
    Reply(reply, header, header.Command, kBadFormat);
    return kOutcomeReplyAndClose;
  }
  // A copy, since the printer settings are converted in place and the payload is read-only.
  std::vector<BYTE> form(payload + 252, payload + kOtherOsPrintLogRequestSize);

  // The lines are held in memory: at most 1000 of 484 bytes.
  const std::vector<std::vector<BYTE>> lines =
      connection == nullptr ? std::vector<std::vector<BYTE>>{}
                            : ReceiveOtherOsLogLines(*connection, kOtherOsMostLogLines);
  IsTrace(platform::kTraceLevelInfo, "CVglwReqThread::DoPrintLog Recv Log Complete Total=%ld",
          static_cast<long>(lines.size()));
  // Reached only after the lines have been received, so they are off the connection even if the
  // printer cannot be opened.
  const notify::NotifyPrinterConfig settings = PrinterSettings(form.data());
  notify::ListPrintLayout layout{};
  std::memcpy(&layout, form.data() + kListLayoutAt, sizeof(layout));
  // The titles come from the network like the rows and need the same cleaning, which also ends
  // each of them with a zero.
  for (auto& title : layout.szColumnTitle) CleanPrintedText(title, sizeof(title));
  CleanPrintedText(layout.szTitle, sizeof(layout.szTitle));

  auto open = NotificationFunction<ListPrinting::Open>("NTF_OpenListPrinterNotify");
  auto print = NotificationFunction<ListPrinting::Line>("NTF_DoListPrinterNotify");
  auto close = NotificationFunction<ListPrinting::Close>("NTF_DoListClosePrinterNotify");
  DWORD result = err::kSuccess;
  notify::ListPrintJob job = 0;
  // All three functions must be there before a job is opened; without the close function an opened
  // job could not be ended.
  if (open == nullptr || print == nullptr || close == nullptr) {
    result = err::kProcNotFound;
  } else {
    result = open(&job, &settings, &layout);
  }
  if (result != err::kSuccess) {
    IsTrace(platform::kTraceLevelError,
            "CVglwReqThread::DoPrintLog NTF_OpenListPrinterNotify Failed [%ld]", result);
  } else {
    long counter = 0;
    for (const auto& line : lines) {
      const std::vector<BYTE> row = OtherOsPrintRow(line);
      result = print(job, reinterpret_cast<const notify::ListPrintRow*>(row.data()));
      // The first line that fails ends the printing, but the job is still closed below.
      if (result != err::kSuccess) {
        IsTrace(platform::kTraceLevelError,
                "CVglwReqThread::DoPrintLog NTF_DoListPrinterNotify Failed [%ld]", result);
        break;
      }
      ++counter;
      IsTrace(platform::kTraceLevelInfo,
              "CVglwReqThread::DoPrintLog NTF_DoListPrinterNotify Counter=%ld [%ld]", counter,
              result);
    }
    const DWORD closed = close(job, settings.szDeviceName);
    if (closed != err::kSuccess) {
      IsTrace(platform::kTraceLevelError,
              "CVglwReqThread::DoPrintLog NTF_DoListClosePrinterNotify Failed [%ld]", closed);
      // The first error wins: a failed close is reported only if the lines went through.
      if (result == err::kSuccess) result = closed;
    } else {
      IsTrace(platform::kTraceLevelInfo,
              "CVglwReqThread::DoPrintLog NTF_DoListClosePrinterNotify Counter=%ld [%ld]", counter,
              closed);
    }
  }
  IsTrace(platform::kTraceLevelInfo, "CVglwReqThread::DoPrintLog Stop [%ld]", result);
  // The server gets one answer for the whole log, as the result of its original command.
  Reply(reply, header, header.Command, result);
  return kOutcomeReplyAndClose;
}

DWORD DoOtherOsPrintStatistics(const structCommandHeader& header, const BYTE* payload,
                               DWORD length, ReplyBuffer* reply) {
  IsTrace(platform::kTraceLevelInfo, "CVglwReqThread::DoPrintStatistic Start");
  if (length < kOtherOsPrintStatisticsRequestSize) {
    IsTrace(platform::kTraceLevelError, "CVglwReqThread::DoPrintStatistic ERR_COMMAND_BAD_FORMAT");
    Reply(reply, header, header.Command, kBadFormat);
    return kOutcomeReplyAndClose;
  }
  // Works on a copy of exactly the fixed size, as the printer form inside it is converted in
  // place.
  std::vector<BYTE> request(payload, payload + kOtherOsPrintStatisticsRequestSize);
  BYTE* task = request.data() + 56;
  notify::SummaryPrintLayout titles{};
  // Three 96-byte titles open the task block; the labels that OtherOsStatisticsLines reads start
  // right behind them at 288.
  CopyText(titles.szTitle, PrintedText(task, 96));
  CopyText(titles.szColumnTitle1, PrintedText(task + 96, 96));
  CopyText(titles.szColumnTitle2, PrintedText(task + 192, 96));
  // The form begins at 56 + 2066 = 2122 of the request, and its texts end at 2122 + 1390 = 3512,
  // exactly where the statistics begin. So the conversion does not disturb what is read for the
  // lines afterwards.
  const notify::NotifyPrinterConfig settings = PrinterSettings(task + 2066);

  auto open = NotificationFunction<ListPrinting::OpenSummary>("NTF_OpenListPrinterNotify4RS");
  auto print = NotificationFunction<ListPrinting::SummaryLine>("NTF_DoListPrinterNotify4RS");
  auto close = NotificationFunction<ListPrinting::Close>("NTF_DoListClosePrinterNotify");
  notify::ListPrintJob job = 0;
  // If a function is missing, open is not called and no job exists; the close below is then
  // skipped as well.
  DWORD result = open == nullptr || print == nullptr || close == nullptr
                     ? static_cast<DWORD>(err::kProcNotFound)
                     : open(&job, &settings, &titles);
  if (result == err::kSuccess) {
    IsTrace(platform::kTraceLevelInfo, "CVglwReqThread::DoPrintStatistic HandleListPrinter=%x",
            static_cast<unsigned>(job));
    for (const auto& [label, value] : OtherOsStatisticsLines(request.data()))
      (void)print(job, label.c_str(), value.c_str());
    // The job is closed whatever became of its lines, and the close alone decides the result sent
    // to the server.
    result = close(job, settings.szDeviceName);
  }
  IsTrace(platform::kTraceLevelInfo, "CVglwReqThread::DoPrintStatistic [%ld]", result);
  Reply(reply, header, header.Command, result);
  return kOutcomeReplyAndClose;
}

}  // namespace vg::infohub
