// The router state, host-status probe and slave-host queries.
#include "mgmt/router/sl_ft.h"

#include "mgmt/router/router_context.h"
#include "mgmt/router/router_logs.h"
#include "mgmt/router/sl_dispatch.h"
#include "mgmt/router/sl_message.h"
#include "mgmt/router/sl_reply_queue.h"
#include "mgmt/router/sl_request.h"
#include "mgmt/router/token.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/msgbuf.h"

namespace vg::mgmt::router {

namespace {

constexpr std::int32_t kProbeSeconds = 3;

// The default arguments are evaluated at the call, so the trace names the line that called traced,
// not this one. The code comes back unchanged, which lets a caller write it straight into a
// return.
int traced(int result, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  setInherentError(result, ("BQX_FTModule, " + khvHere(file, line)).c_str());
  return result;
}

// Lets a unique_ptr hand the token back to BQX_freeToken, so the many early returns below need no
// release of their own.
struct TokenFree {
  void operator()(BQX_Token* token) const { BQX_freeToken(token); }
};
using Token = std::unique_ptr<BQX_Token, TokenFree>;

}  // namespace

FtModule::FtModule(RouterContext& router) : m_router(router) {}

std::int32_t FtModule::state() const {
  std::lock_guard guard(m_lock);
  return m_state;
}

std::int32_t FtModule::peerState() const {
  std::lock_guard guard(m_lock);
  return m_peerState;
}

void FtModule::start() {
  std::lock_guard guard(m_lock);
  m_state = 1;
}

// A STANDBY router turns ACTIVE on peer state -1 and stays as it is on 0 or 1. An ACTIVE router
// stays so only while the peer state is -1 or 0; 1 and kPeerStateUnknown both put it to 0.
void FtModule::BQX_updateFTState(int waiting) {
  std::lock_guard guard(m_lock);
  if (m_state == 0) {
    if (m_peerState == -1) {
      m_state = 1;
    } else if (m_peerState != 0 && m_peerState != 1) {
      // Reached with a peer state such as -2: a waiting message decides. With waiting 1 the router
      // becomes ACTIVE, with waiting 0 it stays STANDBY.
      m_state = waiting == 1 ? 1 : 0;
    }
  } else if (m_peerState != -1 && m_peerState != 0) {
    m_state = 0;
  }
}

// Sends the own state in a 55 and takes the number in the answer as the peer state. No token or no
// answer counts as unknown and the recomputation still runs; a body that cannot be built or a
// reply that cannot be read returns early and leaves both states alone.
int FtModule::BQX_queryPeerState(int waiting) {
  if (!m_slaveHost) {
    // No slave host to ask: the request cannot be made, so no state can be had.
    std::lock_guard guard(m_lock);
    m_peerState = kPeerStateUnknown;
  } else {
    BQX_Token* raw = nullptr;
    std::int32_t answer = kPeerStateUnknown;
    if (m_router.service().BQX_getBQXToken(m_slaveHost->c_str(), &raw) == KHV_OK) {
      Token token(raw);
      OwnedMsgbuf body([] {
        KHV_MsgbufDesc* buffer = nullptr;
        return KHV_allocMsgbuf(&buffer, 0) == KHV_OK ? buffer : nullptr;
      }());
      if (!body) return traced(KHV_ERR_RES_UNAVAILABLE);
      // state() takes m_lock itself, so the lock must not be held here; it also stays free during
      // the wait for the answer, which may last kProbeSeconds.
      if (const int result = KHV_putBufInt4(state(), body.get()); result != KHV_OK)
        return traced(result);
      const auto& types = m_router.messageTypes();
      std::uint16_t type = 0, second = 0;
      KHV_MsgbufDesc* reply = nullptr;
      if (BQX_SL_request(m_router, *token, MR_QUERY_STATE_REQUEST, 1, body.get(),
                         types.BQX_getMsgPriority(MR_QUERY_STATE_REQUEST),
                         types.BQX_getMsgSecurity(MR_QUERY_STATE_REQUEST), kProbeSeconds, type,
                         second, reply) == KHV_OK) {
        OwnedMsgbuf owned(reply);
        if (const int result = KHV_getBufInt4(&answer, reply); result != KHV_OK)
          return traced(result);
      } else {
        // A silent peer is an expected outcome here, kept as kPeerStateUnknown, so its trace is
        // dropped.
        clearErrStack();
      }
    }
    // The guard has to end with this block: BQX_updateFTState below locks the same non-recursive
    // mutex.
    std::lock_guard guard(m_lock);
    m_peerState = answer;
  }
  BQX_updateFTState(waiting);
  return KHV_OK;
}

// An ACTIVE router passes without a question to the peer. A STANDBY one without a slave host gets
// peer state -2, and as waiting is 1 it becomes ACTIVE and delivers.
bool FtModule::deliveryGate() {
  if (state() != 1 && BQX_queryPeerState(1) != KHV_OK) {
    printErrStack();
    clearErrStack();
  }
  // Read again, since the query above may have changed the state.
  if (state() == 1) return true;
  BQX_writeInfoLog("BQX_dispatch: self state is not ACTIVE, drop a message", __FILE__, __LINE__);
  return false;
}

// The asker's state becomes the peer state here, and the answer is the state after recomputing. If
// both are ACTIVE, the asker's 1 turns this router to 0 and it answers 0, so the asker stays
// ACTIVE.
int FtModule::BQX_receiveStateQuery(KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply) {
  std::int32_t peer = 0;
  if (const int result = KHV_getBufInt4(&peer, request); result != KHV_OK) {
    (void)KHV_putBufInt4(-1, reply);
    return traced(result);
  }
  {
    std::lock_guard guard(m_lock);
    m_peerState = peer;
  }
  BQX_updateFTState(0);
  return KHV_putBufInt4(state(), reply);
}

// The value carries nothing: BQX_probeHostStatus frees the reply unread and counts any answer as a
// sign of life.
int FtModule::BQX_receiveHostStatusQuery(KHV_MsgbufDesc* reply) { return KHV_putBufInt4(0, reply); }

// The reply takes one of three forms, which BQX_querySlaveHost tells apart: empty for a host that
// is not this router's, "" for no slave host, or the slave host's text followed by the peer state.
int FtModule::BQX_receiveSlaveHostQuery(KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply) {
  char* host = nullptr;
  if (const int result = KHV_getBufString(&host, request); result != KHV_OK) return traced(result);
  const bool own = m_router.config().settings()->hostId == host;
  // The text from KHV_getBufString belongs to this method, so it is freed once compared and before
  // any return that follows.
  nv_mp_free(host);
  if (!own) return KHV_OK;
  if (!m_slaveHost) return KHV_putBufString("", reply);
  int result = KHV_putBufString(m_slaveHost->c_str(), reply);
  if (result == KHV_OK) result = KHV_putBufInt4(peerState(), reply);
  return result;
}

// Both results are reset first, so an early failure leaves no old values behind. On success `peer`
// is set exactly when `slaveHost` is not empty.
int FtModule::BQX_querySlaveHost(const std::string& host, std::string& slaveHost,
                                 std::optional<std::int32_t>& peer) {
  slaveHost.clear();
  peer.reset();
  BQX_Token* raw = nullptr;
  if (const int result = m_router.service().BQX_getBQXToken(host.c_str(), &raw); result != KHV_OK)
    return traced(result);
  Token token(raw);
  OwnedMsgbuf body([] {
    KHV_MsgbufDesc* buffer = nullptr;
    return KHV_allocMsgbuf(&buffer, 0) == KHV_OK ? buffer : nullptr;
  }());
  if (!body) return traced(KHV_ERR_RES_UNAVAILABLE);
  if (const int result = KHV_putBufString(host.c_str(), body.get()); result != KHV_OK)
    return traced(result);
  const auto& types = m_router.messageTypes();
  std::uint16_t type = 0, second = 0;
  KHV_MsgbufDesc* reply = nullptr;
  if (const int result = BQX_SL_request(
          m_router, *token, MR_QUERY_SLAVEHOST_REQUEST, 1, body.get(),
          types.BQX_getMsgPriority(MR_QUERY_SLAVEHOST_REQUEST),
          types.BQX_getMsgSecurity(MR_QUERY_SLAVEHOST_REQUEST),
          m_router.parameters().defaultTimeout.load(), type, second, reply);
      result != KHV_OK)
    return traced(result);
  OwnedMsgbuf owned(reply);
  if (type != MR_QUERY_SLAVEHOST_REPLY) return traced(KHV_ERR_REPLY_MSG_MISMATCH);
  // A router asked about a host other than its own answers with an empty body: no slave host.
  if (reply->cursor == reply->end) return KHV_OK;
  char* text = nullptr;
  if (const int result = KHV_getBufString(&text, reply); result != KHV_OK) return traced(result);
  slaveHost = text;
  nv_mp_free(text);
  // Only a non-empty text is followed by a peer state; after "" there is no number to read.
  if (!slaveHost.empty()) {
    std::int32_t value = 0;
    if (const int result = KHV_getBufInt4(&value, reply); result != KHV_OK) return traced(result);
    peer = value;
  }
  return KHV_OK;
}

int FtModule::BQX_probeHostStatus(const std::string& host) {
  BQX_Token* raw = nullptr;
  if (const int result = m_router.service().BQX_getBQXToken(host.c_str(), &raw); result != KHV_OK)
    return traced(result);
  Token token(raw);
  const auto& types = m_router.messageTypes();
  std::uint16_t type = 0, second = 0;
  KHV_MsgbufDesc* reply = nullptr;
  if (BQX_SL_request(m_router, *token, MR_QUERY_HOST_STATUS_REQUEST, 1, nullptr,
                     types.BQX_getMsgPriority(MR_QUERY_HOST_STATUS_REQUEST),
                     types.BQX_getMsgSecurity(MR_QUERY_HOST_STATUS_REQUEST), kProbeSeconds, type,
                     second, reply) != KHV_OK) {
    clearErrStack();
    return traced(KHV_ERR_HOST_UNREACHABLE);
  }
  KHV_freeMsgbuf(reply);
  ServerTable& servers = m_router.service().servers();
  // The result is an entry index when it is 0 or more and an error code when negative, so both
  // failure checks must come before it is used as an index.
  const int index = servers.markBusy(host);
  if (index == KHV_ERR_NO_MAGNT_HOST) {
    clearErrStack();
    return traced(KHV_ERR_ILLEGAL_HOST);
  }
  if (index < 0) return traced(index);
  const auto now = static_cast<std::uint32_t>(wallSeconds());
  // The entry is changed inside clearBusy, together with the release of the mark set by markBusy.
  // Exactly one of the two addresses ends up active; an entry with the same text in both counts as
  // primary.
  return servers.clearBusy(static_cast<std::size_t>(index), [&](BQX_ServerEntry& entry) {
    if (entry.host == host) {
      entry.primaryActive = 1;
      entry.slaveActive = 0;
    } else if (entry.slaveHost == host) {
      entry.slaveActive = 1;
      entry.primaryActive = 0;
    }
    // Restarts the silence that Heartbeats::heartbeatPass measures before it probes again.
    entry.lastAnswer = now;
  });
}

// Works in two steps: the server table is switched under its lock, then the entities are told.
int FtModule::BQX_notifyHostUnreachable(const std::string& host) {
  ServiceLayer& service = m_router.service();
  ServerTable& servers = service.servers();
  if (const int result = servers.lock(); result != KHV_OK) return traced(result);
  for (std::size_t i = 0; i < servers.count(); ++i) {
    BQX_ServerEntry& entry = servers.at(i);
    if (!entry.host) continue;
    if (entry.primaryActive == 1 && *entry.host == host) {
      entry.primaryActive = 0;
      if (entry.slaveHost) entry.slaveActive = 1;
      // Only the first entry active at this address is switched. Leaving here also keeps the
      // second test from switching the same entry back when both its addresses are equal.
      break;
    }
    if (entry.slaveActive == 1 && entry.slaveHost == host) {
      entry.slaveActive = 0;
      entry.primaryActive = 1;
      break;
    }
  }
  // Released before the notices go out, so that no sender holds up other users of the server
  // table.
  servers.unlock();

  const auto settings = m_router.config().settings();
  // Keeps the first failure for the caller while the remaining entities are still notified.
  int failure = KHV_OK;
  for (const std::string& destination : service.entities().tokensAt(host)) {
    // The body is the text with its closing zero: "hostA" makes 6 bytes.
    std::vector<unsigned char> body(host.begin(), host.end());
    body.push_back(0);
    const int result = BQX_SL_notify(m_router, destination, settings->hostId,
                                     MR_HOST_UNREACHABLE_NOTIFY, body, 1, 1);
    if (result != KHV_OK && failure == KHV_OK) failure = traced(result);
  }
  return failure;
}

}  // namespace vg::mgmt::router
