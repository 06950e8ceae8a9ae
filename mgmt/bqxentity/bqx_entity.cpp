// The entity SDK over libBQX_Common.
#include "mgmt/bqxentity/bqx_entity.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>

#include "mgmt/bqxcommon/bqx_common.h"
#include "mgmt/bqxentity/entity_replies.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "platform/core/clock.h"

namespace vg::mgmt {

namespace {

// Registers entities with a management server, logs them on and off, and keeps the router informed
// of each step. An export checks its arguments and the connection, builds a body, and sends it
// through exchange(), which checks the reply's type and security. Logon fills a record in
// MR_hostRecords and logoff empties it, so a logoff needs an earlier logon in the same process.
// Records are shared by all threads and are read or changed under their own lock. Failures pass
// through finish(), which prints and clears the traces, while a refusal by the server comes back
// in `result` with a return value of KHV_OK.
constexpr std::uint16_t AG_HEARTBEAT = 126;
constexpr std::uint16_t AG_SET_HEARTBEAT_MODE_REQUEST = 127;
constexpr std::uint16_t AG_SET_HEARTBEAT_MODE_REPLY = 128;
constexpr std::uint16_t AG_QUERY_SLAVEHOST_REQUEST = 130;
constexpr std::uint16_t AG_QUERY_SLAVEHOST_REPLY = 131;
constexpr std::uint16_t AG_ENTITY_REG_NOTIFY_REQUEST = 111;
constexpr std::uint16_t AG_ENTITY_REG_NOTIFY_REPLY = 112;
constexpr std::uint16_t AG_ENTITY_REG_FAIL_NOTIFY = 113;
constexpr std::uint16_t AG_ENTITY_LOGON_SUCCESS_REQUEST = 114;
constexpr std::uint16_t AG_ENTITY_LOGON_SUCCESS_REPLY = 115;
constexpr std::uint16_t AG_ENTITY_LOGOFF_SUCCESS_REQUEST = 116;
constexpr std::uint16_t AG_ENTITY_LOGOFF_SUCCESS_REPLY = 117;
constexpr std::uint16_t AG_ENTITY_UNREG_SUCCESS_REQUEST = 118;
constexpr std::uint16_t AG_ENTITY_UNREG_SUCCESS_REPLY = 119;
constexpr std::uint16_t AG_ENTITY_PURGED_REQUEST = 136;
constexpr std::uint16_t AG_ENTITY_PURGED_REPLY = 137;
constexpr std::uint16_t AG_ENTITY_REGISTER_REQUEST = 220;
constexpr std::uint16_t AG_ENTITY_REGISTER_REPLY = 221;
constexpr std::uint16_t AG_ENTITY_UNREGISTER_REQUEST = 222;
constexpr std::uint16_t AG_ENTITY_UNREGISTER_REPLY = 223;
constexpr std::uint16_t AG_ENTITY_LOGON_REQUEST = 224;
constexpr std::uint16_t AG_ENTITY_LOGON_REPLY = 225;
constexpr std::uint16_t AG_ENTITY_LOGOFF_REQUEST = 226;
constexpr std::uint16_t AG_ENTITY_LOGOFF_REPLY = 227;
constexpr std::uint16_t AG_QUERY_MANAGEMENT_SYSTEM_REQUEST = 232;
constexpr std::uint16_t AG_QUERY_MANAGEMENT_SYSTEM_REPLY = 233;
constexpr std::uint16_t MU_SECURITY_ERROR = 8;
constexpr int kHeartbeatModeSeconds = 90;

// The failure kinds the trace tells apart.
int initial(int code, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  setInitialError(code, khvHere(file, line).c_str());
  return code;
}

int inherent(int code, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  setInherentError(code, khvHere(file, line).c_str());
  return code;
}

// Every export ends a failure with the stack printed and the client library's trace cleared.
int finish(int code) {
  // KHV_OK passes through untouched, so a call's last step can be wrapped directly, as in `return
  // finish(exchange(...))`.
  if (code != KHV_OK) {
    printErrStack();
    MR_clearErrTrace();
  }
  return code;
}

// The buffer freed with its owner.
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(KHV_MsgbufDesc* adopted) : m_desc(adopted) {}
  ~Buffer() { reset(); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  // Starts a new, empty buffer and frees the old one, which lets one object serve several requests
  // in turn.
  int make() {
    reset();
    return KHV_allocMsgbuf(&m_desc, 0);
  }
  void reset(KHV_MsgbufDesc* next = nullptr) {
    if (m_desc) KHV_freeMsgbuf(m_desc);
    m_desc = next;
  }
  KHV_MsgbufDesc* get() const { return m_desc; }
  // For functions that store a new descriptor through a pointer. The old buffer is freed first, so
  // pointers obtained from get() earlier are no longer valid.
  KHV_MsgbufDesc** out() {
    reset();
    return &m_desc;
  }
  // Hands the buffer over to the caller, after which the destructor has nothing to free. Used
  // where a block is given to the program through an output parameter.
  KHV_MsgbufDesc* release() {
    KHV_MsgbufDesc* desc = m_desc;
    m_desc = nullptr;
    return desc;
  }

 private:
  KHV_MsgbufDesc* m_desc = nullptr;
};

// The time-out shared by the exchanges of one call.
class Deadline {
 public:
  explicit Deadline(int timeout) : m_timeout(timeout), m_start(platform::clock().monotonic()) {}
  // Whole seconds left: with a time-out of 60 and 45.9 seconds gone, 45 are subtracted and 15
  // remain.
  int remaining() const {
    if (m_timeout == -1) return -1;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
                             platform::clock().monotonic() - m_start)
                             .count();
    // The floor of 0 matters because -1 means no limit: with 61 of 60 seconds gone, the plain
    // difference would be -1 and the next exchange could wait for ever.
    return static_cast<int>(std::max<std::int64_t>(0, m_timeout - elapsed));
  }

