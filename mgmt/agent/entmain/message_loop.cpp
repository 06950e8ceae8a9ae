// The receive loop, the dispatcher and the command-queue observer.
#include "mgmt/agent/entmain/message_loop.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <new>

#include "mgmt/agent/common/router_client.h"
#include "mgmt/agent/entmain/agent_log.h"
#include "mgmt/agent/entmain/agent_state.h"
#include "mgmt/agent/entmain/command_queue.h"
#include "mgmt/agent/entmain/instance_lock.h"
#include "mgmt/agent/entmain/product_commands.h"
#include "mgmt/agent/entmain/product_plugin.h"
#include "mgmt/agent/entmain/settings.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/sdk/msgbuf.h"
#include "platform/core/clock.h"

namespace vg::agent {
namespace {

// Takes messages from the router and carries out queued commands. receiveMessage gives each
// message to a detached thread, where handleMessage finds the handler by type, or asks the
// plug-in, then frees the message and returns its permit. The permits bound how many such threads
// run at once. commandQueueObserver is a second loop that pops command records and runs them on
// the plug-in. Both loops end when productServiceStart becomes 0, and setMessageParts must come
// before receiveMessage, which uses the router unchecked.
constexpr int kTimeout = -100;

// Borrowed, not owned: both objects must outlive the detached handler threads that use them.
ProductPlugin* g_product = nullptr;
RouterClient* g_router = nullptr;

// The agent program's own rows of the dispatch table, by message type.
constexpr std::uint16_t kOwnTypes[] = {4,    6,    308,  352,  376,  677,  1001, 1003,
                                       1005, 1007, 1009, 1011, 1013, 1053, 1101, 1103,
                                       1105, 1211, 2105, 2107, 2109, 2111, 2113};
// The router's own notices: the program's only when the local router sent them.
constexpr std::uint16_t kRouterHostChange = 308;
constexpr std::uint16_t kUploadProfileRequest = 1211;
// Indexed by the row in kOwnTypes, so both have the same size. Atomic because a handler may be set
// while message threads read the table.
std::array<std::atomic<MessageHandler>, std::size(kOwnTypes)> g_handlers{};

// The row of `type`, or -1 when the type is not one of the program's own.
int rowOf(std::uint16_t type) {
  // Type 352 gives row 3, type 5 gives -1.
  const auto* found = std::find(std::begin(kOwnTypes), std::end(kOwnTypes), type);
  return found == std::end(kOwnTypes) ? -1 : static_cast<int>(found - std::begin(kOwnTypes));
}

// One of the program's own types: its handler's result. A row whose handler is not set answers
// the request as unsupported, and counts as not handled (0).
int dispatchOwn(int row, Recv_Msg* message) {
  // Loaded once, so that the handler tested is the one called even if the row changes meanwhile.
  if (const MessageHandler handler = g_handlers[static_cast<std::size_t>(row)].load())
    return handler(message);
  dealUnknownMessage(message);
  return 0;
}

// The message belongs to this thread from here on; handleMessage frees it.
void* handlerThread(void* argument) {
  handleMessage(static_cast<Recv_Msg*>(argument));
  return nullptr;
}

// A detached thread with an explicit stack size: 0 or the error number.
int startHandlerThread(Recv_Msg* message) {
  pthread_attr_t attributes;
  if (const int failed = pthread_attr_init(&attributes); failed != 0) return failed;
  // Nobody joins these threads; their end is seen through the permits they give back.
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, kHandlerStackSize);
  pthread_t thread;
  // On failure no thread has the message, and the caller must still release it and its permit.
  const int started = pthread_create(&thread, &attributes, &handlerThread, message);
  pthread_attr_destroy(&attributes);
  return started;
}

void deleteStopFile() {
  const std::string stop = workingFile(agentState().workingPath, "STOP_Entity.cmd");
  if (::access(stop.c_str(), F_OK) == 0) std::remove(stop.c_str());
}

const char* text(const char* value) {
  return value ? value : "";
}

// Carries out one queued record by its command ID.
void runQueuedCommand(const cmdParms& record) {
  constexpr const char* kFunction = "commandQueueObserver";
  const ProductCommand* command = productCommandOf(record.CommandID);
  if (!command) {
    const int id = static_cast<int>(record.CommandID);
    debugLog(kLogFatal, __LINE__, kFunction,
             formatText("Unknown command[%d] in command queue!!!%d", id, id), -1);
    return;
  }
  debugLog(kLogInfo, __LINE__, kFunction, formatText("Before %s()", command->exportName), 0);
  // The plug-in is used unchecked here; the observer calls this only when there is one.
  const int result = command->call(*g_product, record);
  debugLog(kLogInfo, __LINE__, kFunction, formatText("After %s()", command->exportName), result);
}

}  // namespace

