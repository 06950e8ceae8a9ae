// The library's lock and list classes: a recursive lock, an intrusive list of fixed-size payloads,
// the list under a lock with a capacity, and the list of open files that hold a filter lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/core/types.h"

namespace vg::engine::nvtapi {

// A critical section: the owner may take it again.
class CLockEvent {
 public:
  CLockEvent() = default;
  virtual ~CLockEvent() = default;
  CLockEvent(const CLockEvent&) = delete;
  CLockEvent& operator=(const CLockEvent&) = delete;
  void Lock() { m_mutex.lock(); }
  void Unlock() { m_mutex.unlock(); }

 private:
  std::recursive_mutex m_mutex;
};

// Takes a lock for its scope (a null lock is skipped).
class CLockScope {
 public:
  explicit CLockScope(CLockEvent* lock) : m_lock(lock) {
    if (m_lock) m_lock->Lock();
  }
  ~CLockScope() {
    if (m_lock) m_lock->Unlock();
  }
  CLockScope(const CLockScope&) = delete;
  CLockScope& operator=(const CLockScope&) = delete;

 private:
  CLockEvent* m_lock;
};

// The links of a node, before its payload; a list's head is a pair pointing at itself when empty.
struct ListLink {
  ListLink* next;
  ListLink* previous;
};

namespace links {
void makeEmpty(ListLink& head);
// Unlinks the node: true when the list became empty.
bool unlink(ListLink& head, ListLink* node);
ListLink* unlinkFirst(ListLink& head);  // null when empty
ListLink* unlinkLast(ListLink& head);
void linkAfter(ListLink* position, ListLink* node);
void linkBefore(ListLink* position, ListLink* node);
}  // namespace links

// An intrusive doubly-linked list of nodes carrying `payloadSize` bytes each. The list hands out
// and takes back payload addresses. Not locked.
class CList {
 public:
  CList(DWORD payloadSize, DWORD extra = 0);
  virtual ~CList();
  CList(const CList&) = delete;
  CList& operator=(const CList&) = delete;

  virtual void* AllocNode();
  virtual void FreeNode(void* payload);
  virtual void InsertNode(void* payload, bool atHead);
  virtual void InsertAfter(void* position, void* payload);
  virtual void InsertBefore(void* position, void* payload);
  virtual void* GetHead();
  virtual void* GetNext(void* payload);
  virtual bool RemoveNode(void* payload);
  virtual void* RemoveHead();
  virtual void* RemoveTail();
  virtual void RemoveAll();
  virtual bool IsEmpty();

  DWORD payloadSize() const { return m_payloadSize; }

 protected:
  ListLink m_head;
  DWORD m_payloadSize;
  DWORD m_extra;  // kept for its owner; the list never reads it
};

// The list under a lock, with a capacity (0xFFFFFFFF: no limit in practice) and a count.
class CLockList : public CList {
 public:
  CLockList(DWORD payloadSize, DWORD capacity, DWORD extra = 0);
  ~CLockList() override;

  // Links the node while the count is below the capacity; frees a refused node at once.
  void InsertNode(void* payload, bool atHead) override;
  void* GetHead() override;
  void* GetNext(void* payload) override;
  bool RemoveNode(void* payload) override;
  void* RemoveHead() override;
  void* RemoveTail() override;
  void RemoveAll() override;
  bool IsEmpty() override;
  // A new node whose payload's first word is `value`: false when the list is full.
  virtual bool AddData(DWORD value, bool atHead);
  virtual bool Contains(void* payload);

  bool IsFull();
  DWORD count();
  DWORD capacity() const { return m_capacity; }
  CLockEvent& lock() { return m_lock; }

 protected:
  CLockEvent m_lock;
  DWORD m_count = 0;
  DWORD m_capacity;
};

// The request of a filter lock: woken when the lock breaks or when its open is closed. Counted
// references: the list holds one, and so does every thread that waits on it, so that closing it
// never frees what a waiter still looks at.
class OplockRequest {
 public:
  // With one reference, the caller's.
  static OplockRequest* create();
  void retain();
  void release();
  // The lock broke: waiters go on.
  void signal();
  // The open is closed: waiters go on, and the request is never signalled again.
  void close();
  // Waits on the process clock until signalled or closed: true when signalled.
  bool wait(DWORD timeoutMs);
  bool closed();

 private:
  OplockRequest() = default;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_signalled = false;
  bool m_closed = false;
  std::atomic<int> m_references{1};
};

// A file that holds a filter lock: the caller's handle (the key), the lock-holding open, and its
// lock request. Handles are file descriptors; -1 is none.
struct OplockOpenEntry {
  std::intptr_t file;
  std::intptr_t oplockHandle;
  OplockRequest* overlapped;
};

class CFilterOplockList : public CLockList {
 public:
  CFilterOplockList();
  // The entry of `file`, or null (the entry is only safe to use under lock()).
  OplockOpenEntry* FindByFile(std::intptr_t file);
  // Replaces the lock open and request of `file` (the old open closed, the old request closed
  // and given up, under the list's lock), or adds an entry last.
  bool AddOrReplace(std::intptr_t file, std::intptr_t oplockHandle, OplockRequest* overlapped);
  // Unlinks the entry of `file` and hands out its lock open and request (either output may be
  // null); false, outputs untouched, when the list does not hold `file`.
  bool TakeByFile(std::intptr_t file, std::intptr_t* oplockHandle, OplockRequest** overlapped);
  // The request of `file` with a reference for the caller (release it), or null.
  OplockRequest* RetainRequest(std::intptr_t file);
  // Closes every entry's file, lock open and request, and frees the entries.
  void CloseAll();
};

// The library's one list of lock-holding opens (made when the library loads; shut-down empties
// it with CloseAll before it is destroyed).
CFilterOplockList& OplockOpenList();

}  // namespace vg::engine::nvtapi