 private:
  int m_timeout;
  platform::MonoTime m_start;
};

// The acquire read pairs with the release store in MR_connect, so a thread that sees 1 also sees
// the router address and token written before it.
bool attached() { return __atomic_load_n(&MR_attached, __ATOMIC_ACQUIRE) == 1; }

// The common checks of every export: arguments, then the router connection.
int commonChecks(bool arguments, int timeout, const char* hostId) {
  if (!arguments || timeout < -1 || !hostId || MR_isHostID(hostId) == 0)
    return inherent(KHV_ERR_ILLEGAL_PARAM);
  if (!attached()) return initial(KHV_ERR_NOT_CONNECTED);
  return KHV_OK;
}

enum class To { Router, Server };

// One request and its reply; the reply must be `expected` and pass the client library's check.
int exchange(To to, const char* hostId, std::uint16_t type, KHV_MsgbufDesc* body, int timeout,
             std::uint16_t expected, Buffer& reply) {
  BQX_Token* handle = nullptr;
  int result = KHV_OK;
  if (to == To::Router) {
    BQX_mutex_lock(&MR_handleLock);
    result = MR_getRouterHandle(MR_routerAddress, &handle);
    BQX_mutex_unlock(&MR_handleLock);
  } else {
    result = MR_getServerHandle(hostId, &handle);
  }
  if (result != KHV_OK) return inherent(result);
  std::uint16_t attribute = 0, replyType = 0, third = 0;
  result = MR_sendRequest(handle, type, 1, body, MR_getMsgSecurity(type), MR_getMsgPriority(type),
                          timeout, &attribute, &replyType, &third, reply.out());
  // Released before any result is examined, so no return below leaks the handle. An error of the
  // request takes precedence over one of the release.
  const int released = MR_releaseHandle(handle);
  if (result != KHV_OK) return inherent(result);
  if (released != KHV_OK) return inherent(released);
  // A server answers with this type instead of the expected one when security does not fit, which
  // gets its own error code. From the router the same type counts as a mismatch.
  if (to == To::Server && replyType == MU_SECURITY_ERROR)
    return inherent(KHV_ERR_MSG_SECURITY_NOT_MATCH);
  // The type alone is not enough: the security level at which the reply travelled must also be
  // accepted for that type.
  if (replyType != expected || MR_checkReply(expected, attribute) != 1)
    return inherent(KHV_ERR_REPLY_MSG_MISMATCH);
  return KHV_OK;
}

// Like exchange() without a reply, so KHV_OK does not show that the router acted on the message.
int oneWayToRouter(std::uint16_t type, KHV_MsgbufDesc* body) {
  BQX_Token* handle = nullptr;
  BQX_mutex_lock(&MR_handleLock);
  int result = MR_getRouterHandle(MR_routerAddress, &handle);
  BQX_mutex_unlock(&MR_handleLock);
  if (result != KHV_OK) return inherent(result);
  result = MR_sendOneWay(handle, type, 1, body, MR_getMsgSecurity(type), MR_getMsgPriority(type));
  const int released = MR_releaseHandle(handle);
  if (result != KHV_OK) return inherent(result);
  if (released != KHV_OK) return inherent(released);
  return KHV_OK;
}

int putGuid(const unsigned char* guid, KHV_MsgbufDesc* body) {
  return KHV_putBufStringL(guid, 16, body);
}

// A body of GUID and host id.
int guidAndHost(Buffer& body, const unsigned char* guid, const char* hostId) {
  int result = body.make();
  if (result == KHV_OK) result = putGuid(guid, body.get());
  if (result == KHV_OK) result = KHV_putBufString(hostId, body.get());
  return result == KHV_OK ? KHV_OK : inherent(result);
}

char* copyText(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(nv_mp_malloc(size));
  if (copy) std::memcpy(copy, text, size);
  return copy;
}

// The caller holds the record's lock. `text` must not point into `field`, which is freed first. A
// failed copy leaves null, the same as having no text.
void replaceText(char*& field, const char* text) {
  nv_mp_free(field);
  field = text ? copyText(text) : nullptr;
}

// An unset field matches nothing, so free records drop out of searches. The comparison is
// case-sensitive.
bool same(const char* field, const char* text) { return field && std::strcmp(field, text) == 0; }

// The index of the host record whose host id or slave host id is `hostId`, or -1; each record is
// looked at under its lock.
int findRecord(const char* hostId) {
  // The lock is released before returning, so the index is a hint: another thread may empty the
  // record meanwhile. Callers that change it lock it again.
  for (int i = 0; i < kMrHostRecords; ++i) {
    MR_HostRecord& record = MR_hostRecords[i];
    BQX_mutex_lock(&record.lock);
    const bool match = same(record.hostId, hostId) || same(record.slaveHostId, hostId);
    BQX_mutex_unlock(&record.lock);
    if (match) return i;
  }
  return -1;
}

// The slave-host query of the router: the other host of the server pair of `hostId`.
int querySlaveHost(const char* hostId, int timeout, std::string& slave, std::int32_t& flag) {
  flag = 0;
  slave.clear();
  Buffer body;
  int result = body.make();
  if (result == KHV_OK) result = KHV_putBufString(hostId, body.get());
  if (result != KHV_OK) return inherent(result);
  Buffer reply;
  if ((result = exchange(To::Router, hostId, AG_QUERY_SLAVEHOST_REQUEST, body.get(), timeout,
                         AG_QUERY_SLAVEHOST_REPLY, reply)) != KHV_OK)
    return result;
  SlaveHostAnswer answer;
  if ((result = readSlaveHostAnswer(reply.get(), answer)) != KHV_OK) return inherent(result);
  slave = answer.host;
  bool matched = false;
  for (int i = 0; i < kMrHostRecords && !matched; ++i) {
    MR_HostRecord& record = MR_hostRecords[i];
    BQX_mutex_lock(&record.lock);
    // The record is keyed by the host asked about, so the answer names its slave. An empty answer
    // removes the slave name.
    if (same(record.hostId, hostId)) {
      matched = true;
      if (slave.empty()) {
        replaceText(record.slaveHostId, nullptr);
      } else {
        replaceText(record.slaveHostId, slave.c_str());
        record.slaveFlag = *answer.flag;
      }
    } else if (same(record.slaveHostId, hostId)) {
      // The asked host is the record's slave, so the answer names the main host. With a record of
      // host A and slave B, asking about B and getting C changes the host to C and leaves B in
      // place. An empty answer changes nothing, as clearing the host id would mark the record as
      // free.
      matched = true;
      if (!slave.empty() && !same(record.hostId, slave.c_str()))
        replaceText(record.hostId, slave.c_str());
      if (!slave.empty()) record.masterFlag = *answer.flag;
    }
    BQX_mutex_unlock(&record.lock);
  }
  flag = answer.flag.value_or(0);
  return KHV_OK;
}

// Copies a read list into a host record's list.
void keepList(const std::vector<std::uint16_t>& types, std::uint16_t* into, std::uint16_t& count) {
  // Cut to what the record holds: of 130 types the first 100 are kept. Entries beyond the count
  // keep older values, so readers must go by the count.
  count = static_cast<std::uint16_t>(std::min<std::size_t>(types.size(), kMrMaxListTypes));
  std::copy_n(types.begin(), count, into);
}

}  // namespace

