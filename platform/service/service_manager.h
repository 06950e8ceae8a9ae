// The service manager: install, start, control, query and remove services of this host.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::platform {

// Service types (a bit set; kernel and file-system drivers are supervised programs here too).
inline constexpr DWORD kServiceKernelDriver = 0x1;
inline constexpr DWORD kServiceFileSystemDriver = 0x2;
inline constexpr DWORD kServiceOwnProcess = 0x10;
inline constexpr DWORD kServiceShareProcess = 0x20;
inline constexpr DWORD kServiceInteractiveProcess = 0x100;

// Start types. Nothing is started at boot here: automatic starts are kept for the installation.
inline constexpr DWORD kServiceBootStart = 0;
inline constexpr DWORD kServiceSystemStart = 1;
inline constexpr DWORD kServiceAutoStart = 2;
inline constexpr DWORD kServiceDemandStart = 3;
inline constexpr DWORD kServiceDisabledStart = 4;

inline constexpr DWORD kServiceErrorIgnore = 0;
inline constexpr DWORD kServiceErrorNormal = 1;

// States.
inline constexpr DWORD kServiceStopped = 1;
inline constexpr DWORD kServiceStartPending = 2;
inline constexpr DWORD kServiceStopPending = 3;
inline constexpr DWORD kServiceRunning = 4;
inline constexpr DWORD kServiceContinuePending = 5;
inline constexpr DWORD kServicePausePending = 6;
inline constexpr DWORD kServicePaused = 7;

// Controls; 128 to 255 are the service's own codes.
inline constexpr DWORD kServiceControlStop = 1;
inline constexpr DWORD kServiceControlPause = 2;
inline constexpr DWORD kServiceControlContinue = 3;
inline constexpr DWORD kServiceControlInterrogate = 4;
inline constexpr DWORD kServiceControlShutdown = 5;

// Controls a service accepts (controlsAccepted bits).
inline constexpr DWORD kServiceAcceptStop = 0x1;
inline constexpr DWORD kServiceAcceptPauseContinue = 0x2;
inline constexpr DWORD kServiceAcceptShutdown = 0x4;

// "Leave as it is" in a configuration change.
inline constexpr DWORD kServiceNoChange = 0xFFFFFFFF;

// A service's status, in the 28-byte layout of the status record.
struct ServiceStatus {
  DWORD serviceType = kServiceOwnProcess;
  DWORD currentState = kServiceStopped;
  DWORD controlsAccepted = 0;
  DWORD win32ExitCode = 0;
  DWORD serviceSpecificExitCode = 0;
  DWORD checkPoint = 0;
  DWORD waitHint = 0;  // ms
};
static_assert(sizeof(ServiceStatus) == 28);

// A service's record as stored under "SYSTEM\CurrentControlSet\Services\<name>".
// binaryPathName is the program and its arguments: "\"/opt/vigilor/bin/VglrSvc\" -x" (a first
// word with blanks must be quoted). Dependencies are service names.
struct ServiceConfig {
  DWORD serviceType = kServiceOwnProcess;
  DWORD startType = kServiceDemandStart;
  DWORD errorControl = kServiceErrorNormal;
  std::u16string binaryPathName;
  std::u16string loadOrderGroup;
  DWORD tagId = 0;
  std::vector<std::u16string> dependencies;
  std::u16string serviceStartName;  // the account; "LocalSystem" when empty
  std::u16string displayName;       // the service name when empty
};

// A configuration change: kServiceNoChange and unset fields keep the stored value.
struct ServiceConfigChange {
  DWORD serviceType = kServiceNoChange;
  DWORD startType = kServiceNoChange;
  DWORD errorControl = kServiceNoChange;
  std::optional<std::u16string> binaryPathName;
  std::optional<std::u16string> loadOrderGroup;
  std::optional<std::vector<std::u16string>> dependencies;
  std::optional<std::u16string> serviceStartName;
  std::optional<std::u16string> displayName;
};

struct ServiceEntry {
  std::u16string serviceName;
  std::u16string displayName;
  ServiceStatus status;
};

