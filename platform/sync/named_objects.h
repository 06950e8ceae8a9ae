// Mutexes, events and semaphores shared by name across the processes of one host root, and waits on
// them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "platform/core/clock.h"
#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::platform {

namespace sync {
class ObjectTable;
}

// Wait results.
inline constexpr DWORD kWaitObject0 = 0;           // + index of the object that ended the wait
inline constexpr DWORD kWaitAbandoned0 = 0x80;     // + index of a mutex whose owner died holding it
inline constexpr DWORD kWaitTimeout = 258;         // the time-out passed
inline constexpr DWORD kWaitFailed = 0xFFFFFFFFu;  // the reason is in lastError()
// The most objects one waitAny/waitAll takes.
inline constexpr std::size_t kMaximumWaitObjects = 64;

// Names: up to kMaxObjectNameBytes of UTF-8, case-sensitive, without "\" except in a leading
// "Global\" or "Local\" (both name the one namespace of the host root). An empty name makes an
// unnamed object, private to the process. Mutexes, events, semaphores and file mappings share one
// namespace: creating one kind under a name held by another kind fails with err::kInvalidHandle.
inline constexpr std::size_t kMaxObjectNameBytes = 260;

// One handle on a kernel-style object; the object disappears with its last handle in any process,
// and the handles of a process that died are dropped at the next create or open by name.
// Handles are not inherited by fork: a child opens the objects by name. Movable, not copyable;
// thread-safe except that a handle must not be closed while another thread waits on it.
class SyncHandle {
 public:
  SyncHandle() = default;
  ~SyncHandle();
  SyncHandle(SyncHandle&& other) noexcept;
  SyncHandle& operator=(SyncHandle&& other) noexcept;
  SyncHandle(const SyncHandle&) = delete;
  SyncHandle& operator=(const SyncHandle&) = delete;

  bool valid() const { return m_table != nullptr; }
  // True when a create found the name already in use (the last error was also set to 183).
  bool alreadyExisted() const { return m_existed; }
  void close();

  // The object this handle refers to (for the waits).
  struct Ref {
    sync::ObjectTable* table;
    std::uint32_t index;
    std::uint32_t generation;
  };
  Ref ref() const { return {m_table, m_index, m_generation}; }

 protected:
  SyncHandle(sync::ObjectTable* table, std::uint32_t index, std::uint32_t generation, bool existed);

 private:
  sync::ObjectTable* m_table = nullptr;
  std::uint32_t m_index = 0;
  std::uint32_t m_generation = 0;
  int m_openerPid = 0;
  bool m_existed = false;
};

// A mutex owned by one thread at a time; the owner may take it again (each take needs a release).
class NamedMutex : public SyncHandle {
 public:
  NamedMutex() = default;
  // Creates the mutex or, when the name exists, opens it (then `initiallyOwned` is ignored and
  // the last error is 183; otherwise it is 0).
  static Expected<NamedMutex> create(std::string_view name, bool initiallyOwned = false);
  // Opens an existing mutex: err::kFileNotFound when there is none.
  static Expected<NamedMutex> open(std::string_view name);
  // Gives up one take. err::kNotOwner when the calling thread does not own it.
  Status release();

 private:
  using SyncHandle::SyncHandle;
};

enum class ResetMode { Manual, Auto };

// A manual-reset event stays set until reset; an auto-reset event lets one waiter through and
// clears itself.
class NamedEvent : public SyncHandle {
 public:
  NamedEvent() = default;
  static Expected<NamedEvent> create(std::string_view name, ResetMode mode,
                                     bool initiallySet = false);
  static Expected<NamedEvent> open(std::string_view name);
  Status set();
  Status reset();
  // Lets through the threads waiting at this moment (all of them for a manual-reset event, one
  // for an auto-reset event) and leaves the event reset; nobody waiting: only the reset.
  Status pulse();

 private:
  using SyncHandle::SyncHandle;
};

// A counting semaphore: a wait takes one count, release gives counts back up to the maximum.
class NamedSemaphore : public SyncHandle {
 public:
  NamedSemaphore() = default;
  // 0 <= initial <= maximum, maximum > 0 (else err::kInvalidParameter).
  static Expected<NamedSemaphore> create(std::string_view name, LONG initial, LONG maximum);
  static Expected<NamedSemaphore> open(std::string_view name);
  // Adds `count` (> 0) and returns the count before. err::kTooManyPosts when it would pass the
  // maximum (nothing is added).
  Expected<LONG> release(LONG count = 1);

 private:
  using SyncHandle::SyncHandle;
};

// Waits until the object is signalled: kWaitObject0, kWaitAbandoned0, kWaitTimeout or kWaitFailed.
// A successful wait takes the object (the mutex, one semaphore count, an auto-reset event).
// timeoutMs counts on platform::clock(); kInfinite waits for ever.
DWORD waitOne(const SyncHandle& object, DWORD timeoutMs);
// The same up to a point in time on platform::clock(): a wait that starts late still ends there.
DWORD waitOneUntil(const SyncHandle& object, MonoTime deadline);
// Waits until any object is signalled; the result names the lowest such index.
DWORD waitAny(std::span<const SyncHandle* const> objects, DWORD timeoutMs);
DWORD waitAny(std::initializer_list<const SyncHandle*> objects, DWORD timeoutMs);
// Waits until all objects are signalled together and takes them all at once; kWaitObject0, or
// kWaitAbandoned0 + the index of an abandoned mutex among them. An object given twice fails.
DWORD waitAll(std::span<const SyncHandle* const> objects, DWORD timeoutMs);
DWORD waitAll(std::initializer_list<const SyncHandle*> objects, DWORD timeoutMs);

}  // namespace vg::platform
