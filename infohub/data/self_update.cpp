// The information server's own update and rollback, and its update history.
#include "infohub/data/self_update.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <memory>
#include <mutex>
#include <new>
#include <span>

#include "common/update_history.h"
#include "infohub/common_exports.h"
#include "infohub/data/is_utility.h"
#include "infohub/data/nvu_loader.h"
#include "infohub/data/patch_info.h"
#include "infohub/data/patch_wave_thread.h"
#include "infohub/home_key.h"
#include "infohub/send_socket.h"
#include "infohub/server_connection.h"
#include "nodelink/records.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/system_info.h"
#include "protocol/console_events.h"
#include "protocol/is_commands.h"
#include "updater/status_records.h"

namespace vg::infohub {
namespace {

using nvupdate::NvuResultRecord;
using nvupdate::NvuUpdateItem;

// The same value name is read under two subkeys, InformationServer and Engine, but written here
// under InformationServer alone.
constexpr std::u16string_view kHistoryValue = u"LastUpdateHistory";
constexpr DWORD kRpcPatchWave = 0xA0008;
constexpr DWORD kRpcPatchWaveRollback = 0xA0009;
// The block is 2 bytes of component bits, 34 bytes of address (17 units of 2 bytes) and a 4-byte
// port: 2 + 34 + 4 = 40. The offsets below must change together with this size.
constexpr std::size_t kRpcBlockSize = 40;
constexpr std::size_t kRpcConsoleAddress = 2;  // 16 UTF-16 units and a terminator
constexpr std::size_t kRpcConsolePort = 36;
// How long a pending update waits for the running count to change before IsDue lets it start
// anyway.
constexpr std::int64_t kIdleSeconds = 6 * 60;
constexpr DWORD kProgramVersionGiven = 0x50050;

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             platform::clock().now().time_since_epoch())
      .count();
}

std::filesystem::path PatchIni(const std::filesystem::path& home) {
  return home / "XWBin" / "Patch.ini";
}

// A missing home key, subkey or value gives 0, the same as a stored 0, so the caller can simply go
// on to its next source.
DWORD ReadHistory(std::u16string_view keyName) {
  auto home = OpenHomeKey();
  if (!home) return 0;
  auto key = home->openSubkey(keyName);
  if (!key) return 0;
  auto value = key->dwordValue(kHistoryValue);
  return value ? *value : 0;
}

// The self-update's progress callback: traces and lets the library go on.
BOOL UpdateCallback(DWORD code, void* parameter) {
  const DWORD value = parameter ? *static_cast<const DWORD*>(parameter) : 0;
  IsTrace(platform::kTraceLevelInfo, "UpdateCallback: %d, %d", code, value);
  return kTrue;
}

// The target is built from the characters of folder, and the items are given the address of
// target. The struct is therefore filled in place and has to stay where it is, alive, until the
// library call that uses the items has returned.
struct SelfUpdateItems {
  NvuUpdateItem items[3] = {};
  std::string folder;
  nvupdate::NvuTargetInfo target{};
};

// The three items of this machine's components: program, engine, pattern; the classes whose bit
// is not set are only reported on.
void FillUpdateItems(SelfUpdateItems& self, WORD bits) {
  // The string must have its final value before c_str() is taken on the next line; assigning it
  // again later would leave the target with a stale pointer.
  self.folder = common_exports::ProgramFolder().string();
  self.target = nvupdate::NvuTargetInfo{self.folder.c_str(), nullptr, nullptr, 0, 0};
  NvuUpdateItem* items = self.items;
  items[0].klass = nvupdate::kClassProduct;
  items[0].type = 470;
  items[0].installed.version = kProgramVersionGiven;
  items[0].language = common_exports::XwLanguage();
  items[0].platform = nvupdate::kPlatformWord;
  // With bits = 5 (pattern 1 + program 4), items 0 and 2 get kActionUpdate and item 1 gets
  // kActionLeave.
  items[0].action = (bits & kHistoryProgram) ? nvupdate::kActionUpdate : nvupdate::kActionLeave;
  items[1].klass = nvupdate::kClassEngine;
  items[1].type = 16;
  items[1].action = (bits & kHistoryEngine) ? nvupdate::kActionUpdate : nvupdate::kActionLeave;
  items[2].klass = nvupdate::kClassPattern;
  items[2].type = 4;
  items[2].action = (bits & kHistoryPattern) ? nvupdate::kActionUpdate : nvupdate::kActionLeave;
  for (int i = 0; i < 3; ++i) {
    nvupdate::setTarget(items[i], &self.target);
    IsTrace(platform::kTraceLevelInfo, "........FillUpdateItems(item=%d,klass=%d)", i,
            items[i].klass);
  }
}

