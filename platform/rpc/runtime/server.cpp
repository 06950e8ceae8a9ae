// The RPC server: one reactor thread watching listeners and idle connections, and a bounded set
// of worker threads that each serve one call of a ready connection. May call poll and pipe.
#include "platform/rpc/runtime/server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/core/trace.h"
#include "platform/rpc/runtime/pdu.h"

namespace vg::platform::rpc {
namespace {

// A client that starts a packet must finish it within this time.
constexpr DWORD kPacketTimeoutMs = 30000;
constexpr DWORD kAlreadyRegistered = 1711;

thread_local const CallContext* t_currentCall = nullptr;

struct Interface {
  SyntaxId id;
  WORD procedureCount = 0;
  ProcedureHandler handler;
};

struct Connection {
  Socket socket;
  CallContext context;
  std::map<WORD, std::shared_ptr<const Interface>> contexts;
  WORD maxTransmit = kMaxFragment;
};

struct Listener {
  Socket socket;
  Protseq protseq = Protseq::Tcp;
  std::filesystem::path file;
  std::string secondaryAddress;
};

// One whole packet from the connection, or an error (end of stream included).
Expected<std::vector<BYTE>> readPacket(Socket& socket) {
  std::vector<BYTE> packet(kHeaderSize);
  auto got = socket.receiveAll(packet.data(), kHeaderSize);
  if (!got) return fail(got.code());
  if (*got != kHeaderSize) return fail(err::kWsaConnReset);
  auto header = decodeHeader(packet);
  if (!header) return fail(header.code());
  packet.resize(header->fragmentLength);
  if (header->fragmentLength > kHeaderSize) {
    got = socket.receiveAll(packet.data() + kHeaderSize, packet.size() - kHeaderSize);
    if (!got) return fail(got.code());
    if (*got != packet.size() - kHeaderSize) return fail(err::kWsaConnReset);
  }
  return packet;
}

bool sendPackets(Socket& socket, const std::vector<std::vector<BYTE>>& packets) {
  for (const auto& packet : packets) {
    if (!socket.sendAll(packet.data(), packet.size())) return false;
  }
  return true;
}

}  // namespace

const CallContext* currentCall() {
  return t_currentCall;
}

struct RpcServer::State {
  std::mutex mutex;
  std::condition_variable readyChanged;
  std::vector<std::shared_ptr<const Interface>> interfaces;
  std::vector<Listener> listeners;
  std::vector<std::unique_ptr<Connection>> idle;
  std::deque<std::unique_ptr<Connection>> ready;
  std::size_t maxWorkers = 16;
  std::size_t workers = 0;
  std::size_t waitingWorkers = 0;
  std::vector<std::thread> workerThreads;
  std::thread reactor;
  int wakeRead = -1;
  int wakeWrite = -1;
  bool stopping = false;

  void wake() {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(wakeWrite, &byte, 1);
  }

  // Under the lock: hands a connection to a worker, starting one when none is free.
  void queueReady(std::unique_ptr<Connection> connection) {
    ready.push_back(std::move(connection));
    if (waitingWorkers == 0 && workers < maxWorkers) {
      ++workers;
      workerThreads.emplace_back([this] { workerLoop(); });
    }
    readyChanged.notify_one();
  }

  void reactorLoop();
  void workerLoop();
  bool serveOne(Connection& connection);
  void handleBind(Connection& connection, const PduHeader& header, std::span<const BYTE> packet);
  bool handleRequest(Connection& connection, const PduHeader& header, std::vector<BYTE> packet);
};

void RpcServer::State::reactorLoop() {
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    std::size_t listenerCount = 0;
    std::vector<Connection*> watched;
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      fds.push_back({wakeRead, POLLIN, 0});
      for (auto& listener : listeners) fds.push_back({listener.socket.descriptor(), POLLIN, 0});
      listenerCount = listeners.size();
      for (auto& connection : idle) {
        fds.push_back({connection->socket.descriptor(), POLLIN, 0});
        watched.push_back(connection.get());
      }
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    std::lock_guard lock(mutex);
    if (stopping) return;
    if (fds[0].revents != 0) {
      char drain[64];
      while (::read(wakeRead, drain, sizeof drain) > 0) {
      }
    }
    for (std::size_t i = 0; i < listenerCount && i < listeners.size(); ++i) {
      if (fds[1 + i].revents == 0) continue;
      Listener& listener = listeners[i];
      SocketAddress peer;
      auto accepted = listener.socket.accept(0, listener.protseq == Protseq::Tcp ? &peer : nullptr);
      if (!accepted) continue;
      auto connection = std::make_unique<Connection>();
      connection->socket = std::move(*accepted);
      (void)connection->socket.setReceiveTimeout(kPacketTimeoutMs);
      connection->context.protseq = listener.protseq;
      connection->context.peer = peer;
      connection->context.clientAddress =
          listener.protseq == Protseq::Tcp ? peer.host() : std::string("127.0.0.1");
      idle.push_back(std::move(connection));
    }
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (fds[1 + listenerCount + i].revents == 0) continue;
      for (auto it = idle.begin(); it != idle.end(); ++it) {
        if (it->get() != watched[i]) continue;
        auto connection = std::move(*it);
        idle.erase(it);
        queueReady(std::move(connection));
        break;
      }
    }
  }
}

