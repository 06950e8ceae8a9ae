// The router-to-router transport's start and its acceptor: the secure-socket library, the
// transport settings and TLS contexts, the connection table, one loopback wake-up pair, one
// hand-off set (NotifySet) and one socket set per reader, and the acceptor on OuterPort.
//
// TLS settings (KHV.cfg): "SSLCertificate" (PEM chain), "SSLPrivateKey" (key file and pass
// phrase, as the configuration API stores them), "SSLCAFile" (the CA file both sides of a hop
// verify the peer's chain against; the acceptor asks for the client's certificate),
// "SSLAllowUnverifiedPeer" ("1": a peer without a verifiable certificate is let through, each
// such connection logged as a warning naming its address), "SSLExportSuites" and
// "SSLStrongSuites" (the suites of the cipher classes "EXP-RC4-MD5" and "RC4-MD5").
//
// The acceptor listens on OuterPort once the start returns (a port it cannot take ends the
// process with -382). It accepts, then negotiates each connection (5 s bound) on a thread of its own, so
// a silent peer stalls nobody; a negotiated connection goes round-robin to a reader's NotifySet
// and wakes that reader with a 2-byte notice on its wake-up pair.
//
// Writer threads (WRITER_COUNT) take messages from the priority queue and send them: as a UDP
// datagram when they may, else over the connection of conn_table to their next hop, which they
// open when there is none (one writer at a time, the ConnQueue turn's holder). Reader threads
// (READER_COUNT) each watch their entries' connections, receive every message bit by bit as it
// arrives, check its hop header (checksum, lengths, the connection's cipher class against the
// message's level, and that the connection's peer stands for the previous hop it names) and hand
// it to routing. "RML_MAX_MESSAGE_SIZE" (bytes, 64 MiB when missing) bounds what a peer may
// announce. The UDP receiver takes datagrams on OuterPort; the disconnector closes connections
// idle longer than MAX_IDLE_TIME when CLOSE_IDLE_CONN is 1.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mgmt/router/conn_table.h"
#include "mgmt/router/priority_queue.h"
#include "mgmt/router/proxy_list.h"
#include "mgmt/router/rml_header.h"

namespace vg::platform::nvsc {
struct NVSC_Conn;
struct NVSC_Ctx;
struct NVSC_Set;
struct NVSC_AddrInfo;
struct NVSC_PeerInfo;
}  // namespace vg::platform::nvsc

namespace vg::mgmt::router {

class RouterContext;

inline constexpr std::int16_t kOriginAcceptor = -2;
inline constexpr int kNegotiationSeconds = 5;
inline constexpr std::uint32_t kDefaultMaxMessageSize = 64u << 20;
inline constexpr std::uint32_t kMaxDatagramMessage = 65507;

using Bytes = std::vector<unsigned char>;

// Whether a message created at `created` (seconds) with `lifetime` has expired at `now`: a
// lifetime of 0 or more that ends before now. A negative lifetime never expires.
bool isMsgExpired(std::int32_t created, std::int32_t lifetime, std::int32_t now);
// A host element "host:port" as the library's address record: 0, or -1 for a missing host or
// port, a port not above 0 or a host longer than 255 characters.
int transformReceiverInfo(std::string_view element, platform::nvsc::NVSC_AddrInfo& address);
// The level a connection's cipher class stands for: 0 plain, 1 export class, 2 strong class;
// -1 for any other cipher or a failure.
int cipherLevelOf(platform::nvsc::NVSC_Conn* connection);
// The hop level a message travels at under the MinSecurity floor (only the class, level mod 3,
// is compared).
std::uint16_t applySecurityFloor(std::uint16_t level, std::uint16_t minSecurity);
// The disconnector's next sleep: until the first idle connection reaches MAX_IDLE_TIME, at
// most MAX_IDLE_TIME and at least a second. `lastAccesses` holds 0 for an entry never used.
std::int32_t idleSleepSeconds(const std::vector<std::int32_t>& lastAccesses, std::int32_t now,
                              std::int32_t maxIdle);

// The wake-up pairs' listening port: the first candidate from OuterPort + 1 on (at or above
// 50000 taken modulo 50000, at or below 10000 raised to 10000; InnerPort and OuterPort skipped)
// that `tryListen` opens; nullopt after 32768 candidates.
std::optional<std::uint16_t> findWakeupPort(std::uint16_t outerPort, std::uint16_t innerPort,
                                            const std::function<bool(std::uint16_t)>& tryListen);

class RscLayer {
 public:
  explicit RscLayer(RouterContext& context);
  ~RscLayer();  // stop()
  RscLayer(const RscLayer&) = delete;
  RscLayer& operator=(const RscLayer&) = delete;

  // What ends the process when the acceptor cannot listen at its start (-382) or a thread gets
  // a wrong argument (-101): by default the process exits with that status.
  std::function<void(int)> onFatal;
  // Whether the start runs the readers, writers, UDP receiver and disconnector (tests of the
  // acceptor alone take the handed connections themselves).
  bool ioThreads = true;

