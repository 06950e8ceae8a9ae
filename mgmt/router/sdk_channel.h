// The SDK channel as the router serves it: the listener on InnerPort, one thread per connection
// (greeting, connect exchange, then one SL message per frame), the list of connections with their
// send locks, the router's own requests on the channel (log switch, configuration reload,
// declarations, disconnect) and the broadcast of a host-id or address change.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "mgmt/router/sdk_wire.h"
#include "platform/core/expected.h"
#include "platform/os/socket.h"

namespace vg::mgmt {
struct KHV_MsgbufDesc;
}

namespace vg::mgmt::router {

class Dispatcher;
class RouterContext;
struct SlHeader;

inline constexpr int kSdkListenBacklog = 150;
inline constexpr std::uint16_t kDefaultInnerPort = 1234;
// The connections kept at most, and how long a frame may take from its first byte to its last,
// unless told otherwise.
inline constexpr std::size_t kDefaultMaxSdkConnections = 256;
inline constexpr std::uint32_t kDefaultFrameMs = 30000;

class SdkChannel {
 public:
  SdkChannel(RouterContext& router, Dispatcher& dispatcher);
  ~SdkChannel();
  SdkChannel(const SdkChannel&) = delete;
  SdkChannel& operator=(const SdkChannel&) = delete;

  // A listening socket on all local addresses at `port` (0 becomes 1234, written back).
  static Expected<platform::Socket> bindListener(std::uint16_t& port);
  // Serves connections on `listener` until stop(). Call once.
  void start(platform::Socket listener);
  // Closes the listener and every connection and waits for their threads (the service layer's
  // orderly stop). Once; later calls do nothing.
  void stop();

  // Frames larger than this end their connection (KHV_ERR_RES_UNAVAILABLE).
  void setMaxFrame(std::uint32_t bytes) { m_maxFrame = bytes; }
  // A frame whose bytes have not all arrived this long (platform clock) after its first one ends
  // its connection, with a warning-log line.
  void setFrameTimeout(std::uint32_t milliseconds) { m_frameMs = milliseconds; }
  // The connections kept at most (at least 1). A connection accepted beyond them closes the one
  // that has been idle longest (one whose message is being handled is never closed; when all
  // are, the new one is refused). Each case writes a warning-log line.
  void setMaxConnections(std::size_t count) { m_maxConnections = count == 0 ? 1 : count; }

  // Writes one frame to the connection `connectionId` (its socket; -1 the declared directory
  // module, -2 the management-server module). 0, or KHV_ERROR when there is no such connection
  // or the write failed.
  int BQX_SL_sendMsg(std::int32_t connectionId, std::span<const unsigned char> bytes);
  // As BQX_SL_sendMsg for a thread that must not wait on a program: the frame goes only when no
  // other sender holds the connection and its socket takes the first bytes at once (the rest of
  // a frame begun is sent whatever it waits, as a frame is never cut). Sent; Busy, nothing sent;
  // Failed as BQX_SL_sendMsg fails.
  enum class TrySend { Sent, Busy, Failed };
  TrySend BQX_SL_trySendMsg(std::int32_t connectionId, std::span<const unsigned char> bytes);
  // Closes every connection from another host.
  void closeRemoteConnections();
  // Sends the request `type` to every connected program that has a token (the management-server
  // module with its own token) and checks the i32 of each `replyType` reply; with `newHostId`
  // the kept tokens get that host id. 0.
  int BQX_broadcastSelfHostIDChange(std::uint16_t type, std::uint16_t replyType,
                                    std::span<const unsigned char> payload,
                                    const char* newHostId);
  // Set while the address monitor rewrites host ids: connections wait to join or leave the list.
  void setHold(bool on);

  // Handlers of the connection's own requests and one-way messages that later layers provide
  // (entity registration, heartbeats, file transfer). A request without one is answered with the
  // i32 -1; a one-way message without one is dropped.
  using SdkRequestHandler =
      std::function<int(std::int32_t socket, const SlHeader& header, KHV_MsgbufDesc* request,
                        KHV_MsgbufDesc* reply)>;
  using SdkOneWayHandler =
      std::function<int(std::int32_t socket, const SlHeader& header, KHV_MsgbufDesc* message)>;
  void setRequestHandler(std::uint16_t type, SdkRequestHandler handler);
  void setOneWayHandler(std::uint16_t type, SdkOneWayHandler handler);
  // Called when a connection ends without MR_DISCONNECT_REQUEST (entity watchdog).
  void setBrokenHandler(std::function<int(std::int32_t socket)> handler);

  // The serial number of the listed connection `connectionId` stands for now (-1 and -2: the
  // declared modules'); unlike socket numbers, serial numbers are never used twice. nullopt when
  // there is no such connection.
  std::optional<std::uint64_t> serialOf(std::int32_t connectionId);
  // Where the listed connection `connectionId` comes from: another host, or a local peer's user.
  struct Peer {
    bool remote = false;
    std::optional<std::uint32_t> uid;
  };
  std::optional<Peer> peerOf(std::int32_t connectionId);

  std::int32_t directoryModule() const;
  std::int32_t managementModule() const;
  std::size_t connectionCount() const;

 private:
  struct Connection;
  void listen();
  void serve(const std::shared_ptr<Connection>& connection);
  void answerWaitingHello(Connection& connection);
  bool greet(Connection& connection, ConnectRequest& request);
  bool handleFrame(Connection& connection, std::vector<unsigned char>& frame, bool& disconnect);
  int handleOwnRequest(Connection& connection, const SlHeader& header, KHV_MsgbufDesc* request,
                       KHV_MsgbufDesc* reply, bool& ends);
  int switchLogs(bool on, KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply);
  int reloadConfiguration(KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply);
  int reloadKey(const std::string& key);
  void end(const std::shared_ptr<Connection>& connection, bool orderly);
  void waitWhileHeld(std::unique_lock<std::mutex>& guard);
  std::shared_ptr<Connection> find(std::int32_t connectionId);
  bool privileged(const Connection& connection) const;
  bool dropIdlest();  // under the list lock

  RouterContext& m_router;
  Dispatcher& m_dispatcher;
  std::atomic<std::uint32_t> m_maxFrame{kDefaultMaxFrame};
  std::atomic<std::uint32_t> m_frameMs{kDefaultFrameMs};
  std::atomic<std::size_t> m_maxConnections{kDefaultMaxSdkConnections};
  std::atomic<std::uint64_t> m_activity{0};  // ticks once per accept and per message received
  platform::Socket m_listener;
  std::thread m_listenThread;
  std::atomic<bool> m_stopping{false};

  mutable std::mutex m_listLock;
  std::condition_variable m_listChanged;
  std::vector<std::shared_ptr<Connection>> m_connections;  // every live connection thread's
  std::int32_t m_directoryModule = 0;
  std::int32_t m_managementModule = 0;
  bool m_hold = false;
  std::size_t m_threads = 0;  // connection threads running
  std::uint64_t m_nextSerial = 1;

  std::mutex m_handlerLock;
  std::map<std::uint16_t, SdkRequestHandler> m_requestHandlers;
  std::map<std::uint16_t, SdkOneWayHandler> m_oneWayHandlers;
  std::function<int(std::int32_t)> m_brokenHandler;
};

}  // namespace vg::mgmt::router
