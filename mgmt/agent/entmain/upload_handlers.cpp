// The two uploads to the management server through the local router's file transfer: the
// product's profile package (1211) and the agent's debug log (1053), and the router's file-sent
// result notice (352), which offers a failed transfer of this program once more.
#include "mgmt/agent/entmain/upload_handlers.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <list>
#include <mutex>
#include <optional>
#include <string>

#include "mgmt/agent/common/recv_msg.h"
#include "mgmt/agent/common/router_client.h"
#include "mgmt/agent/common/xml_text.h"
#include "mgmt/agent/entmain/agent_log.h"
#include "mgmt/agent/entmain/agent_state.h"
#include "mgmt/agent/entmain/command_document.h"
#include "mgmt/agent/entmain/handler_support.h"
#include "mgmt/agent/entmain/message_loop.h"
#include "mgmt/agent/entmain/product_plugin.h"
#include "mgmt/agent/entmain/reply_builders.h"
#include "mgmt/agent/entmain/settings.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/agent/sendlog/send_log.h"
#include "mgmt/agent/vocabulary/vocabulary.h"
#include "mgmt/sdk/msgbuf.h"
#include "platform/core/clock.h"
#include "platform/os/system_info.h"

namespace vg::agent {
namespace {

// Answers the two upload requests and follows each transfer to its end. A request passes through
// runUpload, which checks security, acknowledges, waits, asks the router for a server token and
// offers the file with a describing document. Each accepted offer is remembered in the shared,
// locked list of pending transfers; the router's later notice takes its entry out again and, on
// failure, sends the file once more. The handlers take effect once setUploadHandlers has
// registered them.
constexpr std::uint16_t kSecurityErrorType = 8;
constexpr std::uint16_t kProfileUpload = 2501;
constexpr std::uint16_t kDebugLogUpload = 2503;
constexpr const char* kProfileFile = "ProductUI.zip";
constexpr const char* kServerType = "SLF_PRODUCT_KZDQ";
constexpr const char* kServerId = "000000000000-00000000-0000-0000-0000";
constexpr int kTokenQueryTimeoutSeconds = 90;
constexpr std::size_t kRequestCapacity = 40960;
constexpr std::size_t kLineCapacity = 1023;
// A wait of this many seconds is still a 32-bit count of milliseconds.
constexpr std::int64_t kMaxWaitSeconds = 4294967;
// Transfers whose notice never came are forgotten beyond this many.
constexpr std::size_t kMaxPendingTransfers = 256;

// The plug-in's product status (EN_getStatusInfo).
struct ProductStatus {
  int code = 0;
  char version[256] = {};
  int language = 0;
  char setupTime[256] = {};
};

// True only when the plug-in answered 0; a missing plug-in or export counts as -1. The call is
// traced before and after, so one that never returns leaves just the first line.
bool readProductStatus(const char* function, ProductStatus& status) {
  handlerLog(kLogInfo, __LINE__, function, "[Before product api:EN_getStatusInfo]", 0);
  ProductPlugin* product = messageProduct();
  const int result =
      product && product->getStatusInfo
          ? product->getStatusInfo(&status.code, status.version, &status.language, status.setupTime)
          : -1;
  // The plug-in fills a fixed 256-byte array, so the last byte is forced to zero before the
  // version is read as a string.
  status.version[sizeof status.version - 1] = '\0';
  handlerLog(kLogInfo, __LINE__, function, "[After product api:EN_getStatusInfo]", result);
  return result == 0;
}

// The vocabulary lookups are passed straight in and may give null, from which a std::string must
// not be built.
std::string nameOr(const char* name, const char* otherwise = "") {
  return name ? name : otherwise;
}

std::string escaped(const std::string& text) {
  return EN_escapeXMLText(text.c_str());
}

std::string cutLine(const std::string& text) {
  return text.substr(0, kLineCapacity);
}

// Seconds as the handlers wait them: negative is no wait, and the count stays one of 32-bit
// milliseconds.
std::int64_t waitSecondsOf(const std::optional<std::string>& value) {
  // An absent value and "-5" both give 0. "99999999999" is read as INT_MAX and then cut to
  // 4294967, whose 4294967000 milliseconds still fit below 2^32.
  const std::int64_t seconds = value ? settingNumber(*value) : 0;
  return seconds < 0 ? 0 : std::min(seconds, kMaxWaitSeconds);
}

// This program's file transfers that the router took and has not reported on yet, with whether
// each is already the one resend a failed transfer gets.
class PendingTransfers {
 public:
  // New entries go to the back, so when the 257th arrives the oldest is dropped; a failure notice
  // for a dropped transfer then finds no entry and causes no resend.
  void add(const std::string& path, const std::string& destination, bool resend) {
    std::lock_guard guard(m_lock);
    m_entries.push_back({path, destination, resend});
    if (m_entries.size() > kMaxPendingTransfers) m_entries.pop_front();
  }
  // Removes the transfer's newest entry: nullopt when there is none, else whether it was a
  // resend. The newest, because an older entry of the same file may be one whose notice named
  // another path (the router names the copy it made for a client of its own host).
  std::optional<bool> take(const std::string& path, const std::string& destination) {
    std::lock_guard guard(m_lock);
    for (auto entry = m_entries.rbegin(); entry != m_entries.rend(); ++entry) {
      if (entry->path != path || entry->destination != destination) continue;
      const bool resend = entry->resend;
      // A reverse iterator's base() points one element further on, so the iterator is advanced
      // first to erase the very entry found. The flag is copied beforehand because the entry is
      // gone afterwards.
      m_entries.erase(std::next(entry).base());
      return resend;
    }
    return std::nullopt;
  }
  void clear() {
    std::lock_guard guard(m_lock);
    m_entries.clear();
  }

