// Hot-fix distribution: the watcher, the run state and the result log.
#include "infohub/hot_fix.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "common/file_signature.h"
#include "infohub/common_exports.h"
#include "infohub/data/data_manager.h"
#include "infohub/home_key.h"
#include "infohub/request_object.h"
#include "infohub/server_connection.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/nvupdate/set_verification.h"
#include "platform/os/ini.h"
#include "platform/os/system_info.h"
#include "platform/registry/registry.h"

namespace vg::infohub {
namespace {

// Watches the HotFix folder, checks a dropped set against its signed manifest and asks the target
// servers by RPC to start it. The watcher thread waits for a change, then for a quiet period, and
// processes HotFix.ini under HotFixLock. A request raises a counter in the shared CHotFix state
// and lowers it again when it fails; a flag there marks this machine as a target too. DoHotFix
// later reads both and runs the local hot fix. Failed requests and refused sets go to the event
// log, server steps to a result log that a registry switch enables.
constexpr std::size_t kPathChars = 260;
// Compared with whole minutes by "greater than", so the wait ends at six full minutes, not five.
constexpr std::int64_t kOwnRunWaitMinutes = 5;

// Reads platform::clock(), the same source as the quiet-period wait, so both follow one clock.
std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             platform::clock().now().time_since_epoch())
      .count();
}

std::string LocalTimeText() {
  const std::time_t now = static_cast<std::time_t>(NowSeconds());
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
  return text;
}

// A missing key reads as 0, which the version check takes as "no requirement".
DWORD IniNumber(const std::filesystem::path& file, const char* section, const char* key) {
  return static_cast<DWORD>(platform::ini::readInt(file, section, key, 0));
}

// A relative path below HotFix with no part that leaves it.
bool SafeRelative(std::string_view text) {
  // No path given means the HotFix folder itself.
  if (text.empty()) return true;
  const std::filesystem::path rel(std::string{text});
  if (rel.is_absolute()) return false;
  // Compares whole path parts, so "a..b" passes, while "a/../b" is refused even though it would
  // end inside the folder.
  for (const auto& part : rel)
    if (part == "..") return false;
  return true;
}

std::string ServerName(const structServerName& server) { return ServerNameText(server); }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Gives -1 for a character that is no hex digit, so callers must test the sign before they shift
// the value.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Compares the full relative path and its case: "HotFix.ini" is exempt, but "sub/HotFix.ini"
// belongs to the set and must be listed in the manifest.
bool IsHotFixSetFile(std::string_view relative) {
  // The description and the lock file of its rewrites change on the server.
  return relative != "HotFix.ini" && relative != "HotFix.ini.lock" &&
         relative != kHotFixManifestName && relative != kHotFixSignatureName;
}

namespace {

// The cached "WriteHotFixResult" switch: -1 not read yet.
std::mutex g_logLock;
// Guarded by g_logLock together with g_logFile; 0 and 1 are the cached answers, kept until the
// next run starts.
int g_writeHotFixResult = -1;
std::filesystem::path g_logFile;

}  // namespace

std::filesystem::path HotFixFolder() { return common_exports::ProgramFolder() / "HotFix"; }

std::filesystem::path GetHotFixIniPath() { return HotFixFolder() / "HotFix.ini"; }

bool GetHotFixInfo(RPCPARAM_DoHotFixInfo* info, std::filesystem::path* ntPath,
                   std::filesystem::path* nwPath) {
  return ReadHotFixInfo(GetHotFixIniPath(), HotFixFolder(), info, ntPath, nwPath);
}

