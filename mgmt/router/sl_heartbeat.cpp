// Heartbeats, their acknowledgements and settings, and the entity watchdog.
#include "mgmt/router/sl_heartbeat.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <vector>

#include "mgmt/router/router_context.h"
#include "mgmt/router/router_logs.h"
#include "mgmt/router/sdk_channel.h"
#include "mgmt/router/sl_dispatch.h"
#include "mgmt/router/sl_ft.h"
#include "mgmt/router/sl_message.h"
#include "mgmt/router/sl_registration.h"
#include "mgmt/router/sl_reply_queue.h"
#include "mgmt/router/sl_request.h"
#include "mgmt/router/token.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/msgbuf.h"

namespace vg::mgmt::router {

namespace {

// What a pass returns when nothing is scheduled, and the upper bound of its minimum: seconds,
// about 578 days.
constexpr std::uint32_t kNoWaitEnd = 50000000;

// For failures that came from a called function: adds the caller's file and line to the trace and
// returns the code unchanged.
int passUp(int result, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  setInherentError(result, khvHere(file, line).c_str());
  return result;
}

// Answers -1 and records the failure in one step. File and line are handed on, because
// recordFailure would otherwise name this helper instead of the handler that refused.
int refuse(KHV_MsgbufDesc* reply, int code, const char* file = __builtin_FILE(),
           int line = __builtin_LINE()) {
  (void)KHV_putBufInt4(-1, reply);
  return recordFailure(code, file, line);
}

std::string guidText(const Guid& guid) {
  char text[40];
  BQX_Guid2Str(guid.data(), text);
  return text;
}

std::uint32_t now() { return static_cast<std::uint32_t>(wallSeconds()); }

// The first slot of `entity` logged on at `address` through an active address, or -1.
int listedSlot(const BQX_EntityEntry& entity, const std::string& address) {
  // Being logged on is not enough: the address must be the one now active in the slot. With host A
  // inactive and slave host B active, a search for B finds the slot and one for A does not. The
  // entity's lock must be held by the caller.
  for (std::size_t s = 0; s < kEntityServerSlots; ++s) {
    const BQX_EntityServerSlot& slot = entity.slots[s];
    if (entity.loggedOn[s] != 1) continue;
    if ((slot.host == address && slot.hostActive == 1) ||
        (slot.slaveHost == address && slot.slaveActive == 1))
      return static_cast<int>(s);
  }
  return -1;
}

// Every entity entry locked, in table order, for as long as it lives.
class AllEntitiesLocked {
 public:
  // The count is taken once, so the destructor unlocks exactly the entries locked here even if the
  // table has grown meanwhile. Taking the locks in rising order keeps two such holders from
  // blocking each other.
  explicit AllEntitiesLocked(EntityTable& table) : m_table(table), m_count(table.count()) {
    for (std::size_t i = 0; i < m_count; ++i) m_table.at(i).lock.lock();
  }
  ~AllEntitiesLocked() {
    for (std::size_t i = 0; i < m_count; ++i) m_table.at(i).lock.unlock();
  }
  AllEntitiesLocked(const AllEntitiesLocked&) = delete;
  AllEntitiesLocked& operator=(const AllEntitiesLocked&) = delete;
  std::size_t count() const { return m_count; }

