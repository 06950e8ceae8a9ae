// A scan service for the remote-installation tests, run by a far host's service manager. What it
// does comes from the file "mode" beside it (read at each start):
//   normal       on "ReInstall": renames itself "Norvale Vigilor", stores the key text of the file
//                "key" beside it as the server's NS_GUID, and runs until stopped
//   pending      stays start-pending, never moving its check point
//   fail <code>  stops at once with 1066 and that service-specific code
//   dependency   stops at once with 1068 (a dependency failed)
//   quit         ends once it has been started (an install interrupted before the rename)
//   crash        ends before it reaches the service manager (its start fails)
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "common/home_key_path.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "platform/os/thread.h"
#include "platform/registry/registry.h"
#include "platform/service/service_dispatcher.h"

namespace {

using namespace vg;
using namespace vg::platform;

std::mutex g_statusMutex;
ServiceStatus g_status;
ServiceStatusHandle g_handle;
StopEvent g_stop;

void report(DWORD state, DWORD exitCode = 0, DWORD specific = 0) {
  std::lock_guard lock(g_statusMutex);
  g_status.serviceType = kServiceShareProcess | kServiceInteractiveProcess;
  g_status.currentState = state;
  g_status.checkPoint = state == kServiceStartPending ? 1 : 0;
  g_status.waitHint = 0;
  g_status.controlsAccepted =
      state == kServiceRunning || state == kServiceStartPending ? kServiceAcceptStop : 0;
  g_status.win32ExitCode = exitCode;
  g_status.serviceSpecificExitCode = specific;
  (void)setServiceStatus(g_handle, g_status);
}

void handler(DWORD control) {
  if (control == kServiceControlStop || control == kServiceControlShutdown) {
    report(kServiceStopPending);
    g_stop.set();
    return;
  }
  std::lock_guard lock(g_statusMutex);
  (void)setServiceStatus(g_handle, g_status);
}

std::string besideMe(const char* name) {
  std::ifstream file(executableDir() / name);
  std::stringstream text;
  text << file.rdbuf();
  std::string content = text.str();
  while (!content.empty() && (content.back() == '\n' || content.back() == ' ')) content.pop_back();
  return content;
}

void installedItself() {
  auto manager = ServiceManager::open();
  if (!manager) return;
  if (auto service = manager->openService(u"VglrSvc")) {
    ServiceConfigChange change;
    change.displayName = u"Norvale Vigilor";
    (void)service->changeConfig(change);
  }
  auto key = RegistryKey::create(RootKey::LocalMachine,
                                 std::u16string(vg::common::kHomeKeyPath) + u"\\VglrService");
  if (key) (void)key->key.setString(std::string_view("NS_GUID"), besideMe("key"));
}

void serviceMain(const std::vector<std::u16string>& arguments) {
  auto handle = registerServiceControlHandler(arguments.front(), handler);
  if (!handle) return;
  g_handle = *handle;
  std::istringstream mode(besideMe("mode"));
  std::string word;
  mode >> word;
  if (word == "fail") {
    DWORD code = 0;
    mode >> code;
    report(kServiceStopped, err::kServiceSpecificError, code);
    return;
  }
  if (word == "dependency") {
    report(kServiceStopped, err::kServiceDependencyFail);
    return;
  }
  report(kServiceStartPending);
  if (word == "quit") std::_Exit(0);
  if (word == "pending") {
    g_stop.waitFor(kInfinite);
    report(kServiceStopped);
    return;
  }
  if (arguments.size() > 1 && arguments[1] == u"ReInstall") installedItself();
  report(kServiceRunning);
  g_stop.waitFor(kInfinite);
  report(kServiceStopped);
}

}  // namespace

int main() {
  if (besideMe("mode") == "crash") return 3;
  const auto run = runServiceDispatcher({{u"VglrSvc", serviceMain}});
  return run ? 0 : static_cast<int>(run.code());
}
