// The service manager's control API: open a machine's manager and act on its services.
#include "platform/service/service_manager.h"

#include <mutex>

#include "platform/registry/registry.h"
#include "platform/service/local_backend.h"

namespace vg::platform {
namespace {

// Resolves a machine name to a backend and passes service operations on to it.
// ServiceManager::open picks the shared local backend or asks the installed connector for a remote
// one; the manager and the Service objects it hands out then share that backend. A Service holds
// just the backend and a name, which it sends again with each call. This mutex guards g_connector,
// the state that open and setRemoteServiceConnector share.
std::mutex g_connectorMutex;
RemoteServiceConnector g_connector;

}  // namespace

void setRemoteServiceConnector(RemoteServiceConnector connector) {
  std::lock_guard lock(g_connectorMutex);
  g_connector = std::move(connector);
}

Expected<ServiceManager> ServiceManager::open(std::u16string_view machine) {
  if (isLocalMachineName(machine)) return ServiceManager(detail::localServiceBackend());
  while (machine.starts_with(u"\\")) machine.remove_prefix(1);
  // The connector is copied under the lock and called after its release, so a slow connection does
  // not block other callers, and a connector that itself calls setRemoteServiceConnector does not
  // deadlock.
  RemoteServiceConnector connector;
  {
    std::lock_guard lock(g_connectorMutex);
    connector = g_connector;
  }
  if (!connector) return fail(err::kBadNetPath);
  auto backend = connector(machine);
  if (!backend) return fail(backend.code());
  return ServiceManager(std::move(*backend));
}

Expected<Service> ServiceManager::createService(std::u16string_view name,
                                                const ServiceConfig& config) const {
  const Status created = m_backend->createService(name, config);
  if (!created) return fail(created.code());
  return Service(m_backend, std::u16string(name));
}

Expected<Service> ServiceManager::openService(std::u16string_view name) const {
  // The status query serves as an existence test; its value is dropped, and a missing service
  // surfaces as the backend's error code.
  auto status = m_backend->queryStatus(name);
  if (!status) return fail(status.code());
  return Service(m_backend, std::u16string(name));
}

Expected<std::u16string> ServiceManager::displayName(std::u16string_view serviceName) const {
  auto config = m_backend->queryConfig(serviceName);
  if (!config) return fail(config.code());
  return config->displayName;
}

Expected<std::vector<ServiceEntry>> ServiceManager::enumerate() const {
  return m_backend->enumerate();
}

Status Service::start(const std::vector<std::u16string>& arguments) const {
  return m_backend->startService(m_name, arguments);
}
Expected<ServiceStatus> Service::control(DWORD control) const {
  return m_backend->controlService(m_name, control);
}
Expected<ServiceStatus> Service::queryStatus() const {
  return m_backend->queryStatus(m_name);
}
Expected<ServiceConfig> Service::queryConfig() const {
  return m_backend->queryConfig(m_name);
}
Status Service::changeConfig(const ServiceConfigChange& change) const {
  return m_backend->changeConfig(m_name, change);
}
Status Service::remove() const {
  return m_backend->deleteService(m_name);
}

}  // namespace vg::platform