// Reduces the items of a finished run to one version per class. A class that was left alone or did
// not change stays 0, which is what DUDU_WriteLastUpdateHistory takes as "nothing new".
void CollectNewVersions(const NvuUpdateItem* items, DWORD count, NvuResultRecord* result) {
  *result = NvuResultRecord{};
  for (DWORD i = 0; i < count; ++i) {
    const NvuUpdateItem& item = items[i];
    if (item.action != nvupdate::kActionUpdate) continue;
    const DWORD version = item.result.version;
    // No version, or the one already installed, is not a change and must not set a history bit.
    if (version == 0 || version == item.installed.version) continue;
    switch (item.klass) {
      case nvupdate::kClassPattern: result->patternVersion = version; break;
      case nvupdate::kClassEngine: result->engineVersion = version; break;
      // Any class other than pattern and engine is counted as the program.
      default: result->programVersion = version; break;
    }
  }
}

// A bound library and one context for the length of a run.
class BoundLibrary {
 public:
  BoundLibrary() {
    // Only the answer 1 counts as loaded. The destructor relies on this flag so that it does not
    // free a library that was never bound.
    m_bound = nvu::NvuLoadLibrary(nullptr) == 1;
    if (!m_bound) IsTrace(platform::kTraceLevelError, "........LoadLibrary(XW) failed");
    m_context = nvu::NvuCreateContext(0);
  }
  // Undoes the constructor in reverse order: the context goes first, while the library it came
  // from is still loaded.
  ~BoundLibrary() {
    nvu::NvuReleaseContext(m_context);
    if (m_bound) nvu::NvuFreeLibrary();
  }
  // A copy would release the same context a second time and free the library twice.
  BoundLibrary(const BoundLibrary&) = delete;
  BoundLibrary& operator=(const BoundLibrary&) = delete;
  nvu::Word Context() const { return m_context; }

 private:
  bool m_bound = false;
  nvu::Word m_context = 0;
};

// Updates the components named in bits directly through the library, with the shared update folder
// as source, and returns the library's result. DoPatchWave uses it when the local scan server
// cannot be reached.
DWORD UpdateSelf(WORD bits) {
  BoundLibrary library;
  SelfUpdateItems self;
  FillUpdateItems(self, bits);
  IsTrace(platform::kTraceLevelInfo, "........NvuUpdateEx items = [%d]", 3);
  // sourceInfo.folder is set from this string's buffer, so the string has to live until
  // NvuUpdateEx returns.
  const std::string source = common_exports::SharedUpdateFolder().string();
  nvupdate::NvuSourceInfo sourceInfo{};
  sourceInfo.folder = source.c_str();
  const DWORD result =
      nvu::NvuUpdateEx(self.items, 3, &sourceInfo, 2, UpdateCallback, nullptr, library.Context());
  NvuResultRecord versions{};
  CollectNewVersions(self.items, 3, &versions);
  // After a failed run the history of the previous update stays as it was. A success that brought
  // nothing new still writes 0, which DUDU_GetLastUpdateHistory treats like a missing value.
  if (result == err::kSuccess) {
    DUDU_WriteLastUpdateHistory(versions.patternVersion, versions.engineVersion,
                                versions.programVersion);
  }
  return result;
}

