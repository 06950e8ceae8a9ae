// Hot-fix distribution: an administrator drops a hot fix with its description "HotFix.ini" into
// the HotFix folder; the watcher asks the scan servers concerned to start their hot-fix process,
// the event-back server hands them the files, and the information server's own machine runs the
// hot fix last when it is among the targets.
//
// A hot-fix set runs only when it carries a manifest signed by the publisher: "HotFix.manifest"
// in the HotFix folder, one line per file as sha256sum writes it, "<sha256 hex>  <path relative
// to HotFix>" ('/' separators), and its RSA signature "HotFix.manifest.sig" (SHA-256, the [CodeSigning] public
// key). Every file below HotFix other than the description and these two must be listed and
// match.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "infohub/data/records.h"
#include "infohub/thread_base.h"
#include "platform/core/expected.h"
#include "platform/os/thread.h"

namespace vg::infohub {

// The description sent with RPCFN_DoHotFix.
struct RPCPARAM_DoHotFixInfo {
  DWORD NTEngineVersionMaj;
  DWORD NTEngineVersionMin;
  DWORD NTProductVersion;
  DWORD NWEngineVersionMaj;
  DWORD NWEngineVersionMin;
  DWORD NWProductVersion;
  DWORD PatternVersion;
};
static_assert(sizeof(RPCPARAM_DoHotFixInfo) == 28);

inline constexpr DWORD RPCFN_DoHotFix = 0xA0014;
inline constexpr DWORD kGetServerInfoRequest = 0xA0006;
inline constexpr DWORD kHotFixEventCode = 27;
inline constexpr DWORD kHotFixListTooLong = 0x20120406;
// The answer when a hot-fix set fails its manifest (an image hash that does not verify).
inline constexpr DWORD kHotFixNotSigned = 577;
inline constexpr char kHotFixManifestName[] = "HotFix.manifest";
inline constexpr char kHotFixSignatureName[] = "HotFix.manifest.sig";
// Longest [COMMON] Server value read (characters).
inline constexpr std::size_t kHotFixServerListMax = 2340;

// <program folder>/HotFix and its HotFix.ini.
std::filesystem::path HotFixFolder();
std::filesystem::path GetHotFixIniPath();

// False when HotFix.ini does not exist; else fills `info` and, when asked, the folders of the
// Windows and other-OS hot-fix files ([NT] Path, [NW] Path below HotFix; a path that leaves the
// HotFix folder counts as none and gives false).
bool GetHotFixInfo(RPCPARAM_DoHotFixInfo* info, std::filesystem::path* ntPath,
                   std::filesystem::path* nwPath);

// GetHotFixInfo over a given description file and HotFix folder.
bool ReadHotFixInfo(const std::filesystem::path& file, const std::filesystem::path& folder,
                    RPCPARAM_DoHotFixInfo* info, std::filesystem::path* ntPath,
                    std::filesystem::path* nwPath);

struct HotFixManifestEntry {
  std::string path;  // relative, '/' separators, no "." or ".." parts
  std::array<std::uint8_t, 32> sha256{};
};
// The entries of a manifest's text; kInvalidData for a malformed line, an unsafe or repeated path.
Expected<std::vector<HotFixManifestEntry>> ParseHotFixManifest(std::string_view text);
// False for the files below HotFix that are not part of the signed set (the description, its
// lock file, the manifest and its signature); `relative` uses '/' separators.
bool IsHotFixSetFile(std::string_view relative);
// Checks the set below `folder` against its signed manifest: 0, or the reason (kHotFixNotSigned)
// with `why` telling which check failed.
DWORD VerifyHotFixSet(const std::filesystem::path& folder, std::string* why);

// "5.80" → 580, "5.8" → 580 (a one-digit minor counts tens); -1 without a '.'.
int ProductVersionNumber(std::string_view text);
// True when `required` is 0 or equals the server's product version.
bool CheckHotFixProgramVersion(const structServerName& server, DWORD required);

// With no server name starts a new result log; else records the server's step (RPCFN_DoHotFix:
// "start hotfix process:", any other code: "copy hotfix files:"). Writes only when
// "WriteHotFixResult" is 1. Always 0.
DWORD LogHotFixResult(const char* serverName, DWORD code, DWORD result);
// <home folder>/HotFixResult.log.
std::filesystem::path HotFixResultLogPath();

// Records event code 27 with `result` in the information server's event log.
void RecordHotFixEvent(DWORD result, const structServerName* server);

// The run state shared by the watcher, the collector and the event-back handlers.
class CHotFix : public CMemCritical {
 public:
  // Runs the hot fix on this machine: 0 or the error (DUDU_HotFix unless a test sets its own).
  using Runner = std::function<DWORD()>;
  CHotFix();

  void IncHotFixCounter();
  void DecHotFixCounter();
  void HotFixAgent();
  // Runs the own hot fix when due: the flag is set and every server fetched its files or six
  // minutes passed since the last counter change.
  void DoHotFix();
  void Reset();

  LONG Counter();
  bool Flag();
  void SetRunner(Runner runner);

 private:
  std::int64_t m_lastChange = 0;
  LONG m_nCounter = 0;
  bool m_flag = false;
  Runner m_runner;
};

// The process's hot-fix state.
CHotFix& HotFixState();
// The process-wide hot-fix lock the watcher holds while it processes HotFix.ini.
std::mutex& HotFixLock();

class CHotFixThread : public CBaseThread {
 public:
  // The quiet period after the last change.
  static constexpr DWORD kQuietMs = 30000;
  explicit CHotFixThread(std::shared_ptr<const platform::StopEvent> stopEvent);

  // One run over HotFix.ini: 0, or 1 when a stop was seen.
  DWORD StartHotFix();
  // Sets the watch up; false when it cannot be. Run does it itself.
  bool OpenWatch();
  // True once the quiet period passed after a change; false on stop (tests drive it).
  bool WaitAnotherNotify();
  // Waits (without limit) for a change: true, or false on stop.
  bool WaitNotify();
  // How many runs StartHotFix made (tests).
  DWORD Runs() const { return m_runs.load(); }
  // The path of the last change the watch reported (tests).
  std::filesystem::path LastChange() const;

 protected:
  DWORD Run() override;

 private:
  bool ReadDescription(RPCPARAM_DoHotFixInfo* info);
  DWORD DoHotFixAll(const RPCPARAM_DoHotFixInfo& info);
  DWORD DoHotFixServerList(const std::string& list, const RPCPARAM_DoHotFixInfo& info);
  bool DoHotFixAServer(const std::string& local, const structServerName& server,
                       const RPCPARAM_DoHotFixInfo& info);
  bool StopSeen();
  // Reads pending changes and adds watches for new folders: true when there were any.
  bool DrainWatch();
  void CloseWatch();
  void AddWatches(const std::filesystem::path& folder);

  int m_inotify = -1;
  std::atomic<DWORD> m_runs{0};
  std::vector<std::pair<int, std::filesystem::path>> m_watches;
  mutable std::mutex m_lastChangeLock;
  std::filesystem::path m_lastChange;
};

}  // namespace vg::infohub
