// Waits on one or several objects. Linux only: futex and futex_waitv sleeps on the waited
// objects' wake words, woken when one of those objects changes while it has waiters.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <span>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/sync/named_objects.h"
#include "platform/sync/object_table.h"

namespace vg::platform {
namespace {

using sync::ObjectKind;
using sync::ObjectSlot;
using sync::ObjectTable;

// How often a waiter blocked by a mutex looks whether its owner still lives.
constexpr auto kOwnerCheckPeriod = std::chrono::milliseconds(20);

// One item of the caller's list, in the caller's order, since results are given as positions in
// it. The object pointer is filled in by registerAll and used only while the tables are locked.
struct Entry {
  ObjectTable* table;
  std::uint32_t index;
  std::uint32_t generation;
  ObjectSlot* object = nullptr;
  std::uint32_t seenPulse = 0;  // the event's pulse number when this wait registered
};

// One per distinct table, however many of its objects are waited on. The process field is this
// process's slot in that table and is written into a mutex when it is taken.
struct TableState {
  ObjectTable* table;
  std::uint32_t process = 0;
  std::vector<std::uint32_t> wake;  // objects whose waiters must be woken after the unlock
};

// A wake word of one waited object and the value it had when the waiter last looked.
struct WakeWatch {
  std::atomic<std::uint32_t>* word;
  std::uint32_t seen;
};

DWORD failed(DWORD code) {
  setLastError(code);
  return kWaitFailed;
}

// Sleeps until one of the words moves off its value, or for at most `budget`.
void sleepOn(std::span<const WakeWatch> watches, std::chrono::nanoseconds budget) {
  // Returning early is harmless, as the caller looks at the objects again after each sleep.
  if (budget <= std::chrono::nanoseconds::zero() || watches.empty()) return;
  // The kernel compares the word with the seen value before it sleeps, so a change made since the
  // capture returns at once and no wake-up is lost. FUTEX_WAIT takes a relative time: a budget of
  // 1.5 s becomes 1 s and 500000000 ns.
  if (watches.size() == 1) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(budget);
    timespec relative{static_cast<time_t>(seconds.count()),
                      static_cast<long>((budget - seconds).count())};
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(watches[0].word), FUTEX_WAIT,
              watches[0].seen, &relative, nullptr, 0);
    return;
  }
  std::array<futex_waitv, kMaximumWaitObjects> waiters{};
  for (std::size_t i = 0; i < watches.size(); ++i) {
    waiters[i].val = watches[i].seen;
    waiters[i].uaddr = reinterpret_cast<std::uintptr_t>(watches[i].word);
    // The private flag is left out here and in FUTEX_WAIT, because the words may lie in memory
    // that other processes map.
    waiters[i].flags = FUTEX_32;
  }
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Unlike FUTEX_WAIT, futex_waitv expects a point in time on the given clock, so the budget is
  // added to the present.
  const auto deadline =
      std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) + budget;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline);
  timespec absolute{static_cast<time_t>(seconds.count()),
                    static_cast<long>((deadline - seconds).count())};
  // A timeout, a signal or a word that has already changed needs no handling, since the caller
  // looks again in each case. Without the system call a change to one of the other words goes
  // unnoticed for at most about the 1 ms slice.
  if (::syscall(SYS_futex_waitv, waiters.data(), watches.size(), 0, &absolute, CLOCK_MONOTONIC) <
          0 &&
      errno == ENOSYS) {
    // An old kernel: sleep on the first word in short slices.
    timespec slice{0, 1000000};
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(watches[0].word), FUTEX_WAIT,
              watches[0].seen, &slice, nullptr, 0);
  }
}