// Rolls back what the history names, not what the console asked for: each named component is first
// checked with the library, and those it confirms go into one rollback call.
DWORD RollbackSelf() {
  BoundLibrary library;
  SelfUpdateItems all;
  // All three bits are set so that every item carries kActionUpdate; the history below decides
  // which of them are used.
  FillUpdateItems(all, kHistoryPattern | kHistoryEngine | kHistoryProgram);
  const DWORD history = DUDU_GetLastUpdateHistory();
  NvuUpdateItem kept[3] = {};
  DWORD count = 0;
  // Program, engine, pattern: the items the history names that have a version to go back to.
  const DWORD order[] = {kHistoryProgram, kHistoryEngine, kHistoryPattern};
  for (int i = 0; i < 3; ++i) {
    if ((history & order[i]) == 0) continue;
    // The query works on a copy, so nothing the library writes into it reaches the item that is
    // rolled back.
    NvuUpdateItem item = all.items[i];
    const DWORD answer = nvu::NvuGetRollbackInfoEx(&item, 1, library.Context());
    IsTrace(platform::kTraceLevelInfo, "........NvuGetRollbackInfoEx(klass=%d) = [%d]", item.klass,
            answer);
    // Confirmed items are packed from the front. With history 5, items 0 and 2 are asked about; if
    // only the pattern can go back, it lands in kept[0] and count is 1.
    if (answer == err::kSuccess) kept[count++] = all.items[i];
  }
  IsTrace(platform::kTraceLevelInfo, "........Rollbacko items = [%d]", count);
  const DWORD result =
      nvu::NvuRollbackEx(kept, count, 2, UpdateCallback, nullptr, library.Context());
  NvuResultRecord versions{};
  CollectNewVersions(kept, count, &versions);
  return result;
}

// The 0x8017 package of this computer's own update for the requesting console: a progress
// report (result kResultRunning, which a console does not count) or the final result.
std::vector<BYTE> StatusPackage(const std::string& console, DWORD port, DWORD result) {
  updater::UpdateBackEvEx record{};
  // If the computer name cannot be read, the server name stays empty and the package is still
  // built.
  if (const auto computer = platform::computerName())
    (void)platform::copyToField(std::span<char16_t>(record.szServerName),
                                std::u16string_view(platform::toUtf16(*computer)));
  record.result = result;
  (void)platform::copyToField(std::span<char16_t>(record.consoleAddress),
                              std::u16string_view(platform::toUtf16(console.substr(0, 15))));
  record.consolePort = port;
  // The header comes first and the record directly behind it; TotalSize below covers both.
  std::vector<BYTE> package(nodelink::kHeaderSize + sizeof record, 0);
  nodelink::structCommandHeader header{};
  header.CheckID = nodelink::CMD_CHECK_ID;
  header.Command = protocol::CMD_EVENT_BACK_PATCH_WAVE_STATUSEX;
  header.TotalSize = static_cast<DWORD>(package.size());
  std::memcpy(package.data(), &header, sizeof header);
  std::memcpy(package.data() + nodelink::kHeaderSize, &record, sizeof record);
  return package;
}

// Sends the 0x8017 package to the requesting console on a connection of its own.
void SendStatus(const std::string& console, DWORD port, std::vector<BYTE>& package) {
  // A status that cannot be sent is traced and dropped. The function returns nothing, so the
  // update itself goes on whether or not the console was reached.
  std::unique_ptr<CSendSocket> socket;
  try {
    socket = std::make_unique<CSendSocket>();
  } catch (const std::bad_alloc&) {
    IsTrace(platform::kTraceLevelError, "CPatchWave::DoPatchWave Failed Out-of-memory");
    return;
  }
  const std::u16string host = platform::toUtf16(console);
  // Send is tried only after Initial has answered with something other than 0.
  if (socket->Initial(host.c_str(), port, 0) == 0 ||
      socket->Send(package.data(), static_cast<int>(package.size())) < 0) {
    IsTrace(platform::kTraceLevelError, "CPatchWave::DoPatchWave Send %s %d Failed [%ld]", console,
            port, socket->LastError());
  }
}

}  // namespace

DWORD DUDU_GetLastUpdateHistory() {
  if (const DWORD own = ReadHistory(u"InformationServer"); own != 0) return own;
  // A nonzero engine value ends the search even when its program bit is clear: 6 gives 4, while 3
  // gives 0 and Patch.ini is not looked at.
  if (const DWORD engine = ReadHistory(u"Engine"); engine != 0) return engine & kHistoryProgram;
  const std::string homeText = common_exports::HomeDirectory();
  if (homeText.empty()) return 0;
  const std::filesystem::path home(homeText);
  const auto patch = PatchIni(home);
  // This branch does more than read: when both settings match, it also changes xwcfg.ini before it
  // answers with the program bit.
  if (platform::ini::readInt(patch, "Main", "option", 0) != 0 &&
      platform::ini::readInt(patch, "Log", "Rollback", 0) == 1) {
    IsTrace(platform::kTraceLevelInfo, "DUDU_GetLastUpdateHistory: key is not exist");
    (void)AddUseXW132Cfg(home);
    return kHistoryProgram;
  }
  return 0;
}