 private:
  EntityTable& m_table;
  std::size_t m_count;
};

}  // namespace

// The common head of the heartbeat bodies: agent index first, then the 16 raw bytes of the
// router's GUID. The order is part of the message, so a change here alters every body that begins
// with it.
int writeAgentIdentity(KHV_MsgbufDesc* body, std::int32_t agentIndex, const unsigned char* routerGuid) {
  int result = KHV_putBufInt4(agentIndex, body);
  if (result == KHV_OK) result = KHV_putBufStringL(routerGuid, 16, body);
  return result == KHV_OK ? KHV_OK : passUp(result);
}

Heartbeats::Heartbeats(RouterContext& router) : m_router(router) {}

// Messages that arrive through the dispatcher and those of local SDK sockets are registered
// separately. Each handler captures this object, which must therefore outlive the registrations.
void Heartbeats::install() {
  ServiceLayer& service = m_router.service();
  Dispatcher& dispatcher = service.dispatcher();
  dispatcher.setOneWayHandler(AG_HEARTBEAT_ACK, [this](const BQX_Token&, KHV_MsgbufDesc* message) {
    return BQX_receiveHeartbeatAck(message);
  });
  dispatcher.setRequestHandler(
      AG_SET_HEARTBEAT_FREQUENCY_REQUEST,
      [this](const BQX_Token&, KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply) {
        return BQX_receiveDMHeartbeatSetting(request, reply);
      });
  dispatcher.setRequestHandler(
      AG_QUERY_ENTITY_STATUS_REQUEST,
      [this](const BQX_Token&, KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply) {
        return BQX_receiveDMqueryEntityStatus(request, reply);
      });
  // On this side the peer is known by its socket, which is how a heartbeat and a broken connection
  // find their entry; the mode request carries a GUID instead.
  SdkChannel& channel = service.channel();
  channel.setOneWayHandler(AG_HEARTBEAT, [this](std::int32_t socket, const SlHeader&, KHV_MsgbufDesc*) {
    return BQX_receiveEntityHeartbeat(socket);
  });
  channel.setBrokenHandler([this](std::int32_t socket) { return BQX_brokenIPCSocketHandler(socket); });
  channel.setRequestHandler(AG_SET_HEARTBEAT_MODE_REQUEST,
                            [this](std::int32_t, const SlHeader&, KHV_MsgbufDesc* request,
                                   KHV_MsgbufDesc* reply) {
                              return BQX_receiveEntityHeartbeatSetting(request, reply);
                            });
}

// The number of entries precedes them in the body, so the table is walked twice: once to count,
// once to write. All entities stay locked over both walks; otherwise a logon in between would make
// the number wrong. Three entities with two logged on at the address give 2 and two pairs of GUID
// and status.
int Heartbeats::writeStatusList(const std::string& address, KHV_MsgbufDesc* body) {
  EntityTable& entities = m_router.service().entities();
  AllEntitiesLocked locked(entities);
  std::uint16_t count = 0;
  for (std::size_t i = 0; i < locked.count(); ++i)
    if (!isFreeGuid(entities.at(i).guid) && listedSlot(entities.at(i), address) >= 0) ++count;
  int result = KHV_putBufUint2(count, body);
  for (std::size_t i = 0; result == KHV_OK && i < locked.count(); ++i) {
    const BQX_EntityEntry& entity = entities.at(i);
    if (isFreeGuid(entity.guid) || listedSlot(entity, address) < 0) continue;
    result = KHV_putBufStringL(entity.guid.data(), 16, body);
    if (result == KHV_OK) result = KHV_putBufInt4(entity.status, body);
  }
  return result == KHV_OK ? KHV_OK : passUp(result);
}

// Copies what is needed under the table lock and judges it afterwards. `agentIndex` may be null,
// and it is filled in even when the server is outside its work hours.
int Heartbeats::checkServer(const std::string& address, std::int32_t* agentIndex) {
  ServerTable& servers = m_router.service().servers();
  if (const int result = servers.lock(); result != KHV_OK) return result;
  const auto index = servers.find(address);
  std::int32_t inWorkHours = 0;
  if (index) {
    inWorkHours = servers.at(*index).inWorkHours;
    if (agentIndex) *agentIndex = servers.at(*index).agentIndex;
  }
  servers.unlock();
  if (!index) return recordFailure(KHV_ERR_ILLEGAL_HOST);
  // Being off hours is returned without a trace entry, unlike an unknown host; heartbeatPass
  // treats it as normal and prints nothing.
  return inWorkHours == 1 ? KHV_OK : KHV_ERR_HOST_OFFHOUR;
}

// Setting 0 makes the next heartbeatPass send the full status list instead of the plain heartbeat.
// This is only a hint to that pass, so a table that cannot be locked is passed over.
void Heartbeats::setLastHeartbeatOk(const std::string& address, std::int32_t value) {
  ServerTable& servers = m_router.service().servers();
  if (servers.lock() != KHV_OK) {
    clearErrStack();
    return;
  }
  if (const auto index = servers.find(address)) servers.at(*index).lastHeartbeatOk = value;
  servers.unlock();
}

// Success means that the notice was sent, not that the server has it. The server's sign of life
// comes separately through BQX_receiveHeartbeatAck.
int Heartbeats::BQX_sendHeartbeat(const std::string& address) {
  std::int32_t agentIndex = 0;
  if (const int result = checkServer(address, &agentIndex); result != KHV_OK) return result;
  std::string destination;
  if (const int result = directoryModuleTokenText(m_router, address, destination); result != KHV_OK)
    return result;
  OwnedMsgbuf body = newWriteBuffer();
  if (!body) return recordFailure(KHV_ERR_RES_UNAVAILABLE);
  if (const int result = writeAgentIdentity(body.get(), agentIndex, m_router.config().settings()->guid.data());
      result != KHV_OK)
    return result;
  // One-way and small: it may travel as a datagram.
  if (const int result = BQX_SL_notify(m_router, destination, address, AG_HOST_HEARTBEAT,
                                       bufferBytes(body.get()), 0, 2);
      result != KHV_OK)
    return passUp(result);
  infoLine("BQX_sendHeartbeat:Agent send HB to server host = %s success", address.c_str());
  return KHV_OK;
}

// Unlike the plain heartbeat this is a request: it waits for the server's answer and carries the
// status of every entity logged on at the address.
int Heartbeats::BQX_sendHeartbeatwithStatus(const std::string& address, std::int32_t& answer) {
  std::int32_t agentIndex = 0;
  if (const int result = checkServer(address, &agentIndex); result != KHV_OK) return result;
  ServiceLayer& service = m_router.service();
  OwnedMsgbuf body = newWriteBuffer();
  if (!body) return recordFailure(KHV_ERR_RES_UNAVAILABLE);
  int result = writeAgentIdentity(body.get(), agentIndex, m_router.config().settings()->guid.data());
  if (result == KHV_OK) result = writeStatusList(address, body.get());
  if (result != KHV_OK) return result;
  OwnedMsgbuf owned;
  if ((result = requestDirectoryModule(m_router, address, AG_HOST_HEARTBEAT_WITH_STATUS_REQUEST,
                                       body.get(), owned)) != KHV_OK)
    return result;
  KHV_MsgbufDesc* reply = owned.get();
  infoLine("BQX_sendHeartbeatwithStatus:Agent send HB with status to server host = %s success",
       address.c_str());
  std::int32_t value = -1;
  if ((result = KHV_getBufInt4(&value, reply)) != KHV_OK) return passUp(result);
  // Written only after a successful read, so on an earlier failure the caller keeps the value it
  // started with.
  answer = value;
  // A server that does not know this agent is asked for its presence at once, and that outcome
  // becomes the result. Other answers, non-zero ones too, still return KHV_OK, and the caller has
  // to look at `answer`.
  if (value != DM_ERR_AGENT_NOT_EXIST) return KHV_OK;
  std::int32_t presence = -1;
  return service.registrations().BQX_queryPresence(address, presence);
}

// Reads the status from the entity table by GUID at the time of sending, so a caller must store
// the new status before calling.
int Heartbeats::BQX_sendStatusChangedEvent(const std::string& address, const Guid& guid,
                                           std::int32_t& answer) {
  std::int32_t agentIndex = 0;
  if (const int result = checkServer(address, &agentIndex); result != KHV_OK) return result;
  // Every failure past the server check goes through here. The server may have missed the change,
  // so its next heartbeat is made to carry the whole list. An unknown or off-hours server leaves
  // before this and keeps its mark.
  const auto failed = [&](int code) {
    setLastHeartbeatOk(address, 0);
    return code;
  };
  ServiceLayer& service = m_router.service();
  std::int32_t status = kEntityNoStatus;
  bool found = false;
  EntityTable& entities = service.entities();
  // The entry comes back locked, so it has to be unlocked by hand once its status is copied.
  if (const auto index = entities.findLockedByGuid(guid)) {
    status = entities.at(*index).status;
    entities.at(*index).lock.unlock();
    found = true;
  }
  if (!found) return failed(recordFailure(KHV_ERR_ILLEGAL_ENTITY));
  OwnedMsgbuf body = newWriteBuffer();
  if (!body) return failed(recordFailure(KHV_ERR_RES_UNAVAILABLE));
  int result = writeAgentIdentity(body.get(), agentIndex, m_router.config().settings()->guid.data());
  // A list of one entry, laid out as writeStatusList does it: number, GUID, status.
  if (result == KHV_OK) result = KHV_putBufUint2(1, body.get());
  if (result == KHV_OK) result = KHV_putBufStringL(guid.data(), 16, body.get());
  if (result == KHV_OK) result = KHV_putBufInt4(status, body.get());
  if (result != KHV_OK) return failed(passUp(result));
  OwnedMsgbuf owned;
  if ((result = requestDirectoryModule(m_router, address, AG_ENTITY_STATUS_CHANGED_REQUEST,
                                       body.get(), owned)) != KHV_OK)
    return failed(result);
  KHV_MsgbufDesc* reply = owned.get();
  infoLine("BQX_sendStatusChangedEvent: send entity guid = %s, status changed event to host = %s success",
       guidText(guid).c_str(), address.c_str());
  std::int32_t value = -1;
  if ((result = KHV_getBufInt4(&value, reply)) != KHV_OK) return failed(passUp(result));
  answer = value;
  // The server was reached but did not accept the change. The call still succeeds, and the full
  // list of the next heartbeat brings the server up to date.
  if (value != 0) setLastHeartbeatOk(address, 0);
  return KHV_OK;
}

// Goes straight to the given host, without the check for a known server and its work hours that
// the other sends begin with.
int Heartbeats::BQX_sendSCDeadEvent(const std::string& hostId, const std::string& component,
                                    std::int32_t& answer) {
  OwnedMsgbuf body = newWriteBuffer();
  if (!body) return recordFailure(KHV_ERR_RES_UNAVAILABLE);
  int result = KHV_putBufString(component.c_str(), body.get());
  if (result != KHV_OK) return passUp(result);
  OwnedMsgbuf owned;
  if ((result = requestDirectoryModule(m_router, hostId, AG_SC_DEAD_REQUEST, body.get(), owned)) != KHV_OK)
    return result;
  KHV_MsgbufDesc* reply = owned.get();
  infoLine("BQX_sendSCDeadEvent: send sc = %s dead event to host = %s success", component.c_str(),
       hostId.c_str());
  std::int32_t value = -1;
  if ((result = KHV_getBufInt4(&value, reply)) != KHV_OK) return passUp(result);
  answer = value;
  return KHV_OK;
}

// A socket belongs to an entity or to a component, and both tables are searched up to their first
// match. A socket found in neither is reported as KHV_ERR_ILLEGAL_ENTITY.
int Heartbeats::BQX_brokenIPCSocketHandler(std::int32_t socket) {
  ServiceLayer& service = m_router.service();
  bool found = false;
  EntityTable& entities = service.entities();
  for (std::size_t i = 0; i < entities.count() && !found; ++i) {
    BQX_EntityEntry& entity = entities.at(i);
    std::lock_guard guard(entity.lock);
    if (isFreeGuid(entity.guid) || entity.socket != socket) continue;
    found = true;
    for (std::size_t s = 0; s < kEntityServerSlots; ++s) {
      const BQX_EntityServerSlot& slot = entity.slots[s];
      // Once reported the status is 0: only the first logged-on server hears of it.
      if (entity.heartbeatMode != 0 && entity.loggedOn[s] == 1 && entity.status == kEntityActive) {
        // Stored before the event is sent, because BQX_sendStatusChangedEvent takes the status
        // from the table. The cleared change flag keeps watchdogPass from reporting the same loss
        // again.
        entity.status = kEntityLost;
        entity.statusChanged = 0;
        entity.socket = 0;
        // The primary address wins if it is active, then the slave address. With neither active no
        // event is sent, but the slot is still logged off below.
        const std::optional<std::string> address =
            slot.hostActive == 1 ? slot.host : slot.slaveActive == 1 ? slot.slaveHost : std::nullopt;
        std::int32_t answer = -1;
        if (address && BQX_sendStatusChangedEvent(*address, entity.guid, answer) != KHV_OK)
          printErrStack();
        clearErrStack();
      }
      // Done for every slot, also for entities without heartbeats, whose loss is not reported.
      entity.loggedOn[s] = 0;
    }
    entity.tokenText.reset();
    infoLine("BQX_brokenIPCSocketHandler:entity sockfd = %d broken", static_cast<int>(socket));
  }
  bool component = false;
  ScTable& components = service.components();
  for (std::size_t i = 0; i < components.count() && !component; ++i) {
    BQX_ScEntry& entry = components.at(i);
    std::lock_guard guard(entry.lock);
    // Socket 0 marks an entry without a connection, so it must not match even when 0 is asked for.
    if (entry.socket == 0 || entry.socket != socket) continue;
    component = true;
    std::int32_t answer = -1;
    if (const int result = BQX_sendSCDeadEvent(m_router.config().settings()->hostId,
                                               entry.name.value_or(""), answer);
        result != KHV_OK)
      return result;
    entry.socket = 0;
    entry.name.reset();
    infoLine("BQX_brokenIPCSocketHandler:sc sockfd = %d broken", static_cast<int>(socket));
  }
  if (!found && !component) return recordFailure(KHV_ERR_ILLEGAL_ENTITY);
  return KHV_OK;
}

// Visits each server in turn: marks it busy, copies its times, sends without the table lock, then
// stores the outcome. `startup` sends to every server with a host, due or not. Returns the seconds
// until the earliest next heartbeat.
std::uint32_t Heartbeats::heartbeatPass(bool startup) {
  ServiceLayer& service = m_router.service();
  ServerTable& servers = service.servers();
  for (std::size_t i = 0; i < servers.count(); ++i) {
    // The table is locked afresh for each short step, never over a send, which may wait for a
    // remote answer.
    if (servers.lock() != KHV_OK) {
      printErrStack();
      clearErrStack();
      continue;
    }
    const bool hasHost = servers.at(i).host.has_value();
    servers.unlock();
    if (!hasHost) continue;
    // The mark covers the time of the send, when the lock is free. Each way out of this round from
    // here on must clear it, as the skip below does.
    if (const int marked = servers.markBusyAt(i); marked < 0) {
      printErrStack();
      clearErrStack();
      continue;
    }
    const std::uint32_t started = now();
    std::string address;
    std::uint32_t next = 0, interval = 0, lastAnswer = 0;
    std::int32_t lastOk = 0;
    {
      (void)servers.lock();
      const BQX_ServerEntry& entry = servers.at(i);
      address = entry.host ? ServerTable::currentAddress(entry) : std::string();
      next = entry.nextHeartbeat;
      interval = entry.heartbeatInterval;
      lastAnswer = entry.lastAnswer;
      lastOk = entry.lastHeartbeatOk;
      servers.unlock();
    }
    // An interval of 0 turns heartbeats off for a server, except at startup. Otherwise the server
    // is due as soon as its time lies less than kHeartbeatEarlySeconds ahead, so nearly due
    // servers are served in the same pass.
    if (!startup && (address.empty() || interval == 0 || next >= started + kHeartbeatEarlySeconds)) {
      (void)servers.clearBusy(i);
      continue;
    }
    // Forces the form with status, whatever the table says of the last heartbeat.
    if (startup) lastOk = 0;
    std::int32_t answer = -1;
    const int result = lastOk == 1 ? BQX_sendHeartbeat(address)
                                   : BQX_sendHeartbeatwithStatus(address, answer);
    (void)servers.clearBusy(i, [&](BQX_ServerEntry& entry) {
      // A failure, off hours included, makes the next heartbeat carry the status list. The next
      // time counts from the end of the send: with an interval of 60 and a send finished at 1005
      // it is 1065.
      entry.lastHeartbeatOk = result == KHV_OK ? 1 : 0;
      entry.nextHeartbeat = now() + entry.heartbeatInterval;
    });
    if (result == KHV_OK) {
      infoLine(startup       ? "BQX_hb_thr:send HB with status to host = %s at startup success"
           : lastOk == 1 ? "BQX_hb_thr:send HB to host = %s success"
                         : "BQX_hb_thr:send HB with status to host = %s success",
           address.c_str());
    } else if (result != KHV_ERR_HOST_OFFHOUR) {
      printErrStack();
    }
    clearErrStack();
    // A server silent for two intervals is probed; without an answer it is switched.
    if (!startup && now() - lastAnswer >= 2 * interval) {
      // With an interval of 60 and a last answer at 1000, the probe starts at 1120. A probe that
      // succeeds renews the time of the last answer itself.
      FtModule& ft = service.ft();
      if (ft.BQX_probeHostStatus(address) != KHV_OK) {
        clearErrStack();
        (void)servers.lock();
        // Gives the address switched to by the next call two full intervals of its own; with the
        // old time kept, the next pass would probe it at once.
        if (const auto index = servers.find(address)) servers.at(*index).lastAnswer = now();
        servers.unlock();
        if (ft.BQX_notifyHostUnreachable(address) != KHV_OK) printErrStack();
        clearErrStack();
      }
    }
  }
  // The wait until the earliest heartbeat.
  std::uint32_t wait = kNoWaitEnd;
  if (servers.lock() == KHV_OK) {
    const std::uint32_t at = now();
    for (std::size_t i = 0; i < servers.count(); ++i) {
      const BQX_ServerEntry& entry = servers.at(i);
      if (!entry.host || entry.heartbeatInterval == 0) continue;
      // An overdue server gives 0 instead of a wrapped unsigned difference: at 1000, a heartbeat
      // set for 1030 gives 30 and one set for 990 gives 0.
      wait = std::min(wait, entry.nextHeartbeat > at ? entry.nextHeartbeat - at : 0u);
    }
    servers.unlock();
  }
  clearErrStack();
  return wait;
}

// Runs in three walks: find entities that have gone silent, report every changed status, and work
// out the next wait. The flag statusChanged links the first two, and it is also set by the
// heartbeat handlers, so returns are reported here as well as losses.
std::uint32_t Heartbeats::watchdogPass() {
  EntityTable& entities = m_router.service().entities();
  const std::uint32_t at = now();
  infoLine("BQX_checkEntityStatus_thr:checking entity HB");
  for (std::size_t i = 0; i < entities.count(); ++i) {
    BQX_EntityEntry& entity = entities.at(i);
    std::lock_guard guard(entity.lock);
    // Only mode 2 is watched by time. With an interval of 30 and a last heartbeat at 1000, the
    // entity still counts as alive at 1030 and as lost at 1031. The status test keeps one loss
    // from being flagged in every pass.
    if (entity.heartbeatMode == 2 && at - entity.lastHeartbeat > entity.heartbeatInterval &&
        entity.status != kEntityLost) {
      entity.status = kEntityLost;
      entity.statusChanged = 1;
      infoLine("BQX_checkEntityStatus_thr:entity guid = %.16s stop sending HB",
           reinterpret_cast<const char*>(entity.guid.data()));
    }
  }
  for (std::size_t i = 0; i < entities.count(); ++i) {
    BQX_EntityEntry& entity = entities.at(i);
    std::lock_guard guard(entity.lock);
    // With mode 0 the flag stays set, so the change is reported if heartbeats are switched on
    // later.
    if (entity.heartbeatMode == 0 || entity.statusChanged != 1) continue;
    for (std::size_t s = 0; s < kEntityServerSlots; ++s) {
      const BQX_EntityServerSlot& slot = entity.slots[s];
      if (entity.loggedOn[s] != 1) continue;
      std::optional<std::string> address;
      if (slot.hostActive == 1) {
        address = slot.host;
      } else if (slot.slaveActive == 1) {
        address = slot.slaveHost;
      }
      if (address) {
        // The outcome is not needed here: when the event fails after the server check, or is
        // answered with non-zero, the send itself arranges for the next heartbeat to carry the
        // full list.
        std::int32_t answer = -1;
        (void)BQX_sendStatusChangedEvent(*address, entity.guid, answer);
        clearErrStack();
      }
      infoLine("BQX_checkEntityStatus_thr: send entity guid = %.16s status changed event to host = %s success",
           reinterpret_cast<const char*>(entity.guid.data()), slot.host.value_or("").c_str());
    }
    // Cleared after all slots have been tried, whatever came of the sends, so each change is
    // reported in one pass only.
    entity.statusChanged = 0;
  }
  std::uint32_t wait = kNoWaitEnd;
  for (std::size_t i = 0; i < entities.count(); ++i) {
    BQX_EntityEntry& entity = entities.at(i);
    std::lock_guard guard(entity.lock);
    // The shortest watched interval sets the pace: 30 and 90 give 30. Without an entity in mode 2
    // the result stays kNoWaitEnd.
    if (entity.heartbeatMode == 2) wait = std::min(wait, entity.heartbeatInterval);
  }
  return wait;
}

// ---- Handlers ----------------------------------------------------------------------------------

int Heartbeats::BQX_receiveHeartbeatAck(KHV_MsgbufDesc* message) {
  std::string host;
  if (const int result = readText(message, host); result != KHV_OK) return result;
  ServerTable& servers = m_router.service().servers();
  if (const int result = servers.lock(); result != KHV_OK) return result;
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < servers.count() && !found; ++i) {
    BQX_ServerEntry& entry = servers.at(i);
    if (entry.host && *entry.host == host) {
      entry.primaryActive = 1;
      entry.slaveActive = 0;
      found = i;
    } else if (entry.slaveHost && *entry.slaveHost == host) {
      entry.slaveActive = 1;
      entry.primaryActive = 0;
      found = i;
    }
  }
  // Keeps heartbeatPass from probing: the two intervals of allowed silence start again here.
  if (found) servers.at(*found).lastAnswer = now();
  servers.unlock();
  return found ? KHV_OK : recordFailure(KHV_ERR_ILLEGAL_HOST);
}

