// Encoding and decoding of the connection-oriented packets (little-endian representation).
#include "platform/rpc/runtime/pdu.h"

#include <algorithm>

namespace vg::platform::rpc {
namespace {

// Builds and parses the packets of the connection-oriented protocol, and splits and rejoins stubs
// that don't fit into one. The encoders write through Out, which fills in the length at the end;
// the decoders read through In, which remembers the first failed read, so that one check after a
// run of fields is enough. fragment cuts a stub for either direction, and FragmentAssembler checks
// that the pieces belong together before joining them. Decoded request and response stubs are
// views into the packet, which must outlive them.
constexpr DWORD kProtocolError = err::kRpcProtocolError;

class Out {
 public:
  explicit Out(PduType type, BYTE flags, DWORD callId) {
    // These 12 bytes are version 5.0, the type, the flags, the little-endian data representation
    // and zeros for the fragment and authentication lengths; the call id completes the 16-byte
    // header. finish fills in the fragment length, while the authentication length stays 0.
    m_bytes = {5, 0, static_cast<BYTE>(type), flags, 0x10, 0, 0, 0, 0, 0, 0, 0};
    u32(callId);
  }
  void u8(BYTE value) { m_bytes.push_back(value); }
  void u16(WORD value) {
    u8(static_cast<BYTE>(value));
    u8(static_cast<BYTE>(value >> 8));
  }
  void u32(DWORD value) {
    u16(static_cast<WORD>(value));
    u16(static_cast<WORD>(value >> 16));
  }
  void bytes(std::span<const BYTE> data) {
    m_bytes.insert(m_bytes.end(), data.begin(), data.end());
  }
  // Takes 20 bytes: 16 for the UUID and 2 for each version number. In::syntax checks for the same
  // 20.
  void syntax(const SyntaxId& id) {
    bytes(id.uuid);
    u16(id.major);
    u16(id.minor);
  }
  void align4() {
    while (m_bytes.size() % 4 != 0) u8(0);
  }
  // Must be the last call, since it moves the buffer out. The length field has 16 bits, so the
  // packet must not exceed 65535 bytes.
  std::vector<BYTE> finish() {
    const auto length = static_cast<WORD>(m_bytes.size());
    m_bytes[8] = static_cast<BYTE>(length);
    m_bytes[9] = static_cast<BYTE>(length >> 8);
    return std::move(m_bytes);
  }

 private:
  std::vector<BYTE> m_bytes;
};

// Reads a packet's body: from the end of the header to the fragment length less the
// authentication trailer. Every read is bounds-checked.
class In {
 public:
  explicit In(std::span<const BYTE> packet) {
    auto header = decodeHeader(packet);
    if (!header || packet.size() < header->fragmentLength) {
      m_ok = false;
      return;
    }
    std::size_t end = header->fragmentLength;
    // The trailer is the authentication value plus 8 bytes that precede it: a fragment of 100
    // bytes with an authLength of 16 leaves a body that ends at 76.
    if (header->authLength != 0) end -= std::min<std::size_t>(end, header->authLength + 8u);
    m_data = packet.first(std::max(end, kHeaderSize));
    m_position = kHeaderSize;
  }
  bool ok() const { return m_ok; }
  BYTE u8() {
    if (!need(1)) return 0;
    return m_data[m_position++];
  }
  WORD u16() {
    // The low byte is read in a statement of its own because the operands of | have no fixed order
    // of evaluation.
    const WORD low = u8();
    return static_cast<WORD>(low | u8() << 8);
  }
  DWORD u32() {
    const DWORD low = u16();
    return low | static_cast<DWORD>(u16()) << 16;
  }
  SyntaxId syntax() {
    SyntaxId id;
    // Checking all 20 bytes at once keeps the copy in bounds and makes the two reads after it
    // succeed.
    if (!need(20)) return id;
    std::copy_n(m_data.begin() + static_cast<std::ptrdiff_t>(m_position), 16, id.uuid.begin());
    m_position += 16;
    id.major = u16();
    id.minor = u16();
    return id;
  }
  void skip(std::size_t count) {
    if (need(count)) m_position += count;
  }
  // The position counts from the start of the packet, header included: at 30 it skips 2 bytes, at
  // 32 none.
  void align4() { skip((4 - m_position % 4) % 4); }
  std::span<const BYTE> rest() {
    return m_ok ? m_data.subspan(m_position) : std::span<const BYTE>{};
  }
  std::size_t remaining() const { return m_ok ? m_data.size() - m_position : 0; }

