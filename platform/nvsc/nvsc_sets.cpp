// The library's socket sets and the readiness wait over them (poll, so no limit on numbers).
#include <algorithm>
#include <memory>

#include "platform/nvsc/detail/library.h"

namespace vg::platform::nvsc {
namespace {

// Whether TLS data already decrypted waits in the session: the socket itself may show nothing.
bool hasPendingTls(NVSC_Conn* connection) {
  if (!connection->tls) return false;
  std::lock_guard guard(connection->tlsLock);
  // SSL_has_pending also counts bytes read from the socket but not yet decrypted. Contexts here
  // read ahead, so a session can hold such bytes while poll sees an empty socket.
  return SSL_has_pending(connection->tls) == 1;
}

}  // namespace

int NVSC_Set_Create(NVSC_Set** out) {
  if (!out) return kNvscError;
  *out = new NVSC_Set;
  return kNvscOk;
}

// Frees only the list: members are plain pointers, so the connections stay open and still need
// NVSC_Close.
int NVSC_Set_Free(NVSC_Set* set) {
  delete set;
  return kNvscOk;
}

int NVSC_Set_Copy(NVSC_Set* target, const NVSC_Set* source) {
  if (!target || !source) return kNvscError;
  target->members = source->members;
  return kNvscOk;
}

int NVSC_Set_Clear(NVSC_Set* set) {
  if (!set) return kNvscError;
  set->members.clear();
  return kNvscOk;
}

// Adding a connection twice keeps one entry and still succeeds.
int NVSC_Set_Add(NVSC_Set* set, NVSC_Conn* connection) {
  if (!set || !connection) return kNvscError;
  if (std::find(set->members.begin(), set->members.end(), connection) == set->members.end())
    set->members.push_back(connection);
  return kNvscOk;
}

int NVSC_Set_Remove(NVSC_Set* set, NVSC_Conn* connection) {
  if (!set || !connection) return kNvscError;
  std::erase(set->members, connection);
  return kNvscOk;
}

int NVSC_Set_IsMember(const NVSC_Set* set, const NVSC_Conn* connection) {
  if (!set || !connection) return 0;
  return std::find(set->members.begin(), set->members.end(), connection) != set->members.end();
}

// Rewrites the sets in place with the ready connections, so a caller must refill them before the
// next call. A timeout leaves them empty; an error leaves them as they were.
int NVSC_Select(NVSC_Set* readSet, NVSC_Set* writeSet, NVSC_Set* exceptSet,
                const int* timeoutSeconds) {
  if (exceptSet) return kNvscError;
  std::vector<SocketWait> waits;
  std::vector<NVSC_Conn*> sockets;
  // Marks where the read entries end in waits and sockets: with 2 readers and 1 writer, indexes 0
  // and 1 are reads and 2 is a write.
  std::size_t readers = 0;
  bool pending = false;
  if (readSet) {
    for (NVSC_Conn* connection : readSet->members) {
      waits.push_back(SocketWait{connection->socket.descriptor(), true, false});
      sockets.push_back(connection);
      pending = pending || hasPendingTls(connection);
    }
    readers = waits.size();
  }
  if (writeSet) {
    for (NVSC_Conn* connection : writeSet->members) {
      waits.push_back(SocketWait{connection->socket.descriptor(), false, true});
      sockets.push_back(connection);
    }
  }
  DWORD limit = kInfinite;
  // A null pointer waits without limit, 0 or less only looks, and 3 becomes 3000 ms.
  if (timeoutSeconds) limit = *timeoutSeconds <= 0 ? 0 : static_cast<DWORD>(*timeoutSeconds) * 1000u;
  // Decrypted data waiting counts as ready without waiting for the socket.
  auto ready = waitForSockets(waits, pending ? 0 : limit);
  if (!ready) return kNvscError;
  std::vector<NVSC_Conn*> readable, writable;
  for (std::size_t i = 0; i < waits.size(); ++i) {
    if (i < readers) {
      // Asked again per connection, since pending only told that some session had data, not which
      // one.
      if (waits[i].readable || hasPendingTls(sockets[i])) readable.push_back(sockets[i]);
    } else if (waits[i].writable) {
      writable.push_back(sockets[i]);
    }
  }
  if (readSet) readSet->members = std::move(readable);
  if (writeSet) writeSet->members = std::move(writable);
  const bool any = (readSet && !readSet->members.empty()) || (writeSet && !writeSet->members.empty());
  return any ? kNvscOk : kNvscSelectTimeout;
}

}  // namespace vg::platform::nvsc
