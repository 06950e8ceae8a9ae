// The exports of FilerRpc.
#include <cstring>

#include "filer/addresses.h"
#include "filer/bridge.h"
#include "filer/detail/filer_trace.h"
#include "filer/filer_list.h"
#include "filer/filer_rpc.h"
#include "filer/rpc_endpoints.h"
#include "platform/core/text.h"
#include "platform/os/resolver.h"
#include "platform/os/socket_address.h"

using namespace vg;

namespace {

// Forwards the library's exported C functions to the one object behind filer::bridge(), which does
// the work and keeps the state. The flag below is set by FILERRPC_START and FILERRPC_INIT alone,
// and the static guard reads it at unload: a process that loaded the library without starting it
// gets no clean-up run.
std::atomic<bool> g_used{false};

// The unload runs the clean-up when nobody did. The library's state is made before this object,
// so it is destroyed after it.
struct UnloadGuard {
  // The results are dropped; the calls only make the state behind them exist. rpcServerRunning()
  // does this for the server slot, a function-local static built on first use.
  UnloadGuard() {
    (void)filer::bridge();
    (void)filer::g_FilerList();
    (void)filer::rpcServerRunning();
  }
  ~UnloadGuard() {
    if (g_used.load() && !filer::bridge().cleanedUp()) filer::bridge().cleanup();
  }
} g_unloadGuard;

}  // namespace

DWORD FILERRPC_START() {
  // Set before the start and whatever its result, so that a start that fails halfway is still
  // cleaned up at unload.
  g_used = true;
  return filer::bridge().start();
}

DWORD FILERRPC_INIT() {
  g_used = true;
  return filer::bridge().init();
}

void FILERRPC_CLEANUP() {
  filer::bridge().cleanup();
}

void SET_NOTIFICATION(DWORD notify) {
  filer::bridge().setNotification(notify);
}

DWORD SCAN_CONFIG_CHANGE_NOTIFY() {
  return static_cast<DWORD>(filer::bridge().scanConfig().ReadNewConfig());
}

DWORD GetHostIPList(engine::HostIPList* list) {
  if (list == nullptr) return err::kInvalidParameter;
  return filer::fillHostIPList(*list);
}

DWORD ADD_FILER(const WCHAR* name, const WCHAR* domain, const WCHAR* user, const WCHAR* password) {
  return filer::bridge().addFiler(name, domain, user, password);
}

DWORD REMOVE_FILER(const engine::structFilerInfo* filer) {
  // A null record becomes a null name, so the bridge decides the result for both.
  return filer::bridge().removeFiler(filer ? filer->wszFilerName : nullptr);
}

DWORD CHANGE_FILER_LOGON_INFO(const WCHAR* name, const WCHAR* domain, const WCHAR* user,
                              const WCHAR* password) {
  return filer::bridge().changeFilerLogon(name, domain, user, password);
}

DWORD GET_FILER_STATUS(const WCHAR* name, DWORD* status) {
  return filer::bridge().filerStatus(name, status);
}

DWORD GET_C_MODE_FILER_STATUS(DWORD size, DWORD* firstWord, DWORD* length, BYTE* buffer) {
  return filer::bridge().cModeFilerStatus(size, firstWord, length, buffer);
}

void NOTIFY_FILER_FOR_UPDATE(DWORD version) {
  filer::bridge().notifyForUpdate(version);
}
