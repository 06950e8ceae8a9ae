// The receive loop: messages taken from the router one at a time, each handed to a thread of its
// own that runs the dispatcher, with a permit semaphore bounding the messages in hand; and the
// observer that carries out queued product commands one per period.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "mgmt/agent/common/recv_msg.h"

namespace vg::agent {

struct ProductPlugin;
struct RouterClient;

inline constexpr int kReceiveTimeoutSeconds = 5;
inline constexpr std::size_t kHandlerStackSize = 1024 * 1024;

// A counting semaphore with `permits` as both initial and highest count. Taking waits without
// limit; taking or giving before create (or after close) does nothing and returns -1.
class PermitSemaphore {
 public:
  void create(int permits);
  void close();
  int take();
  int give();
  // Waits (on the platform clock) until every permit is back: false after `timeoutMs`.
  bool waitAllBack(unsigned timeoutMs);
  int inHand();

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_open = false;
  int m_permits = 0;
  int m_free = 0;
};

// The parts the loop, the dispatcher and the observer call; set before the loop starts.
void setMessageParts(ProductPlugin* product, RouterClient* router);
// The parts set there, for the handlers (nullptr before).
ProductPlugin* messageProduct();
RouterClient* messageRouter();
PermitSemaphore& messagePermits();

// Runs until g_bIsProductServiceStart is cleared or a receive fails; 0.
int receiveMessage();
// One message's thread body: the handler of its type, then the message released and the permit
// given back. The handler's result (1 or 0).
int handleMessage(Recv_Msg* message);
// A handler of the dispatch table: reads the record (never frees it), answers on its reply
// handle when it answers, and returns 1 or 0.
using MessageHandler = int (*)(Recv_Msg* message);
// Sets the handler of one of the program's own message types (router requests and management
// commands): false for a type that is not one of them. A type whose handler is not set is
// answered as unsupported.
bool setMessageHandler(std::uint16_t type, MessageHandler handler);
// The unsupported-message reply (type 1, version 1, no body); 1.
int dealUnknownMessage(Recv_Msg* message);
// Releases what a record holds (token, body, an unanswered reply handle) and the record.
void releaseMessage(Recv_Msg* message);

// The observer's thread body: one queued command per ENTITY_queue_delay seconds while the
// product runs. Sets and clears the observer-running flag.
void commandQueueObserver();
bool observerRunning();
// Waits up to `seconds` (platform clock) for the observer to end, with one log line a second.
void waitForObserver(int seconds);

}  // namespace vg::agent
