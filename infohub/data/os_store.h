// The information server's own drives and file searches (COS): the drive list of this machine
// and file searches whose handles stay open between console requests. Consoles get opaque 32-bit
// ids, never reused, in place of the searches; each search a first entry found is registered with
// the time of its last use, and the collector forgets registered searches idle for two minutes.
// A forgotten search stays open (a later next or close still works on it) until open searches
// reach their cap, when the oldest forgotten one is closed.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <set>

#include "infohub/data/data_manager.h"
#include "infohub/thread_base.h"
#include "platform/core/clock.h"
#include "rpc/server/handle_table.h"

namespace vg::infohub {

// How long a registered search may stay unused before the collector forgets it.
inline constexpr std::chrono::seconds kSearchIdle{120};
// The cap on open searches ("MaxOpenSearches" of the settings key; at least 1).
inline constexpr std::size_t kDefaultMaxOpenSearches = 1024;
// The drive text's capacity in characters: each drive takes its root and a terminator.
inline constexpr std::size_t kDriveTextCapacity = 126;

class OsStore final : public COS, public CMemCritical {
 public:
  // The cap from the settings key.
  OsStore();
  explicit OsStore(std::size_t maxOpenSearches);
  // Closes the searches still open.
  ~OsStore() override;

  // The storage mount points, "/" first, each ending in "/": 122 when their text (each root and
  // its terminator) passes 126 characters.
  DWORD GetDriveList(DriveRecord* entries, DWORD* count) override;
  // filter 0xFFFFFFFF matches every entry, any other value an entry whose attributes equal it.
  DWORD FindFirstEntry(DWORD* handle, const WCHAR* pattern, DWORD filter,
                       platform::FindData* data) override;
  DWORD FindNextEntry(DWORD handle, DWORD filter, platform::FindData* data) override;
  DWORD CloseFind(DWORD handle) override;
  DWORD DoGarbageCollector() override;

  // Forgets every registered search (they stay open).
  void RemoveAllHandles();
  // Register, stamp and remove a registered search: 0, or 6 for an id not registered.
  DWORD RegisterHandle(DWORD handle);
  DWORD TouchHandle(DWORD handle);
  DWORD UnregisterHandle(DWORD handle);

  // For tests and traces.
  std::size_t RegisteredCount();
  std::size_t OpenCount() const { return m_searches.size(); }

 private:
  struct Search;
  struct Entry {
    DWORD handle;
    platform::WallTime lastUse;
  };
  // Closes the oldest open search that is not registered: true when one was closed.
  bool CloseOldestForgotten();

  const std::size_t m_maxOpen;
  rpc::HandleTable<Search> m_searches;
  std::list<DWORD> m_openOrder;  // ids of the open searches, oldest first
  std::list<Entry> m_entries;    // registered searches, newest first
  std::set<DWORD> m_starting;    // searches looking for their first entry
};

}  // namespace vg::infohub
