// The information server's own drives and file searches.
#include "infohub/data/os_store.h"

#include <algorithm>
#include <string>

#include "infohub/is_settings.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/drives.h"
#include "platform/os/file_find.h"

namespace vg::infohub {

namespace {

// Lists the machine's drives and runs file searches that callers continue by a numeric handle.
// FindFirstEntry opens a search, puts it in the bounded table m_searches and registers it with its
// time of use; FindNextEntry advances it and renews that time, and CloseFind ends it.
// DoGarbageCollector only drops idle registrations, which leaves the search open but lets a later
// FindFirstEntry close it when the table is full. The registrations, the opening order and the set
// of starting searches are guarded by the store's own lock.
constexpr DWORD kAnyAttributes = 0xFFFFFFFF;

// The attributes must be equal, not merely contain the filter: 0x10 accepts an entry with 0x10 and
// skips one with 0x11.
bool Matches(DWORD filter, const platform::FindData& data) {
  return filter == kAnyAttributes || data.dwFileAttributes == filter;
}

std::size_t MaxOpenSearchesSetting() {
  const auto value = ReadInformationServerDword(u"MaxOpenSearches");
  return value && *value != 0 ? *value : kDefaultMaxOpenSearches;
}

// Keeps a failed call from being reported as success when no error code was left behind.
DWORD LastErrorOr(DWORD fallback) {
  const DWORD error = vg::lastError();
  return error != err::kSuccess ? error : fallback;
}

}  // namespace

// One open search of the platform's find calls; closed with its last user.
struct OsStore::Search {
  explicit Search(platform::FindHandle h) : handle(h) {}
  ~Search() { (void)platform::findClose(handle); }
  // A copy would close the same find handle twice, so searches are shared through shared_ptr
  // instead.
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
  platform::FindHandle handle;
};

OsStore::OsStore() : OsStore(MaxOpenSearchesSetting()) {}

// A limit of 0 becomes 1, so one search can always be held. The table is sized from m_maxOpen,
// which must therefore be declared before m_searches in the class.
OsStore::OsStore(std::size_t maxOpenSearches)
    : m_maxOpen(std::max<std::size_t>(maxOpenSearches, 1)), m_searches(m_maxOpen) {}

OsStore::~OsStore() {
  RemoveAllHandles();
  (void)m_searches.takeAll();
}

DWORD OsStore::GetDriveList(DriveRecord* entries, DWORD* count) {
  if (count == nullptr) return err::kInvalidParameter;
  const std::vector<std::string> drives = platform::logicalDrives();
  // As the drive strings: each root with its terminator, then the list's terminator.
  std::size_t characters = 1;
  // Counts as a double-terminated list would: two roots of three characters give 1 + 4 + 4 = 9.
  for (const std::string& drive : drives) characters += platform::toUtf16(drive).size() + 1;
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, "GetLogicalDriveStrings[%d]",
                        static_cast<int>(characters));
  if (characters > kDriveTextCapacity) return err::kInsufficientBuffer;
  if (drives.empty()) {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "GetLogicalDriveStrings error[%d]", static_cast<int>(err::kFileNotFound));
    return err::kFileNotFound;
  }
  // A null array asks for the number of drives. This is the only path that writes *count.
  if (entries == nullptr) {
    *count = static_cast<DWORD>(drives.size());
    return err::kSuccess;
  }
  // On this path *count is the array's capacity. With three drives and room for two, two records
  // are filled and the call still succeeds with *count unchanged.
  const std::size_t fill = std::min<std::size_t>(drives.size(), *count);
  for (std::size_t i = 0; i < fill; ++i) {
    entries[i] = DriveRecord{};
    // The converted text is a temporary that lives until the end of this statement, just long
    // enough for the copy.
    platform::copyToField(std::span<char16_t>(entries[i].wszRoot),
                          std::u16string_view(platform::toUtf16(drives[i])));
    entries[i].dwType = platform::driveType(drives[i]);
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, "GetDriveType [%s] [%d]",
                          drives[i], static_cast<int>(entries[i].dwType));
  }
  return err::kSuccess;
}

// Closes at most one search, the one opened earliest that is neither registered nor still
// starting, and returns false when there is none. An id of 0 stands for "none found". The lock is
// released before the search is removed from the table.
bool OsStore::CloseOldestForgotten() {
  DWORD victim = 0;
  {
    std::lock_guard lock(*this);
    for (auto it = m_openOrder.begin(); it != m_openOrder.end(); ++it) {
      const DWORD id = *it;
      const bool registered = std::any_of(m_entries.begin(), m_entries.end(),
                                          [&](const Entry& entry) { return entry.handle == id; });
      if (registered || m_starting.count(id) != 0) continue;
      victim = id;
      m_openOrder.erase(it);
      break;
    }
  }
  if (victim == 0) return false;
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "COS::FindFirstEntry Close forgotten 0x%08X", victim);
  (void)m_searches.remove(victim);  // closed with its last user
  return true;
}

