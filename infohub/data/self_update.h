// The information server's own update and rollback: it waits for the scan-server updates the
// same console command started, tells the console, then updates this machine through its local
// scan server or, without one, directly with the update library from the shared update folder.
// Also the record of what the last update changed ("LastUpdateHistory").
#pragma once

#include <filesystem>
#include <string>

#include "infohub/data/data_manager.h"
#include "infohub/thread_base.h"
#include "platform/core/types.h"

namespace vg::infohub {

// Component bits of the history and of a pending self-update.
inline constexpr DWORD kHistoryPattern = 1;
inline constexpr DWORD kHistoryEngine = 2;
inline constexpr DWORD kHistoryProgram = 4;

// What the last update of this machine changed: InformationServer's "LastUpdateHistory" when
// not 0; else the program bit of the engine's value; else 4 when XWBin/Patch.ini holds a
// [Main] option and [Log] Rollback = 1 (the update library's configuration file is then set for
// the older rollback); else 0.
DWORD DUDU_GetLastUpdateHistory();
// Writes the bits of the components that got a new version (also 0) and resets a pending
// [Log] Rollback of XWBin/Patch.ini.
void DUDU_WriteLastUpdateHistory(DWORD pattern, DWORD engine, DWORD program);
// Sets "Use132Rollback=1" ahead of the first section of <home>/xwcfg.ini.
DWORD AddUseXW132Cfg(const std::filesystem::path& home);

class PatchWaveState final : public CPatchWave, public CMemCritical {
 public:
  PatchWaveState();

  void IncPTWVServerNum() override;
  void DecPTWVServerNum() override;
  void PTWVAgent(const char* console, DWORD port, WORD bits, DWORD selector) override;
  DWORD DoPatchWave() override;
  DWORD Duplicate(BYTE* request, const WCHAR* consoleAddress, DWORD callbackPort,
                  const WCHAR* consoleName) override;
  DWORD DuplicateNow() override;
  void CancelDuplicate() override;
  DWORD GetPatchInfo(PatchInfo* entries, DWORD count) override;
  DWORD GetPatternVersion() override;
  DWORD UpdateWithBlock(BYTE* block, const WCHAR* consoleAddress, DWORD callbackPort) override;
  DWORD IsRollbackable(const nvupdate::NvuRollbackQuery& query, DWORD word) override;
  void SendUpdateServers(const WCHAR* consoleAddress, DWORD callbackPort) override;
  DWORD GetRollbackInfo(nvupdate::NvuResultRecord* result, std::string* folder) override;

  // For tests and traces.
  LONG RunningCount();
  WORD PendingBits();

 private:
  // Whether the pending update is due now; called with the lock held.
  bool IsDue() const;
  void Stamp();

  LONG m_lCount = 0;
  std::string m_console;
  DWORD m_dwPort = 0;
  WORD m_wBits = 0;
  DWORD m_dwSelector = 0;
  std::int64_t m_lastChange = 0;  // seconds since 1970 on the process clock
};

}  // namespace vg::infohub
