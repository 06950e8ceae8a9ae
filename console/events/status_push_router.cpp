// The tools' pushed-event filter.
#include "console/events/status_push_router.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "nodelink/node_link.h"
#include "nodelink/records.h"

namespace vg::console {
namespace {

// Atomic because listener threads load it while setInstance replaces it.
std::atomic<StatusPushRouter*> g_router{nullptr};
// Callbacks inside a router: clearing the router waits for them.
std::atomic<int> g_inFlight{0};

}  // namespace

// m_senders is left to its default constructor, which uses the real address lookups.
StatusPushRouter::StatusPushRouter(std::string serverAddress, Handler handler, StopTest stopped)
    : m_serverAddress(std::move(serverAddress)),
      m_handler(std::move(handler)),
      m_stopped(std::move(stopped)) {}

StatusPushRouter::StatusPushRouter(std::string serverAddress, Handler handler, StopTest stopped,
                                   SenderCheck::Resolve resolve,
                                   SenderCheck::LocalAddresses localAddresses)
    : m_serverAddress(std::move(serverAddress)),
      m_handler(std::move(handler)),
      m_stopped(std::move(stopped)),
      m_senders(std::move(resolve), std::move(localAddresses)) {}

// The cheap tests come first; the sender check, which may resolve a name, is reached only by a
// package of the right size, check word and command.
bool StatusPushRouter::route(std::span<const std::byte> package, std::string_view peer) {
  if (m_stopped && m_stopped()) return false;
  nodelink::structCommandHeader header{};
  protocol::EventRemoteInstallStatusPayload status{};
  // This one test keeps both copies below inside the package. A longer package is accepted and its
  // extra bytes are ignored.
  if (package.size() < sizeof(header) + sizeof(status)) return false;
  std::memcpy(&header, package.data(), sizeof(header));
  if (header.CheckID != nodelink::CMD_CHECK_ID || header.Command != kEventStatusPush) return false;
  if (!m_senders.allows(peer, m_serverAddress)) return false;
  std::memcpy(&status, package.data() + sizeof(header), sizeof(status));
  // The text comes from the network and may fill its array; ending it here lets the handler read
  // it as a null-terminated string.
  status.Text[std::size(status.Text) - 1] = u'\0';
  // Keeps the handler's range at 100 or less: a received 250 becomes 100.
  if (status.Percent > 100) status.Percent = 100;
  if (m_handler) m_handler(status);
  return true;
}

// The new pointer is stored before the wait, so callbacks arriving later cannot pick up the old
// one. Do not call this from within a handler: that callback is itself counted, and the loop would
// not end.
void StatusPushRouter::setInstance(StatusPushRouter* router) {
  g_router.store(router);
  while (g_inFlight.load() != 0) std::this_thread::yield();
}

void StatusPushCallback(char* package, int count, int /*status*/) {
  // Counted before the pointer is loaded. The other way round, setInstance could read 0 between
  // the two steps and return while this callback still holds the old router.
  g_inFlight.fetch_add(1);
  struct Leave {
    ~Leave() { g_inFlight.fetch_sub(1); }
  } leave;
  StatusPushRouter* router = g_router.load();
  // Checked before the cast below, since a negative count would turn into a huge size.
  if (router == nullptr || package == nullptr || count <= 0) return;
  char peer[32] = {};
  (void)DUDU_GetListenPeerAddress(peer, sizeof(peer));
  (void)router->route(std::span<const std::byte>(reinterpret_cast<const std::byte*>(package),
                                                 static_cast<std::size_t>(count)),
                      peer);
}

}  // namespace vg::console