void PermitSemaphore::create(int permits) {
  std::lock_guard lock(m_lock);
  m_open = true;
  // All permits start free. Permits still in hand from an earlier use are forgotten, so this
  // belongs before the first take.
  m_permits = m_free = permits;
}

void PermitSemaphore::close() {
  std::lock_guard lock(m_lock);
  // Leaves the counts alone, so that permits in hand can still be given back and waited for after
  // closing.
  m_open = false;
  m_changed.notify_all();
}

int PermitSemaphore::take() {
  std::unique_lock lock(m_lock);
  if (!m_open) return -1;
  // Waits for a free permit or for close, whichever comes first.
  m_changed.wait(lock, [this] { return m_free > 0 || !m_open; });
  // Reached without a free permit only when close ended the wait.
  if (m_free == 0) return -1;
  --m_free;
  return 0;
}

int PermitSemaphore::give() {
  std::lock_guard lock(m_lock);
  // A give without a take fails and does not raise the count, so handleMessage may also be called
  // directly, outside the receive loop.
  if (m_free >= m_permits) return -1;
  ++m_free;
  m_changed.notify_all();
  return 0;
}

bool PermitSemaphore::waitAllBack(unsigned timeoutMs) {
  std::unique_lock lock(m_lock);
  // Done when each permit is free again, or after timeoutMs. With 3 permits and 2 in hand it takes
  // two gives.
  return platform::clock().waitFor(lock, m_changed, timeoutMs,
                                   [this] { return m_free >= m_permits; });
}

int PermitSemaphore::inHand() {
  std::lock_guard lock(m_lock);
  return m_permits - m_free;
}

void setMessageParts(ProductPlugin* product, RouterClient* router) {
  g_product = product;
  g_router = router;
}

ProductPlugin* messageProduct() {
  return g_product;
}

RouterClient* messageRouter() {
  return g_router;
}

PermitSemaphore& messagePermits() {
  // Never deleted, as detached threads may give a permit back while the process exits.
  static auto* permits = new PermitSemaphore;
  return *permits;
}

// Fields still null are skipped, so this also suits a message whose receive failed. Whoever has
// used up the reply handle must have set it to null, or it would be freed twice.
void releaseMessage(Recv_Msg* message) {
  if (!message) return;
  if (message->sender && g_router && g_router->freeToken) g_router->freeToken(message->sender);
  if (message->recv_buf) mgmt::KHV_freeMsgbuf(message->recv_buf);
  if (message->reply && g_router && g_router->freeReplyHandle)
    g_router->freeReplyHandle(message->reply);
  delete message;
}