void RpcServer::State::workerLoop() {
  for (;;) {
    std::unique_ptr<Connection> connection;
    {
      std::unique_lock lock(mutex);
      ++waitingWorkers;
      readyChanged.wait(lock, [&] { return stopping || !ready.empty(); });
      --waitingWorkers;
      if (stopping) return;
      connection = std::move(ready.front());
      ready.pop_front();
    }
    const bool keep = serveOne(*connection);
    if (!keep) continue;  // the connection closes here
    std::lock_guard lock(mutex);
    if (stopping) return;
    idle.push_back(std::move(connection));
    wake();
  }
}

bool RpcServer::State::serveOne(Connection& connection) {
  auto packet = readPacket(connection.socket);
  if (!packet) return false;
  const PduHeader header = decodeHeader(*packet).value();
  switch (header.type) {
    case PduType::Bind:
    case PduType::AlterContext:
      handleBind(connection, header, *packet);
      return true;
    case PduType::Request:
      return handleRequest(connection, header, std::move(*packet));
    case PduType::CoCancel:
    case PduType::Orphaned:
    case PduType::Shutdown:
      return true;
    default:
      return false;
  }
}

void RpcServer::State::handleBind(Connection& connection, const PduHeader& header,
                                  std::span<const BYTE> packet) {
  auto bind = decodeBind(packet);
  if (!bind) {
    auto nak = encodeBindNak(header.callId, kRejectNotSpecified);
    (void)connection.socket.sendAll(nak.data(), nak.size());
    return;
  }
  std::vector<std::shared_ptr<const Interface>> known;
  {
    std::lock_guard lock(mutex);
    known = interfaces;
  }
  BindAckBody ack;
  ack.maxTransmit = std::clamp(bind->maxReceive, kMinFragment, kMaxFragment);
  ack.maxReceive = kMaxFragment;
  ack.associationGroup = bind->associationGroup != 0 ? bind->associationGroup : 0x1234;
  bool anyAccepted = false;
  for (const auto& context : bind->contexts) {
    ContextResult result;
    result.result = kContextProviderRejection;
    result.reason = kReasonAbstractSyntax;
    for (const auto& candidate : known) {
      if (candidate->id.uuid != context.abstractSyntax.uuid ||
          candidate->id.major != context.abstractSyntax.major ||
          context.abstractSyntax.minor > candidate->id.minor)
        continue;
      result.reason = kReasonTransferSyntaxes;
      for (const auto& transfer : context.transferSyntaxes) {
        if (transfer == ndrTransferSyntax()) {
          result = ContextResult{kContextAccepted, 0, ndrTransferSyntax()};
          connection.contexts[context.id] = candidate;
          anyAccepted = true;
          break;
        }
      }
    }
    ack.results.push_back(result);
  }
  std::vector<BYTE> reply;
  if (header.type == PduType::Bind && !anyAccepted) {
    reply = encodeBindNak(header.callId, kRejectNotSpecified);
  } else {
    connection.maxTransmit = ack.maxTransmit;
    if (connection.context.protseq == Protseq::Tcp) {
      if (auto local = connection.socket.localAddress())
        ack.secondaryAddress = std::to_string(local->port());
    }
    reply = encodeBindAck(
        header.type == PduType::Bind ? PduType::BindAck : PduType::AlterContextResponse,
        header.callId, ack);
  }
  (void)connection.socket.sendAll(reply.data(), reply.size());
}