// Carries out one wait. The constructor collects the tables involved; runUntil checks the list,
// locks the tables, registers and looks, then alternates between sleeping unlocked and looking
// again under the locks. Objects are examined and taken under one hold of all the locks, which
// makes wait-all take everything or nothing.
class Waiter {
 public:
  Waiter(std::span<const SyncHandle* const> handles, bool all) : m_all(all) {
    for (const SyncHandle* handle : handles) {
      // A null pointer becomes an entry without a table, which runUntil refuses with
      // kInvalidHandle.
      const SyncHandle::Ref ref = handle ? handle->ref() : SyncHandle::Ref{nullptr, 0, 0};
      m_entries.push_back(Entry{ref.table, ref.index, ref.generation});
      if (ref.table != nullptr &&
          std::none_of(m_tables.begin(), m_tables.end(),
                       [&](const TableState& t) { return t.table == ref.table; })) {
        m_tables.push_back(TableState{ref.table});
      }
    }
    // One lock order for every waiter.
    std::sort(m_tables.begin(), m_tables.end(), [](const TableState& a, const TableState& b) {
      // std::less orders pointers to unrelated objects consistently, which the plain operator does
      // not promise. Two waiters that locked the same tables in opposite orders could block each
      // other.
      return std::less<>()(a.table, b.table);
    });
  }

  DWORD run(DWORD timeoutMs) {
    // The deadline is fixed before the tables are locked, so time spent waiting for the locks
    // counts towards the timeout.
    return runUntil(clock().deadlineAfter(timeoutMs), timeoutMs == 0);
  }

