// The entity tree's guard and the queue of scan servers that just reported a virus.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "nodelink/records.h"
#include "platform/sync/named_objects.h"

namespace vg::entproduct {

// Serialises every lookup and change of the entity tree. Readers and writers alike take it
// exclusively. A wait gives up when the plug-in's stop event is set.
class EntityTreeGuard {
 public:
  // The waits then also look at `stopEvent` (not owned; may be null).
  void setStopEvent(const platform::NamedEvent* stopEvent) { m_stop = stopEvent; }
  // Makes the mutex, the no-readers event (signalled) and the reader-count semaphore; when one
  // cannot be made the others are closed again.
  bool create();
  void close();
  bool valid() const { return m_mutex.valid(); }

  // Wait up to seconds × 1000 ms (0 or -1: 10 s) for the mutex and the no-readers event
  // together: true when held. False on time-out, or when the stop event is set (the mutex is
  // then released again).
  bool WaitToWrite(int seconds);
  bool WaitToRead(int seconds);
  // Gives the guard back after a true wait; a thread that does not hold it changes nothing.
  void Release();

 private:
  bool wait(int seconds, const char* caller);

  platform::NamedMutex m_mutex;
  platform::NamedEvent m_noReaders;
  platform::NamedSemaphore m_readerCount;
  const platform::NamedEvent* m_stop = nullptr;
};

// First in, first out: the servers whose logs the log thread sends ahead of its round.
class LogEventBackQueue {
 public:
  static constexpr std::size_t kCapacity = 31;

  // Appends the record unless 31 are queued or the newest queued one has the same name (without
  // regard to case): true when appended.
  bool Add_Item(const nodelink::structServerName& server);
  // The oldest record, removed; none when empty.
  std::optional<nodelink::structServerName> TakeFront();
  void Clear();
  std::size_t Size() const;

 private:
  mutable std::mutex m_lock;
  std::deque<nodelink::structServerName> m_records;
};

// The server name of a record (at most 52 bytes, up to its first NUL).
std::string serverNameOf(const nodelink::structServerName& server);

}  // namespace vg::entproduct