int receiveMessage() {
  constexpr const char* kFunction = "receiveMessage";
  AgentState& state = agentState();
  PermitSemaphore& permits = messagePermits();
  permits.create(state.maxConcurrentCommands);
  debugLog(kLogDebug, __LINE__, kFunction,
           formatText("MaxNumOfConcurrentCMD=%d", state.maxConcurrentCommands),
           state.maxConcurrentCommands);
  bool lastTimedOut = false;
  while (state.productServiceStart.load() != 0) {
    // The braces set the fields to null and 0, which releaseMessage relies on when nothing was
    // received.
    auto* message = new (std::nothrow) Recv_Msg{};
    // Taken before receiving, so that a message stays with the router until a thread may run for
    // it.
    permits.take();
    if (!message) {
      // No record: nothing is received, the permit goes back and the next pass tries again.
      debugLog(kLogFatal, __LINE__, kFunction, "cannot alloc memory", -1);
      permits.give();
      // Keeps a lasting lack of memory from turning the loop into a busy one.
      platform::clock().sleepFor(std::chrono::seconds(1));
      continue;
    }
    // Left out after a time-out, so that an idle agent does not log it again on each pass.
    if (!lastTimedOut) debugLog(kLogDebug, __LINE__, kFunction, "Waiting for receive message", 0);
    const int result = g_router->receive(kReceiveTimeoutSeconds, &message->msg_type,
                                         &message->msg_version, &message->recv_buf,
                                         &message->sender, &message->security, &message->reply);
    if (result == 0) {
      lastTimedOut = false;
      debugLog(kLogDebug, __LINE__, kFunction, "Message received", message->msg_type);
      // Once the thread has started, the message and the permit are its own and must not be
      // touched here. Only a failed start leaves both to this loop.
      if (startHandlerThread(message) != 0) {
        debugLog(kLogFatal, __LINE__, kFunction, "cannot create handleMessage() thread", -1);
        releaseMessage(message);
        permits.give();
      }
      continue;
    }
    // No thread was started, so the permit and the unfilled message are given up here.
    permits.give();
    releaseMessage(message);
    if (result == kTimeout) {
      lastTimedOut = true;
      debugLog(kLogDebug, __LINE__, kFunction,
               formatText(" receiveMessage :: timeout -- g_bIsProductServiceStart=%d",
                          state.productServiceStart.load()),
               result);
      // A time-out is no error while the service runs. Once it has been stopped, the loop takes
      // the same way out as after a failed receive.
      if (state.productServiceStart.load() != 0) continue;
    } else {
      debugLog(kLogFatal, __LINE__, kFunction, "MR_receive() error", result);
    }
    deleteStopFile();
    debugLog(kLogFatal, __LINE__, kFunction, "receiveMessage : Error", result);
    // Also ends commandQueueObserver, which looks at this flag after each pass.
    state.productServiceStart = 0;
    return 0;
  }
  permits.close();
  return 0;
}

// Answers with an empty body. The result is 1 even when the reply fails or there is no message;
// the failure is only logged.
int dealUnknownMessage(Recv_Msg* message) {
  if (!message) return 1;
  mgmt::MR_ReplyHandle* reply = message->reply;
  message->reply = nullptr;  // MR_reply frees it whatever the result
  const int result = g_router && g_router->reply ? g_router->reply(reply, 1, 1, nullptr, 1, 1) : -1;
  if (result != 0)
    debugLog(kLogInfo, __LINE__, "dealUnknownMessage",
             formatText("Can not MR_reply(msg_type=%d) to sender", message->msg_type), result);
  return 1;
}

bool setMessageHandler(std::uint16_t type, MessageHandler handler) {
  // Only types in kOwnTypes have a row; for others nothing is stored and the result is false. A
  // later handler replaces an earlier one.
  const int row = rowOf(type);
  if (row < 0) return false;
  g_handlers[static_cast<std::size_t>(row)] = handler;
  return true;
}