void DUDU_WriteLastUpdateHistory(DWORD pattern, DWORD engine, DWORD program) {
  DWORD bits = 0;
  if (pattern != 0) bits |= kHistoryPattern;
  if (engine != 0) bits |= kHistoryEngine;
  if (program != 0) bits |= kHistoryProgram;
  auto home = OpenHomeKey();
  // Without the registry key the function stops here, so Patch.ini is not reset either.
  if (!home) return;
  auto key = home->createSubkey(std::u16string_view(u"InformationServer"));
  if (!key) return;
  (void)key->key.setDword(kHistoryValue, bits);
  IsTrace(platform::kTraceLevelInfo, "DUDU_WriteLastUpdateHistory=0x%08X", bits);
  const std::string homeText = common_exports::HomeDirectory();
  if (homeText.empty()) return;
  const auto patch = PatchIni(homeText);
  // With bits 0 the reader can fall through to Patch.ini, where a Rollback left at 1 would still
  // name the program as the last change. The file is written only when there is something to
  // reset.
  if (platform::ini::readInt(patch, "Log", "Rollback", 0) != 0) {
    (void)platform::ini::writeString(patch, "Log", "Rollback", std::string("0"));
  }
}

DWORD AddUseXW132Cfg(const std::filesystem::path& home) {
  const auto file = home / "xwcfg.ini";
  IsTrace(platform::kTraceLevelInfo, "AddUseXW132Cfg: file[%s][%s]", file.string(),
          file.string() + "0");
  return common::prepareRollbackConfig(file);
}

PatchWaveState::PatchWaveState() : m_lastChange(NowSeconds()) {}

void PatchWaveState::Stamp() { m_lastChange = NowSeconds(); }

void PatchWaveState::IncPTWVServerNum() {
  std::lock_guard lock(*this);
  Stamp();
  // A count below 0 is treated as 0 before the new server is added, so -1 becomes 1 and not 0.
  m_lCount = m_lCount < 0 ? 1 : m_lCount + 1;
  IsTrace(platform::kTraceLevelInfo, "CPatchWave::IncPTWVServerNum %d", m_lCount);
}

// Every change of the count also restarts the idle time that IsDue measures.
void PatchWaveState::DecPTWVServerNum() {
  std::lock_guard lock(*this);
  Stamp();
  // From 2 the count goes to 1, from 0 to -1, and from -1 back to 0. IsDue takes both 0 and -1 as
  // no server running.
  m_lCount = m_lCount < 0 ? 0 : m_lCount - 1;
  IsTrace(platform::kTraceLevelInfo, "CPatchWave::DecPTWVServerNum %d", m_lCount);
}

// Records a request for DoPatchWave and starts nothing itself. The time stamp is left alone, so
// the idle time keeps running from the last change of the count.
void PatchWaveState::PTWVAgent(const char* console, DWORD port, WORD bits, DWORD selector) {
  std::lock_guard lock(*this);
  // Reads at most 64 characters, so a text without a terminator within them is cut there; a null
  // pointer gives an empty address.
  m_console = console ? std::string(console, ::strnlen(console, 64)) : std::string();
  m_dwPort = port;
  // Bits add up until a run takes them, while console, port and selector are those of the latest
  // request: 1 pending and 4 requested gives 5, reported to the second console.
  m_wBits = static_cast<WORD>(m_wBits | bits);
  m_dwSelector = selector;
  IsTrace(platform::kTraceLevelInfo, "CPatchWave::PTWVAgent Console=%s Port=%d Option=%d %d",
          m_console, port, bits, m_lCount);
}

LONG PatchWaveState::RunningCount() {
  std::lock_guard lock(*this);
  return m_lCount;
}