// All three values are read before the table is touched, so a damaged request changes nothing.
int Heartbeats::BQX_receiveDMHeartbeatSetting(KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply) {
  std::string host;
  std::uint32_t interval = 0;
  std::int32_t agentIndex = 0;
  int result = readText(request, host);
  // The code is already kept in `result`, so the return value of passUp is not used; the call only
  // adds to the trace. A failure also skips the reads after it.
  if (result == KHV_OK && (result = KHV_getBufUint4(&interval, request)) != KHV_OK) passUp(result);
  if (result == KHV_OK && (result = KHV_getBufInt4(&agentIndex, request)) != KHV_OK) passUp(result);
  if (result != KHV_OK) {
    (void)KHV_putBufInt4(-1, reply);
    return result;
  }
  ServiceLayer& service = m_router.service();
  ServerTable& servers = service.servers();
  const int marked = servers.markBusy(host, true);
  if (marked == KHV_ERR_NO_MAGNT_HOST) {
    // The table's own error is replaced by KHV_ERR_ILLEGAL_HOST, so its trace has to go first.
    clearErrStack();
    return refuse(reply, KHV_ERR_ILLEGAL_HOST);
  }
  if (marked < 0) {
    (void)KHV_putBufInt4(-1, reply);
    return marked;
  }
  const auto index = static_cast<std::size_t>(marked);
  result = servers.clearBusy(index, [&](BQX_ServerEntry& entry) {
    entry.agentIndex = agentIndex;
    entry.heartbeatInterval = interval;
    // Makes the server due at once, so the new interval starts with a heartbeat and not after the
    // old wait.
    entry.nextHeartbeat = now();
  });
  // The current wait was worked out from the old interval; waking the heartbeats lets the new time
  // count now.
  service.wakeHeartbeats();
  infoLine("BQX_receiveDMHeartbeatSetting:DM host = %s, set new hb_interval = %d, agent index = %d",
       host.c_str(), static_cast<int>(interval), static_cast<int>(agentIndex));
  (void)KHV_putBufInt4(0, reply);
  service.BQX_recordData(kServerDataKind, static_cast<int>(index));
  return result;
}