// The version numbers are filled before the paths are checked, so a false result can still leave
// `info` changed. Callers must go by the return value.
bool ReadHotFixInfo(const std::filesystem::path& file, const std::filesystem::path& folder,
                    RPCPARAM_DoHotFixInfo* info, std::filesystem::path* ntPath,
                    std::filesystem::path* nwPath) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return false;
  if (info != nullptr) {
    info->NTEngineVersionMaj = IniNumber(file, "NTEngine", "VersionMaj");
    info->NTEngineVersionMin = IniNumber(file, "NTEngine", "VersionMin");
    info->NTProductVersion = IniNumber(file, "NTProduct", "Version");
    info->NWEngineVersionMaj = IniNumber(file, "NWEngine", "VersionMaj");
    info->NWEngineVersionMin = IniNumber(file, "NWEngine", "VersionMin");
    info->NWProductVersion = IniNumber(file, "NWProduct", "Version");
    info->PatternVersion = IniNumber(file, "PATTERN", "Version");
  }
  // A null `out` means the caller does not want that folder, and its path is then not checked.
  // Otherwise Path "NT\x64" becomes <folder>/NT/x64.
  const auto pathOf = [&](const char* section, std::filesystem::path* out) {
    if (out == nullptr) return true;
    std::string sub = platform::ini::readString(file, section, "Path", "");
    std::replace(sub.begin(), sub.end(), '\\', '/');
    if (!SafeRelative(sub)) return false;
    *out = sub.empty() ? folder : folder / sub;
    // The limit applies to the joined path, not to the value in the ini file: 259 characters pass,
    // 260 do not.
    return out->native().size() < kPathChars;
  };
  // When the NT path fails, the NW path is not evaluated and `nwPath` stays as it was.
  return pathOf("NT", ntPath) && pathOf("NW", nwPath);
}

