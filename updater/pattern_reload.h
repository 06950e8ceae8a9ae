// After an update or a rollback: the filter driver loads the new pattern without a restart, older
// pattern files go, the history of the last update is kept, the cleanup tool runs.
#pragma once

#include <string>

#include "platform/core/types.h"
#include "updater/status_records.h"

namespace vg::updater {

// The run's result when a pattern could not be loaded because the pattern mutex was not obtained.
inline constexpr DWORD kReloadMutexNotObtained = 7;

// How long a load waits for the pattern mutex (ms).
inline constexpr DWORD kPatternMutexWaitMs = 20000;

// The extension of a pattern version's file name ("qzx$pat.<suffix>"): the version itself below
// 1000; else the extension the pattern folder uses for V / 100 ("B24" for 112400), or, past the
// last such extension, the decimal (V / 100) mod 1000.
std::string PatternFileSuffix(DWORD version);

// Has the driver load the pattern file while holding the machine's pattern mutex (waiting at most
// kPatternMutexWaitMs on the clock). 1 when the mutex was obtained, whatever the load gave; 0 when
// there is no mutex, the wait timed out, or its owner died holding it.
DWORD LoadPatternUnderMutex(const char16_t* patternFile);

// Keeps the `keep` newest files "<stem>.<0 to 3 characters>" of the folder by the version inside
// them and deletes the others; a file whose version cannot be read stays. 0 done (also when no
// more than `keep` match), 1 for a missing argument or keep 0, 2 when nothing matches.
DWORD DeleteUnusedPattern(const char* folder, const char* stem, DWORD keep);

// The LastUpdateHistory bits of an update's results (virus pattern, scan engine, product).
DWORD historyBitsOf(const UpdateResults& results);

// After a successful update. Nothing unless a new virus or spyware pattern came alone (no new
// engine or product). Then: the driver loads them from `destination`, older pattern files of the
// home folder go (two of each kind stay), LastUpdateHistory is written (and the rollback mark of
// "XWBin/Patch.ini" reset), and the cleanup tool runs unless "DisableRSXAfterPatternUpdate" is
// set. 0, or kReloadMutexNotObtained when a load did not get the pattern mutex.
DWORD reloadQorbe4Update(const std::string& destination, const UpdateResults& results);

// After a successful rollback: a rolled-back pattern alone is loaded by the driver; then the
// rollback's events are logged.
void reloadQorbe4RollBack(const std::string& destination, const RollbackResults& results,
                          DWORD& engineBuild);

// Tells the storage vendor's virus checker, when present, to flush ("StorageAVFlush") before the
// update library replaces files.
void flushStorageVirusChecker();

}  // namespace vg::updater
