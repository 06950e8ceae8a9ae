// Entity registration and logon tracking, and this host's registration with the management
// servers: the notices local entities send through the SDK channel (111 to 136 and the slave-host
// query 130), the host registration (201), the presence query (237) and the host unregistration
// (203). The handlers keep the server and entity tables and rewrite their data-file records.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "mgmt/router/sl_tables.h"

namespace vg::mgmt {
struct KHV_MsgbufDesc;
}

namespace vg::mgmt::router {

class RouterContext;

inline constexpr std::uint16_t AG_ENTITY_REG_NOTIFY_REQUEST = 111;
inline constexpr std::uint16_t AG_ENTITY_REG_FAIL_NOTIFY = 113;
inline constexpr std::uint16_t AG_ENTITY_LOGON_SUCCESS_REQUEST = 114;
inline constexpr std::uint16_t AG_ENTITY_LOGOFF_SUCCESS_REQUEST = 116;
inline constexpr std::uint16_t AG_ENTITY_UNREG_SUCCESS_REQUEST = 118;
inline constexpr std::uint16_t AG_WORK_HOUR_SETTING_NOTIFY = 120;
inline constexpr std::uint16_t AG_QUERY_SLAVEHOST_REQUEST = 130;
inline constexpr std::uint16_t AG_ENTITY_RELOGON_SUCCESS_REQUEST = 134;
inline constexpr std::uint16_t AG_ENTITY_PURGED_REQUEST = 136;
inline constexpr std::uint16_t AG_HOST_REGISTER_REQUEST = 201;
inline constexpr std::uint16_t AG_HOST_REGISTER_REPLY = 202;
inline constexpr std::uint16_t AG_HOST_UNREGISTER_REQUEST = 203;
inline constexpr std::uint16_t AG_HOST_UNREGISTER_REPLY = 204;
inline constexpr std::uint16_t AG_QUERY_PRESENCE_REQUEST = 237;
inline constexpr std::uint16_t AG_QUERY_PRESENCE_REPLY = 311;

// The work-hour state (1 work hours, 0 off hours) of six boundaries (minutes after local
// midnight; pairs are off-hour windows, a pair whose first value is larger wraps past midnight)
// at `secondsOfDay` seconds after local midnight.
std::int32_t workHourState(const std::array<std::uint16_t, 6>& boundaries,
                           std::uint32_t secondsOfDay);
// Seconds since local midnight on the platform clock.
std::uint32_t localSecondsOfDay();

// The body of 202: the server's i32 result and, for result 0, its heartbeat interval in seconds
// and six work-hour boundaries. `result` is set as soon as it was read; 0 or the read's failure.
struct HostRegisterAnswer {
  std::int32_t result = -1;
  std::uint32_t heartbeatInterval = 0;
  std::array<std::uint16_t, 6> workHours{};
};
int readHostRegisterReply(KHV_MsgbufDesc* reply, HostRegisterAnswer& answer);

class Registrations {
 public:
  explicit Registrations(RouterContext& router);
  // Installs the entity handlers on the SDK channel.
  void install();

  // The entity notices. Each reads its request (after the request id) and writes the reply's
  // body; 0 or the failure's code, which the connection thread only traces.
  int BQX_receiveEntityRegistrationNotify(std::int32_t socket, KHV_MsgbufDesc* request,
                                          KHV_MsgbufDesc* reply);
  int BQX_receiveEntityLogonNotify(std::int32_t socket, const std::string& sourceToken,
                                   KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply);
  int BQX_receiveEntityLogoffNotify(KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply);
  int BQX_receiveEntityRelogonNotify(KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply);
  // 118, and 113 (whose reply nobody reads).
  int BQX_receiveEntityUnregistrationNotify(KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply);
  int BQX_receiveEntityPurgedNotify(KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply);
  int BQX_receiveEntitySlaveHostQuery(KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply);

  // Registers this host with the server whose entry has `hostId` as its host. The caller has
  // marked the entry busy; this clears one mark on every path. 0 when a 202 reply was read
  // (the server's result in `result`), else the failure's code.
  int BQX_registerHost(const std::string& hostId, std::int32_t timeoutSeconds,
                       std::int32_t& result);
  // Asks the server at `hostId` whether it knows this host; one that answers -299 is forgotten
  // with every entity registration made with it. `result` -1, then the server's answer.
  int BQX_queryPresence(const std::string& hostId, std::int32_t& result);
  // Unregisters this host from the server whose entry has `host` as its host; the caller holds
  // the entry's busy mark, which this clears (the entry is emptied on success).
  int BQX_unregisterHosts(const std::string& host, std::int32_t& result);
  // Sends 120 with the server's boundaries to every connected entity registered with the server
  // of `host`, except the one on `excludedSocket`.
  int BQX_applyWorkhourSetting(const std::string& host, std::int32_t excludedSocket);
  // The host facts block (201, 214).
  int hostFactsBody(KHV_MsgbufDesc* body);

 private:
  // What an unregistration or purge found before it changes anything: the entity, its slot's
  // count at the host, the server (marked busy by this thread) with its count, and the address
  // to reach the server at.
  struct Leaving {
    std::size_t entityIndex = 0;
    std::uint16_t slotCount = 0;
    std::size_t serverIndex = 0;
    std::uint16_t serverCount = 0;
    std::optional<std::string> address;
  };
  // The checks both share; a refusal is written into `reply` and its code returned.
  int beginLeaving(const Guid& guid, const std::string& host, const char* line,
                   KHV_MsgbufDesc* reply, Leaving& leaving);
  int unregisterHost(std::size_t index, const std::string& host, std::int32_t& result);
  std::int32_t workHoursNow(const std::array<std::uint16_t, 6>& boundaries);
  void recordServer(std::size_t index);
  void recordEntity(std::size_t index);
  // The reply of an unregistration or purge, then both records written again: KHV_OK.
  int answerLeaving(KHV_MsgbufDesc* reply, std::int32_t code, std::size_t entityIndex,
                    std::size_t serverIndex);

  RouterContext& m_router;
};

}  // namespace vg::mgmt::router