Expected<std::vector<HotFixManifestEntry>> ParseHotFixManifest(std::string_view text) {
  std::vector<HotFixManifestEntry> entries;
  // Holds normalized paths, so that two spellings of one file count as a repeat.
  std::set<std::string> seen;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack its line break; the rest then becomes empty and the loop ends after
    // this line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    // 64 hex digits, the blank at index 64 and at least one more character make 66. This test also
    // keeps the fixed indexes below within the line.
    if (line.size() < 66 || line[64] != ' ') return fail(err::kInvalidData);
    HotFixManifestEntry entry;
    for (std::size_t i = 0; i < 32; ++i) {
      const int high = HexValue(line[2 * i]);
      const int low = HexValue(line[2 * i + 1]);
      if (high < 0 || low < 0) return fail(err::kInvalidData);
      // Two digits make one byte, the high one first: "af" gives 10 << 4 | 15 = 175.
      entry.sha256[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    // For "<hash>  a.exe" this leaves " a.exe"; the second blank is taken off next.
    std::string_view path = line.substr(65);
    // As sha256sum writes it: a second blank, or '*' for binary mode.
    if (!path.empty() && (path.front() == '*' || path.front() == ' ')) path.remove_prefix(1);
    // A blank still in front here would belong to the file name, and such names are refused.
    // Backslashes are refused too, since '/' is the manifest's only separator.
    if (path.empty() || path.front() == ' ' || path.find('\\') != std::string_view::npos ||
        path.find('\0') != std::string_view::npos)
      return fail(err::kInvalidData);
    const std::filesystem::path rel{std::string(path)};
    if (rel.is_absolute()) return fail(err::kInvalidData);
    // An empty part comes from a trailing '/', which would name a folder instead of a file.
    for (const auto& part : rel)
      if (part == ".." || part == "." || part.empty()) return fail(err::kInvalidData);
    // Brings "a//b" to "a/b", the form in which VerifyHotFixSet spells the files it finds. Without
    // it a listed file could be reported as unlisted.
    entry.path = rel.lexically_normal().generic_string();
    // One bad line rejects the whole manifest; entries read so far are not returned.
    if (!seen.insert(entry.path).second) return fail(err::kInvalidData);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Works in both directions: first each listed file must exist with its hash, then each file found
// must be listed. The first failed check ends it and gives its reason.
DWORD VerifyHotFixSet(const std::filesystem::path& folder, std::string* why) {
  const auto refuse = [&](std::string reason) {
    if (why != nullptr) *why = std::move(reason);
    return kHotFixNotSigned;
  };
  std::ifstream stream(folder / kHotFixManifestName, std::ios::binary);
  if (!stream) return refuse("no manifest");
  std::ostringstream buffer;
  buffer << stream.rdbuf();
  // The signature check and the parser both use this one copy, so the entries come from exactly
  // the bytes that were verified, even if the file changes meanwhile.
  const std::string manifest = buffer.str();
  if (const auto checked = nvupdate::verifySignature(manifest, folder / kHotFixSignatureName,
                                                     common::signatureSettings().publicKeyFile);
      !checked)
    return refuse("the manifest's signature does not verify");
  // Parsed only after the signature has verified.
  auto entries = ParseHotFixManifest(manifest);
  if (!entries) return refuse("the manifest is malformed");
  std::set<std::string> listed;
  for (const auto& entry : *entries) {
    std::error_code error;
    const std::filesystem::path file = folder / entry.path;
    // is_regular_file follows links, so links are refused first; otherwise the hash would be taken
    // from a target that may lie outside the folder.
    if (std::filesystem::is_symlink(file, error) || !std::filesystem::is_regular_file(file, error))
      return refuse("missing file " + entry.path);
    const auto digest = nvupdate::fileSha256(file);
    if (!digest || *digest != entry.sha256) return refuse("altered file " + entry.path);
    listed.insert(entry.path);
  }
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    // Folders are not listed in the manifest; only what they contain is compared.
    if (it->is_directory(error)) continue;
    const std::string relative = it->path().lexically_relative(folder).generic_string();
    if (IsHotFixSetFile(relative) && !listed.contains(relative))
      return refuse("unlisted file " + relative);
  }
  // A listing that broke off may have missed files, so it counts as a failure and not as the end
  // of the folder.
  if (error) return refuse("the folder cannot be read");
  return 0;
}

// Gives major * 100 + two-digit minor: "5.80.1" gives 5 * 100 + 80 = 580, and "12.05" gives 1205.
// Without digits after the dot the minor is 0, so "5." gives 500.
int ProductVersionNumber(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return -1;
  int major = 0;
  for (char c : text.substr(0, dot)) {
    if (c < '0' || c > '9') break;
    major = major * 10 + (c - '0');
    // Stops long digit runs before the multiplications can overflow an int.
    if (major > 100000) return -1;
  }
  int minor = 0;
  int digits = 0;
  // Looks at no more than two characters: for "5.8.1" it sees "8.", stops at the dot and leaves
  // one digit, which then counts as 80.
  for (char c : text.substr(dot + 1, 2)) {
    if (c < '0' || c > '9') break;
    minor = minor * 10 + (c - '0');
    ++digits;
  }
  if (digits == 1) minor *= 10;
  return major * 100 + minor;
}

// Asks the server itself over a connection of its own. A server that cannot be reached or does not
// answer counts as not matching, so it gets no hot fix.
bool CheckHotFixProgramVersion(const structServerName& server, DWORD required) {
  if (required == 0) return true;
  const std::string name = ServerName(server);
  // IO uses the block in place: the zeroed buffer goes in, and the version is read from it
  // afterwards.
  std::vector<BYTE> block(668, 0);
  CConnectClient connection;
  DWORD result = connection.InitConnection(name.c_str(), server.ServerType, true);
  if (result == err::kSuccess)
    result = connection.IO(kGetServerInfoRequest, block.data(), static_cast<DWORD>(block.size()));
  if (result != err::kSuccess) {
    IsTrace(platform::kTraceLevelError, "CheckHotFixProgramVersion: [%s] Get server info failed=[%d]",
            name, static_cast<LONG>(result));
    return false;
  }
  const char* text = reinterpret_cast<const char*>(block.data()) + 24;
  // strnlen bounds the read to 64 characters in case the reply has no terminating zero there.
  const std::string version(text, ::strnlen(text, 64));
  IsTrace(platform::kTraceLevelInfo, "CheckHotFixProgramVersion: [%s] version[%s]", name, version);
  const int own = ProductVersionNumber(version);
  // The sign is tested before the cast, since -1 would turn into a huge DWORD. The match is exact:
  // a newer version is refused like an older one.
  const bool ok = own >= 0 && static_cast<DWORD>(own) == required;
  IsTrace(platform::kTraceLevelInfo,
          "CheckHotFixProgramVersion: [%s] new_version=[%d], old_version=[%d], bOK=[%d]", name,
          static_cast<LONG>(required), own, ok ? 1 : 0);
  return ok;
}

std::filesystem::path HotFixResultLogPath() {
  const std::string home = common_exports::HomeDirectory();
  return (home.empty() ? common_exports::ProgramFolder() : std::filesystem::path(home)) /
         "HotFixResult.log";
}

// The lock covers the cached switch, the cached path and the file writes, so entries from several
// threads do not mix.
DWORD LogHotFixResult(const char* serverName, DWORD code, DWORD result) {
  std::lock_guard lock(g_logLock);
  if (serverName == nullptr) {
    // A new run reads the switch and the home folder again.
    g_writeHotFixResult = -1;
    g_logFile.clear();
    IsTrace(platform::kTraceLevelInfo, "LogHotFixResult: start to record.");
  } else {
    IsTrace(platform::kTraceLevelInfo, "LogHotFixResult: server[%s], command[0x%08X], return[%d]",
            serverName, code, static_cast<LONG>(result));
  }
  // The switch is set to 0 before the registry is read, so a missing key or value leaves the log
  // off until the next run starts, without further registry reads.
  if (g_writeHotFixResult < 0) {
    g_writeHotFixResult = 0;
    if (auto home = OpenHomeKey()) {
      if (auto key = home->openSubkey(std::u16string_view(u"InformationServer")))
        g_writeHotFixResult =
            key->dwordValue(std::u16string_view(u"WriteHotFixResult")).valueOr(0) == 1 ? 1 : 0;
    }
    IsTrace(platform::kTraceLevelInfo, "LogHotFixResult: g_iWriteHotFixResult[%d]",
            g_writeHotFixResult);
  }
  if (g_writeHotFixResult != 1) return 0;
  if (g_logFile.empty()) g_logFile = HotFixResultLogPath();
  const std::string now = LocalTimeText();
  if (serverName == nullptr) {
    (void)platform::ini::writeString(g_logFile, "RESULT", std::nullopt, std::nullopt);
    (void)platform::ini::writeString(g_logFile, "RESULT", "StartTime", now);
  } else {
    const char* step = code == RPCFN_DoHotFix ? "start hotfix process:" : "copy hotfix files:";
    // The longest text, with an 11-character negative number, has 32 characters and fits the
    // buffer.
    char outcome[48] = "success";
    if (result != 0)
      std::snprintf(outcome, sizeof outcome, "failed. Error code=[%d]", static_cast<int>(result));
    const std::string value = std::string(step) + " " + outcome;
    // A name that cannot be a key (line breaks, '=', '[') is written in a safe form.
    std::string key = serverName;
    for (char& c : key)
      if (c == '=' || c == '\r' || c == '\n' || c == '[' || c == ';') c = '_';
    (void)platform::ini::writeString(g_logFile, "RESULT", key, value);
    IsTrace(platform::kTraceLevelInfo, "LogHotFixResult: [%s][%s]", key, value);
  }
  (void)platform::ini::writeString(g_logFile, "RESULT", "EndTime", now);
  // EndTime was just written again with this entry, so it shows the time of the latest record and
  // not a separate end of the run.
  return 0;
}

// Does nothing while the data manager does not exist. A null server leaves the record's server
// zeroed, as for errors that concern the whole set.
void RecordHotFixEvent(DWORD result, const structServerName* server) {
  if (g_DataMan.get() == nullptr) return;
  AgentLogRecord record{};
  if (server != nullptr) record.Server1 = *server;
  record.dwCommand = kHotFixEventCode;
  record.dwResult = result;
  (void)g_DataMan->AgentLog().Add(&record);
}

// ---- Run state --------------------------------------------------------------------------------

CHotFix::CHotFix() = default;

// Also stamps the time, which restarts the six-minute limit in DoHotFix.
void CHotFix::IncHotFixCounter() {
  std::lock_guard lock(*this);
  m_lastChange = NowSeconds();
  ++m_nCounter;
  IsTrace(platform::kTraceLevelInfo, "CHotFix::IncHotFixCounter m_nCounter = %d", m_nCounter);
}

void CHotFix::DecHotFixCounter() {
  std::lock_guard lock(*this);
  m_lastChange = NowSeconds();
  // Stays at 0 when there is nothing to take off, so a surplus decrement cannot cancel a later
  // increment.
  if (m_nCounter > 0) --m_nCounter;
  IsTrace(platform::kTraceLevelInfo, "CHotFix::DecHotFixCounter m_nCounter = %d", m_nCounter);
}

// Leaves the change time alone: with no server outstanding, the next DoHotFix runs the hot fix at
// once.
void CHotFix::HotFixAgent() {
  std::lock_guard lock(*this);
  m_flag = true;
  IsTrace(platform::kTraceLevelInfo, "CHotFix::HotFixAgent Set Flag On");
}

void CHotFix::Reset() {
  std::lock_guard lock(*this);
  m_lastChange = 0;
  m_nCounter = 0;
  m_flag = false;
}

LONG CHotFix::Counter() {
  std::lock_guard lock(*this);
  return m_nCounter;
}

bool CHotFix::Flag() {
  std::lock_guard lock(*this);
  return m_flag;
}

void CHotFix::SetRunner(Runner runner) {
  std::lock_guard lock(*this);
  m_runner = std::move(runner);
}

// Decides and clears the state under the lock, then runs the hot fix after releasing it. Counter
// changes from other threads are thus not held up by a long run.
void CHotFix::DoHotFix() {
  Runner runner;
  {
    std::lock_guard lock(*this);
    // The whole time since the last change counts, not its minutes within the hour.
    const std::int64_t minutes = (NowSeconds() - m_lastChange) / 60;
    // With servers still counted, 359 seconds give 5 minutes and keep waiting, while 360 seconds
    // give 6 and are due.
    const bool due = m_flag && (m_nCounter <= 0 || minutes > kOwnRunWaitMinutes);
    if (!due) return;
    // Cleared before the run, so a second caller finds the flag off and does not start the same
    // hot fix again.
    m_lastChange = 0;
    m_nCounter = 0;
    m_flag = false;
    runner = m_runner;
  }
  IsTrace(platform::kTraceLevelInfo, "CHotFix::DoHotFix Start");
  const DWORD result = runner ? runner() : common_exports::HotFix();
  if (result != 0) {
    structServerName local{};
    const std::string computer = platform::computerName().valueOr(std::string());
    // Copies at most one character less than the field holds; the zeroed structure supplies the
    // terminator.
    std::memcpy(local.szServerName, computer.data(),
                std::min<std::size_t>(computer.size(), sizeof(local.szServerName) - 1));
    RecordHotFixEvent(result, &local);
  }
  IsTrace(platform::kTraceLevelInfo, "CHotFix::DoHotFix Stop [%ld]", static_cast<LONG>(result));
}

CHotFix& HotFixState() {
  // Built at the first call; the language makes this initialization thread-safe.
  static CHotFix state;
  return state;
}

std::mutex& HotFixLock() {
  static std::mutex lock;
  return lock;
}

// ---- Watcher ----------------------------------------------------------------------------------

CHotFixThread::CHotFixThread(std::shared_ptr<const platform::StopEvent> stopEvent)
    : CBaseThread(std::move(stopEvent)) {}

// Adds the watch before listing the subfolders, so that one created in between is either listed
// here or reported as an event. inotify watches a single folder, hence the recursion.
void CHotFixThread::AddWatches(const std::filesystem::path& folder) {
  constexpr uint32_t kMask = IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_TO |
                             IN_MOVED_FROM | IN_MODIFY | IN_ATTRIB;
  const int watch = ::inotify_add_watch(m_inotify, folder.c_str(), kMask | IN_ONLYDIR);
  if (watch < 0) return;
  // inotify returns the same number when a folder is already watched, so a folder met twice keeps
  // one entry.
  if (std::none_of(m_watches.begin(), m_watches.end(),
                   [&](const auto& known) { return known.first == watch; }))
    m_watches.emplace_back(watch, folder);
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) AddWatches(it->path());
  }
}

