// The information server's event log file: appends, pages, purge and trim.
#include "infohub/data/agent_log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "infohub/data/raw_registry_file.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"

namespace vg::infohub {
namespace {

// Keeps an append-only file of fixed-size records and hands it out in pages. Appends and
// bookkeeping run under the object's lock; a page takes size and generation under the lock, reads
// without it, then compares the generation and starts again if a purge or trim came between. An
// append only flags that the log has grown too long, and the collector does the cutting later.
// Code that replaces the file must bring the known size, the generation and the reader positions
// into line under one hold of the lock, because paging relies on all three agreeing.
constexpr DWORD kRecordSize = sizeof(AgentLogRecord);
constexpr DWORD kPurgeCommand = 0x11;
constexpr DWORD kNothingToCut = static_cast<DWORD>(-1);

DWORD NowSeconds() {
  const auto now = platform::clock().now().time_since_epoch();
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

void TraceError(const char* format, auto... args) {
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError, format, args...);
}

// Writes the whole buffer: 0 or the cause.
DWORD WriteAll(int fd, const BYTE* data, std::size_t size) {
  // A write may take fewer bytes than asked, so the loop goes on with the rest. An interrupted
  // call is simply repeated.
  while (size > 0) {
    const ssize_t wrote = ::write(fd, data, size);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return FileErrorCauseFromErrno(errno);
    }
    // A write of zero bytes is reported as a full disk; going round again could loop forever.
    if (wrote == 0) return FileErrorCauseFromErrno(ENOSPC);
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return err::kSuccess;
}

// Reads up to `size` bytes at `offset`: the bytes read, or -1 with errno.
ssize_t ReadAt(int fd, BYTE* data, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  // Ends early only at the end of the file, so a count below `size` tells the caller that the file
  // stops there. pread takes its own offset and leaves the descriptor's position alone.
  while (done < size) {
    const ssize_t got = ::pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

class FileCloser {
 public:
  explicit FileCloser(int fd) : m_fd(fd) {}
  ~FileCloser() {
    // A negative descriptor means nothing was opened.
    if (m_fd >= 0) ::close(m_fd);
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int m_fd;
};

}  // namespace

AgentLogStore::AgentLogStore(std::filesystem::path folder)
    : m_folder(std::move(folder)), m_file(m_folder / "IS.dat"), m_tempFile(m_folder / "_IS.dat") {}

int AgentLogStore::OpenLog(int flags) {
  int fd = ::open(m_file.c_str(), flags | O_CLOEXEC, 0600);
  // Only a creating open is tried a second time. An error from making the folder can be ignored
  // because the second open then fails too and leaves its own errno for the caller.
  if (fd < 0 && errno == ENOENT && (flags & O_CREAT) != 0) {
    std::error_code ignored;
    std::filesystem::create_directories(m_folder, ignored);
    fd = ::open(m_file.c_str(), flags | O_CLOEXEC, 0600);
  }
  return fd;
}

DWORD AgentLogStore::Add(AgentLogRecord* record) {
  std::lock_guard lock(*this);
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, "CAgentLog::Add %s 0x%08X [0x%08X]",
                        platform::fieldText(std::span<const char16_t>(record->wszConsoleName)),
                        record->dwCommand, record->dwResult);
  // With O_APPEND each write lands at the file's current end, so no offset has to be kept for
  // writing.
  const int fd = OpenLog(O_WRONLY | O_CREAT | O_APPEND);
  if (fd < 0) {
    const DWORD cause = FileErrorCauseFromErrno(errno);
    TraceError("CAgentLog::Add Open Failed [%ld]", cause);
    return cause;
  }
  FileCloser closer(fd);
  // Size and time are filled in here, in the caller's own record; whatever the caller had put
  // there is overwritten.
  record->dwSize = kRecordSize;
  record->dwTime = NowSeconds();
  const DWORD result = WriteAll(fd, reinterpret_cast<const BYTE*>(record), kRecordSize);
  if (result != err::kSuccess) {
    TraceError("CAgentLog::Add Write Failed [%ld]", result);
    return result;
  }
  // Only this object appends: the size is looked up once and then counted on.
  struct stat info {};
  // The fstat branch runs after the write, so its size already includes this record and nothing is
  // added to it.
  if (m_sizeKnown) {
    m_size += kRecordSize;
  } else if (::fstat(fd, &info) == 0) {
    m_size = static_cast<std::uint64_t>(info.st_size);
    m_sizeKnown = true;
  }
  // With an upper bound of 5000, the append that brings the file to 1,320,264 bytes makes 5001
  // records and sets the flag; at exactly 5000 nothing happens. The trim is left to the collector
  // so that an append stays short.
  if (m_sizeKnown && m_size / kRecordSize > m_upBound) m_trim = true;
  return err::kSuccess;
}

DWORD AgentLogStore::ReadPage(int fd, std::uint64_t limit, std::uint64_t* position,
                              AgentLogPage* page) {
  // One read for the whole page, no further than the appends made so far; the records are then
  // checked one by one.
  const std::uint64_t available = limit > *position ? limit - *position : 0;
  // A full page is 50 * 264 = 13,200 bytes. With 792 bytes left before the limit only 792 are
  // asked for, which keeps a record that is being appended right now out of the page.
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(sizeof(page->Records), available));
  const ssize_t got = ReadAt(fd, reinterpret_cast<BYTE*>(page->Records), wanted, *position);
  if (got < 0) return FileErrorCauseFromErrno(errno);
  // The division drops an incomplete last record: 700 bytes read count as 2 records.
  const std::size_t whole = static_cast<std::size_t>(got) / kRecordSize;
  // A log that ends exactly on a full page gives success here; the following page then comes back
  // with no records and the end code.
  DWORD result = whole < kAgentLogPageRecords ? DWORD{err::kHandleEof} : DWORD{err::kSuccess};
  DWORD count = 0;
  for (; count < whole; ++count) {
    if (page->Records[count].dwSize != kRecordSize) {
      result = kAgentLogBadRecordSize;
      break;
    }
  }
  // Bytes read past the good records (a torn or damaged record) are not handed out.
  std::memset(&page->Records[count], 0,
              sizeof(page->Records) - std::size_t{count} * kRecordSize);
  // The position moves past the good records only, so a reader that met a damaged record stands in
  // front of it and meets it again on its next call.
  page->dwCount = count;
  *position += std::uint64_t{count} * kRecordSize;
  return result;
}

// Leaves the descriptor at -1; OpenSnapshot fills it in once the lock is released. The caller must
// hold the lock, as size and generation have to belong to the same file.
DWORD AgentLogStore::TakeSnapshot(Snapshot* snapshot) {
  if (!m_sizeKnown) {
    // Once: the size of the log found at start.
    const int fd = OpenLog(O_RDONLY | O_CREAT);
    if (fd < 0) return FileErrorCauseFromErrno(errno);
    FileCloser closer(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return FileErrorCauseFromErrno(errno);
    m_size = static_cast<std::uint64_t>(info.st_size);
    m_sizeKnown = true;
  }
  *snapshot = Snapshot{-1, m_size, m_generation};
  return err::kSuccess;
}

DWORD AgentLogStore::OpenSnapshot(Snapshot* snapshot) {
  // O_CREAT makes a log that does not exist yet read as empty instead of failing.
  snapshot->fd = OpenLog(O_RDONLY | O_CREAT);
  return snapshot->fd < 0 ? FileErrorCauseFromErrno(errno) : DWORD{err::kSuccess};
}

std::list<AgentLogStore::Reader>::iterator AgentLogStore::FindReader(DWORD handle) {
  for (auto it = m_readers.begin(); it != m_readers.end(); ++it) {
    if (it->handle == handle) return it;
  }
  return m_readers.end();
}

DWORD AgentLogStore::FindFirstLog(AgentLogPage* page) {
  // The position and size are taken under the lock; the file is opened and read outside it, so
  // that pages never hold up appends. A page read while a trim or purge replaced the file (its
  // generation changed) is read again.
  for (;;) {
    // Cleared on each pass, so nothing from a discarded read stays in the page.
    std::memset(page, 0, sizeof(*page));
    Snapshot snapshot{};
    {
      std::lock_guard lock(*this);
      if (const DWORD taken = TakeSnapshot(&snapshot); taken != err::kSuccess) {
        TraceError("CAgentLog::FindFirstLog Open Failed [%ld]", taken);
        return taken;
      }
    }
    if (const DWORD opened = OpenSnapshot(&snapshot); opened != err::kSuccess) {
      TraceError("CAgentLog::FindFirstLog Open Failed [%ld]", opened);
      return opened;
    }
    FileCloser closer(snapshot.fd);
    std::uint64_t position = 0;
    DWORD result = ReadPage(snapshot.fd, snapshot.limit, &position, page);
    // A first page with fewer than 50 records is no error to the caller, who sees the number in
    // dwCount.
    if (result == err::kHandleEof) result = err::kSuccess;
    // A damaged record is let through: the caller still gets the records before it, and a handle.
    if (result != err::kSuccess && result != kAgentLogBadRecordSize) {
      TraceError("CAgentLog::FindFirstLog Read Failed [%ld]", result);
      std::memset(page, 0, sizeof(*page));
      return result;
    }
    std::lock_guard lock(*this);
    // The file read may no longer be the log. Leaving this pass closes the old descriptor and
    // releases the lock, and the next pass opens the current file.
    if (snapshot.generation != m_generation) continue;
    // Handles are the creation time in seconds, moved on past the last one given so that two
    // readers opened in one second never share a handle.
    const auto now = platform::clock().now();
    DWORD handle = NowSeconds();
    // If the last handle was 1000 and the clock still says 1000, the new one is 1001. The same
    // step covers a clock that was set back.
    if (handle <= m_lastHandle) handle = m_lastHandle + 1;
    // Zero is never given out as a handle, not even after the number wraps.
    if (handle == 0) handle = 1;
    while (FindReader(handle) != m_readers.end()) ++handle;
    m_lastHandle = handle;
    // The reader starts behind the records just returned, so FindNextLog continues without a gap
    // or a repeat.
    m_readers.push_front(Reader{handle, now, position});
    page->dwHandle = handle;
    return result;
  }
}

DWORD AgentLogStore::FindNextLog(AgentLogPage* page) {
  const DWORD handle = page->dwHandle;
  for (;;) {
    // Only the count and the records are cleared; the handle in the page belongs to the caller and
    // must survive for the next call.
    page->dwCount = 0;
    std::memset(page->Records, 0, sizeof(page->Records));
    Snapshot snapshot{};
    std::uint64_t position = 0;
    {
      std::lock_guard lock(*this);
      auto reader = FindReader(handle);
      if (reader == m_readers.end()) return err::kInvalidHandle;
      // The idle time is renewed before the read, so a slow read does not make the reader look
      // abandoned to the collector.
      reader->lastUse = platform::clock().now();
      position = reader->position;
      if (const DWORD taken = TakeSnapshot(&snapshot); taken != err::kSuccess) {
        TraceError("CAgentLog::FindNextLog Open [%ld]", taken);
        return taken;
      }
    }
    if (const DWORD opened = OpenSnapshot(&snapshot); opened != err::kSuccess) {
      TraceError("CAgentLog::FindNextLog Open [%ld]", opened);
      return opened;
    }
    FileCloser closer(snapshot.fd);
    DWORD result = ReadPage(snapshot.fd, snapshot.limit, &position, page);
    std::lock_guard lock(*this);
    // The next pass fetches the position from the reader again, because a trim has shifted it and
    // a purge has removed the reader altogether.
    if (snapshot.generation != m_generation) continue;
    // Looked up a second time because the handle may have been closed or collected while the lock
    // was free; the earlier iterator must not be used. The records already read are then
    // withdrawn.
    auto reader = FindReader(handle);
    if (reader == m_readers.end()) {
      page->dwCount = 0;
      std::memset(page->Records, 0, sizeof(page->Records));
      return err::kInvalidHandle;
    }
    // Stored before the result is examined. After a failed read this changes nothing, since
    // ReadPage returns before it moves the position.
    reader->position = position;
    // A damaged record ends the reading as the end of the log does: a console pages until 38.
    if (result == kAgentLogBadRecordSize) result = err::kHandleEof;
    if (result != err::kSuccess && result != err::kHandleEof) {
      TraceError("CAgentLog::FindNextLog Read Failed [%ld]", result);
    }
    return result;
  }
}

DWORD AgentLogStore::CloseLog(DWORD handle) {
  std::lock_guard lock(*this);
  auto reader = FindReader(handle);
  if (reader == m_readers.end()) return err::kInvalidHandle;
  m_readers.erase(reader);
  return err::kSuccess;
}

void AgentLogStore::RemoveAllHandles() {
  std::lock_guard lock(*this);
  m_readers.clear();
}

DWORD AgentLogStore::PurgeAll(const WCHAR* consoleName) {
  std::lock_guard lock(*this);
  DWORD result = err::kSuccess;
  // When the deletion fails, the log, its readers and the generation stay as they are, and the
  // purge record goes to the end of the old log.
  if (::unlink(m_file.c_str()) != 0) {
    result = FileErrorCauseFromErrno(errno);
    TraceError("CAgentLog::PurgeAll Failed [%ld]", result);
  } else {
    // The readers' positions point into the deleted file and mean nothing in the new one.
    m_readers.clear();
    m_size = 0;
    // Makes a page that is being read right now start over; a FindNextLog then finds its handle
    // gone.
    ++m_generation;
  }
  AgentLogRecord record{};
  if (consoleName != nullptr) {
    platform::copyToField(std::span<char16_t>(record.wszConsoleName),
                          std::u16string_view(consoleName).substr(0, 15));
  }
  // Add takes the lock again, which the re-entrant lock allows. Logging under the same hold keeps
  // other appends from getting in before the purge record.
  record.dwCommand = kPurgeCommand;
  record.dwResult = result;
  (void)Add(&record);
  return result;
}

DWORD AgentLogStore::SetLogBound(DWORD lower, DWORD upper) {
  std::lock_guard lock(*this);
  m_upBound = upper <= 10 ? 10 : upper;
  m_lowBound = lower <= 5 ? 5 : lower;
  // For example, lower 20 and upper 8 become 9 and 10. CutDownLogSize depends on the lower bound
  // being the smaller one when it subtracts it from the record count.
  if (m_lowBound >= m_upBound) m_lowBound = m_upBound - 1;
  return err::kSuccess;
}

DWORD AgentLogStore::UpBound() {
  std::lock_guard lock(*this);
  return m_upBound;
}

DWORD AgentLogStore::LowBound() {
  std::lock_guard lock(*this);
  return m_lowBound;
}

std::size_t AgentLogStore::ReaderCount() {
  std::lock_guard lock(*this);
  return m_readers.size();
}

DWORD AgentLogStore::DoGarbageCollector() {
  std::lock_guard lock(*this);
  const auto now = platform::clock().now();
  for (auto it = m_readers.begin(); it != m_readers.end();) {
    // The whole idle time counts (a clock set back makes a reader look freshly used).
    if (now - it->lastUse >= kAgentLogReaderIdle) {
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                            "CAgentLog::DoGarbageCollector Remove 0x%08X Out of Idle time ",
                            it->handle);
      // erase returns the following element, so only the other branch steps the iterator.
      it = m_readers.erase(it);
    } else {
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                            "CAgentLog::DoGarbageCollector 0x%08X Wait ", it->handle);
      ++it;
    }
  }
  if (m_trim) {
    (void)CutDownLogSize();
    // Cleared even when the cut failed; the next append that finds the log over its bound sets it
    // again.
    m_trim = false;
  }
  return err::kSuccess;
}

DWORD AgentLogStore::CutDownLogSize() {
  std::lock_guard lock(*this);
  platform::trace(kTraceInfoHub, platform::kTraceLevelInfo, "CAgentLog::CutDownLogSize Start");
  DWORD result = err::kSuccess;
  const int source = OpenLog(O_RDONLY | O_CREAT);
  if (source < 0) {
    result = FileErrorCauseFromErrno(errno);
    TraceError("CAgentLog::CutDownLogSize Open %s Failed [%ld]", m_file.string(), result);
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                          "CAgentLog::CutDownLogSize Stop[%ld]", result);
    return result;
  }
  FileCloser sourceCloser(source);
  // O_TRUNC empties a file left by an interrupted trim. The temporary file lies in the log's own
  // folder so that the rename stays a plain replacement.
  const int target =
      ::open(m_tempFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (target < 0) {
    result = FileErrorCauseFromErrno(errno);
    TraceError("CAgentLog::CutDownLogSize Open %s Failed [%ld]", m_tempFile.string(), result);
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                          "CAgentLog::CutDownLogSize Stop[%ld]", result);
    return result;
  }
  FileCloser targetCloser(target);
  std::uint64_t removed = 0;
  std::uint64_t keepBytes = 0;
  struct stat info {};
  if (::fstat(source, &info) != 0) {
    result = FileErrorCauseFromErrno(errno);
  } else if (static_cast<std::uint64_t>(info.st_size) / kRecordSize <= m_upBound) {
    result = kNothingToCut;
  } else {
    // The newest whole records; a torn record at the end (a write cut short) is left behind.
    const std::uint64_t whole = static_cast<std::uint64_t>(info.st_size) / kRecordSize;
    const std::uint64_t keep = std::uint64_t{m_lowBound} * kRecordSize;
    // With 5200 whole records and a lower bound of 3000, the first 2200 * 264 = 580,800 bytes go
    // and 792,000 are copied. The subtraction cannot wrap, because this branch has more records
    // than the upper bound, which is above the lower one.
    removed = (whole - m_lowBound) * kRecordSize;
    keepBytes = keep;
    std::vector<BYTE> newest(static_cast<std::size_t>(keep));
    const ssize_t got = ReadAt(source, newest.data(), newest.size(), removed);
    if (got < 0) {
      result = FileErrorCauseFromErrno(errno);
      TraceError("CAgentLog::CutDownLogSize Read/Write Failed [%ld]", result);
    } else if (static_cast<std::uint64_t>(got) != keep) {
      TraceError("CAgentLog::CutDownLogSize Read Failed");
      result = kNothingToCut;
    } else {
      result = WriteAll(target, newest.data(), newest.size());
      // The data must be on disk before the rename; otherwise a crash could leave the log's name
      // on a file whose contents never arrived.
      if (result == err::kSuccess && ::fsync(target) != 0) result = FileErrorCauseFromErrno(errno);
      if (result != err::kSuccess) TraceError("CAgentLog::CutDownLogSize Read/Write Failed [%ld]", result);
    }
  }
  // With any other result, having nothing to cut included, the temporary file is deleted and the
  // log, its size and its readers stay untouched.
  if (result == err::kSuccess) {
    // The new log replaces the old one in one step; the folder is synced so that the rename
    // survives a crash as well.
    if (::rename(m_tempFile.c_str(), m_file.c_str()) != 0) {
      result = FileErrorCauseFromErrno(errno);
      TraceError("CAgentLog::CutDownLogSize Update Log File Failed [%ld]", result);
      (void)::unlink(m_tempFile.c_str());
    } else {
      const int folder = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (folder >= 0) {
        (void)::fsync(folder);
        ::close(folder);
      }
      m_trim = false;
      // The copy holds whole records only, so the size is exactly the bytes kept, without the old
      // file's torn end.
      m_size = keepBytes;
      m_sizeKnown = true;
      ++m_generation;
      for (Reader& reader : m_readers) {
        // With 580,800 bytes removed, a reader at 594,000 moves to 13,200 and still stands before
        // the same record; one at 264 had its next record cut and goes to 0.
        reader.position = reader.position > removed ? reader.position - removed : 0;
      }
    }
  } else if (::unlink(m_tempFile.c_str()) != 0) {
    TraceError("CAgentLog::CutDownLogSize Update Log File Failed [%ld]",
               FileErrorCauseFromErrno(errno));
  }
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "CAgentLog::CutDownLogSize Stop[%ld]", result);
  return result;
}

}  // namespace vg::infohub
