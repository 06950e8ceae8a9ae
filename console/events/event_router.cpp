// The event table: which message each pushed event becomes, and for whom.
#include "console/events/event_router.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "console/bus/console_messages.h"
#include "console/bus/message_bus.h"
#include "console/channel/server_key.h"
#include "console/state/console_state.h"
#include "console/text/console_trace.h"
#include "nodelink/node_link.h"
#include "nodelink/records.h"
#include "protocol/console_events.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using namespace protocol;

using nodelink::kHeaderSize;
using nodelink::structCommandHeader;
using nodelink::structServerName;

// Read by listener threads while the application installs or clears it, hence atomic. Together
// with g_inFlight it lets a router be retired: store null here first, then wait until the count
// reads 0.
std::atomic<EventRouter*> g_router{nullptr};
std::atomic<int> g_inFlight{0};

constexpr std::size_t kServerRecordSize = sizeof(structServerName);  // 56
constexpr std::size_t kVersionRecordSize = 68;                       // record + 12 bytes
constexpr std::size_t kVersionExRecordSize = 88;                     // record + 32 bytes
// The plain and the extended update status differ by 40 bytes; the event code decides which size
// is cut or padded to.
constexpr std::size_t kUpdateStatusSize = 448;
constexpr std::size_t kUpdateStatusExSize = 488;
// Payload offset of the one status byte that travels in wParam, so a payload needs at least 513
// bytes to supply it.
constexpr std::size_t kRemoteInstallStatusOffset = 512;

// A zero-filled block of `size` bytes holding what the payload has of it.
std::vector<std::byte> block(std::span<const std::byte> payload, std::size_t size) {
  // A receiver can read the full size without checking it: a 30-byte payload asked for as 56 gives
  // its 30 bytes and 26 zeros, and a longer payload is cut to `size`.
  std::vector<std::byte> copy(size, std::byte{0});
  std::memcpy(copy.data(), payload.data(), std::min(size, payload.size()));
  return copy;
}

// Reads 0 when the four bytes are not wholly there, so a short payload and a real zero look the
// same to the receiver. Offset 56, for instance, needs 60 bytes of payload. The copy avoids an
// unaligned read.
DWORD wordAt(std::span<const std::byte> payload, std::size_t offset) {
  DWORD word = 0;
  if (payload.size() >= offset + sizeof(word)) std::memcpy(&word, payload.data() + offset, 4);
  return word;
}

// The same cut-or-pad rule as block(), but as the typed record, so that the server's name can be
// read and turned into a key.
structServerName serverRecord(std::span<const std::byte> payload) {
  structServerName record{};
  std::memcpy(&record, payload.data(), std::min(sizeof(record), payload.size()));
  return record;
}

// Only a view: the vector must live until the message call has returned. A temporary passed inside
// one expression does, since it is destroyed at the end of that expression.
std::span<const std::byte> bytesOf(const std::vector<std::byte>& bytes) {
  return {bytes.data(), bytes.size()};
}

}  // namespace

// The state and the bus are kept by reference and must outlive the router. Empty lookup functions
// are passed on as they are; SenderCheck puts its defaults in their place.
EventRouter::EventRouter(ConsoleState& state, MessageBus& bus, Beep beep,
                         SenderCheck::Resolve resolve, SenderCheck::LocalAddresses localAddresses)
    : m_state(state),
      m_bus(bus),
      m_beep(std::move(beep)),
      m_senders(std::move(resolve), std::move(localAddresses)) {}

EventRouter* EventRouter::instance() {
  return g_router.load();
}

// Returns at once, without waiting for callbacks that already loaded the old pointer. Before
// destroying a router, store null and then poll callbacksInFlight() until it is 0.
void EventRouter::setInstance(EventRouter* router) {
  g_router.store(router);
}

int EventRouter::callbacksInFlight() {
  return g_inFlight.load();
}

