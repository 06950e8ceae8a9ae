// Entity registration and logon tracking; host registration, presence and unregistration.
#include "mgmt/router/sl_registration.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "mgmt/router/router_context.h"
#include "mgmt/router/router_logs.h"
#include "mgmt/router/sdk_channel.h"
#include "mgmt/router/sl_data_files.h"
#include "mgmt/router/sl_ft.h"
#include "mgmt/router/sl_message.h"
#include "mgmt/router/sl_reply_queue.h"
#include "mgmt/router/sl_request.h"
#include "mgmt/router/sl_tables.h"
#include "mgmt/router/token.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/msgbuf.h"

namespace vg::mgmt::router {

namespace {

// Adds one step to the error trace and hands the code back, so a caller can write it straight into
// its return. The defaults for file and line are taken where the call stands, so the trace names
// the caller's position and not this one.
int passUp(int result, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  setInherentError(result, khvHere(file, line).c_str());
  return result;
}

// A failure answered with -1 in the reply.
int refuse(KHV_MsgbufDesc* reply, int code, bool initial = true,
           const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  (void)KHV_putBufInt4(-1, reply);
  // An error that begins here is recorded as new; with `initial` false a callee has recorded it
  // already and this adds a step to its trace. File and line are passed on by hand, since the
  // defaults would otherwise name these two lines.
  if (initial) return recordFailure(code, file, line);
  return passUp(code, file, line);
}

// `format` takes one or two %s. A format with one of them ignores the surplus argument, so the
// host-only messages can leave `second` out. Both arguments are texts; a number has to be
// formatted by the caller.
void info(const char* format, const std::string& first, const std::string& second = {},
          const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  // Longer messages are cut to 1023 characters, since snprintf keeps room for the closing null.
  char text[1024];
  std::snprintf(text, sizeof text, format, first.c_str(), second.c_str());
  BQX_writeInfoLog(text, file, line);
}

std::string guidText(const Guid& guid) {
  char text[40];
  BQX_Guid2Str(guid.data(), text);
  return text;
}

// Reads the two fields that open the body of the logon, logoff, relogon, unregistration and purge
// notices: 16 raw bytes of GUID, then the host text. The reads move through the buffer, so the
// order must stay. The callers answer a failure through refuse with `initial` false, because the
// error is already on the trace.
int readGuidAndHost(KHV_MsgbufDesc* request, Guid& guid, std::string& host) {
  if (const int result = KHV_copyBufStringL(guid.data(), 16, request); result != KHV_OK)
    return passUp(result);
  return readText(request, host);
}

// Lets a unique_ptr own what BQX_getDMToken hands out, so the early returns of the request methods
// below free the token too.
struct TokenFree {
  void operator()(BQX_Token* token) const { BQX_freeToken(token); }
};
using Token = std::unique_ptr<BQX_Token, TokenFree>;

// Gives an empty pointer when the allocation fails, so a caller has to test the result before it
// writes to the buffer.
OwnedMsgbuf newBuffer() {
  KHV_MsgbufDesc* buffer = nullptr;
  return OwnedMsgbuf(KHV_allocMsgbuf(&buffer, 0) == KHV_OK ? buffer : nullptr);
}

// An entity entry held locked; unlocked when it goes.
class LockedEntity {
 public:
  // `held`: the caller has locked the entry already.
  LockedEntity(EntityTable& table, std::size_t index, bool held = true)
      : m_table(table), m_index(index), m_held(held) {}
  // Does nothing after an explicit unlock(), so a handler can let go early and still return from
  // any point below.
  ~LockedEntity() { unlock(); }
  // A copy would carry its own m_held and unlock the same entry a second time.
  LockedEntity(const LockedEntity&) = delete;
  LockedEntity& operator=(const LockedEntity&) = delete;
  // The access does not look at m_held. After unlock() the caller must call lock() again before it
  // reads or writes the entry, and must then expect it to have changed.
  BQX_EntityEntry* operator->() { return &m_table.at(m_index); }
  BQX_EntityEntry& operator*() { return m_table.at(m_index); }
  void unlock() {
    if (!m_held) return;
    m_held = false;
    m_table.at(m_index).lock.unlock();
  }
  // Locking again while held is a no-op. Code such as dropIfUnused can therefore call it without
  // knowing the state, where a second lock on a plain mutex would hang the thread.
  void lock() {
    if (m_held) return;
    m_table.at(m_index).lock.lock();
    m_held = true;
  }