WORD PatchWaveState::PendingBits() {
  std::lock_guard lock(*this);
  return m_wBits;
}

// Nothing pending is never due. Otherwise the update may start at once when no server is counted,
// or after 360 seconds without a change: with a count of 2 it waits at 359 seconds and runs at
// 360, so a server that never reports its end cannot block it for good.
bool PatchWaveState::IsDue() const {
  if (m_wBits == 0) return false;
  // The whole time since the count last changed, not its minutes within the hour.
  return m_lCount <= 0 || NowSeconds() - m_lastChange >= kIdleSeconds;
}

// Runs the pending update or rollback from start to end: it tells the console, tries the local
// scan server, falls back to the library for the program, and reports the result. It returns 0
// both when nothing was due and on success. The lock is held throughout, so calls that change the
// count or add a request wait until the run is over.
DWORD PatchWaveState::DoPatchWave() {
  // Decided under the lock that the run then holds, so that of two callers only one runs the
  // update and the other finds nothing pending.
  std::lock_guard lock(*this);
  if (!IsDue()) return 0;
  IsTrace(platform::kTraceLevelInfo, "CPatchWave::DoPatchWave Start");
  const WORD bits = m_wBits;
  // A nonzero selector asks for an update, 0 for a rollback.
  const bool update = m_dwSelector != 0;
  const std::string console = m_console;
  const DWORD port = m_dwPort;
  m_lCount = 0;
  // The bits are taken before the work starts and not put back, so a failed run is not repeated
  // until PTWVAgent brings a new request.
  m_wBits = 0;

  // The console hears that this computer's update starts; an empty record would read as its
  // success before it ran.
  std::vector<BYTE> package = StatusPackage(console, port, updater::kResultRunning);
  SendStatus(console, port, package);
  SendStatus(console, port, package);

  (void)g_DataMan->Console().SaveConsoleList();
  IsTrace(platform::kTraceLevelInfo, "CPatchWave::DoPatchWave Option=%d", bits);

  DWORD result = err::kSuccess;
  const auto computer = platform::computerName();
  CConnectClient local;
  // When the computer has no readable name, that error takes the place of a connection error, and
  // the branches below handle both alike.
  const DWORD opened =
      computer ? local.InitConnection(computer->c_str(), nodelink::kServerTypeWindows, false)
               : computer.code();
  // Whether the local scan server's updater reports the end to the console itself.
  bool reportedByUpdater = false;
  if (opened == err::kSuccess) {
    // The bits, then the console the updater reports to (as for a scan server's update).
    BYTE block[kRpcBlockSize] = {};
    // For a rollback the first two bytes stay 0; the function code tells the scan server what to
    // do.
    if (update) std::memcpy(block, &bits, sizeof bits);
    const std::u16string address = platform::toUtf16(console.substr(0, 15));
    // At most 15 units (30 bytes) go into the 34-byte field, and the zeroed block supplies the
    // terminator.
    std::memcpy(block + kRpcConsoleAddress, address.data(), address.size() * sizeof(char16_t));
    std::memcpy(block + kRpcConsolePort, &port, sizeof port);
    result = local.IO(update ? kRpcPatchWave : kRpcPatchWaveRollback, block, sizeof block);
    local.CloseConnection();
    // If the call fails, no updater has taken over the reporting, and the final status is sent
    // from here.
    reportedByUpdater = result == err::kSuccess;
  } else if ((bits & kHistoryProgram) != 0) {
    // The program bit opens this path, but UpdateSelf gets all the bits: with 7 it also updates
    // engine and pattern. RollbackSelf goes by the history instead.
    IsTrace(platform::kTraceLevelInfo, "CPatchWave::DoPatchWave UPDATE_PRODUCT");
    result = update ? UpdateSelf(bits) : RollbackSelf();
    // The agent log gets an entry only when this process did the work itself.
    AgentLogRecord record{};
    platform::copyToField(std::span<char16_t>(record.wszConsoleName),
                          std::u16string_view(platform::toUtf16(console)));
    record.dwCommand = update ? protocol::CMD_PTWV_DO_UPDATE : protocol::CMD_PTWV_ROLLBACK;
    record.dwResult = result;
    (void)g_DataMan->AgentLog().Add(&record);
  } else {
    // Engine or pattern alone is not handled without the scan server: with bits 3 the connection
    // error becomes the result.
    result = opened;
  }
  if (!reportedByUpdater) {
    std::vector<BYTE> final = StatusPackage(console, port, result);
    SendStatus(console, port, final);
  }
  (void)g_DataMan->Console().UnlockAgent();
  IsTrace(platform::kTraceLevelInfo, "CPatchWave::DoPatchWave Stop [%ld]", result);
  return result;
}

