// The address and host-id change monitor and the host changes told by other routers.
#include "mgmt/router/sl_host_change.h"

#include <chrono>
#include <cstring>
#include <string>

#include "mgmt/cfgapi/khv_records_api.h"
#include "mgmt/router/e2e_keys.h"
#include "mgmt/router/host_id_derive.h"
#include "mgmt/router/host_string.h"
#include "mgmt/router/router_context.h"
#include "mgmt/router/router_logs.h"
#include "mgmt/router/rsc_layer.h"
#include "mgmt/router/conn_table.h"
#include "mgmt/router/sdk_channel.h"
#include "mgmt/router/sl_data_files.h"
#include "mgmt/router/sl_dispatch.h"
#include "mgmt/router/sl_message.h"
#include "mgmt/router/sl_registration.h"
#include "mgmt/router/sl_request.h"
#include "mgmt/router/token.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/msgbuf.h"
#include "platform/core/clock.h"
#include "platform/os/system_info.h"

namespace vg::mgmt::router {

namespace {

// Spaces out the polls for a directory module and the retries of a request to it, and also follows
// an accepted notice. Deadlines are compared just before a pause, not during it, so a wait can
// overrun by up to one pause: with a timeout of 25 seconds and no module, the checks at 0, 10 and
// 20 pass and the one at 30 gives up.
constexpr std::chrono::seconds kDirectoryModulePause{10};
// Bounds the key lists that are edited, sizes the buffers for one entry's fields, and is the spare
// room added when a list is rewritten.
constexpr std::size_t kKeyListRoom = 8192;
// The token text's fixed prefix before its host id ("%02d0609%06d%08d").
constexpr std::size_t kTokenPrefix = 20;

// The default arguments are evaluated at the call, so the recorded position is the caller's and
// not this function's. The result comes back unchanged, which lets callers write `return
// passUp(result)`.
int passUp(int result, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  setInherentError(result, khvHere(file, line).c_str());
  return result;
}

void warning(const char* text, int line) { BQX_writeWarningLog(text, __FILE__, line); }

void printAndClear() {
  printErrStack();
  clearErrStack();
}

// The first occurrence of `oldText` in `text` becomes `newText`; false when there is none.
bool replaceFirst(std::string& text, const std::string& oldText, const std::string& newText,
                  std::size_t from = 0) {
  // An empty search text would match at `from` and insert `newText` there instead of replacing
  // anything.
  if (oldText.empty()) return false;
  const std::size_t at = text.find(oldText, from);
  if (at == std::string::npos) return false;
  text.replace(at, oldText.size(), newText);
  return true;
}

// Old id first, then new: BQX_receiveHostChange reads the two strings in this order, so both ends
// must change together.
int writeOldAndNew(KHV_MsgbufDesc* body, const std::string& oldId, const std::string& newId) {
  int result = KHV_putBufString(oldId.c_str(), body);
  if (result == KHV_OK) result = KHV_putBufString(newId.c_str(), body);
  return result == KHV_OK ? KHV_OK : passUp(result);
}

// Builds the text of this router's own token for `hostId`. An empty string means failure, which
// adoptHostId tests before it changes anything. The local copy exists because the token takes a
// writable pointer to the host text; it must live until the conversion is done.
std::string selfTokenTextOf(const std::string& hostId) {
  std::string host = hostId;
  BQX_Token self{kTokenKind, kTokenMagic, 0, 0, host.data()};
  char* text = nullptr;
  if (BQX_Token2Str(&self, &text) != KHV_OK || !text) return {};
  std::string result = text;
  // The text was allocated by the conversion and is released here, after the copy into `result`.
  nv_mp_free(text);
  return result;
}

// The addresses of the interfaces that are up (loopback last), at most kMaxLocalAddresses. A
// HostID naming the loopback address keeps it.
int interfaceAddresses(std::vector<std::uint32_t>& addresses) {
  addresses.clear();
  auto found = platform::localIpv4Addresses();
  if (!found) return recordFailure(KHV_ERROR);
  for (const auto& bytes : *found) {
    // Tested before the push, so a host with exactly kMaxLocalAddresses addresses is read without
    // a warning; the next one is dropped along with the rest.
    if (addresses.size() == kMaxLocalAddresses) {
      warning("More than 32 IP found", __LINE__);
      break;
    }
    std::uint32_t value = 0;
    // The four bytes keep their order in memory, so the value is a container for them and not a
    // number to calculate with. writeNotice sends the same four bytes out again.
    std::memcpy(&value, bytes.data(), 4);
    addresses.push_back(value);
  }
  return KHV_OK;
}

}  // namespace

// The real interface reader is the default; setAddressReader replaces it, and readAddresses goes
// through whichever is set.
HostChange::HostChange(RouterContext& router) : m_router(router), m_reader(interfaceAddresses) {}

void HostChange::install() {
  Dispatcher& dispatcher = m_router.service().dispatcher();
  for (const std::uint16_t type : {MU_REFRESH_DNS_REQUEST, MU_HOSTID_CHANGED_REQUEST}) {
    // `type` is captured by value because the loop variable is gone when the handler runs. `this`
    // is captured too, so the object has to outlive the dispatcher's use of the handlers.
    dispatcher.setRequestHandler(type, [this, type](const BQX_Token&, KHV_MsgbufDesc* request,
                                                    KHV_MsgbufDesc* reply) {
      return BQX_receiveHostChange(type, request, reply);
    });
  }
}

void HostChange::setAddressReader(AddressReader reader) { m_reader = std::move(reader); }

int HostChange::readAddresses(std::vector<std::uint32_t>& addresses) { return m_reader(addresses); }

// Returns a copy made under the lock, so that callers can walk the addresses and send requests
// without holding it.
std::vector<std::uint32_t> HostChange::storedAddresses() const {
  std::lock_guard guard(m_lock);
  return m_stored;
}

std::string HostChange::previousHostId() const {
  std::lock_guard guard(m_lock);
  return m_previous;
}

// Seconds until the next monitor pass. Without IP transparency the configured value is ignored. A
// setting of zero or less becomes 1, so that the monitor does not spin: 0 gives 1, 30 gives 30.
std::uint32_t HostChange::period() const {
  if (!m_router.service().ipTransparency()) return kMonitorDailyPeriod;
  const std::int32_t seconds = m_router.parameters().monitorIpPeriod.load();
  return seconds > 0 ? static_cast<std::uint32_t>(seconds) : 1u;
}

int HostChange::BQX_signalHostIDChange() {
  // Set before the waker is called, so that the pass it starts already finds the signal.
  // monitorPass clears it when it takes up the change.
  m_signal = true;
  if (m_waker) m_waker();
  return KHV_OK;
}

// Wakes the monitor without setting the signal: the pass then looks for changed addresses and does
// not reread HostID unless a signal was already pending.
int HostChange::BQX_wakeIPMonitor() {
  if (m_waker) m_waker();
  return KHV_OK;
}

// ---- Requests ----------------------------------------------------------------------------------

int HostChange::request(const BQX_Token& destination, std::uint16_t type, KHV_MsgbufDesc* body,
                        std::int32_t timeoutSeconds, std::int32_t* result) {
  const auto& types = m_router.messageTypes();
  std::uint16_t replyType = 0, second = 0;
  KHV_MsgbufDesc* answer = nullptr;
  if (const int sent = BQX_SL_request(m_router, destination, type, 1, body, types.BQX_getMsgPriority(type),
                                      types.BQX_getMsgSecurity(type), timeoutSeconds, replyType,
                                      second, answer);
      sent != KHV_OK)
    return passUp(sent);
  // Takes ownership before the test of `result`, so the reply is released on the early return as
  // well.
  OwnedMsgbuf reply(answer);
  // A null `result` means that the caller needs the delivery but not the answer, as when
  // BQX_receiveHostChange tells the entities.
  if (!result) return KHV_OK;
  // Read into a local first, so the caller's value stays as it was when the reply holds no
  // integer.
  std::int32_t value = -1;
  if (const int read = KHV_getBufInt4(&value, reply.get()); read != KHV_OK) return passUp(read);
  *result = value;
  return KHV_OK;
}

// Tells the local directory module of the change, waiting for one to appear if necessary. A
// non-zero answer from the module becomes KHV_ERROR, while a missing or silent module ends in
// KHV_ERR_TIMEOUT; tellDirectoryModule relies on this difference to decide whether to try again
// later.
int HostChange::BQX_notifyDMIPChange(const std::string& oldId, const std::string& newId) {
  OwnedMsgbuf body = newWriteBuffer();
  if (!body) return recordFailure(KHV_ERR_RES_UNAVAILABLE);
  if (const int result = writeOldAndNew(body.get(), oldId, newId); result != KHV_OK) return result;
  BQX_Token* raw = nullptr;
  const std::string own = m_router.config().settings()->hostId;
  if (const int result = m_router.service().BQX_getDMToken(own.c_str(), &raw); result != KHV_OK)
    return passUp(result);
  OwnedToken token(raw);
  SdkChannel& channel = m_router.service().channel();
  // One deadline covers both the wait for a module and the retries. A negative timeout counts as
  // 0. A request already under way is not cut short by it, since each gets the full default
  // timeout, so the whole call can last longer than the deadline.
  const auto deadline = platform::clock().monotonic() +
                        std::chrono::seconds(std::max(0, m_router.parameters().defaultTimeout.load()));
  for (;;) {
    // No module declared: wait for one, but not beyond SYS_DEFAULT_TIMEOUT.
    while (channel.directoryModule() == 0) {
      if (platform::clock().monotonic() >= deadline || m_router.service().stopping())
        return recordFailure(KHV_ERR_TIMEOUT);
      platform::clock().sleepFor(kDirectoryModulePause);
    }
    std::int32_t answer = -1;
    const int result = request(*token, MR_IP_CHANGED_REQUEST, body.get(),
                               m_router.parameters().defaultTimeout.load(), &answer);
    if (result == KHV_OK) {
      if (answer != 0) return KHV_ERROR;
      platform::clock().sleepFor(kDirectoryModulePause);
      return KHV_OK;
    }
    // Just these two failures are worth another attempt; another error goes straight back to the
    // caller.
    if (result != KHV_ERR_TIMEOUT && result != KHV_ERR_DESTINATION_ERROR) return result;
    // Tried again after a pause while a module is there and the time allows.
    clearErrStack();
    if (platform::clock().monotonic() >= deadline || m_router.service().stopping())
      return recordFailure(KHV_ERR_TIMEOUT);
    platform::clock().sleepFor(kDirectoryModulePause);
  }
}

int HostChange::BQX_notifyIPChange(const BQX_Token& directoryModule, KHV_MsgbufDesc* notice,
                                   std::int32_t timeoutSeconds) {
  // Sends through BQX_SL_request directly rather than through request(), so that each failure is
  // recorded with its own "[IPChange]" text.
  std::int32_t answer = -1;
  const auto& types = m_router.messageTypes();
  std::uint16_t replyType = 0, second = 0;
  KHV_MsgbufDesc* raw = nullptr;
  int result = BQX_SL_request(m_router, directoryModule, MU_IP_CHANGED_REQUEST, 1, notice,
                              types.BQX_getMsgPriority(MU_IP_CHANGED_REQUEST),
                              types.BQX_getMsgSecurity(MU_IP_CHANGED_REQUEST), timeoutSeconds,
                              replyType, second, raw);
  if (result != KHV_OK) {
    setInherentError(result, ("[IPChange] Cannot BQX_SL_request to management server " + khvHere()).c_str());
    // This pause falls inside the callers' loops over the server table, so each server that cannot
    // be reached adds two seconds to the round.
    platform::clock().sleepFor(std::chrono::seconds(2));
    return result;
  }
  OwnedMsgbuf reply(raw);
  if ((result = KHV_getBufInt4(&answer, reply.get())) != KHV_OK) {
    setInherentError(result, ("[IPChange] Cannot get result from reply buf " + khvHere()).c_str());
    return result;
  }
  // Whatever non-zero value the server answered, the caller gets DM_ERR_AGENT_NOT_EXIST.
  // noticeServersAtStart and rename take that code as the cue to query the host's presence there;
  // the real answer survives in the error text.
  if (answer != 0) {
    char text[160];
    std::snprintf(text, sizeof text, "[IPChange] Notify management server, reply result=%d %s",
                  static_cast<int>(answer), khvHere().c_str());
    setInherentError(DM_ERR_AGENT_NOT_EXIST, text);
    return DM_ERR_AGENT_NOT_EXIST;
  }
  return KHV_OK;
}

// ---- Configuration -------------------------------------------------------------------------------

int HostChange::BQX_changeHostIDInConfig(int mode, const std::string& oldId, const std::string& newId) {
  // Mode 1 records a new id of this host, mode 2 the new id of another host in the public key
  // lists. An error does not stop the remaining steps: `keep` holds on to the first one, and that
  // is what is returned at the end.
  RouterConfig& config = m_router.config();
  int first = KHV_OK;
  const auto keep = [&](int result) {
    if (result != KHV_OK && first == KHV_OK) first = result;
  };
  std::vector<std::string> replaced;
  if (mode == 1) {
    keep(config.source().set("HostID", newId));
    // Both settings get the new id, so the next monitorStart finds them equal and does not take
    // the finished change for a new one.
    keep(config.source().set("PREVIOUS_HOSTID", newId));
    keep(m_router.e2e().BQX_E2EchangeHostID(oldId, newId, kE2EPrivateList, replaced));
    return first == KHV_OK ? KHV_OK : passUp(first);
  }
  if (mode != 2) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  for (const char* key : {"E2EPublicKey", "E2ESlavePublicKey"}) {
    const auto value = config.source().get(key);
    // A list that is absent or longer than the field buffers is left as it is.
    if (!value || value->size() > kKeyListRoom) continue;
    const int count = KHV_countE2EPublicKeys(value->c_str());
    if (count < 1 || count > static_cast<int>(kKeyListRoom)) continue;
    struct Entry {
      std::string name, key;
    };
    // Matches are collected before anything is edited, so the walk by entry number runs over the
    // unchanged value.
    std::vector<Entry> matching;
    std::string name(kKeyListRoom, '\0'), host(kKeyListRoom, '\0'), file(kKeyListRoom, '\0');
    for (int i = 1; i <= count; ++i) {
      if (KHV_getE2EPublicKey(i, name.data(), host.data(), file.data(), value->c_str()) != 0) {
        warning("BQX_changeHostIDInConfig: Cannot read a key entry", __LINE__);
        continue;
      }
      // The buffers keep their full size between entries; c_str() makes the comparison stop at the
      // terminator.
      if (oldId == host.c_str()) matching.push_back({name.c_str(), file.c_str()});
    }
    if (matching.empty()) continue;
    // Room for the list with every renamed entry grown.
    std::string list = *value;
    // The key functions edit the text in place, so it must be enlarged beforehand. For a list of
    // 300 characters, two matches and a new id of 10 characters this gives 300 + 2 * 26 + 8192 =
    // 8544.
    list.resize(value->size() + matching.size() * (newId.size() + 16) + kKeyListRoom, '\0');
    for (const Entry& entry : matching) {
      // Removed first, then added under the new id. If the removal fails the addition is not
      // tried, which avoids having the same key listed under both ids.
      if (KHV_removeE2EPublicKey(entry.name.c_str(), oldId.c_str(), list.data()) != 0 ||
          KHV_addE2EPublicKey(entry.name.c_str(), newId.c_str(), entry.key.c_str(), list.data()) != 0)
        warning("BQX_changeHostIDInConfig: Cannot rename a key entry", __LINE__);
    }
    // c_str() ends the value at the first terminator, so the zero padding does not reach the
    // configuration.
    keep(config.source().set(key, list.c_str()));
  }
  keep(m_router.e2e().BQX_E2EchangeHostID(oldId, newId, kE2EPublicList, replaced));
  return first == KHV_OK ? KHV_OK : passUp(first);
}

// ---- The rename ----------------------------------------------------------------------------------

int HostChange::adoptHostId(const std::string& oldId, const std::string& newId) {
  // Made before anything is changed: a failure here leaves the router with its old identity. After
  // setIdentity the later failures are printed and the change goes on.
  const std::string tokenText = selfTokenTextOf(newId);
  if (tokenText.empty()) return recordFailure(KHV_ERROR);
  m_router.config().setIdentity(newId, tokenText);
  if (BQX_changeHostIDInConfig(1, oldId, newId) != KHV_OK) printAndClear();
  m_router.applyRoutingSettings();
  RscLayer& transport = m_router.transport();
  if (transport.running()) {
    if (transport.BQX_refreshRscHostID() != KHV_OK) printAndClear();
    // The table may be null even while the transport runs. The host id is refreshed before the
    // connections are closed.
    if (ConnTable* table = transport.table(); table && table->BQX_closeAllConn() != KHV_OK) {
      warning("[IPChange] Cannot close the router connections", __LINE__);
      printAndClear();
    }
  }
  std::lock_guard guard(m_lock);
  // monitorStart may have to set this again after the call, because the id it started from can be
  // older than `oldId`.
  m_previous = oldId;
  return KHV_OK;
}

int HostChange::renameServers(const std::string& previous, const std::string& current,
                              bool firstOnly) {
  // With `firstOnly` just the first entry whose main address matches is renamed and slave
  // addresses are not looked at; otherwise the whole table is walked. For the hosts A, old, old,
  // `firstOnly` changes index 1 and leaves index 2. An entry without an address does not match.
  ServiceLayer& service = m_router.service();
  ServerTable& servers = service.servers();
  if (const int result = servers.lock(); result != KHV_OK) return result;
  std::vector<int> changedEntries;
  for (std::size_t i = 0; i < servers.count(); ++i) {
    BQX_ServerEntry& entry = servers.at(i);
    bool changed = false;
    if (entry.host == previous) {
      // The slave address is tested just when the main one does not match, so an entry with the
      // old id in both places has its main address changed.
      entry.host = current;
      changed = true;
    } else if (!firstOnly && entry.slaveHost == previous) {
      entry.slaveHost = current;
      changed = true;
    }
    if (!changed) continue;
    // Indexes are kept because the records are written after the table is unlocked.
    changedEntries.push_back(static_cast<int>(i));
    if (firstOnly) break;
  }
  servers.unlock();
  // The data files take their own lock before the table's.
  for (const int index : changedEntries) service.BQX_recordData(kServerDataKind, index);
  return KHV_OK;
}

// Writes this router's GUID and token, a 16-bit count with the GUID and token of each listed
// entity, then a 16-bit count with four bytes per address. Without `serverHost` the entity count
// is 0. The token comes from the current settings, so a notice about a new id has to be written
// after adoptHostId.
int HostChange::writeNotice(KHV_MsgbufDesc* notice, const std::optional<std::string>& serverHost) {
  const auto settings = m_router.config().settings();
  int result = KHV_putBufStringL(settings->guid.data(), 16, notice);
  if (result == KHV_OK) result = KHV_putBufString(settings->selfTokenText.c_str(), notice);
  // Collected before writing, because the count precedes the entries. Working from this copy keeps
  // both in agreement even if an entity logs off meanwhile.
  std::vector<std::pair<Guid, std::string>> listed;
  if (serverHost) {
    EntityTable& entities = m_router.service().entities();
    for (std::size_t i = 0; i < entities.count(); ++i) {
      BQX_EntityEntry& entity = entities.at(i);
      std::lock_guard guard(entity.lock);
      if (isFreeGuid(entity.guid)) continue;
      for (std::size_t s = 0; s < kEntityServerSlots; ++s) {
        const BQX_EntityServerSlot& slot = entity.slots[s];
        if (entity.loggedOn[s] != 1) continue;
        // The slot's main or slave address counts only while it is marked active, so an entity is
        // not listed for an address it is not using.
        if ((slot.host && slot.hostActive == 1 && *slot.host == *serverHost) ||
            (slot.slaveHost && slot.slaveActive == 1 && *slot.slaveHost == *serverHost)) {
          listed.emplace_back(entity.guid, entity.tokenText.value_or(""));
          // One matching slot is enough; going on could list the entity twice.
          break;
        }
      }
    }
  }
  if (result == KHV_OK) result = KHV_putBufInt2(static_cast<std::int16_t>(listed.size()), notice);
  for (const auto& [guid, token] : listed) {
    if (result == KHV_OK) result = KHV_putBufStringL(guid.data(), 16, notice);
    if (result == KHV_OK) result = KHV_putBufString(token.c_str(), notice);
  }
  const std::vector<std::uint32_t> addresses = storedAddresses();
  if (result == KHV_OK) result = KHV_putBufInt2(static_cast<std::int16_t>(addresses.size()), notice);
  // Sent in reverse: stored addresses a, b, c go out as c, b, a.
  for (auto it = addresses.rbegin(); it != addresses.rend() && result == KHV_OK; ++it)
    result = KHV_putBufStringL(reinterpret_cast<const unsigned char*>(&*it), 4, notice);
  return result == KHV_OK ? KHV_OK : passUp(result);
}

// Gives the callers one server at a time, copied under the lock, so that they can send and wait
// without holding the table. False ends their loops, either past the last entry or when the lock
// fails. An entry without a host still returns true, with `host` empty, and the callers skip it.
bool HostChange::serverHost(std::size_t index, std::optional<std::string>& host) {
  ServerTable& servers = m_router.service().servers();
  if (servers.lock() != KHV_OK) {
    printAndClear();
    return false;
  }
  const bool inside = index < servers.count();
  if (inside) host = servers.at(index).host;
  servers.unlock();
  return inside;
}

// Sends one and the same notice, without entities, to each server that has a host; rename builds a
// separate one per server instead. A server that fails does not keep the next from being told.
void HostChange::noticeServersAtStart() {
  ServiceLayer& service = m_router.service();
  OwnedMsgbuf notice = newWriteBuffer();
  if (!notice || writeNotice(notice.get(), std::nullopt) != KHV_OK) {
    printAndClear();
    return;
  }
  std::optional<std::string> host;
  for (std::size_t i = 0; serverHost(i, host); ++i) {
    if (!host) continue;
    BQX_Token* raw = nullptr;
    if (service.BQX_getDMToken(host->c_str(), &raw) != KHV_OK) {
      printAndClear();
      continue;
    }
    OwnedToken token(raw);
    const int result = BQX_notifyIPChange(*token, notice.get(), m_router.parameters().defaultTimeout.load());
    if (result != KHV_OK) printAndClear();
    // The server answered but refused the notice, so the host's presence is queried there.
    // Failures to reach the server do not lead here.
    if (result == DM_ERR_AGENT_NOT_EXIST) {
      std::int32_t presence = -1;
      if (service.registrations().BQX_queryPresence(*host, presence) != KHV_OK) printAndClear();
    }
  }
}

// Carries a new id through the running router: entity tokens and component names, then the
// attached connections and the directory module, then the router's own identity, and last the
// management servers. The order matters because the steps before adoptHostId still address the
// module under the old id, while the notices to the servers must carry the new token.
void HostChange::rename(const std::string& oldId, const std::string& newId) {
  ServiceLayer& service = m_router.service();
  OwnedMsgbuf body = newWriteBuffer();
  if (!body || writeOldAndNew(body.get(), oldId, newId) != KHV_OK) {
    printAndClear();
    return;
  }
  // The broadcasts take plain bytes, the request to the directory module takes the buffer itself;
  // both carry the same two ids.
  const std::vector<unsigned char> bytes = bufferBytes(body.get());

  // The tokens of the connected entities (their host id follows the fixed prefix) and the names
  // of the attached service components.
  EntityTable& entities = service.entities();
  for (std::size_t i = 0; i < entities.count(); ++i) {
    BQX_EntityEntry& entity = entities.at(i);
    std::lock_guard guard(entity.lock);
    if (entity.socket == 0 || !entity.tokenText) continue;
    // The search starts behind the prefix so that its digits cannot be mistaken for the host id.
    // The minimum keeps the start within a shorter text.
    if (!replaceFirst(*entity.tokenText, oldId, newId, std::min(kTokenPrefix, entity.tokenText->size())))
      warning("[IPChange] An entity token does not name the old HostID", __LINE__);
  }
  ScTable& components = service.components();
  for (std::size_t i = 0; i < components.count(); ++i) {
    BQX_ScEntry& component = components.at(i);
    std::lock_guard guard(component.lock);
    if (component.socket == 0 || !component.name) continue;
    if (!replaceFirst(*component.name, oldId, newId))
      warning("[IPChange] A service component name does not name the old HostID", __LINE__);
  }

  SdkChannel& channel = service.channel();
  // Each way out from here on has to release the hold again, including the two early returns.
  channel.setHold(true);
  (void)channel.BQX_broadcastSelfHostIDChange(MR_HOSTID_CHANGED_REQUEST, MR_HOSTID_CHANGED_REPLY,
                                              bytes, newId.c_str());
  if (channel.directoryModule() != 0) {
    BQX_Token* raw = nullptr;
    std::int32_t answer = -1;
    // Asked for under the old id, since the router has not yet adopted the new one.
    int result = service.BQX_getDMToken(oldId.c_str(), &raw);
    OwnedToken token(raw);
    if (result == KHV_OK)
      result = request(*token, MR_HOSTID_CHANGED_REQUEST, body.get(),
                       m_router.parameters().defaultTimeout.load(), &answer);
    if (result != KHV_OK) {
      // The change is not carried further: the router keeps its identity.
      channel.setHold(false);
      printAndClear();
      return;
    }
    // An answer other than 0 is logged and the change goes on; it is a request without an answer
    // that stops it above.
    if (answer != 0)
      infoLine("[IPChange] The directory module answered the host-id change with %d", static_cast<int>(answer));
  }
  if (adoptHostId(oldId, newId) != KHV_OK) {
    channel.setHold(false);
    printAndClear();
    return;
  }
  (void)channel.BQX_broadcastSelfHostIDChange(MR_IP_CHANGED_REQUEST, MR_IP_CHANGED_REPLY, bytes, nullptr);
  // Released before the servers are contacted, so that their timeouts do not prolong the hold.
  channel.setHold(false);

  const std::int32_t configured = m_router.parameters().defaultTimeout.load();
  // Long timeouts are cut to a third because the servers are told one after another: 20 stays 20,
  // 30 becomes 10, 60 becomes 20.
  const std::int32_t timeout = configured < 30 ? configured : configured / 3;
  std::optional<std::string> host;
  for (std::size_t i = 0; serverHost(i, host); ++i) {
    if (!host) continue;
    OwnedMsgbuf notice = newWriteBuffer();
    BQX_Token* raw = nullptr;
    // A new notice per server, since the entity list depends on who is logged on there. An entry
    // that still names this host by its old id gets a token for the new one.
    if (!notice || writeNotice(notice.get(), host) != KHV_OK ||
        service.BQX_getDMToken(*host == oldId ? newId.c_str() : host->c_str(), &raw) != KHV_OK) {
      printAndClear();
      continue;
    }
    OwnedToken token(raw);
    const int result = BQX_notifyIPChange(*token, notice.get(), timeout);
    if (result != KHV_OK) {
      setInherentError(result, ("[IPChange] Cannot notified IP change event to management server" + khvHere()).c_str());
      printAndClear();
      warning("[IPChange] Cannot notify IP change event to management server", __LINE__);
      if (result == DM_ERR_AGENT_NOT_EXIST) {
        std::int32_t presence = -1;
        if (service.registrations().BQX_queryPresence(*host, presence) != KHV_OK) printAndClear();
      }
    } else {
      infoLine("[IPChange] Successfully notified IP change event to management server");
    }
  }
}

void HostChange::refreshNameCaches() {
  ServiceLayer& service = m_router.service();
  const std::string hostId = m_router.config().settings()->hostId;
  // With an upstream router in the target, that router alone is told; otherwise the main address
  // of each server other than this host is used.
  const UpstreamTarget target = BQX_getUpstreamTarget(hostId);
  OwnedMsgbuf body = newWriteBuffer();
  if (!body || KHV_putBufString(target.hostPart.c_str(), body.get()) != KHV_OK) {
    printAndClear();
    return;
  }
  std::vector<std::string> routers;
  if (target.routerHostId) {
    routers.push_back(*target.routerHostId);
  } else {
    ServerTable& servers = service.servers();
    if (servers.lock() != KHV_OK) {
      printAndClear();
      return;
    }
    for (std::size_t i = 0; i < servers.count(); ++i)
      if (const auto& host = servers.at(i).host; host && *host != hostId) routers.push_back(*host);
    // The names were copied so that the table is free again before the requests, each of which may
    // wait for the full timeout.
    servers.unlock();
  }
  for (const std::string& router : routers) {
    BQX_Token* raw = nullptr;
    std::int32_t answer = -1;
    int result = service.BQX_getBQXToken(router.c_str(), &raw);
    OwnedToken token(raw);
    if (result == KHV_OK)
      result = request(*token, MU_REFRESH_DNS_REQUEST, body.get(), m_router.parameters().defaultTimeout.load(),
                       &answer);
    if (result != KHV_OK) {
      printAndClear();
    } else if (answer != 0) {
      infoLine("[IPChange] Name-cache refresh at %s answered %d", router.c_str(), static_cast<int>(answer));
    }
  }
}

// ---- The monitor ---------------------------------------------------------------------------------

void HostChange::tellDirectoryModule(const std::string& oldId, const std::string& newId) {
  const int result = BQX_notifyDMIPChange(oldId, newId);
  // At most one change waits here; a newer one takes the place of an older one still untold.
  m_untoldDirectoryModule.reset();
  if (result == KHV_OK) return;
  printAndClear();
  // A refusal is final; a module that was missing or did not answer hears of it later.
  if (result != KHV_ERROR) m_untoldDirectoryModule.emplace(oldId, newId);
}

// Runs before the first monitorPass and settles what changed while the router was down. An address
// change that yields a new id comes first, then a HostID edited in the configuration. Unreadable
// addresses are the one case that returns an error; later failures are printed and KHV_OK is
// returned.
int HostChange::monitorStart() {
  std::vector<std::uint32_t> addresses;
  if (readAddresses(addresses) != KHV_OK) return KHV_ERROR;
  {
    std::lock_guard guard(m_lock);
    m_stored = addresses;
  }
  ConfigSource& source = m_router.config().source();
  const std::string hostId = m_router.config().settings()->hostId;
  std::string previous = hostId;
  if (const auto stored = source.get("PREVIOUS_HOSTID"); !stored) {
    (void)source.set("PREVIOUS_HOSTID", hostId);
  } else if (*stored != hostId) {
    m_signal = true;
    previous = *stored;
    (void)source.set("PREVIOUS_HOSTID", hostId);
  }
  {
    std::lock_guard guard(m_lock);
    m_previous = previous;
  }

  const DerivedHostId derived = BQX_deriveHostID(hostId, addresses);
  if (derived.changed && derived.candidate && m_router.service().ipTransparency()) {
    // The host's addresses changed while the router was down.
    m_signal = false;
    // The server table still holds the id last in use, `previous`, whereas the configuration holds
    // `hostId`; the two differ if HostID was edited as well. The identity is not adopted when the
    // table cannot be renamed.
    if (renameServers(previous, *derived.candidate, false) != KHV_OK ||
        adoptHostId(hostId, *derived.candidate) != KHV_OK) {
      printAndClear();
      return KHV_OK;
    }
    {
      std::lock_guard guard(m_lock);
      // adoptHostId has just stored `hostId` here; the id that was in use before the restart is
      // put back.
      m_previous = previous;
    }
    tellDirectoryModule(previous, *derived.candidate);
    noticeServersAtStart();
    return KHV_OK;
  }
  if (m_signal.exchange(false)) {
    // KHV.cfg's HostID changed while the router was down.
    tellDirectoryModule(previous, hostId);
    // Done before the notices, because noticeServersAtStart takes its destinations from this
    // table.
    if (renameServers(previous, hostId, false) != KHV_OK) printAndClear();
    noticeServersAtStart();
  }
  return KHV_OK;
}

// One round of the monitor; the result is the number of seconds to the next. A pending signal is
// handled ahead of changed addresses, and at most one rename is made in a round.
std::uint32_t HostChange::monitorPass() {
  if (m_untoldDirectoryModule && m_router.service().channel().directoryModule() != 0) {
    // This has to be a copy: tellDirectoryModule resets the stored pair while still using the two
    // ids.
    const auto [oldId, newId] = *m_untoldDirectoryModule;
    tellDirectoryModule(oldId, newId);
  }
  std::vector<std::uint32_t> current;
  bool changed = false;
  if (readAddresses(current) == KHV_OK) {
    std::lock_guard guard(m_lock);
    changed = localAddressesChanged(m_stored, current);
  } else {
    // Unreadable addresses count as unchanged, and the error is dropped rather than printed on
    // each round.
    clearErrStack();
  }
  if (!changed && !m_signal) return period();

  const std::string hostId = m_router.config().settings()->hostId;
  if (m_signal.exchange(false)) {
    const auto configured = m_router.config().source().get("HostID");
    // The signal is already used up at this point, so a corrected HostID takes effect after
    // another BQX_signalHostIDChange.
    if (!configured || !BQX_isValidHostID(*configured)) {
      warning("[IPChange] The HostID of KHV.cfg is no host id", __LINE__);
      return period();
    }
    rename(hostId, *configured);
    return period();
  }
  const DerivedHostId derived = BQX_deriveHostID(hostId, storedAddresses());
  if (derived.changed) {
    // Without IP transparency, or with no candidate, the router keeps its id and the name caches
    // are not refreshed either.
    if (derived.candidate && m_router.service().ipTransparency()) rename(hostId, *derived.candidate);
    return period();
  }
  // The addresses changed but the id did not, as with a host known by name; the other routers then
  // have to look the name up again.
  refreshNameCaches();
  return period();
}

// ---- Changes told by other routers ---------------------------------------------------------------

int HostChange::BQX_receiveHostChange(std::uint16_t type, KHV_MsgbufDesc* request,
                                      KHV_MsgbufDesc* reply) {
  // Stands for a type that neither branch knows; the last branch records it.
  int result = KHV_ERR_ILLEGAL_PARAM;
  if (type == MU_REFRESH_DNS_REQUEST) {
    std::string host;
    result = readText(request, host);
    if (result == KHV_OK) result = m_router.names().refresh(host);
  } else if (type == MU_HOSTID_CHANGED_REQUEST) {
    std::string oldId, newId;
    result = readText(request, oldId);
    if (result == KHV_OK) result = readText(request, newId);
    // Both ids are checked before the configuration or a table is touched. An empty old id could
    // otherwise match entries with an empty address.
    if (result == KHV_OK && (oldId.empty() || !BQX_isValidHostID(newId)))
      result = recordFailure(KHV_ERR_ILLEGAL_PARAM);
    if (result == KHV_OK) {
      if (BQX_changeHostIDInConfig(2, oldId, newId) != KHV_OK) printAndClear();
      // Another host changed its id: the first server entry with it as main address is renamed,
      // and slave addresses stay as they are.
      result = renameServers(oldId, newId, true);
    }
    if (result == KHV_OK) {
      ServiceLayer& service = m_router.service();
      EntityTable& entities = service.entities();
      std::vector<std::string> told;
      for (std::size_t i = 0; i < entities.count(); ++i) {
        BQX_EntityEntry& entity = entities.at(i);
        bool renamed = false;
        {
          std::lock_guard guard(entity.lock);
          for (BQX_EntityServerSlot& slot : entity.slots) {
            // An empty slot compares unequal and is skipped. The loop ends at the first match, so
            // one slot per entity is renamed and the entity is told once.
            if (slot.host != oldId) continue;
            slot.host = newId;
            renamed = true;
            // Copied under the entity's lock, so that the requests below can wait for their
            // answers without holding it.
            if (entity.tokenText) told.push_back(*entity.tokenText);
            break;
          }
        }
        // The data files take their own lock before the entity's.
        if (renamed) service.BQX_recordData(kEntityDataKind, static_cast<int>(i));
      }
      OwnedMsgbuf body = newWriteBuffer();
      if (!body || writeOldAndNew(body.get(), oldId, newId) != KHV_OK) {
        result = recordFailure(KHV_ERR_RES_UNAVAILABLE);
      } else {
        // Each entity answers at once; its answer is not read.
        for (const std::string& text : told) {
          OwnedToken token = parseTokenText(text);
          // An entity that cannot be told is printed and the others still hear of the change; the
          // result for the requesting router stays KHV_OK.
          if (!token || this->request(*token, MU_HOSTID_CHANGED_REQUEST, body.get(),
                                      m_router.parameters().defaultTimeout.load(), nullptr) != KHV_OK)
            printAndClear();
        }
      }
    }
  } else {
    recordFailure(result);
  }
  (void)KHV_putBufInt4(result == KHV_OK ? 0 : -1, reply);
  // The requester sees just 0 or -1 in the reply, while the dispatcher gets the precise code.
  return result;
}

}  // namespace vg::mgmt::router
