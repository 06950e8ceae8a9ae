// The command document store and the command document of a received message.
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "mgmt/agent/common/recv_msg.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/entutil/library_state.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/sdk/msgbuf.h"

namespace vg::agent {
namespace {

// Returned with the size needed, NUL included, in *length, so that a caller can tell a short
// buffer from the plain -1 failures and ask again.
constexpr int kBufferTooSmall = -2301;
constexpr int kScratchField = 80;

// Byte-wise order of the keys (std::string compares as unsigned bytes).
std::map<std::string, std::string>& commandStore() {
  // Created on first use and not destroyed, so a thread still running while the process exits does
  // not meet a destroyed map. The lock below is kept the same way.
  static auto* store = new std::map<std::string, std::string>;
  return *store;
}

// The store's own lock: the library's locks exist only after a start with "DM_Activate", while
// the store serves the agent's handler threads and the plug-in's in every case.
std::mutex& commandLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// Reads one text of the body into an 80-byte field: -1 when it is 80 characters or longer.
int readScratchText(mgmt::KHV_MsgbufDesc* buffer) {
  // The copy call is given no size, so this test is what keeps it inside the field: 79 characters
  // and the NUL fill the 80 bytes exactly.
  const int length = mgmt::KHV_getStringLen(buffer);
  if (length < 0) return length;
  if (length >= kScratchField) return -1;
  char scratch[kScratchField];
  return mgmt::KHV_copyBufString(scratch, buffer);
}

}  // namespace

extern "C" {

// Takes the body in its fixed order: total length, two short texts, then the document. The type is
// stored before the body is looked at, so it is set even when the result is -1.
VG_EXPORT int EN_getCommandFromMsgBuf(int* type, char* text, int* length, Recv_Msg* message) {
  constexpr const char* kFunction = "EN_getCommandFromMsgBuf";
  if (!message) return -1;
  utilLog(kLogInfo, __LINE__, kFunction, "step in.");
  if (type) *type = message->msg_type;
  std::uint32_t total = 0;
  if (!message->recv_buf || mgmt::KHV_getBufUint4(&total, message->recv_buf) != 0 || total == 0)
    return -1;
  utilLog(kLogInfo, __LINE__, kFunction,
          "iBufLen=" + std::to_string(total) +
              ", Recv_Msg->recv_buf=" + std::to_string(handleNumber(message->recv_buf)));
  // The two short texts are read only to get to the document behind them; their contents are
  // dropped. A failed read stops the ones after it.
  const int productRead = readScratchText(message->recv_buf);
  const int senderRead = productRead == 0 ? readScratchText(message->recv_buf) : 0;
  char* document = nullptr;
  const int documentRead = productRead == 0 && senderRead == 0
                               ? mgmt::KHV_getBufString(&document, message->recv_buf)
                               : 0;
  int result = 0;
  if (productRead != 0 || senderRead != 0 || documentRead != 0 || !document) {
    // Skipped reads count as 0, so at most one of the three values is nonzero and the sum is the
    // status of the read that failed.
    utilLog(kLogDebug, __LINE__, kFunction, "[Fetch Command XML from msg_buf is fail.]",
            productRead + senderRead + documentRead);
    result = -1;
  } else if (!length) {
    result = -1;
  } else {
    // A document of 10 characters needs 11: with *length 10 the result is -2301 and *length
    // becomes 11. The size is tested before the text pointer, so a null text with *length 0 asks
    // for the size. On success *length stays as the caller gave it.
    const int needed = static_cast<int>(std::strlen(document)) + 1;
    if (*length < needed) {
      *length = needed;
      result = kBufferTooSmall;
    } else if (!text) {
      result = -1;
    } else {
      std::memcpy(text, document, static_cast<std::size_t>(needed));
    }
  }
  // The document is released on the failure paths below the reads as well, which is why the
  // branches above set a result instead of returning.
  mgmt::nv_mp_free(document);
  utilLog(kLogInfo, __LINE__, kFunction, "step out.", result);
  return result;
}

// Keeps its own copy of the document. A second save under the same ID replaces the first, and the
// entry stays until EN_EraseCommandXML removes it.
VG_EXPORT int EN_SaveCommandXML(const char* trackingId, const char* document) {
  if (!trackingId || !document) return -1;
  std::lock_guard lock(commandLock());
  commandStore()[trackingId] = document;
  return 0;
}

VG_EXPORT int EN_GetCommandXML(const char* trackingId, char* text, int* length) {
  constexpr const char* kFunction = "EN_GetCommandXML";
  if (!trackingId || !length) return -1;
  std::string document;
  {
    // The document is copied out under the lock and used after it is released, so a save or erase
    // on another thread cannot change the text during the copy to the caller.
    std::lock_guard lock(commandLock());
    utilLog(kLogDebug, __LINE__, kFunction, "[Before map finding]");
    const auto found = commandStore().find(trackingId);
    utilLog(kLogDebug, __LINE__, kFunction, "[After map finding]");
    if (found == commandStore().end()) return -1;
    utilLog(kLogDebug, __LINE__, kFunction, "[Before second]");
    document = found->second;
    utilLog(kLogDebug, __LINE__, kFunction, "[After second]");
  }
  // Once the ID is found, *length receives the needed size on success and failure alike; an
  // unknown ID leaves it untouched.
  const int needed = static_cast<int>(document.size()) + 1;
  int result = *length < needed ? kBufferTooSmall : 0;
  if (result == 0 && !text) result = -1;
  *length = needed;
  if (result == 0) std::memcpy(text, document.c_str(), static_cast<std::size_t>(needed));
  utilLog(kLogDebug, __LINE__, kFunction, std::string("TrackingID=") + trackingId, result);
  if (result == 0) utilLog(kLogDebug, __LINE__, kFunction, maskedDocument(document));
  return result;
}

// Erasing an ID that is not stored also returns 0, so repeating the call does no harm.
VG_EXPORT int EN_EraseCommandXML(const char* trackingId) {
  if (!trackingId) return -1;
  std::lock_guard lock(commandLock());
  commandStore().erase(trackingId);
  return 0;
}

}  // extern "C"

}  // namespace vg::agent
