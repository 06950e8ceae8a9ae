// The node link's one library object per process: the callback port and the callback listener.
#pragma once

#include <memory>
#include <mutex>

#include "platform/core/types.h"

namespace vg::nodelink {

class Listener;

// Process-wide state of the library. The callback port is read by every package send; the
// listener is replaced by a new start and ended when the library unloads.
class AgentApi {
 public:
  static AgentApi& instance();

  // 0 until a callback listener has bound a port.
  DWORD callbackPort() const;
  void setCallbackPort(DWORD port);

  // Ends the current listener (stop, join for at most 2000 ms, free) and installs `next`.
  void replaceListener(std::unique_ptr<Listener> next);
  // Runs `action` with the current listener (null when none) under the object's lock.
  template <typename Action>
  auto withListener(Action&& action) {
    std::lock_guard lock(m_mutex);
    return action(m_listener.get());
  }

  ~AgentApi();

 private:
  AgentApi() = default;
  mutable std::mutex m_mutex;
  std::unique_ptr<Listener> m_listener;
};

}  // namespace vg::nodelink