// The checks run in a fixed order: console state, package length, sender, then the table. Nothing
// is traced for a closed console, and the header is not read before its length is known to be
// whole.
RouteOutcome EventRouter::route(std::span<const std::byte> package, int status,
                                std::string_view peer) {
  ConsoleReceivers& receivers = m_state.receivers;
  if (!m_state.bConsoleRunning || !m_bus.isWindow(receivers.treeView) || m_state.bConsoleClosing ||
      m_state.stopRequested())
    return RouteOutcome::Closed;
  // The listener reports a refused package with status -1; a header cut short carries nothing.
  if (status < 0 || status < static_cast<int>(kHeaderSize) || package.size() < kHeaderSize)
    return RouteOutcome::Refused;
  // Copied out because the package is a plain byte buffer with no promised alignment for the
  // structure.
  structCommandHeader header{};
  std::memcpy(&header, package.data(), sizeof(header));
  const DWORD code = header.Command;
  TracePrintf("Console receive %x", code);

  // Only the current information server may push; an announcement carries the address the
  // listener saw, so it may come from any server.
  if (code != CMD_PING && code != CMD_EVENT_BACK_AGENT_AVAILABLE &&
      !m_senders.allows(peer, m_state.server().strISAddress)) {
    // The peer is a string_view, which need not end in a null, so a string is built for %s.
    TracePrintf("Console drops event %x from %s", code, std::string(peer).c_str());
    return RouteOutcome::Refused;
  }

  // The smaller of the two lengths bounds the payload, so neither a large status nor a large
  // buffer lets a receiver read bytes that did not arrive. Both were checked to be at least the
  // header's 28, so the subtraction cannot wrap: 84 bytes in both give a 56-byte payload.
  const std::size_t received = std::min(package.size(), static_cast<std::size_t>(status));
  const std::span<const std::byte> payload = package.subspan(kHeaderSize, received - kHeaderSize);
  // A posted message is handled after this call has returned, when the listener's buffer may no
  // longer hold the package, so it takes its own copy. The cases that send pass a view instead.
  auto post = [&](Endpoint to, UINT id, WPARAM wParam, std::span<const std::byte> copy) {
    return m_bus.post(to, Message::withCopy(id, wParam, 0, copy));
  };
  auto delivered = [](bool done) {
    return done ? RouteOutcome::Delivered : RouteOutcome::NoReceiver;
  };

  switch (code) {
    case CMD_PING:
    case 0x1006:
    case 0x1007:
    case CMD_EVENT_BACK_DIRECTION_CHANGE:
      return RouteOutcome::Ignored;

    // The word directly behind the 56-byte record goes into lParam; it is 0 when the payload has
    // fewer than 60 bytes.
    case CMD_EVENT_BACK_SCAN_STATUS_UPDATE: {
      const auto record = block(payload, kServerRecordSize);
      const ServerKey key = serverKey(serverRecordName(serverRecord(payload)));
      return delivered(
          m_bus.post(receivers.scanNowView,
                     Message::withCopy(WM_SCAN_STATUS, key,
                                       static_cast<LPARAM>(wordAt(payload, 56)), bytesOf(record))));
    }

    // Two threads are told, and both posts are made before their results are combined, so a
    // missing first receiver does not keep the event from the second. The shared event is pulsed
    // whether or not either post succeeds.
    case CMD_EVENT_BACK_VIRUSE_FOUND: {
      const auto record = block(payload, kServerRecordSize);
      const ServerKey key = serverKey(serverRecordName(serverRecord(payload)));
      const bool reader =
          post(receivers.dwInfectionThreadId, WM_INFECTION_FOUND, key, bytesOf(record));
      const bool tree = post(receivers.dwTreeRefreshThreadId, WM_EVENT_BACK, key, bytesOf(record));
      (void)m_state.events.hVirusFoundEvent.pulse();
      return delivered(reader || tree);
    }

    // Here wParam holds the event code, not a server key; the server's name travels only in the
    // copied record.
    case CMD_EVENT_BACK_VERSION_UPDATE:
      return delivered(post(receivers.treeView, WM_EVENT_BACK, code,
                            bytesOf(block(payload, kVersionRecordSize))));

    // The payload is not used. The beep runs on the listener's thread, before the post and
    // regardless of its result.
    case kEventBack8005:
      if (m_beep) m_beep();
      return delivered(
          m_bus.post(receivers.treeView, Message(WM_CONSOLE_NOTICE, kNoticeServerEvent8005, 0)));

    // The lock spans the window check and the send, so code that changes the dialog under the same
    // lock cannot do so between the two. The send happens with the lock held.
    case CMD_EVENT_BACK_REMOTE_INSTALL_STATUS: {
      std::lock_guard lock(receivers.remoteOperationLock);
      if (!m_bus.isWindow(receivers.remoteSetupStatusDialog)) return RouteOutcome::NoReceiver;
      const WPARAM statusByte =
          payload.size() > kRemoteInstallStatusOffset
              ? static_cast<WPARAM>(static_cast<BYTE>(payload[kRemoteInstallStatusOffset]))
              : 0;
      (void)m_bus.send(receivers.remoteSetupStatusDialog,
                       Message::withView(WM_REMOTE_INSTALL_STATUS, statusByte, 0, payload));
      // The send's own result is dropped: Delivered means here that the dialog's window existed.
      return RouteOutcome::Delivered;
    }

    case CMD_EVENT_BACK_PATCH_WAVE_STATUS:
    case CMD_EVENT_BACK_PATCH_WAVE_STATUSEX: {
      // One copy of the endpoint serves both the check and the send, so they concern the same
      // window even if the shared field changes meanwhile.
      const Endpoint dialog = receivers.updateStatusDialog;
      if (!m_bus.isWindow(dialog)) return RouteOutcome::NoReceiver;
      // Both forms use one message; lParam 0x8017 tells the dialog to read the 488-byte form, 0
      // the 448-byte one.
      const bool extended = code == CMD_EVENT_BACK_PATCH_WAVE_STATUSEX;
      const auto status = block(payload, extended ? kUpdateStatusExSize : kUpdateStatusSize);
      (void)m_bus.send(dialog, Message::withView(WM_UPDATE_STATUS, 0, extended ? LPARAM{0x8017} : 0,
                                                 bytesOf(status)));
      return RouteOutcome::Delivered;
    }

    case CMD_EVENT_BACK_ACTIVE_DUPLICATE: {
      const Endpoint dialog = receivers.downloadStatusDialog;
      // The first payload word becomes wParam and the second lParam; each is 0 if the payload ends
      // before it.
      if (!m_bus.isWindow(dialog)) return RouteOutcome::NoReceiver;
      (void)m_bus.send(dialog, Message(WM_DOWNLOAD_STATUS, wordAt(payload, 0),
                                       static_cast<LPARAM>(wordAt(payload, 4))));
      return RouteOutcome::Delivered;
    }

    case CMD_EVENT_BACK_WORKING_TASK_UPDATE: {
      // Set before the page is looked for, so a waiter on the event is woken even when no page is
      // open and the outcome is NoReceiver.
      if (platform::NamedEvent* event = receivers.taskStatusEvent.load()) (void)event->set();
      const Endpoint page = receivers.taskStatusPage;
      if (!m_bus.isWindow(page)) return RouteOutcome::NoReceiver;
      (void)m_bus.send(page, Message::withView(WM_TASK_STATUS, 0, 0, payload));
      return RouteOutcome::Delivered;
    }

    case CMD_EVENT_BACK_MOVE_SERVER:
    case CMD_EVENT_BACK_CREATE_DOMAIN:
    case CMD_EVENT_BACK_DELETE_DOMAIN:
    case CMD_EVENT_BACK_RENAME_DOMAIN:
    case CMD_EVENT_BACK_ADD_SERVER:
    case CMD_EVENT_BACK_DELETE_SERVER: {
      // Starts false and is filled in by the bus, so the outcome reports whether the message was
      // handled and not merely sent. The payload goes as a view, uncut and unpadded, so the
      // receiver must check its length.
      bool handled = false;
      (void)m_bus.send(receivers.treeView, Message::withView(WM_EVENT_BACK, code, 0, payload),
                       &handled);
      return delivered(handled);
    }

    case CMD_EVENT_BACK_AGENT_SHUTDOWN:
      if (m_beep) m_beep();
      return delivered(m_bus.post(receivers.treeView, Message(WM_EVENT_BACK, code, 0)));

    case CMD_EVENT_BACK_AGENT_AVAILABLE: {
      // Padded to the whole structure, so the receiver may read each field even of a short
      // announcement. This event skipped the sender check in the steps above.
      const auto announcement = block(payload, sizeof(nodelink::structAgentAvailable));
      bool handled = false;
      (void)m_bus.send(
          receivers.treeView,
          Message::withView(WM_CONSOLE_NOTICE, kNoticeServerAvailable, 0, bytesOf(announcement)),
          &handled);
      return delivered(handled);
    }

    case CMD_EVENT_BACK_SERVER_ONLINE:
    case CMD_EVENT_BACK_SERVER_OFFLINE:
      return delivered(post(receivers.treeView, WM_EVENT_BACK, code,
                            bytesOf(block(payload, kServerRecordSize))));

    // The event is set, not pulsed as for a virus event, and this happens even when the post finds
    // no thread.
    case CMD_EVENT_BACK_NVLDX: {
      const auto record = block(payload, kServerRecordSize);
      const ServerKey key = serverKey(serverRecordName(serverRecord(payload)));
      const bool posted =
          post(receivers.dwTreeRefreshThreadId, WM_EVENT_BACK, key, bytesOf(record));
      (void)m_state.events.hOutbreakStatusEvent.set();
      return delivered(posted);
    }

    case CMD_EVENT_BACK_VERSION_UPDATEEX:
      return delivered(post(receivers.treeView, WM_EVENT_BACK, code,
                            bytesOf(block(payload, kVersionExRecordSize))));

    default:
      TracePrintf("Console receive unknown command");
      return RouteOutcome::Unknown;
  }
}

void ConsoleEventCallback(char* package, int count, int status) {
  // Counted before the router is looked up, so that whoever removes it can wait for us.
  g_inFlight.fetch_add(1);
  // The destructor takes the count back on each way out, including the early return and an
  // exception. A count left behind would keep whoever is removing the router waiting.
  struct Leave {
    ~Leave() { g_inFlight.fetch_sub(1); }
  } leave;
  EventRouter* router = EventRouter::instance();
  if (!router || !package) return;
  // Zeroed so that it reads as an empty string if no address is written; SenderCheck refuses an
  // empty peer.
  char peer[32] = {};
  (void)DUDU_GetListenPeerAddress(peer, sizeof(peer));
  // The listener's buffer holds at least the header, and `count` bytes when more arrived.
  const std::size_t size = static_cast<std::size_t>(std::max(count, static_cast<int>(kHeaderSize)));
  (void)router->route(std::span<const std::byte>(reinterpret_cast<const std::byte*>(package), size),
                      status, peer);
}

}  // namespace vg::console
