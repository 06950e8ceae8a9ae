// The lock and list classes.
// Linux calls: close.
#include "engine/nvtapi/lock_list.h"

#include <unistd.h>

#include <cstdlib>
#include <new>

#include "platform/core/clock.h"

namespace vg::engine::nvtapi {
namespace {

// A node: its links, then the payload (and 4 spare bytes).
constexpr std::size_t kLinkBytes = sizeof(ListLink);

// Only valid for payloads from AllocNode, where the links lie directly in front of the payload.
ListLink* linkOf(void* payload) {
  return reinterpret_cast<ListLink*>(static_cast<BYTE*>(payload) - kLinkBytes);
}

void* payloadOf(ListLink* node) {
  return reinterpret_cast<BYTE*>(node) + kLinkBytes;
}

void closeDescriptor(std::intptr_t handle) {
  if (handle != -1) ::close(static_cast<int>(handle));
}

}  // namespace

namespace links {

// The head is a sentinel of a ring: an empty list points to itself, so inserting and unlinking
// need no null checks.
void makeEmpty(ListLink& head) {
  head.next = &head;
  head.previous = &head;
}

// The node must be linked, as its neighbours are written through its links, which are then
// cleared. Returns whether the list is empty afterwards, not whether the node was found.
bool unlink(ListLink& head, ListLink* node) {
  node->previous->next = node->next;
  node->next->previous = node->previous;
  node->next = node->previous = nullptr;
  return head.next == &head;
}

ListLink* unlinkFirst(ListLink& head) {
  if (head.next == &head) return nullptr;
  ListLink* node = head.next;
  unlink(head, node);
  return node;
}

ListLink* unlinkLast(ListLink& head) {
  if (head.previous == &head) return nullptr;
  ListLink* node = head.previous;
  unlink(head, node);
  return node;
}

void linkAfter(ListLink* position, ListLink* node) {
  node->previous = position;
  node->next = position->next;
  // Comes before `position->next` is changed, which is still the only way to the old successor.
  // With the head as position the node becomes the first.
  position->next->previous = node;
  position->next = node;
}

void linkBefore(ListLink* position, ListLink* node) {
  // Before the head means after the last node, so this appends when given the head.
  linkAfter(position->previous, node);
}

}  // namespace links

// ---- CList ----

CList::CList(DWORD payloadSize, DWORD extra) : m_payloadSize(payloadSize), m_extra(extra) {
  links::makeEmpty(m_head);
}

// Frees the nodes alone; descriptors or requests that a payload refers to have to be released
// beforehand.
CList::~CList() {
  while (ListLink* node = links::unlinkFirst(m_head)) std::free(node);
}

// The payload comes back zeroed and not yet linked. Its address lies inside the allocation, so it
// has to be freed through FreeNode, not with free.
void* CList::AllocNode() {
  void* node = std::calloc(1, kLinkBytes + m_payloadSize + 4);
  return node ? payloadOf(static_cast<ListLink*>(node)) : nullptr;
}

void CList::FreeNode(void* payload) {
  if (payload) std::free(linkOf(payload));
}

void CList::InsertNode(void* payload, bool atHead) {
  if (!payload) return;
  if (atHead) {
    links::linkAfter(&m_head, linkOf(payload));
  } else {
    links::linkBefore(&m_head, linkOf(payload));
  }
}

// Without a position the payload goes to the end of the list; InsertBefore puts it at the front in
// that case.
void CList::InsertAfter(void* position, void* payload) {
  if (!payload) return;
  links::linkAfter(position ? linkOf(position) : m_head.previous, linkOf(payload));
}

void CList::InsertBefore(void* position, void* payload) {
  if (!payload) return;
  links::linkBefore(position ? linkOf(position) : m_head.next, linkOf(payload));
}

void* CList::GetHead() {
  return m_head.next == &m_head ? nullptr : payloadOf(m_head.next);
}

void* CList::GetNext(void* payload) {
  if (!payload) return nullptr;
  ListLink* next = linkOf(payload)->next;
  return next == &m_head ? nullptr : payloadOf(next);
}

// Membership is not checked: the payload must be on this list. It is only unlinked, and the caller
// then owns it and frees it with FreeNode.
bool CList::RemoveNode(void* payload) {
  if (!payload) return false;
  links::unlink(m_head, linkOf(payload));
  return true;
}

void* CList::RemoveHead() {
  ListLink* node = links::unlinkFirst(m_head);
  return node ? payloadOf(node) : nullptr;
}

void* CList::RemoveTail() {
  ListLink* node = links::unlinkLast(m_head);
  return node ? payloadOf(node) : nullptr;
}

void CList::RemoveAll() {
  while (void* payload = RemoveHead()) FreeNode(payload);
}

bool CList::IsEmpty() {
  return m_head.next == &m_head;
}

// ---- CLockList ----

CLockList::CLockList(DWORD payloadSize, DWORD capacity, DWORD extra)
    : CList(payloadSize, extra), m_capacity(capacity) {}

CLockList::~CLockList() = default;

// Takes ownership of the payload in either case: a full list frees it. Callers that must know the
// outcome check the capacity under the lock first, as AddOrReplace does.
void CLockList::InsertNode(void* payload, bool atHead) {
  if (!payload) return;
  CLockScope scope(&m_lock);
  if (m_count < m_capacity) {
    CList::InsertNode(payload, atHead);
    ++m_count;
  } else {
    FreeNode(payload);
  }
}

void* CLockList::GetHead() {
  CLockScope scope(&m_lock);
  return CList::GetHead();
}

void* CLockList::GetNext(void* payload) {
  CLockScope scope(&m_lock);
  return CList::GetNext(payload);
}

bool CLockList::RemoveNode(void* payload) {
  CLockScope scope(&m_lock);
  const bool removed = CList::RemoveNode(payload);
  if (removed) --m_count;
  return removed;
}

void* CLockList::RemoveHead() {
  CLockScope scope(&m_lock);
  void* payload = CList::RemoveHead();
  if (payload) --m_count;
  return payload;
}

void* CLockList::RemoveTail() {
  CLockScope scope(&m_lock);
  void* payload = CList::RemoveTail();
  if (payload) --m_count;
  return payload;
}

// The lock is taken again inside RemoveHead, so it has to be re-entrant. Going through RemoveHead
// also brings `m_count` down to zero with the nodes.
void CLockList::RemoveAll() {
  CLockScope scope(&m_lock);
  while (void* payload = RemoveHead()) FreeNode(payload);
}

bool CLockList::IsEmpty() {
  CLockScope scope(&m_lock);
  return m_count == 0;
}

// Refuses payloads too small for a DWORD, and checks the capacity before allocating, so a full
// list costs no node.
bool CLockList::AddData(DWORD value, bool atHead) {
  if (m_payloadSize < sizeof(DWORD)) return false;
  CLockScope scope(&m_lock);
  if (m_count >= m_capacity) return false;
  void* payload = AllocNode();
  if (!payload) return false;
  *static_cast<DWORD*>(payload) = value;
  CList::InsertNode(payload, atHead);
  ++m_count;
  return true;
}

// Compares addresses, not contents, and never reads through `payload`, so a pointer to a node
// already freed may be asked about.
bool CLockList::Contains(void* payload) {
  CLockScope scope(&m_lock);
  for (void* at = GetHead(); at; at = GetNext(at)) {
    if (at == payload) return true;
  }
  return false;
}

bool CLockList::IsFull() {
  CLockScope scope(&m_lock);
  return m_count >= m_capacity;
}

DWORD CLockList::count() {
  CLockScope scope(&m_lock);
  return m_count;
}

// ---- OplockRequest ----

OplockRequest* OplockRequest::create() {
  return new OplockRequest();
}

void OplockRequest::retain() {
  m_references.fetch_add(1);
}

void OplockRequest::release() {
  // fetch_sub gives the count before the decrement, so 1 means this was the last reference.
  if (m_references.fetch_sub(1) == 1) delete this;
}

// A signal after close is dropped, so a closed request cannot be reported as granted a break.
void OplockRequest::signal() {
  std::lock_guard lock(m_mutex);
  if (m_closed) return;
  m_signalled = true;
  m_changed.notify_all();
}

void OplockRequest::close() {
  std::lock_guard lock(m_mutex);
  m_closed = true;
  m_changed.notify_all();
}

// True only for a signal on a request still open. A timeout gives false, and so does a close, even
// if the signal came before it.
bool OplockRequest::wait(DWORD timeoutMs) {
  std::unique_lock lock(m_mutex);
  platform::clock().waitFor(lock, m_changed, timeoutMs, [&] { return m_signalled || m_closed; });
  return m_signalled && !m_closed;
}

bool OplockRequest::closed() {
  std::lock_guard lock(m_mutex);
  return m_closed;
}

// ---- CFilterOplockList ----

CFilterOplockList::CFilterOplockList() : CLockList(sizeof(OplockOpenEntry), 0xFFFFFFFFu) {}

// The entry still belongs to the list; callers hold `m_lock` around the call and their use of it,
// or another thread could free it.
OplockOpenEntry* CFilterOplockList::FindByFile(std::intptr_t file) {
  CLockScope scope(&m_lock);
  for (void* at = GetHead(); at; at = GetNext(at)) {
    auto* entry = static_cast<OplockOpenEntry*>(at);
    if (entry->file == file) return entry;
  }
  return nullptr;
}

// On success the list takes over the handle and the caller's reference to the request, without
// retaining another. On false both stay with the caller. An existing entry is updated even when
// the list is full.
bool CFilterOplockList::AddOrReplace(std::intptr_t file, std::intptr_t oplockHandle,
                                     OplockRequest* overlapped) {
  CLockScope scope(&m_lock);
  if (OplockOpenEntry* entry = FindByFile(file)) {
    // Passing the handle already stored must not close it, since the entry goes on using it.
    if (entry->oplockHandle != oplockHandle) closeDescriptor(entry->oplockHandle);
    entry->oplockHandle = oplockHandle;
    if (entry->overlapped != overlapped) {
      // Waiters are woken first; each holds its own reference, so none is left on freed memory.
      if (entry->overlapped) {
        entry->overlapped->close();
        entry->overlapped->release();
      }
      entry->overlapped = overlapped;
    }
    return true;
  }
  // Checked here because InsertNode would free the entry of a full list without reporting it.
  if (m_count >= m_capacity) return false;
  auto* entry = static_cast<OplockOpenEntry*>(AllocNode());
  if (!entry) return false;
  *entry = {file, oplockHandle, overlapped};
  InsertNode(entry, false);
  return true;
}

// Outputs that are given receive ownership: the caller closes the handle and releases the request,
// which is left open. Without `overlapped` the request is closed, waking its waiters, and released
// here. The file descriptor itself is not closed.
bool CFilterOplockList::TakeByFile(std::intptr_t file, std::intptr_t* oplockHandle,
                                   OplockRequest** overlapped) {
  CLockScope scope(&m_lock);
  OplockOpenEntry* entry = FindByFile(file);
  if (!entry || !RemoveNode(entry)) return false;
  if (oplockHandle) *oplockHandle = entry->oplockHandle;
  if (overlapped) {
    *overlapped = entry->overlapped;
  } else if (entry->overlapped) {
    entry->overlapped->close();
    entry->overlapped->release();
  }
  FreeNode(entry);
  return true;
}

OplockRequest* CFilterOplockList::RetainRequest(std::intptr_t file) {
  CLockScope scope(&m_lock);
  OplockOpenEntry* entry = FindByFile(file);
  if (!entry || !entry->overlapped) return nullptr;
  // Retained while the list is locked, so a concurrent TakeByFile cannot drop the last reference
  // in between. The caller calls release when done.
  entry->overlapped->retain();
  return entry->overlapped;
}

// Closes the file descriptors too, unlike TakeByFile. Requests are closed before their release so
// that threads in `wait` return false.
void CFilterOplockList::CloseAll() {
  CLockScope scope(&m_lock);
  while (auto* entry = static_cast<OplockOpenEntry*>(RemoveHead())) {
    closeDescriptor(entry->file);
    closeDescriptor(entry->oplockHandle);
    if (entry->overlapped) {
      entry->overlapped->close();
      entry->overlapped->release();
    }
    FreeNode(entry);
  }
}

CFilterOplockList& OplockOpenList() {
  // Built on the first call, which C++ makes thread-safe, and shared by all callers.
  static CFilterOplockList list;
  return list;
}

}  // namespace vg::engine::nvtapi