bool CHotFixThread::OpenWatch() {
  // Allows a second call, as Run makes when all watches are gone, without leaking the old
  // descriptor.
  CloseWatch();
  const std::filesystem::path folder = HotFixFolder();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // Only the service may write what is pushed to every scan server and run.
  ::chmod(folder.c_str(), 0700);
  m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (m_inotify < 0) return false;
  AddWatches(folder);
  if (m_watches.empty()) {
    CloseWatch();
    return false;
  }
  return true;
}

void CHotFixThread::CloseWatch() {
  // Closing the descriptor drops its watches in the kernel too, so the list must be emptied with
  // it.
  if (m_inotify >= 0) ::close(m_inotify);
  m_inotify = -1;
  m_watches.clear();
}

// Relies on the non-blocking descriptor: it reads until nothing is pending, and read then fails
// instead of waiting.
bool CHotFixThread::DrainWatch() {
  bool changed = false;
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(m_inotify, buffer, sizeof buffer);
    if (got <= 0) break;
    changed = true;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Events vary in length: the name follows the fixed header, and `len` includes its padding.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->len) {
        for (const auto& [watch, path] : m_watches) {
          if (watch != event->wd) continue;
          // A copy, because AddWatches can grow m_watches and invalidate `path`. For the same
          // reason the loop is left right after that call.
          const std::filesystem::path changed = path / event->name;
          {
            std::lock_guard lock(m_lastChangeLock);
            m_lastChange = changed;
          }
          if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO))) AddWatches(changed);
          break;
        }
      }
      // The kernel has removed this watch, for example because the folder was deleted. Its entry
      // goes too, as the number no longer stands for a folder.
      if (event->mask & IN_IGNORED)
        std::erase_if(m_watches, [&](const auto& known) { return known.first == event->wd; });
    }
  }
  return changed;
}