int Heartbeats::BQX_receiveDMqueryEntityStatus(KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply) {
  std::string host;
  int result = readText(request, host);
  if (result == KHV_OK) {
    // The list is written apart, so that a failure leaves only -1 in the reply.
    OwnedMsgbuf list = newWriteBuffer();
    result = list ? writeStatusList(host, list.get()) : recordFailure(KHV_ERR_RES_UNAVAILABLE);
    if (result == KHV_OK) {
      const auto bytes = bufferBytes(list.get());
      // Read back for the log line only, high byte first: the bytes 1 and 2 give 258.
      std::uint16_t count = bytes.size() >= 2 ? static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]) : 0;
      infoLine("BQX_receiveDMqueryEntityStatus:entity number = %d", static_cast<int>(count));
      result = KHV_putBufStringL(bytes.data(), static_cast<std::uint32_t>(bytes.size()), reply);
      if (result == KHV_OK) return KHV_OK;
      passUp(result);
    }
  }
  (void)KHV_putBufInt4(-1, reply);
  return result;
}

// Finds the entity by its socket alone, as the message body is not looked at. The entry comes back
// locked and is unlocked by hand below.
int Heartbeats::BQX_receiveEntityHeartbeat(std::int32_t socket) {
  EntityTable& entities = m_router.service().entities();
  const auto index = entities.findLockedBySocket(socket);
  if (!index) return recordFailure(KHV_ERR_ILLEGAL_ENTITY);
  bool changed = false;
  {
    BQX_EntityEntry& entity = entities.at(*index);
    entity.lastHeartbeat = now();
    // A lost entity that is heard again becomes active and is flagged for watchdogPass to report.
    // Regular heartbeats change no status and so wake nobody.
    if (entity.status != kEntityActive) {
      entity.status = kEntityActive;
      entity.statusChanged = 1;
      changed = true;
    }
    entity.lock.unlock();
  }
  // Called after the entry is unlocked, since watchdogPass needs the lock of every entry.
  if (changed) m_router.service().wakeWatchdog();
  infoLine("BQX_receiveEntityHeartbeat:entity sockfd = %d", static_cast<int>(socket));
  return KHV_OK;
}

