// Update duplication into the shared update folder, and the progress callbacks to consoles.
#include "infohub/data/patch_wave_thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "infohub/common_exports.h"
#include "infohub/console_send.h"
#include "infohub/data/data_manager.h"
#include "infohub/data/nvu_loader.h"
#include "infohub/home_key.h"
#include "infohub/request_object.h"
#include "infohub/server_connection.h"
#include "nodelink/records.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/system_info.h"
#include "platform/sync/named_objects.h"
#include "protocol/console_events.h"
#include "protocol/is_commands.h"

namespace vg::infohub {
namespace {

using nvupdate::NvuUpdateItem;

constexpr DWORD kRpcAddExceptionFolder = 0x30023;
constexpr DWORD kRpcDeleteExceptionFolder = 0x30025;
// Counts the terminator: a folder text has at most 259 characters.
constexpr std::size_t kFolderChars = 260;
constexpr DWORD kPatternSwitch = 4;
constexpr DWORD kEngineSwitch = 48;
constexpr DWORD kRunAgainNot = 6;  // a result the scheduled thread does not retry
// Used when IncrementalNum is outside 1 to 99.
constexpr DWORD kDefaultKept = 7;

// Option bits the duplication adds.
constexpr DWORD kOptionAlways = 0x82;
constexpr DWORD kOptionNoProduct = nvupdate::kDuplicateNoProduct;
constexpr DWORD kOptionNoCache = nvupdate::kDuplicateNoCache;
constexpr DWORD kOptionUncovered = nvupdate::kDuplicateUncovered;

// Guards g_times as a whole, so a reader gets attempts and pauses from the same setting.
std::mutex g_timesLock;
DuplicationTimes g_times;

// SmartDuplicate as the last run found it (1 at program start); used when VGISOPT.DAT is absent.
std::atomic<DWORD> g_smartDuplicate{1};
// Set when a duplication starts, cleared by the console's cancel.
std::atomic<bool> g_goOn{false};

// What PatchWaveCallback remembers of the running duplication.
struct Progress {
  // Guards the four numbers below. One record serves the process because the named mutex lets one
  // duplication run at a time.
  std::mutex lock;
  // The length of the console's bar: in smart mode five times the announced download, otherwise
  // the announced value. 0 means none was announced yet, and progress is then held back.
  DWORD total = 0;
  // The last percentage reached; an equal one is not sent again.
  DWORD lastPercent = 0;
  // The number of merges, from command 16. It is a divisor, so merge progress is held back while
  // it is 0.
  DWORD diffCount = 0;
  // The merges already finished, from command 19.
  DWORD diffEndCount = 0;
};
Progress g_progress;

}  // namespace

// Besides returning the options it updates g_smartDuplicate, which PatchWaveCallback reads to
// choose its scale, so it has to run before the library starts calling back.
DuplicationOptions ReadDuplicationOptions() {
  DuplicationOptions options{g_smartDuplicate.load(), 1, 7, 1};
  // This holds for a run without the option file; a file that exists is still read below and
  // decides.
  if (common_exports::XwLanguage() == 4) {
    g_smartDuplicate = 0;
    options.smartDuplicate = 0;
  }
  const std::string home = common_exports::HomeDirectory();
  std::error_code error;
  const std::filesystem::path file = std::filesystem::path(home) / "VGISOPT.DAT";
  // Without a home directory the path would be relative to the current folder, so the defaults are
  // returned. A file whose state cannot be read counts as absent.
  if (home.empty() || !std::filesystem::exists(file, error)) return options;
  const auto read = [&file](const char* key, int fallback) {
    return static_cast<DWORD>(platform::ini::readInt(file, "OPTION", key, fallback));
  };
  // A file without this key means 0, whereas a missing file keeps the remembered value.
  options.smartDuplicate = read("SmartDuplicate", 0);
  g_smartDuplicate = options.smartDuplicate;
  options.downloadUncovered = read("DownloadUncovered", 1);
  options.incrementalNum = read("IncrementalNum", 7);
  options.noDuplicateProduct = read("NoDuplicateProduct", 1);
  return options;
}

// DoPTWVDuplicate calls this once it owns the mutex, so a waiting run does not reset the numbers
// of the running one. A cancel that arrived before this point is overwritten by the flag set here.
void BeginDuplicationProgress() {
  std::lock_guard lock(g_progress.lock);
  g_progress.total = 0;
  g_progress.lastPercent = 0;
  g_progress.diffCount = 0;
  g_progress.diffEndCount = 0;
  g_goOn = true;
}

namespace {

// "DownloadCache" under InformationServer, created with 1 when missing.
DWORD ReadDownloadCache() {
  // Each failure on the way answers 1, so only a stored 0 makes the caller add kOptionNoCache.
  auto home = OpenHomeKey();
  if (!home) return 1;
  auto key = home->createSubkey(std::u16string_view(u"InformationServer"));
  if (!key) return 1;
  if (auto value = key->key.dwordValue(std::u16string_view(u"DownloadCache"))) return *value;
  (void)key->key.setDword(std::u16string_view(u"DownloadCache"), 1);
  return 1;
}

// Only opens the key and creates nothing, unlike ReadDownloadCache; a missing key or value reads
// as 0.
DWORD ReadClearCache() {
  auto home = OpenHomeKey();
  auto key = home ? home->openSubkey(std::u16string_view(u"InformationServer"))
                  : Expected<platform::RegistryKey>(fail(2));
  if (!key) return 0;
  auto value = key->dwordValue(std::u16string_view(u"ClearCache"));
  return value ? *value : 0;
}

DWORD WordAt(const BYTE* block, std::size_t offset) {
  DWORD value;
  // The copy works for an offset that is not aligned for a DWORD. The caller makes sure that four
  // bytes are there.
  std::memcpy(&value, block + offset, sizeof value);
  return value;
}
void PutWord(BYTE* block, std::size_t offset, DWORD value) {
  std::memcpy(block + offset, &value, sizeof value);
}

// A text of the profile, ended within its field whatever the console sent.
std::string FieldText(const BYTE* block, std::size_t offset, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(block + offset);
  // A field filled to its last byte is taken whole, so 260 bytes without a terminator give 260
  // characters.
  return std::string(text, ::strnlen(text, size));
}

// The platform word is used only for items of the product class.
struct ItemKind {
  DWORD klass;
  DWORD type;
  DWORD platform;
};
// The first word is the library's class and not the Type of a PatchInfo: product 470 stands here
// with 1 and in the patch-information table with 3. DoPTWVDuplicate counts on exactly four rows
// when it picks the first pattern item by index.
constexpr ItemKind kProgramItems[] = {{1, 470, 5121}, {1, 2, 1}, {1, 21, 1}, {1, 186, 5121}};
// The first row must stay first, because it is the item that gets the smart-duplication action.
constexpr ItemKind kPatternItems[] = {{3, 4, 0}, {3, 2048, 0}, {3, 0x20000400, 0}};
constexpr ItemKind kEngineItems[] = {{2, 16, 0},         {2, 4096, 0},       {2, 0x21080000, 0},
                                     {2, 0x21100000, 0}, {2, 0x21000080, 0}, {2, 32, 0}};

// The wide folder record of the exception-folder requests, at `offset` of a block of `size`.
std::vector<BYTE> FolderBlock(const std::string& folder, std::size_t offset, std::size_t size) {
  // The zeroed block supplies the terminator after at most 259 characters. The size must cover the
  // offset plus 520 bytes: the add request uses offset 4 in 532 bytes, the delete request offset 0
  // in 520.
  std::vector<BYTE> block(size, 0);
  const std::u16string wide = platform::toUtf16(folder);
  const std::size_t chars = std::min(wide.size(), kFolderChars - 1);
  std::memcpy(block.data() + offset, wide.data(), chars * sizeof(char16_t));
  return block;
}

// The console's address text, ended within its 16-character field.
std::string ConsoleAddress(const ConsoleRecord& console) {
  std::size_t length = 0;
  while (length < 15 && console.wszAddress[length] != 0) ++length;
  return platform::toUtf8(std::u16string_view(console.wszAddress, length));
}

// One 0x8009 package to the console; the attempts and pauses of DuplicationTimes.
BOOL SendProgress(const ConsoleRecord& console, DWORD command, DWORD parameter) {
  BYTE package[nodelink::kHeaderSize + 8] = {};
  nodelink::structCommandHeader header{};
  header.CheckID = nodelink::CMD_CHECK_ID;
  header.Command = protocol::CMD_EVENT_BACK_ACTIVE_DUPLICATE;
  header.TotalSize = sizeof package;
  std::memcpy(package, &header, sizeof header);
  PutWord(package, nodelink::kHeaderSize, command);
  PutWord(package, nodelink::kHeaderSize + 4, parameter);
  const std::string address = ConsoleAddress(console);
  // Read once, so a change of the times during sending does not affect this package.
  const DuplicationTimes times = GetDuplicationTimes();
  DWORD attempt = 0;
  BOOL sent = kFalse;
  // With 0 attempts nothing is sent and the result is kFalse.
  while (attempt < times.sendAttempts) {
    ++attempt;
    if (SendDataToConsole(address, console.dwPort, package, sizeof package) == err::kSuccess) {
      sent = kTrue;
      break;
    }
    IsTrace(platform::kTraceLevelError, "PatchWaveCallback Console=%s Port=%ld [%d]", address,
            console.dwPort, attempt);
    // There is no pause after the last attempt: three attempts wait at most twice.
    if (attempt < times.sendAttempts) {
      platform::clock().sleepFor(std::chrono::milliseconds(times.sendPauseMs));
    }
  }
  IsTrace(platform::kTraceLevelInfo, "PatchWaveCallback Console=%s Port=%ld [%d]", address,
          console.dwPort, sent);
  return sent;
}

// The product needs 64 bits: 50000000 * 100 is already more than a DWORD holds. The total must not
// be 0, which the callers check first.
DWORD Percent(std::uint64_t done, DWORD total) {
  return static_cast<DWORD>(done * 100 / total);
}

}  // namespace

void SetDuplicationTimes(const DuplicationTimes& times) {
  std::lock_guard lock(g_timesLock);
  g_times = times;
}

DuplicationTimes GetDuplicationTimes() {
  std::lock_guard lock(g_timesLock);
  return g_times;
}

CPatchWaveThread::CPatchWaveThread(std::shared_ptr<const platform::StopEvent> stopEvent)
    : CBaseThread(std::move(stopEvent)) {}

// Only clears the flag. The running duplication notices it at its next PatchWaveCallback, which
// then answers kFalse; the scheduled run passes no callback and does not look at it.
void CPatchWaveThread::CancelDuplication() { g_goOn = false; }

// The time is stored before the work, so a failed run also counts as the last one performed.
// Retries go on with any error except 6, a failed profile read included.
DWORD CPatchWaveThread::Run() {
  IsTrace(platform::kTraceLevelInfo, "PatchWaveThread start");
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       platform::clock().now().time_since_epoch())
                       .count();
  (void)g_DataMan->Profile().SetPtWvLastPerformTime(static_cast<DWORD>(now));
  structPtWvOption option{};
  (void)g_DataMan->Profile().GetPtWvOption(&option);
  // Retry counts the runs after the first one: 2 allows three runs, and a value above 3 is cut to
  // four runs in all.
  const int retry = std::clamp(static_cast<int>(option.Retry), 0, 3);
  // The delay is given in seconds and a negative one means no wait. The milliseconds fit a DWORD
  // up to 4294967 seconds.
  const int delaySeconds = std::max(static_cast<int>(option.Delay), 0);
  const DWORD delayMs = static_cast<DWORD>(delaySeconds) * 1000;
  int failures = 0;
  DWORD result = DoPatchWave();
  while (result != err::kSuccess && result != kRunAgainNot) {
    if (++failures > retry) break;
    // A stop during the wait ends the retries, and the result of the last run is returned.
    if (IsTerminate(delayMs)) break;
    result = DoPatchWave();
  }
  IsTrace(platform::kTraceLevelInfo, "PatchWaveThread Stop");
  return result;
}