std::filesystem::path CHotFixThread::LastChange() const {
  std::lock_guard lock(m_lastChangeLock);
  return m_lastChange;
}

// Polls in steps of 20 ms so that a stop is noticed soon even when nothing changes.
bool CHotFixThread::WaitNotify() {
  for (;;) {
    if (m_hStopEvent->isSet()) return false;
    pollfd descriptor{m_inotify, POLLIN, 0};
    const int ready = ::poll(&descriptor, 1, 20);
    if (ready > 0 && DrainWatch()) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Each change starts the 30 seconds anew: with changes at 0, 10 and 25 seconds it returns true at
// about 55. A set still being copied is thus not processed half finished.
bool CHotFixThread::WaitAnotherNotify() {
  for (;;) {
    const platform::MonoTime deadline = platform::clock().deadlineAfter(kQuietMs);
    bool stopped = false;
    const bool another = platform::clock().waitUntil(deadline, [&](platform::Nanos budget) {
      if (m_hStopEvent->isSet()) {
        // Returning true ends the wait as a change would; `stopped` tells the two apart
        // afterwards.
        stopped = true;
        return true;
      }
      // Waits no longer than the time left, but at least 1 ms, since a timeout of 0 would make the
      // loop spin.
      const auto ms = std::clamp<std::int64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(budget).count(), 1, 20);
      pollfd descriptor{m_inotify, POLLIN, 0};
      return ::poll(&descriptor, 1, static_cast<int>(ms)) > 0 && DrainWatch();
    });
    if (stopped || m_hStopEvent->isSet()) return false;
    if (!another) return true;
    IsTrace(platform::kTraceLevelInfo, "CHotFixThread::WaitAnotherNotify Get Another Notify");
  }
}

DWORD CHotFixThread::Run() {
  IsTrace(platform::kTraceLevelInfo, "CHotFixThread::Run Start");
  if (!OpenWatch()) {
    IsTrace(platform::kTraceLevelError, "CHotFixThread::Run FindFirstChangeNotification Failed [%ld]",
            static_cast<LONG>(errno));
    return 0;
  }
  while (WaitNotify()) {
    IsTrace(platform::kTraceLevelInfo, "CHotFixThread::Run Get Notify");
    // Empty when the HotFix folder itself was removed; OpenWatch then creates it again and watches
    // the new one.
    if (m_watches.empty() && !OpenWatch()) break;
    if (!WaitAnotherNotify()) break;
    DWORD stopped = 0;
    {
      // Held for the processing only and not during the waits, so others can take the lock between
      // runs.
      std::lock_guard lock(HotFixLock());
      stopped = StartHotFix();
    }
    if (stopped != 0) break;
  }
  CloseWatch();
  IsTrace(platform::kTraceLevelInfo, "CHotFixThread::Run Stop");
  return 0;
}

bool CHotFixThread::StopSeen() { return m_hStopEvent->waitFor(30); }

// True only for a new and verified set. The order matters: the description is marked as read
// before the verification, so a refused set is not tried again at each further change. That write
// is itself a change in the watched folder, and the run it causes ends at the Read test.
bool CHotFixThread::ReadDescription(RPCPARAM_DoHotFixInfo* info) {
  std::filesystem::path ntPath;
  if (!GetHotFixInfo(info, &ntPath, nullptr)) {
    IsTrace(platform::kTraceLevelInfo, "CHotFixThread::GetHotFixInfo READ Failed");
    return false;
  }
  const std::filesystem::path file = GetHotFixIniPath();
  if (platform::ini::readInt(file, "COMMON", "Read", 0) != 0) {
    IsTrace(platform::kTraceLevelInfo, "CHotFixThread::GetHotFixInfo the ini has been notified");
    return false;
  }
  (void)platform::ini::writeString(file, "COMMON", "Read", "1");
  // Nothing unsigned is pushed to the servers or run here.
  std::string why;
  if (const DWORD verified = VerifyHotFixSet(HotFixFolder(), &why); verified != 0) {
    IsTrace(platform::kTraceLevelError, "CHotFixThread::GetHotFixInfo hot fix refused: %s", why);
    RecordHotFixEvent(verified, nullptr);
    return false;
  }
  (void)LogHotFixResult(nullptr, 0, 0);
  return true;
}

DWORD CHotFixThread::StartHotFix() {
  IsTrace(platform::kTraceLevelInfo, "CHotFixThread::StartHotFix Start");
  ++m_runs;
  const std::string list = platform::ini::readString(GetHotFixIniPath(), "COMMON", "Server", "");
  // Refused before the description is read, so nothing is sent to part of a list.
  if (list.size() >= kHotFixServerListMax) {
    RecordHotFixEvent(kHotFixListTooLong, nullptr);
    return 0;
  }
  RPCPARAM_DoHotFixInfo info{};
  if (!ReadDescription(&info)) return 0;
  const DWORD result = list.empty() ? DoHotFixAll(info) : DoHotFixServerList(list, info);
  IsTrace(platform::kTraceLevelInfo, "CHotFixThread::StartHotFix Stop");
  return result;
}

DWORD CHotFixThread::DoHotFixAll(const RPCPARAM_DoHotFixInfo& info) {
  if (g_DataMan.get() == nullptr) return 0;
  DWORD count = 0;
  // The first call, without a buffer, only asks for the number of servers.
  if (g_DataMan->IS().GetAllServer(nullptr, &count) != err::kSuccess) return 0;
  std::vector<structServerName> servers;
  try {
    servers.resize(count);
  } catch (const std::bad_alloc&) {
    IsTrace(platform::kTraceLevelError, "CHotFixThread::DoHotFix GetAllServer Out-of_Memory");
    return 0;
  }
  if (count != 0 && g_DataMan->IS().GetAllServer(servers.data(), &count) != err::kSuccess)
    return 0;
  // The second call may report another count than the first; the smaller one keeps the loop to
  // entries that were filled.
  servers.resize(std::min<std::size_t>(servers.size(), count));
  const std::string local = platform::computerName().valueOr(std::string());
  bool any = false;
  for (const auto& server : servers) {
    // Tested before each server, so a stop ends the run between two requests. The return value 1
    // makes Run leave its loop.
    if (StopSeen()) return 1;
    IsTrace(platform::kTraceLevelInfo, "create new RPCPARAM_DoHotFixInfo");
    // The call stands first so that it is made even when `any` is already true.
    any = DoHotFixAServer(local, server, info) || any;
  }
  // Set after the loop, so the own machine becomes due only once the other servers were asked and
  // counted.
  if (any) HotFixState().HotFixAgent();
  return 0;
}

DWORD CHotFixThread::DoHotFixServerList(const std::string& list,
                                        const RPCPARAM_DoHotFixInfo& info) {
  const std::string local = platform::computerName().valueOr(std::string());
  bool any = false;
  std::string_view rest(list);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string name(Trim(rest.substr(0, comma)));
    // Moves on before the tests below, so that their `continue` cannot meet the same name again. "
    // A, ,B" gives "A", an empty name that is skipped, and "B".
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (StopSeen()) return 1;
    // The length is limited before the name is copied into the fixed field below.
    if (name.empty() || name.size() > 51 || g_DataMan.get() == nullptr) continue;
    BYTE type = 0;
    // A name the server list does not know is passed over without an event.
    if (g_DataMan->IS().FindServerType(name.c_str(), &type) != err::kSuccess) continue;
    structServerName server{};
    std::memcpy(server.szServerName, name.data(), name.size());
    server.ServerType = type;
    any = DoHotFixAServer(local, server, info) || any;
  }
  if (any) HotFixState().HotFixAgent();
  return 0;
}

