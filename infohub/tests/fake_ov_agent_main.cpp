// A stand-in for the central-management agent service, run as the service "VigilorOVAgent" and as
// "OVAgent -testConnection" ("--folder <agent folder>" first). That folder's "FakeAgent.ini"
// scripts it ([Script]):
//   Register = result | error | none   what the service does when it starts: set the result
//                                      event, write "ErrorCode" (ErrorCode key) into Agent.ini
//                                      and set the error event, or nothing
//   ErrorCode = <n>
//   TestConnection = <exit code> | hang
// It appends what happens to "FakeAgent.log" beside it ("start", "unregister", "stop", "test").
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/service/service_dispatcher.h"
#include "platform/sync/named_objects.h"

namespace {

using namespace vg::platform;
using vg::DWORD;

std::filesystem::path g_folder;
ServiceStatusHandle g_handle;
std::atomic<bool> g_stop{false};

std::string script(const char* key) {
  return ini::readString(g_folder / "FakeAgent.ini", "Script", key, "");
}

void log(const std::string& line) {
  std::ofstream(g_folder / "FakeAgent.log", std::ios::app) << line << '\n';
}

void report(DWORD state) {
  ServiceStatus status;
  status.currentState = state;
  status.controlsAccepted = state == kServiceRunning ? kServiceAcceptStop : 0;
  (void)setServiceStatus(g_handle, status);
}

void serviceMain(const std::vector<std::u16string>& arguments) {
  auto handle = registerServiceControlHandler(arguments.front(), [](DWORD control) {
    if (control == kServiceControlStop || control == kServiceControlShutdown) {
      report(kServiceStopPending);
      g_stop = true;
    }
  });
  if (!handle) return;
  g_handle = *handle;
  // The agent owns the unregistration event; the information server only opens and sets it.
  auto unregister =
      NamedEvent::create("Global\\Vigilor_OVAgent_Unregister_Event", ResetMode::Auto, false);
  report(kServiceRunning);
  log("start");

  const std::string mode = script("Register");
  if (mode == "result") {
    if (auto event = NamedEvent::open("Global\\Vigilor_OVAgent_Registe_Result_Event")) {
      (void)event->set();
    }
  } else if (mode == "error") {
    (void)ini::writeString(g_folder / "Agent.ini", std::string_view("RegisterInfo"),
                           std::string_view("ErrorCode"), std::string_view(script("ErrorCode")));
    if (auto event = NamedEvent::open("Global\\Vigilor_OVAgent_Registe_Error_Event")) {
      (void)event->set();
    }
  }
  while (!g_stop) {
    if (unregister && waitOne(*unregister, 20) == kWaitObject0) log("unregister");
    if (!unregister) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  log("stop");
  report(kServiceStopped);
}

}  // namespace

int main(int argc, char** argv) {
  // Installed as a script "OVAgent" in the agent's folder that names the folder first.
  std::vector<std::string> arguments(argv + 1, argv + argc);
  g_folder = executableDir();
  if (arguments.size() >= 2 && arguments.front() == "--folder") {
    g_folder = arguments[1];
    arguments.erase(arguments.begin(), arguments.begin() + 2);
  }
  if (!arguments.empty() && arguments.front() == "-testConnection") {
    log("test");
    const std::string answer = script("TestConnection");
    if (answer == "hang") {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    return answer.empty() ? 0 : std::stoi(answer);
  }
  return static_cast<int>(runServiceDispatcher({{u"VigilorOVAgent", serviceMain}}).code());
}
