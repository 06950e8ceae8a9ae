// The router's notices and the agent-level requests: the management host's id changing (376,
// and 308 forwarded by the local router), the entity status update (677) and the debug level
// switched on and off (4, 6).
#include "mgmt/agent/entmain/notice_handlers.h"

#include <chrono>
#include <cstdint>
#include <string>

#include "mgmt/agent/common/recv_msg.h"
#include "mgmt/agent/common/router_client.h"
#include "mgmt/agent/entmain/agent_log.h"
#include "mgmt/agent/entmain/agent_state.h"
#include "mgmt/agent/entmain/handler_support.h"
#include "mgmt/agent/entmain/message_loop.h"
#include "mgmt/agent/entmain/product_plugin.h"
#include "mgmt/agent/entmain/reply_builders.h"
#include "mgmt/agent/entmain/settings.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/agent/sendlog/send_log.h"
#include "mgmt/router/host_string.h"
#include "mgmt/sdk/msgbuf.h"
#include "platform/core/clock.h"

namespace vg::agent {
namespace {

// Carries out the router's host-id notices and three agent-level requests, each on the thread that
// handleMessage gives it. setNoticeHandlers enters the functions in the dispatch table; each one
// checks the message's security level before acting. Requests 677, 4 and 6 share their opening
// checks in startAgentRequest, and they and notice 308 are answered through answerZero before the
// work starts, so the answer does not tell how the work went. Notice 376 gets no answer. Both
// notices end in changeHostId, which reads the ids and changes the DM host.
constexpr std::uint16_t kSecurityErrorType = 8;
constexpr std::uint16_t kRouterHostChange = 308;
constexpr std::uint16_t kRouterHostChangeReply = 309;
constexpr std::size_t kDmHostMax = 1023;
constexpr int kTokenRefreshDelaySeconds = 30;

// A text of the body, copied out of the SDK's memory.
bool readText(mgmt::KHV_MsgbufDesc* body, std::string& text) {
  // Success needs both a 0 result and a text; a missing body takes the same failure path through
  // the -1. The copy is released on either path, and `text` changes only on success.
  char* copy = nullptr;
  const int read = body ? mgmt::KHV_getBufString(&copy, body) : -1;
  if (read != 0 || !copy) {
    mgmt::nv_mp_free(copy);
    return false;
  }
  text = copy;
  mgmt::nv_mp_free(copy);
  return true;
}

// Answers with one i32 0 in a new buffer; MR_reply's result.
int answerZero(Recv_Msg& message, mgmt::KHV_MsgbufDesc* body, std::uint16_t type,
               std::uint16_t security) {
  // On this early return the reply handle stays in the message, so releaseMessage still finds it
  // and releases it as unanswered.
  if (mgmt::KHV_putBufInt4(0, body) != 0) return -1;
  const RouterClient* router = messageRouter();
  // The handle is taken out of the record before the call; left there, releaseMessage would
  // release it a second time after the handler returns.
  mgmt::MR_ReplyHandle* handle = message.reply;
  message.reply = nullptr;  // MR_reply spends the handle whatever its result
  return router && router->reply && handle ? router->reply(handle, type, 1, body, 1, security) : -1;
}

// The host-id change of either notice, after its level test and answer.
int changeHostId(Recv_Msg& message, const char* function) {
  std::string oldId, newId;
  // The body holds the old id first and the new id second, and the reads must keep that order. A
  // failed first read skips the second. The result is 1 although nothing was changed.
  if (!readText(message.recv_buf, oldId) || !readText(message.recv_buf, newId)) {
    handlerLog(kLogInfo, __LINE__, function, "request message format error", 0);
    return 1;
  }
  // The notice applies only if it names the host this agent uses now. Any other old id ends the
  // work here with 1 and no log line.
  if (oldId != currentDmHost()) return 1;
  // The new id goes into the settings of three libraries: it must be one the router takes.
  if (newId.size() > kDmHostMax || !mgmt::router::BQX_isValidHostID(newId)) {
    handlerLog(kLogInfo, __LINE__, function, "new host id refused, DM host unchanged",
               static_cast<int>(newId.size()));
    return 1;
  }
  setDmHost(newId);
  EN_SENDLOG_setDMhost(newId.c_str());
  // The wait blocks only this message's thread, but the message keeps its permit for the whole 30
  // seconds, which leaves one fewer for the receive loop. The token query comes after the wait and
  // after both settings have the new id.
  platform::clock().sleepFor(std::chrono::seconds(kTokenRefreshDelaySeconds));
  EN_SENDLOG_queryToken();
  EntUtil_queryNVOV();
  handlerLog(kLogDebug, __LINE__, function, "change server hostid", 0);
  return 1;
}

// One function serves both types and tells them apart by msg_type: 308 is tested with levels 5, 5
// and answered with 309, while 376 is tested with 2, 2 and not answered. A refused level returns 0
// without a reply in either case.
int dealServerHostIDChangeNotify(Recv_Msg* message) {
  constexpr const char* kFunction = "dealServerHostIDChangeNotify";
  if (!message) return 0;
  if (message->msg_type == kRouterHostChange) {
    // Forwarded by the local router, which waits for the answer: level of the message table.
    if (securityRefused(agentState().maxSecurity, message->security, 5, 5)) {
      handlerLog(kLogInfo, __LINE__, kFunction, "request message security level error",
                 message->security);
      return 0;
    }
    ReplyBuffer buffer;
    if (const int made = buffer.create(); made != 0) {
      handlerLog(kLogFatal, __LINE__, kFunction, "cannot alloc messagebuf", made);
      return 0;
    }
    // Sent before the change, because changeHostId can sleep 30 seconds while the local router
    // waits. The result is ignored, so a failed answer does not stop the change.
    answerZero(*message, buffer.get(), kRouterHostChangeReply, message->security);
    return changeHostId(*message, kFunction);
  }
  if (securityRefused(agentState().maxSecurity, message->security, 2, 2)) {
    handlerLog(kLogInfo, __LINE__, kFunction, "request message security level error",
               message->security);
    return 0;
  }
  return changeHostId(*message, kFunction);
}

// Steps 1 to 3 of the agent-level requests: buffer, level exactly 2, version exactly 1.
bool startAgentRequest(Recv_Msg& message, const char* function, ReplyBuffer& buffer) {
  // The buffer is made first, so a caller that gets true can answer at once. A wrong level is
  // answered with an error reply of type 8, a wrong version is only logged; in both cases the
  // caller returns 0 and does no work.
  handlerLog(kLogInfo, __LINE__, function, "step in.", 0);
  if (const int made = buffer.create(); made != 0) {
    handlerLog(kLogFatal, __LINE__, function, "cannot alloc messagebuf", made);
    return false;
  }
  if (message.security != 2) {
    handlerLog(kLogInfo, __LINE__, function, "request message security level error",
               message.security);
    EN_ReplyMsgErr(message.reply, message.recv_buf, kSecurityErrorType, 1, 0);
    return false;
  }
  if (message.msg_version != 1) {
    handlerLog(kLogInfo, __LINE__, function, "wrong message version", message.msg_version);
    return false;
  }
  return true;
}

int dealHandleDMEntityUpdateStatusRequest(Recv_Msg* message) {
  constexpr const char* kFunction = "dealHandleDMEntityUpdateStatusRequest";
  ReplyBuffer buffer;
  if (!message || !startAgentRequest(*message, kFunction, buffer)) return 0;
  answerZero(*message, buffer.get(), 678, 2);
  handlerLog(kLogInfo, __LINE__, kFunction, "[Before product api:EN_entityStatuChanged]", 0);
  // The plug-in hears of the change before it is asked for its status, so the status recorded and
  // reported below is the one after the change.
  ProductPlugin* product = messageProduct();
  if (product && product->entityStatuChanged) product->entityStatuChanged();
  const int status =
      product && product->getProductServiceStatus ? product->getProductServiceStatus() : -1;
  agentState().lastServiceStatus = status;
  const std::string guid = entityValue("ENTITY_guid").value_or("");
  // A status of 0 is reported as 100 and any other as 101, which includes the -1 used when there
  // is no plug-in to ask.
  EN_EntityStatusUpdate(guid.c_str(), status == 0 ? 100 : 101);
  handlerLog(kLogInfo, __LINE__, kFunction, "[After product api:EN_entityStatuChanged]", 0);
  handlerLog(kLogInfo, __LINE__, kFunction, "step out.", 0);
  return 1;
}

// Shared body of requests 4 and 6, which differ only in reply type and log level: 4 is answered
// with 5 and sets level 0, 6 is answered with 7 and sets level -1.
int switchDebugLevel(Recv_Msg* message, const char* function, std::uint16_t replyType, int level) {
  ReplyBuffer buffer;
  if (!message || !startAgentRequest(*message, function, buffer)) return 0;
  answerZero(*message, buffer.get(), replyType, 2);
  handlerLog(kLogInfo, __LINE__, function, "[Before EN_Logger_setLogLevel]", 0);
  EN_Logger_setLogLevel(level);
  handlerLog(kLogInfo, __LINE__, function, "[After EN_Logger_setLogLevel]", 0);
  handlerLog(kLogInfo, __LINE__, function, "step out.", 0);
  return 1;
}

int dealHandleTurnOnDebugRequest(Recv_Msg* message) {
  return switchDebugLevel(message, "dealHandleTurnOnDebugRequest", 5, 0);
}

int dealHandleTurnOffDebugRequest(Recv_Msg* message) {
  return switchDebugLevel(message, "dealHandleTurnOffDebugRequest", 7, -1);
}

}  // namespace

// Must run before messages of these types arrive, since a type without a handler is answered as
// unsupported.
void setNoticeHandlers() {
  setMessageHandler(376, dealServerHostIDChangeNotify);
  setMessageHandler(kRouterHostChange, dealServerHostIDChangeNotify);
  setMessageHandler(677, dealHandleDMEntityUpdateStatusRequest);
  setMessageHandler(4, dealHandleTurnOnDebugRequest);
  setMessageHandler(6, dealHandleTurnOffDebugRequest);
}

}  // namespace vg::agent
