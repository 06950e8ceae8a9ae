// A table that only grows and whose entries never move: an entry found by index stays where it
// is while another thread grows the table.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <mutex>

namespace vg::mgmt::router {

// Entries live in chunks of 32 that are allocated once and never moved, so readers index the
// table without a lock; growth is serialised by the table's own mutex and published through the
// count. At most 65535 entries (the data files count them in 16 bits).
template <typename Entry>
class StableTable {
 public:
  static constexpr std::size_t kChunkSize = 32;
  static constexpr std::size_t kMaxEntries = 65535;

  StableTable() = default;
  StableTable(const StableTable&) = delete;
  StableTable& operator=(const StableTable&) = delete;
  ~StableTable() {
    for (auto& chunk : m_chunks) delete[] chunk.load(std::memory_order_relaxed);
  }

  // The number of entries, used or not.
  std::uint16_t count() const { return m_count.load(std::memory_order_acquire); }

  // The entry at `index` (below count()).
  Entry& operator[](std::size_t index) {
    return m_chunks[index / kChunkSize].load(std::memory_order_acquire)[index % kChunkSize];
  }
  const Entry& operator[](std::size_t index) const {
    return m_chunks[index / kChunkSize].load(std::memory_order_acquire)[index % kChunkSize];
  }

  // Grows the table to at least `target` entries (new entries as `Entry{}` makes them): 0, or
  // -1 when the table would pass kMaxEntries or memory runs out.
  int growTo(std::size_t target) {
    std::lock_guard guard(m_growLock);
    return growLocked(target) < 0 ? -1 : 0;
  }
  // Adds `step` entries: the index of the first new one, or -1 as for growTo.
  int growBy(std::size_t step) {
    std::lock_guard guard(m_growLock);
    const std::size_t current = m_count.load(std::memory_order_relaxed);
    return growLocked(current + step) < 0 ? -1 : static_cast<int>(current);
  }

 private:
  int growLocked(std::size_t target) {
    const std::size_t current = m_count.load(std::memory_order_relaxed);
    if (target <= current) return 0;
    if (target > kMaxEntries) return -1;
    for (std::size_t chunk = current / kChunkSize; chunk * kChunkSize < target; ++chunk) {
      if (m_chunks[chunk].load(std::memory_order_relaxed)) continue;
      Entry* entries = new (std::nothrow) Entry[kChunkSize];
      if (!entries) return -1;
      m_chunks[chunk].store(entries, std::memory_order_release);
    }
    m_count.store(static_cast<std::uint16_t>(target), std::memory_order_release);
    return 0;
  }

  std::mutex m_growLock;
  std::atomic<std::uint16_t> m_count{0};
  std::array<std::atomic<Entry*>, (kMaxEntries + kChunkSize) / kChunkSize> m_chunks{};
};

}  // namespace vg::mgmt::router