  // Starts the transport in its fixed order; 0 or KHV_ERR_RSC_INIT_FAILED (-380).
  int BQX_initRscLayer();
  // Stops the acceptor, cuts the negotiations under way short and waits for them; closes what
  // was handed over and not taken yet. Once.
  void stop();

  int BQX_refreshRscHostID();
  int BQX_initRscMgnt();
  int initSSLContexts();
  int getCfgInnerPort(std::uint16_t& port);

  int nextReader();
  int putNotifySet(int reader, platform::nvsc::NVSC_Conn* connection, std::int16_t origin);
  int notifyReader(int reader);
  // The reader's side: the next handed-over connection and its origin (Message router VI).
  struct Handed {
    platform::nvsc::NVSC_Conn* connection;
    std::int16_t origin;
  };
  std::optional<Handed> takeNotifySet(int reader);
  // The read end of a reader's wake-up pair (the reader watches it beside its connections).
  platform::nvsc::NVSC_Conn* wakeupReadEnd(int reader) {
    return m_wakeups.at(static_cast<std::size_t>(reader))->readEnd;
  }
  // The 2-byte notice bytes sent to a reader so far.
  std::uint32_t noticesSent(int reader);

  // ---- Sending -------------------------------------------------------------------------------
  // One writer pass over a queued message: expiry, hop header, security floor, primary route
  // (UDP when it may, else TCP) and fallback route. Failures are recorded; the message is gone.
  void writeElement(int writer, PriQueueElement& element);
  // Sends `message` (hop header and body) to the compound host `host` over its connection,
  // opening one when there is none. 0 when it was sent, queued on the connection's write queue
  // or parked in the ConnQueue (`message` taken); otherwise an error and `message` stays.
  int BQX_writeToHost(int writer, Bytes& message, const std::string& host,
                      const std::string& nextHopText, std::uint16_t security);
  // Opens and negotiates a connection to one of the compound text's hosts, through each of its
  // proxies in turn. 0 with the handle, or an error and no handle.
  int BQX_connect(int level, const std::string& compound, platform::nvsc::NVSC_Conn*& handle);
  // Sends on the entry's connection (a writer holds it), reconnecting up to twice. 0 or an error
  // (KHV_ERR_TCP_SEND_FAILED when the message could not be sent on any).
  int BQX_sendToEntry(const Bytes& message, platform::nvsc::NVSC_Conn* connection,
                      BQX_ConnEntry& entry, const std::string& host);
  // One datagram to the first host of `route` that takes it: 0 or an error.
  int sendUDP(const Bytes& message, const std::string& route);
  // A message that would be queued for the writers (the priority queue's arguments) goes out on
  // the calling thread instead when that takes no wait: nothing is queued or being written before
  // it, it is short, and its primary route is a hop (plain or TLS, no datagram) whose connection
  // is open, held by no writer and has nothing left unsent. True when it was sent, or dropped as a writer
  // would drop it (expired, a hop header that cannot be written); false, nothing sent: queue it.
  bool BQX_sendWithoutQueue(const std::string& route, const std::string& destination,
                            std::uint16_t securityLevel, std::int32_t originated,
                            std::uint16_t transportClass, std::int32_t sendTime,
                            std::int32_t lifetime, const std::uint8_t* bytes, std::int32_t length);

  // ---- Receiving -----------------------------------------------------------------------------
  // One receive on the entry's connection: the hop header's fixed fields first, then the rest
  // of the message as it arrives. 0 (also when nothing came yet) or an error; the message is
  // complete when messageComplete says so. Without `wait` only what has arrived is taken (the
  // connection's adaptive time-out is left alone when nothing has).
  int recvEntryMessage(platform::nvsc::NVSC_Conn* connection, BQX_ConnEntry& entry, bool wait = true);
  static bool messageComplete(const BQX_ConnEntry& entry) {
    return entry.read_len >= 10 && entry.remain_len == 0 && !entry.read_buf.empty();
  }
  // The first complete message of an accepted connection makes the entry that previous hop's
  // (hashed on it); 0, or an error that closes the connection.
  int recvAcceptedHeader(BQX_ConnEntry& entry, int level, const platform::nvsc::NVSC_PeerInfo& peer);
  // Checks the entry's complete message and hands it to routing; the entry's receive state is
  // emptied. 0 (a dropped message too), or -101 without a message.
  int routeReceivedMsg(BQX_ConnEntry& entry, int level, const platform::nvsc::NVSC_PeerInfo& peer);
  // One datagram: checks and routes it (the UDP receiver's pass). 0 or the error it was dropped
  // with.
  int receiveDatagram(platform::nvsc::NVSC_Conn* socket);
  std::uint32_t maxMessageSize() const { return m_maxMessageSize; }

