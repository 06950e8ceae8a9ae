// The send-log library's state.
#include "mgmt/agent/sendlog/send_log.h"

#include <climits>
#include <mutex>
#include <string>

#include "mgmt/agent/common/recv_msg.h"

#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "platform/core/text.h"

namespace vg::agent {
namespace {

// Holds the send-log library's settings and passes the real work on to EntUtil. The setters store
// into one state object under its mutex. The token query and the command reader translate
// arguments or codes around a single EntUtil call. An event-tracking log goes through a handler
// that is created, filled, sent and freed within one call.
constexpr const char* kSource = "AgentSDK\\SendLog\\SendLog";
constexpr std::size_t kHostMax = 1023;

struct SendLogState {
  std::mutex lock;
  bool started = false;
  std::string host;
  int maxSecurity = 5;
};

// The object is made on first use, which the language guards against racing threads, and is never
// deleted. Calls made while the process shuts down therefore still find a valid mutex.
SendLogState& state() {
  static SendLogState* instance = new SendLogState();
  return *instance;
}

}  // namespace

extern "C" {

VG_EXPORT int EN_SENDLOG_initial() {
  std::lock_guard guard(state().lock);
  state().started = true;
  EN_Logger_write(kLogDebug, kSource, __LINE__, "EN_SENDLOG_initial", "started", 0);
  return 0;
}

VG_EXPORT int EN_SENDLOG_deinitial() {
  std::lock_guard guard(state().lock);
  state().started = false;
  EN_Logger_write(kLogDebug, kSource, __LINE__, "EN_SENDLOG_deinitial", "stopped", 0);
  return 0;
}

VG_EXPORT int EN_SENDLOG_setDMhost(const char* host) {
  if (!host) return -1;
  std::lock_guard guard(state().lock);
  // The host is copied, so the caller keeps its own text. A longer one is shortened, not refused:
  // 1500 bytes are stored as the first 1023.
  state().host.assign(host, std::char_traits<char>::length(host) > kHostMax
                                ? kHostMax
                                : std::char_traits<char>::length(host));
  const std::string text = "DM host=" + state().host;
  EN_Logger_write(kLogDebug, kSource, __LINE__, "EN_SENDLOG_setDMhost", text.c_str(), 0);
  return 0;
}

VG_EXPORT int EN_SENDLOG_setMaxSecurity(int level) {
  // A refused level leaves the stored one as it was; 5 is accepted, 6 is not.
  if (level < 0 || level > 5) return -1;
  std::lock_guard guard(state().lock);
  state().maxSecurity = level;
  EN_Logger_write(kLogDebug, kSource, __LINE__, "EN_SENDLOG_setMaxSecurity", "MaxSecurity", level);
  return 0;
}

VG_EXPORT int EN_SENDLOG_queryToken() {
  constexpr int kEntityPurged = -533;
  constexpr int kMustRegister = -2207;
  const int result = EntUtil_queryNVOV();
  // The log line keeps the query's own code, so -533 can still be seen there when the caller gets
  // -2207. Other codes, 0 included, are returned unchanged.
  EN_Logger_write(kLogDebug, kSource, __LINE__, "EN_SENDLOG_queryToken", "EntUtil_queryNVOV",
                  result);
  return result == kEntityPurged ? kMustRegister : result;
}

VG_EXPORT int EN_SENDLOG_getCommand(char* text, std::size_t capacity, mgmt::KHV_MsgbufDesc* body) {
  if (!text || capacity == 0 || !body) return -1;
  Recv_Msg message;
  // The message only points at the caller's body for the length of this call.
  message.recv_buf = body;
  // The reader takes the buffer size as an int, so a larger capacity is lowered to INT_MAX; a
  // plain cast could turn it negative.
  int length = capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity);
  const int result = EN_getCommandFromMsgBuf(nullptr, text, &length, &message);
  EN_Logger_write(kLogDebug, kSource, __LINE__, "EN_SENDLOG_getCommand", "command document",
                  result);
  return result;
}

VG_EXPORT int EN_SENDLOG_sendEventTrackingLog(
    int productCode, const char* computerName, const char* productVersion, int platform,
    int language, int severity, int component, const char* generationTime, int timeZone,
    int daylightSaving, int reasonCode, int reasonCodeSource, int eventType,
    const char* description, const char* trackingId, const char* commandName,
    const char* commandStatus, EN_SENDLOG_Callback callback, void* user) {
  constexpr const char* kFunction = "EN_SENDLOG_sendEventTrackingLog";
  EN_LogHandler* handler = EN_CreateHandler(productCode);
  if (!handler) {
    EN_Logger_write(kLogFatal, kSource, __LINE__, kFunction, "cannot create log handler", -1);
    return -1;
  }
  // A null text becomes an empty one before the conversion. The results are kept in named strings,
  // so the pointers handed over below stay valid until the handler has been sent and freed.
  const auto wide = [](const char* text) { return platform::toUtf16(text ? text : ""); };
  const std::u16string computer = wide(computerName), version = wide(productVersion),
                       time = wide(generationTime), what = wide(description),
                       tracking = wide(trackingId), command = wide(commandName),
                       status = wide(commandStatus),
                       reason = reasonCode != 0 ? platform::toUtf16(std::to_string(reasonCode))
                                                : std::u16string();
  // Reason code 0 passes a null pointer, which is how the field is left out; 7 would pass the text
  // "7".
  int result = EN_generateEventTrackingLogEX(
      handler, computer.c_str(), version.c_str(), platform, language, time.c_str(), timeZone,
      daylightSaving, severity, component, reasonCode != 0 ? reason.c_str() : nullptr,
      reasonCodeSource, eventType, what.c_str(), tracking.c_str(), command.c_str(), status.c_str(),
      callback, user);
  // Sending is tried only when the log was generated, so the result is the first failing code. The
  // handler is freed on both paths.
  if (result == 0) result = EN_sendEventTrackingLogWithHandle(handler);
  EN_FreeHandler(handler);
  EN_Logger_write(kLogDebug, kSource, __LINE__, kFunction, "event-tracking log sent", result);
  return result;
}

}  // extern "C"

}  // namespace vg::agent
