// The task wizard's pages as plain values: what each page holds, how it is filled from the item
// record a task keeps and how the record is built again from it, the profile conversions, the
// schedule, update and log items, the checks each page makes before it is left, the page run of
// a task and the back history. No Qt here: the wizard's widgets copy these values in and out.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/task_records.h"
#include "console/tasks/task_entry.h"
#include "engine/engcore/scan_records.h"
#include "protocol/scan_console_records.h"

namespace vg::console::wizard {

using engine::STRUCT_NewTimedVirusScanDirector;
using engine::STRUCT_RealTimeConfigInfoEx;

// Message numbers of the pages' checks (0 = accepted).
inline constexpr int kMsgFillBlanks = 3255;
inline constexpr int kMsgInvalidTaskName = 3264;
inline constexpr int kMsgPrinterTooLong = 3270;
inline constexpr int kMsgNoFolderFor = 3462;
inline constexpr int kMsgSelectCategory = 3510;
inline constexpr int kMsgPurgeDaysRange = 3511;
inline constexpr int kMsgEnterInteger = 61712;
inline constexpr int kMsgIntegerRange = 61714;

// The fourteen asterisks the password edits show for a stored password.
inline constexpr char16_t kPasswordMask[] = u"**************";

// ---- Scan option pages ----------------------------------------------------------------------

// The three compressed-file limits: switch and value each.
struct CompressedLimits {
  std::array<bool, 3> on{true, true, true};
  std::array<DWORD, 3> value{};
};

// The action page (either kind). Combo indexes: 0 bypass, 1 delete, 2 rename, 3 quarantine,
// 4 clean; boot 0 clean, 1 bypass; choice 0 recommended, 1 custom.
struct ActionPage {
  int boot = 0;
  int choice = 1;
  int file = 4;
  int fileFail = 3;
  int macro = 4;
  int macroFail = 3;
  bool backup = true;
};

// The scan-now target page: all drives (0) or selected folders (1), one folder list per target.
struct ScanNowTargetPage {
  int choice = 0;
  std::vector<std::vector<TaskFolderRecord>> folders;
};

// The scan-now options page. File types: 0 all, 1 TypeSure, 2 selected; priority 0 low,
// 1 middle, 2 high.
struct ScanNowOptionsPage {
  int fileTypes = 0;
  bool typeSure = false;
  std::u16string extensions;
  bool scanOle = true;
  int oleLayers = 2;
  bool compressed = true;
  int level = 2;
  CompressedLimits limits{{true, true, true}, {500, 99, 10}};
  int priority = 0;
  bool timed = false;
  int hours = 1;
  DWORD macMode = 0;
  bool aftercare = true;
};

// The real-time settings page. Direction: 0 incoming, 1 outgoing, 2 both.
struct RealtimePage {
  bool enabled = true;
  bool aftercare = true;
  int direction = 0;
  int fileTypes = 0;
  bool typeSure = false;
  std::u16string extensions;
  bool floppyStartup = false;
  bool floppyShutdown = true;
  bool floppyBoot = true;
  bool docSentry = true;
  bool networkDrive = true;
  bool scanOle = true;
  int oleLayers = 1;
  bool compressed = true;
  int level = 1;
  CompressedLimits limits{{true, true, true}, {100, 95, 2}};
  DWORD macMode = 0;
};

// A scan-now item's pages and the record it was read from (kept for the fields no page shows).
struct ScanNowItem {
  ScanNowTargetPage target;
  ScanNowOptionsPage options;
  ActionPage actions;
  STRUCT_NewTimedVirusScanDirector record{};
};

struct RealtimeItem {
  RealtimePage settings;
  ActionPage actions;
  STRUCT_RealTimeConfigInfoEx record{};
};

// New items: the pages' defaults with the default extension list and a zero record.
ScanNowItem newScanNowItem(std::u16string_view defaultExtensions);
RealtimeItem newRealtimeItem(std::u16string_view defaultExtensions);

// Fills the pages from a stored record: a missing enhanced magic first gives the block its
// defaults; the extension list is the record's only when it does not scan all file types.
ScanNowItem scanNowItemOfRecord(const STRUCT_NewTimedVirusScanDirector& record,
                                std::u16string_view defaultExtensions);
RealtimeItem realtimeItemOfRecord(const STRUCT_RealTimeConfigInfoEx& record,
                                  std::u16string_view defaultExtensions);
// The record to send: the kept record with the pages' fields written over it.
STRUCT_NewTimedVirusScanDirector recordOfScanNowItem(const ScanNowItem& item);
STRUCT_RealTimeConfigInfoEx recordOfRealtimeItem(const RealtimeItem& item);

// Combo index of a stored boot action and back.
int bootIndexOfCode(DWORD code);
DWORD bootCodeOfIndex(int index);

// The target page's check: the first target (index) without a folder when folders are chosen.
std::optional<std::size_t> targetWithoutFolder(const ScanNowTargetPage& page, std::size_t targets);

// The timed-scan hours when the options page is left. Forwards (timed scan on): the message
// number that refuses the text (61712 not a number, 61714 outside 1 to 99), or 0 with the hours
// taken. Backwards: never refuses; 1 to 999 are kept, anything else turns timed scan off with 1.
int leaveOptionsForward(ScanNowOptionsPage& page, std::u16string_view hoursText);
void leaveOptionsBack(ScanNowOptionsPage& page, std::u16string_view hoursText);

// ---- Profiles -------------------------------------------------------------------------------

// The records of a profile list reply: at most `count`, only whole ones, names ended in their
// field; scan-now limits of 100 hours or more dropped (the page's copy).
std::vector<protocol::ScanNowProfileRecord> scanNowProfilesOfReply(std::span<const std::byte> reply,
                                                                   DWORD count);
std::vector<protocol::RealtimeProfileRecord> realtimeProfilesOfReply(
    std::span<const std::byte> reply, DWORD count);
// A profile's name as the list shows it (at most 47 characters).
std::u16string profileName(const WCHAR (&name)[protocol::kProfileNameChars]);

// Applies a stored profile to the kind's pages and record.
void applyProfile(const protocol::ScanNowProfileRecord& profile, ScanNowItem& item);
void applyProfile(const protocol::RealtimeProfileRecord& profile, RealtimeItem& item);
// The profile the pages make (name empty).
protocol::ScanNowProfileRecord profileOfItem(const ScanNowItem& item);
protocol::RealtimeProfileRecord profileOfItem(const RealtimeItem& item);

// ---- Schedule, update and log pages ---------------------------------------------------------

// Frequency combo: 0 monthly, 1 weekly, 2 daily, 3 hourly; hour 1 to 12 with AM (pm false).
struct SchedulePage {
  int frequency = 0;
  int weekday = 0;
  int day = 1;
  int hour = 1;
  int minute = 0;
  bool pm = false;
};
SchedulePage scheduleOfRecord(const structTaskScheduleInfo& record);
// Writes the page into the record; the scheduled flag and last run stay.
void scheduleToRecord(const SchedulePage& page, structTaskScheduleInfo& record);

// Update components: the seven checks' bits in check order and their defaults.
inline constexpr std::array<DWORD, 7> kUpdateBits{0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40};
inline constexpr DWORD kDefaultUpdateBits = 0x7B;
common::TaskUpdateItem updateItemOf(DWORD bits);
int checkUpdate(DWORD bits);  // 3510 for none

// Log types of the purge, export and print pages.
struct LogTypes {
  bool virus = false;
  bool spyware = false;  // purge only
  bool summary = false;
  bool system = false;
  bool update = false;
  bool alert = false;
  bool task = false;
  bool submit = false;
};
DWORD logBitsOf(const LogTypes& types);
LogTypes logTypesOf(DWORD bits);
bool anyLogType(const LogTypes& types);

// Date range combo ("All dates", "Past 24 hours", "Past 7 days", "Past One month").
DWORD periodOfRange(int index);
int rangeOfPeriod(DWORD days);

struct PurgePage {
  LogTypes types;
  std::u16string days = u"7";
};
// 3510, 3511 or 61712 when refused, else 0 with `days` set.
int checkPurge(const PurgePage& page, DWORD& days);
common::TaskLogRange purgeItemOf(const LogTypes& types, DWORD days);
PurgePage purgePageOf(const common::TaskLogRange& item);

struct ExportPage {
  LogTypes types{true, false, false, false, false, false, true, false};
  int range = 0;
  std::u16string file;
};
int checkExport(const ExportPage& page);
// The file name with ".CSV" appended unless it already ends so (any case).
std::u16string csvFileName(std::u16string_view name);
std::vector<std::byte> exportItemOf(const ExportPage& page);
ExportPage exportPageOf(std::span<const std::byte> item);

// The password edit and the password kept apart from it.
struct KeptPassword {
  std::u16string edit;
  std::u16string kept;
};
// The password a page saves: the edit's text unless it is the fourteen asterisks.
std::u16string passwordToSave(const KeptPassword& password);
// A stored password read back: with a user name the edit shows the mask and the deciphered
// password is kept; without one the mask itself is kept and the edit is empty.
KeptPassword keptPasswordOf(std::u16string_view user, std::span<const WCHAR> stored);

// The printer with two leading backslashes (when it does not begin with one), and as a page
// shows a stored one (two leading backslashes dropped when it is longer than two characters).
std::u16string printerToSave(std::u16string_view printer);
std::u16string printerOfRecord(std::u16string_view stored);

struct PrintPage {
  LogTypes types{true, false, false, false, false, false, false, false};
  int range = 0;
  std::u16string printer;
  std::u16string user;
  KeptPassword password;
};
int checkPrint(const PrintPage& page);

// The texts the print and statistics records carry.
struct ReportTexts {
  std::string columns = "Date,Time,Category,Username,Computer name,Type,Description";
  std::string logTitle = "Vigilor Log Report";
  std::u16string statisticsTitle = u"Vigilor Statistics Report";
  std::u16string attributeColumns = u"Attribute Name,Value";
  std::u16string statisticsItems =
      u"Server(s),Statistics period,Number of infected users,Number of infected files,Top 10 "
      u"viruses,Top 10 infected users,Number of non-cleanable viruses,Number of non-cleanable "
      u"infected files";
  std::u16string allDates = u"All dates";
  std::u16string numberOfViruses = u"Number of viruses";
};

// The print item (8 + 1812 bytes); nothing when the password cannot be enciphered.
std::optional<std::vector<std::byte>> printItemOf(const PrintPage& page,
                                                  const ReportTexts& texts = {});
PrintPage printPageOf(std::span<const std::byte> item);

struct StatisticsPage {
  int range = 0;
  int output = 0;  // 0 print, 1 export
  std::u16string file;
  std::u16string printer;
  std::u16string user;
  KeptPassword password;
};
int checkStatistics(const StatisticsPage& page);
std::optional<common::structOutputTaskRunStatisticInfo> statisticsItemOf(
    const StatisticsPage& page, const ReportTexts& texts = {});
StatisticsPage statisticsPageOf(const common::structOutputTaskRunStatisticInfo& item);

// ---- The page run ---------------------------------------------------------------------------

enum class PageKind {
  Welcome,
  Schedule,
  SelectProfile,
  Realtime,
  Actions,
  OptionList,
  ScanNowTarget,
  ScanNowOptions,
  Update,
  Purge,
  Export,
  Print,
  Statistics,
  Final
};

struct PagePlanEntry {
  PageKind page = PageKind::Welcome;
  DWORD kind = 0;      // the item kind the page serves (0: welcome, schedule, final)
  int step = 0;        // 0 for the welcome page
  int subPage = 0;     // 1 to 4 or 5 on the real-time and scan-now steps, else 0
  std::string title;   // the title band's text
};

struct PagePlan {
  std::vector<PagePlanEntry> pages;
  std::string leftColumn;   // steps 1 to 4 of the welcome page
  std::string rightColumn;  // steps 5 and later
};

// The item kind's caption ("" outside the table).
const char* itemKindCaption(DWORD kind);
// The pages of a task with these kinds, scheduled or not.
PagePlan planPages(std::span<const DWORD> kinds, bool scheduled);

// Back and Next with the jumps: Next records the page left, Back returns to the last recorded.
class BackHistory {
 public:
  // The page to show after leaving `current` forwards by `jump` pages (1 in order).
  int next(int current, int jump = 1);
  // The page to show after Back from `current`: the last recorded page when it is above 0 and
  // below `pageCount`, else the previous page in order.
  int back(int current, int pageCount);
  std::size_t size() const { return m_pages.size(); }

 private:
  std::vector<int> m_pages;
};

// The create-dialog's item list rules: the kinds of the selected list, "Deploy" kept last.
void keepDeployLast(std::vector<DWORD>& kinds);

// The final page's check of name and owner (trimmed): 3255, 3264 or 0.
int checkTaskName(std::u16string& name, std::u16string& owner);

}  // namespace vg::console::wizard