bool RpcServer::State::handleRequest(Connection& connection, const PduHeader& firstHeader,
                                     std::vector<BYTE> packet) {
  FragmentAssembler assembler;
  PduHeader header = firstHeader;
  for (;;) {
    auto complete = assembler.add(header, packet);
    if (!complete) {
      auto fault = encodeFault(
          header.callId, 0,
          complete.code() == err::kRpcProtocolError ? kNcaProtocolError : complete.code());
      (void)connection.socket.sendAll(fault.data(), fault.size());
      return false;
    }
    if (*complete) break;
    auto next = readPacket(connection.socket);
    if (!next) return false;
    packet = std::move(*next);
    header = decodeHeader(packet).value();
  }
  const DWORD callId = assembler.callId();
  const WORD contextId = assembler.contextId();
  const WORD opnum = assembler.opnum();
  const std::vector<BYTE> stub = assembler.take();

  auto found = connection.contexts.find(contextId);
  DWORD faultStatus = 0;
  std::vector<BYTE> response;
  if (found == connection.contexts.end()) {
    faultStatus = kNcaUnknownInterface;
  } else if (opnum >= found->second->procedureCount) {
    faultStatus = kNcaOpRangeError;
  } else {
    t_currentCall = &connection.context;
    try {
      auto result = found->second->handler(opnum, stub, connection.context);
      if (result) {
        response = std::move(*result);
      } else {
        faultStatus = result.code();
      }
    } catch (...) {
      faultStatus = err::kRpcCallFailed;
    }
    t_currentCall = nullptr;
  }
  if (faultStatus != 0) {
    auto fault = encodeFault(callId, contextId, faultStatus);
    return static_cast<bool>(connection.socket.sendAll(fault.data(), fault.size()));
  }
  return sendPackets(connection.socket,
                     fragmentResponse(callId, contextId, response, connection.maxTransmit));
}

RpcServer::RpcServer(std::size_t maxWorkers) : m_state(std::make_shared<State>()) {
  m_state->maxWorkers = std::max<std::size_t>(maxWorkers, 1);
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) == 0) {
    m_state->wakeRead = pipeEnds[0];
    m_state->wakeWrite = pipeEnds[1];
  }
}

RpcServer::~RpcServer() {
  stop();
  if (m_state->wakeRead >= 0) ::close(m_state->wakeRead);
  if (m_state->wakeWrite >= 0) ::close(m_state->wakeWrite);
}

Status RpcServer::registerInterface(const SyntaxId& interfaceId, WORD procedureCount,
                                    ProcedureHandler handler) {
  std::lock_guard lock(m_state->mutex);
  for (const auto& known : m_state->interfaces) {
    if (known->id == interfaceId) return fail(kAlreadyRegistered);
  }
  auto entry = std::make_shared<Interface>();
  entry->id = interfaceId;
  entry->procedureCount = procedureCount;
  entry->handler = std::move(handler);
  m_state->interfaces.push_back(std::move(entry));
  return {};
}

Status RpcServer::listen(Protseq protseq, std::u16string_view endpoint) {
  if (m_state->wakeRead < 0) return fail(err::kRpcServerUnavailable);
  auto socket = listenEndpoint(protseq, endpoint);
  if (!socket) return fail(socket.code());
  Listener listener;
  listener.socket = std::move(*socket);
  listener.protseq = protseq;
  if (protseq != Protseq::Tcp) listener.file = localEndpointPath(protseq, endpoint).value();
  std::lock_guard lock(m_state->mutex);
  if (m_state->stopping) return fail(err::kRpcNotListening);
  m_state->listeners.push_back(std::move(listener));
  if (!m_state->reactor.joinable()) {
    m_state->reactor = std::thread([state = m_state.get()] { state->reactorLoop(); });
  } else {
    m_state->wake();
  }
  return {};
}

void RpcServer::stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(m_state->mutex);
    if (m_state->stopping) return;
    m_state->stopping = true;
    m_state->wake();
    m_state->readyChanged.notify_all();
  }
  if (m_state->reactor.joinable()) m_state->reactor.join();
  {
    std::lock_guard lock(m_state->mutex);
    workers = std::move(m_state->workerThreads);
  }
  for (auto& worker : workers) worker.join();
  std::lock_guard lock(m_state->mutex);
  for (auto& listener : m_state->listeners) {
    (void)listener.socket.close();
    if (!listener.file.empty()) ::unlink(listener.file.c_str());
  }
  m_state->listeners.clear();
  m_state->idle.clear();
  m_state->ready.clear();
}

}  // namespace vg::platform::rpc