// Takes GUID, mode and interval in this order and applies them only when all were read. The entity
// is found by GUID and not by the socket the request came on.
int Heartbeats::BQX_receiveEntityHeartbeatSetting(KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply) {
  Guid guid{};
  std::uint16_t mode = 0;
  std::uint32_t interval = 0;
  int result = KHV_copyBufStringL(guid.data(), 16, request);
  if (result == KHV_OK) result = KHV_getBufUint2(&mode, request);
  if (result == KHV_OK) result = KHV_getBufUint4(&interval, request);
  if (result != KHV_OK) {
    (void)KHV_putBufInt4(-1, reply);
    return passUp(result);
  }
  ServiceLayer& service = m_router.service();
  EntityTable& entities = service.entities();
  const auto index = entities.findLockedByGuid(guid);
  if (!index) return refuse(reply, KHV_ERR_ILLEGAL_ENTITY);
  {
    BQX_EntityEntry& entity = entities.at(*index);
    entity.heartbeatMode = mode;
    entity.heartbeatInterval = interval;
    // Starts the watch from now. With an old time left in place, the next watchdogPass could count
    // the entity as lost before its first heartbeat.
    if (mode == 2) entity.lastHeartbeat = now();
    // The request itself proves that the entity is alive, so a lost one is made active and flagged
    // as in BQX_receiveEntityHeartbeat.
    if (entity.status != kEntityActive) {
      entity.status = kEntityActive;
      entity.statusChanged = 1;
    }
    entity.lock.unlock();
  }
  // Wakes the watchdog even without a status change, because the new interval may be shorter than
  // the wait under way.
  service.wakeWatchdog();
  infoLine("BQX_receiveEntityHeartbeatSetting:entity guid = %s, hb mode = %d, hb_interval = %d",
       guidText(guid).c_str(), static_cast<int>(mode), static_cast<int>(interval));
  (void)KHV_putBufInt4(0, reply);
  service.BQX_recordData(kEntityDataKind, static_cast<int>(*index));
  return KHV_OK;
}

}  // namespace vg::mgmt::router