// True does not mean success: it says that this machine is a target and must run the hot fix
// itself. After a request over RPC the answer is false, whether it worked or not.
bool CHotFixThread::DoHotFixAServer(const std::string& local, const structServerName& server,
                                    const RPCPARAM_DoHotFixInfo& info) {
  const std::string name = ServerName(server);
  if (info.NTProductVersion != 0 && !CheckHotFixProgramVersion(server, info.NTProductVersion)) {
    IsTrace(platform::kTraceLevelInfo, "CHotFixThread::DoHotFixAServer (%s) invalid version [%d]",
            name, static_cast<LONG>(info.NTProductVersion));
    return false;
  }
  std::u16string architecture;
  const auto root = platform::RegistryKey::root(platform::RootKey::LocalMachine);
  // Tries the current control set first and ControlSet001 only when that gives no value.
  for (const std::u16string_view path :
       {std::u16string_view(u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment"),
        std::u16string_view(u"SYSTEM\\ControlSet001\\Control\\Session Manager\\Environment")}) {
    if (auto key = root.openSubkey(path)) {
      if (auto value = key->stringValue(u"PROCESSOR_ARCHITECTURE")) {
        architecture = *value;
        break;
      }
    }
  }
  if (architecture.empty()) return false;
  const bool wide = architecture == u"AMD64";
  // Names are compared without regard to case. On AMD64 the own machine is not singled out and
  // gets the request like other servers.
  if (!local.empty() && platform::toLower(name) == platform::toLower(local) && !wide) {
    (void)LogHotFixResult(name.c_str(), RPCFN_DoHotFix, 0);
    return true;
  }
  // Counted before the request goes out: a decrement that arrives during the call would otherwise
  // find 0 and be lost, leaving the counter one too high.
  HotFixState().IncHotFixCounter();
  RPCPARAM_DoHotFixInfo block = info;
  CConnectClient connection;
  DWORD result = connection.InitConnection(name.c_str(), server.ServerType, true);
  if (result == err::kSuccess)
    result = connection.IO(RPCFN_DoHotFix, reinterpret_cast<BYTE*>(&block), sizeof block);
  if (result != err::kSuccess) {
    // A server that did not take the request will not fetch files, so it must not hold up the
    // local run.
    HotFixState().DecHotFixCounter();
    RecordHotFixEvent(result, &server);
  }
  IsTrace(platform::kTraceLevelInfo, "CHotFixThread::DoHotFix %s [%ld]", name,
          static_cast<LONG>(result));
  (void)LogHotFixResult(name.c_str(), RPCFN_DoHotFix, result);
  return false;
}

}  // namespace vg::infohub
