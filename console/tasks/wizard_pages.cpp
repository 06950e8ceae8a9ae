// The task wizard's pages as plain values.
#include "console/tasks/wizard_pages.h"

#include <string.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "common/crypt_text.h"
#include "console/settings/scan_actions.h"
#include "platform/core/text.h"

namespace vg::console::wizard {
namespace {

using protocol::RealtimeProfileRecord;
using protocol::ScanNowProfileRecord;

// Extension lists are read and written with at most this many characters, so a longer list typed
// on a page is cut when its record or profile is built.
constexpr std::size_t kExtensionChars = 255;
constexpr DWORD kBootClean = engine::kScanActionClean;
constexpr DWORD kBootBypass = engine::kScanActionPass;
constexpr DWORD kOneHour = 3600;
// In seconds: 100 * 3600 = 360000. A profile's time limit of this size or more is read as no
// limit, which fits the 1 to 99 hours that leaveOptionsForward accepts.
constexpr DWORD kProfileLimitDropped = 100 * kOneHour;

// Clears the whole field before copying, so nothing of a longer earlier text stays behind a
// shorter one. The length is held to N - 1 as well as to `most`, so the last character stays zero
// as the terminator.
template <std::size_t N>
void writeWide(WCHAR (&field)[N], std::u16string_view text, std::size_t most) {
  std::fill(std::begin(field), std::end(field), WCHAR{0});
  const std::size_t length = std::min({text.size(), most, N - 1});
  std::copy_n(text.data(), length, field);
}

// The same for a field at a byte offset. `bytes` is the field's full size with its terminator: 98
// bytes take at most 98 / 2 - 1 = 48 characters, and longer text is cut silently. The caller must
// pass an even size of at least 2 and a field that lies inside `out`, since neither is checked
// here.
void writeWideAt(std::span<std::byte> out, std::size_t at, std::size_t bytes,
                 std::u16string_view text) {
  std::memset(out.data() + at, 0, bytes);
  const std::size_t length = std::min(text.size(), bytes / 2 - 1);
  std::memcpy(out.data() + at, text.data(), length * sizeof(char16_t));
}

// Stops at the first zero, at the field's end or at the end of `in`, whichever comes first, so a
// short buffer gives a shorter or empty text. A field with no terminator gives bytes / 2
// characters; callers that must leave room for one pass a size two bytes smaller. Each unit is
// copied with memcpy because the offset need not be aligned.
std::u16string readWideAt(std::span<const std::byte> in, std::size_t at, std::size_t bytes) {
  std::u16string text;
  for (std::size_t i = at; i + 1 < at + bytes && i + 1 < in.size(); i += 2) {
    char16_t unit = 0;
    std::memcpy(&unit, in.data() + i, 2);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

// Takes the characters before the first zero, or `most` of them when there is no zero, so an
// unterminated field is not read past its end.
template <std::size_t N>
std::u16string wideField(const WCHAR (&field)[N], std::size_t most = N - 1) {
  std::size_t length = 0;
  while (length < std::min(most, N) && field[length] != 0) ++length;
  return std::u16string(field, length);
}

// Copies the value's bytes as they lie in memory, with no bounds check: the caller sizes `out`
// beforehand. getAt is the reading side.
template <typename T>
void putAt(std::span<std::byte> out, std::size_t at, const T& value) {
  std::memcpy(out.data() + at, &value, sizeof(T));
}

// A buffer too short for the value gives a zeroed T instead of a partly filled one, so an empty
// task item reads as no log types and range 0.
template <typename T>
T getAt(std::span<const std::byte> in, std::size_t at) {
  T value{};
  if (at + sizeof(T) <= in.size()) std::memcpy(&value, in.data() + at, sizeof(T));
  return value;
}

// Takes a long long so that callers can subtract from an unsigned record value without wrapping: 3
// - 5 arrives as -2 and is raised to `low`.
int clampInt(long long value, int low, int high) {
  return static_cast<int>(std::clamp<long long>(value, low, high));
}

// A whole signed number, as an edit that takes integers reads its text.
std::optional<int> wholeNumber(std::u16string_view text) {
  std::string narrow = platform::toUtf8(text);
  const auto first = narrow.find_first_not_of(" \t");
  // Empty or blank text has no number. Leaving here also keeps the substr below from being called
  // with npos.
  if (first == std::string::npos) return std::nullopt;
  const auto last = narrow.find_last_not_of(" \t");
  narrow = narrow.substr(first, last - first + 1);
  const char* begin = narrow.data();
  // std::from_chars accepts a minus sign but no plus sign, so a plus is stepped over first.
  if (*begin == '+') ++begin;
  int value = 0;
  const auto [end, error] = std::from_chars(begin, narrow.data() + narrow.size(), value);
  // The whole text must be used up: "12" gives 12, while "12a" and "1 2" give nothing. A number
  // too large for an int is reported through `error` and also gives nothing.
  if (error != std::errc() || end != narrow.data() + narrow.size() || begin == end) return std::nullopt;
  return value;
}

// The page's file types of a record's or profile's switches.
int fileTypesOf(BOOL typeSure, BOOL allTypes) {
  // The true-type switch is tested first because recordOfScanNowItem and recordOfRealtimeItem
  // store that choice with both switches on. Testing bScanAllFileTypes first would read it back as
  // 0, all files.
  if (typeSure != 0) return 1;
  return allTypes != 0 ? 0 : 2;
}

// The backup switch is a separate argument because profiles keep it outside structActionInfo.
// page.choice is not set here: it comes from the enhance block, and each caller fills it in.
void actionsOfCodes(const engine::structActionInfo& codes, BOOL backup, ActionPage& page) {
  page.boot = bootIndexOfCode(codes.dwActionForBoot);
  page.file = actionIndexOfCode(codes.dwActionForFile);
  page.macro = actionIndexOfCode(codes.dwActionForMacro);
  page.fileFail = actionIndexOfCode(codes.dwActionOnCleanFailForFile);
  page.macroFail = actionIndexOfCode(codes.dwActionOnCleanFailForMacro);
  page.backup = backup != 0;
}

// dwActionOnCleanFailForBoot is left as it is, since the page has no value for it. A record that
// was read in keeps its stored code.
void codesOfActions(const ActionPage& page, engine::structActionInfo& codes) {
  codes.dwActionForBoot = bootCodeOfIndex(page.boot);
  codes.bBackupBeforeClean = page.backup ? 1 : 0;
  codes.dwActionForFile = actionCodeOfIndex(page.file);
  codes.dwActionForMacro = actionCodeOfIndex(page.macro);
  codes.dwActionOnCleanFailForFile = actionCodeOfIndex(page.fileFail);
  codes.dwActionOnCleanFailForMacro = actionCodeOfIndex(page.macroFail);
}

// Works for both the scan-now and the real-time block, whose limit fields have the same names. The
// order in both arrays is file count, ratio, size in MB, and putLimits relies on the same order.
template <typename Enhance>
CompressedLimits limitsOf(const Enhance& block) {
  CompressedLimits limits;
  limits.on = {block.bLimitExtractFileCount != 0, block.bLimitExtractRatio != 0,
               block.bLimitExtractFileSize != 0};
  limits.value = {block.dwExtractFileCountLimit, block.dwExtractRatioLimit,
                  block.dwExtractFileSizeLimitMB};
  return limits;
}

template <typename Enhance>
void putLimits(const CompressedLimits& limits, Enhance& block) {
  block.bLimitExtractFileCount = limits.on[0] ? 1 : 0;
  block.dwExtractFileCountLimit = limits.value[0];
  block.bLimitExtractRatio = limits.on[1] ? 1 : 0;
  block.dwExtractRatioLimit = limits.value[1];
  block.bLimitExtractFileSize = limits.on[2] ? 1 : 0;
  block.dwExtractFileSizeLimitMB = limits.value[2];
}

// Used when a record's block does not carry the expected signature, so its contents cannot be
// taken as settings. All three limits are switched on, at 500 files, ratio 99 and 10 MB, and OLE
// scanning goes 5 layers deep.
void defaultScanNowEnhance(engine::structScanNowEnhance& block) {
  block = {};
  block.dwEnhanceSignature = engine::kScanNowEnhanceSignature;
  putLimits(CompressedLimits{{true, true, true}, {500, 99, 10}}, block);
  block.dwReserved4 = 1;
  block.bScanOleLayers = 1;
  block.dwOleLayers = 5;
}

// The real-time counterpart has tighter limits, 100 files, ratio 95 and 2 MB, with one OLE layer
// and network drives included.
void defaultRealtimeEnhance(engine::structRealTimeEnhance& block) {
  block = {};
  block.dwEnhanceSignature = engine::kRealTimeEnhanceSignature;
  putLimits(CompressedLimits{{true, true, true}, {100, 95, 2}}, block);
  block.dwReserved1 = block.dwReserved2 = block.dwReserved3 = block.dwReserved4 =
      block.dwReserved5 = 1;
  block.bScanNetworkDrive = 1;
  block.bScanOleLayers = 1;
  block.dwOleLayers = 1;
}

// The 16-bit don't-scan words of a scan-now record (the first two words of the rename
// extension field) from a profile's stored values: 2 for 0, 1 for 1, 0 otherwise.
WORD dontScanWord(DWORD stored) {
  if (stored == 0) return 2;
  return stored == 1 ? 1 : 0;
}

// Empty items are kept, so positions stay fixed: "a,,b" gives three items and an empty text gives
// one empty item. Callers that need a certain count check or extend the result themselves.
std::vector<std::string> splitItems(std::string_view text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    // For the last item `comma` is npos; the difference is then still larger than the text that is
    // left, and substr stops at the end.
    items.emplace_back(text.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

std::vector<std::u16string> splitItems(std::u16string_view text) {
  std::vector<std::u16string> items;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(u',', start);
    items.emplace_back(text.substr(start, comma - start));
    if (comma == std::u16string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

// The printer part shared by the print and statistics records: user at 0 (98 bytes), the
// enciphered password at 98 (258 bytes), the printer at 356.
bool writePrinterPart(std::span<std::byte> out, std::u16string_view user,
                      const KeptPassword& password, std::u16string_view printer,
                      std::size_t printerBytes) {
  // At most 47 characters of the user name are stored.
  writeWideAt(out, 0, 98, user.substr(0, 47));
  std::array<WCHAR, common::kWideCryptTextSize> crypt{};
  const std::u16string plain = passwordToSave(password);
  // A result of 0 means the password could not be enciphered. The user name is already in `out` by
  // then, so a caller that gets false must drop the whole record.
  if (common::EncryptStringW(plain.c_str(), crypt.data()) == 0) return false;
  const std::u16string_view text(crypt.data());
  // The enciphered text and its terminator must fit 258 / 2 = 129 characters. It is refused rather
  // than cut, because writeWideAt would shorten it silently and a shortened cipher text could not
  // be turned back into the password.
  if (text.size() + 1 > 258 / 2) return false;
  writeWideAt(out, 98, 258, text);
  writeWideAt(out, 356, printerBytes, printerToSave(printer));
  return true;
}

void readPrinterPart(std::span<const std::byte> in, std::size_t printerBytes, std::u16string& user,
                     KeptPassword& password, std::u16string& printer) {
  // The name's field holds 49 characters with its terminator: a field without one still gives
  // at most 48.
  user = readWideAt(in, 0, 96);
  // One character more than the 129 the field can give, so the copied text still ends in a zero
  // when the stored field has no terminator.
  std::array<WCHAR, 130> stored{};
  const std::u16string text = readWideAt(in, 98, 258);
  std::copy(text.begin(), text.end(), stored.begin());
  // Needs the user name read above: keptPasswordOf does not decipher anything for an empty user.
  password = keptPasswordOf(user, stored);
  printer = printerOfRecord(readWideAt(in, 356, printerBytes));
}

}  // namespace

// ---- Scan option pages ----------------------------------------------------------------------

int bootIndexOfCode(DWORD code) { return code == kBootClean ? 0 : 1; }
DWORD bootCodeOfIndex(int index) { return index == 1 ? kBootBypass : kBootClean; }

// Only the extension list has to be supplied; the other values are the defaults of ScanNowItem and
// its pages.
ScanNowItem newScanNowItem(std::u16string_view defaultExtensions) {
  ScanNowItem item;
  item.options.extensions = std::u16string(defaultExtensions);
  return item;
}

RealtimeItem newRealtimeItem(std::u16string_view defaultExtensions) {
  RealtimeItem item;
  item.settings.extensions = std::u16string(defaultExtensions);
  return item;
}

// The whole record is kept in the item next to the page values read from it. recordOfScanNowItem
// starts from that copy, so fields that no page shows come back unchanged when a task is modified.
ScanNowItem scanNowItemOfRecord(const STRUCT_NewTimedVirusScanDirector& record,
                                std::u16string_view defaultExtensions) {
  ScanNowItem item;
  item.record = record;
  auto& director = item.record.structDirector;
  auto& block = director.structScanNowEnhance;
  // Replaced in the item's copy, before the page values below are read from it. The caller's
  // record stays as it was.
  if (block.dwEnhanceSignature != engine::kScanNowEnhanceSignature) defaultScanNowEnhance(block);
  ScanNowOptionsPage& page = item.options;
  actionsOfCodes(director.structActionInfo, director.structActionInfo.bBackupBeforeClean,
                 item.actions);
  item.actions.choice = block.bUseRemedySet != 0 ? 0 : 1;
  page.fileTypes = fileTypesOf(block.bTrueFileType, director.bScanAllFileTypes);
  page.typeSure = page.fileTypes == 1;
  // The stored list counts only when bScanAllFileTypes is 0. Otherwise the page starts with the
  // default list, ready for a user who switches to selected extensions.
  page.extensions = director.bScanAllFileTypes == 0
                        ? wideField(director.sSelectedFileExtentionList, kExtensionChars)
                        : std::u16string(defaultExtensions);
  page.macMode = director.dwScanMacFileTypes;
  page.compressed = director.bScanCompressFile != 0;
  page.level = static_cast<int>(director.dwDecompressLayer);
  page.limits = limitsOf(block);
  page.scanOle = block.bScanOleLayers != 0;
  page.oleLayers = clampInt(block.dwOleLayers, 1, 5);
  // The page lists priorities in the reverse of the stored order: stored 3, 2, 1 become index 0,
  // 1, 2. A stored 0 would give 3 and is held to 2. The cast keeps the subtraction signed, as
  // DWORD arithmetic would wrap for values above 3.
  page.priority = clampInt(3 - static_cast<long long>(director.dwScanPriority), 0, 2);
  page.aftercare = director.bEnableRPE != 0;
  page.timed = item.record.ScanTimeInHour != 0;
  // ScanTimeInHour holds seconds despite its name: 7200 / 3600 shows 2 hours. Without a limit the
  // hours start at 1, a value the page accepts if the limit is switched on.
  page.hours = page.timed ? static_cast<int>(item.record.ScanTimeInHour / kOneHour) : 1;
  // Only the choice between all local volumes and chosen folders is taken here; target.folders is
  // not filled from the record.
  item.target.choice = director.bScanAllLocalVolume != 0 ? 0 : 1;
  return item;
}

// Follows the same scheme as scanNowItemOfRecord: keep the whole record, replace an unsigned block
// with defaults, then read the page values from the copy.
RealtimeItem realtimeItemOfRecord(const STRUCT_RealTimeConfigInfoEx& record,
                                  std::u16string_view defaultExtensions) {
  RealtimeItem item;
  item.record = record;
  auto& config = item.record.structRealTimeConfigInfo;
  auto& block = item.record.structRealTimeEnhance;
  if (block.dwEnhanceSignature != engine::kRealTimeEnhanceSignature) defaultRealtimeEnhance(block);
  RealtimePage& page = item.settings;
  actionsOfCodes(config.structActionInfo, config.structActionInfo.bBackupBeforeClean, item.actions);
  item.actions.choice = block.bUseRemedySet != 0 ? 0 : 1;
  page.enabled = config.bEnableRealTimeScan != 0;
  page.aftercare = config.bEnableRPE != 0;
  // Stored directions 1 to 3 become index 0 to 2, and a stored 0 falls to index 0.
  // recordOfRealtimeItem adds the 1 back.
  page.direction = clampInt(static_cast<long long>(config.dwScanDirection) - 1, 0, 2);
  page.fileTypes = fileTypesOf(block.bTrueFileType, config.bScanAllFileTypes);
  page.typeSure = page.fileTypes == 1;
  page.extensions = config.bScanAllFileTypes == 0
                        ? wideField(config.sSelectedFileExtentionList, kExtensionChars)
                        : std::u16string(defaultExtensions);
  page.floppyStartup = config.bScanFloppyAtStartUp != 0;
  page.floppyShutdown = config.bScanFloppyAtShutdown != 0;
  page.floppyBoot = config.bScanBootArea != 0;
  page.docSentry = config.bMacroCheck != 0;
  page.networkDrive = block.bScanNetworkDrive != 0;
  page.scanOle = block.bScanOleLayers != 0;
  page.oleLayers = clampInt(block.dwOleLayers, 1, 5);
  page.compressed = config.bScanCompressFile != 0;
  page.level = static_cast<int>(config.dwDecompressLayer);
  page.limits = limitsOf(block);
  page.macMode = config.dwScanMacFileTypes;
  return item;
}

// Starts from the record kept in the item and overwrites just what the pages hold. Other fields
// pass through, among them the words applyProfile puts into the rename extension field.
STRUCT_NewTimedVirusScanDirector recordOfScanNowItem(const ScanNowItem& item) {
  STRUCT_NewTimedVirusScanDirector record = item.record;
  auto& director = record.structDirector;
  auto& block = director.structScanNowEnhance;
  const ScanNowOptionsPage& page = item.options;
  codesOfActions(item.actions, director.structActionInfo);
  writeWide(director.sSelectedFileExtentionList, page.extensions, kExtensionChars);
  // True-type detection also sets this switch and is told apart by bTrueFileType below. Only a
  // scan by selected extensions stores 0 here.
  director.bScanAllFileTypes = (page.fileTypes == 0 || page.typeSure) ? 1 : 0;
  director.dwScanMacFileTypes = page.macMode;
  director.bScanCompressFile = page.compressed ? 1 : 0;
  director.dwDecompressLayer = static_cast<DWORD>(page.level);
  director.bScanAllLocalVolume = item.target.choice == 0 ? 1 : 0;
  director.dwScanPriority = static_cast<DWORD>(3 - page.priority);
  director.bEnableRPE = page.aftercare ? 1 : 0;
  // Set on every save, also for a new item, because scanNowItemOfRecord would otherwise discard
  // the block and show the defaults when the task is opened again.
  block.dwEnhanceSignature = engine::kScanNowEnhanceSignature;
  putLimits(page.limits, block);
  block.bUseRemedySet = item.actions.choice == 0 ? 1 : 0;
  block.bTrueFileType = page.typeSure ? 1 : 0;
  block.bScanOleLayers = page.scanOle ? 1 : 0;
  block.dwOleLayers = static_cast<DWORD>(page.oleLayers);
  // Hours go back to seconds, so 2 is stored as 7200, and 0 stands for no limit. The cast comes
  // before the multiplication so that it is done in DWORD.
  record.ScanTimeInHour = page.timed ? static_cast<DWORD>(page.hours) * kOneHour : 0;
  return record;
}

// The real-time counterpart of recordOfScanNowItem, with the same rule: copy the kept record
// first, then overwrite the values the pages show.
STRUCT_RealTimeConfigInfoEx recordOfRealtimeItem(const RealtimeItem& item) {
  STRUCT_RealTimeConfigInfoEx record = item.record;
  auto& config = record.structRealTimeConfigInfo;
  auto& block = record.structRealTimeEnhance;
  const RealtimePage& page = item.settings;
  codesOfActions(item.actions, config.structActionInfo);
  writeWide(config.sSelectedFileExtentionList, page.extensions, kExtensionChars);
  // Indexes 0 and 1 both store 1 here; bTrueFileType separates them when the record is read again.
  config.bScanAllFileTypes = page.fileTypes != 2 ? 1 : 0;
  config.dwScanMacFileTypes = page.macMode;
  config.bScanCompressFile = page.compressed ? 1 : 0;
  config.dwDecompressLayer = static_cast<DWORD>(page.level);
  config.bEnableRealTimeScan = page.enabled ? 1 : 0;
  config.dwScanDirection = static_cast<DWORD>(page.direction + 1);
  config.bScanFloppyAtStartUp = page.floppyStartup ? 1 : 0;
  config.bScanFloppyAtShutdown = page.floppyShutdown ? 1 : 0;
  config.bScanBootArea = page.floppyBoot ? 1 : 0;
  config.bMacroCheck = page.docSentry ? 1 : 0;
  config.bEnableRPE = page.aftercare ? 1 : 0;
  block.dwEnhanceSignature = engine::kRealTimeEnhanceSignature;
  putLimits(page.limits, block);
  block.bUseRemedySet = item.actions.choice == 0 ? 1 : 0;
  block.bTrueFileType = page.typeSure ? 1 : 0;
  block.bScanNetworkDrive = page.networkDrive ? 1 : 0;
  block.bScanOleLayers = page.scanOle ? 1 : 0;
  block.dwOleLayers = static_cast<DWORD>(page.oleLayers);
  return record;
}

// Gives the index of the first target that still needs a folder, or nothing when all have one or
// when folders are not asked for. A folder list shorter than `targets` counts as missing entries:
// with 3 targets and the folders "a" and "", the answer is 1.
std::optional<std::size_t> targetWithoutFolder(const ScanNowTargetPage& page, std::size_t targets) {
  if (page.choice != 1) return std::nullopt;
  for (std::size_t i = 0; i < targets; ++i)
    if (i >= page.folders.size() || page.folders[i].empty()) return i;
  return std::nullopt;
}

// Returns 0 when the page may be left, otherwise the number of the message to show. The page's
// hours change only when 0 is returned.
int leaveOptionsForward(ScanNowOptionsPage& page, std::u16string_view hoursText) {
  const std::optional<int> hours = wholeNumber(hoursText);
  // With the limit off the number is not checked, so a bad text does not hold the user on the
  // page. A readable number is still remembered, and an unreadable one leaves the old value.
  if (!page.timed) {
    if (hours) page.hours = *hours;
    return 0;
  }
  if (!hours) return kMsgEnterInteger;
  if (*hours < 1 || *hours > 99) return kMsgIntegerRange;
  page.hours = *hours;
  return 0;
}

// Going back is never refused, so a text that cannot be used resets the page to 1 hour with the
// limit off. The range here reaches 999: a typed 150 is kept on the way back, but
// leaveOptionsForward refuses it while the limit is on.
void leaveOptionsBack(ScanNowOptionsPage& page, std::u16string_view hoursText) {
  const std::optional<int> hours = wholeNumber(hoursText);
  if (hours && *hours >= 1 && *hours <= 999) {
    page.hours = *hours;
    return;
  }
  page.hours = 1;
  page.timed = false;
}

// ---- Profiles -------------------------------------------------------------------------------

namespace {

// Copies the reply's bytes into properly aligned records. Both kinds of profile come through here.
template <typename Record>
std::vector<Record> profilesOfReply(std::span<const std::byte> reply, DWORD count) {
  std::vector<Record> records;
  // The smaller of the announced count and the whole records that really arrived: a count of 5
  // with bytes for 3 and a half records gives 3. Without this the memcpy would read past the
  // reply.
  const std::size_t whole = std::min<std::size_t>(count, reply.size() / sizeof(Record));
  records.resize(whole);
  if (whole > 0) std::memcpy(records.data(), reply.data(), whole * sizeof(Record));
  for (Record& record : records) {
    // The last character of both texts is forced to zero, so later reads of these fields find an
    // end even if the reply had none.
    record.szProfileName[protocol::kProfileNameChars - 1] = 0;
    record.SelectedFileExtentionList[protocol::kProfileExtensionChars - 1] = 0;
  }
  return records;
}

}  // namespace

std::vector<ScanNowProfileRecord> scanNowProfilesOfReply(std::span<const std::byte> reply,
                                                         DWORD count) {
  auto records = profilesOfReply<ScanNowProfileRecord>(reply, count);
  // A limit of 99 hours, 356400 seconds, is kept, while one of 100 hours or more becomes 0, which
  // applyProfile reads as no limit.
  for (auto& record : records)
    if (record.ScanNowEnhance.dwScanTimeLimit >= kProfileLimitDropped)
      record.ScanNowEnhance.dwScanTimeLimit = 0;
  return records;
}

std::vector<RealtimeProfileRecord> realtimeProfilesOfReply(std::span<const std::byte> reply,
                                                           DWORD count) {
  return profilesOfReply<RealtimeProfileRecord>(reply, count);
}

std::u16string profileName(const WCHAR (&name)[protocol::kProfileNameChars]) {
  return wideField(name, protocol::kProfileNameChars - 1);
}

namespace {

// The action words both kinds of profile keep, read into the actions page and written from it.
template <typename Profile>
void takeActionCodes(const Profile& profile, ActionPage& actions) {
  // The values are listed in the member order of structActionInfo. The second one, the backup
  // switch, is 0 because the profile's own switch is handed to actionsOfCodes separately.
  engine::structActionInfo codes{profile.ActionForBoot, 0, profile.ActionForFile,
                                 profile.ActionForMacro, profile.ActionOnCleanFailForBoot,
                                 profile.ActionOnCleanFailForFile, profile.ActionOnCleanFailForMacro};
  actionsOfCodes(codes, static_cast<BOOL>(profile.BackupBeforeClean), actions);
}

// ActionOnCleanFailForBoot is not written, as codesOfActions has no page value for it; in
// profileOfItem it stays 0 from the empty profile.
template <typename Profile>
void putActionCodes(const ActionPage& actions, Profile& profile) {
  engine::structActionInfo codes{};
  codesOfActions(actions, codes);
  profile.ActionForBoot = codes.dwActionForBoot;
  profile.BackupBeforeClean = codes.bBackupBeforeClean;
  profile.ActionForFile = codes.dwActionForFile;
  profile.ActionForMacro = codes.dwActionForMacro;
  profile.ActionOnCleanFailForFile = codes.dwActionOnCleanFailForFile;
  profile.ActionOnCleanFailForMacro = codes.dwActionOnCleanFailForMacro;
}

}  // namespace

// Overwrites the options and actions pages with the profile's values. item.target is left alone,
// since a profile does not say what to scan.
void applyProfile(const ScanNowProfileRecord& profile, ScanNowItem& item) {
  const auto& block = profile.ScanNowEnhance.Enhance;
  ScanNowOptionsPage& page = item.options;
  // The list is taken whatever the file-type switches say, unlike in scanNowItemOfRecord, where a
  // default list can stand in for it.
  page.extensions = wideField(profile.SelectedFileExtentionList, kExtensionChars);
  page.level = static_cast<int>(profile.DecompressLayer);
  page.fileTypes = fileTypesOf(block.bTrueFileType, profile.ScanAllFileTypes);
  page.typeSure = block.bTrueFileType != 0;
  page.priority = clampInt(3 - static_cast<long long>(profile.ScanPriority), 0, 2);
  page.compressed = profile.ScanCompressFile != 0;
  page.macMode = profile.ScanMacFileTypes;
  page.limits = limitsOf(block);
  // The limit is in seconds, as in the task record: 0 means none, and 10800 shows as 3 hours.
  page.timed = profile.ScanNowEnhance.dwScanTimeLimit != 0;
  page.hours = page.timed ? static_cast<int>(profile.ScanNowEnhance.dwScanTimeLimit / kOneHour) : 1;
  page.scanOle = block.bScanOleLayers != 0;
  page.oleLayers = clampInt(block.dwOleLayers, 1, 5);
  page.aftercare = profile.EnableRPE != 0;
  takeActionCodes(profile, item.actions);
  item.actions.choice = block.bUseRemedySet != 0 ? 0 : 1;
  auto& director = item.record.structDirector;
  // The whole block goes into the kept record, so its settings without a page control also reach
  // the saved task. recordOfScanNowItem later writes the page values over it, which keeps changes
  // made after the profile was applied.
  director.structScanNowEnhance = block;
  const WORD backupWord = dontScanWord(profile.DontScanBackupFolder);
  const WORD movedWord = dontScanWord(profile.DontScanMovedFolder);
  // These words survive until the save because recordOfScanNowItem starts from this record and
  // does not write the field itself.
  std::memcpy(director.structGlobalInfo.sRenameActionExtentionName, &backupWord, 2);
  std::memcpy(director.structGlobalInfo.sRenameActionExtentionName + 2, &movedWord, 2);
}

// Works like the scan-now version, but also takes the profile's on/off switch and scan direction,
// so applying a profile can turn real-time scanning on or off for the task.
void applyProfile(const RealtimeProfileRecord& profile, RealtimeItem& item) {
  const auto& block = profile.RealTimeEnhance;
  RealtimePage& page = item.settings;
  page.extensions = wideField(profile.SelectedFileExtentionList, kExtensionChars);
  page.level = static_cast<int>(profile.DecompressLayer);
  page.compressed = profile.ScanCompressFile != 0;
  page.macMode = profile.ScanMacFileTypes;
  page.limits = limitsOf(block);
  page.fileTypes = fileTypesOf(block.bTrueFileType, profile.ScanAllFileTypes);
  page.typeSure = block.bTrueFileType != 0;
  page.enabled = profile.Enable != 0;
  page.direction = clampInt(static_cast<long long>(profile.Direction) - 1, 0, 2);
  page.floppyStartup = profile.ScanFloppyAtStartUp != 0;
  page.floppyShutdown = profile.ScanFloppyAtShutdown != 0;
  page.floppyBoot = profile.ScanBootArea != 0;
  page.docSentry = profile.DocSentry != 0;
  page.aftercare = profile.EnableRPE != 0;
  page.networkDrive = block.bScanNetworkDrive != 0;
  page.scanOle = block.bScanOleLayers != 0;
  page.oleLayers = clampInt(block.dwOleLayers, 1, 5);
  takeActionCodes(profile, item.actions);
  item.actions.choice = block.bUseRemedySet != 0 ? 0 : 1;
  // Copied whole for the settings no page shows; recordOfRealtimeItem puts the page values over it
  // when saving.
  item.record.structRealTimeEnhance = block;
}

// The reverse of applyProfile, for saving an item's settings as a profile. It starts from an empty
// profile, and the name is left empty for the caller to fill in.
ScanNowProfileRecord profileOfItem(const ScanNowItem& item) {
  ScanNowProfileRecord profile{};
  const ScanNowOptionsPage& page = item.options;
  writeWide(profile.SelectedFileExtentionList, page.extensions, kExtensionChars);
  profile.DecompressLayer = static_cast<DWORD>(page.level);
  // Only index 0 stores 1 here, where recordOfScanNowItem also stores 1 for true-type detection.
  // Both read back alike, because fileTypesOf looks at bTrueFileType first.
  profile.ScanAllFileTypes = page.fileTypes == 0 ? 1 : 0;
  profile.ScanPriority = static_cast<DWORD>(3 - page.priority);
  profile.ScanCompressFile = page.compressed ? 1 : 0;
  profile.ScanMacFileTypes = page.macMode;
  putActionCodes(item.actions, profile);
  profile.EnableRPE = page.aftercare ? 1 : 0;
  auto& block = profile.ScanNowEnhance.Enhance;
  // The kept block is copied first and the page values are written after it. In the other order
  // the copy would undo what the user chose on the pages.
  block = item.record.structDirector.structScanNowEnhance;
  block.dwEnhanceSignature = engine::kScanNowEnhanceSignature;
  block.bUseRemedySet = item.actions.choice == 0 ? 1 : 0;
  block.bTrueFileType = page.fileTypes == 1 ? 1 : 0;
  block.bScanOleLayers = page.scanOle ? 1 : 0;
  block.dwOleLayers = static_cast<DWORD>(page.oleLayers);
  putLimits(page.limits, block);
  profile.ScanNowEnhance.dwScanTimeLimit = page.timed ? static_cast<DWORD>(page.hours) * kOneHour : 0;
  return profile;
}

// Builds the real-time profile in the same way, from an empty one, again with the name left for
// the caller.
RealtimeProfileRecord profileOfItem(const RealtimeItem& item) {
  RealtimeProfileRecord profile{};
  const RealtimePage& page = item.settings;
  writeWide(profile.SelectedFileExtentionList, page.extensions, kExtensionChars);
  profile.DecompressLayer = static_cast<DWORD>(page.level);
  profile.ScanAllFileTypes = page.fileTypes != 2 ? 1 : 0;
  profile.ScanCompressFile = page.compressed ? 1 : 0;
  profile.ScanMacFileTypes = page.macMode;
  putActionCodes(item.actions, profile);
  profile.Enable = page.enabled ? 1 : 0;
  profile.Direction = static_cast<DWORD>(page.direction + 1);
  profile.ScanFloppyAtStartUp = page.floppyStartup ? 1 : 0;
  profile.ScanFloppyAtShutdown = page.floppyShutdown ? 1 : 0;
  profile.ScanBootArea = page.floppyBoot ? 1 : 0;
  profile.DocSentry = page.docSentry ? 1 : 0;
  profile.EnableRPE = page.aftercare ? 1 : 0;
  auto& block = profile.RealTimeEnhance;
  // Has to come before the block's single fields are set, for the same reason as in the scan-now
  // profile.
  block = item.record.structRealTimeEnhance;
  block.dwEnhanceSignature = engine::kRealTimeEnhanceSignature;
  block.bUseRemedySet = item.actions.choice == 0 ? 1 : 0;
  block.bTrueFileType = page.fileTypes == 1 ? 1 : 0;
  block.bScanNetworkDrive = page.networkDrive ? 1 : 0;
  block.bScanOleLayers = page.scanOle ? 1 : 0;
  block.dwOleLayers = static_cast<DWORD>(page.oleLayers);
  putLimits(page.limits, block);
  return profile;
}

// ---- Schedule, update and log pages ---------------------------------------------------------

SchedulePage scheduleOfRecord(const structTaskScheduleInfo& record) {
  // Every value is brought into the range the page can show, so a damaged or empty record still
  // gives a usable schedule: a weekday above 6 becomes 0, and a day outside 1 to 31 becomes 1.
  SchedulePage page;
  // Stored frequencies run against the page's order: 3 is index 0 and 0 is index 3. Values above 3
  // go negative and are held at 0.
  page.frequency = clampInt(3 - static_cast<long long>(record.wFrequency), 0, 3);
  page.weekday = record.wWeekDay <= 6 ? record.wWeekDay : 0;
  page.day = record.wDay >= 1 && record.wDay <= 31 ? record.wDay : 1;
  page.pm = record.wHour > 11;
  // From 24 hours to 12 with am and pm: 0 shows as 12 am, 12 as 12 pm and 13 as 1 pm. The
  // remainder 0 stands for 12 in both halves of the day.
  const int hour = record.wHour % 12;
  page.hour = clampInt(hour == 0 ? 12 : hour, 1, 12);
  page.minute = clampInt(record.wMinute, 0, 59);
  return page;
}

// Writes the page values without checking them, so they must already lie in the ranges
// scheduleOfRecord gives.
void scheduleToRecord(const SchedulePage& page, structTaskScheduleInfo& record) {
  record.wFrequency = static_cast<WORD>(3 - page.frequency);
  record.wWeekDay = static_cast<WORD>(page.weekday);
  record.wDay = static_cast<WORD>(page.day);
  // 12 counts as 0 before the pm half is added: 12 am gives 0, 12 pm gives 12 and 1 pm gives 13.
  // Without that step 12 pm would become 24.
  record.wHour = static_cast<WORD>((page.hour == 12 ? 0 : page.hour) + (page.pm ? 12 : 0));
  record.wMinute = static_cast<WORD>(page.minute);
}

common::TaskUpdateItem updateItemOf(DWORD bits) {
  common::TaskUpdateItem item{};
  item.dwUpdateOption = bits;
  return item;
}

// Only the low seven bits count as a category, so a value with nothing but higher bits set, such
// as 0x80, is refused like 0.
int checkUpdate(DWORD bits) { return (bits & 0x7F) == 0 ? kMsgSelectCategory : 0; }

DWORD logBitsOf(const LogTypes& types) {
  DWORD bits = 0;
  // The virus type sets two bits, 0x01 and 0x10; each other type has one. With virus and update
  // chosen the mask is 0x11 | 0x04 = 0x15.
  if (types.virus) bits |= 0x11;
  if (types.summary) bits |= 0x02;
  if (types.update) bits |= 0x04;
  if (types.system) bits |= 0x08;
  if (types.task) bits |= 0x20;
  if (types.alert) bits |= 0x40;
  if (types.submit) bits |= 0x80;
  if (types.spyware) bits |= 0x200;
  return bits;
}

// The virus type is recognised by bit 0x01 alone. Bits without a page switch, such as 0x100, are
// not kept, so reading an item and saving it again drops them.
LogTypes logTypesOf(DWORD bits) {
  LogTypes types;
  types.virus = (bits & 0x01) != 0;
  types.summary = (bits & 0x02) != 0;
  types.update = (bits & 0x04) != 0;
  types.system = (bits & 0x08) != 0;
  types.task = (bits & 0x20) != 0;
  types.alert = (bits & 0x40) != 0;
  types.submit = (bits & 0x80) != 0;
  types.spyware = (bits & 0x200) != 0;
  return types;
}

bool anyLogType(const LogTypes& types) { return logBitsOf(types) != 0; }

// Turns the range choice into days. Index 0 and unknown indexes give 0 days, which rangeOfPeriod
// turns back into index 0.
DWORD periodOfRange(int index) {
  switch (index) {
    case 1: return 1;
    case 2: return 7;
    case 3: return 30;
    default: return 0;
  }
}

// Accepts stored periods that no choice would write and picks the nearest longer one: 5 days shows
// as the 7-day range, and saving then stores 7. A period of 31 days counts as the 30-day range,
// and anything above that falls back to index 0.
int rangeOfPeriod(DWORD days) {
  if (days == 1) return 1;
  if (days >= 2 && days <= 7) return 2;
  if (days >= 8 && days <= 31) return 3;
  return 0;
}

// Returns 0 or a message number, and writes `days` only when it returns 0. Both 0 and 10000 days
// are allowed.
int checkPurge(const PurgePage& page, DWORD& days) {
  if (!anyLogType(page.types)) return kMsgSelectCategory;
  const std::optional<int> value = wholeNumber(page.days);
  // Only a number that fits an int gets the range message. A longer one, such as 99999999999, is
  // no number to wholeNumber and leads to the enter-an-integer message instead.
  if (value && (*value < 0 || *value > 10000)) return kMsgPurgeDaysRange;
  if (!value) return kMsgEnterInteger;
  days = static_cast<DWORD>(*value);
  return 0;
}

common::TaskLogRange purgeItemOf(const LogTypes& types, DWORD days) {
  return common::TaskLogRange{days, logBitsOf(types)};
}

// The page keeps the days as text, because checkPurge reads what the user typed and has to be able
// to reject it.
PurgePage purgePageOf(const common::TaskLogRange& item) {
  PurgePage page;
  page.types = logTypesOf(item.dwLogMask);
  page.days = platform::toUtf16(std::to_string(item.dwFromDaysAgo));
  return page;
}

// The file name is checked first, so when both are missing the user sees the message about blank
// fields.
int checkExport(const ExportPage& page) {
  if (page.file.empty()) return kMsgFillBlanks;
  if (!anyLogType(page.types)) return kMsgSelectCategory;
  return 0;
}

// Compares the ending without regard to case, so "log.csv" stays as it is and a name read from a
// saved item does not gain a second ending. Any other ending is kept and extended: "log.txt"
// becomes "log.txt.CSV".
std::u16string csvFileName(std::u16string_view name) {
  if (name.size() >= 4 && platform::equalsNoCase(name.substr(name.size() - 4), u".CSV"))
    return std::u16string(name);
  return std::u16string(name) + u".CSV";
}

// The item is the log range at 0 followed by a file name field of 520 bytes at 8, which holds 259
// characters and a terminator. The vector starts zeroed.
std::vector<std::byte> exportItemOf(const ExportPage& page) {
  std::vector<std::byte> item(sizeof(common::TaskLogRange) + 520);
  putAt(item, 0, common::TaskLogRange{periodOfRange(page.range), logBitsOf(page.types)});
  writeWideAt(item, 8, 520, csvFileName(page.file));
  return item;
}

// A short or empty item does not fail: getAt and readWideAt then give zeros and an empty name.
ExportPage exportPageOf(std::span<const std::byte> item) {
  ExportPage page;
  const auto range = getAt<common::TaskLogRange>(item, 0);
  page.types = logTypesOf(range.dwLogMask);
  page.range = rangeOfPeriod(range.dwFromDaysAgo);
  // 260 characters with the terminator: an unterminated field gives its first 259.
  page.file = readWideAt(item, 8, 518);
  return page;
}

std::u16string passwordToSave(const KeptPassword& password) {
  // An edit that still shows the mask was not touched, so the kept password is saved. Any other
  // text, an empty one included, replaces it.
  return password.edit == kPasswordMask ? password.kept : password.edit;
}

KeptPassword keptPasswordOf(std::u16string_view user, std::span<const WCHAR> stored) {
  KeptPassword password;
  if (user.empty()) {
    // With no user there is no stored password to show. Keeping the mask itself means that a user
    // who types exactly the mask as a password gets that text saved by passwordToSave.
    password.kept = kPasswordMask;
    return password;
  }
  // Holds the deciphered password only until it is copied into `kept`, and is wiped right after
  // that.
  std::array<WCHAR, common::kWidePlainSize> plain{};
  // Copied up to the first zero, since the span may have no terminator and DecryptStringW is given
  // a C string.
  std::u16string text(stored.begin(), std::find(stored.begin(), stored.end(), WCHAR{0}));
  if (common::DecryptStringW(text.c_str(), plain.data()) > 0) password.kept = plain.data();
  ::explicit_bzero(plain.data(), plain.size() * sizeof(WCHAR));
  // The edit shows the mask instead of the password; passwordToSave recognises it as "unchanged".
  password.edit = kPasswordMask;
  return password;
}

// Gives the name its network form: "srv\lp1" is stored as "\\srv\lp1". A name that already starts
// with a backslash is stored as typed, so the prefix is not added twice.
std::u16string printerToSave(std::u16string_view printer) {
  if (!printer.empty() && printer.front() == u'\\') return std::u16string(printer);
  return u"\\\\" + std::u16string(printer);
}

// Undoes printerToSave for display. The length must be above 2, so a stored text of just two
// backslashes stays as it is.
std::u16string printerOfRecord(std::u16string_view stored) {
  if (stored.size() > 2 && stored.substr(0, 2) == u"\\\\") return std::u16string(stored.substr(2));
  return std::u16string(stored);
}

int checkPrint(const PrintPage& page) {
  // The mask in the password edit counts as filled, so a task being modified passes without the
  // password being typed again.
  if (page.password.edit.empty() || page.printer.empty() || page.user.empty()) return kMsgFillBlanks;
  if (!anyLogType(page.types)) return kMsgSelectCategory;
  if (page.printer.size() >= 260) return kMsgPrinterTooLong;
  return 0;
}

// Gives nothing when writePrinterPart fails, so no item with a missing password is produced. The
// log range comes first and the printer record follows directly after it.
std::optional<std::vector<std::byte>> printItemOf(const PrintPage& page, const ReportTexts& texts) {
  constexpr std::size_t kRecordAt = sizeof(common::TaskLogRange);
  std::vector<std::byte> item(kRecordAt + sizeof(common::PrintLogListInfo));
  putAt(item, 0, common::TaskLogRange{periodOfRange(page.range), logBitsOf(page.types)});
  std::span<std::byte> record(item.data() + kRecordAt, sizeof(common::PrintLogListInfo));
  if (!writePrinterPart(record, page.user, page.password, page.printer, 1032)) return std::nullopt;
  std::vector<std::string> columns = splitItems(texts.columns);
  // Fewer than seven captions replaces the whole set with the English one, as a partly filled set
  // would leave columns unnamed. With more than seven, the first seven are used.
  if (columns.size() < 7)
    columns = {"Date", "Time", "Category", "Username", "Computer name", "Type", "Description"};
  // Each caption has 49 bytes and takes at most 48, so the zeroed vector supplies the terminator.
  // The seven fields end at 1392 + 7 * 49 = 1735, where the title starts.
  for (std::size_t i = 0; i < 7; ++i)
    std::memcpy(record.data() + 1392 + 49 * i, columns[i].data(), std::min<std::size_t>(columns[i].size(), 48));
  // The title has 49 bytes as well, which puts the layout words at 1735 + 49 = 1784.
  std::memcpy(record.data() + 1735, texts.logTitle.data(), std::min<std::size_t>(texts.logTitle.size(), 48));
  const DWORD layout[7] = {1000, 7, 1, 1, 1, 1, 1};
  std::memcpy(record.data() + 1784, layout, sizeof(layout));
  return item;
}

// Captions, title and layout are not read back, because printItemOf writes them anew on each save.
PrintPage printPageOf(std::span<const std::byte> item) {
  PrintPage page;
  const auto range = getAt<common::TaskLogRange>(item, 0);
  page.types = logTypesOf(range.dwLogMask);
  page.range = rangeOfPeriod(range.dwFromDaysAgo);
  // The printer part is read only when the full record is present; otherwise those fields keep the
  // page's defaults.
  if (item.size() >= 8 + sizeof(common::PrintLogListInfo))
    readPrinterPart(item.subspan(8), 1032, page.user, page.password, page.printer);
  return page;
}

int checkStatistics(const StatisticsPage& page) {
  // Output to a file needs nothing but its name; empty printer fields do not matter then.
  if (page.output == 1) return page.file.empty() ? kMsgFillBlanks : 0;
  if (page.printer.empty() || page.user.empty() || page.password.edit.empty()) return kMsgFillBlanks;
  return 0;
}

// Fills one fixed record with the captions, the period and both kinds of output, and gives nothing
// when the password cannot be enciphered.
std::optional<common::structOutputTaskRunStatisticInfo> statisticsItemOf(const StatisticsPage& page,
                                                                         const ReportTexts& texts) {
  common::structOutputTaskRunStatisticInfo item{};
  auto bytes = std::as_writable_bytes(std::span(&item, 1));
  std::vector<std::u16string> columns = splitItems(texts.attributeColumns);
  if (columns.size() < 2) columns = {u"Attribute Name", u"Value"};
  std::vector<std::u16string> items = splitItems(texts.statisticsItems);
  // The list is filled up with empty texts to at least eight items, so that items[7] below exists.
  // Further items are ignored.
  items.resize(std::max<std::size_t>(items.size(), 8));
  // The position in this array decides the caption's slot in the record, so the order must not
  // change. Slots 6 to 8 stay empty on purpose of position: items[2] goes to slot 9.
  const std::u16string captions[16] = {texts.statisticsTitle, columns[0], columns[1], items[0],
                                       items[1], texts.allDates, {}, {}, {}, items[2], items[3],
                                       texts.numberOfViruses, items[4], items[5], items[6], items[7]};
  // Sixteen slots of 96 bytes fill the first 1536 bytes of the record. Each holds 47 characters
  // and a terminator, and longer captions are cut.
  for (std::size_t i = 0; i < 16; ++i) writeWideAt(bytes, 96 * i, 96, captions[i]);
  item.dwFromDaysAgo = periodOfRange(page.range);
  item.bOutputToFile = page.output == 1 ? 1 : 0;
  // For printer output the path stays empty from the zeroed record, even if the page still holds a
  // file name.
  if (page.output == 1) writeWide(item.wsFullPathName, csvFileName(page.file), 259);
  std::span<std::byte> printer(reinterpret_cast<std::byte*>(item.structConfigurePrintJobs),
                               sizeof(item.structConfigurePrintJobs));
  // Written for file output too, so a password that cannot be enciphered stops the item in both
  // cases. The printer field is 1034 bytes here, two more than in the print record.
  if (!writePrinterPart(printer, page.user, page.password, page.printer, 1034)) return std::nullopt;
  return item;
}

// Reads the file name and the printer part whichever output is chosen, so both sets of controls
// are filled if the user switches between them.
StatisticsPage statisticsPageOf(const common::structOutputTaskRunStatisticInfo& item) {
  StatisticsPage page;
  page.range = rangeOfPeriod(item.dwFromDaysAgo);
  page.output = item.bOutputToFile != 0 ? 1 : 0;
  page.file = wideField(item.wsFullPathName, 259);
  std::span<const std::byte> printer(
      reinterpret_cast<const std::byte*>(item.structConfigurePrintJobs),
      sizeof(item.structConfigurePrintJobs));
  readPrinterPart(printer, 1034, page.user, page.password, page.printer);
  return page;
}

// ---- The page run ---------------------------------------------------------------------------

const char* itemKindCaption(DWORD kind) {
  // The kind is compared as a whole value, not bit by bit, so a combination such as 3 has no
  // caption.
  switch (kind) {
    case 1: return "Real-time Scan setting";
    case 2: return "Scan Now";
    case 4: return "Deploy";
    case 8: return "Purge logs";
    case 16: return "Export logs";
    case 32: return "Print logs";
    case 64: return "Run statistics";
    default: return "";
  }
}

// Builds the run in a fixed frame: the welcome page, the schedule if wanted, the pages of each
// kind in the order given, and the final page. For a scheduled task with kinds 2 and 8 the steps
// are schedule, Scan Now, Purge logs and Task Information, with 1 + 1 + 5 + 1 + 1 = 9 pages.
PagePlan planPages(std::span<const DWORD> kinds, bool scheduled) {
  PagePlan plan;
  plan.pages.push_back({PageKind::Welcome, 0, 0, 0, "Wizard Guide"});
  // The welcome page is step 0, so counting starts at 1 with the first real step.
  int step = 1;
  // Adds one numbered step: a line for the overview lists, with steps 1 to 4 in the left column
  // and later ones in the right, and one entry for each page of the step.
  auto addStep = [&](std::string_view title, DWORD kind, std::initializer_list<PageKind> pages) {
    const std::string line = std::to_string(step) + ". " + std::string(title) + "\r\n";
    (step <= 4 ? plan.leftColumn : plan.rightColumn) += line;
    int sub = 0;
    for (PageKind page : pages) {
      PagePlanEntry entry{page, kind, step, 0, {}};
      // Sub-numbers appear only when a step has several pages: "Step 2 - 1: Scan Now" against
      // "Step 3: Purge logs". A subPage of 0 therefore marks a step with a single page.
      if (pages.size() > 1) {
        entry.subPage = ++sub;
        entry.title = "Step " + std::to_string(step) + " - " + std::to_string(sub) + ": " +
                      std::string(title);
      } else {
        entry.title = "Step " + std::to_string(step) + ": " + std::string(title);
      }
      plan.pages.push_back(entry);
    }
    ++step;
  };
  if (scheduled) addStep("Scheduled setting", 0, {PageKind::Schedule});
  for (DWORD kind : kinds) {
    switch (kind) {
      case 1:
        addStep(itemKindCaption(kind), kind,
                {PageKind::SelectProfile, PageKind::Realtime, PageKind::Actions, PageKind::OptionList});
        break;
      case 2:
        // The profile page stands before the options and actions pages, because applyProfile fills
        // those two.
        addStep(itemKindCaption(kind), kind,
                {PageKind::ScanNowTarget, PageKind::SelectProfile, PageKind::ScanNowOptions,
                 PageKind::Actions, PageKind::OptionList});
        break;
      case 4: addStep(itemKindCaption(kind), kind, {PageKind::Update}); break;
      case 8: addStep(itemKindCaption(kind), kind, {PageKind::Purge}); break;
      case 16: addStep(itemKindCaption(kind), kind, {PageKind::Export}); break;
      case 32: addStep(itemKindCaption(kind), kind, {PageKind::Print}); break;
      case 64: addStep(itemKindCaption(kind), kind, {PageKind::Statistics}); break;
      // An unknown kind adds no page and uses no step number, so the numbering stays without gaps.
      default: break;
    }
  }
  addStep("Task Information", 0, {PageKind::Final});
  return plan;
}

// Remembers the page being left and returns the one to show; a jump of 1 is the plain next page.
// The caller has to keep the result within the run.
int BackHistory::next(int current, int jump) {
  m_pages.push_back(current);
  return current + jump;
}

// Returns to the page the user really came from: after a jump from 2 to 5, Back gives 2 and not 4.
// On page 0 with no history the result is -1, so the caller must not ask for it there.
int BackHistory::back(int current, int pageCount) {
  if (m_pages.empty()) return current - 1;
  const int recorded = m_pages.back();
  m_pages.pop_back();
  // A recorded page that is 0 or beyond the run is not used, and the page before the current one
  // is taken instead. The entry is already removed by then, so it is not tried again.
  if (recorded != 0 && recorded < pageCount) return recorded;
  return current - 1;
}

// Moves the first deploy item found to the end and leaves the order of the others alone. planPages
// follows the order it is given, so calling this first makes Deploy the last item step.
void keepDeployLast(std::vector<DWORD>& kinds) {
  const auto deploy = std::find(kinds.begin(), kinds.end(), common::ZQ41_TASK_ITEM_TYPE_VIRUS_PATTERN_UPDATE);
  if (deploy == kinds.end()) return;
  kinds.erase(deploy);
  kinds.push_back(common::ZQ41_TASK_ITEM_TYPE_VIRUS_PATTERN_UPDATE);
}

// Trims blanks, tabs and line ends from both texts in place, and they stay trimmed even when the
// check fails. A text of blanks only therefore counts as empty. The result is 0 or a message
// number.
int checkTaskName(std::u16string& name, std::u16string& owner) {
  auto trim = [](std::u16string& text) {
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    std::size_t first = 0;
    while (first < text.size() && blank(text[first])) ++first;
    text.erase(0, first);
  };
  trim(name);
  trim(owner);
  if (name.empty() || owner.empty()) return kMsgFillBlanks;
  // Only the task name is refused for a backslash; the owner may contain one.
  if (name.find(u'\\') != std::u16string::npos) return kMsgInvalidTaskName;
  return 0;
}

}  // namespace vg::console::wizard
