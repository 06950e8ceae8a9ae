// The far end of the remote-administration subsystem: answers one request frame at a time with
// this host's registry store, service manager and process list.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/core/expected.h"
#include "platform/registry/registry.h"
#include "platform/service/service_manager.h"

namespace vg::platform::remote {

// One connection's state: the keys it holds open. Not thread-safe (one reader per connection).
// Every request is answered, also a malformed one (87, or 13 for a body that runs short):
// the bytes come from the network.
class RequestReader {
 public:
  // Reaches the service manager for the service requests (called at the first one).
  using ServiceManagerSource = std::function<Expected<std::shared_ptr<ServiceControlBackend>>()>;
  // Lists the names of the running processes.
  using ProcessLister = std::function<std::vector<std::u16string>()>;

  RequestReader(ServiceManagerSource services, ProcessLister processes);

  // The reply body to a request body.
  std::vector<std::uint8_t> answer(std::span<const std::uint8_t> request);

 private:
  Expected<RegistryKey> key(DWORD id);
  Expected<DWORD> keep(RegistryKey key);

  ServiceManagerSource m_serviceSource;
  ProcessLister m_processes;
  std::shared_ptr<ServiceControlBackend> m_services;
  std::map<DWORD, RegistryKey> m_keys;
  DWORD m_nextId = kNextKeyId;
  static constexpr DWORD kNextKeyId = 16;
};

// This host's service manager, and the names of its processes (from /proc).
Expected<std::shared_ptr<ServiceControlBackend>> localServiceManager();
std::vector<std::u16string> localProcessNames();

}  // namespace vg::platform::remote
