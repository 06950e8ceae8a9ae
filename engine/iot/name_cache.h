// IotNameCache: a fixed pool of file paths compared without regard to case, most recently used
// first; when the pool is full the least recently used path makes room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vg::engine {

// One thread at a time (it belongs to one process scan).
class IotNameCache {
 public:
  static constexpr std::size_t kBuckets = 1009;

  explicit IotNameCache(std::size_t capacity);

  // The stored path equal to `path` (case aside), or null. With `moveToFront` a found entry
  // becomes the most recently used.
  const std::u16string* lookUp(std::u16string_view path, bool moveToFront);
  // Stores the path (a present one only moves to the front). False for a cache of no room.
  bool add(std::u16string_view path);
  void remove(std::u16string_view path);
  void clear();
  std::size_t size() const { return m_used; }
  // Most recently used first.
  std::vector<std::u16string> paths() const;

  // hash = towupper(c) + 37 * hash over the UTF-16 units, wrapping at 32 bits.
  static std::uint32_t hashOf(std::u16string_view path);

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  struct Entry {
    std::uint32_t previous = kNone, next = kNone;              // use list or free list
    std::uint32_t bucketPrevious = kNone, bucketNext = kNone;  // its bucket's chain
    std::uint32_t hash = 0;
    std::uint32_t bucket = 0;
    std::u16string path;
  };

  std::uint32_t find(std::u16string_view path, std::uint32_t hash) const;
  void unlinkUse(std::uint32_t index);
  void pushUseFront(std::uint32_t index);
  void unlinkBucket(std::uint32_t index);
  void pushBucketFront(std::uint32_t index);
  void release(std::uint32_t index);

  std::vector<Entry> m_entries;
  std::vector<std::uint32_t> m_buckets;
  std::uint32_t m_free = kNone;  // singly linked through `next`
  std::uint32_t m_first = kNone, m_last = kNone;
  std::size_t m_used = 0;
};

}  // namespace vg::engine
