// Pushed-event routing: each package the callback listener receives becomes a window or thread
// message for the part of the console that shows it.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "console/events/sender_check.h"
#include "platform/core/types.h"

namespace vg::console {

class ConsoleState;
class MessageBus;

// What became of one package.
enum class RouteOutcome {
  Closed,      // the console is not running (or closing): dropped without a trace
  Refused,     // not from the current information server, or not a whole header: dropped
  Ignored,     // an event the console drops (ping, 0x1006, 0x1007, 0x8004)
  NoReceiver,  // its receiver does not exist: dropped
  Unknown,     // traced "Console receive unknown command": dropped
  Delivered,   // handed on
};

// Routes by the fixed event table. It changes no console data: it reads the shared flags, sets
// or pulses the shared events and posts or sends messages. Thread-safe; runs on the listener's
// request threads.
//
// Where the classic messages passed a pointer in lParam, the message carries the bytes as its
// data (a copy when posted, a view valid during the call when sent) and lParam is 0. Keys in
// wParam are serverKey values (console/channel/server_key.h); posts about one server also carry
// the 56-byte server record so that receivers confirm the key by name.
class EventRouter {
 public:
  using Beep = std::function<void()>;

  // The sender check's functions default to the real lookups (see SenderCheck).
  EventRouter(ConsoleState& state, MessageBus& bus, Beep beep = {},
              SenderCheck::Resolve resolve = {}, SenderCheck::LocalAddresses localAddresses = {});

  // The router ConsoleEventCallback uses (installed by the application), or null.
  static EventRouter* instance();
  static void setInstance(EventRouter* router);
  // Callbacks that are still using the router they found (after setInstance(nullptr) the router
  // may go once this reads 0).
  static int callbacksInFlight();

  // One package as the listener handed it: its bytes (at least the header's 28), the bytes read
  // and the read status, and the peer's dotted address.
  RouteOutcome route(std::span<const std::byte> package, int status, std::string_view peer);

 private:
  ConsoleState& m_state;
  MessageBus& m_bus;
  Beep m_beep;
  SenderCheck m_senders;
};

// The callback given to DUDU_CreateListenThread: routes through EventRouter::instance().
void ConsoleEventCallback(char* package, int count, int status);

}  // namespace vg::console
