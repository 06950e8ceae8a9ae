// The information server's own event log: "IS.dat", fixed 264-byte records back to back (oldest
// first, no header), served to consoles in pages of 50 through reader handles, purged, and trimmed
// to its lower bound once it grew past its upper bound.
#pragma once

#include <chrono>
#include <filesystem>
#include <list>

#include "infohub/data/data_manager.h"
#include "infohub/thread_base.h"

namespace vg::infohub {

// Bounds in records.
inline constexpr DWORD kDefaultLogUpBound = 5000;
inline constexpr DWORD kDefaultLogLowBound = 3000;
// A record whose size word is not 264 (it ends the first page).
inline constexpr DWORD kAgentLogBadRecordSize = 0x20120416;
// A reader handle not used for this long is dropped by the collector.
inline constexpr std::chrono::seconds kAgentLogReaderIdle{120};

// Every operation holds the object's (re-entrant) lock for its whole run, the trim included,
// except the reading of a page, which is done outside it from a position and size taken under it.
// Results are 0 or a file error's cause code (FileErrorCause) unless said otherwise. Times come
// from the platform clock.
class AgentLogStore final : public CAgentLog, public CMemCritical {
 public:
  // `folder` holds IS.dat and, during a trim, _IS.dat; it is created when missing.
  explicit AgentLogStore(std::filesystem::path folder);

  DWORD Add(AgentLogRecord* record) override;
  // The first page and a new reader handle (unique among the open ones). 0x20120416 when a
  // damaged record ended the page.
  DWORD FindFirstLog(AgentLogPage* page) override;
  // 6 for an unknown handle; 38 when the log ended (or reached a damaged record) before 50
  // records were read.
  DWORD FindNextLog(AgentLogPage* page) override;
  DWORD CloseLog(DWORD handle) override;
  // Deletes IS.dat (dropping every reader when that worked), then appends the purge record
  // (code 0x11, the deletion's result), and returns the deletion's result.
  DWORD PurgeAll(const WCHAR* consoleName) override;
  // upper at least 10, lower at least 5 and below upper.
  DWORD SetLogBound(DWORD lower, DWORD upper) override;
  // Drops readers idle for kAgentLogReaderIdle or longer, then trims the log when an append
  // passed the upper bound. Always 0.
  DWORD DoGarbageCollector() override;
  void RemoveAllHandles();

  // Keeps the newest LowBound records once the log holds more than UpBound: writes them to
  // _IS.dat, syncs it and renames it over IS.dat, so a crash leaves one whole log. Readers keep
  // their place among the records kept (a reader before the cut goes to the new start).
  // 0, -1 when there was nothing to cut, or the cause.
  DWORD CutDownLogSize();

  DWORD UpBound();
  DWORD LowBound();
  std::size_t ReaderCount();
  const std::filesystem::path& LogFile() const { return m_file; }

 private:
  struct Reader {
    DWORD handle;
    std::chrono::system_clock::time_point lastUse;
    std::uint64_t position;
  };

  // The log opened for reading with the size its appends reached and the file's generation.
  struct Snapshot {
    int fd;
    std::uint64_t limit;
    std::uint64_t generation;
  };

  // Opens IS.dat with the flags, creating the folder first when it is missing. fd or -1.
  int OpenLog(int flags);
  // Under the lock: the size and generation for a page. 0 or the cause.
  DWORD TakeSnapshot(Snapshot* snapshot);
  // Without the lock: opens the log for the page. 0 or the cause.
  DWORD OpenSnapshot(Snapshot* snapshot);
  // Reads up to 50 records from `position`, no further than `limit`, into the page; position
  // moves past the records read. 0, 38 at the end, kAgentLogBadRecordSize at a damaged record,
  // or the cause. Needs no lock.
  static DWORD ReadPage(int fd, std::uint64_t limit, std::uint64_t* position, AgentLogPage* page);
  std::list<Reader>::iterator FindReader(DWORD handle);

  std::filesystem::path m_folder;
  std::filesystem::path m_file;
  std::filesystem::path m_tempFile;
  std::list<Reader> m_readers;  // newest first
  DWORD m_lastHandle = 0;
  // The log's size as the appends left it (pages read no further), and a number that a trim or a
  // purge changes (a page read meanwhile is read again).
  std::uint64_t m_size = 0;
  bool m_sizeKnown = false;
  std::uint64_t m_generation = 0;
  bool m_trim = false;
  DWORD m_upBound = kDefaultLogUpBound;
  DWORD m_lowBound = kDefaultLogLowBound;
};

}  // namespace vg::infohub