DWORD OsStore::FindFirstEntry(DWORD* handle, const WCHAR* pattern, DWORD filter,
                              platform::FindData* data) {
  if (handle == nullptr || pattern == nullptr || data == nullptr) return err::kInvalidParameter;
  const std::u16string text(pattern);
  const platform::FindHandle found = platform::findFirstFile(text, data);
  if (found == platform::kInvalidFindHandle) return LastErrorOr(err::kFileNotFound);
  // From here the shared pointer owns the find handle, so the early return for a full table closes
  // it too.
  auto search = std::make_shared<Search>(found);
  // Room is made only when the table is full. If every search is in use, nothing is closed and the
  // add below reports the error.
  if (m_searches.size() >= m_maxOpen) (void)CloseOldestForgotten();
  auto id = m_searches.add(search);
  if (!id) {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "COS::FindFirstEntry too many open searches [%d]",
                          static_cast<int>(m_maxOpen));
    return id.code();
  }
  {
    std::lock_guard lock(*this);
    m_openOrder.push_back(*id);
    m_starting.insert(*id);  // not a forgotten search while its first entry is looked for
  }
  *handle = *id;
  DWORD result = err::kSuccess;
  // The first entry is already in *data, so it is tested before the search advances. The handle
  // was handed out before this loop, so the caller can close the search even when nothing matches.
  while (!Matches(filter, *data)) {
    if (!platform::findNextFile(search->handle, data)) {
      result = LastErrorOr(err::kNoMoreFiles);
      break;
    }
  }
  // Leaving m_starting and being registered happen under one lock, so CloseOldestForgotten cannot
  // catch a successful search between the two.
  std::lock_guard lock(*this);
  m_starting.erase(*id);
  // A search that found nothing stays open, unregistered, for the caller to close.
  if (result == err::kSuccess) m_entries.push_front(Entry{*id, platform::clock().now()});
  return result;
}

DWORD OsStore::FindNextEntry(DWORD handle, DWORD filter, platform::FindData* data) {
  if (data == nullptr) return err::kInvalidParameter;
  auto search = m_searches.find(handle);
  if (!search) return search.code();
  // Advances before testing, because the entry the search stands on was delivered by the previous
  // call.
  if (!platform::findNextFile((*search)->handle, data)) return LastErrorOr(err::kNoMoreFiles);
  DWORD result = err::kSuccess;
  while (!Matches(filter, *data)) {
    if (!platform::findNextFile((*search)->handle, data)) {
      result = LastErrorOr(err::kNoMoreFiles);
      break;
    }
  }
  (void)TouchHandle(handle);
  return result;
}

// Taking the search out of the table comes first and decides the result. A registration that has
// already aged out is no error, so that outcome is ignored.
DWORD OsStore::CloseFind(DWORD handle) {
  auto search = m_searches.remove(handle);
  if (!search) return search.code();
  {
    std::lock_guard lock(*this);
    m_openOrder.remove(handle);
  }
  (void)UnregisterHandle(handle);
  return err::kSuccess;
}

DWORD OsStore::DoGarbageCollector() {
  std::lock_guard lock(*this);
  const auto now = platform::clock().now();
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    // The whole idle time counts; the search itself stays open.
    if (now - it->lastUse >= kSearchIdle) {
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                            "COS::DoGarbageCollector Remove 0x%08X Out of Idle time ", it->handle);
      it = m_entries.erase(it);
    } else {
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                            "COS::DoGarbageCollector 0x%08X Wait ", it->handle);
      ++it;
    }
  }
  return err::kSuccess;
}

void OsStore::RemoveAllHandles() {
  std::lock_guard lock(*this);
  // Only the registrations go; the searches stay in m_searches and count as forgotten from now on.
  m_entries.clear();
}

DWORD OsStore::RegisterHandle(DWORD handle) {
  std::lock_guard lock(*this);
  // Duplicates are not checked: a handle registered twice has two entries, and UnregisterHandle
  // removes one per call, the newest first.
  m_entries.push_front(Entry{handle, platform::clock().now()});
  return err::kSuccess;
}

DWORD OsStore::TouchHandle(DWORD handle) {
  std::lock_guard lock(*this);
  for (Entry& entry : m_entries) {
    if (entry.handle != handle) continue;
    entry.lastUse = platform::clock().now();
    return err::kSuccess;
  }
  return err::kInvalidHandle;
}

DWORD OsStore::UnregisterHandle(DWORD handle) {
  std::lock_guard lock(*this);
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    if (it->handle != handle) continue;
    m_entries.erase(it);
    return err::kSuccess;
  }
  return err::kInvalidHandle;
}

std::size_t OsStore::RegisteredCount() {
  std::lock_guard lock(*this);
  return m_entries.size();
}

}  // namespace vg::infohub
