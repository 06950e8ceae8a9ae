// The plug-in's process-wide objects.
#include "mgmt/agent/entproduct/product_state.h"

#include <cstring>
#include <optional>

#include "mgmt/agent/entproduct/product_trace.h"
#include "mgmt/sdk/ent_conf.h"
#include "nodelink/node_link.h"

namespace vg::entproduct {

// Each lives until the process ends: the listener's and the agent's threads may still reach them
// while the library's statics are destroyed.
ProductVersion& productVersion() {
  static ProductVersion* version = new ProductVersion;
  return *version;
}

OsNameTable& osNameTable() {
  static OsNameTable* table = new OsNameTable;
  return *table;
}

EntityTreeGuard& entityTreeGuard() {
  static EntityTreeGuard* guard = new EntityTreeGuard;
  return *guard;
}

LogEventBackQueue& logEventBackQueue() {
  static LogEventBackQueue* queue = new LogEventBackQueue;
  return *queue;
}

InfoServer& infoServer() {
  static InfoServer* server = new InfoServer("127.0.0.1", nodelink::kFirstConsolePort);
  return *server;
}

namespace {
std::optional<platform::NamedEvent>& childStopSlot() {
  static auto* slot = new std::optional<platform::NamedEvent>;
  return *slot;
}
}  // namespace

platform::NamedEvent* childStopEvent() {
  auto& event = childStopSlot();
  return event && event->valid() ? &*event : nullptr;
}

bool makeChildStopEvent() {
  if (childStopEvent()) return true;
  auto made = platform::NamedEvent::create(kChildStopEvent, platform::ResetMode::Manual, false);
  if (!made) {
    EP_TRACEF(kTraceError, "cannot create event %s", kChildStopEvent);
    return false;
  }
  childStopSlot() = std::move(*made);
  return true;
}

void closeChildStopEvent() {
  childStopSlot().reset();
}

void SetSpecialDefaultValues() {
  char* value = nullptr;
  if (mgmt::EN_getConfigData("ENTITY_max_num_of_cmd_queue", &value) == 0 && value && *value &&
      std::strcmp(value, "0") != 0) {
    EP_TRACEF(kTraceInfo, "Get default value of ENTITY_max_num_of_cmd_queue=[%s].", value);
    return;
  }
  const int stored = mgmt::EN_setConfigData("ENTITY_max_num_of_cmd_queue", kDefaultCommandQueue);
  EP_TRACEF(kTraceInfo, "Set default value of ENTITY_max_num_of_cmd_queue=[%s]. return=[%d]",
            kDefaultCommandQueue, stored);
}

bool stopRequested() {
  const platform::NamedEvent* stop = childStopEvent();
  return stop != nullptr && platform::waitOne(*stop, 0) == platform::kWaitObject0;
}

}  // namespace vg::entproduct