// Builds the same request block a console would send and runs it without callback or console, so
// no progress is reported.
DWORD CPatchWaveThread::DoPatchWave() {
  std::vector<BYTE> request(kDuplicationRequestSize, 0);
  PutWord(request.data(), kDuplicationPattern, kPatternSwitch);
  PutWord(request.data(), kDuplicationEngine, kEngineSwitch);
  structPtWvProfile profile{};
  if (const DWORD read = g_DataMan->Profile().GetPtWvProfile(&profile); read != err::kSuccess) {
    IsTrace(platform::kTraceLevelError, "CPatchWaveThread::DoPatchWave Get Profile Failed [%ld]",
            read);
    return read;
  }
  std::memcpy(request.data(), profile.Bytes, sizeof profile.Bytes);
  // The profile carries the source's passwords as readable text. This copy is cleared as soon as
  // the request has it, and the request itself after the run.
  std::memset(profile.Bytes, 0, sizeof profile.Bytes);
  const DWORD result = DoPTWVDuplicate(request.data(), nullptr, nullptr, nullptr);
  std::fill(request.begin(), request.end(), BYTE{0});
  return result;
}

// The request is also written to: it gets the item count and the final option bits. Failures after
// the start are kept in result instead of returning early, so that impersonation, exception folder
// and connection are undone on each path.
DWORD CPatchWaveThread::DoPTWVDuplicate(BYTE* request, nvupdate::NvuProgressCallback callback,
                                        void* data, const WCHAR* console) {
  // 1. Options, source, target folder and items.
  const DuplicationOptions options = ReadDuplicationOptions();
  // The source record below points into these strings, so they have to stay unchanged until the
  // library call has returned.
  const std::string sourceText = FieldText(request, 0, 1028);
  std::string texts[5];
  // Five fields of 260 bytes follow the 1028 bytes of the source path; the last one ends at 2328,
  // where the number words begin.
  const std::size_t textOffsets[5] = {1028, 1288, 1548, 1808, 2068};
  for (int i = 0; i < 5; ++i) texts[i] = FieldText(request, textOffsets[i], 260);
  nvupdate::NvuSourceInfo source{};
  source.folder = sourceText.c_str();
  source.user = texts[0].c_str();
  source.password = texts[1].c_str();
  source.proxyUser = texts[2].c_str();
  source.proxyPassword = texts[3].c_str();
  source.proxyServer = texts[4].c_str();
  source.useProxy = WordAt(request, 2328);
  source.proxyPort = WordAt(request, 2332);
  source.shareWord1 = WordAt(request, 2336);
  source.shareWord2 = WordAt(request, 2340);
  const std::string shared = common_exports::SharedUpdateFolder().string();
  // Handed to the items by address, so it must live as long as they do, as must the folder text it
  // points to.
  nvupdate::NvuTargetInfo target{shared.c_str(), nullptr, nullptr, 0, 0};
  const DWORD language = common_exports::XwLanguage();
  const bool patterns = WordAt(request, kDuplicationPattern) != 0;
  const bool engines = WordAt(request, kDuplicationEngine) != 0;
  std::vector<NvuUpdateItem> items;
  const auto add = [&](const ItemKind& kind) {
    NvuUpdateItem item{};
    item.klass = kind.klass;
    item.type = kind.type;
    // Only program items carry language and platform; patterns and engines keep their initial
    // values.
    if (kind.klass == nvupdate::kClassProduct) {
      item.language = language;
      item.platform = kind.platform;
    }
    nvupdate::setTarget(item, &target);
    items.push_back(item);
  };
  // Program items are listed in any case. NoDuplicateProduct leaves them in and adds an option bit
  // instead.
  for (const auto& kind : kProgramItems) add(kind);
  if (patterns) {
    for (const auto& kind : kPatternItems) add(kind);
    // Index 4 is the first pattern item, because the four program items come before it at 0 to 3.
    if (options.smartDuplicate != 0) items[4].action = nvupdate::kActionKeepPatterns;
  }
  if (engines) {
    for (const auto& kind : kEngineItems) add(kind);
  }
  // 4 items with both switches off, 7 with patterns, 10 with engines and 13 with both.
  const DWORD count = static_cast<DWORD>(items.size());
  PutWord(request, kDuplicationItemCount, count);

  // 2. Option bits.
  structPtWvOption ptwvOption{};
  (void)g_DataMan->Profile().GetPtWvOption(&ptwvOption);
  // The caller's bits are kept; the settings here only add to them.
  DWORD bits = WordAt(request, kDuplicationOptions) | kOptionAlways | ptwvOption.SockOption;
  if (options.noDuplicateProduct != 0) bits |= kOptionNoProduct;
  if (ReadDownloadCache() == 0) bits |= kOptionNoCache;
  // All three conditions are needed: without pattern items the bit is left out even if both
  // options are on.
  if (options.smartDuplicate != 0 && options.downloadUncovered != 0 && patterns) {
    bits |= kOptionUncovered;
  }
  PutWord(request, kDuplicationOptions, bits);

  // 3. The local scan server leaves the shared folder alone while files arrive.
  CConnectClient local;
  const auto computer = platform::computerName();
  const bool localOpen =
      computer && local.InitConnection(computer->c_str(), nodelink::kServerTypeWindows, true) ==
                      err::kSuccess;
  // A local server that cannot be reached does not stop the duplication; steps 3 and 7 are then
  // left out.
  if (localOpen) {
    auto block = FolderBlock(shared, 4, 4 + kFolderChars * 2 + 8);
    const DWORD added = local.IO(kRpcAddExceptionFolder, block.data(),
                                 static_cast<DWORD>(block.size()));
    if (added == err::kSuccess) {
      IsTrace(platform::kTraceLevelInfo,
              "CPatchWaveThread::DoPTWVDuplicate RPCFN_ENG_AddVirusScanExceptionFolder Success");
    } else {
      IsTrace(platform::kTraceLevelError,
              "CPatchWaveThread::DoPTWVDuplicate RPCFN_ENG_AddVirusScanExceptionFolder Failed [%ld]",
              added);
    }
  }

  // 4. A share source is reached as the service account.
  bool impersonated = false;
  // Searching backwards from position 0 is a test for a leading double backslash. For such a
  // source the two share words of the request are replaced.
  if (sourceText.rfind("\\\\", 0) == 0) {
    source.shareWord1 = 1;
    source.shareWord2 = 1;
    // A failure is only traced and the run goes on under the current account. The flag makes sure
    // that step 6 reverts only what was really done.
    if (const DWORD as = common_exports::SvcImpersonateUser(); as != err::kSuccess) {
      IsTrace(platform::kTraceLevelError,
              "CPatchWaveThread::DoPTWVDuplicate DUDU_SvcImpersonateUser Failed [%ld]", as);
    } else {
      impersonated = true;
    }
  }

  // 5. One duplication at a time, also across processes.
  DWORD result = err::kSuccess;
  auto mutex = platform::NamedMutex::create(kDuplicationMutexName, false);
  if (!mutex) {
    // The code goes on to the clean-up and the log like any other result.
    result = mutex.code();
  } else {
    const DWORD waited = platform::waitOne(*mutex, GetDuplicationTimes().mutexWaitMs);
    // An abandoned mutex also belongs to this thread now: its former owner ended without releasing
    // it. It is used and released as usual.
    if (waited != platform::kWaitObject0 && waited != platform::kWaitAbandoned0) {
      result = kDuplicationBusy;
    } else {
      BeginDuplicationProgress();
      const std::string home = common_exports::HomeDirectory();
      // Remembers whether this run's own load succeeded, so that the free further down matches it.
      bool bound = false;
      if (!home.empty()) {
        IsTrace(platform::kTraceLevelInfo, "CPatchWaveThread::DoPTWVDuplicate: set XW path [%s]",
                home);
        bound = nvu::NvuLoadLibrary(nullptr) == 1;
        if (!bound) IsTrace(platform::kTraceLevelError, "Load XW failed");
        // The library takes its work folder from the property; the process's current folder,
        // which every other thread's relative paths depend on, is left alone.
        (void)nvu::NvuSetPropertyEx("PatchWavePath", home.c_str(), 0);
        // KeptPatternMaxCount is taken from IncrementalNum if that lies in 1 to 99; 0 or 100 gives
        // 7.
        if (options.smartDuplicate != 0) {
          const DWORD kept = options.incrementalNum >= 1 && options.incrementalNum <= 99
                                 ? options.incrementalNum
                                 : kDefaultKept;
          IsTrace(platform::kTraceLevelInfo, "CPatchWaveThread::DoPTWVDuplicate: KeptPatternMaxCount %d",
                  kept);
          (void)nvu::NvuSetPropertyEx("KeptPatternMaxCount", std::to_string(kept).c_str(), 0);
        }
      }
      // The context serves the duplication and the cache clearing, so it is released after both
      // and before the library is freed.
      const nvu::Word context = nvu::NvuCreateContext(0);
      // This result decides the return value and the log entry; the clean-up after it does not
      // change it.
      result = nvu::NvuDuplicateEx(items.data(), count, &source, bits, callback, data, context, 0);
      IsTrace(platform::kTraceLevelInfo, "NvuDuplicateEx(): %d", result);
      (void)ReadClearCache();
      (void)nvu::NvuClearCacheEx(context);
      nvu::NvuReleaseContext(context);
      if (bound) nvu::NvuFreeLibrary();
      (void)mutex->release();
    }
  }

  // 6.–8. Undo, log, let the local scan server scan the folder again.
  if (impersonated) {
    // Done before the log entry and the second request to the local server, which therefore run
    // under the service's own account again. A failure is traced and leaves the result alone.
    if (const DWORD reverted = common_exports::SvcRevertToSelf(); reverted != err::kSuccess) {
      IsTrace(platform::kTraceLevelError, "CPatchWaveThread::DoPTWVDuplicate RevertToSelf Failed[%ld]",
              reverted);
    }
  }
  (void)WriteAgentLog(console, nullptr, nullptr, protocol::CMD_PTWV_DUPLICATE, result, nullptr, 0);
  // Runs whatever the duplication's result was, also when another one was busy. The folder starts
  // at offset 0 here, without the leading word of the add request.
  if (localOpen) {
    auto block = FolderBlock(shared, 0, kFolderChars * 2);
    const DWORD removed = local.IO(kRpcDeleteExceptionFolder, block.data(),
                                   static_cast<DWORD>(block.size()));
    if (removed == err::kSuccess) {
      IsTrace(platform::kTraceLevelInfo,
              "CPatchWaveThread::DoPTWVDuplicate RPCFN_ENG_AddVirusScanExceptionFolder Reset Success");
    } else {
      IsTrace(platform::kTraceLevelError,
              "CPatchWaveThread::DoPTWVDuplicate RPCFN_ENG_AddVirusScanExceptionFolder Failed [%ld]",
              result);
    }
    // The same connection stayed open during the whole duplication for both requests.
    local.CloseConnection();
  }
  IsTrace(platform::kTraceLevelInfo,
          "CPatchWaveThread::DoPTWVDuplicate NvuDuplicateEx Count=%d nOption=%d pattern=%d "
          "engine=%d [%ld]",
          count, bits, WordAt(request, kDuplicationPattern), WordAt(request, kDuplicationEngine),
          result);
  return result;
}

