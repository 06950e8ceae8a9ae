// RelogonConsole with its nesting counter.
#include "console/logon/relogon.h"

#include <atomic>
#include <mutex>

#include "console/bus/message_bus.h"
#include "console/bus/ui_wait.h"
#include "console/messages/user_prompts.h"

namespace vg::console {
namespace {

// Runs the installed logon dialog for a server and keeps a second one from opening meanwhile.
// g_open does the latter, while g_mutex guards just the runner.
std::mutex g_mutex;
LogonDialogRunner g_runner;
std::atomic<int> g_open{0};

}  // namespace

void setLogonDialogRunner(LogonDialogRunner runner) {
  std::lock_guard lock(g_mutex);
  g_runner = std::move(runner);
}

int RelogonConsole(const std::string& name, const std::string& address, DWORD port) {
  // Of two simultaneous calls one gets 0 and goes on; the other gets 1, takes its count back and
  // cancels.
  if (g_open.fetch_add(1) > 0) {
    g_open.fetch_sub(1);
    return IDCANCEL;
  }
  LogonDialogRunner runner;
  {
    // Copied so that the lock is not held while the dialog is open.
    std::lock_guard lock(g_mutex);
    runner = g_runner;
  }
  InformationServer server;
  server.strISName = name;
  server.strISAddress = address;
  server.nISPort = port;
  int answer = IDCANCEL;
  if (runner) {
    if (onApplicationThread() || !MessageBus::instance()) {
      answer = runner(server);
    } else {
      bool handled = false;
      const LRESULT result = MessageBus::instance()->invoke(
          [&] { return static_cast<LRESULT>(runner(server)); }, &handled);
      // Without `handled` the result is no answer from the dialog, so it counts as a cancel.
      answer = handled ? static_cast<int>(result) : IDCANCEL;
    }
  }
  g_open.fetch_sub(1);
  return answer;
}

}  // namespace vg::console
