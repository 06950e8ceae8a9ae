// The per-host service supervisor: service processes, their states and the control requests.
// Linux calls: setsid, flock, umask/chmod, SO_PEERCRED, kill(SIGTERM), signal handlers, dup2.
#include "platform/service/supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/pending_renames.h"
#include "platform/os/process.h"
#include "platform/service/command_line.h"
#include "platform/service/detail/wire.h"
#include "platform/service/service_store.h"

namespace vg::platform {
namespace {

using detail::ChannelFrame;
using detail::FrameReader;
using detail::FrameWriter;
using detail::ServiceOp;

// The accept loop in run() tests m_quit between waits, so this bounds how long a quit can go
// unnoticed when no client connects.
constexpr DWORD kAcceptWaitMs = 200;
// The wait hint of a service whose program has not reported yet.
constexpr DWORD kFirstWaitHintMs = 2000;
// The monitor sleeps a full period whatever is signalled meanwhile, so a process end or a passed
// deadline is acted on up to about 50 ms late.
constexpr DWORD kMonitorPeriodMs = 50;
// How often a starting driver's ready descriptor is looked at.
constexpr DWORD kDriverReadyPollMs = 5;
// A client connection that sends nothing for this long is closed.
constexpr DWORD kClientIdleMs = 60000;
// How long a new supervisor waits for the lock of one that is ending.
constexpr DWORD kLockWaitMs = 10000;

// Set by the signal handler and polled by the monitor, which turns it into an orderly quit on its
// next round.
std::atomic<bool> g_terminateSignal{false};

// Does nothing but store the flag: taking a lock, allocating or tracing is not allowed in a signal
// handler.
extern "C" void onTerminateSignal(int) {
  g_terminateSignal.store(true);
}

struct Settings {
  DWORD controlTimeoutMs = 30000;
  // How long a started program has to reach its dispatcher (or a driver to say it serves).
  DWORD startTimeoutMs = 30000;
  DWORD idleTimeoutMs = 60000;
};

// Zero and negative values are ignored, so ControlTimeout=0 leaves 30000 ms in force rather than
// making every wait expire at once. run() calls this once, before it starts any thread.
Settings readSettings() {
  Settings settings;
  const auto file = productConfigFile();
  const int control = ini::readInt(file, "ServiceManager", "ControlTimeout", 30000);
  const int start = ini::readInt(file, "ServiceManager", "StartTimeout", 30000);
  const int idle = ini::readInt(file, "ServiceManager", "IdleTimeout", 60000);
  if (control > 0) settings.controlTimeoutMs = static_cast<DWORD>(control);
  if (start > 0) settings.startTimeoutMs = static_cast<DWORD>(start);
  if (idle > 0) settings.idleTimeoutMs = static_cast<DWORD>(idle);
  return settings;
}

// A service program's control channel; one reader thread, senders under the mutex.
struct Channel {
  // Takes over the connected socket, which closes when the last holder of the Channel lets go of
  // it.
  explicit Channel(Socket connected) : socket(std::move(connected)) {}
  // The mutex keeps the bytes of two frames from mixing on the stream.
  Status send(const FrameWriter& frame) {
    std::lock_guard lock(sendMutex);
    return detail::sendFrame(socket, frame);
  }
  Socket socket;
  std::mutex sendMutex;
};

// What the supervisor knows of one service while it lives.
struct Runtime {
  // Guarded by the supervisor's m_mutex. The status and the process change separately: a service
  // can be reported stopped while its process still runs, and a process that was just killed stays
  // here until the monitor has seen it end.
  std::u16string name;
  ServiceStatus status;
  std::optional<Process> process;
  // True from the launch of a program until its Hello is accepted, its process ends or the start
  // times out. Drivers do not use it; they tell of readiness through a pipe.
  bool awaitingHello = false;
  // The program of the start under way reached its dispatcher (it may have ended since).
  bool greeted = false;
  std::vector<std::u16string> startArguments;
  // Shared because the reader thread and a waiting control keep their own copies. Comparing those
  // copies with this pointer shows whether the program they belong to is still the current one.
  std::shared_ptr<Channel> channel;
  // Number of the last control sent, matched against controlDone, the highest number acknowledged.
  // Both restart at 0 with each new process, so its first control is number 1.
  DWORD controlSequence = 0;
  DWORD controlDone = 0;
  // A stop under way: the service is ended when it makes no progress before this.
  std::optional<MonoTime> stopDeadline;
  // Reported stopped while its process goes on: the process is ended after this.
  std::optional<MonoTime> lingerDeadline;
  // Asked to end with SIGTERM (a driver): its end is a normal stop.
  bool signalled = false;

  // Counts a service that reported stopped but whose process is still ending, so the supervisor
  // does not leave for idleness before that process is reaped.
  bool active() const { return process.has_value() || status.currentState != kServiceStopped; }
};

ServiceStatus stoppedStatus(DWORD type, DWORD win32ExitCode, DWORD specificExitCode) {
  ServiceStatus status;
  status.serviceType = type;
  status.currentState = kServiceStopped;
  status.win32ExitCode = win32ExitCode;
  status.serviceSpecificExitCode = specificExitCode;
  return status;
}

// Lets controlService tell a control refused for the moment, during a transition, from one the
// service does not take at all.
bool isPending(DWORD state) {
  return state == kServiceStartPending || state == kServiceStopPending ||
         state == kServiceContinuePending || state == kServicePausePending;
}

// Every reply opens with this result word; operations that return data append it after a success
// code.
FrameWriter codeReply(DWORD code) {
  FrameWriter reply;
  reply.word(code);
  return reply;
}

// One mutex guards the service table, and one condition announces every change to it. run()
// accepts connections and gives each its own thread; a program's connection becomes its control
// channel and that thread its reader. The monitor thread alone clears a process that has ended.
// Requests hold the lock throughout, except in the timed waits, where the monitor, channel readers
// and other requests move on. State read before such a wait must therefore be looked at again
// after it.
class Supervisor {
 public:
  int run();

