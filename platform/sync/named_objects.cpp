// Handles on mutexes, events and semaphores, and the operations that change their state.
#include "platform/sync/named_objects.h"

#include <algorithm>
#include <utility>

#include "platform/core/error.h"
#include "platform/sync/object_table.h"

namespace vg::platform {
namespace {

using sync::ObjectKind;
using sync::ObjectSlot;
using sync::ObjectTable;

// Runs `change` on the object under the table lock, then wakes the waiters it asked for.
template <typename Result, typename Change>
Expected<Result> changeObject(const SyncHandle::Ref& ref, ObjectKind kind, Change change) {
  // A closed, moved-from or default-made handle has no table and fails here before any locking.
  if (ref.table == nullptr) return fail(err::kInvalidHandle);
  ref.table->lock();
  // The object is checked again on each operation, under the same lock as the change, so its state
  // cannot move between the two. Each failure path has to unlock.
  const auto object = ref.table->check(ref.index, ref.generation, kind);
  if (!object) {
    ref.table->unlock();
    return fail(object.code());
  }
  bool wake = false;
  // `change` gets the slot by reference while the lock is held. When it returns an error it leaves
  // `wake` false, so nobody is woken for a refused operation.
  Expected<Result> result = change(**object, wake);
  ref.table->unlock();
  // Waking after the unlock lets a woken thread take the table lock without waiting for this one.
  if (wake) ref.table->wake(ref.index);
  return result;
}

struct Done {};

}  // namespace

// The process number is recorded so that close() can tell the opener from a forked child.
SyncHandle::SyncHandle(sync::ObjectTable* table, std::uint32_t index, std::uint32_t generation,
                       bool existed)
    : m_table(table),
      m_index(index),
      m_generation(generation),
      m_openerPid(sync::self().pid),
      m_existed(existed) {}

SyncHandle::~SyncHandle() {
  close();
}

// Clearing the table pointer is enough to make the source invalid: its close() then does nothing.
// The opener's process number moves along unchanged.
SyncHandle::SyncHandle(SyncHandle&& other) noexcept
    : m_table(std::exchange(other.m_table, nullptr)),
      m_index(other.m_index),
      m_generation(other.m_generation),
      m_openerPid(other.m_openerPid),
      m_existed(other.m_existed) {}

SyncHandle& SyncHandle::operator=(SyncHandle&& other) noexcept {
  if (this != &other) {
    // Drops the old reference first, which would otherwise stay counted in the table.
    close();
    m_table = std::exchange(other.m_table, nullptr);
    m_index = other.m_index;
    m_generation = other.m_generation;
    m_openerPid = other.m_openerPid;
    m_existed = other.m_existed;
  }
  return *this;
}

void SyncHandle::close() {
  // The pointer is cleared before anything else, so a second close does nothing and the handle is
  // invalid in a forked child too, although the child drops no reference.
  ObjectTable* table = std::exchange(m_table, nullptr);
  // A forked child holds copies of its parent's handles: they are the parent's to close.
  if (table == nullptr || m_openerPid != sync::self().pid) return;
  table->lock();
  // A handle does not store its kind, so Free is passed where the other callers name one. The
  // reference is dropped only if the check accepts the index and generation.
  if (table->check(m_index, m_generation, ObjectKind::Free)) table->dropRef(m_index);
  table->unlock();
}

Expected<NamedMutex> NamedMutex::create(std::string_view name, bool initiallyOwned) {
  sync::ObjectInit init;
  init.kind = ObjectKind::Mutex;
  init.initialState = initiallyOwned;
  const auto made = sync::createObject(name, init);
  if (!made) return fail(made.code());
  // `existed` is handed on to the handle, where alreadyExisted() reports it.
  return NamedMutex(made->table, made->index, made->generation, made->existed);
}

Expected<NamedMutex> NamedMutex::open(std::string_view name) {
  const auto made = sync::openObject(name, ObjectKind::Mutex);
  if (!made) return fail(made.code());
  return NamedMutex(made->table, made->index, made->generation, false);
}

Status NamedMutex::release() {
  const auto result = changeObject<Done>(
      ref(), ObjectKind::Mutex, [this](ObjectSlot& mutex, bool& wake) -> Expected<Done> {
        const sync::Self me = sync::self();
        // Ownership belongs to a thread of a process, so both numbers must match. The recursion
        // test keeps the count from going below zero.
        if (mutex.ownerTid != me.tid || mutex.ownerPid != me.pid || mutex.recursion == 0)
          return fail(err::kNotOwner);
        // After two takes the first release only lowers the count from 2 to 1. The second reaches
        // 0, clears the owner and lets noteChange decide whether to wake waiters.
        if (--mutex.recursion == 0) {
          mutex.ownerTid = 0;
          mutex.ownerPid = 0;
          wake = ref().table->noteChange(mutex);
        }
        return Done{};
      });
  return result ? Status() : Status(fail(result.code()));
}

Expected<NamedEvent> NamedEvent::create(std::string_view name, ResetMode mode, bool initiallySet) {
  sync::ObjectInit init;
  init.kind = ObjectKind::Event;
  init.manualReset = mode == ResetMode::Manual;
  init.initialState = initiallySet;
  const auto made = sync::createObject(name, init);
  if (!made) return fail(made.code());
  return NamedEvent(made->table, made->index, made->generation, made->existed);
}

Expected<NamedEvent> NamedEvent::open(std::string_view name) {
  const auto made = sync::openObject(name, ObjectKind::Event);
  if (!made) return fail(made.code());
  return NamedEvent(made->table, made->index, made->generation, false);
}

// Setting an event that is already set leaves it set: the state is a flag, so repeated calls do
// not add up.
Status NamedEvent::set() {
  const auto result =
      changeObject<Done>(ref(), ObjectKind::Event, [this](ObjectSlot& event, bool& wake) {
        event.signalled = 1;
        wake = ref().table->noteChange(event);
        return Expected<Done>(Done{});
      });
  return result ? Status() : Status(fail(result.code()));
}

Status NamedEvent::reset() {
  // `wake` is not touched, since clearing an event cannot end a wait.
  const auto result = changeObject<Done>(ref(), ObjectKind::Event, [](ObjectSlot& event, bool&) {
    event.signalled = 0;
    return Expected<Done>(Done{});
  });
  return result ? Status() : Status(fail(result.code()));
}

Status NamedEvent::pulse() {
  const auto result =
      changeObject<Done>(ref(), ObjectKind::Event, [this](ObjectSlot& event, bool& wake) {
        // Cleared even when nobody waits, in which case the pulse leaves no trace for later
        // waiters.
        event.signalled = 0;
        if (event.waiters > 0) {
          // Waiters that registered before this sequence number may pass (auto-reset: as many as
          // there are tokens, at most one per pulse).
          ++event.pulseSeq;
          // The tokens are capped at the number of waiters: with 3 waiting and 0 tokens a pulse
          // makes 1, while with 2 waiting and 2 tokens it stays at 2. Manual-reset events need
          // only the sequence number.
          if (!event.manualReset)
            event.pulseTokens = std::min(event.pulseTokens + 1, event.waiters);
          wake = ref().table->noteChange(event);
        }
        return Expected<Done>(Done{});
      });
  return result ? Status() : Status(fail(result.code()));
}

Expected<NamedSemaphore> NamedSemaphore::create(std::string_view name, LONG initial, LONG maximum) {
  // Refused before the table is touched, so no object with an impossible count is created. An
  // initial count of 0 is valid.
  if (maximum <= 0 || initial < 0 || initial > maximum) return fail(err::kInvalidParameter);
  sync::ObjectInit init;
  init.kind = ObjectKind::Semaphore;
  init.count = initial;
  init.maximum = maximum;
  const auto made = sync::createObject(name, init);
  if (!made) return fail(made.code());
  return NamedSemaphore(made->table, made->index, made->generation, made->existed);
}

Expected<NamedSemaphore> NamedSemaphore::open(std::string_view name) {
  const auto made = sync::openObject(name, ObjectKind::Semaphore);
  if (!made) return fail(made.code());
  return NamedSemaphore(made->table, made->index, made->generation, false);
}

Expected<LONG> NamedSemaphore::release(LONG count) {
  if (count <= 0) return fail(err::kInvalidParameter);
  return changeObject<LONG>(ref(), ObjectKind::Semaphore,
                            [this, count](ObjectSlot& semaphore, bool& wake) -> Expected<LONG> {
                              // Written as a subtraction because the sum of two large counts could
                              // overflow. With maximum 5 and count 3, releasing 2 gives 5 and
                              // returns 3, while releasing 3 fails and changes nothing.
                              if (count > semaphore.maximum - semaphore.count)
                                return fail(err::kTooManyPosts);
                              const LONG previous = semaphore.count;
                              semaphore.count += count;
                              wake = ref().table->noteChange(semaphore);
                              return previous;
                            });
}

}  // namespace vg::platform
