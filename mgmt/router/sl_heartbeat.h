// Heartbeats in both directions: this host's heartbeats to its management servers (205, and 210
// with the status list of the entities logged on there), the servers' acknowledgement (52), their
// interval setting (206) and status query (208), the entities' heartbeats (126) and heartbeat
// modes (127), and the watchdog that declares an entity in mode 2 lost and reports every status
// change (211). The thread loops are one pass each (heartbeatPass, watchdogPass) on the platform
// clock, so that the router's threads and the tests run the same steps.
#pragma once

#include <cstdint>
#include <string>

#include "mgmt/router/sl_tables.h"

namespace vg::mgmt {
struct KHV_MsgbufDesc;
}

namespace vg::mgmt::router {

class RouterContext;

inline constexpr std::uint16_t AG_HEARTBEAT = 126;
inline constexpr std::uint16_t AG_SET_HEARTBEAT_MODE_REQUEST = 127;
inline constexpr std::uint16_t AG_SET_HEARTBEAT_FREQUENCY_REQUEST = 206;
inline constexpr std::uint16_t AG_QUERY_ENTITY_STATUS_REQUEST = 208;
inline constexpr std::uint16_t AG_ENTITY_STATUS_CHANGED_REQUEST = 211;
inline constexpr std::uint16_t AG_SC_DEAD_REQUEST = 212;

// A heartbeat is sent when its time is less than this many seconds away.
inline constexpr std::uint32_t kHeartbeatEarlySeconds = 10;

// The start of the bodies of 205, 210, 211, 215 and 216: the server's agent index and this
// router's GUID.
int writeAgentIdentity(KHV_MsgbufDesc* body, std::int32_t agentIndex, const unsigned char* routerGuid);

class Heartbeats {
 public:
  explicit Heartbeats(RouterContext& router);
  // Installs the handlers of 52, 206 and 208 (dispatcher), 126, 127 and the broken connection
  // (SDK channel).
  void install();

  // Writes the entity status list for `address` (u16 count, then GUID and i32 status of each
  // entity logged on there at an active address, once, in table order), every entity locked
  // while the list is counted and written.
  int writeStatusList(const std::string& address, KHV_MsgbufDesc* body);

  // 205 to the directory module at `address`: KHV_ERR_ILLEGAL_HOST without a server there,
  // KHV_ERR_HOST_OFFHOUR (not recorded) in its off hours.
  int BQX_sendHeartbeat(const std::string& address);
  // 210 with the status list; the server's result in `result`. A result of -299 asks for the
  // host's presence (which forgets the server) and returns what that returns.
  int BQX_sendHeartbeatwithStatus(const std::string& address, std::int32_t& result);
  // 211 with the status of the entity `guid`; a non-zero result or a failure makes the server's
  // next heartbeat carry the full list.
  int BQX_sendStatusChangedEvent(const std::string& address, const Guid& guid,
                                 std::int32_t& result);
  // 212 with a component's name to the directory module at `hostId`; its result in `result`.
  int BQX_sendSCDeadEvent(const std::string& hostId, const std::string& component,
                          std::int32_t& result);
  // An SDK connection ended without its disconnect request: the entity on it that was active
  // and watched is reported lost to the first server it was logged on at, and logged off
  // everywhere; a service component on it is reported dead to the local directory module.
  // KHV_ERR_ILLEGAL_ENTITY when neither used the socket.
  int BQX_brokenIPCSocketHandler(std::int32_t socket);

  // One pass of the heartbeat thread over the server table at the current time: each server
  // whose heartbeat is due gets 205 (after a success) or 210, its next time one interval on,
  // and a server silent for two intervals is probed and, without an answer, switched to its
  // other address with 129 to its entities. The seconds until the next heartbeat is due
  // (50000000 when no server has an interval).
  // `startup`: the start-up pass, 210 to every server with a host whatever its time.
  std::uint32_t heartbeatPass(bool startup = false);
  // One pass of the watchdog: entities in mode 2 silent for longer than their interval become
  // lost, and every changed status is reported to the servers the entity is logged on at. The
  // seconds until the next pass (the smallest interval in mode 2, else 50000000).
  std::uint32_t watchdogPass();

  // The handlers.
  int BQX_receiveHeartbeatAck(KHV_MsgbufDesc* message);
  int BQX_receiveDMHeartbeatSetting(KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply);
  int BQX_receiveDMqueryEntityStatus(KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply);
  int BQX_receiveEntityHeartbeat(std::int32_t socket);
  int BQX_receiveEntityHeartbeatSetting(KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply);

 private:
  // The server of `address` (host or slave host) with its work-hour state, under the mutex:
  // KHV_ERR_ILLEGAL_HOST (recorded) or KHV_ERR_HOST_OFFHOUR (not), else 0.
  int checkServer(const std::string& address, std::int32_t* agentIndex);
  void setLastHeartbeatOk(const std::string& address, std::int32_t value);

  RouterContext& m_router;
};

}  // namespace vg::mgmt::router
