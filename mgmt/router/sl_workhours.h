// Work hours: the management servers' off-hour windows per server, the server's own setting
// (304, on a thread the dispatcher starts), the start-up notice (214) and its acknowledgement
// (312), and the checker that tells each server when work hours (215) and off hours (216) begin.
// The checker's start and passes take the local time of day as an argument, so that the router's
// thread and the tests run the same steps.
#pragma once

#include <cstdint>
#include <string>

namespace vg::mgmt {
struct KHV_MsgbufDesc;
}

namespace vg::mgmt::router {

class RouterContext;

inline constexpr std::uint16_t AG_HOST_STARTUP_NOTIFY = 214;
inline constexpr std::uint16_t AG_WORK_HOUR_ARRIVED_REQUEST = 215;
inline constexpr std::uint16_t AG_OFF_HOUR_ARRIVED_REQUEST = 216;
inline constexpr std::uint16_t AG_HOST_STARTUP_NOTIFY_ACK = 312;

// The checker's longest wait: one day.
inline constexpr std::uint32_t kWorkHourDaySeconds = 86400;

class WorkHours {
 public:
  explicit WorkHours(RouterContext& router);
  // Installs the handlers of 304 and 312 on the dispatcher.
  void install();

  // 304: the boundaries of the server whose host is the request's host id; 215 (and a heartbeat
  // with status) when work hours begin with them, 216 when off hours begin, then 120 to the
  // server's entities.
  int BQX_receiveWorkhourSetting(KHV_MsgbufDesc* request);
  // 312 from the directory module at `sourceHost`: result 0 marks that server's start-up notice
  // acknowledged.
  int BQX_receiveStartupNotifyAck(KHV_MsgbufDesc* message, const std::string& sourceHost);

  // 214 with the host facts block to the directory module of `address` for the server `host`.
  int sendStartupNotice(const std::string& host, const std::string& address);
  // 215: the server's result and, for 0, its heartbeat interval and agent index, stored in the
  // entry with the heartbeat thread woken. -299 asks for the presence.
  int sendWorkHourArrived(const std::string& address, std::int32_t& result);
  // 216: the server's result; -299 asks for the presence.
  int sendOffHourArrived(const std::string& address, std::int32_t& result);

  // The checker's start at `secondsOfDay`: start-up notices to every server, the states by the
  // rule, and 215 to the servers in work hours. The seconds until the first pass.
  std::uint32_t checkerStart(std::uint32_t secondsOfDay);
  // One pass at `secondsOfDay`: unacknowledged start-up notices again, and for each server a
  // boundary at this minute acted on (215 then a heartbeat with status when a window ends, 216
  // when one begins). The seconds until the next pass.
  std::uint32_t checkerPass(std::uint32_t secondsOfDay);

 private:
  // The wait until the next boundary of any server (at most a day), shortened to
  // SYS_DEFAULT_TIMEOUT while a start-up notice is unacknowledged.
  std::uint32_t nextWait(std::uint32_t secondsOfDay);
  int arrived(std::uint16_t type, const std::string& address, std::int32_t& result,
              KHV_MsgbufDesc** reply);

  RouterContext& m_router;
};

}  // namespace vg::mgmt::router