DWORD StartScheduledDuplication(std::shared_ptr<const platform::StopEvent> stopEvent) {
  // The nothrow form gives null, which becomes an error code for the caller. The object is deleted
  // here only if the thread did not start; after a successful start this function no longer
  // touches it.
  auto* thread = new (std::nothrow) CPatchWaveThread(std::move(stopEvent));
  if (thread == nullptr) return err::kNotEnoughMemory;
  const DWORD started = thread->CreateThread();
  if (started != err::kSuccess) delete thread;
  return started;
}

// data must point to the ConsoleRecord that gets the events. kFalse is the answer to bad pointers,
// a cancel or a failed send; events that are only recorded or held back answer kTrue so that the
// duplication goes on.
BOOL PatchWaveCallback(DWORD command, DWORD* parameter, void* data) {
  if (data == nullptr || parameter == nullptr) {
    IsTrace(platform::kTraceLevelError, "PatchWaveCallback BadReadPtr");
    return kFalse;
  }
  if (!g_goOn.load()) {
    IsTrace(platform::kTraceLevelInfo, "PatchWaveCallback User Cancel callback return FALSE");
    return kFalse;
  }
  const ConsoleRecord& console = *static_cast<const ConsoleRecord*>(data);
  const DWORD value = *parameter;
  DWORD sendCommand = command;
  DWORD sendValue = value;
  {
    // The lock ends with this block, before SendProgress, whose attempts and pauses can take long.
    std::lock_guard lock(g_progress.lock);
    Progress& p = g_progress;
    if (g_smartDuplicate.load() != 0) {
      switch (command) {
        case 4:
          p.diffCount = 0;
          p.diffEndCount = 0;
          p.lastPercent = 0;
          // The download fills the first fifth of the bar and the merges the rest: an announced
          // 200 makes a total of 1000, and a finished download stands at 20 percent. The earlier
          // counts are cleared for the new set.
          p.total = value * 5;
          sendValue = p.total;
          break;
        case 5: {
          if (p.total == 0) return kTrue;  // progress before its total: nothing to show
          const DWORD percent = Percent(value, p.total);
          if (percent == p.lastPercent) return kTrue;
          p.lastPercent = percent;
          break;
        }
        case 6:
          // The set has landed, merges included: the bar's end, also for a set without
          // incremental patterns, whose download alone fills a fifth of it.
          p.lastPercent = 100;
          break;
        // The two counts are only stored for the share computed at command 18; the console does
        // not see them.
        case 16: p.diffCount = value; return kTrue;
        case 19: p.diffEndCount = value; return kTrue;
        case 18: {
          if (p.total == 0 || p.diffCount == 0) return kTrue;
          // The value is the percentage of the current merge. With 4 merges, 1 finished and the
          // next at 50, (0.5 + 1) * 0.8 / 4 + 0.2 is 0.5, so a total of 1000 gives 500.
          const double share =
              (value * 0.01 + p.diffEndCount) * 0.8 / p.diffCount + 0.2;
          const auto merged = static_cast<DWORD>(share * p.total);
          const DWORD percent = Percent(merged, p.total);
          if (percent == p.lastPercent) return kTrue;
          p.lastPercent = percent;
          // Sent as ordinary progress, so the console sees one continuous bar for download and
          // merges.
          sendCommand = 5;
          sendValue = merged;
          break;
        }
        // Smart mode drops other commands, while the plain mode below passes them on unchanged.
        default: return kTrue;
      }
      IsTrace(platform::kTraceLevelInfo,
              "PatchWaveCallback cmd=%d lparm=%d uDiffCount=%d, uDiffEndCount=%d, download "
              "progress=%d",
              sendCommand, sendValue, p.diffCount, p.diffEndCount, p.lastPercent);
    } else {
      if (command == 4) {
        p.total = value;
        p.lastPercent = 0;
      } else if (command == 5) {
        if (p.total == 0) return kTrue;  // progress before its total: nothing to show
        // Whole percentages limit the traffic: with a total of 200, the values 100 and 101 are
        // both 50 percent, and the second is not sent.
        const DWORD percent = Percent(value, p.total);
        if (percent == p.lastPercent) return kTrue;
        p.lastPercent = percent;
      }
      IsTrace(platform::kTraceLevelInfo, "PatchWaveCallback cmd=%d lparm=%d, download progress=%d",
              command, value, p.lastPercent);
    }
  }
  return SendProgress(console, sendCommand, sendValue);
}

