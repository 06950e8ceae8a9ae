// Work hours: the server's setting, the start-up notice and the boundary checker.
#include "mgmt/router/sl_workhours.h"

#include <algorithm>
#include <cstdarg>
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "mgmt/router/router_context.h"
#include "mgmt/router/router_logs.h"
#include "mgmt/router/sl_dispatch.h"
#include "mgmt/router/sl_heartbeat.h"
#include "mgmt/router/sl_message.h"
#include "mgmt/router/sl_registration.h"
#include "mgmt/router/sl_reply_queue.h"
#include "mgmt/router/sl_request.h"
#include "mgmt/router/token.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/msgbuf.h"
#include "platform/core/clock.h"

namespace vg::mgmt::router {

namespace {

// The default arguments are evaluated where passUp is called, so the trace names the caller's file
// and line and not this helper's.
int passUp(int result, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  setInherentError(result, khvHere(file, line).c_str());
  return result;
}

std::uint32_t now() { return static_cast<std::uint32_t>(wallSeconds()); }

// A checker's or handler's failure: the stack printed and cleared, the thread goes on.
void traced() {
  printErrStack();
  clearErrStack();
}

}  // namespace

WorkHours::WorkHours(RouterContext& router) : m_router(router) {}

// Both handlers capture `this`, so the object must live as long as the dispatcher can call them. A
// failed setting is printed here and its code still goes back to the dispatcher.
void WorkHours::install() {
  Dispatcher& dispatcher = m_router.service().dispatcher();
  dispatcher.setRequestHandler(AG_SET_WORK_HOUR_REQUEST,
                               [this](const BQX_Token&, KHV_MsgbufDesc* request, KHV_MsgbufDesc*) {
                                 const int result = BQX_receiveWorkhourSetting(request);
                                 if (result != KHV_OK) traced();
                                 return result;
                               });
  dispatcher.setOneWayHandler(AG_HOST_STARTUP_NOTIFY_ACK,
                              [this](const BQX_Token& source, KHV_MsgbufDesc* message) {
                                // A std::string cannot be built from a null pointer, so a source
                                // without a host id is passed on as an empty string.
                                return BQX_receiveStartupNotifyAck(
                                    message, source.hostId ? source.hostId : "");
                              });
}

// The token is looked up at `address`, which may be the slave host, while the notice is sent to
// `host`. KHV_OK means no more than that it was sent; the acknowledgement comes later as a message
// of its own.
int WorkHours::sendStartupNotice(const std::string& host, const std::string& address) {
  ServiceLayer& service = m_router.service();
  std::string destination;
  if (const int result = directoryModuleTokenText(m_router, address, destination); result != KHV_OK)
    return result;
  OwnedMsgbuf body = newWriteBuffer();
  if (!body) return recordFailure(KHV_ERR_RES_UNAVAILABLE);
  if (const int result = service.registrations().hostFactsBody(body.get()); result != KHV_OK)
    return result;
  const auto bytes = bufferBytes(body.get());
  return BQX_SL_notify(m_router, destination, host, AG_HOST_STARTUP_NOTIFY, bytes, 1, 1);
}

// The exchange shared by both arrival requests: sends the agent's identity and reads the server's
// answer. KHV_OK says only that the exchange worked, so callers must test `answer` too; it stays
// -1 until a reply has been read.
int WorkHours::arrived(std::uint16_t type, const std::string& address, std::int32_t& answer,
                       KHV_MsgbufDesc** replyOut) {
  answer = -1;
  ServiceLayer& service = m_router.service();
  ServerTable& servers = service.servers();
  std::int32_t agentIndex = 0;
  if (const int result = servers.lock(); result != KHV_OK) return result;
  if (const auto index = servers.find(address)) agentIndex = servers.at(*index).agentIndex;
  // The mutex is released before the request goes out, because the wait for the reply would
  // otherwise hold up every other user of the table.
  servers.unlock();
  OwnedMsgbuf body = newWriteBuffer();
  if (!body) return recordFailure(KHV_ERR_RES_UNAVAILABLE);
  int result = writeAgentIdentity(body.get(), agentIndex, m_router.config().settings()->guid.data());
  if (result != KHV_OK) return result;
  OwnedMsgbuf owned;
  if ((result = requestDirectoryModule(m_router, address, type, body.get(), owned)) != KHV_OK)
    return result;
  if ((result = KHV_getBufInt4(&answer, owned.get())) != KHV_OK) return passUp(result);
  // The server does not know this agent, so its presence is queried and that result returned.
  // `answer` keeps DM_ERR_AGENT_NOT_EXIST, so the caller still sees a refusal even when the query
  // succeeds.
  if (answer == DM_ERR_AGENT_NOT_EXIST) {
    std::int32_t presence = -1;
    return service.registrations().BQX_queryPresence(address, presence);
  }
  if (replyOut) *replyOut = owned.release();
  return KHV_OK;
}

int WorkHours::sendWorkHourArrived(const std::string& address, std::int32_t& answer) {
  KHV_MsgbufDesc* raw = nullptr;
  if (const int result = arrived(AG_WORK_HOUR_ARRIVED_REQUEST, address, answer, &raw);
      result != KHV_OK || answer != 0)
    return result;
  OwnedMsgbuf reply(raw);
  std::uint32_t interval = 0;
  std::int32_t agentIndex = 0;
  // arrived() has already read the answer from this buffer, so reading continues behind it: first
  // the interval, then the agent index.
  int result = KHV_getBufUint4(&interval, reply.get());
  if (result == KHV_OK) result = KHV_getBufInt4(&agentIndex, reply.get());
  if (result != KHV_OK) return passUp(result);
  ServiceLayer& service = m_router.service();
  ServerTable& servers = service.servers();
  if ((result = servers.lock()) != KHV_OK) return result;
  // Searched anew, since the table was unlocked during the exchange. The slave host counts as
  // well, because `address` may be either. With an interval of 60 the next heartbeat falls due 60
  // seconds from now.
  if (const auto index = servers.find(address)) {
    BQX_ServerEntry& entry = servers.at(*index);
    entry.heartbeatInterval = interval;
    entry.nextHeartbeat = now() + interval;
    entry.agentIndex = agentIndex;
  }
  servers.unlock();
  service.wakeHeartbeats();
  return KHV_OK;
}

int WorkHours::sendOffHourArrived(const std::string& address, std::int32_t& answer) {
  return arrived(AG_OFF_HOUR_ARRIVED_REQUEST, address, answer, nullptr);
}

int WorkHours::BQX_receiveWorkhourSetting(KHV_MsgbufDesc* request) {
  char* text = nullptr;
  if (const int result = KHV_getBufString(&text, request); result != KHV_OK) return passUp(result);
  const std::string host = text;
  nv_mp_free(text);
  ServiceLayer& service = m_router.service();
  ServerTable& servers = service.servers();
  const int marked = servers.markBusy(host, true);
  if (marked == KHV_ERR_NO_MAGNT_HOST) {
    // Drops the trace of the failed search, so that the error reported is the illegal host and not
    // the table's own miss code.
    clearErrStack();
    return recordFailure(KHV_ERR_ILLEGAL_HOST);
  }
  if (marked < 0) return marked;
  const auto index = static_cast<std::size_t>(marked);
  // Read into a local array first: a request that ends after, say, four of the six values leaves
  // the entry's hours untouched.
  std::array<std::uint16_t, 6> boundaries{};
  int result = KHV_OK;
  for (std::size_t i = 0; result == KHV_OK && i < boundaries.size(); ++i)
    result = KHV_getBufUint2(&boundaries[i], request);
  if (result != KHV_OK) {
    (void)servers.clearBusy(index);
    return passUp(result);
  }
  std::int32_t before = 0, after = 0;
  const std::int32_t state = workHourState(boundaries, localSecondsOfDay());
  (void)servers.clearBusy(index, [&](BQX_ServerEntry& entry) {
    // Hours and state change together under the mutex, so a thread that holds it cannot see new
    // hours with the old state.
    entry.workHours = boundaries;
    before = entry.inWorkHours;
    entry.inWorkHours = after = state;
  });
  // The checker's current wait was worked out from the old boundaries, so it is woken to work out
  // a new one.
  service.wakeWorkHours();
  std::int32_t answer = -1;
  // Only a change of state is told to the server: 0 to 1 sends the arrival and a heartbeat, 1 to 0
  // the off-hour notice, and 1 to 1 nothing.
  if (before == 0 && after == 1) {
    if ((result = sendWorkHourArrived(host, answer)) != KHV_OK) return result;
    if (answer == 0) {
      std::int32_t heartbeatAnswer = -1;
      if ((result = service.heartbeats().BQX_sendHeartbeatwithStatus(host, heartbeatAnswer)) != KHV_OK)
        return result;
      if ((result = servers.lock()) != KHV_OK) return result;
      if (const auto found = servers.find(host, true)) servers.at(*found).lastHeartbeatOk = 1;
      servers.unlock();
    }
  } else if (before == 1 && after == 0) {
    (void)sendOffHourArrived(host, answer);
    // A failed off-hour notice is dropped on purpose of the flow: the new hours are still applied
    // and recorded below.
    clearErrStack();
  }
  infoLine("BQX_receiveWorkhourSetting:receive host = %s workhour setting %d-%d %d-%d %d-%d success",
       host.c_str(), boundaries[0], boundaries[1], boundaries[2], boundaries[3], boundaries[4],
       boundaries[5]);
  if ((result = service.registrations().BQX_applyWorkhourSetting(host, 0)) != KHV_OK) return result;
  service.BQX_recordData(kServerDataKind, static_cast<int>(index));
  return KHV_OK;
}

int WorkHours::BQX_receiveStartupNotifyAck(KHV_MsgbufDesc* message, const std::string& sourceHost) {
  std::int32_t value = -1;
  if (const int result = KHV_getBufInt4(&value, message); result != KHV_OK) return passUp(result);
  // Any other value leaves the flag at 0, so checkerPass sends the notice again.
  if (value != 0) return KHV_OK;
  ServerTable& servers = m_router.service().servers();
  if (const int result = servers.lock(); result != KHV_OK) return result;
  if (const auto index = servers.find(sourceHost, true)) servers.at(*index).startupNoticeAcknowledged = 1;
  servers.unlock();
  return KHV_OK;
}

// Seconds from `t`, a second of the local day, to the nearest boundary. With a boundary of 540
// (second 32400), t = 32000 gives 400, while t = 32400 gives a whole day. A boundary of 0 stands
// for midnight here, so unused pairs and free entries also end the wait there.
std::uint32_t WorkHours::nextWait(std::uint32_t t) {
  ServerTable& servers = m_router.service().servers();
  std::uint32_t wait = kWorkHourDaySeconds;
  bool unacknowledged = false;
  if (servers.lock() != KHV_OK) {
    clearErrStack();
    return wait;
  }
  for (std::size_t i = 0; i < servers.count(); ++i) {
    const BQX_ServerEntry& entry = servers.at(i);
    for (const std::uint16_t b : entry.workHours) {
      const std::uint32_t at = std::uint32_t{b} * 60;
      // A boundary at this very second was acted on by the pass that just ran.
      wait = std::min(wait, at > t ? at - t : at + kWorkHourDaySeconds - t);
    }
    if (entry.host && entry.startupNoticeAcknowledged == 0) unacknowledged = true;
  }
  servers.unlock();
  // An outstanding notice shortens the wait to the default timeout, after which the next pass
  // repeats it. The lower limit of 1 keeps a timeout of 0 from making the checker spin, and -1
  // from turning into a huge unsigned number.
  if (unacknowledged)
    wait = std::min(wait, static_cast<std::uint32_t>(std::max(1, m_router.parameters().defaultTimeout.load())));
  return wait;
}

std::uint32_t WorkHours::checkerStart(std::uint32_t t) {
  ServiceLayer& service = m_router.service();
  ServerTable& servers = service.servers();
  // Start-up notices.
  for (std::size_t i = 0; i < servers.count(); ++i) {
    if (servers.lock() != KHV_OK) {
      traced();
      continue;
    }
    BQX_ServerEntry& entry = servers.at(i);
    const std::optional<std::string> host = entry.host;
    // Set to 0 before the notice is sent: done afterwards, it could wipe out an acknowledgement
    // that had already arrived.
    if (host) entry.startupNoticeAcknowledged = 0;
    servers.unlock();
    if (host && sendStartupNotice(*host, *host) != KHV_OK) traced();
  }
  // Start states.
  for (std::size_t i = 0; i < servers.count(); ++i) {
    // Takes the mark and not just the mutex, so a thread that is in the middle of work on this
    // entry finishes first.
    if (servers.markBusyAt(i) < 0) {
      traced();
      continue;
    }
    std::optional<std::string> host;
    std::int32_t state = 0;
    (void)servers.clearBusy(i, [&](BQX_ServerEntry& entry) {
      entry.inWorkHours = state = workHourState(entry.workHours, t);
      host = entry.host;
    });
    if (host)
      infoLine("BQX_checkWorkhour_thr:Server host = %s,workhour_flag = %d", host->c_str(), static_cast<int>(state));
  }
  // Start-up exchange with the servers in work hours; a refusal ends it.
  for (std::size_t i = 0; i < servers.count(); ++i) {
    if (servers.lock() != KHV_OK) {
      traced();
      break;
    }
    const BQX_ServerEntry& entry = servers.at(i);
    const bool due = entry.host && entry.inWorkHours == 1;
    // Copied under the mutex, because the exchange below runs without it.
    const std::string address = due ? ServerTable::currentAddress(entry) : std::string();
    servers.unlock();
    if (!due) continue;
    std::int32_t answer = -1;
    const int result = sendWorkHourArrived(address, answer);
    if (result != KHV_OK || answer != 0) {
      traced();
      break;
    }
    // The exchange may have brought a new heartbeat interval and agent index, and both belong to
    // the data file.
    service.BQX_recordData(kServerDataKind, static_cast<int>(i));
    infoLine("BQX_checkWorkhour_thr:Send workhour arrived message to %s success at startup", address.c_str());
  }
  clearErrStack();
  return nextWait(t);
}

std::uint32_t WorkHours::checkerPass(std::uint32_t t) {
  ServiceLayer& service = m_router.service();
  ServerTable& servers = service.servers();
  // Boundaries are whole minutes, so a pass that starts a little late still matches: t = 32445
  // gives 540, the boundary at second 32400.
  const std::uint32_t minute = t / 60;
  for (std::size_t i = 0; i < servers.count(); ++i) {
    if (servers.lock() != KHV_OK) {
      traced();
      continue;
    }
    const bool hasHost = servers.at(i).host.has_value();
    servers.unlock();
    if (!hasHost) continue;
    // The mark is held across the sends below, so other threads that want to mark this server wait
    // until the pass is done with it.
    if (servers.markBusyAt(i) < 0) {
      traced();
      continue;
    }
    (void)servers.lock();
    BQX_ServerEntry& entry = servers.at(i);
    const std::string host = entry.host.value_or("");
    const std::string address = ServerTable::currentAddress(entry);
    const bool unacknowledged = entry.startupNoticeAcknowledged == 0;
    const std::array<std::uint16_t, 6> b = entry.workHours;
    servers.unlock();
    if (unacknowledged && sendStartupNotice(host, address) != KHV_OK) traced();
    for (std::size_t j = 0; j < 6; ++j) {
      // Tested at the start of a pair only. The pair 0 and 720 is a real window from midnight; 0
      // and 0 ends the list, and later pairs are not looked at, so windows must fill the array
      // from the front.
      if (j % 2 == 0 && b[j] == 0 && b[j + 1] == 0) {
        // No window from here on: the state is what the rule gives now (a pass between the
        // boundaries of an earlier window keeps its off hours).
        (void)servers.lock();
        servers.at(i).inWorkHours = workHourState(b, t);
        servers.unlock();
        break;
      }
      if (b[j] != minute) continue;
      std::int32_t answer = -1;
      // Even indexes begin off hours and odd ones end them. With 720 and 780 as the first pair,
      // the server goes off at minute 720 and back into work hours at 780.
      if (j % 2 == 1) {
        (void)servers.lock();
        servers.at(i).inWorkHours = 1;
        servers.unlock();
        if (sendWorkHourArrived(address, answer) != KHV_OK || answer != 0) {
          traced();
          break;
        }
        std::int32_t heartbeatAnswer = -1;
        // The heartbeat counts only when it was both delivered and answered with 0; otherwise
        // neither the flag nor the record is written.
        if (service.heartbeats().BQX_sendHeartbeatwithStatus(address, heartbeatAnswer) == KHV_OK &&
            heartbeatAnswer == 0) {
          (void)servers.lock();
          servers.at(i).lastHeartbeatOk = 1;
          servers.unlock();
          service.BQX_recordData(kServerDataKind, static_cast<int>(i));
          infoLine("BQX_checkWorkhour_thr:Send workhour arrived message to %s success", host.c_str());
          platform::clock().sleepFor(std::chrono::seconds(1));
        }
        traced();
      } else {
        (void)servers.lock();
        servers.at(i).inWorkHours = 0;
        servers.unlock();
        if (sendOffHourArrived(address, answer) != KHV_OK) {
          traced();
          break;
        }
        infoLine("BQX_checkWorkhour_thr:Send offhour arrived message to %s success", host.c_str());
        platform::clock().sleepFor(std::chrono::seconds(1));
      }
      // At most one boundary per server is acted on in a pass. If b[1] and b[2] are both 780, b[1]
      // wins and the server enters work hours.
      break;
    }
    (void)servers.clearBusy(i);
  }
  clearErrStack();
  return nextWait(t);
}

}  // namespace vg::mgmt::router
