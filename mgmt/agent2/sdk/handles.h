// The SDK's handle tables: 32-bit handles for messages, connection settings and agents.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "mgmt/agent2/sdk/item_list.h"
#include "mgmt/agent2/sdk/ov_agent_sdk.h"
#include "mgmt/agent2/settings/agent_files.h"

namespace vg::agent2 {

class Agent;

// The next handle number: unique across every table, never 0.
EnHandle nextSdkHandle();

// A message or a multi-message (a list of message copies). The lock serialises the calls made
// on one handle.
struct MessageObject {
  std::mutex lock;
  bool multi = false;
  ItemList items;
  std::vector<ItemList> parts;
};

struct ConnectionObject {
  std::mutex lock;
  ConnectionSettings settings;
};

// One table per kind; handle numbers are unique across the kinds, so a handle of one kind is
// never taken for another. Thread-safe.
template <typename T>
class HandleTable {
 public:
  EnHandle add(std::shared_ptr<T> object) {
    std::lock_guard guard(m_lock);
    const EnHandle handle = nextSdkHandle();
    m_objects.emplace(handle, std::move(object));
    return handle;
  }
  std::shared_ptr<T> find(EnHandle handle) const {
    std::lock_guard guard(m_lock);
    auto found = m_objects.find(handle);
    return found == m_objects.end() ? nullptr : found->second;
  }
  std::shared_ptr<T> remove(EnHandle handle) {
    std::lock_guard guard(m_lock);
    auto found = m_objects.find(handle);
    if (found == m_objects.end()) return nullptr;
    auto object = std::move(found->second);
    m_objects.erase(found);
    return object;
  }

 private:
  mutable std::mutex m_lock;
  std::unordered_map<EnHandle, std::shared_ptr<T>> m_objects;
};

HandleTable<MessageObject>& messages();
HandleTable<ConnectionObject>& connections();
HandleTable<Agent>& agents();

}  // namespace vg::agent2
