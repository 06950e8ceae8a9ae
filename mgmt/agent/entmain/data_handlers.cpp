// The data, generic-command and Beacon requests: handed straight to the plug-in, without the
// command frame's parse and document store.
#include "mgmt/agent/entmain/data_handlers.h"

#include <cstdint>
#include <string>
#include <vector>

#include "mgmt/agent/common/recv_msg.h"
#include "mgmt/agent/entmain/agent_log.h"
#include "mgmt/agent/entmain/agent_state.h"
#include "mgmt/agent/entmain/command_queue.h"
#include "mgmt/agent/entmain/handler_support.h"
#include "mgmt/agent/entmain/message_loop.h"
#include "mgmt/agent/entmain/product_plugin.h"
#include "mgmt/agent/entmain/reply_builders.h"
#include "mgmt/agent/entmain/settings.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "platform/core/text.h"

namespace vg::agent {
namespace {

// Answers five kinds of request by passing their payload to the product plug-in. Each handler goes
// through startHandler for the buffer, the security check and the reply source, then copies its
// data out of the message. The get-data handler calls the plug-in before it replies, because the
// reply carries the result; the others acknowledge first and call the plug-in afterwards. The two
// Beacon handlers share runBeacon, which can put the command into the command queue instead of
// calling the plug-in on the spot.
constexpr std::uint16_t kFormatErrorType = 1;
constexpr std::uint16_t kSecurityErrorType = 8;
// Room for a command document, 40 * 1024 bytes.
constexpr std::size_t kDocumentCapacity = 40960;
// Counted in char16_t units, not bytes, as the array in waitingTimeOf is.
constexpr std::uint32_t kWaitingTimeCapacity = 128;

// Steps every handler of this family shares: its buffer, the security rule (1, 0) and the reply
// source. False (after any answer) when the handler ends there.
bool startHandler(Recv_Msg& message, const char* function, ReplyBuffer& buffer,
                  ReplySource& source) {
  // Without a buffer the handler ends with no reply; a security refusal below does send an error
  // reply.
  if (const int made = buffer.create(); made != 0) {
    handlerLog(kLogFatal, __LINE__, function, "cannot alloc messagebuf", made);
    return false;
  }
  if (securityRefused(agentState().maxSecurity, message.security, 1, 0)) {
    handlerLog(kLogInfo, __LINE__, function, "request message security level error",
               message.security);
    EN_ReplyMsgErr(message.reply, message.recv_buf, kSecurityErrorType, 1, 0);
    return false;
  }
  // Set only on the way to true, so a caller must not use the source after false.
  source = replySource(function);
  return true;
}

// The command document of the body, with its NUL, when it fits the family's room.
bool commandDocument(Recv_Msg& message, std::vector<char>& document) {
  // Zero-filled so that the text has an end even before anything is copied in.
  document.assign(kDocumentCapacity, '\0');
  int length = static_cast<int>(kDocumentCapacity);
  if (EN_getCommandFromMsgBuf(nullptr, document.data(), &length, &message) == 0) return true;
  // Wipes whatever a failed copy left behind. runBeacon goes on after a failure and reads the
  // buffer as a C string, which is then empty.
  document.assign(kDocumentCapacity, '\0');
  return false;
}

int dealGetDataRequest(Recv_Msg* message) {
  constexpr const char* kFunction = "dealGetDataRequest";
  ReplyBuffer buffer;
  ReplySource source;
  if (!message || !startHandler(*message, kFunction, buffer, source)) return 0;
  std::string dataId;
  EN_CopyDataIDFromMsgBuf(message->recv_buf, dataId);
  std::uint32_t blobLength = 0;
  char* replyDocument = nullptr;
  void* blob = nullptr;
  ProductPlugin* product = messageProduct();
  handlerLog(kLogInfo, __LINE__, kFunction, "[Before product api:EN_getData_Request]", 0);
  // A missing plug-in or export gives -1. The code only reaches the log: the reply goes out either
  // way, with an empty document and no blob if the plug-in set neither.
  const int code = product && product->getDataRequest
                       ? product->getDataRequest(dataId.c_str(), &blobLength, &replyDocument, &blob)
                       : -1;
  handlerLog(kLogInfo, __LINE__, kFunction, "[After product api:EN_getData_Request]", code);
  if (!blob) blobLength = 0;  // no bytes to read behind a length
  // Must stay ahead of the loop below, since it reads both plug-in buffers that the loop gives
  // back.
  const int replied = EN_SendOVGetDataMsgReply(
      message->reply, source.productType, source.entityGuid, replyDocument ? replyDocument : "",
      dataId, blobLength, static_cast<const unsigned char*>(blob));
  if (replied != 0)
    handlerLog(kLogInfo, __LINE__, kFunction, "Can not MR_reply() to sender", replied);
  // The plug-in handed out these buffers, so they go back through its own freeBuf and not through
  // the agent's free. A pointer that is still null is skipped.
  for (void* owned : {static_cast<void*>(replyDocument), blob}) {
    handlerLog(kLogInfo, __LINE__, kFunction, "[Before product api:EN_freeBuf]", 0);
    if (owned && product && product->freeBuf) product->freeBuf(owned);
    handlerLog(kLogInfo, __LINE__, kFunction, "[After product api:EN_freeBuf]", 0);
  }
  return 1;
}

int dealSetDataRequest(Recv_Msg* message) {
  constexpr const char* kFunction = "dealSetDataRequest";
  ReplyBuffer buffer;
  ReplySource source;
  if (!message || !startHandler(*message, kFunction, buffer, source)) return 0;
  std::string dataId, document;
  std::uint32_t blobLength = 0;
  std::vector<unsigned char> blob;
  const int copied = EN_CopyBlobFromMsgBuf(message->recv_buf, dataId, document, blobLength, blob);
  // Trusts the bytes held over the length reported: if the message says 100 but 60 bytes were
  // copied, the length becomes 60, so the plug-in is not told to read past the vector.
  if (blob.size() != blobLength) blobLength = static_cast<std::uint32_t>(blob.size());
  handlerLog(
      kLogInfo, __LINE__, kFunction,
      formatText("Request Message from OV[%s].[Blob length=%u]", document.c_str(), blobLength),
      copied);
  std::string replyDocument;
  // Acknowledges with result 0 before the plug-in runs, so the sender does not learn the plug-in's
  // own code; that one is only logged.
  const int replied = EN_SendOVSetDataMsgReply(message->reply, source.productType,
                                               source.entityGuid, replyDocument, 0);
  if (replied != 0)
    handlerLog(kLogInfo, __LINE__, kFunction, "Can not MR_reply() to sender", replied);
  ProductPlugin* product = messageProduct();
  handlerLog(kLogInfo, __LINE__, kFunction, "[Before product api:EN_setData_Request]", 0);
  // The plug-in borrows these pointers for the call alone, as they belong to locals here. An empty
  // blob is passed as null together with length 0.
  const int code = product && product->setDataRequest
                       ? product->setDataRequest(dataId.c_str(), blobLength, document.c_str(),
                                                 blob.empty() ? nullptr : blob.data())
                       : -1;
  handlerLog(kLogInfo, __LINE__, kFunction,
             formatText("EN_setData_Request(DataID=%s, BlobLength=%u, RequestXML=%s)",
                        dataId.c_str(), blobLength, document.c_str()),
             code);
  return 1;
}

// The document is read before any answer, so that the request gets exactly one: the format
// error, or the acknowledgement.
int dealHandleGenericCommandRequest(Recv_Msg* message) {
  constexpr const char* kFunction = "dealHandleGenericCommandRequest";
  ReplyBuffer buffer;
  ReplySource source;
  if (!message || !startHandler(*message, kFunction, buffer, source)) return 0;
  std::vector<char> document;
  if (!commandDocument(*message, document)) {
    handlerLog(kLogInfo, __LINE__, kFunction, "request message format error", 0);
    EN_ReplyMsgErr(message->reply, message->recv_buf, kFormatErrorType, 1, 1);
    return 0;
  }
  std::string replyDocument;
  const int replied = EN_SendGenericCommandReply(message->reply, source.productType,
                                                 source.entityGuid, replyDocument);
  if (replied != 0)
    handlerLog(kLogInfo, __LINE__, kFunction, "Can not MR_reply() to sender", replied);
  handlerLog(kLogDebug, __LINE__, kFunction, "Before EN_handleGenericCommand", 0);
  handlerLog(kLogDebug, __LINE__, kFunction, document.data(), 0);
  ProductPlugin* product = messageProduct();
  // The request is already acknowledged at this point, so when the plug-in or its export is
  // missing the command is passed over without a further answer.
  if (product && product->handleGenericCommand) product->handleGenericCommand(document.data());
  handlerLog(kLogDebug, __LINE__, kFunction, "After EN_handleGenericCommand", 0);
  return 1;
}

// What differs between starting and stopping a Beacon, so that runBeacon can hold one flow for
// both. requestId has two uses: it is looked up among the queued commands and becomes the
// CommandID of a queued record.
struct BeaconFamily {
  std::uint16_t requestId;
  const char* handlerName;
  int (*reply)(mgmt::MR_ReplyHandle*& reply, const std::string& sourceType,
               const std::string& sourceId, int result);
  const char* beforeTrace;
  const char* afterTrace;  // null: none
  bool start;
};

// The decimal value of the document's WaitingTime parameter; 0 when absent or no number.
int waitingTimeOf(const char* document, int& lookup) {
  // Zeroed because the conversion below takes the text up to the first NUL.
  char16_t value[kWaitingTimeCapacity] = {};
  std::uint32_t length = kWaitingTimeCapacity;
  lookup = EN_LookUpParameter(document, u"WaitingTime", value, &length);
  return lookup == 0 ? settingNumber(platform::toUtf8(std::u16string_view(value))) : 0;
}

int runBeacon(Recv_Msg* message, const BeaconFamily& family) {
  const char* function = family.handlerName;
  if (message) handlerLog(kLogInfo, __LINE__, function, "step in.", 0);
  ReplyBuffer buffer;
  ReplySource source;
  if (!message || !startHandler(*message, function, buffer, source)) return 0;
  std::vector<char> document;
  // Unlike the generic command, a body that cannot be copied does not end the request: it goes on
  // with an empty document and waiting time 0.
  const bool copied = commandDocument(*message, document);
  handlerLog(kLogInfo, __LINE__, function,
             std::string("Received command XML string") + document.data(), 0);
  // Stays -1 when no lookup took place; it is used for the trace of the queued path only.
  int lookup = -1;
  const int waitingTime = copied ? waitingTimeOf(document.data(), lookup) : 0;

  const AgentState& state = agentState();
  const int mark = state.queuedCommands.count(family.requestId) ? 1 : 0;
  handlerLog(kLogDebug, __LINE__, function,
             formatText("Support command id[%d] = %d", family.requestId, mark), mark);
  // Both conditions are needed: the queue is switched on and this request ID is listed. With 2111
  // listed and 2113 not, a start is queued while a stop goes straight to the plug-in.
  if (state.queueOn && mark == 1) {
    cmdParms record;
    record.CommandID = family.requestId;
    record.WaitingTime = waitingTime;
    // An empty document leaves the field null. The record needs its own copy because the vector
    // dies with this call, while the queue may hold the record much longer.
    if (document[0] != '\0') record.strCommandXML = copyCommandText(document.data());
    handlerLog(kLogDebug, __LINE__, function,
               formatText("CommandID=%d, WaitingTime=%d, szCommandXML='%s'", family.requestId,
                          waitingTime, document.data()),
               copied ? lookup : -1);
    // Acknowledged only once the queue has taken the record. On either result push has zeroed it,
    // so there is nothing to release here.
    if (pushToQueue(record) == 0) {
      const int replied = family.reply(message->reply, source.productType, source.entityGuid, 0);
      if (replied != 0)
        handlerLog(kLogInfo, __LINE__, function, "Can not MR_reply() to sender", replied);
    }
    return 1;
  }
  // Direct path: the acknowledgement goes out before the plug-in call, so its result 0 says
  // nothing about how the Beacon itself fares.
  const int replied = family.reply(message->reply, source.productType, source.entityGuid, 0);
  if (replied != 0)
    handlerLog(kLogInfo, __LINE__, function, "Can not MR_reply() to sender", replied);
  handlerLog(kLogInfo, __LINE__, function, family.beforeTrace, 0);
  ProductPlugin* product = messageProduct();
  // Picks the export by family and yields null when there is no plug-in or it lacks the export;
  // the call is then left out.
  const auto call = family.start ? (product ? product->startBeacon : nullptr)
                                 : (product ? product->stopBeacon : nullptr);
  if (call) call(waitingTime, document.data());
  if (family.afterTrace) handlerLog(kLogInfo, __LINE__, function, family.afterTrace, 0);
  handlerLog(kLogInfo, __LINE__, function, "step out.", 0);
  return 1;
}

const BeaconFamily kStartBeacon{2111,
                                "dealHandleStartBeacon",
                                EN_SendOVStartBeaconReply,
                                "[Before product api:EN_startBeacon]",
                                nullptr,
                                true};
const BeaconFamily kStopBeacon{2113,
                               "dealHandleStopBeacon",
                               EN_SendOVStopBeaconReply,
                               "[Before product api:EN_stopBeacon]",
                               "[After product api:EN_stopBeacon]",
                               false};

int dealHandleStartBeacon(Recv_Msg* message) {
  return runBeacon(message, kStartBeacon);
}
int dealHandleStopBeacon(Recv_Msg* message) {
  return runBeacon(message, kStopBeacon);
}

}  // namespace

// Has to run before messages are received; EntitySession::run does it before it connects to the
// router. The IDs 2111 and 2113 must agree with those in kStartBeacon and kStopBeacon.
void setDataHandlers() {
  setMessageHandler(2105, dealGetDataRequest);
  setMessageHandler(2107, dealSetDataRequest);
  setMessageHandler(2109, dealHandleGenericCommandRequest);
  setMessageHandler(2111, dealHandleStartBeacon);
  setMessageHandler(2113, dealHandleStopBeacon);
}

}  // namespace vg::agent
