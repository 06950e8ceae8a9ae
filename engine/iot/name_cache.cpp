// The process scan's name cache.
#include "engine/iot/name_cache.h"

#include <cwctype>

#include "platform/core/text.h"

namespace vg::engine {

// The pool keeps this size for good: lists refer to entries by index, and clear() threads each
// slot onto the free list before first use.
IotNameCache::IotNameCache(std::size_t capacity) : m_entries(capacity), m_buckets(kBuckets, kNone) {
  clear();
}

std::uint32_t IotNameCache::hashOf(std::u16string_view path) {
  std::uint32_t hash = 0;
  // For "ab" the units fold to 65 and 66, which gives 66 + 37 * 65 = 2471 and bucket 2471 % 1009 =
  // 453; "AB" lands in the same place.
  for (char16_t c : path) hash = static_cast<std::uint32_t>(std::towupper(c)) + 37u * hash;
  return hash;
}

void IotNameCache::clear() {
  m_buckets.assign(kBuckets, kNone);
  m_first = m_last = kNone;
  m_used = 0;
  m_free = kNone;
  // Walking down leaves slot 0 at the head of the free list, so a cleared cache hands its slots
  // out in rising order.
  for (std::size_t i = m_entries.size(); i-- > 0;) {
    m_entries[i] = Entry{};
    m_entries[i].next = m_free;
    m_free = static_cast<std::uint32_t>(i);
  }
}

std::uint32_t IotNameCache::find(std::u16string_view path, std::uint32_t hash) const {
  for (std::uint32_t i = m_buckets[hash % kBuckets]; i != kNone; i = m_entries[i].bucketNext) {
    // The stored hash is checked first to spare text comparisons; a path is found only when both
    // agree.
    if (m_entries[i].hash == hash && platform::compareNoCase(m_entries[i].path, path) == 0)
      return i;
  }
  return kNone;
}

// At either end of the list m_first or m_last takes the place of the missing neighbour's link, so
// the entry must be linked when this is called.
void IotNameCache::unlinkUse(std::uint32_t index) {
  Entry& entry = m_entries[index];
  (entry.previous == kNone ? m_first : m_entries[entry.previous].next) = entry.next;
  (entry.next == kNone ? m_last : m_entries[entry.next].previous) = entry.previous;
  entry.previous = entry.next = kNone;
}

void IotNameCache::pushUseFront(std::uint32_t index) {
  Entry& entry = m_entries[index];
  entry.previous = kNone;
  entry.next = m_first;
  if (m_first != kNone) m_entries[m_first].previous = index;
  m_first = index;
  if (m_last == kNone) m_last = index;
}

void IotNameCache::unlinkBucket(std::uint32_t index) {
  Entry& entry = m_entries[index];
  (entry.bucketPrevious == kNone ? m_buckets[entry.bucket]
                                 : m_entries[entry.bucketPrevious].bucketNext) = entry.bucketNext;
  if (entry.bucketNext != kNone) m_entries[entry.bucketNext].bucketPrevious = entry.bucketPrevious;
  entry.bucketPrevious = entry.bucketNext = kNone;
}

void IotNameCache::pushBucketFront(std::uint32_t index) {
  Entry& entry = m_entries[index];
  std::uint32_t& head = m_buckets[entry.bucket];
  entry.bucketPrevious = kNone;
  entry.bucketNext = head;
  if (head != kNone) m_entries[head].bucketPrevious = index;
  head = index;
}

void IotNameCache::release(std::uint32_t index) {
  // `next` serves the use list and the free list in turn, so the entry has to leave the use list
  // before it is pushed as free.
  unlinkUse(index);
  unlinkBucket(index);
  m_entries[index].path.clear();
  m_entries[index].next = m_free;
  m_free = index;
  --m_used;
}

const std::u16string* IotNameCache::lookUp(std::u16string_view path, bool moveToFront) {
  const std::uint32_t index = find(path, hashOf(path));
  if (index == kNone) return nullptr;
  if (moveToFront) {
    unlinkUse(index);
    pushUseFront(index);
    unlinkBucket(index);
    pushBucketFront(index);
  }
  // The pointer refers to the slot itself: once the entry is released or cleared, it no longer
  // shows this path.
  return &m_entries[index].path;
}

bool IotNameCache::add(std::u16string_view path) {
  if (m_entries.empty()) return false;
  if (lookUp(path, true)) return true;
  std::uint32_t index = m_free;
  if (index != kNone) {
    m_free = m_entries[index].next;
  } else {
    // Full: the least recently used entry makes room.
    index = m_last;
    // This puts the slot at the head of the empty free list and the next line takes it off again;
    // m_used drops here and rises below, so a full cache keeps its size.
    release(index);
    m_free = m_entries[index].next;
  }
  Entry& entry = m_entries[index];
  entry.hash = hashOf(path);
  entry.bucket = entry.hash % kBuckets;
  entry.path.assign(path);
  pushUseFront(index);
  pushBucketFront(index);
  ++m_used;
  return true;
}

void IotNameCache::remove(std::u16string_view path) {
  const std::uint32_t index = find(path, hashOf(path));
  if (index != kNone) release(index);
}

std::vector<std::u16string> IotNameCache::paths() const {
  std::vector<std::u16string> out;
  for (std::uint32_t i = m_first; i != kNone; i = m_entries[i].next) out.push_back(m_entries[i].path);
  return out;
}

}  // namespace vg::engine
