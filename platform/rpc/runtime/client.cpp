// Binding handles: connect, bind the interface, send a call in fragments, read its answer.
#include "platform/rpc/runtime/client.h"

#include <algorithm>

#include "platform/os/socket.h"
#include "platform/rpc/runtime/pdu.h"

namespace vg::platform::rpc {
namespace {

// Reaches an RPC server and runs calls on it over connections that are kept for reuse.
// fromStringBinding splits and checks the text; call then takes an idle connection bound to the
// interface or has connect open and bind one, and callOn sends the request and assembles the
// answer. Threads share m_idle, and m_mutex is held just while it is searched or added to, so a
// connection belongs to one call while in use. The sent and faulted flags from callOn tell call
// whether to keep the connection, try again or give up.
constexpr DWORD kInvalidStringBinding = 1700;

// One whole packet; a receive error or an early end of stream becomes `brokenCode`.
Expected<std::vector<BYTE>> readPacket(Socket& socket, DWORD brokenCode, bool* nothingRead) {
  std::vector<BYTE> packet(kHeaderSize);
  auto got = socket.receiveAll(packet.data(), kHeaderSize);
  // Set only for a stream that ended before its first byte; a receive error leaves it false.
  // callOn needs the difference to decide whether the call may be repeated.
  if (nothingRead) *nothingRead = got && *got == 0;
  if (!got || *got != kHeaderSize) return fail(brokenCode);
  auto header = decodeHeader(packet);
  if (!header) return fail(header.code());
  // decodeHeader has refused lengths below kHeaderSize, so this never cuts the header off, and the
  // 16-bit field keeps the packet at 65535 bytes or less.
  packet.resize(header->fragmentLength);
  if (header->fragmentLength > kHeaderSize) {
    got = socket.receiveAll(packet.data() + kHeaderSize, packet.size() - kHeaderSize);
    if (!got || *got != packet.size() - kHeaderSize) return fail(brokenCode);
  }
  return packet;
}

}  // namespace

struct RpcBinding::Connection {
  Socket socket;
  SyntaxId interfaceId;
  WORD maxTransmit = kMinFragment;
  // connect uses call id 1 for the bind, so calls start at 2.
  DWORD nextCallId = 2;
};

std::u16string composeStringBinding(std::u16string_view protseq, std::u16string_view networkAddress,
                                    std::u16string_view endpoint) {
  std::u16string text(protseq);
  text += u':';
  text += networkAddress;
  if (!endpoint.empty()) {
    text += u'[';
    text += endpoint;
    text += u']';
  }
  return text;
}

DWORD checkProtseq(std::u16string_view protseq) {
  auto known = protseqFromText(protseq);
  return known ? err::kSuccess : known.code();
}

RpcBinding::RpcBinding(Protseq protseq, std::u16string networkAddress, std::u16string endpoint)
    : m_protseq(protseq),
      m_networkAddress(std::move(networkAddress)),
      m_endpoint(std::move(endpoint)) {}

RpcBinding::~RpcBinding() = default;

Expected<std::unique_ptr<RpcBinding>> RpcBinding::fromStringBinding(std::u16string_view text) {
  const auto colon = text.find(u':');
  if (colon == std::u16string_view::npos) return fail(kInvalidStringBinding);
  auto protseq = protseqFromText(text.substr(0, colon));
  if (!protseq) return fail(protseq.code());
  std::u16string_view rest = text.substr(colon + 1);
  std::u16string_view endpoint;
  const auto open = rest.find(u'[');
  if (open != std::u16string_view::npos) {
    // The bracket was found in rest, so rest is not empty and back() is valid.
    if (rest.back() != u']') return fail(kInvalidStringBinding);
    // The 2 stands for both brackets: in "host[5168]" the bracket is at 4, which leaves 10 - 4 - 2
    // = 4 characters.
    endpoint = rest.substr(open + 1, rest.size() - open - 2);
    // Options after a comma ("[5168,Security=…]") carry nothing here.
    endpoint = endpoint.substr(0, endpoint.find(u','));
    rest = rest.substr(0, open);
  }
  if (*protseq == Protseq::Tcp) {
    // The port or path is worked out here only to refuse a bad endpoint early; the binding keeps
    // the endpoint as text.
    if (auto port = tcpPortOf(endpoint); !port) return fail(port.code());
  } else if (auto path = localEndpointPath(*protseq, endpoint); !path) {
    return fail(path.code());
  }
  return std::make_unique<RpcBinding>(*protseq, std::u16string(rest), std::u16string(endpoint));
}

Expected<std::unique_ptr<RpcBinding::Connection>> RpcBinding::connect(const SyntaxId& interfaceId) {
  auto socket = connectEndpoint(m_protseq, m_networkAddress, m_endpoint, m_connectTimeoutMs);
  if (!socket) return fail(socket.code());
  auto connection = std::make_unique<Connection>();
  connection->socket = std::move(*socket);
  connection->interfaceId = interfaceId;
  (void)connection->socket.setReceiveTimeout(m_callTimeoutMs == kInfinite ? 0 : m_callTimeoutMs);

  BindBody bind;
  // The interface is offered as context 0, the same id that callOn puts into its requests.
  bind.contexts.push_back({0, interfaceId, {ndrTransferSyntax()}});
  const auto packet = encodeBind(PduType::Bind, 1, bind);
  if (!connection->socket.sendAll(packet.data(), packet.size()))
    return fail(err::kRpcServerUnavailable);
  auto answer = readPacket(connection->socket, err::kRpcServerUnavailable, nullptr);
  if (!answer) return fail(answer.code());
  // value() cannot fail here: readPacket returns a packet only after decoding this same header.
  const PduHeader header = decodeHeader(*answer).value();
  if (header.type == PduType::BindNak) return fail(err::kRpcUnknownIf);
  if (header.type != PduType::BindAck || header.callId != 1) return fail(err::kRpcProtocolError);
  auto ack = decodeBindAck(*answer);
  if (!ack || ack->results.empty()) return fail(err::kRpcProtocolError);
  if (ack->results[0].result != kContextAccepted) return fail(err::kRpcUnknownIf);
  // What the server can receive limits what is sent to it, held between kMinFragment and
  // kMaxFragment.
  connection->maxTransmit = std::clamp(ack->maxReceive, kMinFragment, kMaxFragment);
  return connection;
}

// Sends the request in fragments, then reads packets until the assembler reports a whole answer.
// sent stays false when a send fails or the stream ends before any answer byte, and call reads
// that as leave to repeat the call on another connection.
Expected<std::vector<BYTE>> RpcBinding::callOn(Connection& connection, WORD opnum,
                                               std::span<const BYTE> stub, bool* sent,
                                               bool* faulted) {
  const DWORD callId = connection.nextCallId++;
  *sent = false;
  for (const auto& packet : fragmentRequest(callId, 0, opnum, stub, connection.maxTransmit)) {
    if (!connection.socket.sendAll(packet.data(), packet.size())) return fail(err::kRpcCallFailed);
  }
  FragmentAssembler assembler;
  for (bool first = true;; first = false) {
    bool nothingRead = false;
    auto packet = readPacket(connection.socket, err::kRpcCallFailed, &nothingRead);
    if (!packet) {
      // The server closed an idle connection before it took the call: nothing was run.
      if (first && nothingRead) return fail(err::kRpcCallFailed);
      *sent = true;
      return fail(packet.code());
    }
    *sent = true;
    const PduHeader header = decodeHeader(*packet).value();
    // An answer to some other call must not be taken for this one.
    if (header.callId != callId) return fail(err::kRpcProtocolError);
    // Faults are handled before the assembler, which accepts only request and response packets.
    if (header.type == PduType::Fault) {
      *faulted = true;
      auto status = decodeFault(*packet);
      if (!status) return fail(status.code());
      // A fault with status 0 would look like success to a caller that passes the code on, so it
      // becomes a failed call.
      return fail(*status == 0 ? err::kRpcCallFailed : statusFromFault(*status));
    }
    auto complete = assembler.add(header, *packet);
    if (!complete) return fail(complete.code());
    if (*complete) return assembler.take();
  }
}

Expected<std::vector<BYTE>> RpcBinding::call(const SyntaxId& interfaceId, WORD opnum,
                                             std::span<const BYTE> stub) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::unique_ptr<Connection> connection;
    {
      std::lock_guard lock(m_mutex);
      for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
        if ((*it)->interfaceId == interfaceId) {
          // Taking the connection out of the list under the lock keeps two threads from sharing
          // it. The lock is released before any network traffic, so a slow call doesn't hold up
          // the others.
          connection = std::move(*it);
          // The erase invalidates the iterator, so the search has to stop right after it.
          m_idle.erase(it);
          break;
        }
      }
    }
    const bool reused = connection != nullptr;
    if (!connection) {
      auto made = connect(interfaceId);
      if (!made) return fail(made.code());
      connection = std::move(*made);
    }
    bool sent = false;
    bool faulted = false;
    auto result = callOn(*connection, opnum, stub, &sent, &faulted);
    // A fault answer leaves the connection usable; any other failure ends it.
    if (result || faulted) {
      std::lock_guard lock(m_mutex);
      m_idle.push_back(std::move(connection));
      return result;
    }
    // A kept connection that the server had closed meanwhile: try once on a fresh one.
    if (!(reused && !sent)) return result;
  }
  return fail(err::kRpcCallFailed);
}

}  // namespace vg::platform::rpc