 private:
  // Path and destination together identify a transfer, but they need not be unique: the same file
  // may be offered again while an earlier entry is still waiting.
  struct Entry {
    std::string path;
    std::string destination;
    bool resend;
  };
  std::mutex m_lock;
  std::list<Entry> m_entries;
};

PendingTransfers& pendingTransfers() {
  // Created on first use and never deleted, so it stays valid for threads that still run while
  // static objects are destroyed at exit.
  static auto* transfers = new PendingTransfers;
  return *transfers;
}

// The router call hands over an allocated string, which is copied and then released with
// nv_mp_free. Without a router, or when the conversion fails, the result is empty.
std::string tokenText(const mgmt::BQX_Token* token) {
  const RouterClient* router = messageRouter();
  char* text = nullptr;
  if (!router || !router->tokenToStr || router->tokenToStr(token, &text) != 0 || !text) return {};
  std::string copy = text;
  mgmt::nv_mp_free(text);
  return copy;
}

// Offers the file to the router; on 0 the transfer is remembered for its notice.
int offerFile(const mgmt::BQX_Token* token, const std::string& path, std::uint16_t type,
              mgmt::KHV_MsgbufDesc* body, bool resend) {
  const RouterClient* router = messageRouter();
  const int result =
      router && router->sendFile ? router->sendFile(token, path.c_str(), type, 1, body, 3) : -1;
  // The destination is stored as the token's text because the notice names it as text, and take
  // compares the two strings exactly.
  if (result == 0) pendingTransfers().add(path, tokenText(token), resend);
  return result;
}

// A payload around the document in a new buffer, freed by the caller; null when it cannot be
// made (traced).
mgmt::KHV_MsgbufDesc* newPayload(const char* function) {
  mgmt::KHV_MsgbufDesc* body = nullptr;
  int made = mgmt::KHV_allocMsgbuf(&body, 0);
  if (made == 0) made = mgmt::KHV_clearBuf(body);
  if (made != 0) {
    handlerLog(kLogFatal, __LINE__, function, "cannot alloc messagebuf", made);
    // When clearing fails the buffer already exists, so it is released here; the caller sees null
    // and has nothing to free.
    if (body) mgmt::KHV_freeMsgbuf(body);
    return nullptr;
  }
  return body;
}

// Returns 1 only when the router took the file and 0 for every failure before that. The token is
// borrowed and stays the caller's to free, while the payload buffer is freed on each way out. The
// resend flag goes unchanged into the pending entry.
int sendProductProfile(const mgmt::BQX_Token* token, bool resend) {
  constexpr const char* kFunction = "sendProductProfile";
  mgmt::KHV_MsgbufDesc* body = newPayload(kFunction);
  if (!body) return 0;
  const std::string guid = entityValue("ENTITY_guid").value_or("");
  ProductStatus status;
  if (!readProductStatus(kFunction, status)) {
    mgmt::KHV_freeMsgbuf(body);
    return 0;
  }
  char menu[10] = {};
  ProductPlugin* product = messageProduct();
  const int menuResult =
      product && product->getCurrentMenuVersion ? product->getCurrentMenuVersion(menu) : -1;
  // On failure the default replaces whatever the plug-in may have written, since strncpy also
  // fills the rest of the array with zeros.
  if (menuResult != 0) std::strncpy(menu, "1.0", sizeof menu);
  menu[sizeof menu - 1] = '\0';
  handlerLog(kLogDebug, __LINE__, kFunction,
             formatText("[szMenuBuf=%s, length of szMenuBuf=%d]", menu,
                        static_cast<int>(std::strlen(menu))),
             menuResult);
  const std::string productType = nameOr(EN_productCodeToName(status.code));
  const std::string document =
      "<?xml version='1.0' encoding='UTF-8'?>\n<Document SrcType='" + escaped(productType) +
      "' SrcID='" + escaped(guid) + "' DstType='" + kServerType + "' DstID='" + kServerId +
      "' Version='2.0'>\n<MSG Type='SC_UPLOAD_FILE_PRODUCT_UI_REQUEST'>\n"
      "<P Name='ProductVersion' Value='" +
      escaped(status.version) +
      "'/>\n"
      "<P Name='ProductLanguage' Value='" +
      escaped(nameOr(EN_languageCodeToName(status.language))) + "'/>\n<P Name='Filename' Value='" +
      kProfileFile + "'/>\n<P Name='MenuVersion' Value='" + escaped(menu) +
      "'/>\n</MSG>\n</Document>\n";
  handlerLog(kLogDebug, __LINE__, kFunction, document, 0);
  int result = -1;
  // The document is cut to 40959 bytes, one below the capacity. If the payload cannot be built,
  // result stays -1 and nothing is offered.
  if (putCommandPayload(body, productType, guid, document.substr(0, kRequestCapacity - 1))) {
    // The file name at the end of this path is what the notice handler later looks for to
    // recognise a profile transfer.
    const std::string path = cutLine(agentState().entMainPath + "/" + kProfileFile);
    result = offerFile(token, path, kProfileUpload, body, resend);
    if (result != 0) {
      handlerLog(kLogInfo, __LINE__, kFunction,
                 formatText("Cannot send product profile[%s] to server", path.c_str()), result);
      handlerLog(kLogDebug, __LINE__, kFunction, "EN_SEND_PROFILE_ERROR", result);
    } else {
      handlerLog(kLogDebug, __LINE__, kFunction, "EN_SEND_PROFILE_SUCCESS", 0);
    }
  }
  mgmt::KHV_freeMsgbuf(body);
  return result == 0 ? 1 : 0;
}

// Builds its document like the profile upload but returns 1 on every path, so a refusal by the
// router shows only in the log. The token is borrowed here too.
int sendDebugFile(const mgmt::BQX_Token* token, bool resend) {
  constexpr const char* kFunction = "sendDebugFile";
  mgmt::KHV_MsgbufDesc* body = newPayload(kFunction);
  if (!body) return 1;
  const std::string logName = entityValue("LOG_filename").value_or("Agent_debug.log");
  const std::string guid = entityValue("ENTITY_guid").value_or("");
  ProductStatus status;
  if (!readProductStatus(kFunction, status)) {
    mgmt::KHV_freeMsgbuf(body);
    return 1;
  }
  const std::string productType = nameOr(EN_productCodeToName(status.code));
  const std::string document =
      "<?xml version='1.0' encoding='UTF-8'?>\n" +
      cutLine("<Document SrcType='" + escaped(productType) + "' SrcID='" + escaped(guid) +
              "' DstType='" + kServerType + "' DstID='" + kServerId + "' Version='2.0'>\n") +
      "<MSG Type='MU_DEBUG_LOG_FILE_NOTIFICATION_REQUEST'>\n"
      "<P Name='TargetGroup' Value='Agent'/>\n<P Name='Total' Value='1'/>\n"
      "<P Name='SequenceNumber' Value='1'/>\n" +
      cutLine("<P Name='DebugLogSessionID' Value='" + escaped(guid) + "'/>\n") +
      cutLine("<P Name='Filename' Value='" + escaped(logName) + "'/>\n") + "</MSG>\n</Document>\n";
  handlerLog(kLogDebug, __LINE__, kFunction, document, 0);
  if (putCommandPayload(body, productType, guid, document)) {
    // The path offered comes from the logger itself, while the name inside the document comes from
    // the LOG_filename setting. The notice handler compares against this same logger path.
    const char* logFile = EN_Logger_getLogFileName();
    const int result = offerFile(token, logFile ? logFile : "", kDebugLogUpload, body, resend);
    if (result != 0)
      handlerLog(kLogInfo, __LINE__, kFunction, "Cannot send debug log file to server", result);
  }
  mgmt::KHV_freeMsgbuf(body);
  return 1;
}

// The local time and time zone of the event-tracking log.
struct LocalTime {
  std::string text;     // "%Y-%m-%d %X"
  int zoneMinutes = 0;  // UTC minus local standard time
  int daylight = 0;
};

LocalTime localTimeNow() {
  ::tzset();
  const std::time_t now = std::chrono::system_clock::to_time_t(platform::clock().now());
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[80] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %X", &local);
  // timezone counts seconds west of UTC and ignores summer time: a zone five hours behind gives
  // 18000 / 60 = 300 all year, with daylight turning to 1 in summer. A negative tm_isdst, meaning
  // unknown, counts as 0.
  return {text, static_cast<int>(::timezone / 60), local.tm_isdst > 0 ? 1 : 0};
}

// An absent tracking ID is passed on as null, not as an empty text. The computer name and time are
// locals, so their pointers hold only until the call returns.
void sendTrackingLog(const ProductStatus& status, const std::string& description,
                     const std::optional<std::string>& trackingId, const char* commandName,
                     const char* commandStatus) {
  const std::string computer = platform::computerName().valueOr("");
  const LocalTime time = localTimeNow();
  EN_SENDLOG_sendEventTrackingLog(
      status.code, computer.c_str(), status.version, 4, status.language, 1, 10, time.text.c_str(),
      time.zoneMinutes, time.daylight, 0, 10, 0x4000001, description.c_str(),
      trackingId ? trackingId->c_str() : nullptr, commandName, commandStatus, nullptr, nullptr);
}

// Holds what differs between the two requests, so that both run through runUpload; a registered
// handler receives only the message, hence one small wrapper for each kind.
struct UploadKind {
  std::uint16_t requestId;
  std::uint16_t replyId;
  const char* handlerName;
  int threshold;  // the security rule's pair
  int required;
  std::uint16_t replySecurity;
  bool debugLog;
};

constexpr UploadKind kProfile{1211, 1212, "dealUploadProfileRequest", 0, 0, 0, false};
constexpr UploadKind kDebugLog{1053, 1054, "dealGetDebugFileRequest", 5, 5, 5, true};

// Returns 0 when the request is stopped before a token is at hand and 1 once the upload was
// attempted, even if the router refused the file. Both waits happen on the calling thread.
int runUpload(Recv_Msg* message, const UploadKind& kind) {
  const char* function = kind.handlerName;
  if (!message) return 0;
  ReplyBuffer reply;
  // The reply buffer is made before any check because the security refusal and the document reader
  // both need it to answer.
  if (const int made = reply.create(); made != 0) {
    handlerLog(kLogFatal, __LINE__, function, "cannot alloc messagebuf", made);
    return 0;
  }
  if (securityRefused(agentState().maxSecurity, message->security, kind.threshold, kind.required)) {
    handlerLog(kLogInfo, __LINE__, function, "request message security level error",
               message->security);
    EN_ReplyMsgErr(message->reply, reply.get(), kSecurityErrorType, 1, 0);
    return 0;
  }
  CommandDocument document;
  if (!document.read(*message, reply.get(), kind.requestId, kRequestCapacity, function)) return 0;
  const std::int64_t waitingTime = waitSecondsOf(document.parameter("WaitingTime"));
  // Duration is read only for the debug log; the profile upload has no second wait.
  const std::int64_t duration = kind.debugLog ? waitSecondsOf(document.parameter("Duration")) : 0;
  const std::optional<std::string> trackingId = document.parameter("ELF_TrackingID");

  const std::string guid = entityValue("ENTITY_guid").value_or("");
  ProductStatus status;
  if (!readProductStatus(function, status)) return 0;
  const std::string productType = nameOr(EN_productCodeToName(status.code));
  const std::string acknowledgement =
      replyDocument(productType, guid, nameOr(EN_commandIDToName(kind.replyId)), 0);
  handlerLog(kLogDebug, __LINE__, function, acknowledgement, 0);
  const RouterClient* router = messageRouter();
  // Kept in a local because the message gives up its handle on the next line, before the call that
  // spends it, so that no later code can use it twice.
  mgmt::MR_ReplyHandle* handle = message->reply;
  message->reply = nullptr;  // MR_reply spends the handle whatever its result
  const int replied =
      putCommandPayload(reply.get(), productType, guid, acknowledgement) && router && router->reply
          ? router->reply(handle, kind.replyId, 1, reply.get(), 1, kind.replySecurity)
          : -1;
  // A failed acknowledgement is only traced; the upload goes ahead regardless.
  if (replied != 0)
    handlerLog(kLogInfo, __LINE__, function, "Cannot MR_reply() to sender", replied);

  // The acknowledgement has gone out by now, so the sender is not held for a wait that may last up
  // to 4294967 seconds, about 49 days.
  platform::clock().sleepFor(std::chrono::seconds(waitingTime));
  if (kind.debugLog) {
    // The level is raised before the second wait so that the log collects debug lines meanwhile:
    // with a Duration of 60, a minute of detail precedes the upload.
    EN_Logger_setLogLevel(kLogDebug);
    platform::clock().sleepFor(std::chrono::seconds(duration));
  }
  // Read after the waits, so the token is requested for the host in force at upload time and not
  // for the one at the time of the request.
  const std::string host = currentDmHost();
  int serverResult = 0;
  mgmt::BQX_Token* token = nullptr;
  const int queried = router && router->queryToken
                          ? router->queryToken(host.c_str(), kServerType, kTokenQueryTimeoutSeconds,
                                               &serverResult, &token)
                          : -1;
  // Three things must hold: the call worked, the server's own result code is 0, and a token came
  // back. The trace reduces the call's result to 1 or 0 but shows the server's code as it is.
  if (queried != 0 || serverResult != 0 || !token) {
    handlerLog(
        kLogFatal, __LINE__, function,
        formatText(kind.debugLog ? "MR_queryToken(KZDQ_SC_ID) failed,ret=[%d]. result_code=[%d]"
                                 : "MR_queryToken(KZDQ_SC_ID) failed, cannot send profile. "
                                   "ret=[%d]. result_code=[%d]",
                   queried != 0 ? 1 : 0, serverResult),
        0);
    // A token can be present even though a result code reports failure, so it is released here as
    // well.
    if (token && router->freeToken) router->freeToken(token);
    return 0;
  }
  if (kind.debugLog) {
    sendDebugFile(token, false);
    sendTrackingLog(status, "send debug log", trackingId, "MU_CMD_GET_DEBUG_LOG_REQUEST",
                    "CTS_Success");
  } else {
    const bool sent = sendProductProfile(token, false) != 0;
    sendTrackingLog(status, agentState().sendProfileText, trackingId,
                    "EN_CMD_GET_PRODUCT_PROFILE_REQUEST", sent ? "CTS_Success" : "CTS_Failure");
  }
  // The one release on the successful path; the send functions and the pending list keep no
  // pointer to the token, only its text.
  if (router->freeToken) router->freeToken(token);
  return 1;
}

int dealUploadProfileRequest(Recv_Msg* message) {
  return runUpload(message, kProfile);
}

int dealGetDebugFileRequest(Recv_Msg* message) {
  return runUpload(message, kDebugLog);
}

// Takes the next string from the message body, so calls must follow the order of the fields. True
// needs both a good result and a string; the allocated copy is released either way.
bool readString(mgmt::KHV_MsgbufDesc* body, std::string& text) {
  char* copy = nullptr;
  const int read = body ? mgmt::KHV_getBufString(&copy, body) : -1;
  if (copy) text = copy;
  mgmt::nv_mp_free(copy);
  return read == 0 && copy;
}

}  // namespace

// Returns 0 for a notice it cannot accept or read and 1 for one it dealt with, even when nothing
// is sent again. A first failure finds an entry with resend false and sends once more, which
// records a new entry with resend true; if that fails too, the entry found ends the matter.
int dealFileSentResultNotify(Recv_Msg* message) {
  constexpr const char* kFunction = "dealFileSentResultNotify";
  const RouterClient* router = messageRouter();
  if (!message || !router) return 0;
  // Only the local router reports on this program's transfers.
  if (!isLocalRouter(*router, message->sender)) {
    handlerLog(kLogInfo, __LINE__, kFunction, "file result notice not from the local router", 0);
    return 0;
  }
  std::int32_t result = 0;
  std::string path, destination;
  // The fields are read in their order in the message, result, path, then destination, and the
  // first failure skips the rest.
  if (!message->recv_buf || mgmt::KHV_getBufInt4(&result, message->recv_buf) != 0 ||
      !readString(message->recv_buf, path) || !readString(message->recv_buf, destination)) {
    handlerLog(kLogInfo, __LINE__, kFunction, "request message format error", 0);
    return 0;
  }
  if (result == 0) {
    handlerLog(kLogDebug, __LINE__, kFunction,
               formatText("previous (%s) file sent success", path.c_str()), 0);
    // The answer is not needed; the call just removes the finished transfer so that it takes no
    // place in the bounded list.
    pendingTransfers().take(path, destination);
    return 1;
  }
  handlerLog(kLogDebug, __LINE__, kFunction,
             formatText("previous (%s) file sent error, try to resend", path.c_str()), result);
  mgmt::BQX_Token* token = nullptr;
  // Both resends need a token, so the text is converted before the entry is taken; if that fails,
  // the entry stays in the list.
  if (!router->strToToken || router->strToToken(destination.c_str(), &token) == -1 || !token) {
    handlerLog(kLogDebug, __LINE__, kFunction,
               "cannot translate token string to correct token format", 0);
    return 0;
  }
  const char* logFile = EN_Logger_getLogFileName();
  // The log is matched by its whole path, the profile by its file name anywhere in the path. The
  // log is tested first, so its path is never taken for a profile.
  const bool debugLog = logFile && path == logFile;
  const bool profile = !debugLog && path.find(kProfileFile) != std::string::npos;
  // An unknown file leaves the pending list untouched. For a known one, the next condition removes
  // the entry while asking about it, so a repeated notice cannot trigger a second resend from the
  // same entry.
  if (!debugLog && !profile) {
    handlerLog(kLogInfo, __LINE__, kFunction, formatText("unknown file result (%s)", path.c_str()),
               0);
  } else if (const std::optional<bool> resent = pendingTransfers().take(path, destination);
             !resent || *resent) {
    // Not one of this program's transfers, or already its one resend.
    handlerLog(kLogInfo, __LINE__, kFunction, formatText("no resend of (%s)", path.c_str()),
               resent ? 1 : 0);
  } else if (debugLog) {
    // The resend builds its document anew from the current settings and product status; nothing of
    // the first payload was kept.
    sendDebugFile(token, true);
  } else {
    sendProductProfile(token, true);
  }
  // Every branch above ends here, so the converted token is released whether or not a file was
  // sent.
  if (router->freeToken) router->freeToken(token);
  return 1;
}

// A failure notice that arrives afterwards for an earlier transfer finds no entry and is not
// answered with a resend.
void forgetPendingTransfers() {
  pendingTransfers().clear();
}

// The numbers 1211 and 1053 must match the requestId of kProfile and kDebugLog, which runUpload
// hands to the document reader.
void setUploadHandlers() {
  setMessageHandler(1211, dealUploadProfileRequest);
  setMessageHandler(1053, dealGetDebugFileRequest);
  setMessageHandler(352, dealFileSentResultNotify);
}

}  // namespace vg::agent
