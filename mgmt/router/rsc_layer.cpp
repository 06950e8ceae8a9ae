// The transport's start, its TLS contexts, the reader hand-off and the acceptor.
#include "mgmt/router/rsc_layer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mgmt/router/router_context.h"
#include "mgmt/router/router_logs.h"
#include "mgmt/router/rsc_support.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "platform/core/clock.h"
#include "platform/nvsc/nvsc.h"

namespace vg::mgmt::router {

using namespace platform::nvsc;

namespace {

using rsc::printAndClear;

// Brings the transport up, passes accepted connections to reader threads and takes everything down
// again. BQX_initRscLayer runs its steps in a fixed order, later ones using what earlier ones
// made. Unless the router is standalone, the acceptor gives a new connection to a thread of its
// own for negotiation; that thread queues it in a reader's notify set and then wakes the reader
// through a loopback socket. stop() works inwards: acceptor, negotiations, I/O threads, then the
// connections left over. Loops learn of the stop from m_stopping, which is set before they are
// woken.
void info(const std::string& text, int line) { BQX_writeInfoLog(text.c_str(), __FILE__, line); }

NVSC_AddrInfo loopbackAddress(std::uint16_t port) {
  NVSC_AddrInfo address{};
  std::strcpy(address.host, "127.0.0.1");
  address.port = port;
  return address;
}

}  // namespace

std::optional<std::uint16_t> findWakeupPort(std::uint16_t outerPort, std::uint16_t innerPort,
                                            const std::function<bool(std::uint16_t)>& tryListen) {
  // The cast wraps 65535 + 1 to 0, which the lower bound then lifts to 10000.
  std::uint32_t candidate = static_cast<std::uint16_t>(outerPort + 1);
  for (int tries = 0; tries < 32768; ++tries, ++candidate) {
    // Candidates stay within 10000 to 49999: 50000 becomes 0 and then 10000, and an outer port of
    // 3300 also starts the search at 10000. That range holds 40000 ports, more than the 32768
    // tries, so no port is tried twice.
    if (candidate >= 50000) candidate %= 50000;
    if (candidate <= 10000) candidate = 10000;
    const auto port = static_cast<std::uint16_t>(candidate);
    if (port == innerPort || port == outerPort) continue;
    if (tryListen(port)) return port;
  }
  return std::nullopt;
}

RscLayer::RscLayer(RouterContext& context)
    : m_context(context),
      m_headers(context.resolver(), context.hostLookupLock()),
      m_proxies(context.resolver(), context.hostLookupLock()) {
  // _Exit runs no destructors or exit handlers and need not flush streams, hence the fflush of all
  // open ones first. The system keeps the low eight bits of the code: -382 + 512 = 130.
  onFatal = [](int code) {
    std::fflush(nullptr);
    std::_Exit(code);
  };
}

RscLayer::~RscLayer() {
  // Threads still use the sockets and sets released below, so they must have ended first. After an
  // earlier explicit stop() this call returns at once.
  stop();
  for (auto& pair : m_wakeups) {
    NVSC_Close(pair->writeEnd);
    NVSC_Close(pair->readEnd);
  }
  for (auto& set : m_readerSets) NVSC_Set_Free(set->set);
  NVSC_Close(m_udpSend);
  for (NVSC_Ctx* context : {m_exportContext, m_strongContext, m_serverContext}) NVSC_SSL_Free(context);
}

int RscLayer::BQX_refreshRscHostID() {
  const auto settings = m_context.config().settings();
  // An empty host id is passed on as "no host id" rather than as an empty string.
  return m_headers.BQX_refreshRscHostID(settings->hostId.empty() ? std::nullopt
                                                                 : std::optional(settings->hostId));
}

int RscLayer::getCfgInnerPort(std::uint16_t& port) {
  const auto value = m_context.config().source().get("InnerPort");
  const auto number = value ? convertDecimal(*value) : std::nullopt;
  // A missing, non-decimal or out-of-range value is an error; 0 and 65535 are both accepted.
  if (!number || *number < 0 || *number > 65535) return recordFailure(KHV_ERROR);
  port = static_cast<std::uint16_t>(*number);
  return KHV_OK;
}

int RscLayer::BQX_initRscMgnt() {
  ConfigSource& config = m_context.config().source();
  // The line is passed in by the caller, so the error trace names the check that failed and not
  // this lambda.
  const auto failed = [](const char* what, int line) {
    std::printf("BQX_initRscMgnt: %s error\n", what);
    std::fflush(stdout);
    const std::string text = std::string("BQX_initRscMgnt: ") + what + " error, " +
                             khvHere(__FILE__, line);
    setInitialError(KHV_ERROR, text.c_str());
    return KHV_ERROR;
  };
  if (m_proxies.BQX_switchProxy(config) != KHV_OK) {
    std::printf("BQX_initRscMgnt: PROXY error\n");
    std::fflush(stdout);
    return KHV_ERROR;
  }
  const auto certificate = config.get("SSLCertificate");
  if (!certificate || certificate->size() > 8192) return failed("SSLCertificateFile", __LINE__);
  m_certificateFile = *certificate;
  const auto key = config.get("SSLPrivateKey");
  if (!key || key->size() > 8192) return failed("SSLPrivateKeyFile", __LINE__);
  // One configuration value yields both the key file and its pass phrase. They wait in members
  // until initSSLContexts has loaded the key.
  const auto split = config.privateKey(*key);
  if (!split) return failed("SSLPrivateKeyFile", __LINE__);
  m_keyFile = split->keyFile;
  m_passPhrase = split->passPhrase;
  return m_context.config().settings()->outerPort != 0 ? KHV_OK : KHV_ERROR;
}

int RscLayer::initSSLContexts() {
  m_outerPort = m_context.config().settings()->outerPort;
  if (m_outerPort == 0) return recordFailure(KHV_ERROR);
  ConfigSource& config = m_context.config().source();
  const auto failed = [](const char* operation, int line) {
    info(std::string("[addition] ") + operation + "(): KHV_ERR_SSL_INIT_FAILED", line);
    setInitialError(KHV_ERR_SSL_INIT_FAILED, khvHere(__FILE__, line).c_str());
    return KHV_ERR_SSL_INIT_FAILED;
  };
  const struct {
    const char* key;
    const char* tag;
  } classes[] = {{"SSLExportSuites", kExportClass}, {"SSLStrongSuites", kStrongClass}};
  for (const auto& cipherClass : classes) {
    const auto suites = config.get(cipherClass.key);
    // A class without a configured suite list is skipped and not defined here. The definitions
    // come before the contexts, since two of those select their ciphers by these class tags.
    if (suites && NVSC_Define_Cipher_Class(cipherClass.tag, suites->c_str()) != 0)
      return failed("NVSC_Define_Cipher_Class", __LINE__);
  }
  const auto caFile = config.get("SSLCAFile");
  const auto allow = config.get("SSLAllowUnverifiedPeer");
  // Only the decimal value 1 turns this on; a missing or unreadable value counts as 0.
  m_allowUnverified = allow && convertDecimal(*allow).value_or(0) == 1;
  // Every context carries this router's certificate: a hop's opening side shows it too.
  const auto makeContext = [&](NVSC_Ctx*& context, const char* cipherList) {
    if (NVSC_SSL_Initiate(&context) != 0) return failed("NVSC_SSL_Initiate", __LINE__);
    if (cipherList && NVSC_Set_Cipher_List(cipherList, context) != 0)
      return failed("NVSC_Set_Cipher_List", __LINE__);
    if (NVSC_Use_Certificate_File(m_certificateFile.c_str(), context) != 0)
      return failed("NVSC_Use_Certificate_File", __LINE__);
    if (NVSC_Use_Private_Key_File(m_keyFile.c_str(), m_passPhrase.c_str(), context) != 0)
      return failed("NVSC_Use_Private_Key_File", __LINE__);
    // Without a CA file the context is refused unless unverified peers are explicitly allowed, so
    // leaving out both settings stops the start.
    if ((!caFile && !m_allowUnverified) ||
        NVSC_Set_Peer_Verification(context, caFile ? caFile->c_str() : nullptr, m_allowUnverified) != 0)
      return failed("NVSC_Set_Peer_Verification", __LINE__);
    return KHV_OK;
  };
  info("[addition] SSLPrivateKeyFile: " + m_keyFile, __LINE__);
  info("[addition] SSLPrivateKeyPassword: ***", __LINE__);
  int result = makeContext(m_exportContext, kExportClass);
  if (result == KHV_OK) result = makeContext(m_strongContext, kStrongClass);
  // The server context gets no cipher list of its own, unlike the two before it. Once one context
  // has failed, the later ones are not attempted.
  if (result == KHV_OK) result = makeContext(m_serverContext, nullptr);
  // The characters are overwritten before the string is emptied, because clear() alone would leave
  // them in its buffer. This runs on failure too, so another attempt needs BQX_initRscMgnt first
  // to fill the members again.
  std::fill(m_passPhrase.begin(), m_passPhrase.end(), '\0');
  m_passPhrase.clear();
  m_certificateFile.clear();
  m_keyFile.clear();
  return result;
}

int RscLayer::initReaderWakeup() {
  std::uint16_t innerPort = 0;
  if (getCfgInnerPort(innerPort) != KHV_OK) {
    info("[addition] getCfgInnerPort() ERROR", __LINE__);
    return KHV_ERROR;
  }
  m_outerPort = m_context.config().settings()->outerPort;
  if (m_outerPort == 0) return recordFailure(KHV_ERROR);
  // The pairs exist before any socket is made, so after a failure part way the destructor still
  // finds those already opened.
  for (int r = 0; r < m_sizes.readerCount; ++r) m_wakeups.push_back(std::make_unique<WakeupPair>());
  NVSC_Conn* listener = nullptr;
  const auto port = findWakeupPort(m_outerPort, innerPort, [&](std::uint16_t candidate) {
    // The search and the listening are one step: the port that is returned is the one the listener
    // already holds.
    return NVSC_Socket_Listen(kNvscTcp, candidate, &listener, kNvscListenLoopback, 0) == 0;
  });
  if (!port) return recordFailure(KHV_ERROR);
  int result = KHV_OK;
  for (auto& pair : m_wakeups) {
    if (NVSC_Socket_Initiate(kNvscTcp, 0, &pair->writeEnd) != 0) {
      info("[addition] NVSC_Socket_Initiate(): KHV_ERR_SOCKET_INIT_FALED", __LINE__);
      result = recordFailure(KHV_ERR_SOCKET_INIT_FAILED);
      break;
    }
    const NVSC_AddrInfo address = loopbackAddress(*port);
    // Connect and accept run one after the other on this thread, a pair at a time, so both ends of
    // a connection land in the same WakeupPair.
    if (NVSC_Socket_Connect(&address, nullptr, pair->writeEnd) != 0) {
      info("[addition] NVSC_Socket_Connect(): KHV_ERR_SOCKET_CONNECT_FALED", __LINE__);
      result = recordFailure(KHV_ERR_SOCKET_CONNECT_FAILED);
      break;
    }
    NVSC_AddrInfo peer{};
    if (NVSC_Socket_Accept(listener, &peer, &pair->readEnd) != 0) {
      info("[addition] NVSC_Socket_Accept(): KHV_ERR_SOCKET_ACCEPT_FALED", __LINE__);
      result = recordFailure(KHV_ERR_SOCKET_ACCEPT_FAILED);
      break;
    }
  }
  info("[addition] call1 NVSC_Close()", __LINE__);
  // The listener served just to build the pairs and is closed on failure as well. An error from
  // the close is reported only when nothing failed earlier.
  if (NVSC_Close(listener) != 0 && result == KHV_OK) result = recordFailure(KHV_ERR_SOCKET_CLOSE_FAILED);
  return result;
}

int RscLayer::BQX_initRscLayer() {
  // Reader and writer counts come from here, and the steps below size their vectors by them.
  m_sizes = TransportSizes::from(m_context.parameters());
  const struct {
    const char* step;
    std::function<int()> run;
  } steps[] = {
      {"NVSC_Startup",
       [] { return NVSC_Startup(1) == 0 && NVSC_Set_Connect_Timeout(10) == 0 ? KHV_OK : KHV_ERROR; }},
      {"BQX_refreshRscHostID", [&] { return BQX_refreshRscHostID(); }},
      {"BQX_initRscMgnt",
       [&] {
         // Its result is not the start's: a missing certificate or key fails the contexts.
         if (BQX_initRscMgnt() != KHV_OK) printAndClear();
         return KHV_OK;
       }},
      {"initConnTable",
       [&] {
         m_table = std::make_unique<ConnTable>(
             m_sizes, platform::clock(),
             [this](int reader, NVSC_Conn* handle) {
               {
                 // The set's lock is released before the reader is notified, so it is not held
                 // during the send.
                 std::lock_guard guard(m_readerSets[static_cast<std::size_t>(reader)]->lock);
                 NVSC_Set_Remove(m_readerSets[static_cast<std::size_t>(reader)]->set, handle);
               }
               (void)notifyReader(reader);
             },
             [this](int reader, NVSC_Conn* handle) { return retire(reader, handle, 5); });
         // One slot per reader; stop() closes what is left in them.
         m_retired.resize(m_sizes.readerCount);
         const auto bound = m_context.config().source().get("RML_MAX_MESSAGE_SIZE");
         const auto bytes = bound ? convertDecimal(*bound) : std::nullopt;
         // A missing, unreadable or non-positive value leaves the member's default in place.
         if (bytes && *bytes > 0) m_maxMessageSize = static_cast<std::uint32_t>(*bytes);
         return KHV_OK;
       }},
      {"initUDPSend",
       [&] { return NVSC_Socket_Initiate(kNvscUdp, 0, &m_udpSend) == 0 ? KHV_OK
                                                                       : recordFailure(KHV_ERR_SOCKET_INIT_FAILED); }},
      {"initReaderWakeup", [&] { return initReaderWakeup(); }},
      {"NotifySet",
       [&] {
         for (int r = 0; r < m_sizes.readerCount; ++r) m_notifySets.push_back(std::make_unique<NotifySet>());
         return KHV_OK;
       }},
      {"initSSLContexts", [&] { return initSSLContexts(); }},
      {"reader sets",
       [&] {
         for (int r = 0; r < m_sizes.readerCount; ++r) {
           m_readerSets.push_back(std::make_unique<ReaderSet>());
           if (NVSC_Set_Create(&m_readerSets.back()->set) != 0) return recordFailure(KHV_ERROR);
           // The wakeup socket is a member of the reader's set, so a notice ends a wait on that
           // set. That is why initReaderWakeup has to come before this step.
           NVSC_Set_Add(m_readerSets.back()->set, m_wakeups[static_cast<std::size_t>(r)]->readEnd);
         }
         return KHV_OK;
       }},
      {"threads",
       [&] {
         // The acceptor's listening socket is made before its thread runs, so that OuterPort
         // accepts once the start has returned. Without it the router cannot serve: the
         // process ends (-382, exit status 130).
         {
           // stop() shuts this socket down under the same lock.
           std::lock_guard guard(m_listenerLock);
           m_listener = listenOuter();
         }
         if (!m_listener) {
           recordFailure(KHV_ERR_SOCKET_INIT_FAILED);
           printAndClear();
           onFatal(KHV_ERR_SOCKET_INIT_FAILED);
           // Reached only if onFatal returns; no thread has been started then.
           return KHV_OK;
         }
         if (ioThreads) startIoThreads();
         m_acceptorRunning = true;
         m_acceptor = std::thread([this] { acceptor(); });
         return KHV_OK;
       }},
  };
  for (const auto& step : steps) {
    // The first failing step ends the start and its name goes into the error trace. What earlier
    // steps made stays until the destructor releases it.
    if (step.run() == KHV_OK) continue;
    setInherentError(KHV_ERR_RSC_INIT_FAILED, (std::string(step.step) + ", " + khvHere()).c_str());
    std::printf("Fail to initiate Resource Management Layer\n");
    std::fflush(stdout);
    return KHV_ERR_RSC_INIT_FAILED;
  }
  m_running = true;
  info("Initiate Resource Management Layer successfully!", __LINE__);
  return KHV_OK;
}

void RscLayer::startIoThreads() {
  // The datagram socket is bound before its thread runs, as the listening socket is, so that
  // OuterPort takes datagrams once the start has returned. Without it only datagrams are lost.
  NVSC_Conn* datagrams = nullptr;
  if (NVSC_Socket_Initiate(kNvscUdp, m_outerPort, &datagrams) != 0) {
    recordFailure(KHV_ERR_SOCKET_INIT_FAILED);
    printAndClear();
  } else {
    {
      std::lock_guard guard(m_udpReceiveLock);
      // stop() reads this member under the lock to end the receiver, while the thread itself works
      // with the captured handle.
      m_udpReceive = datagrams;
    }
    m_ioThreads.emplace_back([this, datagrams] { udpReceiver(datagrams); });
  }
  for (int r = 0; r < m_sizes.readerCount; ++r) m_ioThreads.emplace_back([this, r] { reader(r); });
  for (int w = 0; w < m_sizes.writerCount; ++w) m_ioThreads.emplace_back([this, w] { writer(w); });
  if (m_sizes.closeIdleConnections) m_ioThreads.emplace_back([this] { disconnector(); });
}

int RscLayer::nextReader() {
  std::lock_guard guard(m_roundRobinLock);
  // With three readers the results run 0, 1, 2, 0: after reader 2 the stored value is 3, and 3 % 3
  // is 0. Negotiation threads call this concurrently, hence the lock.
  const int reader = m_roundRobin % m_sizes.readerCount;
  m_roundRobin = static_cast<std::uint16_t>(reader + 1);
  return reader;
}

int RscLayer::putNotifySet(int reader, NVSC_Conn* connection, std::int16_t origin) {
  if (reader < 0 || reader >= static_cast<int>(m_notifySets.size()) || !connection)
    return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  NotifySet& set = *m_notifySets[static_cast<std::size_t>(reader)];
  std::lock_guard guard(set.lock);
  // Appended here and taken from the front by takeNotifySet, so a reader gets its connections in
  // the order they were handed over. The caller must still call notifyReader afterwards.
  set.nodes.push_back({connection, origin});
  return KHV_OK;
}

std::optional<RscLayer::Handed> RscLayer::takeNotifySet(int reader) {
  if (reader < 0 || reader >= static_cast<int>(m_notifySets.size())) return std::nullopt;
  NotifySet& set = *m_notifySets[static_cast<std::size_t>(reader)];
  std::lock_guard guard(set.lock);
  // An empty queue and an unknown reader number look the same to the caller, so a loop can simply
  // run until nothing comes back.
  if (set.nodes.empty()) return std::nullopt;
  const Handed handed = set.nodes.front();
  set.nodes.pop_front();
  return handed;
}

int RscLayer::notifyReader(int reader) {
  if (reader < 0 || reader >= static_cast<int>(m_wakeups.size())) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  WakeupPair& pair = *m_wakeups[static_cast<std::size_t>(reader)];
  std::lock_guard guard(pair.lock);
  const auto notice = static_cast<std::uint16_t>(reader);
  // A notice is the reader's number as two bytes. The lock keeps the count in step with the sends
  // from several threads.
  if (NVSC_Send(pair.writeEnd, &notice, 2) != 2) return recordFailure(KHV_ERR_TCP_SEND_FAILED);
  // Bytes are counted, not notices, and just for sends that succeeded: three notices add 6.
  pair.count += 2;
  return KHV_OK;
}

std::uint32_t RscLayer::noticesSent(int reader) {
  // Unlike notifyReader, a reader number out of range throws here, through at().
  WakeupPair& pair = *m_wakeups.at(static_cast<std::size_t>(reader));
  std::lock_guard guard(pair.lock);
  return pair.count;
}

NVSC_Conn* RscLayer::listenOuter() {
  NVSC_Conn* listener = nullptr;
  if (NVSC_Socket_Initiate(kNvscTcp, m_outerPort, &listener) != 0) return nullptr;
  return listener;
}

void RscLayer::acceptor() {
  NVSC_Set* set = nullptr;
  NVSC_Set_Create(&set);
  while (!m_stopping) {
    NVSC_Conn* accepted = nullptr;
    NVSC_AddrInfo peer{};
    int failure = KHV_OK;
    // The wait leaves its result in the set, so the listener is added afresh on each round.
    NVSC_Set_Clear(set);
    NVSC_Set_Add(set, m_listener);
    info("BQX_acceptor wait in NVSC_Select ", __LINE__);
    if (NVSC_Select(set, nullptr, nullptr, nullptr) != 0) {
      failure = recordFailure(KHV_ERR_SOCKET_SELECT_FAILED);
    } else {
      info("BQX_acceptor after NVSC_Select", __LINE__);
      // stop() wakes this wait by shutting down the listener; the flag tells that apart from a
      // real connection.
      if (m_stopping) break;
      if (!NVSC_Set_IsMember(set, m_listener)) continue;
      if (NVSC_Socket_Accept(m_listener, &peer, &accepted) != 0) {
        failure = recordFailure(KHV_ERR_SOCKET_ACCEPT_FAILED);
      } else if (m_context.parameters().standalone) {
        info("[addition] call13 NVSC_Close()", __LINE__);
        if (NVSC_Close(accepted) == 0) continue;
        // The handle has been through a close already; clearing it keeps the recovery below from
        // closing it a second time.
        accepted = nullptr;
        failure = recordFailure(KHV_ERR_SOCKET_CLOSE_FAILED);
      } else {
        // The negotiation takes up to 5 s: on a thread of its own, so other accepts go on.
        joinFinishedNegotiations();
        std::lock_guard guard(m_negotiationsLock);
        // The lock is held until the thread object is stored. The new thread takes the same lock
        // first, so it cannot get ahead of its own list entry.
        const auto self = m_negotiations.insert(m_negotiations.end(), Negotiation{{}, accepted, false});
        self->thread = std::thread([this, self, host = std::string(peer.host), port = peer.port] {
          negotiate(self, host, port);
        });
        continue;
      }
    }
    // A stop makes the wait or the accept fail as well; that is a normal end and must not lead to
    // a new listener.
    if (m_stopping) {
      NVSC_Close(accepted);
      break;
    }
    // A failed accept or wait: the listening socket is made anew.
    (void)failure;
    printAndClear();
    if (accepted) {
      info("[addition] call14 NVSC_Close()", __LINE__);
      NVSC_Close(accepted);
      info("UNUSUAL: Close newly accepted connection (" + std::to_string(__LINE__) + ")", __LINE__);
    }
    NVSC_Set_Free(set);
    NVSC_Set_Create(&set);
    // Closing and replacing are one step under the lock, so stop() does not shut down a handle
    // that was just closed. If the stop came before the replacement, the loop condition ends the
    // thread.
    std::lock_guard guard(m_listenerLock);
    info("[addition] call15 NVSC_Close()", __LINE__);
    NVSC_Close(m_listener);
    info("UNUSUAL: Close handle for accepting (" + std::to_string(__LINE__) + ")", __LINE__);
    m_listener = listenOuter();
    if (!m_listener) {
      recordFailure(KHV_ERR_SOCKET_INIT_FAILED);
      printAndClear();
      // Without a listener there is nothing to wait for, so accepting ends for good while the rest
      // of the layer goes on.
      break;
    }
    info("UNUSUAL: Initiate handle for accepting (" + std::to_string(__LINE__) + ")", __LINE__);
  }
  NVSC_Set_Free(set);
  m_acceptorRunning = false;
}

void RscLayer::joinFinishedNegotiations() {
  std::list<Negotiation> finished;
  {
    std::lock_guard guard(m_negotiationsLock);
    for (auto at = m_negotiations.begin(); at != m_negotiations.end();) {
      const auto next = std::next(at);
      // Splicing moves the node without copying, so the thread object stays where it is. The next
      // position is taken beforehand because the node leaves this list.
      if (at->done) finished.splice(finished.end(), m_negotiations, at);
      at = next;
    }
  }
  // Joined after the lock is released; these threads have nothing left to do but return.
  for (Negotiation& negotiation : finished) negotiation.thread.join();
}

void RscLayer::negotiate(std::list<Negotiation>::iterator self, std::string host, int port) {
  NVSC_Conn* connection = nullptr;
  {
    std::lock_guard guard(m_negotiationsLock);
    connection = self->connection;
  }
  int mode = kNvscModeEither;
  bool handed = false;
  // Preset to the error reported when the timeout itself cannot be set and no negotiation takes
  // place.
  int negotiated = KHV_ERR_SOCKET_INIT_FAILED;
  if (NVSC_Conn_Set_Timeout(kNegotiationSeconds, connection) == 0)
    negotiated = NVSC_Nego_Recv(m_serverContext, &mode, connection) == 0 ? KHV_OK : KHV_ERR_NEGO_RECV_FAILED;
  {
    // From here on the stop no longer cuts this connection short.
    std::lock_guard guard(m_negotiationsLock);
    // The connection may soon belong to a reader or be closed. With the pointer cleared, stop() no
    // longer reaches it through this list.
    self->connection = nullptr;
  }
  // The timeout applied to the negotiation alone and is set back to 0 before a reader gets the
  // connection. When a stop has begun, the connection skips the hand-over and is closed below.
  if (negotiated != KHV_OK) {
    recordFailure(negotiated);
  } else if (NVSC_Conn_Set_Timeout(0, connection) != 0) {
    recordFailure(KHV_ERR_SOCKET_INIT_FAILED);
  } else if (!m_stopping) {
    NVSC_PeerInfo peer;
    NVSC_Get_Peer(connection, &peer);
    if (peer.tls && !peer.verified) {
      const std::string text = "UNUSUAL: TLS peer " + host + ":" + std::to_string(port) +
                               " not verified (" + peer.verifyError + "), let through";
      BQX_writeWarningLog(text.c_str(), __FILE__, __LINE__);
    }
    const int reader = nextReader() % m_sizes.readerCount;
    if (putNotifySet(reader, connection, kOriginAcceptor) == KHV_OK) {
      // Set as soon as the connection is queued, since the reader or stop() now owns it. Even a
      // failed wakeup must not close it here.
      handed = true;
      (void)notifyReader(reader);
      info("UNUSUAL: Pass connection from " + host + ":" + std::to_string(port) + " to reader " +
               std::to_string(reader),
           __LINE__);
    }
  }
  if (!handed) {
    printAndClear();
    info("[addition] call14 NVSC_Close()", __LINE__);
    NVSC_Close(connection);
    info("UNUSUAL: Close newly accepted connection (" + std::to_string(__LINE__) + ")", __LINE__);
  }
  std::lock_guard guard(m_negotiationsLock);
  // The last act of the thread. The iterator is still valid if stop() has spliced the entry into
  // its own list, because splicing does not invalidate list iterators.
  self->done = true;
}

void RscLayer::stop() {
  // Only the first caller does the work; the destructor's call after an explicit stop ends here.
  if (m_stopped.exchange(true)) return;
  m_running = false;
  // Set before anything is woken, so a thread that leaves its wait finds the flag already true.
  m_stopping = true;
  {
    std::lock_guard guard(m_listenerLock);
    if (m_listener) NVSC_Shutdown(m_listener);
  }
  // Once the acceptor has ended, no new negotiation can be added, so the list collected below is
  // complete.
  if (m_acceptor.joinable()) m_acceptor.join();
  {
    std::lock_guard guard(m_listenerLock);
    // Closed only after the join, because the acceptor reads the handle without the lock.
    NVSC_Close(m_listener);
    m_listener = nullptr;
  }
  std::list<Negotiation> negotiations;
  {
    // A negotiation waiting for its peer ends at once.
    std::lock_guard guard(m_negotiationsLock);
    for (Negotiation& negotiation : m_negotiations)
      if (negotiation.connection) (void)NVSC_Shutdown(negotiation.connection);
    negotiations.splice(negotiations.end(), m_negotiations);
  }
  // Joined outside the lock: negotiations need m_negotiationsLock to finish, and holding it here
  // would block both sides.
  for (Negotiation& negotiation : negotiations) negotiation.thread.join();
  if (!m_ioThreads.empty()) {
    // Writers wait on the queue, readers on their sets, the UDP receiver on its socket, the
    // disconnector on its sleep; sends and receives under way end with their connections.
    m_context.queue().shutdown();
    {
      // Taking and releasing the lock closes a gap: a thread that tested the stop flag under it is
      // already waiting when the notification comes, so the wakeup is not lost.
      std::lock_guard guard(m_sleepLock);
    }
    m_sleepWake.notify_all();
    {
      std::lock_guard guard(m_udpReceiveLock);
      if (m_udpReceive) (void)NVSC_Shutdown(m_udpReceive);
    }
    {
      // A datagram of one byte wakes the receiver's wait, which the shutdown does not end.
      const NVSC_AddrInfo self = loopbackAddress(m_outerPort);
      const unsigned char wake = 0;
      std::lock_guard guard(m_udpSendLock);
      (void)NVSC_SendTo(m_udpSend, &self, nullptr, &wake, 1);
    }
    if (m_table) {
      for (std::size_t i = 0; i < m_table->size(); ++i) {
        BQX_ConnEntry& entry = m_table->entry(i);
        // The entry's lock keeps its handle from being exchanged by other holders of the lock
        // between the test and the shutdown.
        std::lock_guard lock(entry.lock);
        if (entry.conn_hdl) (void)NVSC_Shutdown(entry.conn_hdl);
      }
    }
    // Readers may be waiting on a set whose connections are all quiet, so each gets a notice on
    // its wakeup socket.
    for (int r = 0; r < static_cast<int>(m_wakeups.size()); ++r) (void)notifyReader(r);
    for (std::thread& thread : m_ioThreads) thread.join();
    m_ioThreads.clear();
    // Notices that could not be sent have recorded errors during the shutdown; they are dropped
    // here.
    clearErrStack();
  }
  {
    std::lock_guard guard(m_udpReceiveLock);
    NVSC_Close(m_udpReceive);
    m_udpReceive = nullptr;
  }
  // After a start that failed part way one vector can be shorter than the other, so just the
  // readers present in both are handled.
  for (std::size_t r = 0; r < std::min(m_retired.size(), m_readerSets.size()); ++r) closeRetired(static_cast<int>(r));
  // Connections queued for a reader that did not take them any more still belong to the notify
  // sets and are closed here.
  for (int r = 0; r < static_cast<int>(m_notifySets.size()); ++r) {
    while (auto handed = takeNotifySet(r)) NVSC_Close(handed->connection);
  }
}

}  // namespace vg::mgmt::router
