// The service program's side: the dispatcher, the control handler and status reports.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"
#include "platform/service/service_manager.h"

namespace vg::platform {

namespace detail {
struct ServiceChannel;
}

// The service's entry: arguments[0] is the service name, then the arguments given to the start.
using ServiceMainFunction = std::function<void(const std::vector<std::u16string>& arguments)>;

struct ServiceTableEntry {
  std::u16string name;
  ServiceMainFunction main;
};

// Runs the services of a program started by the service manager. Connects to the manager, runs
// the started service's main on a thread of its own, and calls its control handler on the
// calling thread; returns when the service has reported stopped. An own-process program's first
// entry runs whatever its name. 1063 when this process was not started by the manager, 87 for an
// empty table.
Status runServiceDispatcher(const std::vector<ServiceTableEntry>& table);

// The control handler: called on the dispatcher's thread, one control at a time. It must return
// quickly (the manager gives up after its control time-out with 1053); a stop is acknowledged by
// reporting stop-pending or stopped.
using ServiceControlHandler = std::function<void(DWORD control)>;

// The handle a service reports its status through. Copies share it.
class ServiceStatusHandle {
 public:
  ServiceStatusHandle() = default;
  bool valid() const { return m_channel != nullptr; }

 private:
  friend Expected<ServiceStatusHandle> registerServiceControlHandler(std::u16string_view name,
                                                                     ServiceControlHandler handler);
  friend Status setServiceStatus(const ServiceStatusHandle& handle, const ServiceStatus& status);
  explicit ServiceStatusHandle(std::shared_ptr<detail::ServiceChannel> channel)
      : m_channel(std::move(channel)) {}
  std::shared_ptr<detail::ServiceChannel> m_channel;
};

// Registers the handler of the running service (from its service main; a program runs one
// service, so the name is not looked at). 1063 outside a running dispatcher.
Expected<ServiceStatusHandle> registerServiceControlHandler(std::u16string_view name,
                                                            ServiceControlHandler handler);

// Reports the service's status to the manager. 87 for a state outside 1 to 7, 6 for an invalid
// handle or a manager that is gone. Reporting stopped ends the dispatcher.
Status setServiceStatus(const ServiceStatusHandle& handle, const ServiceStatus& status);

// A driver program (a kernel or file-system driver service) calls this once it serves: its start
// returns then (a driver that never calls is counted running 2000 ms after its start). Does
// nothing outside the service manager or when called again.
void reportDriverReady();

}  // namespace vg::platform