namespace {
// Where progress for a console goes: its address (at most 15 characters) and callback port.
ConsoleRecord MakeConsoleRecord(const WCHAR* consoleAddress, DWORD callbackPort) {
  // Starts zeroed, so the address is terminated after the at most 15 units copied, and stays empty
  // for a null pointer.
  ConsoleRecord console{};
  if (consoleAddress != nullptr) {
    std::size_t length = 0;
    while (length < 15 && consoleAddress[length] != 0) ++length;
    std::memcpy(console.wszAddress, consoleAddress, length * sizeof(WCHAR));
  }
  console.dwPort = callbackPort;
  return console;
}
}  // namespace

DWORD PatchWaveState::Duplicate(BYTE* request, const WCHAR* consoleAddress, DWORD callbackPort,
                                const WCHAR* consoleName) {
  // The record is a local variable passed by address, so it is valid only until this call returns.
  ConsoleRecord console = MakeConsoleRecord(consoleAddress, callbackPort);
  return CPatchWaveThread::DoPTWVDuplicate(request, PatchWaveCallback, &console, consoleName);
}

DWORD PatchWaveState::UpdateWithBlock(BYTE* block, const WCHAR* consoleAddress,
                                      DWORD callbackPort) {
  ConsoleRecord console = MakeConsoleRecord(consoleAddress, callbackPort);
  // Taken from the shortened copy in the record, so that the library and the callback are given
  // the same address.
  const std::string address = platform::toUtf8(std::u16string_view(
      console.wszAddress, std::char_traits<char16_t>::length(console.wszAddress)));
  // The progress callback stops a run whose console cancelled: this run starts uncancelled.
  BeginDuplicationProgress();
  const DWORD result = nvu::NvuUpdate(block, address.c_str(), callbackPort, PatchWaveCallback,
                                      &console, 0, 0);
  IsTrace(platform::kTraceLevelInfo, "NvuUpdate Console=%s Port=%ld [%ld]", address, callbackPort,
          result);
  return result;
}

DWORD PatchWaveState::IsRollbackable(const nvupdate::NvuRollbackQuery& query, DWORD word) {
  return MyNvuIsRollbackable(&query, word);
}

void PatchWaveState::SendUpdateServers(const WCHAR* consoleAddress, DWORD callbackPort) {
  ConsoleRecord console = MakeConsoleRecord(consoleAddress, callbackPort);
  MyNvuGetServer(PatchWaveGetServer, &console);
}

DWORD PatchWaveState::GetRollbackInfo(nvupdate::NvuResultRecord* result, std::string* folder) {
  std::filesystem::path program;
  if (const DWORD found = CUtility::GetModulePath(&program); found != err::kSuccess) return found;
  *folder = program.string();
  nvupdate::NvuTargetInfo target{};
  // Points into the caller's string, which must not change before the library call returns. If the
  // module path was not found, the function has already returned and folder is untouched.
  target.folder = folder->c_str();
  return MyNvuGetRollbackInfoEx(&target, result);
}

// Calls the duplication thread's DoPatchWave, not the method of the same name in this class.
DWORD PatchWaveState::DuplicateNow() { return CPatchWaveThread::DoPatchWave(); }

void PatchWaveState::CancelDuplicate() { CPatchWaveThread::CancelDuplication(); }

DWORD PatchWaveState::GetPatchInfo(PatchInfo* entries, DWORD count) {
  return MyNvuGetPatchInfo(0, entries, count, 0);
}

DWORD PatchWaveState::GetPatternVersion() {
  // The library's answer is ignored, so a lookup that writes nothing gives 0.
  DWORD pattern = 0;
  (void)MyNvuGetPatternVer(0, &pattern);
  return pattern;
}

}  // namespace vg::infohub
