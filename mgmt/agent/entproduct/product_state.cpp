// The plug-in's process-wide objects.
#include "mgmt/agent/entproduct/product_state.h"

#include <cstring>
#include <new>
#include <optional>

#include "mgmt/agent/entproduct/product_trace.h"
#include "mgmt/sdk/ent_conf.h"
#include "nodelink/node_link.h"

namespace vg::entproduct {
namespace {

// An object that lives until the process ends in static storage rather than a heap block: the
// product library is unloaded before that, and a heap block it still held would be lost.
template <typename T>
T& immortal() {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* object = new (storage) T();
  return *object;
}

}  // namespace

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
  return immortal<EntityTreeGuard>();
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
  return immortal<std::optional<platform::NamedEvent>>();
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
