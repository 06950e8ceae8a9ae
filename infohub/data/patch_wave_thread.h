// Update duplication: the information server fills its shared update folder ("VglrShare") from
// the update source of its update profile through the update library, on its schedule (a
// CPatchWaveThread with retries), on a console's request with progress sent to that console, or
// at once. Also the callbacks by which library and remote-install progress reaches a console.
#pragma once

#include <cstddef>
#include <memory>

#include "infohub/thread_base.h"
#include "platform/core/types.h"
#include "platform/nvupdate/nv_update.h"

namespace vg::infohub {

// The duplication request (also the reply body of the console's duplication command): the update
// profile at 0, then the words below.
inline constexpr std::size_t kDuplicationRequestSize = 3160;
inline constexpr std::size_t kDuplicationItemCount = 3144;  // set here
inline constexpr std::size_t kDuplicationOptions = 3148;    // the caller's bits, completed here
inline constexpr std::size_t kDuplicationPattern = 3152;    // not 0: the pattern components
inline constexpr std::size_t kDuplicationEngine = 3156;     // not 0: the engine components

// The named mutex that lets one duplication run at a time, also across processes.
inline constexpr char kDuplicationMutexName[] = "Agent_Mutex_4_PatchWave";
// The result of a duplication that did not get the mutex in time.
inline constexpr DWORD kDuplicationBusy = 258;

// Where a console listens for the progress of its request: its address (wide) and callback port.
struct ConsoleRecord {
  WCHAR wszAddress[16];
  DWORD dwZero;
  DWORD dwPort;
  DWORD dwZero2;
};
static_assert(sizeof(ConsoleRecord) == 44);

// The waits of a duplication, on the process clock: how long a run waits for the mutex (1 h),
// how many sends a progress package gets (50) and the pause between them (5 s).
struct DuplicationTimes {
  DWORD mutexWaitMs = 3600000;
  DWORD sendAttempts = 50;
  DWORD sendPauseMs = 5000;
};
void SetDuplicationTimes(const DuplicationTimes& times);
DuplicationTimes GetDuplicationTimes();

// The options of <home>/VGISOPT.DAT [OPTION], read at every run. Without the file SmartDuplicate
// keeps the value of the last run in this process (1 at start; 0 once the update language was
// 4), the others their defaults.
struct DuplicationOptions {
  DWORD smartDuplicate;
  DWORD downloadUncovered;
  DWORD incrementalNum;
  DWORD noDuplicateProduct;
};
DuplicationOptions ReadDuplicationOptions();
// Starts the progress of a duplication: the cancel flag is set and the counts are cleared.
void BeginDuplicationProgress();

// The scheduled duplication: one run with the stored profile, retried up to the update options'
// retry count (0 to 3) after their delay, not after success or result 6.
class CPatchWaveThread : public CBaseThread {
 public:
  explicit CPatchWaveThread(std::shared_ptr<const platform::StopEvent> stopEvent);

  // One duplication with the stored update profile and no progress events.
  static DWORD DoPatchWave();
  // One duplication of `request` (kDuplicationRequestSize bytes; the item count and option bits
  // are written into it). Progress goes to `callback` with `data`; the run is logged with
  // `console` (none for scheduled runs). The library's result, 258 when the mutex was not had
  // in time, or a system error.
  static DWORD DoPTWVDuplicate(BYTE* request, nvupdate::NvuProgressCallback callback, void* data,
                               const WCHAR* console);
  // Clears the cancel flag: the running duplication's next progress call stops it.
  static void CancelDuplication();

 protected:
  DWORD Run() override;
};

// Starts a scheduled duplication thread on the service's stop event: 0 or the system error.
DWORD StartScheduledDuplication(std::shared_ptr<const platform::StopEvent> stopEvent);

// The library's progress callback for a console's duplication; `data` is a ConsoleRecord.
// False stops the library: after a cancel, or when the console was not reached in all attempts.
BOOL PatchWaveCallback(DWORD command, DWORD* parameter, void* data);
// Sends one update server's text to the console of `data` (a ConsoleRecord): true when sent.
BOOL PatchWaveGetServer(const char* server, void* data);
// Sends a remote-install progress text (at most 256 characters) and percent: 0 or the error.
DWORD RemoteSetupStatus(const WCHAR* text, DWORD percent, ConsoleRecord* console);

}  // namespace vg::infohub
