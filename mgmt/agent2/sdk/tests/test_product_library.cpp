// A product library for the SDK's tests (libvg_test_prodlib.so). It appends what happens to the
// file named by VG_TEST_PRODLIB_RECORD ("state N", "command N", "callback T R"). Its active
// state waits for the event "VgTestProdLibStop", then asks the SDK for the action of
// VG_TEST_PRODLIB_ACTION (202 or 203; none: neither), waits for its final callback and asks for
// the termination. Command 2001 answers 3003 twice, then 3001, each time with one entity item.
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "mgmt/agent2/sdk/sdk_binding.h"
#include "platform/core/export.h"
#include "platform/sync/named_objects.h"

namespace {

using namespace vg::agent2;

std::optional<SdkApi> g_sdk;
EnHandle g_agent = 0;
std::mutex g_lock;
std::condition_variable g_done;
bool g_final = false;
int g_registerCalls = 0;

void record(const std::string& line) {
  const char* file = std::getenv("VG_TEST_PRODLIB_RECORD");
  if (file == nullptr) return;
  std::lock_guard guard(g_lock);
  std::ofstream(file, std::ios::app) << line << '\n';
}

int progress(void*, int eventType, int result) {
  record("callback " + std::to_string(eventType) + " " + std::to_string(result));
  if (eventType == kProgressDone || eventType == kProgressDropped) {
    std::lock_guard guard(g_lock);
    g_final = true;
    g_done.notify_all();
  }
  return 1;
}

int moduleMain(std::uint16_t state) {
  record("state " + std::to_string(state));
  if (state != 2) return 0;
  auto stop =
      vg::platform::NamedEvent::create("VgTestProdLibStop", vg::platform::ResetMode::Manual);
  if (!stop || vg::platform::waitOne(*stop, vg::kInfinite) != vg::platform::kWaitObject0) return 0;
  const char* action = std::getenv("VG_TEST_PRODLIB_ACTION");
  if (action != nullptr && *action != '\0') {
    const int queued = g_sdk->agentDoAction(g_agent, std::atoi(action), 0, 0, progress, nullptr);
    record("action " + std::to_string(queued));
    if (queued == 0) {
      std::unique_lock lock(g_lock);
      g_done.wait_for(lock, std::chrono::seconds(120), [] { return g_final; });
    }
  }
  (void)g_sdk->agentDoAction(g_agent, AA_TERMINATION, 0, 0, nullptr, nullptr);
  return 0;
}

int commandHandler(int command, EnHandle, EnHandle reply) {
  record("command " + std::to_string(command));
  if (command != kCommandRegisterRequest) return kCommandCompleted;
  const int call = ++g_registerCalls;
  const std::u16string entity = u"entity-" + std::u16string(1, static_cast<char16_t>(u'0' + call));
  (void)g_sdk->msgPushWString(reply, 1001, entity.c_str());
  return call < 3 ? kCommandMore : kCommandCompleted;
}

const std::int32_t kIds[] = {1001, 0};

}  // namespace

extern "C" VG_EXPORT int PL_ProLibInfo(EnHandle agent, PlEntryTable* table) {
  g_agent = agent;
  if (auto module = vg::platform::findLoadedModule(kSdkLibraryName)) {
    if (auto api = bindSdk(*module)) g_sdk = *api;
  }
  if (!g_sdk) return -1;
  table->moduleMain = moduleMain;
  table->commandIds = kIds;
  table->commandHandler = commandHandler;
  table->reserved = nullptr;
  return 0;
}