 private:
  using Lock = std::unique_lock<std::mutex>;

  Runtime& runtime(std::u16string_view name);
  void serveConnection(Socket socket);
  void serveChannel(Runtime& service, const std::shared_ptr<Channel>& channel);
  bool acceptHello(Socket& socket, std::u16string_view name, ProcessId peer);
  FrameWriter handle(ServiceOp op, FrameReader& request);

  Status createService(std::u16string_view name, const ServiceConfig& config);
  Status deleteService(std::u16string_view name);
  Status startService(Lock& lock, std::u16string_view name,
                      const std::vector<std::u16string>& arguments,
                      std::vector<std::u16string>& chain);
  Expected<ServiceStatus> controlService(Lock& lock, std::u16string_view name, DWORD control);
  Expected<ServiceStatus> queryStatus(std::u16string_view name);
  Status changeConfig(std::u16string_view name, const ServiceConfigChange& change);
  FrameWriter enumerate();

  void waitWhileStarting(Lock& lock, Runtime& service);
  void onStatusReport(Runtime& service, const ServiceStatus& report);
  void onProcessEnded(Runtime& service);
  void removeIfMarked(Runtime& service);
  void endProcess(Runtime& service, DWORD win32ExitCode);
  void stopAll(Lock& lock);
  void monitor();
  bool anyActive() const;
  bool socketStillOurs() const;