// Sends one package per server name and does not repeat a failed send, unlike SendProgress.
BOOL PatchWaveGetServer(const char* server, void* data) {
  if (data == nullptr || server == nullptr) return kFalse;
  const ConsoleRecord& console = *static_cast<const ConsoleRecord*>(data);
  BYTE package[nodelink::kHeaderSize + 1024] = {};
  nodelink::structCommandHeader header{};
  header.CheckID = nodelink::CMD_CHECK_ID;
  header.Command = protocol::CMD_EVENT_BACK_PATCH_WAVE_GET_SERVER;
  header.TotalSize = sizeof package;
  std::memcpy(package, &header, sizeof header);
  // At most 1023 bytes are copied into the zeroed 1024-byte area, so the text is always
  // terminated.
  std::memcpy(package + nodelink::kHeaderSize, server, ::strnlen(server, 1023));
  const std::string address = ConsoleAddress(console);
  const DWORD sent = SendDataToConsole(address, console.dwPort, package, sizeof package);
  IsTrace(platform::kTraceLevelInfo, "PatchWaveGetServer Console=%s Port=%ld [%d]", address,
          console.dwPort, sent);
  return sent == err::kSuccess ? kTrue : kFalse;
}

// The data part holds 256 wide characters, which are 512 bytes, then the percentage in one byte
// and a last byte that stays 0. A null text sends an empty one.
DWORD RemoteSetupStatus(const WCHAR* text, DWORD percent, ConsoleRecord* console) {
  if (console == nullptr) return err::kInvalidParameter;
  BYTE package[nodelink::kHeaderSize + 514] = {};
  nodelink::structCommandHeader header{};
  header.CheckID = nodelink::CMD_CHECK_ID;
  header.Command = protocol::CMD_EVENT_BACK_REMOTE_INSTALL_STATUS;
  header.TotalSize = sizeof package;
  std::memcpy(package, &header, sizeof header);
  std::u16string_view info;
  if (text != nullptr) {
    std::size_t length = 0;
    while (length < 256 && text[length] != 0) ++length;
    // A text of 256 characters or more fills the field completely and then has no terminator in
    // the package.
    info = std::u16string_view(text, length);
  }
  std::memcpy(package + nodelink::kHeaderSize, info.data(), info.size() * sizeof(char16_t));
  package[nodelink::kHeaderSize + 512] = static_cast<BYTE>(percent);
  const std::string address = ConsoleAddress(*console);
  const DWORD sent = SendDataToConsole(address, console->dwPort, package, sizeof package);
  IsTrace(platform::kTraceLevelInfo,
          "CALLBACK RemoteSetupStatus Console=%s Port=%d Info=%s Percent=%d [%ld]", address,
          console->dwPort, platform::toUtf8(info), percent, sent);
  return sent;
}

}  // namespace vg::infohub