 private:
  // A failure sticks: later reads return 0 or nothing even if bytes are left, so a decoder can't
  // resume in the middle of a field.
  bool need(std::size_t count) {
    if (!m_ok || m_data.size() - m_position < count) m_ok = false;
    return m_ok;
  }
  std::span<const BYTE> m_data;
  std::size_t m_position = 0;
  bool m_ok = true;
};

}  // namespace

// Needs only the header bytes and doesn't compare the fragment length with the span, because
// readPacket calls it before the body has arrived. In makes that comparison for whole packets.
Expected<PduHeader> decodeHeader(std::span<const BYTE> bytes) {
  if (bytes.size() < kHeaderSize) return fail(kProtocolError);
  if (bytes[0] != 5 || bytes[1] > 1) return fail(kProtocolError);
  // Little-endian integers, ASCII characters, IEEE floating point only.
  if ((bytes[4] & 0xF0) != 0x10 || (bytes[4] & 0x0F) != 0 || bytes[5] != 0)
    return fail(kProtocolError);
  PduHeader header;
  header.type = static_cast<PduType>(bytes[2]);
  header.flags = bytes[3];
  header.fragmentLength = static_cast<WORD>(bytes[8] | bytes[9] << 8);
  header.authLength = static_cast<WORD>(bytes[10] | bytes[11] << 8);
  // The top byte is widened to DWORD before its shift; shifted by 24 as an int it could reach the
  // sign bit.
  header.callId = static_cast<DWORD>(bytes[12] | bytes[13] << 8 | bytes[14] << 16) |
                  static_cast<DWORD>(bytes[15]) << 24;
  // This must come before the next test, whose subtraction would wrap for a shorter fragment.
  if (header.fragmentLength < kHeaderSize) return fail(kProtocolError);
  if (header.authLength != 0 && header.authLength + 8u > header.fragmentLength - kHeaderSize)
    return fail(kProtocolError);
  return header;
}

std::vector<BYTE> encodeBind(PduType type, DWORD callId, const BindBody& body) {
  Out out(type, kFirstFragment | kLastFragment, callId);
  out.u16(body.maxTransmit);
  out.u16(body.maxReceive);
  out.u32(body.associationGroup);
  // Contexts and their transfer syntaxes are counted in one byte each, so neither list may exceed
  // 255 entries.
  out.u8(static_cast<BYTE>(body.contexts.size()));
  out.u8(0);
  out.u16(0);
  for (const auto& context : body.contexts) {
    out.u16(context.id);
    out.u8(static_cast<BYTE>(context.transferSyntaxes.size()));
    out.u8(0);
    out.syntax(context.abstractSyntax);
    for (const auto& transfer : context.transferSyntaxes) out.syntax(transfer);
  }
  return out.finish();
}

Expected<BindBody> decodeBind(std::span<const BYTE> packet) {
  In in(packet);
  BindBody body;
  body.maxTransmit = in.u16();
  body.maxReceive = in.u16();
  body.associationGroup = in.u32();
  const BYTE count = in.u8();
  in.skip(3);
  // The ok() test ends the loop at the first short read, so a large count in a small packet can't
  // keep adding entries.
  for (BYTE i = 0; i < count && in.ok(); ++i) {
    PresentationContext context;
    context.id = in.u16();
    const BYTE transfers = in.u8();
    in.skip(1);
    context.abstractSyntax = in.syntax();
    for (BYTE t = 0; t < transfers && in.ok(); ++t) context.transferSyntaxes.push_back(in.syntax());
    body.contexts.push_back(std::move(context));
  }
  // The last entry may be half read by now, so the body is returned only if no read failed.
  if (!in.ok()) return fail(kProtocolError);
  return body;
}

std::vector<BYTE> encodeBindAck(PduType type, DWORD callId, const BindAckBody& body) {
  Out out(type, kFirstFragment | kLastFragment, callId);
  out.u16(body.maxTransmit);
  out.u16(body.maxReceive);
  out.u32(body.associationGroup);
  if (body.secondaryAddress.empty()) {
    out.u16(0);
  } else {
    // The length includes the closing zero: an address of 3 characters is written as 4.
    out.u16(static_cast<WORD>(body.secondaryAddress.size() + 1));
    out.bytes({reinterpret_cast<const BYTE*>(body.secondaryAddress.data()),
               body.secondaryAddress.size()});
    out.u8(0);
  }
  // The address starts at offset 26. With 4 address bytes the offset is 30 and 2 pad bytes follow;
  // with none, padding goes from 26 to 28.
  out.align4();
  out.u8(static_cast<BYTE>(body.results.size()));
  out.u8(0);
  out.u16(0);
  for (const auto& result : body.results) {
    out.u16(result.result);
    out.u16(result.reason);
    out.syntax(result.transferSyntax);
  }
  return out.finish();
}

Expected<BindAckBody> decodeBindAck(std::span<const BYTE> packet) {
  In in(packet);
  BindAckBody body;
  body.maxTransmit = in.u16();
  body.maxReceive = in.u16();
  body.associationGroup = in.u32();
  const WORD addressLength = in.u16();
  // The length is cut to what is left so that first() stays in range; the skip below still sees
  // the full length and fails if it was too large.
  auto address = in.rest().first(std::min<std::size_t>(addressLength, in.remaining()));
  // Drops the closing zero that the length counts; the empty test makes end() - 1 valid.
  if (!address.empty()) body.secondaryAddress.assign(address.begin(), address.end() - 1);
  // rest() doesn't move the position, so the address has to be skipped separately.
  in.skip(addressLength);
  in.align4();
  const BYTE count = in.u8();
  in.skip(3);
  for (BYTE i = 0; i < count && in.ok(); ++i) {
    ContextResult result;
    result.result = in.u16();
    result.reason = in.u16();
    result.transferSyntax = in.syntax();
    body.results.push_back(result);
  }
  if (!in.ok()) return fail(kProtocolError);
  return body;
}

std::vector<BYTE> encodeBindNak(DWORD callId, WORD reason) {
  Out out(PduType::BindNak, kFirstFragment | kLastFragment, callId);
  out.u16(reason);
  out.u8(1);  // one supported version: 5.0
  out.u8(5);
  out.u8(0);
  return out.finish();
}

Expected<WORD> decodeBindNak(std::span<const BYTE> packet) {
  In in(packet);
  const WORD reason = in.u16();
  if (!in.ok()) return fail(kProtocolError);
  return reason;
}

std::vector<BYTE> encodeRequest(DWORD callId, BYTE flags, WORD contextId, WORD opnum,
                                DWORD allocationHint, std::span<const BYTE> stub) {
  Out out(PduType::Request, flags, callId);
  out.u32(allocationHint);
  out.u16(contextId);
  out.u16(opnum);
  out.bytes(stub);
  return out.finish();
}

Expected<RequestBody> decodeRequest(std::span<const BYTE> packet) {
  In in(packet);
  RequestBody body;
  body.allocationHint = in.u32();
  body.contextId = in.u16();
  body.opnum = in.u16();
  // A request with this flag carries a 16-byte object UUID between the fixed fields and the stub;
  // unskipped, it would be read as stub data. Byte 3 holds the flags.
  if (in.ok() && (packet[3] & kObjectUuid) != 0) in.skip(16);
  if (!in.ok()) return fail(kProtocolError);
  body.stub = in.rest();
  return body;
}

std::vector<BYTE> encodeResponse(DWORD callId, BYTE flags, WORD contextId, DWORD allocationHint,
                                 std::span<const BYTE> stub) {
  Out out(PduType::Response, flags, callId);
  out.u32(allocationHint);
  out.u16(contextId);
  out.u8(0);
  out.u8(0);
  out.bytes(stub);
  return out.finish();
}

Expected<ResponseBody> decodeResponse(std::span<const BYTE> packet) {
  In in(packet);
  ResponseBody body;
  body.allocationHint = in.u32();
  body.contextId = in.u16();
  in.skip(2);
  if (!in.ok()) return fail(kProtocolError);
  body.stub = in.rest();
  return body;
}

std::vector<BYTE> encodeFault(DWORD callId, WORD contextId, DWORD status) {
  Out out(PduType::Fault, kFirstFragment | kLastFragment, callId);
  // The hint, the context id and two zero bytes make up the 8 bytes that decodeFault skips to
  // reach the status.
  out.u32(0);
  out.u16(contextId);
  out.u8(0);
  out.u8(0);
  out.u32(status);
  out.u32(0);
  return out.finish();
}

Expected<DWORD> decodeFault(std::span<const BYTE> packet) {
  In in(packet);
  in.skip(8);
  const DWORD status = in.u32();
  if (!in.ok()) return fail(kProtocolError);
  return status;
}

namespace {

template <typename Encode>
std::vector<std::vector<BYTE>> fragment(std::span<const BYTE> stub, std::size_t bodyHeader,
                                        WORD maxFragment, Encode encode) {
  // The stub bytes each packet can carry, rounded down to a multiple of 8 and never below 8. A
  // limit of 4284, where it is above kMinFragment, leaves 4284 - 16 - 8 = 4260, rounded to 4256.
  const std::size_t room =
      std::max<std::size_t>(std::max(maxFragment, kMinFragment) - kHeaderSize - bodyHeader, 8) &
      ~std::size_t{7};
  std::vector<std::vector<BYTE>> packets;
  std::size_t offset = 0;
  // The body runs at least once, so an empty stub still yields one packet, marked both first and
  // last.
  do {
    const std::size_t size = std::min(room, stub.size() - offset);
    BYTE flags = 0;
    if (offset == 0) flags |= kFirstFragment;
    if (offset + size == stub.size()) flags |= kLastFragment;
    // The hint is the number of stub bytes still to come, this packet's included: with room for
    // 4256, a stub of 5000 goes out as 4256 and 744 bytes with hints 5000 and 744.
    packets.push_back(
        encode(flags, static_cast<DWORD>(stub.size() - offset), stub.subspan(offset, size)));
    offset += size;
  } while (offset < stub.size());
  return packets;
}

}  // namespace

std::vector<std::vector<BYTE>> fragmentRequest(DWORD callId, WORD contextId, WORD opnum,
                                               std::span<const BYTE> stub, WORD maxFragment) {
  // The 8 is the size of the request's fixed fields: a 4-byte hint, the context id and the opnum.
  return fragment(stub, 8, maxFragment, [&](BYTE flags, DWORD hint, std::span<const BYTE> part) {
    return encodeRequest(callId, flags, contextId, opnum, hint, part);
  });
}

std::vector<std::vector<BYTE>> fragmentResponse(DWORD callId, WORD contextId,
                                                std::span<const BYTE> stub, WORD maxFragment) {
  return fragment(stub, 8, maxFragment, [&](BYTE flags, DWORD hint, std::span<const BYTE> part) {
    return encodeResponse(callId, flags, contextId, hint, part);
  });
}

Expected<bool> FragmentAssembler::add(const PduHeader& header, std::span<const BYTE> packet) {
  const bool first = (header.flags & kFirstFragment) != 0;
  // A first fragment is accepted only when no stub is under way, and a later one only when one is.
  if (first == m_started) return fail(kProtocolError);
  std::span<const BYTE> stub;
  if (header.type == PduType::Request) {
    auto body = decodeRequest(packet);
    if (!body) return fail(body.code());
    if (first) {
      m_opnum = body->opnum;
      m_contextId = body->contextId;
    } else if (body->opnum != m_opnum || body->contextId != m_contextId) {
      return fail(kProtocolError);
    }
    stub = body->stub;
  } else if (header.type == PduType::Response) {
    auto body = decodeResponse(packet);
    if (!body) return fail(body.code());
    if (first) m_contextId = body->contextId;
    stub = body->stub;
  } else {
    return fail(kProtocolError);
  }
  if (first) {
    m_started = true;
    m_type = header.type;
    m_callId = header.callId;
    m_stub.clear();
  } else if (header.type != m_type || header.callId != m_callId) {
    return fail(kProtocolError);
  }
  // The collected size never passes kMaxStubSize, so this subtraction can't wrap, whereas a sum
  // would need its own overflow check.
  if (stub.size() > kMaxStubSize - m_stub.size()) return fail(err::kProductOutOfMemory);
  m_stub.insert(m_stub.end(), stub.begin(), stub.end());
  // True means the stub is complete. The caller must then call take() before adding the next stub,
  // since its first fragment is refused while m_started is set.
  return (header.flags & kLastFragment) != 0;
}

std::vector<BYTE> FragmentAssembler::take() {
  // Lets the next first fragment in; add clears m_stub then, so its moved-from state doesn't
  // matter.
  m_started = false;
  return std::move(m_stub);
}

DWORD statusFromFault(DWORD faultStatus) {
  switch (faultStatus) {
    case kNcaOpRangeError:
      return err::kRpcProcnumOutOfRange;
    case kNcaUnknownInterface:
      return err::kRpcUnknownIf;
    case kNcaProtocolError:
      return err::kRpcProtocolError;
    case 0x1c000001:  // nca_s_comm_failure
    case 0x1c010013:  // nca_s_server_too_busy
      return err::kRpcServerUnavailable;
    case 0x1c00001b:  // nca_s_fault_remote_no_memory
      return err::kOutOfMemory;
    default:
      // Other codes pass through unchanged, which is how a server's own error codes reach the
      // caller. That includes 0, so callOn handles a zero status before it comes here.
      return faultStatus;
  }
}

}  // namespace vg::platform::rpc