// The operations of one machine's service manager, by service name (case-insensitive). Codes:
// 1060 no such service, 1073 exists, 1072 marked for delete, 1056 already running, 1062 not
// active, 1061 cannot take the control now, 1052 control not accepted, 1053 no answer in time,
// 1051 running dependents, 1058 disabled, 1068 a dependency failed, 1075 a dependency is
// missing, 1059 circular dependencies, 123 bad name, 87 bad parameter.
class ServiceControlBackend {
 public:
  virtual ~ServiceControlBackend() = default;
  virtual Status createService(std::u16string_view name, const ServiceConfig& config) = 0;
  // Removes a stopped service at once; a running one is marked and removed when it stops.
  virtual Status deleteService(std::u16string_view name) = 0;
  // Starts the service's dependencies (each must reach running), then the service. Returns once
  // its program is running and has been handed the start (state start-pending or later).
  virtual Status startService(std::u16string_view name,
                              const std::vector<std::u16string>& arguments) = 0;
  // Delivers a control and returns the status after the service handled it.
  virtual Expected<ServiceStatus> controlService(std::u16string_view name, DWORD control) = 0;
  virtual Expected<ServiceStatus> queryStatus(std::u16string_view name) = 0;
  virtual Expected<ServiceConfig> queryConfig(std::u16string_view name) = 0;
  virtual Status changeConfig(std::u16string_view name, const ServiceConfigChange& change) = 0;
  virtual Expected<std::vector<ServiceEntry>> enumerate() = 0;
};

class Service;

// An open service manager. Copies share the connection to one machine's manager.
class ServiceManager {
 public:
  // Opens a machine's manager: "", this host's name, "localhost" or "127.0.0.1" (with or without
  // leading "\\") reach this host's; other machines through the connector installed with
  // setRemoteServiceConnector (53 without one). The local manager runs as a supervisor program
  // that is started when it does not answer.
  static Expected<ServiceManager> open(std::u16string_view machine = {});

  // Creates a service (1073 when it exists, 1072 when one of that name awaits removal).
  Expected<Service> createService(std::u16string_view name, const ServiceConfig& config) const;
  // Opens an existing service (1060 when missing).
  Expected<Service> openService(std::u16string_view name) const;
  // The display name of a service (1060 when missing).
  Expected<std::u16string> displayName(std::u16string_view serviceName) const;
  // Every service with its status, in name order.
  Expected<std::vector<ServiceEntry>> enumerate() const;

  ServiceControlBackend* backend() const { return m_backend.get(); }

 private:
  explicit ServiceManager(std::shared_ptr<ServiceControlBackend> backend)
      : m_backend(std::move(backend)) {}
  std::shared_ptr<ServiceControlBackend> m_backend;
};

// An open service (by name; it may be removed by others meanwhile, then calls give 1060).
class Service {
 public:
  const std::u16string& name() const { return m_name; }

  // Starts the service with `arguments` (handed to its service main after the name).
  Status start(const std::vector<std::u16string>& arguments = {}) const;
  Expected<ServiceStatus> control(DWORD control) const;
  Expected<ServiceStatus> queryStatus() const;
  Expected<ServiceConfig> queryConfig() const;
  Status changeConfig(const ServiceConfigChange& change) const;
  Status remove() const;

 private:
  friend class ServiceManager;
  Service(std::shared_ptr<ServiceControlBackend> backend, std::u16string name)
      : m_backend(std::move(backend)), m_name(std::move(name)) {}
  std::shared_ptr<ServiceControlBackend> m_backend;
  std::u16string m_name;
};

// Reaches another machine's manager by host name (without leading backslashes), or an error
// (53 when it cannot be reached).
using RemoteServiceConnector =
    std::function<Expected<std::shared_ptr<ServiceControlBackend>>(std::u16string_view host)>;
// Installs the connector for other machines; an empty one restores the default (53).
void setRemoteServiceConnector(RemoteServiceConnector connector);

// Asks this host's supervisor to shut down: every running service gets the shutdown control
// (or stop, or is ended when it takes neither), then the supervisor ends. Succeeds when no
// supervisor runs.
Status shutdownServiceSupervisor();

}  // namespace vg::platform