// Owns the message and one permit and gives up both before returning, even for a null message,
// which yields 1.
int handleMessage(Recv_Msg* message) {
  constexpr const char* kFunction = "handleMessage";
  int result = 1;
  if (message) {
    int row = rowOf(message->msg_type);
    // A host change from another sender loses its row and goes the way of a foreign type: to the
    // plug-in if it supports 308, otherwise to the unsupported answer.
    if (row >= 0 && message->msg_type == kRouterHostChange &&
        !(g_router && isLocalRouter(*g_router, message->sender)))
      row = -1;
    if (row >= 0) {
      // The handler must not free the message: its type is read again just below, and it is
      // released further down.
      result = dispatchOwn(row, message);
      if (message->msg_type == kUploadProfileRequest)
        debugLog(kLogDebug, __LINE__, kFunction,
                 result == 1 ? "EN_UPLOAD_PROFILE_SUCCESS" : "EN_UPLOAD_PROFILE_ERROR",
                 result == 1 ? 0 : -1);
    } else {
      debugLog(kLogInfo, __LINE__, kFunction, "[Before product api:EN_isCommandSupported]", 1);
      if (g_product && g_product->isCommandSupported &&
          g_product->isCommandSupported(message->msg_type) == 1) {
        g_product->dealPrivateCommandMessage(message);
        result = 1;
      } else {
        result = dealUnknownMessage(message);
      }
      debugLog(kLogInfo, __LINE__, kFunction, "[After product api:EN_isCommandSupported]", result);
    }
    releaseMessage(message);
  }
  debugLog(kLogDebug, __LINE__, kFunction, formatText("UnLock[message=%d]", 0), result);
  // Given back last, so that once waitAllBack sees all permits free, the handlers are done with
  // their messages and with the router and plug-in.
  messagePermits().give();
  return result;
}

bool observerRunning() {
  return agentState().observerRunning.load();
}

void commandQueueObserver() {
  constexpr const char* kFunction = "commandQueueObserver";
  AgentState& state = agentState();
  // Without the queue the function returns at once and leaves the flag false, so that
  // waitForObserver does not wait.
  if (!state.queueOn) {
    debugLog(kLogInfo, __LINE__, kFunction, "Do not support command QUEUE!!!", 0);
    state.observerRunning = false;
    return;
  }
  debugLog(kLogInfo, __LINE__, kFunction, "Start command queue monitor thread success.", 0);
  const int delay = queueDelayOf(entityValue("ENTITY_queue_delay"));
  // Stores the delay actually used, which also fills in a missing setting.
  writeEntityValue("ENTITY_queue_delay", delay);
  state.observerRunning = true;
  while (state.observerRunning.load()) {
    // The pause comes before each pop, so at most one record runs per delay: with 5 seconds, three
    // waiting records take at least 15.
    platform::clock().sleepFor(std::chrono::seconds(delay));
    cmdParms record;
    if (popFromQueue(record) == 0) {
      debugLog(kLogInfo, __LINE__, kFunction,
               formatText("[CommandID=%d, TrackingID=%s, WaitingTime=%d, TotalEngineCount=%d, "
                          "TotalEngineInfo=%p, TotalConfCount=%d, ConfInfoList=%p, "
                          "PackageUrl=%s, PatternNumber=%s, BigPatternUrl=%s, "
                          "SmallPatternUrl=%s, ProgramVersion=%s, ServerName=%s, "
                          "strCommandXML=%s]",
                          static_cast<int>(record.CommandID), text(record.TrackingID),
                          record.WaitingTime, record.TotalEngineCount,
                          static_cast<void*>(record.TotalEngineInfo), record.TotalConfCount,
                          static_cast<void*>(record.ConfInfoList), text(record.PackageUrl),
                          text(record.PatternNumber), text(record.BigPatternUrl),
                          text(record.SmallPatternUrl), text(record.ProgramVersion),
                          text(record.ServerName), text(record.strCommandXML)),
               0);
      // Without a plug-in the record is taken off the queue and released without being run.
      if (g_product) runQueuedCommand(record);
      cleanCmdParms(record);
    }
    // Checked after the record, so one already popped is still carried out before the loop ends.
    if (state.productServiceStart.load() == 0) state.observerRunning = false;
  }
}

// Returns as soon as the observer has stopped, or after the given time whether it has or not; only
// observerRunning tells which. For 2 seconds that is up to 200 steps, with log lines at steps 0
// and 100.
void waitForObserver(int seconds) {
  // Looked at every 10 ms, logged once a second.
  for (int step = 0; step < seconds * 100 && observerRunning(); ++step) {
    if (step % 100 == 0)
      debugLog(kLogDebug, __LINE__, "real_main",
               "[waiting for command monitor queue end - 1 seconds.]", 0);
    platform::clock().sleepFor(std::chrono::milliseconds(10));
  }
}

}  // namespace vg::agent