extern "C" {

int MR_EN_sendHeartbeat() {
  if (!attached()) return finish(initial(KHV_ERR_NOT_CONNECTED));
  return finish(oneWayToRouter(AG_HEARTBEAT, nullptr));
}

int MR_EN_setHeartbeatMode(const unsigned char* guid, std::uint16_t mode, std::uint32_t interval,
                           std::int32_t* result) {
  // The modes 0, 1 and 2 are accepted. The connection is checked separately here because there is
  // no host id for commonChecks() to judge.
  if (!guid || !result || mode > 2) return finish(inherent(KHV_ERR_ILLEGAL_PARAM));
  if (!attached()) return finish(initial(KHV_ERR_NOT_CONNECTED));
  *result = -1;
  Buffer body;
  int code = body.make();
  if (code == KHV_OK) code = putGuid(guid, body.get());
  if (code == KHV_OK) code = KHV_putBufUint2(mode, body.get());
  if (code == KHV_OK) code = KHV_putBufUint4(interval, body.get());
  if (code != KHV_OK) return finish(inherent(code));
  Buffer reply;
  if ((code = exchange(To::Router, nullptr, AG_SET_HEARTBEAT_MODE_REQUEST, body.get(),
                       kHeartbeatModeSeconds, AG_SET_HEARTBEAT_MODE_REPLY, reply)) != KHV_OK)
    return finish(code);
  // This is the router's own verdict; the return value just tells whether the exchange worked.
  if ((code = KHV_getBufInt4(result, reply.get())) != KHV_OK) return finish(inherent(code));
  return KHV_OK;
}

// Registration takes two exchanges: the router is told first and may name another host, then the
// server registers the entity. Once the router may have noted the attempt, failures go through
// failed(), so that it learns the registration did not happen. Certificate and block belong to the
// caller afterwards; the certificate is set only when the server's result is 0.
int KHV_EN_registerEntity(const char* hostId, const char* text1, const char* text2,
                          const char* text3, const char* text4, const unsigned char* guid,
                          KHV_MsgbufDesc* description, KHV_MsgbufDesc* document, int timeout,
                          char** certificate, std::int32_t* result, KHV_MsgbufDesc** resultBlock) {
  if (int code = commonChecks(text1 && text2 && text3 && text4 && guid && description &&
                                  document && certificate && result && resultBlock,
                              timeout, hostId);
      code != KHV_OK)
    return finish(code);
  const Deadline deadline(timeout);
  *result = -1;
  *certificate = nullptr;
  *resultBlock = nullptr;

  // Tells the router of the failure, then returns `failure` (that of the notice when it fails).
  const auto failed = [&](int failure) {
    Buffer notice;
    int code = guidAndHost(notice, guid, hostId);
    if (code == KHV_OK) code = oneWayToRouter(AG_ENTITY_REG_FAIL_NOTIFY, notice.get());
    return finish(code != KHV_OK ? code : failure);
  };

  Buffer body;
  int code = body.make();
  if (code == KHV_OK) code = putGuid(guid, body.get());
  if (code == KHV_OK) {
    // Held while the text is copied into the body, since a disconnect on another thread frees it
    // under the same lock.
    BQX_mutex_lock(&MR_tokenLock);
    code = KHV_putBufString(MR_ownTokenText ? MR_ownTokenText : "", body.get());
    BQX_mutex_unlock(&MR_tokenLock);
  }
  if (code == KHV_OK) code = KHV_putBufString(hostId, body.get());
  if (code != KHV_OK) return finish(inherent(code));
  Buffer reply;
  code = exchange(To::Router, hostId, AG_ENTITY_REG_NOTIFY_REQUEST, body.get(), deadline.remaining(),
                  AG_ENTITY_REG_NOTIFY_REPLY, reply);
  // After a time-out it is unknown whether the router processed the notice, so the failure is
  // reported to it. Other errors of this exchange return without that message.
  if (code == KHV_ERR_TIMEOUT) return failed(code);
  if (code != KHV_OK) return finish(code);
  std::int32_t routerResult = -1;
  SlaveHostAnswer slave;
  code = readRouterNoticeReply(reply.get(), routerResult, slave);
  // A refusal by the router ends the call before the server is contacted, and `result` stays -1
  // because it is meant for the server's answer.
  if (code == KHV_OK && routerResult != 0) return finish(initial(KHV_ERR_HOST_REG));
  if (code != KHV_OK) return failed(inherent(code));
  // The named host is used just when the flag is 1. A missing flag compares unequal to 1, so an
  // answer without one leaves the caller's host.
  const std::string target = slave.flag == 1 ? slave.host : std::string(hostId);

  // Layout of the body: four texts, the entity's GUID, the router's GUID, the description's bytes,
  // the document's length and its bytes. Each step runs only while `code` is still KHV_OK, so the
  // first error survives to the check at the end.
  if ((code = body.make()) != KHV_OK) return failed(inherent(code));
  for (const char* text : {text1, text2, text3, text4})
    if (code == KHV_OK) code = KHV_putBufString(text, body.get());
  if (code == KHV_OK) code = putGuid(guid, body.get());
  if (code == KHV_OK) code = KHV_putBufStringL(MR_hostGuid, 16, body.get());
  // The description goes in as raw bytes without a length of its own, unlike the document after
  // it. An empty one adds nothing.
  if (code == KHV_OK) {
    void* bytes = nullptr;
    std::uint32_t length = 0;
    code = KHV_getBufAddr(description, &bytes);
    if (code == KHV_OK) code = KHV_getBufLen(description, &length);
    if (code == KHV_OK && length > 0) code = KHV_putBufStringL(bytes, length, body.get());
  }
  if (code == KHV_OK) {
    void* bytes = nullptr;
    std::uint32_t length = 0;
    code = KHV_getBufAddr(document, &bytes);
    if (code == KHV_OK) code = KHV_getBufLen(document, &length);
    // The length is written even when it is 0, so the field is present for an empty document too.
    if (code == KHV_OK) code = KHV_putBufUint4(length, body.get());
    if (code == KHV_OK && length > 0) code = KHV_putBufStringL(bytes, length, body.get());
  }
  if (code != KHV_OK) return failed(inherent(code));
  if ((code = exchange(To::Server, target.c_str(), AG_ENTITY_REGISTER_REQUEST, body.get(),
                       deadline.remaining(), AG_ENTITY_REGISTER_REPLY, reply)) != KHV_OK)
    return failed(code);
  // The result block must hold something: an empty or missing one fails the registration.
  RegisterReply answer;
  code = readRegisterReply(reply.get(), answer);
  *result = answer.result;
  if (code != KHV_OK) {
    // Drops what the reader recorded, so the trace printed starts with the error recorded here.
    clearErrStack();
    return failed(inherent(code));
  }
  Buffer blockOwner;
  {
    const auto count = static_cast<std::uint32_t>(answer.block.size());
    // The block is copied so that it outlives `answer`. Until the descriptor is attached the copy
    // is freed by hand; from then on blockOwner frees it on every early return.
    void* bytes = nv_mp_malloc(count);
    if (!bytes) return failed(initial(KHV_ERR_RES_UNAVAILABLE));
    std::memcpy(bytes, answer.block.data(), count);
    KHV_MsgbufDesc* block = nullptr;
    if ((code = KHV_attachMsgbufDesc(&block, bytes, count)) != KHV_OK) {
      nv_mp_free(bytes);
      return failed(inherent(code));
    }
    blockOwner.reset(block);
  }
  if (answer.result != 0) {
    *resultBlock = blockOwner.release();
    // The server refused, which is an answer and not a failure of the call: the caller gets
    // KHV_OK, the server's result and its block. The router is still told, and an error of that
    // notice would be returned instead.
    return failed(KHV_OK);
  }
  // Copied before any output is set, so running out of memory leaves both outputs null and the
  // block is freed with its owner.
  char* text = copyText(answer.certificate.c_str());
  if (!text) return failed(initial(KHV_ERR_RES_UNAVAILABLE));
  *certificate = text;
  *resultBlock = blockOwner.release();
  std::memcpy(MR_lastEntityGuid, guid, 16);
  return KHV_OK;
}

// Finds out which host of the pair to use, logs on there, stores the returned settings in a host
// record and tells the router. The record is filed under the caller's `hostId`, even when the
// slave did the work, so the logoff must name a host that the record knows.
int KHV_EN_logonEntity(const char* hostId, const char* certificate, int timeout,
                       const unsigned char* guid, std::int32_t* result,
                       KHV_MsgbufDesc** logonResult) {
  if (int code = commonChecks(certificate && guid && result && logonResult, timeout, hostId);
      code != KHV_OK)
    return finish(code);
  const Deadline deadline(timeout);
  *result = -1;
  *logonResult = nullptr;

  std::string slave;
  std::int32_t flag = 0;
  int code = querySlaveHost(hostId, deadline.remaining(), slave, flag);
  // With the time used up, the logon could not succeed either. Any other failure of this query is
  // tolerated: its trace is dropped and the logon goes to the host the caller named.
  if (code == KHV_ERR_TIMEOUT) return finish(code);
  if (code != KHV_OK) {
    clearErrStack();
    flag = 0;
  }
  const std::string used = flag == 1 && !slave.empty() ? slave : std::string(hostId);

  Buffer body;
  code = body.make();
  if (code == KHV_OK) code = KHV_putBufString(certificate, body.get());
  if (code == KHV_OK) code = putGuid(guid, body.get());
  if (code != KHV_OK) return finish(inherent(code));
  Buffer reply;
  if ((code = exchange(To::Server, used.c_str(), AG_ENTITY_LOGON_REQUEST, body.get(),
                       deadline.remaining(), AG_ENTITY_LOGON_REPLY, reply)) != KHV_OK)
    return finish(code);
  if ((code = KHV_getBufInt4(result, reply.get())) != KHV_OK) return finish(inherent(code));
  // The server refused: no record is touched, and `logonResult` stays null.
  if (*result != 0) return KHV_OK;

  // All that follows the 4-byte result is the logon block. A reply that ends there is treated as
  // an error, since the settings are needed below.
  const auto rest = static_cast<std::uint32_t>(reply.get()->end - reply.get()->cursor);
  void* bytes = nullptr;
  KHV_MsgbufDesc* handed = nullptr;
  if (rest == 0 || (code = KHV_getBufStringL(&bytes, rest, reply.get())) != KHV_OK)
    return finish(inherent(rest == 0 ? KHV_ERR_ILLEGAL_PARAM : code));
  // Attaching passes the bytes to the descriptor; when it fails they are still this function's to
  // free.
  if ((code = KHV_attachMsgbufDesc(&handed, bytes, rest)) != KHV_OK) {
    nv_mp_free(bytes);
    return finish(inherent(code));
  }
  Buffer handedOwner(handed);
  // The block is read whole before any record changes (a block that cannot be read leaves the
  // records as they were), through a second descriptor so that the caller's starts at its
  // beginning.
  LogonResult values;
  {
    KHV_MsgbufDesc reader = *handed;
    if ((code = readLogonResult(&reader, values)) != KHV_OK) return finish(inherent(code));
  }

  // The record of this host, or the first free one.
  int index = -1;
  // Two passes are needed: all records are searched for the host before a free one is taken. If
  // record 0 is free and record 2 holds the host, a single pass would take 0 and the host would be
  // listed twice.
  bool taken = false;
  for (int i = 0; i < kMrHostRecords && index < 0; ++i) {
    MR_HostRecord& record = MR_hostRecords[i];
    BQX_mutex_lock(&record.lock);
    if (same(record.hostId, hostId) || same(record.slaveHostId, hostId)) {
      // The lock is deliberately kept: setting `index` ends both loops, and the record stays
      // locked until its fields are filled. Records passed over are unlocked at once.
      index = i;
    } else {
      BQX_mutex_unlock(&record.lock);
    }
  }
  for (int i = 0; i < kMrHostRecords && index < 0; ++i) {
    MR_HostRecord& record = MR_hostRecords[i];
    BQX_mutex_lock(&record.lock);
    if (!record.hostId) {
      index = i;
      taken = true;
    } else {
      BQX_mutex_unlock(&record.lock);
    }
  }
  // No lock is held here, as each pass unlocked the records it did not choose.
  if (index < 0) return finish(initial(KHV_ERR_TOO_MANY_MAGNT_HOSTS));
  MR_HostRecord& record = MR_hostRecords[index];
  if (taken) {
    record.hostId = copyText(hostId);
    // This return has to release the record's lock itself. The host id is still null, so the
    // record counts as free for the next logon.
    if (!record.hostId) {
      BQX_mutex_unlock(&record.lock);
      return finish(initial(KHV_ERR_RES_UNAVAILABLE));
    }
    // Just a new record raises the count; logging on again at a known host does not. The heartbeat
    // lock is taken inside the record's lock here, so code holding the heartbeat lock must not go
    // on to lock a record, or two threads could block each other.
    BQX_mutex_lock(&MR_heartbeatLock);
    ++MR_hostRecordCount;
    BQX_mutex_unlock(&MR_heartbeatLock);
  }
  std::memcpy(MR_lastEntityGuid, guid, 16);
  record.loggedOn = 1;
  BQX_mutex_lock(&MR_heartbeatLock);
  // Heartbeat mode and interval are shared by all records, so the latest logon decides them.
  MR_heartbeatMode = values.heartbeatMode;
  MR_heartbeatInterval = values.heartbeatInterval;
  BQX_mutex_unlock(&MR_heartbeatLock);
  replaceText(record.logonText, certificate);
  std::copy(values.workHours.begin(), values.workHours.end(), std::begin(record.workHours));
  record.listsReceived = 1;
  // A list missing from the block leaves the one stored earlier as it is.
  if (values.emergencyTypes) keepList(*values.emergencyTypes, record.emergencyTypes, record.emergencyCount);
  if (values.normalTypes) keepList(*values.normalTypes, record.normalTypes, record.normalCount);
  // Copied so that the hours can be sent below after the lock is released; no lock is held while
  // waiting for the router.
  const std::array<std::uint16_t, 6> workHours = values.workHours;
  BQX_mutex_unlock(&record.lock);
  *logonResult = handedOwner.release();

  // The router learns of the logon at the host used.
  code = body.make();
  if (code == KHV_OK) code = putGuid(guid, body.get());
  if (code == KHV_OK) code = KHV_putBufString(used.c_str(), body.get());
  for (const std::uint16_t value : workHours)
    if (code == KHV_OK) code = KHV_putBufUint2(value, body.get());
  if (code != KHV_OK) return finish(inherent(code));
  if ((code = exchange(To::Router, hostId, AG_ENTITY_LOGON_SUCCESS_REQUEST, body.get(),
                       deadline.remaining(), AG_ENTITY_LOGON_SUCCESS_REPLY, reply)) != KHV_OK) {
    // The logon itself stands; the router's bookkeeping failed.
    printErrStack();
    MR_clearErrTrace();
    return KHV_OK;
  }
  std::int32_t routerResult = -1;
  SlaveHostAnswer named;
  // Searched again because the record was unlocked during the exchange and a logoff on another
  // thread may have emptied it. Then nothing is found and the router's answer is not stored.
  const int at = findRecord(hostId);
  if (readRouterNoticeReply(reply.get(), routerResult, named) == KHV_OK && routerResult == 0 &&
      at >= 0) {
    MR_HostRecord& found = MR_hostRecords[at];
    BQX_mutex_lock(&found.lock);
    if (named.host.empty()) {
      replaceText(found.slaveHostId, nullptr);
      found.slaveFlag = 0;
    } else {
      replaceText(found.slaveHostId, named.host.c_str());
      found.slaveFlag = *named.flag;
      // With a slave flag of 0 the record's own host is marked as master; with 1 the master flag
      // keeps its value.
      if (found.slaveFlag != 1) found.masterFlag = 1;
    }
    BQX_mutex_unlock(&found.lock);
  }
  // Errors in reading the router's answer do not fail the logon, so their trace is dropped.
  clearErrStack();
  return KHV_OK;
}

// Tells the server first and empties the record once it has agreed, so a refused or failed logoff
// leaves the record in place and can be tried again. The router is informed last.
int KHV_EN_logoffEntity(const char* hostId, const char* certificate, int timeout,
                        const unsigned char* guid, std::int32_t* result) {
  if (int code = commonChecks(certificate && guid && result, timeout, hostId); code != KHV_OK)
    return finish(code);
  const Deadline deadline(timeout);
  *result = -1;
  // Checked before the server is contacted, so a host without a logon in this process costs no
  // exchange. Either name of the pair finds the record.
  if (findRecord(hostId) < 0) return finish(initial(KHV_ERR_NO_MAGNT_HOST));
  Buffer body;
  int code = body.make();
  if (code == KHV_OK) code = KHV_putBufString(certificate, body.get());
  if (code == KHV_OK) code = putGuid(guid, body.get());
  if (code != KHV_OK) return finish(inherent(code));
  Buffer reply;
  if ((code = exchange(To::Server, hostId, AG_ENTITY_LOGOFF_REQUEST, body.get(),
                       deadline.remaining(), AG_ENTITY_LOGOFF_REPLY, reply)) != KHV_OK)
    return finish(code);
  if ((code = KHV_getBufInt4(result, reply.get())) != KHV_OK) return finish(inherent(code));
  if (*result != 0) return KHV_OK;

  bool emptied = false;
  for (int i = 0; i < kMrHostRecords && !emptied; ++i) {
    MR_HostRecord& record = MR_hostRecords[i];
    BQX_mutex_lock(&record.lock);
    if (same(record.hostId, hostId) || same(record.slaveHostId, hostId)) {
      // Clearing the host id is what makes the record free for the next logon. The other fields
      // are reset with it, because a logon does not overwrite all of them: a list missing from its
      // block would otherwise show the previous host's types.
      replaceText(record.hostId, nullptr);
      replaceText(record.slaveHostId, nullptr);
      replaceText(record.logonText, nullptr);
      record.loggedOn = 0;
      std::fill(std::begin(record.workHours), std::end(record.workHours), 0);
      record.listsReceived = 0;
      record.emergencyCount = 0;
      record.normalCount = 0;
      std::fill(std::begin(record.emergencyTypes), std::end(record.emergencyTypes), 0);
      std::fill(std::begin(record.normalTypes), std::end(record.normalTypes), 0);
      emptied = true;
    }
    BQX_mutex_unlock(&record.lock);
  }
  // The record was there at the start, but another thread may have emptied it during the exchange.
  // Returning here keeps the count from being lowered twice for one record.
  if (!emptied) return finish(initial(KHV_ERR_NO_MAGNT_HOST));
  BQX_mutex_lock(&MR_heartbeatLock);
  // The count is unsigned, so lowering it from 0 would give 65535. Mode and interval are reset
  // with the last record, since they serve all hosts together.
  if (MR_hostRecordCount > 0) --MR_hostRecordCount;
  if (MR_hostRecordCount == 0) {
    MR_heartbeatMode = 0;
    MR_heartbeatInterval = 0;
  }
  BQX_mutex_unlock(&MR_heartbeatLock);

  Buffer notice;
  if ((code = guidAndHost(notice, guid, hostId)) != KHV_OK) return finish(code);
  // The record is already empty at this point, so an error of the notice changes the return value
  // but does not bring the logon back.
  return finish(exchange(To::Router, hostId, AG_ENTITY_LOGOFF_SUCCESS_REQUEST, notice.get(),
                         deadline.remaining(), AG_ENTITY_LOGOFF_SUCCESS_REPLY, reply));
}

// Asks the server to remove the entity and then sends the router the notice that fits the answer.
// `text4` follows the GUID in the body, as in the parameter list.
int KHV_EN_unregisterEntity(const char* hostId, const char* text1, const char* text2,
                            const char* text3, const unsigned char* guid, const char* text4,
                            int timeout, std::int32_t* result) {
  if (int code = commonChecks(text1 && text2 && text3 && guid && text4 && result, timeout, hostId);
      code != KHV_OK)
    return finish(code);
  const Deadline deadline(timeout);
  *result = -1;
  Buffer body;
  int code = body.make();
  for (const char* text : {text1, text2, text3})
    if (code == KHV_OK) code = KHV_putBufString(text, body.get());
  if (code == KHV_OK) code = putGuid(guid, body.get());
  if (code == KHV_OK) code = KHV_putBufString(text4, body.get());
  if (code != KHV_OK) return finish(inherent(code));
  Buffer reply;
  if ((code = exchange(To::Server, hostId, AG_ENTITY_UNREGISTER_REQUEST, body.get(),
                       deadline.remaining(), AG_ENTITY_UNREGISTER_REPLY, reply)) != KHV_OK)
    return finish(code);
  if ((code = KHV_getBufInt4(result, reply.get())) != KHV_OK) return finish(inherent(code));
  std::uint16_t notice = 0, expected = 0;
  if (*result == 0) {
    notice = AG_ENTITY_UNREG_SUCCESS_REQUEST;
    expected = AG_ENTITY_UNREG_SUCCESS_REPLY;
  } else if (*result == DM_ERR_ENTITY_NOT_EXIST) {
    notice = AG_ENTITY_PURGED_REQUEST;
    expected = AG_ENTITY_PURGED_REPLY;
  } else {
    // For other results the server did not remove the entity, so the router is told nothing, and
    // the caller reads the reason from `result`.
    return KHV_OK;
  }
  // The register body is no longer needed; guidAndHost() frees it and starts a new one in the same
  // object.
  if ((code = guidAndHost(body, guid, hostId)) != KHV_OK) return finish(code);
  return finish(exchange(To::Router, hostId, notice, body.get(), deadline.remaining(), expected,
                         reply));
}

int KHV_EN_queryManagementSystem(const char* hostId, int timeout, std::uint16_t* value,
                                 KHV_MsgbufDesc** replyOut) {
  if (int code = commonChecks(value && replyOut, timeout, hostId); code != KHV_OK)
    return finish(code);
  *replyOut = nullptr;
  Buffer reply;
  // A single exchange, so the caller's time-out is passed on directly without a Deadline. The
  // request has no body.
  int code = exchange(To::Server, hostId, AG_QUERY_MANAGEMENT_SYSTEM_REQUEST, nullptr, timeout,
                      AG_QUERY_MANAGEMENT_SYSTEM_REPLY, reply);
  if (code != KHV_OK) return finish(code);
  // Reading the value moves the cursor, so the buffer handed out continues with what follows those
  // two bytes. If the read fails, `reply` frees the buffer and `replyOut` stays null.
  if ((code = KHV_getBufUint2(value, reply.get())) != KHV_OK) return finish(inherent(code));
  *replyOut = reply.release();
  return KHV_OK;
}

}  // extern "C"

}  // namespace vg::mgmt
