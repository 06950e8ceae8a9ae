// Opaque ids handed to clients in place of the server's own handles (files, searches, lists,
// scans): a client can only name what this table gave out, never an arbitrary handle value.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::rpc {

// Ids are 32-bit, never 0 or 0xFFFFFFFF, and not reused while the table lives (so an id kept
// after its close finds nothing). Objects are shared: an operation that found one keeps it
// alive while another thread removes it. Thread-safe.
template <typename T>
class HandleTable {
 public:
  explicit HandleTable(std::size_t capacity) : m_capacity(capacity) {}

  // A new id for the object; 4 (too many open) when the table is full.
  Expected<DWORD> add(std::shared_ptr<T> object) {
    std::lock_guard lock(m_mutex);
    if (m_objects.size() >= m_capacity) return fail(err::kTooManyOpenFiles);
    DWORD id;
    do {
      id = m_next++;
      if (m_next == 0xFFFFFFFFu) m_next = 1;
    } while (id == 0 || m_objects.count(id) != 0);
    m_objects.emplace(id, std::move(object));
    return id;
  }

  // The object of an id; 6 (invalid handle) for an id the table does not hold.
  Expected<std::shared_ptr<T>> find(DWORD id) const {
    std::lock_guard lock(m_mutex);
    auto found = m_objects.find(id);
    if (found == m_objects.end()) return fail(err::kInvalidHandle);
    return found->second;
  }
  // An id of a 64-bit handle field: ids only ever have the low 32 bits set.
  Expected<std::shared_ptr<T>> find(std::uint64_t id) const {
    if (id > 0xFFFFFFFFu) return fail(err::kInvalidHandle);
    return find(static_cast<DWORD>(id));
  }

  // Takes the object out of the table; 6 for an unknown id.
  Expected<std::shared_ptr<T>> remove(DWORD id) {
    std::lock_guard lock(m_mutex);
    auto found = m_objects.find(id);
    if (found == m_objects.end()) return fail(err::kInvalidHandle);
    auto object = std::move(found->second);
    m_objects.erase(found);
    return object;
  }
  Expected<std::shared_ptr<T>> remove(std::uint64_t id) {
    if (id > 0xFFFFFFFFu) return fail(err::kInvalidHandle);
    return remove(static_cast<DWORD>(id));
  }

  // Takes every object out of the table (library stop).
  std::vector<std::shared_ptr<T>> takeAll() {
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<T>> objects;
    for (auto& [id, object] : m_objects) objects.push_back(std::move(object));
    m_objects.clear();
    return objects;
  }

  std::size_t size() const {
    std::lock_guard lock(m_mutex);
    return m_objects.size();
  }

 private:
  const std::size_t m_capacity;
  mutable std::mutex m_mutex;
  std::map<DWORD, std::shared_ptr<T>> m_objects;
  DWORD m_next = 1;
};

}  // namespace vg::rpc