  // Waits until `deadline` on platform::clock(); `poll` looks once and never waits.
  DWORD runUntil(MonoTime deadline, bool poll) {
    // The upper limit also keeps the watches within the fixed array in sleepOn.
    if (m_entries.empty() || m_entries.size() > kMaximumWaitObjects)
      return failed(err::kInvalidParameter);
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
      if (m_entries[i].table == nullptr) return failed(err::kInvalidHandle);
      // A repeat would break wait-all: a semaphore with a count of 1 would look ready for both
      // entries and then be taken down to -1. Wait-any takes one entry at most, so it allows
      // repeats.
      for (std::size_t j = 0; m_all && j < i; ++j) {
        if (m_entries[j].table == m_entries[i].table && m_entries[j].index == m_entries[i].index) {
          return failed(err::kInvalidParameter);
        }
      }
    }
    lockAll();
    // There is nothing to unregister on failure, because registerAll counts no waiter until all
    // its checks have passed.
    if (const DWORD code = registerAll(); code != err::kSuccess) {
      unlockAll();
      return failed(code);
    }
    // The first look includes the owner check, so even a poll can take a mutex whose owner has
    // died.
    std::optional<DWORD> result = evaluate(true);
    m_lastOwnerCheck = std::chrono::steady_clock::now();
    if (!result && !poll) {
      // The words must be read before the unlock. A change that follows then moves a word off its
      // seen value and keeps sleepOn from sleeping through it.
      capture();
      unlockAll();
      const bool done = clock().waitUntil(deadline, [&](std::chrono::nanoseconds budget) {
        // While a mutex blocks the wait, the sleep is kept short so that the owner check comes
        // round even if no wake word moves.
        if (m_ownerBlocked) budget = std::min<std::chrono::nanoseconds>(budget, kOwnerCheckPeriod);
        sleepOn(m_watches, budget);
        lockAll();
        // Owner checks are paced by real time and not by clock(), which may be a manual or scaled
        // one.
        const auto now = std::chrono::steady_clock::now();
        const bool checkOwners = now - m_lastOwnerCheck >= kOwnerCheckPeriod;
        if (checkOwners) m_lastOwnerCheck = now;
        result = evaluate(checkOwners);
        if (result) return true;  // still locked: unregistered below
        capture();
        unlockAll();
        return false;
      });
      // Time ran out and the last look released the locks. Taking them again allows one final
      // look, so a signal that arrived close to the deadline still counts, and both paths reach
      // the cleanup locked.
      if (!done) {
        lockAll();
        result = evaluate(true);
      }
    }
    unregisterAll();
    unlockAll();
    return result.value_or(kWaitTimeout);
  }

 private:
  void lockAll() {
    for (TableState& t : m_tables) t.table->lock();
  }

  void unlockAll() {
    // Wake-ups wait until all tables are unlocked, so the threads they wake do not run straight
    // into locks still held here.
    for (auto it = m_tables.rbegin(); it != m_tables.rend(); ++it) it->table->unlock();
    for (TableState& t : m_tables) {
      for (const std::uint32_t index : t.wake) t.table->wake(index);
      t.wake.clear();
    }
  }

  TableState& stateOf(const ObjectTable* table) {
    // The result is used without a check for the end, which holds because the constructor has
    // added the table of each entry.
    return *std::find_if(m_tables.begin(), m_tables.end(),
                         [&](const TableState& t) { return t.table == table; });
  }

  // Works in passes so that a failure leaves nothing to undo: first the process slots, then the
  // handles, and only then the waiter counts.
  DWORD registerAll() {
    for (TableState& t : m_tables) {
      const auto process = t.table->processSlot();
      if (!process) return process.code();
      t.process = *process;
    }
    for (Entry& e : m_entries) {
      const auto object = e.table->check(e.index, e.generation, ObjectKind::Free);
      // Mappings live in the same tables but have no state to wait for.
      if (!object || (*object)->kind == ObjectKind::Mapping) return err::kInvalidHandle;
      e.object = *object;
    }
    for (Entry& e : m_entries) {
      ++e.object->waiters;
      // Pulses up to this number happened before the wait began and must not satisfy it.
      e.seenPulse = e.object->pulseSeq;
    }
    m_registered = true;
    return err::kSuccess;
  }

  void unregisterAll() {
    if (!m_registered) return;
    // Goes entry by entry like the registration, so an object listed twice is also counted down
    // twice.
    for (Entry& e : m_entries) --e.object->waiters;
    m_registered = false;
  }

  // Under the locks: the wake words of the waited objects (each once) and their values now.
  void capture() {
    m_watches.clear();
    for (const Entry& e : m_entries) {
      std::atomic<std::uint32_t>* word = &e.table->wakeWord(e.index);
      if (std::none_of(m_watches.begin(), m_watches.end(),
                       [&](const WakeWatch& w) { return w.word == word; }))
        m_watches.push_back(WakeWatch{word, word->load(std::memory_order_acquire)});
    }
  }

  bool pulsedSince(const Entry& e) const {
    const ObjectSlot& event = *e.object;
    // The signed difference survives a wrap of the counter: with 0xFFFFFFFF seen and 0 now, it is
    // 1 and still counts as later.
    const bool after = static_cast<std::int32_t>(event.pulseSeq - e.seenPulse) > 0;
    // A manual-reset pulse passes every earlier waiter, while for auto reset there must be a token
    // left, which take then spends.
    return after && (event.manualReset || event.pulseTokens > 0);
  }

  // Tells whether the entry could be taken, without taking it. It is not free of effects, though:
  // it may mark a dead owner's mutex as abandoned, and it notes when a live owner is in the way.
  bool ready(Entry& e, bool checkOwners, const sync::Self& me) {
    ObjectSlot& object = *e.object;
    switch (object.kind) {
      case ObjectKind::Mutex:
        if (object.ownerTid == 0 || (object.ownerTid == me.tid && object.ownerPid == me.pid))
          return true;
        if (checkOwners && e.table->abandonIfOwnerDead(object)) {
          // Other waiters must learn of the change too. The wake-up is only queued here and sent
          // by unlockAll.
          if (e.table->noteChange(object)) stateOf(e.table).wake.push_back(e.index);
          return true;
        }
        m_ownerBlocked = true;
        return false;
      case ObjectKind::Event:
        return object.signalled != 0 || pulsedSince(e);
      case ObjectKind::Semaphore:
        return object.count > 0;
      default:
        return false;
    }
  }

  // Takes the object; true when it was a mutex abandoned by its owner.
  bool take(Entry& e, const sync::Self& me) {
    ObjectSlot& object = *e.object;
    switch (object.kind) {
      case ObjectKind::Mutex: {
        if (object.ownerTid == me.tid && object.ownerPid == me.pid) {
          ++object.recursion;
          return false;
        }
        object.ownerTid = me.tid;
        object.ownerPid = me.pid;
        // The slot number is valid only within its own table, so it comes from the state of this
        // entry's table.
        object.ownerProcess = stateOf(e.table).process;
        object.recursion = 1;
        // The mark is cleared as it is read, so only the next owner hears of the abandonment.
        const bool abandoned = object.abandoned != 0;
        object.abandoned = 0;
        return abandoned;
      }
      case ObjectKind::Event:
        if (!object.manualReset) {
          // A standing signal is used before a pulse token, and one take never consumes both.
          if (object.signalled) {
            object.signalled = 0;
          } else if (object.pulseTokens > 0) {
            --object.pulseTokens;
          }
        }
        return false;
      case ObjectKind::Semaphore:
        // Cannot drop below zero, since ready saw a positive count under the same locks and no
        // entry is taken twice.
        --object.count;
        return false;
      default:
        return false;
    }
  }

  // Under the locks: the result when the wait is satisfied (the objects are then taken).
  std::optional<DWORD> evaluate(bool checkOwners) {
    const sync::Self me = sync::self();
    m_ownerBlocked = false;
    if (!m_all) {
      for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (ready(m_entries[i], checkOwners, me)) {
          // The position is added to the base code, so an abandoned mutex at index 2 gives
          // kWaitAbandoned0 + 2.
          return (take(m_entries[i], me) ? kWaitAbandoned0 : kWaitObject0) + static_cast<DWORD>(i);
        }
      }
      return std::nullopt;
    }
    bool allReady = true;
    // The call to ready stands first so that it runs for all entries. In the other order a mutex
    // listed after an unready object would be skipped and m_ownerBlocked would miss it.
    for (Entry& e : m_entries) allReady = ready(e, checkOwners, me) && allReady;
    if (!allReady) {
      // A pulse only lets through who can pass at that moment.
      for (Entry& e : m_entries) e.seenPulse = e.object->pulseSeq;
      return std::nullopt;
    }
    std::optional<DWORD> abandoned;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
      // Every object is taken, but only the first abandoned mutex is reported by its position.
      // Without one the result is plain kWaitObject0, with no index.
      if (take(m_entries[i], me) && !abandoned) abandoned = kWaitAbandoned0 + static_cast<DWORD>(i);
    }
    return abandoned.value_or(kWaitObject0);
  }

  bool m_all;
  bool m_registered = false;
  // Recomputed by each evaluate and read before the next sleep to decide whether that sleep must
  // be kept short.
  bool m_ownerBlocked = false;
  std::chrono::steady_clock::time_point m_lastOwnerCheck{};
  std::vector<Entry> m_entries;
  std::vector<TableState> m_tables;
  std::vector<WakeWatch> m_watches;
};

}  // namespace

DWORD waitOne(const SyncHandle& object, DWORD timeoutMs) {
  const SyncHandle* one[] = {&object};
  return Waiter(one, false).run(timeoutMs);
}

DWORD waitOneUntil(const SyncHandle& object, MonoTime deadline) {
  const SyncHandle* one[] = {&object};
  return Waiter(one, false).runUntil(deadline, false);
}

DWORD waitAny(std::span<const SyncHandle* const> objects, DWORD timeoutMs) {
  return Waiter(objects, false).run(timeoutMs);
}

DWORD waitAny(std::initializer_list<const SyncHandle*> objects, DWORD timeoutMs) {
  return waitAny(std::span<const SyncHandle* const>(objects.begin(), objects.size()), timeoutMs);
}

DWORD waitAll(std::span<const SyncHandle* const> objects, DWORD timeoutMs) {
  return Waiter(objects, true).run(timeoutMs);
}

DWORD waitAll(std::initializer_list<const SyncHandle*> objects, DWORD timeoutMs) {
  return waitAll(std::span<const SyncHandle* const>(objects.begin(), objects.size()), timeoutMs);
}

}  // namespace vg::platform
