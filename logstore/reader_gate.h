// The reader/writer protocol between every process and thread that uses the log table, and the
// deletion counter they share.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::logstore {

// Every operation on the table runs in the reader role; exclusive work (the pack) waits until no
// thread of any process holds it, and table-level file work holds the writer lock. The roles are
// kernel file locks on one file of the host's run folder, so the roles of a process that dies
// (or is killed) are dropped with it and never keep a pack waiting. The same file holds the
// deletion counter in a shared page.
//
// Thread-safe. The reader role nests (a search held open and an operation of the same thread).
class ReaderGate {
 public:
  // Opens or creates the shared file. Errors: the mapped errno.
  static Expected<std::unique_ptr<ReaderGate>> open(const std::filesystem::path& file);
  ~ReaderGate();
  ReaderGate(const ReaderGate&) = delete;
  ReaderGate& operator=(const ReaderGate&) = delete;

  Status enterAsReader();
  void leaveAsReader();

  // The writer lock alone (re-entrant for its owning thread).
  Status lockWriter();
  void unlockWriter();

  // Takes the writer lock and the table for itself once no reader is left in any process.
  // While readers remain it holds the writer lock for at most kHoldOffMs (so short operations
  // drain), then lets go so that a long-lived search does not stop everyone else, and tries
  // again. Returns false (holding nothing) when `stopRequested` becomes true; the predicate is
  // checked at least every kPollMs of clock time and whenever a reader of this process leaves.
  Expected<bool> enterExclusive(const std::function<bool()>& stopRequested);
  void leaveExclusive();
  // Wakes a waiting enterExclusive so it looks at its stop predicate.
  void wake();

  // Records marked deleted since the last successful pack, by any process.
  std::atomic_ref<std::int32_t> deletionCounter() {
    return std::atomic_ref<std::int32_t>(*m_counter);
  }

  static constexpr DWORD kPollMs = 5;
  static constexpr DWORD kHoldOffMs = 200;

 private:
  ReaderGate() = default;
  Expected<bool> tryExclusiveWithin(DWORD timeoutMs, const std::function<bool()>& stopRequested);

  int m_writerFile = -1;     // the writer lock's own open file
  int m_readerFile = -1;     // this process's shared hold of the reader byte
  int m_exclusiveFile = -1;  // the pack's exclusive hold of the reader byte
  void* m_page = nullptr;
  std::int32_t* m_counter = nullptr;

  std::recursive_mutex m_writerThreads;
  int m_writerDepth = 0;

  std::mutex m_readersMutex;
  std::condition_variable m_readersChanged;
  int m_readers = 0;
  std::uint64_t m_leaves = 0;  // counts leaves and wakes, so a waiter notices them
};

}  // namespace vg::logstore
