// The SDK's handle tables.
#include "mgmt/agent2/sdk/handles.h"

#include <atomic>

#include "mgmt/agent2/sdk/agent.h"

namespace vg::agent2 {

// Draws handle numbers from one atomic counter that the three tables share, each table being built
// on first use; the loop draws again when the 32-bit counter wraps to 0.
EnHandle nextSdkHandle() {
  static std::atomic<EnHandle> next{1};
  EnHandle handle = 0;
  while (handle == 0) handle = next.fetch_add(1);
  return handle;
}

HandleTable<MessageObject>& messages() {
  static HandleTable<MessageObject> table;
  return table;
}

HandleTable<ConnectionObject>& connections() {
  static HandleTable<ConnectionObject> table;
  return table;
}

HandleTable<Agent>& agents() {
  static HandleTable<Agent> table;
  return table;
}

}  // namespace vg::agent2
