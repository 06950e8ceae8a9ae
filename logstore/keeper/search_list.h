// The log keeper's open searches: one list per process, each search with its own lock, and the
// idle check that closes searches nobody stepped for a whole check period.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "logstore/keeper/log_keeper.h"
#include "logstore/log_store.h"
#include "platform/core/types.h"
#include "platform/os/thread.h"

// One search of the log keeper (the handle callers hold).
struct LogKeeperSearch {
  LogSearchHandle database = nullptr;  // the log database's search; null once idle-closed
  vg::DWORD language = 0;
  vg::DWORD calls = 1;      // 1 when made, +1 per step, 0 once closed for idleness
  vg::DWORD seenCalls = 0;  // `calls` at the last idle check
  std::mutex lock;          // one step at a time
};

namespace vg::logstore {

// The answer to a step on a search closed for idleness.
inline constexpr DWORD kSearchClosedForIdleness = err::kTimeout;  // 1460

class SearchList {
 public:
  // Ends a database search and sets the variable to null (DB_CloseFindRecord by default).
  using CloseDatabaseSearch = void (*)(LogSearchHandle* search);

  explicit SearchList(CloseDatabaseSearch closeDatabaseSearch = DB_CloseFindRecord)
      : m_closeDatabaseSearch(closeDatabaseSearch) {}
  SearchList(const SearchList&) = delete;
  SearchList& operator=(const SearchList&) = delete;
  ~SearchList();

  // Adds an open database search; the returned handle is what callers hold.
  LmSearchHandle add(LogSearchHandle database, DWORD language);

  // Runs `step(search)` under the search's lock after counting the call: 6 for a handle not in
  // the list, 1460 for a search closed for idleness. The search stays alive during the step even
  // when another thread closes it meanwhile.
  DWORD step(LmSearchHandle handle, const std::function<DWORD(LogKeeperSearch&)>& step);

  // Unlinks, closes and frees the search; false when the handle is not in the list.
  bool close(LmSearchHandle handle);
  void closeAll();

  // One idle check: a search stepped since the last check is kept; any other open one is closed
  // (its database search ends, the handle stays listed).
  void idleCheck();

  std::size_t size() const;

 private:
  std::shared_ptr<LogKeeperSearch> find(LmSearchHandle handle) const;
  void closeDatabaseSearch(LogKeeperSearch& search) const;

  CloseDatabaseSearch m_closeDatabaseSearch;

  mutable std::mutex m_lock;
  std::vector<std::shared_ptr<LogKeeperSearch>> m_searches;
};

// The thread that runs the idle check every period until stopped; at stop it closes every search.
class IdleSearchCloser {
 public:
  // Starts the thread, which shares the list (it may outlive a stop that gave up waiting).
  // periodMs is logical time on the process clock.
  IdleSearchCloser(std::shared_ptr<SearchList> searches, DWORD periodMs);
  ~IdleSearchCloser();
  // Stops the thread, waiting for its last closes at most 10 × 3000 ms of real time (closing
  // searches is work, which a test clock must not cut short).
  void stop();
  bool running() const;
  // Idle checks done so far.
  std::uint64_t checks() const;

 private:
  struct Shared {
    std::atomic<bool> running{false};
    std::atomic<std::uint64_t> checks{0};
  };
  std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
  platform::WorkerThread m_thread;
};

// The idle check period.
inline constexpr DWORD kIdleCheckPeriodMs = 60000;

}  // namespace vg::logstore