 private:
  EntityTable& m_table;
  std::size_t m_index;
  // Whether this object holds the entry's lock now. It has to match the real lock state at
  // construction, which is why the leaving handlers pass false: beginLeaving has unlocked the
  // entry before they start.
  bool m_held;
};

// Says which address of a slot a host name may match. Logon and relogon try Host first and then
// Slave, because they set different flags for the two cases.
enum class SlotMatch { Host, HostOrSlave, Slave };

// Returns the slot number or -1. With HostOrSlave, a match on `host` in any slot wins over a match
// on `slaveHost`: if slot 0 has B as its slave and slot 2 has B as its host, the answer for B is
// 2. The entity must be locked by the caller.
int slotOf(const BQX_EntityEntry& entity, const std::string& host, SlotMatch match) {
  if (match != SlotMatch::Slave) {
    for (std::size_t i = 0; i < kEntityServerSlots; ++i)
      if (entity.slots[i].host == host) return static_cast<int>(i);
  }
  if (match != SlotMatch::Host) {
    // A slot without a host is free, so whatever its slave field holds is not compared.
    for (std::size_t i = 0; i < kEntityServerSlots; ++i)
      if (entity.slots[i].host && entity.slots[i].slaveHost == host) return static_cast<int>(i);
  }
  return -1;
}

// Frees slot `index` of an entity; the entity is cleared with its last slot.
void freeSlot(BQX_EntityEntry& entity, std::size_t index) {
  // The slot and its logon mark live in two arrays under the same index and are reset together; a
  // mark left behind would pass to the next server that takes the slot.
  entity.slots[index] = BQX_EntityServerSlot{};
  entity.loggedOn[index] = 0;
  if (entity.serverCount > 0) --entity.serverCount;
  // With no server left the whole entry is given up, GUID included. This is why code that locked
  // an entity again compares the GUID first.
  if (entity.serverCount == 0) entity.clear();
}

// One registration less at the slot of `host` (or the whole slot); the slot is freed at 0.
void releaseRegistration(BQX_EntityEntry& entity, const std::string& host, bool whole) {
  // The caller holds the entity's lock. With `whole` false a slot that counts 3 goes to 2 and
  // stays, and one that counts 1 is freed; with `whole` true both are freed. A host that matches
  // no slot changes nothing.
  const int slot = slotOf(entity, host, SlotMatch::HostOrSlave);
  if (slot < 0) return;
  BQX_EntityServerSlot& entry = entity.slots[static_cast<std::size_t>(slot)];
  if (!whole && entry.registrationCount > 1) {
    --entry.registrationCount;
    return;
  }
  freeSlot(entity, static_cast<std::size_t>(slot));
}

// The address to reach the server of `hostId` at, as the unregistration notes it.
std::optional<std::string> addressOf(ServerTable& servers, const std::string& hostId) {
  // An empty result means that the table could not be locked or has no such server. The callers
  // then use the host name from the notice, so the lock error is dropped from the trace instead of
  // being reported.
  if (servers.lock() != KHV_OK) {
    clearErrStack();
    return std::nullopt;
  }
  std::optional<std::string> address;
  if (const auto index = servers.find(hostId)) {
    const BQX_ServerEntry& entry = servers.at(*index);
    // A caller that named the primary gets the table's current address for the server. One that
    // named the slave gets the slave if it is active or the primary is not, and the primary
    // otherwise. With primaryActive 1 and slaveActive 0, asking for the slave gives the primary's
    // address.
    if (entry.host == hostId) {
      address = ServerTable::currentAddress(entry);
    } else if (entry.slaveActive == 1 || entry.primaryActive != 1) {
      address = entry.slaveHost;
    } else {
      address = entry.host;
    }
  }
  servers.unlock();
  return address;
}

}  // namespace

// Takes three pairs of boundaries in minutes of the day and a time in seconds of the day. The
// result is 0 inside a pair and 1 outside. With the pair 540, 720 first and 780 as third value,
// 10:00 (36000) lies before 720 * 60 = 43200 and gives 0, while 12:30 (45000) lies before 780 * 60
// = 46800 and gives 1. Two equal boundaries make an empty pair.
std::int32_t workHourState(const std::array<std::uint16_t, 6>& b, std::uint32_t t) {
  for (std::size_t i = 0; i < 6; ++i) {
    if (t < static_cast<std::uint32_t>(b[i]) * 60) {
      // The first boundary still ahead decides. An odd index closes a pair, so the time is inside
      // it and the result is 0; an even index opens one, so the time is in the gap before it.
      if (i > 0) return i % 2 == 0 ? 1 : 0;
      // Before the first boundary, a pair that runs past midnight may still be open. The first
      // boundary lower than b[0] is taken as its end: with 1320, 360 (22:00 to 06:00), 03:00 is
      // 10800, below 360 * 60 = 21600, and gives 0, while 07:00 is 25200 and gives 1.
      for (std::size_t k = 0; k < 6; ++k)
        if (b[k] < b[0]) return t >= static_cast<std::uint32_t>(b[k]) * 60 ? 1 : 0;
      return 1;
    }
    // The evening side of a pair that crosses midnight. With 1320, 360, 23:00 is 82800, below (360
    // + 1440) * 60 = 108000, and gives 0. The parity test comes first and also keeps i + 1 within
    // the six values, as i is at most 4 here.
    if (i % 2 == 0 && b[i] > b[i + 1] && t < (static_cast<std::uint32_t>(b[i + 1]) + 1440) * 60)
      return 0;
  }
  return 1;
}

Registrations::Registrations(RouterContext& router) : m_router(router) {}

// The handlers capture `this`, so this object has to live as long as the channel can call them.
// Run it before requests of these types are expected.
void Registrations::install() {
  SdkChannel& channel = m_router.service().channel();
  channel.setRequestHandler(AG_ENTITY_REG_NOTIFY_REQUEST,
                            [this](std::int32_t socket, const SlHeader&, KHV_MsgbufDesc* request,
                                   KHV_MsgbufDesc* reply) {
                              return BQX_receiveEntityRegistrationNotify(socket, request, reply);
                            });
  // Logon is registered apart from the others because it also needs the sender's token, which
  // comes from the message header and not from the body.
  channel.setRequestHandler(AG_ENTITY_LOGON_SUCCESS_REQUEST,
                            [this](std::int32_t socket, const SlHeader& header,
                                   KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply) {
                              return BQX_receiveEntityLogonNotify(socket, header.source, request,
                                                                  reply);
                            });
  // The notices answered from their body alone.
  using BodyHandler = int (Registrations::*)(KHV_MsgbufDesc*, KHV_MsgbufDesc*);
  for (const auto& [type, handler] : std::initializer_list<std::pair<std::uint16_t, BodyHandler>>{
           {AG_ENTITY_LOGOFF_SUCCESS_REQUEST, &Registrations::BQX_receiveEntityLogoffNotify},
           {AG_ENTITY_UNREG_SUCCESS_REQUEST, &Registrations::BQX_receiveEntityUnregistrationNotify},
           {AG_ENTITY_RELOGON_SUCCESS_REQUEST, &Registrations::BQX_receiveEntityRelogonNotify},
           {AG_ENTITY_PURGED_REQUEST, &Registrations::BQX_receiveEntityPurgedNotify},
           {AG_QUERY_SLAVEHOST_REQUEST, &Registrations::BQX_receiveEntitySlaveHostQuery}}) {
    // The pair belongs to the loop's list, which is gone when a request arrives; the capture
    // therefore takes its own copy of the member pointer.
    channel.setRequestHandler(type, [this, handler = handler](std::int32_t, const SlHeader&,
                                                             KHV_MsgbufDesc* request,
                                                             KHV_MsgbufDesc* reply) {
      return (this->*handler)(request, reply);
    });
  }
  channel.setOneWayHandler(AG_ENTITY_REG_FAIL_NOTIFY,
                           [this](std::int32_t, const SlHeader&, KHV_MsgbufDesc* message) {
                             // A one-way message has no reply, but the unregistration handler
                             // writes one. It gets a buffer that is thrown away afterwards, so a
                             // registration that failed at the entity is taken back in the same
                             // way as an unregistration.
                             OwnedMsgbuf scratch = newBuffer();
                             if (!scratch) return recordFailure(KHV_ERR_RES_UNAVAILABLE);
                             return BQX_receiveEntityUnregistrationNotify(message, scratch.get());
                           });
}

// The handlers call this and recordEntity after they have let go of the entity lock and the server
// table's lock. Keep that order in new code.
void Registrations::recordServer(std::size_t index) {
  m_router.service().BQX_recordData(kServerDataKind, static_cast<int>(index));
}

int Registrations::answerLeaving(KHV_MsgbufDesc* reply, std::int32_t code, std::size_t entityIndex,
                                 std::size_t serverIndex) {
  (void)KHV_putBufInt4(code, reply);
  recordEntity(entityIndex);
  recordServer(serverIndex);
  // The handler has done its work even when `code` is an error: the code travels in the reply, and
  // the return value says that there is a reply to send. Both entries are recorded in either case.
  return KHV_OK;
}

void Registrations::recordEntity(std::size_t index) {
  m_router.service().BQX_recordData(kEntityDataKind, static_cast<int>(index));
}

// Local time, to match the boundaries, which are minutes of the local day: 01:02:03 gives 3600 +
// 120 + 3 = 3723. localtime_r fills a caller's struct, so threads do not share a result.
std::uint32_t localSecondsOfDay() {
  const std::time_t now = static_cast<std::time_t>(wallSeconds());
  std::tm local{};
  localtime_r(&now, &local);
  return static_cast<std::uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
}

std::int32_t Registrations::workHoursNow(const std::array<std::uint16_t, 6>& boundaries) {
  return workHourState(boundaries, localSecondsOfDay());
}

// ---- Entity notices ----------------------------------------------------------------------------

int Registrations::BQX_receiveEntityRegistrationNotify(std::int32_t socket,
                                                       KHV_MsgbufDesc* request,
                                                       KHV_MsgbufDesc* reply) {
  // The notice holds GUID, token and host. The entity is found or allocated, the registration is
  // counted at the server entry, the first one for a server also registers this host there, and
  // last the entity's slot is filled. The entity is unlocked in between, so the last step checks
  // it again.
  Guid guid{};
  std::string token, host;
  int result = KHV_copyBufStringL(guid.data(), 16, request);
  if (result == KHV_OK) result = readText(request, token);
  if (result == KHV_OK) result = readText(request, host);
  if (result != KHV_OK) return refuse(reply, result, false);

  ServiceLayer& service = m_router.service();
  EntityTable& entities = service.entities();
  std::size_t entityIndex = 0;
  // Both ways return with the entry locked, and the LockedEntity below takes over that lock.
  // Nothing between here and there may return without unlocking it; a failed allocation gives a
  // negative code.
  if (const auto found = entities.findLockedByGuid(guid)) {
    entityIndex = *found;
    info("BQX_receiveEntityRegistrationNotify:entity guid = %s, register to host = %s success",
         guidText(guid), host);
  } else {
    const int allocated = entities.allocateLocked(guid);
    if (allocated < 0) return refuse(reply, allocated, false);
    entityIndex = static_cast<std::size_t>(allocated);
  }
  LockedEntity entity(entities, entityIndex);
  // An entry this notice allocated that ends with no server is given back.
  const auto dropIfUnused = [&] {
    // The entry may have been cleared and taken by another GUID while it was unlocked, so the GUID
    // is compared before anything is cleared. An entity that has a server, from before or from
    // another notice, is kept.
    entity.lock();
    if (entity->guid == guid && entity->serverCount == 0) entity->clear();
    entity.unlock();
  };
  entity->socket = socket;
  // Refuses before the server is contacted when every slot is taken and none of them is for this
  // host. A host that already has a slot passes, since it needs no new one.
  if (entity->serverCount >= kEntityServerSlots && slotOf(*entity, host, SlotMatch::HostOrSlave) < 0) {
    entity.unlock();
    return refuse(reply, KHV_ERR_TOO_MANY_MAGNT_HOSTS);
  }
  entity->tokenText = token;
  // Unlocked before the steps below, which can wait for a server's answer; other notices for this
  // entity would otherwise wait as long.
  entity.unlock();

  ServerTable& servers = service.servers();
  bool created = false;
  // Gives the index of the server entry, or a negative code. `created` is set when the entry is
  // new, and then the entry comes back marked busy, so this thread has to clear that mark on its
  // way out.
  const int counted = servers.countRegistration(host, created);
  if (counted < 0) {
    dropIfUnused();
    return refuse(reply, counted, false);
  }
  const auto serverIndex = static_cast<std::size_t>(counted);
  // Takes back the registration counted above, and empties the entry if it was the last. clearBusy
  // runs it on the entry as it takes off the mark, so no other thread gets the mark in between.
  const auto undo = [](BQX_ServerEntry& entry) {
    if (entry.registrationCount > 0) --entry.registrationCount;
    if (entry.registrationCount == 0) entry.empty();
  };
  if (created) {
    // A second mark of this thread keeps the entry marked while the host registration clears one.
    (void)servers.markBusyAt(serverIndex);
    // Two results have to be tested: the return value tells whether the exchange worked, `answer`
    // what the server decided. Each is put in the reply as it is, so the entity sees the real code
    // and not -1.
    std::int32_t answer = -1;
    result = BQX_registerHost(host, m_router.parameters().defaultTimeout.load(), answer);
    if (result != KHV_OK) {
      (void)KHV_putBufInt4(result, reply);
      (void)servers.clearBusy(serverIndex, undo);
      recordServer(serverIndex);
      dropIfUnused();
      return passUp(result);
    }
    info("BQX_receiveEntityRegistrationNotify:Agent register to server host = %s success", host);
    if (answer != 0) {
      (void)KHV_putBufInt4(answer, reply);
      (void)servers.clearBusy(serverIndex, undo);
      recordServer(serverIndex);
      dropIfUnused();
      return recordFailure(KHV_ERR_HOST_REG);
    }
    // The first registration also asks for the server's other address. An empty answer leaves the
    // entry as the host registration set it.
    std::string slave;
    std::optional<std::int32_t> flag;
    result = service.ft().BQX_querySlaveHost(host, slave, flag);
    if (result != KHV_OK) {
      (void)servers.clearBusy(serverIndex);
      recordServer(serverIndex);
      dropIfUnused();
      return refuse(reply, result, false);
    }
    (void)servers.clearBusy(serverIndex, [&](BQX_ServerEntry& entry) {
      if (slave.empty()) return;
      entry.slaveHost = slave;
      entry.slaveActive = flag.value_or(0);
      // One of the two addresses is active at a time: flag 1 gives slaveActive 1 and primaryActive
      // 0, while flag 0 or no flag gives 0 and 1.
      entry.primaryActive = entry.slaveActive != 1 ? 1 : 0;
    });
  }

  // What the entity's slot takes over from the server entry.
  std::optional<std::string> serverHost, serverSlave;
  std::int32_t primaryActive = 0, slaveActive = 0;
  // The values are copied out before the entity is locked. The methods here do not hold an entity
  // lock and the server table's lock together, and that order-free rule is what keeps two threads
  // from blocking each other.
  if (servers.lock() == KHV_OK) {
    const BQX_ServerEntry& entry = servers.at(serverIndex);
    serverHost = entry.host;
    serverSlave = entry.slaveHost;
    primaryActive = entry.primaryActive;
    slaveActive = entry.slaveActive;
    servers.unlock();
  } else {
    // Going on without the copies is allowed: the slot is then filled with the host alone, without
    // a slave address, so the error is not reported.
    clearErrStack();
  }

  entity.lock();
  if (entity->guid != guid) {
    // Cleared meanwhile by a presence answer: the registration has nothing left to count.
    entity.unlock();
    return refuse(reply, KHV_ERR_ILLEGAL_ENTITY);
  }
  int slot = slotOf(*entity, host, SlotMatch::HostOrSlave);
  if (slot >= 0) {
    BQX_EntityServerSlot& entry = entity->slots[static_cast<std::size_t>(slot)];
    // 0xFFFF (65535) is the limit, because the purge handler counts in 16 bits. The entity is
    // unlocked first, and then the registration counted at the server entry is taken back.
    if (entry.registrationCount == 0xFFFF) {
      entity.unlock();
      if (servers.lock() == KHV_OK) {
        BQX_ServerEntry& server = servers.at(serverIndex);
        if (server.registrationCount > 0) --server.registrationCount;
        servers.unlock();
      }
      (void)KHV_putBufInt4(KHV_ERR_NO_MAGNT_HOST, reply);
      setInitialError(KHV_ERR_NO_MAGNT_HOST,
                      ("Cannot find magnt server or register to too many server " + khvHere()).c_str());
      return KHV_ERROR;
    }
    ++entry.registrationCount;
  } else {
    for (std::size_t i = 0; i < kEntityServerSlots && slot < 0; ++i)
      if (!entity->slots[i].host) slot = static_cast<int>(i);
    if (slot < 0) {
      entity.unlock();
      return refuse(reply, KHV_ERR_TOO_MANY_MAGNT_HOSTS);
    }
    BQX_EntityServerSlot& entry = entity->slots[static_cast<std::size_t>(slot)];
    entry = BQX_EntityServerSlot{};
    entry.host = host;
    // A slot is written from the entity's side: `host` is the name it registered with, `slaveHost`
    // the other address. With primary A inactive and slave B active, an entity that registers to B
    // gets host B with hostActive 1, and slaveHost A with slaveActive 0.
    if (serverHost == host) {
      entry.slaveHost = serverSlave;
      entry.slaveActive = serverSlave ? slaveActive : 0;
      entry.hostActive = primaryActive;
    } else if (serverSlave == host) {
      entry.slaveHost = serverHost;
      entry.slaveActive = primaryActive;
      entry.hostActive = slaveActive;
    }
    entry.registrationCount = 1;
    // Registered does not mean logged on; the logon notice sets the mark.
    entity->loggedOn[static_cast<std::size_t>(slot)] = 0;
    ++entity->serverCount;
  }
  const BQX_EntityServerSlot& entry = entity->slots[static_cast<std::size_t>(slot)];
  // The reply is 0, then the other address, then its flag. Without another address the text is
  // empty and no flag follows, so the receiver has to look at the text before it reads on.
  result = KHV_putBufInt4(0, reply);
  if (result == KHV_OK) result = KHV_putBufString(entry.slaveHost.value_or("").c_str(), reply);
  if (result == KHV_OK && entry.slaveHost && !entry.slaveHost->empty())
    result = KHV_putBufInt4(entry.slaveActive, reply);
  entity->status = kEntityActive;
  entity.unlock();
  recordEntity(entityIndex);
  recordServer(serverIndex);
  return result == KHV_OK ? KHV_OK : passUp(result);
}

int Registrations::BQX_receiveEntityLogonNotify(std::int32_t socket,
                                                const std::string& sourceToken,
                                                KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply) {
  // The entity must be registered already. The handler marks its slot as logged on, answers with
  // the server's other address, and then takes the work hours from the rest of the request into
  // the server entry.
  Guid guid{};
  std::string host;
  if (const int result = readGuidAndHost(request, guid, host); result != KHV_OK)
    return refuse(reply, result, false);
  ServiceLayer& service = m_router.service();
  std::string answer;
  std::optional<std::int32_t> answerFlag;
  // Asked before the entity is locked, so that its lock is not held during the query.
  if (const int result = service.ft().BQX_querySlaveHost(host, answer, answerFlag);
      result != KHV_OK)
    return refuse(reply, result, false);
  const std::int32_t flag = answerFlag.value_or(0);

  EntityTable& entities = service.entities();
  const auto found = entities.findLockedByGuid(guid);
  if (!found) return refuse(reply, KHV_ERR_ILLEGAL_ENTITY);
  LockedEntity entity(entities, *found);
  entity->tokenText = sourceToken;
  entity->socket = socket;
  int slot = slotOf(*entity, host, SlotMatch::Host);
  if (slot >= 0) {
    BQX_EntityServerSlot& entry = entity->slots[static_cast<std::size_t>(slot)];
    // `answer` is the other address of the host logged on to, here the slave. It fills the slot
    // when no slave is known; an address already there is kept.
    if (!entry.slaveHost && !answer.empty()) {
      entry.slaveHost = answer;
      entry.slaveActive = flag;
      if (flag != 1) entry.hostActive = 1;
    }
  } else if ((slot = slotOf(*entity, host, SlotMatch::Slave)) >= 0) {
    BQX_EntityServerSlot& entry = entity->slots[static_cast<std::size_t>(slot)];
    // The logon went to the slave, so `answer` names the primary and replaces a differing host.
    // With host A, slave B and a logon to B, the answer A with flag 0 sets hostActive 0 and
    // slaveActive 1.
    if (!answer.empty() && entry.host != answer) entry.host = answer;
    entry.hostActive = answer.empty() ? 0 : flag;
    if (entry.hostActive != 1) entry.slaveActive = 1;
  } else {
    entity.unlock();
    return refuse(reply, KHV_ERR_ILLEGAL_HOST);
  }
  entity->loggedOn[static_cast<std::size_t>(slot)] = 1;
  entity->status = kEntityActive;
  info("BQX_receiveEntityLogonNotify:entity guid = %s, logon host = %s success", guidText(guid),
       host);
  entity.unlock();

  // The answer is finished here, ahead of the work hours. Later failures are returned without
  // refuse, which would add a -1 behind the finished fields.
  int result = KHV_putBufInt4(0, reply);
  if (result == KHV_OK) result = KHV_putBufString(answer.c_str(), reply);
  if (result == KHV_OK && !answer.empty()) result = KHV_putBufInt4(flag, reply);
  if (result != KHV_OK) return passUp(result);

  std::array<std::uint16_t, 6> boundaries{};
  for (std::uint16_t& value : boundaries)
    if ((result = KHV_getBufUint2(&value, request)) != KHV_OK) return passUp(result);
  ServerTable& servers = service.servers();
  if ((result = servers.lock()) != KHV_OK) return result;
  const auto server = servers.find(host);
  // Without a server entry there is nowhere to keep the work hours. The logon itself is complete,
  // so this counts as success.
  if (!server) {
    servers.unlock();
    return KHV_OK;
  }
  bool changed = false;
  std::string serverHost;
  {
    BQX_ServerEntry& entry = servers.at(*server);
    // Copied under the lock, as it is used after the unlock. It is the primary's name, even when
    // the logon went to the slave.
    serverHost = entry.host.value_or("");
    // Unchanged boundaries stop here. Otherwise each logon would wake the checker, write the entry
    // and send the setting to the other entities again.
    if (entry.workHours != boundaries) {
      entry.workHours = boundaries;
      entry.inWorkHours = workHoursNow(boundaries);
      changed = true;
    }
  }
  servers.unlock();
  if (changed) {
    // The wake, the recording and the notices come after the unlock; BQX_applyWorkhourSetting
    // takes the table lock itself. `socket` leaves out the connection that brought the setting.
    m_router.service().wakeWorkHours();
    recordServer(*server);
    if ((result = BQX_applyWorkhourSetting(serverHost, socket)) != KHV_OK) return result;
  }
  if (!answer.empty()) {
    if ((result = servers.lock()) != KHV_OK) return result;
    // Looked up again, because the table was unlocked in the meantime and the entry may be gone.
    // That is not an error.
    if (const auto index = servers.find(host)) {
      BQX_ServerEntry& entry = servers.at(*index);
      if (entry.host == host) {
        entry.slaveHost = answer;
        entry.slaveActive = flag;
        // Flag 1 means that the other address is active and says nothing about this one, so this
        // one's flag stays as it was. With any other flag the address just logged on to is taken
        // as active. The branch below does the same with the roles swapped.
        entry.primaryActive = flag != 1 ? 1 : entry.primaryActive;
      } else {
        entry.host = answer;
        entry.primaryActive = flag;
        entry.slaveActive = flag != 1 ? 1 : entry.slaveActive;
      }
    }
    servers.unlock();
  }
  return KHV_OK;
}

int Registrations::BQX_receiveEntityLogoffNotify(KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply) {
  // A logoff takes away the logon mark and nothing more: the slot, its registration count and the
  // server entry stay, so the entity can log on again without registering.
  Guid guid{};
  std::string host;
  if (const int result = readGuidAndHost(request, guid, host); result != KHV_OK)
    return refuse(reply, result, false);
  EntityTable& entities = m_router.service().entities();
  const auto found = entities.findLockedByGuid(guid);
  if (!found) return refuse(reply, KHV_ERR_ILLEGAL_ENTITY);
  LockedEntity entity(entities, *found);
  const int slot = slotOf(*entity, host, SlotMatch::HostOrSlave);
  if (slot < 0) {
    entity.unlock();
    return refuse(reply, KHV_ERR_ILLEGAL_HOST);
  }
  entity->loggedOn[static_cast<std::size_t>(slot)] = 0;
  entity->status = kEntityActive;
  info("BQX_receiveEntityLogoffNotify:entity guid = %s, logoff host = %s success", guidText(guid),
       host);
  entity.unlock();
  return KHV_putBufInt4(0, reply);
}

int Registrations::BQX_receiveEntityRelogonNotify(KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply) {
  // The entity has logged on again, perhaps at the server's other address. Its slot switches to
  // that address, and the server entry is told that the address is active.
  Guid guid{};
  std::string host;
  if (const int result = readGuidAndHost(request, guid, host); result != KHV_OK)
    return refuse(reply, result, false);
  ServiceLayer& service = m_router.service();
  EntityTable& entities = service.entities();
  const auto found = entities.findLockedByGuid(guid);
  if (!found) return refuse(reply, KHV_ERR_ILLEGAL_ENTITY);
  LockedEntity entity(entities, *found);
  int slot = slotOf(*entity, host, SlotMatch::Host);
  if (slot >= 0) {
    // In the slot exactly one of the two addresses ends up active: a relogon to the host gives 1
    // and 0, one to the slave gives 0 and 1.
    entity->slots[static_cast<std::size_t>(slot)].hostActive = 1;
    entity->slots[static_cast<std::size_t>(slot)].slaveActive = 0;
  } else if ((slot = slotOf(*entity, host, SlotMatch::Slave)) >= 0) {
    entity->slots[static_cast<std::size_t>(slot)].slaveActive = 1;
    entity->slots[static_cast<std::size_t>(slot)].hostActive = 0;
  } else {
    entity.unlock();
    return refuse(reply, KHV_ERR_ILLEGAL_HOST);
  }
  entity->loggedOn[static_cast<std::size_t>(slot)] = 1;
  entity->status = kEntityActive;
  info("BQX_receiveEntityLogonNotify:entity guid = %s logon host = %s success", guidText(guid),
       host);
  entity.unlock();
  ServerTable& servers = service.servers();
  // Marking the entry and clearing the mark with a function is how an entry is changed here
  // without taking the table lock by hand. The entity is already unlocked, since marking can wait
  // for another thread.
  const int index = servers.markBusy(host);
  if (index >= 0) {
    (void)servers.clearBusy(static_cast<std::size_t>(index), [&](BQX_ServerEntry& entry) {
      if (entry.host == host) {
        entry.primaryActive = 1;
      } else if (entry.slaveHost == host) {
        entry.slaveActive = 1;
      }
    });
  } else if (index == KHV_ERR_NO_MAGNT_HOST) {
    // A server that the table does not know is no failure for the entity: its slot is updated, so
    // the error is dropped and 0 is answered.
    clearErrStack();
  } else {
    return refuse(reply, index, false);
  }
  return KHV_putBufInt4(0, reply);
}

int Registrations::beginLeaving(const Guid& guid, const std::string& host, const char* line,
                                KHV_MsgbufDesc* reply, Leaving& leaving) {
  // The first half that unregistration and purge share. On success the server entry is left marked
  // busy and the caller has to see that the mark is cleared. On failure the reply already holds -1
  // and no mark is left, so the caller can return the code at once.
  ServiceLayer& service = m_router.service();
  ServerTable& servers = service.servers();
  // Noted before anything is changed; the request to the server goes out later to this address.
  leaving.address = addressOf(servers, host);
  EntityTable& entities = service.entities();
  const auto found = entities.findLockedByGuid(guid);
  if (!found) return refuse(reply, KHV_ERR_ILLEGAL_ENTITY);
  leaving.entityIndex = *found;
  LockedEntity entity(entities, leaving.entityIndex);
  // The host must be the slot's own host name; a match on its slave address is not accepted here.
  const int slot = slotOf(*entity, host, SlotMatch::Host);
  if (slot < 0 || entity->slots[static_cast<std::size_t>(slot)].registrationCount == 0) {
    entity.unlock();
    return refuse(reply, KHV_ERR_NO_MAGNT_HOST);
  }
  info(line, guidText(guid), host);
  if (entity->serverCount == 0) {
    entity.unlock();
    return refuse(reply, KHV_ERR_NO_MAGNT_HOST);
  }
  // The count is copied for the purge, which compares it with the server's. The entity is unlocked
  // before the marking, as that can wait for the thread that holds the mark.
  leaving.slotCount = entity->slots[static_cast<std::size_t>(slot)].registrationCount;
  entity.unlock();

  const int marked = servers.markBusy(host);
  if (marked < 0) return refuse(reply, marked, false);
  leaving.serverIndex = static_cast<std::size_t>(marked);
  if (const int result = servers.lock(); result != KHV_OK) {
    (void)servers.clearBusy(leaving.serverIndex);
    return refuse(reply, result, false);
  }
  leaving.serverCount = servers.at(leaving.serverIndex).registrationCount;
  servers.unlock();
  return KHV_OK;
}

int Registrations::BQX_receiveEntityUnregistrationNotify(KHV_MsgbufDesc* request,
                                                         KHV_MsgbufDesc* reply) {
  // Takes back one registration. While others remain at the server entry this is a matter of
  // counting; with the last one this host is unregistered at the server as well.
  Guid guid{};
  std::string host;
  if (const int result = readGuidAndHost(request, guid, host); result != KHV_OK)
    return refuse(reply, result, false);
  Leaving leaving;
  if (const int result = beginLeaving(
          guid, host,
          "BQX_receiveEntityUnregistrationNotify:entity guid = %s, unregister to host = %s success",
          reply, leaving);
      result != KHV_OK)
    return result;
  ServerTable& servers = m_router.service().servers();
  EntityTable& entities = m_router.service().entities();
  const std::size_t entityIndex = leaving.entityIndex;
  const std::size_t serverIndex = leaving.serverIndex;
  const std::optional<std::string>& address = leaving.address;
  // beginLeaving has unlocked the entry, so this starts without the lock and takes it when the
  // slot is to be changed.
  LockedEntity entity(entities, entityIndex, false);
  if (const int result = servers.lock(); result != KHV_OK) {
    (void)servers.clearBusy(serverIndex);
    return refuse(reply, result, false);
  }
  BQX_ServerEntry& counted = servers.at(serverIndex);
  // With a count of 2, 1 remains and the server is not contacted. With a count of 1, 0 remains and
  // the host unregistration below runs. The value is copied so that it can be tested after the
  // unlock.
  if (counted.registrationCount > 0) --counted.registrationCount;
  const std::uint16_t remaining = counted.registrationCount;
  servers.unlock();

  if (remaining > 0) {
    (void)servers.clearBusy(serverIndex);
    (void)KHV_putBufInt4(0, reply);
    entity.lock();
    // The entity was unlocked since beginLeaving, so the entry may belong to another GUID by now;
    // its registrations must not be touched.
    if (entity->guid == guid) releaseRegistration(*entity, host, false);
    entity.unlock();
    recordEntity(entityIndex);
    recordServer(serverIndex);
    return KHV_OK;
  }
  std::int32_t answer = -1;
  // The entry is the one this handler marked, whichever of its addresses the server is at.
  const int result = unregisterHost(serverIndex, address.value_or(host), answer);
  if (result != KHV_OK) {
    // The entity's slot is left as it is. unregisterHost has already cleared the mark that
    // beginLeaving set, so it must not be cleared again here.
    return answerLeaving(reply, result, entityIndex, serverIndex);
  }
  entity.lock();
  if (entity->guid == guid) releaseRegistration(*entity, host, false);
  info("BQX_receiveEntityUnregistrationNotify:Agent unregister to server host = %s success", host);
  entity.unlock();
  return answerLeaving(reply, 0, entityIndex, serverIndex);
}

int Registrations::BQX_receiveEntityPurgedNotify(KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply) {
  // A purge removes all registrations of the entity at one server, where an unregistration takes
  // back one. The server is asked first whether it still knows this host.
  Guid guid{};
  std::string host;
  if (const int result = readGuidAndHost(request, guid, host); result != KHV_OK)
    return refuse(reply, result, false);
  std::int32_t presence = -1;
  if (const int result = BQX_queryPresence(host, presence); result != KHV_OK)
    return refuse(reply, result, false);
  // BQX_queryPresence has already removed the server and the entities' registrations with it, so
  // nothing is left to release. An answer other than this one and 0 refuses the purge and leaves
  // the tables alone.
  if (presence == DM_ERR_AGENT_NOT_EXIST) return KHV_putBufInt4(0, reply);
  if (presence != 0) {
    (void)KHV_putBufInt4(-1, reply);
    return KHV_ERROR;
  }
  Leaving leaving;
  if (const int result = beginLeaving(
          guid, host,
          "BQX_receiveEntityPurgedNotify:entity guid = %s, be purged to host = %s success", reply,
          leaving);
      result != KHV_OK)
    return result;
  ServerTable& servers = m_router.service().servers();
  EntityTable& entities = m_router.service().entities();
  const std::size_t entityIndex = leaving.entityIndex;
  const std::size_t serverIndex = leaving.serverIndex;
  const std::optional<std::string>& address = leaving.address;
  const std::uint16_t removed = leaving.slotCount;
  const std::uint16_t count = leaving.serverCount;
  LockedEntity entity(entities, entityIndex, false);

  // Frees the slot whatever its count, and returns with the entity locked; the code after each
  // call unlocks it.
  const auto freeOwnSlot = [&] {
    entity.lock();
    if (entity->guid == guid) releaseRegistration(*entity, host, true);
  };
  // Different counts mean that other entities are registered at this server too. With 2 in the
  // slot and 5 at the server, 3 remain and the host stays registered. Equal counts mean that this
  // entity was the last, so the host is unregistered below.
  if (removed != count) {
    std::uint16_t remaining = 0;
    (void)servers.clearBusy(serverIndex, [&](BQX_ServerEntry& entry) {
      // Stops at 0, because the entry may have changed since the counts were read and the unsigned
      // value would wrap round.
      entry.registrationCount =
          static_cast<std::uint16_t>(entry.registrationCount > removed ? entry.registrationCount - removed : 0);
      remaining = entry.registrationCount;
    });
    char text[160];
    std::snprintf(text, sizeof text,
                  "BQX_receiveEntityPurgedNotify: Remove Entity reg num = %d, Server remain Entity reg num = %d",
                  removed, remaining);
    BQX_writeInfoLog(text, __FILE__, __LINE__);
    (void)KHV_putBufInt4(0, reply);
    freeOwnSlot();
    entity.unlock();
    recordEntity(entityIndex);
    recordServer(serverIndex);
    return KHV_OK;
  }
  std::int32_t answer = -1;
  // The entry is the one this handler marked, whichever of its addresses the server is at.
  const int result = unregisterHost(serverIndex, address.value_or(host), answer);
  if (result != KHV_OK) {
    return answerLeaving(reply, result, entityIndex, serverIndex);
  }
  freeOwnSlot();
  info("BQX_receiveEntityPurgedNotify:Agent unregister to server host = %s success", host);
  entity.unlock();
  return answerLeaving(reply, 0, entityIndex, serverIndex);
}

int Registrations::BQX_receiveEntitySlaveHostQuery(KHV_MsgbufDesc* request,
                                                   KHV_MsgbufDesc* reply) {
  // Answers from the server table without asking any server. A failure is returned with nothing
  // put in the reply.
  std::string host;
  if (const int result = readText(request, host); result != KHV_OK) return result;
  ServerTable& servers = m_router.service().servers();
  if (const int result = servers.lock(); result != KHV_OK) return result;
  std::optional<std::string> other;
  std::int32_t flag = 0;
  if (const auto index = servers.find(host)) {
    const BQX_ServerEntry& entry = servers.at(*index);
    // The answer is the address that was not asked for, with its own flag: for primary A and slave
    // B, asking for A gives B and slaveActive, asking for B gives A and primaryActive.
    if (entry.host == host) {
      other = entry.slaveHost;
      flag = entry.slaveActive;
    } else {
      other = entry.host;
      flag = entry.primaryActive;
    }
  }
  servers.unlock();
  // An unknown server and one without a second address look the same to the asker: an empty text
  // with no flag after it.
  if (!other || other->empty()) return KHV_putBufString("", reply);
  int result = KHV_putBufString(other->c_str(), reply);
  if (result == KHV_OK) result = KHV_putBufInt4(flag, reply);
  return result;
}

// ---- Host registration -------------------------------------------------------------------------

int Registrations::hostFactsBody(KHV_MsgbufDesc* body) {
  ServiceLayer& service = m_router.service();
  const HostFacts& facts = service.hostFacts();
  const auto settings = m_router.config().settings();
  const auto& addresses = service.localAddresses();
  // The order and the width of the fields are the message format, so a field may not be moved or
  // left out. Missing texts go as empty ones to keep the later fields in place. The first failure
  // skips the rest.
  int result = KHV_putBufStringL(settings->guid.data(), 16, body);
  if (result == KHV_OK) result = KHV_putBufUint2(static_cast<std::uint16_t>(service.khvMajor()), body);
  if (result == KHV_OK) result = KHV_putBufUint2(static_cast<std::uint16_t>(service.khvMinor()), body);
  if (result == KHV_OK) result = KHV_putBufString(facts.hostName.value_or("").c_str(), body);
  if (result == KHV_OK) result = KHV_putBufString(facts.codePage.value_or("").c_str(), body);
  if (result == KHV_OK) result = KHV_putBufInt4(facts.timeZone, body);
  if (result == KHV_OK) result = KHV_putBufUint4(facts.osType, body);
  if (result == KHV_OK) result = KHV_putBufUint2(static_cast<std::uint16_t>(facts.osMajor), body);
  if (result == KHV_OK) result = KHV_putBufUint2(static_cast<std::uint16_t>(facts.osMinor), body);
  if (result == KHV_OK)
    result = KHV_putBufUint2(static_cast<std::uint16_t>(facts.platformCode), body);
  // The count goes ahead of the addresses, so that the receiver knows how many blocks of 4 bytes
  // to read before the next text.
  if (result == KHV_OK) result = KHV_putBufUint2(static_cast<std::uint16_t>(addresses.size()), body);
  for (std::size_t i = 0; result == KHV_OK && i < addresses.size(); ++i)
    result = KHV_putBufStringL(&addresses[i], 4, body);  // network byte order as kept
  if (result == KHV_OK) result = KHV_putBufString(facts.fqdn.value_or("").c_str(), body);
  if (result == KHV_OK) result = KHV_putBufInt4(static_cast<std::int32_t>(wallSeconds()), body);
  if (result == KHV_OK) result = KHV_putBufInt4(facts.daylightSaving, body);
  return result == KHV_OK ? KHV_OK : passUp(result);
}

// The return value tells whether the reply could be read, answer.result what the server said. The
// other fields are reset first, so a refusal or a short reply does not leave values of an earlier
// answer.
int readHostRegisterReply(KHV_MsgbufDesc* reply, HostRegisterAnswer& answer) {
  answer = {};
  std::int32_t result = -1;
  if (const int code = KHV_getBufInt4(&result, reply); code != KHV_OK) return code;
  answer.result = result;
  // The heartbeat interval and the six boundaries follow a result of 0. After any other result
  // there is nothing more to read, and the reading counts as a success.
  if (result != 0) return KHV_OK;
  int code = KHV_getBufUint4(&answer.heartbeatInterval, reply);
  for (std::size_t i = 0; code == KHV_OK && i < answer.workHours.size(); ++i)
    code = KHV_getBufUint2(&answer.workHours[i], reply);
  return code;
}

int Registrations::BQX_registerHost(const std::string& hostId, std::int32_t timeoutSeconds,
                                    std::int32_t& answer) {
  // The caller has marked the server entry busy, and once the entry is found each way out clears
  // one mark. KHV_OK with an `answer` other than 0 means that the server replied but refused, so
  // callers test both.
  ServiceLayer& service = m_router.service();
  ServerTable& servers = service.servers();
  // The table is locked for the lookup alone and not during the request. The mark is what keeps
  // the entry in place meanwhile.
  if (const int result = servers.lock(); result != KHV_OK) return result;
  const auto index = servers.find(hostId, true);
  servers.unlock();
  if (!index) return recordFailure(KHV_ERR_NO_MAGNT_HOST);
  const auto fail = [&](int code, bool initial, const char* file = __builtin_FILE(),
                        int line = __builtin_LINE()) {
    // `initial` has the meaning it has in refuse. The mark is cleared here, so the failing steps
    // below need just one return.
    if (initial) {
      recordFailure(code, file, line);
    } else {
      passUp(code, file, line);
    }
    (void)servers.clearBusy(*index);
    return code;
  };
  BQX_Token* raw = nullptr;
  if (const int result = service.BQX_getDMToken(hostId.c_str(), &raw); result != KHV_OK)
    return fail(result, true);
  Token token(raw);
  OwnedMsgbuf body = newBuffer();
  if (!body) return fail(KHV_ERR_RES_UNAVAILABLE, true);
  if (const int result = hostFactsBody(body.get()); result != KHV_OK) return fail(result, false);
  const auto& types = m_router.messageTypes();
  std::uint16_t type = 0, second = 0;
  KHV_MsgbufDesc* reply = nullptr;
  if (const int result = BQX_SL_request(m_router, *token, AG_HOST_REGISTER_REQUEST, 1, body.get(),
                                        types.BQX_getMsgPriority(AG_HOST_REGISTER_REQUEST),
                                        types.BQX_getMsgSecurity(AG_HOST_REGISTER_REQUEST),
                                        timeoutSeconds, type, second, reply);
      result != KHV_OK)
    return fail(result, false);
  // The reply belongs to this method as soon as the request has succeeded; the owner is set up
  // before the type check so that a wrong type frees it too.
  OwnedMsgbuf owned(reply);
  info("BQX_registerHost:Agent register to host = %s success", hostId);
  if (type != AG_HOST_REGISTER_REPLY) return fail(KHV_ERR_REPLY_MSG_MISMATCH, true);
  HostRegisterAnswer read;
  const int readResult = readHostRegisterReply(reply, read);
  // A result code that was read is handed on even if the reply is cut short after it. Where none
  // could be read, `answer` keeps the value the caller gave it.
  if (read.result != -1 || readResult == KHV_OK) answer = read.result;
  if (readResult != KHV_OK) return fail(readResult, false);
  if (read.result != 0) {
    (void)servers.clearBusy(*index);
    return KHV_OK;
  }
  const std::int32_t inWorkHours = workHoursNow(read.workHours);
  // The new values go in together with the clearing of the mark, so a thread that waits for the
  // mark finds them complete. The two wake calls come after it, as the woken threads would
  // otherwise see the old values.
  const int cleared = servers.clearBusy(*index, [&](BQX_ServerEntry& entry) {
    entry.heartbeatInterval = read.heartbeatInterval;
    entry.workHours = read.workHours;
    entry.inWorkHours = inWorkHours;
    entry.nextHeartbeat = 0;
    entry.primaryActive = 1;
  });
  // The first heartbeat, with the status list, goes out at once; the checker sees the boundaries.
  service.wakeHeartbeats();
  service.wakeWorkHours();
  return cleared;
}

int Registrations::BQX_queryPresence(const std::string& hostId, std::int32_t& answer) {
  // Stays -1 on each failure, so a caller cannot take a failed query for an answer.
  answer = -1;
  ServiceLayer& service = m_router.service();
  BQX_Token* raw = nullptr;
  if (const int result = service.BQX_getDMToken(hostId.c_str(), &raw); result != KHV_OK)
    return recordFailure(result);
  Token token(raw);
  OwnedMsgbuf body = newBuffer();
  if (!body) return recordFailure(KHV_ERR_RES_UNAVAILABLE);
  if (const int result = KHV_putBufStringL(m_router.config().settings()->guid.data(), 16, body.get());
      result != KHV_OK)
    return passUp(result);
  const auto& types = m_router.messageTypes();
  std::uint16_t type = 0, second = 0;
  KHV_MsgbufDesc* reply = nullptr;
  if (const int result = BQX_SL_request(m_router, *token, AG_QUERY_PRESENCE_REQUEST, 1, body.get(),
                                        types.BQX_getMsgPriority(AG_QUERY_PRESENCE_REQUEST),
                                        types.BQX_getMsgSecurity(AG_QUERY_PRESENCE_REQUEST),
                                        m_router.parameters().defaultTimeout.load(), type, second,
                                        reply);
      result != KHV_OK)
    return passUp(result);
  OwnedMsgbuf owned(reply);
  if (type != AG_QUERY_PRESENCE_REPLY) return recordFailure(KHV_ERR_REPLY_MSG_MISMATCH);
  std::int32_t value = -1;
  if (const int result = KHV_getBufInt4(&value, reply); result != KHV_OK) return passUp(result);
  answer = value;
  // Other answers, 0 among them, leave both tables as they are.
  if (value != DM_ERR_AGENT_NOT_EXIST) return KHV_OK;

  // The server no longer knows this host: every registration made with it goes.
  EntityTable& entities = service.entities();
  for (std::size_t i = 0; i < entities.count(); ++i) {
    bool changed = false;
    {
      BQX_EntityEntry& entity = entities.at(i);
      std::lock_guard guard(entity.lock);
      if (isFreeGuid(entity.guid)) continue;
      // The GUID is tested on each round because clear() below can free the entity in the middle
      // of the loop; the remaining slots then have nothing to compare.
      for (std::size_t s = 0; s < kEntityServerSlots && !isFreeGuid(entity.guid); ++s) {
        BQX_EntityServerSlot& slot = entity.slots[s];
        // Either address counts, as the primary and the slave stand for the same server.
        if (!slot.host || (slot.host != hostId && slot.slaveHost != hostId)) continue;
        slot.host.reset();
        slot.slaveHost.reset();
        slot.registrationCount = 0;
        slot.hostActive = 0;
        slot.slaveActive = 0;
        if (entity.serverCount > 0) --entity.serverCount;
        if (entity.serverCount == 0) entity.clear();
        changed = true;
      }
    }
    // Recorded after the guard above has released the entity, and just for the entities that lost
    // a slot.
    if (changed) recordEntity(i);
  }
  ServerTable& servers = service.servers();
  // The caller may hold a mark on this entry already, as unregisterHost does. The mark set here is
  // an additional one; clearBusy below takes off this one and leaves the caller's.
  const int marked = servers.markBusy(hostId);
  if (marked == KHV_ERR_NO_MAGNT_HOST) {
    // A server without an entry is forgotten already, so its absence is the wanted outcome and not
    // an error.
    clearErrStack();
    return KHV_OK;
  }
  if (marked < 0) return marked;
  const auto index = static_cast<std::size_t>(marked);
  const int result = servers.clearBusy(index, [](BQX_ServerEntry& entry) { entry.empty(); });
  recordServer(index);
  return result;
}

int Registrations::BQX_unregisterHosts(const std::string& host, std::int32_t& answer) {
  // Finds the entry by name and leaves the rest to unregisterHost, which clears a mark on its way
  // out. The caller must therefore have marked the entry. The table is unlocked first, because
  // unregisterHost takes the lock again.
  ServerTable& servers = m_router.service().servers();
  if (const int result = servers.lock(); result != KHV_OK) return result;
  const auto index = servers.find(host, true);
  servers.unlock();
  if (!index) return recordFailure(KHV_ERR_NO_MAGNT_HOST);
  return unregisterHost(*index, host, answer);
}

int Registrations::unregisterHost(std::size_t index, const std::string& host,
                                  std::int32_t& answer) {
  // `index` names the entry and `host` the address the request goes to, which may be the primary's
  // or the slave's. The caller's mark is cleared on each way out, on success and on failure.
  ServiceLayer& service = m_router.service();
  ServerTable& servers = service.servers();
  const auto fail = [&](int code, bool initial, const char* file = __builtin_FILE(),
                        int line = __builtin_LINE()) {
    if (initial) {
      recordFailure(code, file, line);
    } else {
      passUp(code, file, line);
    }
    (void)servers.clearBusy(index);
    return code;
  };
  BQX_Token* raw = nullptr;
  if (const int result = service.BQX_getDMToken(host.c_str(), &raw); result != KHV_OK)
    return fail(result, true);
  Token token(raw);
  OwnedMsgbuf body = newBuffer();
  if (!body) return fail(KHV_ERR_RES_UNAVAILABLE, true);
  if (const int result = KHV_putBufStringL(m_router.config().settings()->guid.data(), 16, body.get());
      result != KHV_OK)
    return fail(result, false);
  const auto& types = m_router.messageTypes();
  std::uint16_t type = 0, second = 0;
  KHV_MsgbufDesc* reply = nullptr;
  if (const int result = BQX_SL_request(m_router, *token, AG_HOST_UNREGISTER_REQUEST, 1, body.get(),
                                        types.BQX_getMsgPriority(AG_HOST_UNREGISTER_REQUEST),
                                        types.BQX_getMsgSecurity(AG_HOST_UNREGISTER_REQUEST),
                                        m_router.parameters().defaultTimeout.load(), type, second,
                                        reply);
      result != KHV_OK)
    return fail(result, false);
  OwnedMsgbuf owned(reply);
  info("BQX_unregisterHosts:Agent unregister to host = %s success", host);
  if (type != AG_HOST_UNREGISTER_REPLY) return fail(KHV_ERR_REPLY_MSG_MISMATCH, true);
  std::int32_t value = -1;
  if (const int result = KHV_getBufInt4(&value, reply); result != KHV_OK)
    return fail(result, false);
  answer = value;
  if (value == 0) {
    // The table was not locked during the request, so the entry is checked to still have this
    // address before it is emptied. The lock is released first, then the entry is emptied as the
    // mark is cleared.
    if (const int result = servers.lock(); result != KHV_OK) return fail(result, false);
    const BQX_ServerEntry& entry = servers.at(index);
    const bool same = entry.host == host || entry.slaveHost == host;
    servers.unlock();
    if (!same) return fail(KHV_ERR_NO_MAGNT_HOST, true);
    return servers.clearBusy(index, [](BQX_ServerEntry& entry) { entry.empty(); });
  }
  // The server does not know this host, so the registrations noted here are worthless. The
  // presence query gets the same answer and removes them from the entities and the server table.
  if (value == DM_ERR_AGENT_NOT_EXIST) {
    std::int32_t presence = -1;
    // Run by the holder of the entry's mark, the query does not wait on it and forgets the server.
    if (const int result = BQX_queryPresence(host, presence); result != KHV_OK)
      return fail(result, false);
  }
  // Any other answer keeps the entry. The caller learns of it from `answer`, as the return value
  // tells just whether the mark was cleared.
  return servers.clearBusy(index);
}

int Registrations::BQX_applyWorkhourSetting(const std::string& host, std::int32_t excludedSocket) {
  // Sends the work hours of a server to the entities that are at it. The boundaries are copied
  // under the lock, and the notices go out after it is released, so a slow connection does not
  // hold up the table.
  ServiceLayer& service = m_router.service();
  ServerTable& servers = service.servers();
  if (const int result = servers.lock(); result != KHV_OK) return result;
  const auto index = servers.find(host);
  std::array<std::uint16_t, 6> boundaries{};
  if (index) boundaries = servers.at(*index).workHours;
  servers.unlock();
  if (!index) return recordFailure(KHV_ERR_NO_MAGNT_HOST);
  std::vector<unsigned char> body(host.begin(), host.end());
  // The null ends the host text, so that the receiver can find where the six values begin. The
  // body is the length of the host plus 1 + 12 bytes.
  body.push_back(0);
  for (const std::uint16_t value : boundaries) {
    // High byte first, whatever the machine's own order: 540 is 0x021C and goes as 02, 1C.
    body.push_back(static_cast<unsigned char>(value >> 8));
    body.push_back(static_cast<unsigned char>(value));
  }
  const std::string own = m_router.config().settings()->hostId;
  int failure = KHV_OK;
  // The sender's connection has the setting already.
  for (const std::string& destination : service.entities().tokensAt(host, excludedSocket)) {
    const int result =
        BQX_SL_notify(m_router, destination, own, AG_WORK_HOUR_SETTING_NOTIFY, body, 1, 1);
    // A failed notice does not stop the others. The first failure is kept and returned after the
    // last destination.
    if (result != KHV_OK && failure == KHV_OK) failure = result;
  }
  return failure;
}

}  // namespace vg::mgmt::router