  Settings m_settings;
  std::mutex m_mutex;
  // Shared by waiters with different conditions, so changes use notify_all and each waiter tests
  // its own predicate.
  std::condition_variable m_changed;
  std::map<std::u16string, Runtime> m_services;  // by upper-cased name; entries are never erased
  Socket m_listener;
  // Inode of the socket file this process created, by which socketStillOurs() recognises a file
  // put in its place.
  ino_t m_socketInode = 0;
  // Atomic because the accept loop reads it, and a connection thread sets it, without the mutex.
  std::atomic<bool> m_quit{false};
  // Set for a signal or a lost socket. An idle quit leaves it false, having nothing to stop, and
  // so does a Shutdown request, which has already stopped the services.
  bool m_stopServicesOnQuit = false;
  bool m_stoppedAll = false;
  // Client connections being served. A connection that becomes a service channel is taken out of
  // the count, since the service itself then keeps the supervisor alive.
  int m_openRequests = 0;
  MonoTime m_lastActivity;
};

// Finds or creates the entry, so asking for an unknown name adds one; "Spooler" and "SPOOLER"
// share an entry that keeps the first spelling. The caller holds the mutex. The reference stays
// valid across waits that release it, because std::map does not move its nodes and none is erased.
Runtime& Supervisor::runtime(std::u16string_view name) {
  auto [entry, created] = m_services.try_emplace(toUpper(name));
  if (created) entry->second.name = std::u16string(name);
  return entry->second;
}

// ---- Requests ---------------------------------------------------------------------------------

FrameWriter Supervisor::handle(ServiceOp op, FrameReader& request) {
  std::u16string name;
  // Enumerate and Shutdown carry no name; the other operations begin with one. It is read before
  // the lock is taken, so a malformed request costs other clients nothing.
  if (op != ServiceOp::Enumerate && op != ServiceOp::Shutdown && !request.text(name)) {
    return codeReply(err::kInvalidData);
  }
  // Held until the reply is built. startService, controlService and stopAll receive it so that
  // their waits can release it.
  Lock lock(m_mutex);
  switch (op) {
    case ServiceOp::Create: {
      ServiceConfig config;
      if (!request.config(config)) return codeReply(err::kInvalidData);
      return codeReply(createService(name, config).code());
    }
    case ServiceOp::Delete:
      return codeReply(deleteService(name).code());
    case ServiceOp::Start: {
      std::vector<std::u16string> arguments;
      if (!request.texts(arguments)) return codeReply(err::kInvalidData);
      // Starts empty for each request and is filled by the recursion through the dependencies.
      std::vector<std::u16string> chain;
      return codeReply(startService(lock, name, arguments, chain).code());
    }
    case ServiceOp::Control: {
      DWORD control = 0;
      if (!request.word(control)) return codeReply(err::kInvalidData);
      auto status = controlService(lock, name, control);
      if (!status) return codeReply(status.code());
      FrameWriter reply = codeReply(err::kSuccess);
      reply.status(*status);
      return reply;
    }
    case ServiceOp::QueryStatus: {
      auto status = queryStatus(name);
      if (!status) return codeReply(status.code());
      FrameWriter reply = codeReply(err::kSuccess);
      reply.status(*status);
      return reply;
    }
    case ServiceOp::QueryConfig: {
      auto stored = detail::readService(name);
      if (!stored) return codeReply(stored.code());
      FrameWriter reply = codeReply(err::kSuccess);
      reply.config(stored->config);
      return reply;
    }
    case ServiceOp::ChangeConfig: {
      ServiceConfigChange change;
      if (!request.change(change)) return codeReply(err::kInvalidData);
      return codeReply(changeConfig(name, change).code());
    }
    case ServiceOp::Enumerate:
      return enumerate();
    case ServiceOp::Shutdown:
      stopAll(lock);
      return codeReply(err::kSuccess);
    // serveConnection takes Hello itself before it calls here. Unknown operation numbers match no
    // case and end at the same error.
    case ServiceOp::Hello:
      break;
  }
  return codeReply(err::kInvalidFunction);
}

Status Supervisor::createService(std::u16string_view name, const ServiceConfig& config) {
  if (!detail::isValidServiceName(name)) return fail(err::kInvalidName);
  if (const Status valid = detail::validateServiceConfig(config); !valid) return valid;
  auto existing = detail::readService(name);
  if (existing)
    return fail(existing->markedForDelete ? err::kServiceMarkedForDelete : err::kServiceExists);
  // Only a clear "does not exist" lets the creation go on; with any other read error a record may
  // be there and must not be overwritten.
  if (existing.code() != err::kServiceDoesNotExist) return fail(existing.code());
  // A removed service that still runs keeps its name until it stops.
  if (runtime(name).status.currentState != kServiceStopped)
    return fail(err::kServiceMarkedForDelete);
  // The entry may remain from a removed service of the same name, so its spelling and status are
  // replaced with those of the new one.
  Runtime& service = runtime(name);
  service.name = std::u16string(name);
  service.status = stoppedStatus(config.serviceType, 0, 0);
  tracePrintf(kTraceComponentPlatform, kTraceLevelInfo, u"Service %s created",
              std::u16string(name));
  return detail::writeService(name, config);
}

// A stopped service loses its record at once. Otherwise the record is only marked, and
// removeIfMarked() completes the deletion when the service reports stopped or its process ends.
// Until then, starting, changing, creating or deleting it again is refused.
Status Supervisor::deleteService(std::u16string_view name) {
  auto stored = detail::readService(name);
  if (!stored) return fail(stored.code());
  if (stored->markedForDelete) return fail(err::kServiceMarkedForDelete);
  if (runtime(name).status.currentState != kServiceStopped)
    return detail::markServiceForDelete(name);
  return detail::removeService(name);
}

Status Supervisor::changeConfig(std::u16string_view name, const ServiceConfigChange& change) {
  auto stored = detail::readService(name);
  if (!stored) return fail(stored.code());
  if (stored->markedForDelete) return fail(err::kServiceMarkedForDelete);
  // The change is applied to a copy and written only when the result validates, so a rejected
  // change leaves the stored record as it was. A running process is not touched; the new
  // configuration counts from the next start.
  ServiceConfig config = stored->config;
  if (const Status applied = detail::applyConfigChange(config, change); !applied) return applied;
  return detail::writeService(stored->name, config);
}

Expected<ServiceStatus> Supervisor::queryStatus(std::u16string_view name) {
  auto stored = detail::readService(name);
  if (!stored) return fail(stored.code());
  Runtime& service = runtime(stored->name);
  // While the service is inactive its type follows the record, which changeConfig may have
  // altered. An active service keeps the type it was started with or has reported.
  if (!service.active()) service.status.serviceType = stored->config.serviceType;
  return service.status;
}

FrameWriter Supervisor::enumerate() {
  std::vector<ServiceEntry> entries;
  for (const auto& name : detail::serviceNames()) {
    auto stored = detail::readService(name);
    auto status = queryStatus(name);
    // A service whose record cannot be read is left out of the list rather than failing the whole
    // request.
    if (!stored || !status) continue;
    entries.push_back({stored->name, stored->config.displayName, *status});
  }
  FrameWriter reply = codeReply(err::kSuccess);
  // The count is taken from the collected entries, not from the names, so it matches the number of
  // entries that follow even when some were skipped.
  reply.word(static_cast<DWORD>(entries.size()));
  for (const auto& entry : entries)
    reply.text(entry.serviceName).text(entry.displayName).status(entry.status);
  return reply;
}

// ---- Start ------------------------------------------------------------------------------------

Status Supervisor::startService(Lock& lock, std::u16string_view name,
                                const std::vector<std::u16string>& arguments,
                                std::vector<std::u16string>& chain) {
  auto stored = detail::readService(name);
  if (!stored) return fail(stored.code());
  if (stored->markedForDelete) return fail(err::kServiceMarkedForDelete);
  if (stored->config.startType == kServiceDisabledStart) return fail(err::kServiceDisabled);
  // Taken once and used across all the waits below, which works because table entries are never
  // erased.
  Runtime& service = runtime(stored->name);
  if (service.status.currentState != kServiceStopped) return fail(err::kServiceAlreadyRunning);

  // The chain is the path from the requested service down to this one, not all that was visited.
  // If A needs B and B needs A, the chain is [A, B] when A turns up again, and the start fails as
  // circular. If A needs B and C, and both need D, B is popped before C is handled, so D is met
  // twice without error. Upper-casing makes the comparison independent of spelling.
  chain.push_back(toUpper(stored->name));
  for (const auto& dependency : stored->config.dependencies) {
    if (dependency.starts_with(u'+')) continue;  // a load-order group: nothing to start here
    if (std::find(chain.begin(), chain.end(), toUpper(dependency)) != chain.end()) {
      return fail(err::kCircularDependency);
    }
    auto needed = detail::readService(dependency);
    if (!needed) {
      return fail(needed.code() == err::kServiceDoesNotExist ? err::kServiceDependencyDeleted
                                                             : needed.code());
    }
    Runtime& other = runtime(needed->name);
    // Only a stopped dependency is started here. One that is already starting is just awaited
    // below, and one in another state, such as paused, fails the test for running.
    if (other.status.currentState == kServiceStopped) {
      // Dependencies get no arguments; the caller's are meant for the requested service alone.
      // Success can mean only that the program reached its dispatcher, so the state may still be
      // start pending, hence the wait that follows.
      const Status started = startService(lock, needed->name, {}, chain);
      if (!started) {
        // A circular dependency keeps its own code through every level of the recursion. Any other
        // failure, such as a disabled dependency, reaches the caller as a dependency failure.
        return fail(started.code() == err::kCircularDependency ? err::kCircularDependency
                                                               : err::kServiceDependencyFail);
      }
    }
    waitWhileStarting(lock, other);
    if (other.status.currentState != kServiceRunning) return fail(err::kServiceDependencyFail);
  }
  chain.pop_back();

  // Another request may have started it while the dependencies were awaited.
  if (service.status.currentState != kServiceStopped) return fail(err::kServiceAlreadyRunning);
  if (service.process) {
    // Reported stopped but still ending: give it no more time.
    (void)service.process->terminate(0);
    // The process is cleared by the monitor in onProcessEnded(), which needs the lock that this
    // wait releases.
    clock().waitFor(lock, m_changed, m_settings.controlTimeoutMs, [&] { return !service.process; });
    if (service.process) return fail(err::kServiceAlreadyRunning);
  }

  // The first word is the program to run and the rest are its arguments.
  const auto words = detail::splitCommandLine(stored->config.binaryPathName);
  if (words.empty()) return fail(err::kFileNotFound);
  StartOptions options;
  std::vector<std::pair<std::string, std::string>> variables = {
      {detail::kServiceNameVariable, toUtf8(stored->name)}};
  // A driver tells when it serves with a byte on its descriptor 3.
  const bool driver = detail::isDriverType(stored->config.serviceType);
  // Both ends stay -1 for a service that is no driver and when the pipe cannot be made. In the
  // latter case the ready wait is skipped and the driver counts as running right after its launch.
  int ready[2] = {-1, -1};
  if (driver && ::pipe2(ready, O_CLOEXEC) == 0) {
    options.passDescriptor = ready[1];
    variables.emplace_back(detail::kDriverReadyVariable,
                           std::to_string(detail::kDriverReadyDescriptor));
  }
  options.environment = environmentWith(variables);
  auto process = Process::start(words.front(),
                                std::vector<std::string>(words.begin() + 1, words.end()), options);
  // The child has its own copy by now. The supervisor keeps just the read end and would otherwise
  // lose one descriptor with each driver start.
  if (ready[1] >= 0) ::close(ready[1]);
  if (!process) {
    if (ready[0] >= 0) ::close(ready[0]);
    tracePrintf(kTraceComponentPlatform, kTraceLevelError,
                u"Service %s: cannot start its program: %u", stored->name, process.code());
    return fail(process.code());
  }
  tracePrintf(kTraceComponentPlatform, kTraceLevelInfo, u"Service %s started, process %u",
              stored->name, process->id());
  service.name = stored->name;
  service.process.emplace(std::move(*process));
  // A reader thread left from the previous process finds that its channel is no longer this one
  // and gives up, so its late frames cannot alter the new status.
  service.channel.reset();
  service.controlSequence = service.controlDone = 0;
  service.stopDeadline.reset();
  service.lingerDeadline.reset();
  service.signalled = false;
  service.status = ServiceStatus{};
  service.status.serviceType = stored->config.serviceType;

  if (driver) {
    // Like a driver's load, the start returns once the program serves: it said so on its ready
    // descriptor, or the control timeout passed (a program that never tells); 1067 when it ended
    // first. A slow start on a loaded host still counts only once it serves: clients connect to
    // the device as soon as the start returns. It is stopped with a signal.
    service.status.currentState = kServiceStartPending;
    service.status.waitHint = kFirstWaitHintMs;
    // A driver has no channel through which to report, so the supervisor fills in what status
    // queries show for it.
    service.status.controlsAccepted = kServiceAcceptStop;
    m_changed.notify_all();
    if (ready[0] >= 0) {
      // The longer of the two values counts: StartTimeout=500 still gives a driver 2000 ms, and
      // the default gives it 30000 ms.
      const MonoTime deadline =
          clock().monotonic() + Millis(std::max(kFirstWaitHintMs, m_settings.startTimeoutMs));
      // Only a byte counts: the end of the pipe may be the program ending.
      auto told = [&] {
        // Polling with a zero timeout first keeps the read from blocking while the lock is held.
        // When the pipe has been closed, poll reports it but the read returns 0, which does not
        // count as ready.
        pollfd entry{ready[0], POLLIN, 0};
        char byte = 0;
        return ::poll(&entry, 1, 0) > 0 && ::read(ready[0], &byte, 1) == 1;
      };
      // Ends early when the monitor has reaped the process, or when a stop request changed the
      // state while the lock was released.
      while (service.process && service.status.currentState == kServiceStartPending && !told() &&
             clock().monotonic() < deadline) {
        // The predicate is always false, so this is a 5 ms sleep that gives up the lock and lets
        // the monitor and other requests run.
        clock().waitFor(lock, m_changed, kDriverReadyPollMs, [] { return false; });
      }
      ::close(ready[0]);
    }
    if (!service.process) return fail(err::kProcessAborted);
    // Still start pending means that the byte came, the time ran out or there was no pipe. A stop
    // that arrived during the wait has set another state, which must not be overwritten with
    // running.
    if (service.status.currentState == kServiceStartPending) {
      service.status.currentState = kServiceRunning;
      service.status.waitHint = 0;
      m_changed.notify_all();
    }
    return {};
  }

  service.status.currentState = kServiceStartPending;
  service.status.waitHint = kFirstWaitHintMs;
  // The program may connect as soon as it is launched, but acceptHello() needs the lock held here
  // since before the launch, so it finds these fields complete.
  service.awaitingHello = true;
  service.greeted = false;
  // The service's own name comes first, as a service main function expects: starting "Spooler"
  // with "a" and "b" sends "Spooler", "a", "b".
  service.startArguments.assign(1, stored->name);
  service.startArguments.insert(service.startArguments.end(), arguments.begin(), arguments.end());
  clock().waitFor(lock, m_changed, m_settings.startTimeoutMs,
                  [&] { return service.greeted || !service.process; });
  // A program that reached its dispatcher has started, even when it ended before this wait
  // looked (its end is reported in its status).
  if (service.greeted) return {};
  // The process ended without a Hello; onProcessEnded() has already recorded its exit code in the
  // status.
  if (!service.process) return fail(err::kProcessAborted);
  // The program never reached its dispatcher.
  service.awaitingHello = false;
  // With awaitingHello cleared, a Hello arriving from now on is refused. The process object stays
  // until the monitor reaps it.
  endProcess(service, err::kServiceRequestTimeout);
  return fail(err::kServiceRequestTimeout);
}

// Waits while a service starts and its check point moves within its wait hint.
void Supervisor::waitWhileStarting(Lock& lock, Runtime& service) {
  while (service.status.currentState == kServiceStartPending) {
    const DWORD checkPoint = service.status.checkPoint;
    // The control timeout is the lower limit: with the default of 30000 ms, a hint of 2000 waits
    // 30000 and a hint of 60000 waits 60000. Each new check point begins a fresh wait, so a
    // service that keeps reporting progress is awaited without an overall limit.
    const DWORD wait = std::max(service.status.waitHint, m_settings.controlTimeoutMs);
    const bool moved = clock().waitFor(lock, m_changed, wait, [&] {
      return service.status.currentState != kServiceStartPending ||
             service.status.checkPoint != checkPoint;
    });
    // Leaves the state at start pending; startService then sees that the dependency is not running
    // and fails.
    if (!moved) return;
  }
}

// ---- Controls ---------------------------------------------------------------------------------

Expected<ServiceStatus> Supervisor::controlService(Lock& lock, std::u16string_view name,
                                                   DWORD control) {
  auto stored = detail::readService(name);
  if (!stored) return fail(stored.code());
  // Codes 128 to 255 are the service's own: 200 is passed on, while 256 is refused as an invalid
  // parameter.
  const bool userControl = control >= 128 && control <= 255;
  if (!userControl && (control < kServiceControlStop || control > kServiceControlShutdown)) {
    return fail(err::kInvalidParameter);
  }
  Runtime& service = runtime(stored->name);
  if (service.status.currentState == kServiceStopped) return fail(err::kServiceNotActive);

  if (control == kServiceControlStop) {
    // A service run by this supervisor has an entry here, so the table is enough to find
    // dependents. Looking at direct dependents suffices, since one that is stopped no longer needs
    // this service. The shutdown control skips this test.
    for (auto& [key, other] : m_services) {
      if (&other == &service || other.status.currentState == kServiceStopped) continue;
      auto dependent = detail::readService(other.name);
      if (!dependent) continue;
      for (const auto& dependency : dependent->config.dependencies) {
        if (equalsNoCase(dependency, stored->name)) return fail(err::kDependentServicesRunning);
      }
    }
  }

  if (!service.channel) {
    // Either the program has not said Hello yet, so there is nobody to give the control to, or
    // there is no process to signal.
    if (service.awaitingHello || !service.process) return fail(err::kServiceCannotAcceptCtrl);
    // A driver, or a program whose dispatcher has gone: stopped with a signal.
    if (control == kServiceControlInterrogate) return service.status;
    // SIGTERM can express no more than a request to end, so pause, continue and user controls have
    // no meaning here.
    if (control != kServiceControlStop && control != kServiceControlShutdown)
      return fail(err::kInvalidServiceControl);
    if (service.status.currentState == kServiceStopPending)
      return fail(err::kServiceCannotAcceptCtrl);
    ::kill(static_cast<pid_t>(service.process->id()), SIGTERM);
    // Makes onProcessEnded() record a normal stop with code 0 instead of an aborted process.
    service.signalled = true;
    service.status.currentState = kServiceStopPending;
    service.status.controlsAccepted = 0;
    service.status.checkPoint = 1;
    service.status.waitHint = kFirstWaitHintMs;
    // If the process ignores the signal, the monitor kills it once this passes.
    service.stopDeadline = clock().monotonic() + Millis(m_settings.controlTimeoutMs);
    // Like a driver's unload, the stop completes before the control returns when it can.
    clock().waitFor(lock, m_changed, m_settings.controlTimeoutMs, [&] { return !service.process; });
    // Stopped when the process was reaped within the wait, otherwise possibly still stop pending.
    return service.status;
  }

  // Stays 0 for interrogate and user controls, which are therefore sent whatever the service says
  // it accepts.
  DWORD needed = 0;
  if (control == kServiceControlStop) needed = kServiceAcceptStop;
  if (control == kServiceControlShutdown) needed = kServiceAcceptShutdown;
  if (control == kServiceControlPause || control == kServiceControlContinue)
    needed = kServiceAcceptPauseContinue;
  // A pause sent to a running service that accepts only stop is an invalid control; the same pause
  // during start pending is "cannot accept now", because the accepted set may still change.
  if (needed != 0 && (service.status.controlsAccepted & needed) == 0) {
    return fail(isPending(service.status.currentState) ? err::kServiceCannotAcceptCtrl
                                                       : err::kInvalidServiceControl);
  }

  // The copy keeps the channel alive while the lock is released, and lets the wait below notice
  // that the service has lost or replaced it.
  const auto channel = service.channel;
  const DWORD sequence = ++service.controlSequence;
  FrameWriter frame;
  frame.word(DWORD(ChannelFrame::Control)).word(sequence).word(control);
  if (!channel->send(frame)) return fail(err::kServiceRequestTimeout);
  // From here the monitor watches the stop. Reports that show progress move this deadline on, in
  // onStatusReport().
  if (control == kServiceControlStop || control == kServiceControlShutdown) {
    service.stopDeadline = clock().monotonic() + Millis(m_settings.controlTimeoutMs);
  }
  // The comparison is "at least" because acknowledgements may overtake each other: when number 4
  // is confirmed, the waiter for number 3 is released as well. A lost channel also ends the wait,
  // since no answer can come any more.
  const bool answered = clock().waitFor(lock, m_changed, m_settings.controlTimeoutMs, [&] {
    return service.controlDone >= sequence || service.channel != channel;
  });
  // The channel also goes when the supervisor ends a service that made no progress in time:
  // that control was not answered either.
  const bool endedForTimeout = service.controlDone < sequence &&
                               service.status.currentState == kServiceStopped &&
                               service.status.win32ExitCode == err::kServiceRequestTimeout;
  if (!answered || endedForTimeout) {
    tracePrintf(kTraceComponentPlatform, kTraceLevelError,
                u"Service %s did not answer control %u in time", service.name, control);
    return fail(err::kServiceRequestTimeout);
  }
  // Also reached when the program left without acknowledging but not through a timeout; the status
  // then tells how it ended.
  return service.status;
}

// ---- Service programs -------------------------------------------------------------------------

bool Supervisor::acceptHello(Socket& socket, std::u16string_view name, ProcessId peer) {
  std::shared_ptr<Channel> channel;
  Runtime* found = nullptr;
  {
    Lock lock(m_mutex);
    // Uses find rather than runtime(), so a Hello with an unknown name adds no entry.
    auto entry = m_services.find(toUpper(name));
    if (entry == m_services.end()) return false;
    Runtime& service = entry->second;
    // Only the process started for the service may speak for it.
    if (!service.awaitingHello || !service.process || service.process->id() != peer) return false;
    // The socket moves into the channel here, so after a later failure the caller can do no more
    // than drop its connection.
    channel = std::make_shared<Channel>(std::move(socket));
    FrameWriter start;
    // Sent under the lock and before the channel is published, so the Start frame comes ahead of
    // any control on the stream.
    start.word(DWORD(ChannelFrame::Start)).texts(service.startArguments);
    if (!channel->send(start)) return false;
    service.awaitingHello = false;
    service.greeted = true;
    service.channel = channel;
    // This thread now serves the channel for as long as it lasts. serveConnection returns without
    // counting down when this succeeds, so the connection leaves the count here, exactly once.
    --m_openRequests;
    found = &service;
    m_changed.notify_all();
  }
  // Runs without the lock, because it blocks on the socket between frames.
  serveChannel(*found, channel);
  return true;
}

// Reads the program's frames until the connection ends or the service has moved on to another
// channel. The lock is taken per frame, after the blocking receive, and is released again before
// the next one.
void Supervisor::serveChannel(Runtime& service, const std::shared_ptr<Channel>& channel) {
  (void)channel->socket.setReceiveTimeout(0);
  for (;;) {
    auto body = detail::receiveFrame(channel->socket);
    if (!body) break;
    FrameReader frame(std::move(*body));
    DWORD kind = 0;
    if (!frame.word(kind)) break;
    Lock lock(m_mutex);
    // The process was reaped or the service started anew, so this frame must not touch the current
    // state.
    if (service.channel != channel) break;
    if (kind == DWORD(ChannelFrame::Status)) {
      ServiceStatus report;
      if (frame.status(report)) onStatusReport(service, report);
    } else if (kind == DWORD(ChannelFrame::ControlDone)) {
      DWORD sequence = 0;
      // Taking the larger value keeps an acknowledgement that arrives late from moving the mark
      // backwards.
      if (frame.word(sequence)) service.controlDone = std::max(service.controlDone, sequence);
      m_changed.notify_all();
    }
  }
  Lock lock(m_mutex);
  // Another start may have set a new channel already, which must stay.
  if (service.channel == channel) service.channel.reset();
  m_changed.notify_all();
}

void Supervisor::onStatusReport(Runtime& service, const ServiceStatus& report) {
  // Reports with a state outside the known range are dropped whole.
  if (report.currentState < kServiceStopped || report.currentState > kServicePaused) return;
  // Must be worked out before the status is replaced on the next step.
  const bool progressed = report.currentState != service.status.currentState ||
                          report.checkPoint != service.status.checkPoint;
  service.status = report;
  if (report.currentState == kServiceStopped) {
    service.stopDeadline.reset();
    // A program may need a moment to exit after reporting stopped. When this time is over the
    // monitor terminates it.
    if (service.process)
      service.lingerDeadline = clock().monotonic() + Millis(m_settings.controlTimeoutMs);
    tracePrintf(kTraceComponentPlatform, kTraceLevelInfo, u"Service %s stopped (%u, %u)",
                service.name, report.win32ExitCode, report.serviceSpecificExitCode);
    removeIfMarked(service);
  } else if (service.stopDeadline && progressed) {
    // Only a new state or check point earns more time; repeating the same report does not. With a
    // control timeout of 30000 ms, a hint of 45000 gives 45000 ms from now and a hint of 1000
    // gives 30000.
    service.stopDeadline =
        clock().monotonic() + Millis(std::max(report.waitHint, m_settings.controlTimeoutMs));
  }
  m_changed.notify_all();
}

// Called by the monitor with the lock held, once the process no longer runs. A signalled service
// becomes a normal stop, and one that was still active becomes aborted with its exit code as the
// specific code. A status already stopped is kept, so the program's own codes or a recorded
// timeout survive.
void Supervisor::onProcessEnded(Runtime& service) {
  const DWORD code = service.process->exitCode().valueOr(0);
  if (service.status.currentState != kServiceStopped && service.signalled) {
    service.status = stoppedStatus(service.status.serviceType, 0, 0);
  } else if (service.status.currentState != kServiceStopped) {
    tracePrintf(kTraceComponentPlatform, kTraceLevelError, u"Service %s ended unexpectedly with %u",
                service.name, code);
    service.status = stoppedStatus(service.status.serviceType, err::kProcessAborted, code);
  }
  service.process.reset();
  service.awaitingHello = false;
  // Wakes the reader thread blocked in receiveFrame(), which still holds its own copy of the
  // channel.
  if (service.channel) ::shutdown(service.channel->socket.descriptor(), SHUT_RDWR);
  service.channel.reset();
  service.stopDeadline.reset();
  service.lingerDeadline.reset();
  removeIfMarked(service);
  m_changed.notify_all();
}

// May run twice for one stop, on the report and on the process end. The record is read anew each
// time, so the second call finds nothing to do, and a service created again in between is not
// marked and stays.
void Supervisor::removeIfMarked(Runtime& service) {
  auto stored = detail::readService(service.name);
  if (stored && stored->markedForDelete) (void)detail::removeService(service.name);
}

// Ends a service's process at once and records it as stopped with the code.
void Supervisor::endProcess(Runtime& service, DWORD win32ExitCode) {
  if (service.process) (void)service.process->terminate(win32ExitCode);
  // The status is set before the process is reaped, so onProcessEnded() finds the service stopped
  // and keeps this code.
  service.status = stoppedStatus(service.status.serviceType, win32ExitCode, 0);
  service.stopDeadline.reset();
  m_changed.notify_all();
}

// ---- Supervision ------------------------------------------------------------------------------

bool Supervisor::anyActive() const {
  return std::any_of(m_services.begin(), m_services.end(),
                     [](const auto& entry) { return entry.second.active(); });
}

void Supervisor::stopAll(Lock& lock) {
  // Once a full stop has completed, a repeated call has nothing left to do.
  if (m_stoppedAll) return;
  // One deadline for all: the services are asked one after another without waiting in between, so
  // their stopping times overlap rather than add up.
  const MonoTime deadline = clock().monotonic() + Millis(m_settings.controlTimeoutMs);
  for (auto& [key, service] : m_services) {
    if (!service.process) continue;
    if (service.channel && service.status.currentState != kServiceStopped) {
      const DWORD accepted = service.status.controlsAccepted;
      // Shutdown is preferred to stop when the service accepts both. A service that accepts
      // neither is sent nothing and is ended by the monitor at the deadline.
      const DWORD control = (accepted & kServiceAcceptShutdown) ? kServiceControlShutdown
                            : (accepted & kServiceAcceptStop)   ? kServiceControlStop
                                                                : 0;
      if (control != 0) {
        FrameWriter frame;
        frame.word(DWORD(ChannelFrame::Control)).word(++service.controlSequence).word(control);
        (void)service.channel->send(frame);
      }
      service.stopDeadline = deadline;
    } else if (!service.awaitingHello && service.status.currentState != kServiceStopped) {
      ::kill(static_cast<pid_t>(service.process->id()), SIGTERM);
      service.signalled = true;
      service.stopDeadline = deadline;
    } else {
      // Either the service reported stopped and its process is still ending, or its program has
      // not said Hello; the latter is ended right below.
      service.lingerDeadline = deadline;
    }
    if (service.awaitingHello) endProcess(service, err::kServiceRequestTimeout);
  }
  // The monitor ends what has not stopped by its deadline and reaps every process.
  clock().waitFor(lock, m_changed, m_settings.controlTimeoutMs * 2, [&] { return !anyActive(); });
  m_stoppedAll = true;
}

void Supervisor::monitor() {
  // Runs until the process ends: a shutdown still needs it to end and reap services.
  Lock lock(m_mutex);
  for (;;) {
    // Releases the lock for the whole period, which is when requests and channel readers get their
    // turn.
    clock().waitFor(lock, m_changed, kMonitorPeriodMs, [] { return false; });
    const MonoTime now = clock().monotonic();
    for (auto& [key, service] : m_services) {
      if (!service.process) continue;
      // Tested before the deadlines, so a process that ended by itself is recorded by how it ended
      // and not as a timeout.
      if (!service.process->running()) {
        onProcessEnded(service);
      } else if (service.stopDeadline && now >= *service.stopDeadline &&
                 service.status.currentState != kServiceStopped) {
        tracePrintf(kTraceComponentPlatform, kTraceLevelError,
                    u"Service %s did not stop in time: ended", service.name);
        endProcess(service, err::kServiceRequestTimeout);
      } else if (service.lingerDeadline && now >= *service.lingerDeadline) {
        (void)service.process->terminate(0);
        // Cleared so that the process is terminated once; a later round sees it gone and reaps it.
        service.lingerDeadline.reset();
      }
    }
    // Once quitting has been decided, only the supervision above goes on; stopAll() depends on it.
    if (m_quit.load()) continue;
    // When the socket file is gone or replaced, clients can no longer reach this process, so it
    // ends as if signalled.
    if (g_terminateSignal.load() || !socketStillOurs()) {
      m_stopServicesOnQuit = true;
      m_quit = true;
    } else if (m_openRequests == 0 && !anyActive() &&
               now - m_lastActivity >= Millis(m_settings.idleTimeoutMs)) {
      m_quit = true;
    }
  }
}

bool Supervisor::socketStillOurs() const {
  struct stat info {};
  return ::stat(detail::supervisorSocketPath().c_str(), &info) == 0 && info.st_ino == m_socketInode;
}

// Runs on its own thread and answers a client's requests one after another. run() has already
// counted the connection, and every way out must uncount it once: here at the end, or in
// acceptHello() when it becomes a channel.
void Supervisor::serveConnection(Socket socket) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  // The kernel supplies these credentials, so the client cannot choose them. A failed lookup is
  // treated as a refusal, and the process id also serves to check a Hello.
  const bool known = ::getsockopt(socket.descriptor(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
  // Whoever reaches the supervisor can start programs: only root and this user may.
  const bool allowed = known && (peer.uid == 0 || peer.uid == ::geteuid());
  if (allowed) {
    (void)socket.setReceiveTimeout(kClientIdleMs);
    for (;;) {
      auto body = detail::receiveFrame(socket);
      if (!body) break;
      FrameReader request(std::move(*body));
      DWORD op = 0;
      if (!request.word(op)) break;
      if (op == DWORD(ServiceOp::Hello)) {
        std::u16string name;
        if (request.text(name) && acceptHello(socket, name, static_cast<ProcessId>(peer.pid)))
          return;
        break;
      }
      const FrameWriter reply = handle(static_cast<ServiceOp>(op), request);
      if (!detail::sendFrame(socket, reply)) break;
      // The reply has gone out by now; setting m_quit earlier could end the process before the
      // client got its answer.
      if (op == DWORD(ServiceOp::Shutdown)) {
        m_quit = true;
        break;
      }
    }
  } else {
    trace(kTraceComponentPlatform, kTraceLevelError,
          "Service supervisor: refused a connection of another user");
  }
  Lock lock(m_mutex);
  --m_openRequests;
  // Idle time counts from the end of a connection, not from its last request.
  m_lastActivity = clock().monotonic();
}

// Detaches from the starter: own session, standard streams off its terminal or pipes.
void detachFromStarter() {
  ::setsid();
  // The descriptors opened here are close-on-exec, but the copies made by dup2 are not, so service
  // programs inherit these standard streams.
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, 0);
    ::close(null);
  }
  ensureDirectory(logDir());
  int log =
      ::open((logDir() / "vgsvcd.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  // Without a usable log file, output is discarded instead of going on to the starter's streams.
  if (log < 0) log = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (log >= 0) {
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::close(log);
  }
  // Leaves whatever directory the starter was in; failing to do so is harmless and changes nothing
  // else.
  std::error_code ignored;
  std::filesystem::current_path(hostRoot(), ignored);
}

// Holds the supervisor lock for the life of the process; false when another supervisor keeps it.
bool takeLock() {
  // Close-on-exec matters: a flock belongs to the open file, so a service inheriting the
  // descriptor would keep the lock after the supervisor had ended.
  const int fd = ::open(detail::supervisorLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const MonoTime deadline = clock().deadlineAfter(kLockWaitMs);
  // Tries every 20 ms instead of blocking, so that it can give up after kLockWaitMs.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (clock().monotonic() >= deadline) {
      ::close(fd);
      return false;
    }
    clock().sleepFor(Millis(20));
  }
  return true;  // the descriptor stays open: the lock lasts until the process ends
}

int Supervisor::run() {
  detachFromStarter();
  if (!ensureDirectory(runDir())) return 1;
  if (!takeLock()) return 0;  // another supervisor serves this host
  // The supervisor's start is the host's boot: files replaced while in use take their places
  // before any service runs.
  if (const std::size_t failed = carryOutPendingRenames(); failed != 0) {
    tracePrintf(kTraceComponentPlatform, kTraceLevelError,
                "Service supervisor: %u held-over file operations failed",
                static_cast<unsigned>(failed));
  }
  m_settings = readSettings();

  // Must come after takeLock(): with the lock held, a socket file found here is a leftover of a
  // supervisor that has ended and can be removed.
  const auto path = detail::supervisorSocketPath();
  ::unlink(path.c_str());
  auto address = SocketAddress::local(path);
  if (!address) return 1;
  // Keeps the socket from being open to others even for the moment before chmod: 0777 without 0117
  // is 0660. The mask applies to the whole process, so it is changed and restored before any
  // thread starts.
  const mode_t previous = ::umask(0117);
  auto listener = Socket::listenOn(*address);
  ::umask(previous);
  if (!listener) {
    tracePrintf(kTraceComponentPlatform, kTraceLevelError, "Service supervisor cannot listen: %u",
                listener.code());
    return 1;
  }
  ::chmod(path.c_str(), 0660);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 1;
  // Has to be known before the monitor starts, which would otherwise take the socket for a foreign
  // one and quit.
  m_socketInode = info.st_ino;
  m_listener = std::move(*listener);

  // Writing to a connection the other side has closed then returns an error instead of killing the
  // supervisor.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGTERM, onTerminateSignal);
  std::signal(SIGINT, onTerminateSignal);
  m_lastActivity = clock().monotonic();
  tracePrintf(kTraceComponentPlatform, kTraceLevelInfo, "Service supervisor %u serving",
              currentProcessId());
  std::thread(&Supervisor::monitor, this).detach();

  while (!m_quit.load()) {
    auto connection = m_listener.accept(kAcceptWaitMs);
    if (!connection) continue;
    Lock lock(m_mutex);
    // The monitor may have decided to quit while this connection was being accepted; it is then
    // dropped unserved.
    if (m_quit.load()) break;
    // Counted under the lock and before the thread exists, so the monitor cannot see an idle
    // supervisor in between.
    ++m_openRequests;
    m_lastActivity = clock().monotonic();
    std::thread(&Supervisor::serveConnection, this, std::move(*connection)).detach();
  }

  Lock lock(m_mutex);
  // A file that has replaced ours belongs to someone else and is left alone.
  if (socketStillOurs()) ::unlink(path.c_str());
  // Closed before the services are stopped, so that new clients are turned away rather than left
  // waiting on a supervisor that no longer accepts.
  m_listener = Socket();
  if (m_stopServicesOnQuit) stopAll(lock);
  tracePrintf(kTraceComponentPlatform, kTraceLevelInfo, "Service supervisor %u ends",
              currentProcessId());
  // Connection threads may still be blocked on their sockets: end without unwinding them.
  ::_exit(0);
}

}  // namespace

int runServiceSupervisor() {
  // Static, so the detached threads do not outlive the object. run() returns only when the setup
  // fails or the lock is not obtained; after serving, it ends the process itself.
  static Supervisor supervisor;
  return supervisor.run();
}

}  // namespace vg::platform
