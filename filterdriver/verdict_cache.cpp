// The clean-file cache.
// Linux calls: fstat, clock_gettime (file times are the kernel's, so they are compared with its
// clock).
#include "filterdriver/verdict_cache.h"

#include <sys/stat.h>
#include <time.h>

namespace vg::filterdriver {
// Keeps the verdict of a file's last scan, so that an unchanged file can be answered without
// another scan. An identity from identityOfDescriptor serves both knownVerdict, which looks it up,
// and remember, which stores it with the scan's outcome. The map finds an entry by device and
// inode, while the list holds the same keys in order of use. Each entry keeps the iterator of its
// list node, so map and list have to change together, under m_mutex.
std::optional<FileIdentity> identityOfDescriptor(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return {};
  FileIdentity file;
  file.device = info.st_dev;
  file.inode = info.st_ino;
  file.size = static_cast<std::uint64_t>(info.st_size);
  file.modifiedSeconds = info.st_mtim.tv_sec;
  file.modifiedNanos = info.st_mtim.tv_nsec;
  file.changedSeconds = info.st_ctim.tv_sec;
  file.changedNanos = info.st_ctim.tv_nsec;
  return file;
}

// A capacity of 0 becomes 1: remember() evicts m_order.back() when the map is full, and with 0
// that list would be empty.
VerdictCache::VerdictCache(std::size_t capacity, std::uint32_t settleMillis)
    : m_capacity(capacity == 0 ? 1 : capacity),
      m_settleNanos(std::int64_t{settleMillis} * 1'000'000) {}

void VerdictCache::setSettleMillis(std::uint32_t settleMillis) {
  std::lock_guard lock(m_mutex);
  m_settleNanos = std::int64_t{settleMillis} * 1'000'000;
}

bool VerdictCache::isKnownClean(const FileIdentity& file, std::uint64_t generation,
                                std::uint64_t settings) {
  return knownVerdict(file, generation, settings) == ScanLimit::None;
}

bool VerdictCache::rememberClean(const FileIdentity& file, std::uint64_t generation,
                                 std::uint64_t settings) {
  return remember(file, generation, settings, ScanLimit::None);
}

std::optional<ScanLimit> VerdictCache::knownVerdict(const FileIdentity& file,
                                                    std::uint64_t generation,
                                                    std::uint64_t settings) {
  std::lock_guard lock(m_mutex);
  const auto it = m_entries.find(Key{file.device, file.inode});
  if (it == m_entries.end()) return std::nullopt;
  // A mismatch also erases the entry. One stored under generation 5 and asked for with 6 is gone,
  // even for a later question with 5.
  if (it->second.generation != generation || it->second.settings != settings ||
      !(it->second.file == file)) {
    m_order.erase(it->second.position);
    m_entries.erase(it);
    return std::nullopt;
  }
  // splice relinks the node without invalidating iterators, so the stored position stays right.
  m_order.splice(m_order.begin(), m_order, it->second.position);
  return it->second.limit;
}

bool VerdictCache::remember(const FileIdentity& file, std::uint64_t generation,
                            std::uint64_t settings, ScanLimit limit) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Nanoseconds since the last change. At 10 s, a change at 9 s and 950,000,000 ns gives
  // 1,000,000,000 - 950,000,000 = 50 ms, too fresh for the default 100 ms. A change time ahead of
  // the clock gives a negative age.
  const std::int64_t age =
      (static_cast<std::int64_t>(now.tv_sec) - file.changedSeconds) * 1'000'000'000 +
      (now.tv_nsec - file.changedNanos);
  std::lock_guard lock(m_mutex);
  // An older entry for this inode stays when this refuses; its identity differs after a change, so
  // a lookup with the new one drops it.
  if (age < m_settleNanos) return false;
  const Key key{file.device, file.inode};
  if (auto it = m_entries.find(key); it != m_entries.end()) {
    it->second.file = file;
    it->second.generation = generation;
    it->second.settings = settings;
    it->second.limit = limit;
    m_order.splice(m_order.begin(), m_order, it->second.position);
    return true;
  }
  if (m_entries.size() >= m_capacity) {
    // The map entry goes first, because its key is read from the list node that pop_back destroys.
    m_entries.erase(m_order.back());
    m_order.pop_back();
  }
  // The key enters the list first, since the entry stores m_order.begin() as its position.
  m_order.push_front(key);
  m_entries.emplace(key, Entry{file, generation, settings, limit, m_order.begin()});
  return true;
}

void VerdictCache::forget(const FileIdentity& file) {
  std::lock_guard lock(m_mutex);
  const auto it = m_entries.find(Key{file.device, file.inode});
  if (it == m_entries.end()) return;
  m_order.erase(it->second.position);
  m_entries.erase(it);
}

void VerdictCache::clear() {
  std::lock_guard lock(m_mutex);
  m_entries.clear();
  m_order.clear();
}

std::size_t VerdictCache::size() const {
  std::lock_guard lock(m_mutex);
  return m_entries.size();
}

}  // namespace vg::filterdriver
