// Remembers files found clean so that an unchanged file is not scanned again on every open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "filterdriver/inode_key.h"
#include "filterdriver/scan_verdict.h"

namespace vg::filterdriver {

// What identifies one version of a file's content: a write changes the change time (and mostly
// the modification time and size), a replacement changes the inode.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanos = 0;
  std::int64_t changedSeconds = 0;
  std::int64_t changedNanos = 0;

  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modifiedSeconds == other.modifiedSeconds && modifiedNanos == other.modifiedNanos &&
           changedSeconds == other.changedSeconds && changedNanos == other.changedNanos;
  }
};

// The identity of an open regular file; nothing for other files or when fstat fails.
std::optional<FileIdentity> identityOfDescriptor(int fd);

// A bounded map of clean files, least recently used out first. Entries of another engine
// generation, or of other scan settings (a number the caller gives each set of settings that
// changes verdicts), count as unknown. A file may also be remembered with the limit its scan met
// (nothing found in what the limit let the engine see): a further scan under the same patterns and
// settings would meet the same limit. Thread-safe.
class VerdictCache {
 public:
  // Files changed less than `settleMillis` ago are not remembered: a coarse file system clock
  // could give a further write in the same tick the same change time.
  explicit VerdictCache(std::size_t capacity = 65536,
                        std::uint32_t settleMillis = kDefaultSettleMillis);

  static constexpr std::uint32_t kDefaultSettleMillis = 100;
  void setSettleMillis(std::uint32_t settleMillis);

  bool isKnownClean(const FileIdentity& file, std::uint64_t generation, std::uint64_t settings = 0);
  // Ignores files changed within the settle time (false).
  bool rememberClean(const FileIdentity& file, std::uint64_t generation,
                     std::uint64_t settings = 0);
  // The remembered verdict: ScanLimit::None for clean, the limit met otherwise; nothing when the
  // file is unknown (or known under other patterns or settings, or changed since).
  std::optional<ScanLimit> knownVerdict(const FileIdentity& file, std::uint64_t generation,
                                        std::uint64_t settings = 0);
  // Remembers a clean file (ScanLimit::None) or one whose scan met `limit` and found nothing.
  // Ignores files changed within the settle time (false).
  bool remember(const FileIdentity& file, std::uint64_t generation, std::uint64_t settings,
                ScanLimit limit);
  void forget(const FileIdentity& file);
  void clear();
  std::size_t size() const;

 private:
  using Key = InodeKey;
  using KeyHash = InodeKeyHash;
  struct Entry {
    FileIdentity file;
    std::uint64_t generation;
    std::uint64_t settings;
    ScanLimit limit;
    std::list<Key>::iterator position;
  };

  std::size_t m_capacity;
  std::int64_t m_settleNanos;
  mutable std::mutex m_mutex;
  std::list<Key> m_order;  // most recently used first
  std::unordered_map<Key, Entry, KeyHash> m_entries;
};

}  // namespace vg::filterdriver
