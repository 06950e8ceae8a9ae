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
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mgmt/router/conn_table.h"
#include "mgmt/router/proxy_list.h"
#include "mgmt/router/rml_header.h"

namespace vg::platform::nvsc {
struct NVSC_Conn;
struct NVSC_Ctx;
struct NVSC_Set;
}  // namespace vg::platform::nvsc

namespace vg::mgmt::router {

class RouterContext;

inline constexpr std::int16_t kOriginAcceptor = -2;
inline constexpr int kNegotiationSeconds = 5;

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