  RmlHeaders& headers() { return m_headers; }
  ProxyList& proxies() { return m_proxies; }
  // Whether BQX_initRscLayer succeeded (and stop() has not run).
  bool running() const { return m_running; }
  ConnTable* table() { return m_table.get(); }
  platform::nvsc::NVSC_Ctx* exportContext() { return m_exportContext; }
  platform::nvsc::NVSC_Ctx* strongContext() { return m_strongContext; }
  platform::nvsc::NVSC_Ctx* serverContext() { return m_serverContext; }
  bool acceptorRunning() const { return m_acceptorRunning; }

 private:
  struct WakeupPair {
    platform::nvsc::NVSC_Conn* writeEnd = nullptr;
    platform::nvsc::NVSC_Conn* readEnd = nullptr;
    std::uint32_t count = 0;
    std::mutex lock;
  };
  struct NotifySet {
    std::deque<Handed> nodes;
    std::mutex lock;
  };
  struct ReaderSet {
    platform::nvsc::NVSC_Set* set = nullptr;
    std::mutex lock;
  };

  // One thread per connection being negotiated; `connection` is cleared once its negotiation
  // returned, `done` set when the thread has nothing left to do (the acceptor joins it).
  struct Negotiation {
    std::thread thread;
    platform::nvsc::NVSC_Conn* connection = nullptr;
    bool done = false;
  };

  int initReaderWakeup();
  void startIoThreads();
  void writer(int number);
  void reader(int number);
  // Receives on the bound datagram socket (m_udpReceive, closed by the stop) until the stop.
  void udpReceiver(platform::nvsc::NVSC_Conn* socket);
  void disconnector();
  void adopt(int reader, platform::nvsc::NVSC_Conn* connection);
  void failEntry(int reader, BQX_ConnEntry& entry, platform::nvsc::NVSC_Conn* connection);
  int drainReaderNotify(int reader);
  int addReaderConn(int reader, platform::nvsc::NVSC_Conn* connection);
  void removeReaderConn(int reader, platform::nvsc::NVSC_Conn* connection);
  // Hands a connection to its reader to close (logged as `call`); 0.
  int retire(int reader, platform::nvsc::NVSC_Conn* connection, int line);
  void closeRetired(int reader);
  void drainWriteQueue(BQX_ConnEntry& entry, std::unique_lock<std::mutex>& lock,
                       const std::string& host);
  void releaseEntry(BQX_ConnEntry& entry);
  int openFailed(BQX_ConnEntry& entry, int error);
  void resetEntry(BQX_ConnEntry& entry);
  bool peerMayClaim(BQX_ConnEntry* entry, const platform::nvsc::NVSC_PeerInfo& peer,
                    const std::string& previousHop);
  int routeHopMessage(Bytes bytes, int level, const platform::nvsc::NVSC_PeerInfo& peer,
                      BQX_ConnEntry* entry);
  bool sleepUnlessStopping(std::int32_t seconds);
  std::int32_t now() const;
  void acceptor();
  void negotiate(std::list<Negotiation>::iterator self, std::string host, int port);
  void joinFinishedNegotiations();
  platform::nvsc::NVSC_Conn* listenOuter();

  RouterContext& m_context;
  RmlHeaders m_headers;
  ProxyList m_proxies;
  TransportSizes m_sizes;
  std::unique_ptr<ConnTable> m_table;
  std::string m_certificateFile, m_keyFile, m_passPhrase;
  platform::nvsc::NVSC_Ctx* m_exportContext = nullptr;
  platform::nvsc::NVSC_Ctx* m_strongContext = nullptr;
  platform::nvsc::NVSC_Ctx* m_serverContext = nullptr;
  bool m_allowUnverified = false;
  std::uint16_t m_outerPort = 0;
  platform::nvsc::NVSC_Conn* m_udpSend = nullptr;
  std::mutex m_udpSendLock;
  std::vector<std::unique_ptr<WakeupPair>> m_wakeups;
  std::vector<std::unique_ptr<NotifySet>> m_notifySets;
  std::vector<std::unique_ptr<ReaderSet>> m_readerSets;
  std::vector<std::vector<platform::nvsc::NVSC_Conn*>> m_retired;  // under the reader set's lock
  std::uint32_t m_maxMessageSize = kDefaultMaxMessageSize;
  std::vector<std::thread> m_ioThreads;
  std::mutex m_udpReceiveLock;
  platform::nvsc::NVSC_Conn* m_udpReceive = nullptr;
  std::mutex m_sleepLock;
  std::condition_variable m_sleepWake;
  std::mutex m_roundRobinLock;
  std::uint16_t m_roundRobin = 0;

  std::atomic<bool> m_running{false};
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_stopped{false};
  std::atomic<bool> m_acceptorRunning{false};
  std::mutex m_listenerLock;
  platform::nvsc::NVSC_Conn* m_listener = nullptr;
  std::thread m_acceptor;
  std::mutex m_negotiationsLock;
  std::list<Negotiation> m_negotiations;
};

}  // namespace vg::mgmt::router
