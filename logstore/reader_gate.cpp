// The reader/writer protocol on kernel file locks (OFD byte-range locks) and a shared page.
// Linux calls: open, fcntl, mmap.
#include "logstore/reader_gate.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "platform/core/clock.h"
#include "platform/core/error.h"

namespace vg::logstore {

namespace {

constexpr off_t kPageBytes = 4096;
// The locked bytes lie beyond the page; the locks are advisory and need no data there.
constexpr off_t kWriterByte = off_t{1} << 30;
constexpr off_t kReaderByte = kWriterByte + 1;

int lockByte(int file, off_t byte, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  for (;;) {
    if (::fcntl(file, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

Expected<std::unique_ptr<ReaderGate>> ReaderGate::open(const std::filesystem::path& file) {
  std::unique_ptr<ReaderGate> gate(new ReaderGate());
  for (int* descriptor : {&gate->m_writerFile, &gate->m_readerFile, &gate->m_exclusiveFile}) {
    *descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (*descriptor < 0) return fail(err::fromErrno(errno));
  }
  struct stat info {};
  if (::fstat(gate->m_writerFile, &info) != 0) return fail(err::fromErrno(errno));
  // Growing to the same size from two processes at once is harmless.
  if (info.st_size < kPageBytes && ::ftruncate(gate->m_writerFile, kPageBytes) != 0)
    return fail(err::fromErrno(errno));
  void* page =
      ::mmap(nullptr, kPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, gate->m_writerFile, 0);
  if (page == MAP_FAILED) return fail(err::fromErrno(errno));
  gate->m_page = page;
  gate->m_counter = static_cast<std::int32_t*>(page);
  return gate;
}

ReaderGate::~ReaderGate() {
  if (m_page != nullptr) ::munmap(m_page, kPageBytes);
  for (const int descriptor : {m_writerFile, m_readerFile, m_exclusiveFile}) {
    if (descriptor >= 0) ::close(descriptor);
  }
}

Status ReaderGate::lockWriter() {
  m_writerThreads.lock();
  if (m_writerDepth == 0) {
    if (const int error = lockByte(m_writerFile, kWriterByte, F_WRLCK, true); error != 0) {
      m_writerThreads.unlock();
      return fail(err::fromErrno(error));
    }
  }
  ++m_writerDepth;
  return {};
}

void ReaderGate::unlockWriter() {
  if (--m_writerDepth == 0) lockByte(m_writerFile, kWriterByte, F_UNLCK, false);
  m_writerThreads.unlock();
}

Status ReaderGate::enterAsReader() {
  {
    // Another thread of this process already holds the role for the process: join it.
    std::lock_guard lock(m_readersMutex);
    if (m_readers > 0) {
      ++m_readers;
      return {};
    }
  }
  if (auto locked = lockWriter(); !locked) return locked;
  Status entered;
  {
    std::lock_guard lock(m_readersMutex);
    if (m_readers == 0) {
      // Nobody holds the table exclusively while we hold the writer lock: this does not wait.
      if (const int error = lockByte(m_readerFile, kReaderByte, F_RDLCK, true); error != 0) {
        entered = fail(err::fromErrno(error));
      }
    }
    if (entered) ++m_readers;
  }
  unlockWriter();
  return entered;
}

void ReaderGate::leaveAsReader() {
  std::lock_guard lock(m_readersMutex);
  if (m_readers <= 0) return;
  if (--m_readers == 0) lockByte(m_readerFile, kReaderByte, F_UNLCK, false);
  ++m_leaves;
  m_readersChanged.notify_all();
}

void ReaderGate::wake() {
  std::lock_guard lock(m_readersMutex);
  ++m_leaves;
  m_readersChanged.notify_all();
}

Expected<bool> ReaderGate::tryExclusiveWithin(DWORD timeoutMs,
                                              const std::function<bool()>& stopRequested) {
  const auto deadline = platform::clock().deadlineAfter(timeoutMs);
  for (;;) {
    const int error = lockByte(m_exclusiveFile, kReaderByte, F_WRLCK, false);
    if (error == 0) return true;
    if (error != EAGAIN && error != EACCES) return fail(err::fromErrno(error));
    if (stopRequested() || platform::clock().monotonic() >= deadline) return false;
    std::unique_lock lock(m_readersMutex);
    const std::uint64_t seen = m_leaves;
    platform::clock().waitFor(lock, m_readersChanged, kPollMs, [&] { return m_leaves != seen; });
  }
}

Expected<bool> ReaderGate::enterExclusive(const std::function<bool()>& stopRequested) {
  for (;;) {
    if (stopRequested()) return false;
    if (auto locked = lockWriter(); !locked) return fail(locked.code());
    auto taken = tryExclusiveWithin(kHoldOffMs, stopRequested);
    if (taken && *taken) return true;
    unlockWriter();
    if (!taken) return taken;
    // Let the readers that queued behind the writer lock in, then try again.
    std::unique_lock lock(m_readersMutex);
    const std::uint64_t seen = m_leaves;
    platform::clock().waitFor(lock, m_readersChanged, kPollMs, [&] { return m_leaves != seen; });
  }
}

void ReaderGate::leaveExclusive() {
  lockByte(m_exclusiveFile, kReaderByte, F_UNLCK, false);
  unlockWriter();
}

}  // namespace vg::logstore
