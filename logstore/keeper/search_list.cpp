// The log keeper's open searches and the idle check.
#include "logstore/keeper/search_list.h"

#include <algorithm>

namespace vg::logstore {
// Keeps the open searches in a shared list and runs a thread that closes the idle ones. m_lock
// guards the list, while each search's own lock guards its database handle and call counters. step
// and close release the list lock before taking the search's lock; idleCheck holds both, list lock
// first. A caller's handle is a plain pointer that is only compared with the listed ones until a
// match is found.
void SearchList::closeDatabaseSearch(LogKeeperSearch& search) const {
  if (search.database != nullptr) m_closeDatabaseSearch(&search.database);
}

SearchList::~SearchList() {
  closeAll();
}

LmSearchHandle SearchList::add(LogSearchHandle database, DWORD language) {
  auto search = std::make_shared<LogKeeperSearch>();
  search->database = database;
  search->language = language;
  std::lock_guard<std::mutex> guard(m_lock);
  m_searches.push_back(search);
  return search.get();
}

std::shared_ptr<LogKeeperSearch> SearchList::find(LmSearchHandle handle) const {
  std::lock_guard<std::mutex> guard(m_lock);
  for (const auto& search : m_searches) {
    if (search.get() == handle) return search;
  }
  return nullptr;
}

DWORD SearchList::step(LmSearchHandle handle, const std::function<DWORD(LogKeeperSearch&)>& step) {
  const std::shared_ptr<LogKeeperSearch> search = find(handle);
  if (!search) return err::kInvalidHandle;
  std::lock_guard<std::mutex> guard(search->lock);
  // The null test also catches a search that close or closeAll ended between find and this lock.
  if (search->calls == 0 || search->database == nullptr) return kSearchClosedForIdleness;
  ++search->calls;
  // Runs with the search's lock held, so the callback must not call back into this list: idleCheck
  // takes the two locks in the opposite order.
  return step(*search);
}

bool SearchList::close(LmSearchHandle handle) {
  std::shared_ptr<LogKeeperSearch> search;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = std::find_if(m_searches.begin(), m_searches.end(),
                                    [&](const auto& listed) { return listed.get() == handle; });
    if (found == m_searches.end()) return false;
    // Taking over the pointer keeps the search, and the mutex locked below, alive after the erase.
    search = std::move(*found);
    m_searches.erase(found);
  }
  // Waits for a step in progress to finish before the database search is ended.
  std::lock_guard<std::mutex> guard(search->lock);
  closeDatabaseSearch(*search);
  return true;
}

void SearchList::closeAll() {
  std::vector<std::shared_ptr<LogKeeperSearch>> searches;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    searches.swap(m_searches);
  }
  for (const auto& search : searches) {
    std::lock_guard<std::mutex> guard(search->lock);
    closeDatabaseSearch(*search);
  }
}

void SearchList::idleCheck() {
  std::lock_guard<std::mutex> guard(m_lock);
  for (const auto& search : m_searches) {
    std::lock_guard<std::mutex> searchGuard(search->lock);
    // A new search has calls 1 and seenCalls 0, so the first check only records 1; if no step
    // follows, the second check closes it.
    if (search->calls > search->seenCalls) {
      search->seenCalls = search->calls;
    } else if (search->calls != 0) {
      // Zero makes later steps answer kSearchClosedForIdleness and later checks skip this search.
      search->calls = 0;
      closeDatabaseSearch(*search);
    }
  }
}

std::size_t SearchList::size() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_searches.size();
}

IdleSearchCloser::IdleSearchCloser(std::shared_ptr<SearchList> searches, DWORD periodMs) {
  m_shared->running = true;
  // The thread captures shared pointers and not this, so it can go on after stop gives up waiting
  // and the closer is destroyed.
  m_thread = platform::WorkerThread(
      [searches = std::move(searches), periodMs, shared = m_shared](
          const platform::StopEvent& stopEvent) {
        while (!stopEvent.waitFor(periodMs)) {
          searches->idleCheck();
          ++shared->checks;
        }
        searches->closeAll();
        shared->running = false;
      });
}

IdleSearchCloser::~IdleSearchCloser() {
  stop();
}

void IdleSearchCloser::stop() {
  if (!m_thread.joinable()) return;
  m_thread.requestStop();
  // Ten waits of 3000 ms at most; a thread still busy then is left to end on its own.
  m_thread.joinWithin(std::chrono::milliseconds(10 * 3000));
}

bool IdleSearchCloser::running() const {
  return m_shared->running;
}
std::uint64_t IdleSearchCloser::checks() const {
  return m_shared->checks;
}

}  // namespace vg::logstore
