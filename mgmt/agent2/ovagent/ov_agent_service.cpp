// The service run of the second-generation agent's host, and the program's command line.
#include <atomic>
#include <cstdio>
#include <filesystem>

#include "mgmt/agent2/log/ovagent_log.h"
#include "mgmt/agent2/ovagent/ov_agent_host.h"
#include "mgmt/agent2/settings/agent_files.h"
#include "platform/core/error.h"
#include "platform/os/module.h"
#include "platform/os/paths.h"
#include "platform/os/thread.h"
#include "platform/registry/registry.h"
#include "platform/service/service_dispatcher.h"

namespace vg::ovagent {
namespace {

using platform::NamedEvent;
using platform::ResetMode;

// What the service's threads share: made before the dispatcher runs, kept until it returned.
struct ServiceContext {
  const agent2::SdkApi* sdk = nullptr;
  HostPaths paths;
  // True when "Register" in Agent.ini is exactly 1. runAsService has then already tested the
  // connection, so the agent thread skips its own test loop.
  bool registered = false;
  NamedEvent errorEvent;
  // A stop sets this to end the wait between two connection tests; serviceStop does the same for
  // the wait between two agent starts.
  NamedEvent testWake;
  NamedEvent registerResult;
  NamedEvent serviceStop;
  // Set by serviceMain once the agent thread has ended; controlHandler waits for it before it
  // reports Stopped.
  NamedEvent terminate;
  NamedEvent unregister;
  platform::ServiceStatusHandle status;
  std::atomic<DWORD> checkPoint{0};
  // Decides who reports Stopped after the agent thread ends: controlHandler when true, serviceMain
  // when false.
  std::atomic<bool> stopRequested{false};
};

// The dispatcher's callbacks take no context argument, so serviceMain, controlHandler and report
// reach the shared state through this pointer. They don't check it for null: it must be set before
// the dispatcher runs and stay set until it returns.
ServiceContext* g_service = nullptr;

// Sends one status to the service manager. While the start is pending no controls are accepted, so
// a stop can arrive only after a later report. Pending states take the next checkpoint and Running
// and Stopped send 0, but the counter itself is not reset: the two start reports carry 1 and 2,
// Running carries 0, and a stop after that carries 3.
void report(DWORD state, DWORD waitHint, DWORD exitCode = 0) {
  ServiceContext& service = *g_service;
  platform::ServiceStatus status;
  status.serviceType = platform::kServiceOwnProcess;
  status.currentState = state;
  status.controlsAccepted = state == platform::kServiceStartPending
                                ? 0
                                : platform::kServiceAcceptStop | platform::kServiceAcceptShutdown;
  status.win32ExitCode = exitCode;
  status.checkPoint = state == platform::kServiceRunning || state == platform::kServiceStopped
                          ? 0
                          : ++service.checkPoint;
  status.waitHint = waitHint;
  if (auto reported = platform::setServiceStatus(service.status, status); !reported) {
    TraceMsgA("[Error] SetServiceStatus(%u) failed [%u]", state, reported.code());
  }
}

// The code is written before the event is set, so whoever waits on the event finds the new value
// in Agent.ini.
void recordError(ServiceContext& service, int code) {
  (void)service.sdk->writeProfileInt(agent2::kRegisterInfoSection, "ErrorCode", code,
                                     service.paths.agentIni.c_str());
  if (service.errorEvent.valid()) (void)service.errorEvent.set();
}

// CAgentThread's run.
void agentThreadRun(ServiceContext& service) {
  const agent2::SdkApi& sdk = *service.sdk;
  if (!service.registered) {
    // The loop handles -1400 itself by waiting and testing again, so what comes back is 0, another
    // result, or nothing when a stop woke the wait.
    auto tested =
        testUntilAnswered([&] { return testConnection(sdk, service.paths); }, service.testWake);
    if (!tested) return;  // the service is stopping
    // A result such as -1008 is not retried: it is stored as "ErrorCode" and the thread returns,
    // after which serviceMain ends the service.
    if (*tested != 0) {
      TraceMsgA("[Error] Init ORQ ended with error, ret=[%d]", *tested);
      recordError(service, *tested);
      return;
    }
  }
  TraceMsgA("CAgentThread::Run(),ProdLib initializing.");
  const std::string folder = service.paths.agentFolder.string();
  agent2::EnHandle agent = 0;
  int result = sdk.agentInit(folder.c_str(), &agent);
  NamedEvent listenerStop;
  while (result != 0) {
    // Each failed start is undone with agentUninit before the wait, so the return on a stop below
    // has no agent left to release.
    TraceMsgA("[Error] CAgentThread::Run(), En_Agent_Init returned [%d]", result);
    (void)sdk.agentUninit(agent);
    recordError(service, result);
    // Made and set at the first failure and then kept open. Being manual-reset, it stays signalled
    // through the later retries until a start succeeds and it is closed.
    if (!listenerStop.valid()) {
      if (auto made = NamedEvent::create(kListenerStopEvent, ResetMode::Manual, false)) {
        listenerStop = std::move(*made);
        (void)listenerStop.set();
      }
    }
    // A stop ends the retries; nothing else limits them.
    if (platform::waitOne(service.serviceStop, kAgentRestartMs) == platform::kWaitObject0) return;
    // The old handle has already gone to agentUninit, so the next start begins from 0 as the first
    // one did.
    agent = 0;
    result = sdk.agentInit(folder.c_str(), &agent);
  }
  listenerStop.close();
  (void)sdk.agentUninit(agent);
  TraceMsgA("CAgentThread::Run(),ProdLib un-initialized.");
}

// Called by the service manager's dispatcher. A stop works in step with serviceMain: this handler
// wakes the agent thread, serviceMain joins it and sets `terminate`, and the handler then reports
// Stopped.
void controlHandler(DWORD control) {
  ServiceContext& service = *g_service;
  if (control != platform::kServiceControlStop && control != platform::kServiceControlShutdown) {
    report(platform::kServiceRunning, 0);
    return;
  }
  // Must come before the events are set: they can end the agent thread at once, and serviceMain
  // would then read false and report Stopped as if the agent had ended by itself.
  service.stopRequested = true;
  (void)service.serviceStop.set();
  (void)service.testWake.set();
  // Acknowledged at once, so the manager's control call returns while the library ends.
  report(platform::kServiceStopPending, 3000);
  // A timeout is only logged; Stopped is reported either way, at the latest after 150 seconds.
  if (platform::waitOne(service.terminate, kTerminateWaitMs) != platform::kWaitObject0) {
    TraceMsgA("[Error] ServiceCtrlHandler: the product library did not end in time");
  }
  report(platform::kServiceStopped, 0);
}

void serviceMain(const std::vector<std::u16string>& arguments) {
  ServiceContext& service = *g_service;
  // The first argument is the service's name, so the list must not be empty. Without a handle no
  // status can be reported, hence the plain return on failure.
  auto handle = platform::registerServiceControlHandler(arguments.front(), controlHandler);
  if (!handle) {
    TraceMsgA("[Error] RegisterServiceCtrlHandler failed [%u]", handle.code());
    return;
  }
  service.status = *handle;
  report(platform::kServiceStartPending, 3000);
  report(platform::kServiceStartPending, 1000);
  char server[261] = {};
  // A failed read counts as an empty server name, so both cases take the same way out below.
  if (service.sdk->profileString(agent2::kNetworkSection, "NVOV_Server", server, sizeof server,
                                 service.paths.agentIni.c_str()) != 0) {
    server[0] = '\0';
  }
  TraceMsgA("ServiceMain, szNVOV=[%s]", server);
  if (server[0] == '\0') {
    TraceMsgA("[Error]ServiceMain, New an agentEntity thread failed, GetLastError=[%d]", 0);
    // Without a server there is nothing to run: the service ends rather than hang in its start.
    report(platform::kServiceStopped, 0, err::kInvalidParameter);
    return;
  }
  // The thread borrows `service`, which lives on runAsService's stack. The join without a time
  // limit keeps this function, and with it the dispatcher, from returning while the thread still
  // uses it.
  platform::WorkerThread agentThread(
      [&service](const platform::StopEvent&) { agentThreadRun(service); });
  report(platform::kServiceRunning, 0);
  (void)agentThread.join(kInfinite);
  TraceMsgA("ServiceMain, After agentEntity.Join().");
  (void)service.terminate.set();
  // An agent that ended by itself (no stop asked) ends the service.
  if (!service.stopRequested) report(platform::kServiceStopped, 0);
}

}  // namespace

// Prepares everything the callbacks need and then hands this thread to the dispatcher. Each step
// runs only while `error` is 0, so the first failure skips the rest and is recorded once at the
// end.
int runAsService(const agent2::SdkApi& sdk, const HostPaths& paths) {
  ServiceContext service;
  service.sdk = &sdk;
  service.paths = paths;
  int error = 0;
  auto created = NamedEvent::create(kRegisterErrorEvent, ResetMode::Auto, false);
  if (!created) {
    TraceMsgA("[Error] Create event %s failed [%u]", kRegisterErrorEvent, created.code());
    // recordError is not used here, so this failure leaves "ErrorCode" in Agent.ini as it was.
    return 1;
  }
  service.errorEvent = std::move(*created);
  int registered = 0;
  const int read =
      sdk.profileInt(agent2::kRegisterInfoSection, "Register", &registered, paths.agentIni.c_str());
  if (read != 0) {
    TraceErrA("[Error] Failed to get value of key [Register] in Agent.ini, nRet=[%d]", read);
    error = read;
  } else {
    service.registered = registered == 1;
    // A registered agent is tested once, before the dispatcher: with -1400 the program records the
    // code and exits with 1 without ever becoming a service. An unregistered one is tested later,
    // by the agent thread.
    if (service.registered) {
      const int tested = testConnection(sdk, paths);
      if (tested < 0) {
        TraceMsgA("[Error] Test Connection to OV Server failed, nRet=[%d]", tested);
        error = tested;
      }
    }
  }
  if (error == 0) {
    struct EventSpec {
      NamedEvent* event;
      const char* name;
      ResetMode mode;
    };
    // The stop and terminate events are manual-reset so that they stay signalled: a wait that
    // begins after the set still returns at once, as when the agent thread ends before
    // controlHandler starts waiting.
    const EventSpec events[] = {{&service.testWake, "", ResetMode::Auto},
                                {&service.registerResult, kRegisterResultEvent, ResetMode::Auto},
                                {&service.serviceStop, kServiceStopEvent, ResetMode::Manual},
                                {&service.terminate, kProductTerminateEvent, ResetMode::Manual},
                                {&service.unregister, kUnregisterEvent, ResetMode::Manual}};
    for (const EventSpec& spec : events) {
      auto made = NamedEvent::create(spec.name, spec.mode, false);
      if (!made) {
        TraceMsgA("[Error] Create event [%s] failed [%u]", spec.name, made.code());
        error = static_cast<int>(made.code());
        break;
      }
      *spec.event = std::move(*made);
    }
  }
  if (error == 0) {
    // Set as late as possible but before the call, since serviceMain may run as soon as the
    // dispatcher connects.
    g_service = &service;
    auto dispatched = platform::runServiceDispatcher({{std::u16string(kServiceName), serviceMain}});
    g_service = nullptr;
    if (dispatched) {
      TraceMsgA("Service Main ended with success.");
    } else {
      TraceMsgA("[Error] Start Service Control Dispatcher Failed, LastError=[%u]!\n",
                dispatched.code());
      error = static_cast<int>(dispatched.code());
    }
  }
  // Errors met by the agent thread were recorded by the thread itself and don't reach `error`, so
  // they don't change the exit code.
  if (error != 0) recordError(service, error);
  TraceMsgA("+++++++++++++++++++++++End of ORQ OVAgent Debug Log++++++++++++++++++++++++++++");
  return error == 0 ? 0 : 1;
}

int ovAgentMain(const std::vector<std::string>& arguments) {
  fixImagePathQuoting();
  auto paths = findHostPaths();
  if (!paths) return 1;
  std::error_code ignored;
  // A failure to change the folder is ignored; the paths found above are passed on explicitly.
  std::filesystem::current_path(paths->home, ignored);
  auto module = platform::loadModule(agent2::kSdkLibraryName);
  if (!module) {
    std::fprintf(stderr, "OVAgent: the agent SDK cannot be loaded [%u]\n", module.code());
    return 1;
  }
  // The bound functions belong to the loaded module, so `module` has to outlive each use of `sdk`;
  // both stay in scope until the program's work is done.
  auto sdk = agent2::bindSdk(*module);
  if (!sdk) {
    std::fprintf(stderr, "OVAgent: the agent SDK lacks an export [%u]\n", sdk.code());
    return 1;
  }
  setUpDebugLog(*sdk, *paths);
  TraceMsgA("+++++++++++++++++++++++Begin of ORQ OVAgent Debug Log++++++++++++++++++++++++++++");
  TraceMsgA("Product.ini=[%s], Agent.ini=[%s]", paths->productIni.c_str(), paths->agentIni.c_str());
  // Exit statuses have 8 bits: a result outside 0 to 255 exits with 255 and is printed.
  auto exitWith = [](const char* what, int result) {
    // The printed number is the full result, which the exit code can't hold: 1073 is printed as
    // 1073 but exits with 255.
    std::printf("%s result = %d\n", what, result);
    return result >= 0 && result <= 255 ? result : 255;
  };
  if (arguments.size() == 1 && arguments[0] == "-testConnection") {
    return exitWith("VG_TestOVConnection", testConnection(*sdk, *paths));
  }
  if (arguments.size() == 1 && arguments[0] == "-install") {
    std::printf("\nInstalling ORQ OVAgent service.\n");
    // The agent key is created whatever the result, so a repeated install that answers 1073 also
    // restores a missing key.
    const int result = installService(*sdk, *paths);
    (void)platform::RegistryKey::create(platform::RootKey::LocalMachine, kAgentKey);
    return exitWith("InstallService", result);
  }
  if (arguments.size() == 1 && arguments[0] == "-uninstall") {
    std::printf("\nUninstalling ORQ OVAgent service.\n");
    // The keys are removed even when the service was not installed. The result is kept first, so
    // the clean-up can't change what is printed.
    const int result = removeService(*sdk, *paths);
    if (auto root = platform::RegistryKey::open(platform::RootKey::LocalMachine, "SOFTWARE")) {
      (void)root->deleteSubkey(std::string_view("NorvaleSoft\\NorvaleSoft Overseer Agent\\VGLR"));
      // Succeeds only when nothing else is left under it.
      (void)root->deleteSubkey(std::string_view("NorvaleSoft\\NorvaleSoft Overseer Agent"));
    }
    return exitWith("RemoveService", result);
  }
  // Any other single argument, "-help" for example, prints the usage and exits with 0. The image
  // path has been corrected by then, as that happens before the arguments are looked at.
  if (arguments.size() == 1) {
    std::printf("%s\n", platform::executablePath().c_str());
    std::printf("    -install\t\t\tinstall this process to be a service\n");
    std::printf("    -uninstall\t\t\tremove this process from service\n");
    std::printf("    -testConnection     test the connection between NVOV\n");
    return 0;
  }
  // Reached with no arguments, which is how the service is started, and also with two or more.
  return runAsService(*sdk, *paths);
}

}  // namespace vg::ovagent
