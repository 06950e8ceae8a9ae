// The library object and the callback listener exports.
#include "nodelink/agent_api.h"

#include <atomic>
#include <cstring>
#include <string>

#include "nodelink/listener.h"
#include "nodelink/node_link.h"

namespace vg::nodelink {
namespace {

// Keeps one listener per process and publishes the port it bound. The port is an atomic outside
// the object, so reading it never waits for a listener being replaced or stopped. A start clears
// the port, ends the old listener, starts and installs the new one, and publishes its port last.
std::atomic<DWORD> g_callbackPort{0};
// Serialises listener starts (the start waits for the bind outside the object's lock).
std::mutex g_startMutex;

}  // namespace

AgentApi& AgentApi::instance() {
  static AgentApi api;
  return api;
}

AgentApi::~AgentApi() {
  // Declared before the guard's block, so the listener is destroyed after the mutex is released.
  std::unique_ptr<Listener> last;
  {
    std::lock_guard lock(m_mutex);
    last = std::move(m_listener);
  }
}

DWORD AgentApi::callbackPort() const {
  return g_callbackPort.load(std::memory_order_acquire);
}
void AgentApi::setCallbackPort(DWORD port) {
  g_callbackPort.store(port, std::memory_order_release);
}

void AgentApi::replaceListener(std::unique_ptr<Listener> next) {
  std::unique_ptr<Listener> previous;
  {
    std::lock_guard lock(m_mutex);
    previous = std::move(m_listener);
    m_listener = std::move(next);
  }
  // Ending the old listener (stop, join, close its socket) happens outside the lock.
  previous.reset();
}

}  // namespace vg::nodelink

using vg::DWORD;
namespace nl = vg::nodelink;

VG_EXTERN_C_EXPORT int DUDU_CreateListenThreadwithTag(nl::ListenCallback callback, int tag) {
  std::lock_guard start(nl::g_startMutex);
  auto& api = nl::AgentApi::instance();
  api.setCallbackPort(0);
  // The old listener is ended before the new one is started. If the start returns 0, the new
  // listener is still installed but the published port stays 0.
  api.replaceListener(nullptr);
  auto listener = std::make_unique<nl::Listener>(callback, tag);
  const int port = listener->start();
  api.replaceListener(std::move(listener));
  if (port != 0) api.setCallbackPort(static_cast<DWORD>(port));
  return port;
}

VG_EXTERN_C_EXPORT int DUDU_CreateListenThread(nl::ListenCallback callback) {
  return DUDU_CreateListenThreadwithTag(callback, 0);
}

VG_EXTERN_C_EXPORT int DUDU_GetListenPeerAddress(char* buffer, int size) {
  const std::string& peer = nl::callbackPeerAddress();
  if (!buffer || size <= 0) return -1;
  buffer[0] = '\0';
  // The terminator needs room too: an 11-character peer needs a size of 12. On this failure the
  // buffer holds an empty string.
  if (peer.empty() || peer.size() >= static_cast<std::size_t>(size)) return -1;
  std::memcpy(buffer, peer.c_str(), peer.size() + 1);
  return 0;
}

// Stops the listener under the object's lock but leaves it installed; the result is 0 when there
// is none.
VG_EXTERN_C_EXPORT DWORD DUDU_StopListenThread() {
  return nl::AgentApi::instance().withListener(
      [](nl::Listener* listener) -> DWORD { return listener ? listener->stop() : 0; });
}
