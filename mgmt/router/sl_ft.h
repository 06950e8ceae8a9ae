// The router's own activity state and the small router-to-router questions of fail-over: state
// (55), host status (57) and slave host (59), the notice to local entities that a management host
// no longer answers (129) and the delivery gate the dispatcher runs before a local delivery.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace vg::mgmt {
struct KHV_MsgbufDesc;
}

namespace vg::mgmt::router {

class RouterContext;

inline constexpr std::uint16_t MR_QUERY_STATE_REQUEST = 55;
inline constexpr std::uint16_t MR_QUERY_STATE_REPLY = 56;
inline constexpr std::uint16_t MR_QUERY_HOST_STATUS_REQUEST = 57;
inline constexpr std::uint16_t MR_QUERY_SLAVEHOST_REQUEST = 59;
inline constexpr std::uint16_t MR_QUERY_SLAVEHOST_REPLY = 60;
inline constexpr std::uint16_t MR_HOST_UNREACHABLE_NOTIFY = 129;

// Peer state when none could be had.
inline constexpr std::int32_t kPeerStateUnknown = -2;

class FtModule {
 public:
  explicit FtModule(RouterContext& router);

  // The router state: 1 ACTIVE, 0 STANDBY.
  std::int32_t state() const;
  std::int32_t peerState() const;
  // ACTIVE with the service layer's start.
  void start();

  // Recomputes the router state from itself, the peer state and `waiting` (1 when a message
  // waits for delivery).
  void BQX_updateFTState(int waiting);
  // Asks the router's slave host for its state; without a slave host (this system never has one)
  // the peer state becomes unknown. Then BQX_updateFTState(waiting).
  int BQX_queryPeerState(int waiting);
  // The gate before a non-reply message reaches a local end point: true when it may be delivered
  // (the router is, or became, ACTIVE); else the drop's info line is written.
  bool deliveryGate();

  // Handlers of 55, 57 and 59 (the dispatcher has checked that a router sent them).
  int BQX_receiveStateQuery(KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply);
  int BQX_receiveHostStatusQuery(KHV_MsgbufDesc* reply);
  int BQX_receiveSlaveHostQuery(KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply);

  // Asks the router of `host` for its slave host: the text ("" for none) and, with a text, the
  // answering router's peer state.
  int BQX_querySlaveHost(const std::string& host, std::string& slaveHost,
                         std::optional<std::int32_t>& peerState);
  // Whether the router of `host` answers (57, 3 s); on an answer the server entry of that host
  // has that address marked active. KHV_ERR_HOST_UNREACHABLE, KHV_ERR_ILLEGAL_HOST when no
  // server entry has the host, or a lock's failure.
  int BQX_probeHostStatus(const std::string& host);
  // Switches the server that answered at `host` to its other address and sends 129 to every
  // entity registered with a server at that host.
  int BQX_notifyHostUnreachable(const std::string& host);

 private:
  RouterContext& m_router;
  mutable std::mutex m_lock;  // guards both states
  std::int32_t m_state = 0;
  std::int32_t m_peerState = kPeerStateUnknown;
  // The router's own slave host: no setting gives one.
  std::optional<std::string> m_slaveHost;
};

}  // namespace vg::mgmt::router
