// The server information records of the administration group (0xA0006, 0xA0036, 0xA0031 and
// 0xA0007) and the collectors behind them: the version and date of each component, with the
// cleanup and spyware pattern versions cached in the registry.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/types.h"
#include "platform/os/thread.h"
#include "protocol/server_info_records.h"

namespace vg::rpc {

inline constexpr char kProductVersionText[] = "5.80.0.1200";

// Component slots of the version and date arrays.
enum ComponentSlot : std::size_t {
  kSlotPattern = 0,  // dates: the virus pattern; versions: the scan engine's update time
  kSlotCleanup32 = 1,
  kSlotCleanup64 = 2,
  kSlotCleanupPattern = 3,
  kSlotSpyware = 4,
  kSlotCleanupService = 5,  // not collected
  kComponentSlots = 6,
};

// "%01d.%01d.%04d" of a file's product version: the high and low halves of its first double word
// and its second double word as one number. Empty when the file has no version information.
std::string fileVersionText(const std::filesystem::path& file);
// The number of such a text: first number << 24, second in bits 16-23, third in the low 16 bits.
DWORD versionNumber(std::string_view text);
// A virus pattern number: its decimal text from 1000 to 9999999, else the scan engine's text of
// it (empty when that fails).
std::string patternNumberText(DWORD number);
// A spyware pattern number: "%d" up to 1000, else "%d.%03d.%02d" (capped at 9999999).
std::string spywarePatternText(DWORD number);
// The later of a file's modification and birth times as local wall-clock time counted like
// seconds since 1970; 0 when the file is missing or older than 1900.
DWORD fileDate(const std::filesystem::path& file);

// The cleanup pattern's version: the cached "rptversion" unless `force` or it is missing, else
// read through the cleanup-tool control functions and cached. Its date ("rsx.ptn") unless
// `force`. 0, or why the home folder could not be had.
DWORD Get_RPT_Version(DWORD* version, DWORD* date, bool force);
// The spyware pattern's version: the cached "spywareversion", else (or with `force`) the
// internal version of the newest "spwpat." file rounded down to hundreds, cached. Its date: that
// file's.
DWORD Get_SPY_Version(DWORD* version, DWORD* date, bool force);
// versions: the scan engine's update time, then the versions of the 32-bit and 64-bit cleanup
// engines, the cleanup pattern, the spyware pattern and the cleanup service (0). dates: the
// virus pattern's, then the same five components'. The updater's update times replace the file
// dates where they are stored.
void GetEngineAndPatternInfoEx(DWORD* versions, DWORD* dates);

// The records, filled over what the reply holds (fields the record leaves are kept).
void fillServerInfoRecord(protocol::ServerInfoRecord& record);
void fillServerInfoRecordEx(protocol::ServerInfoRecordEx& record);
void fillServerStatusRecord(protocol::ServerStatusRecord& record);
void fillLegacyServerRecord(protocol::LegacyServerRecord& record);

// "Enable" of the outbreak-prevention policy in the home folder (0 when there is none).
DWORD outbreakPolicyEnabled();

// The version-collection thread: refreshes both caches once (started at the library's start).
void startVersionCollection(std::shared_ptr<platform::StopEvent> stop);
// Waits for it (real time, bounded) at the library's stop.
void stopVersionCollection(std::chrono::milliseconds realTimeout);

}  // namespace vg::rpc
