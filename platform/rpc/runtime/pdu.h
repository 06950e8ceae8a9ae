// Connection-oriented DCE/RPC packets: the common header and the bind, request, response and
// fault bodies, as pure encode and decode functions.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"
#include "platform/rpc/runtime/syntax_id.h"

namespace vg::platform::rpc {

enum class PduType : BYTE {
  Request = 0,
  Response = 2,
  Fault = 3,
  Bind = 11,
  BindAck = 12,
  BindNak = 13,
  AlterContext = 14,
  AlterContextResponse = 15,
  Shutdown = 17,
  CoCancel = 18,
  Orphaned = 19,
};

inline constexpr BYTE kFirstFragment = 0x01;
inline constexpr BYTE kLastFragment = 0x02;
inline constexpr BYTE kObjectUuid = 0x80;

inline constexpr std::size_t kHeaderSize = 16;
// The fragment size this runtime offers and accepts at most.
inline constexpr WORD kMaxFragment = 5840;
// The smallest fragment size a peer may ask for (the connection-oriented minimum).
inline constexpr WORD kMinFragment = 1432;
// Upper bound of one reassembled call's stub data, either way.
inline constexpr std::size_t kMaxStubSize = 8 * 1024 * 1024 + 64 * 1024;

// Status codes carried in fault packets.
inline constexpr DWORD kNcaOpRangeError = 0x1c010002;
inline constexpr DWORD kNcaUnknownInterface = 0x1c010003;
inline constexpr DWORD kNcaProtocolError = 0x1c01000b;
inline constexpr DWORD kNcaFaultNdr = 0x000006f7;

// bind_nak reasons.
inline constexpr WORD kRejectNotSpecified = 0;
inline constexpr WORD kRejectProtocolVersion = 4;
// Context results of a bind_ack.
inline constexpr WORD kContextAccepted = 0;
inline constexpr WORD kContextProviderRejection = 2;
inline constexpr WORD kReasonAbstractSyntax = 1;
inline constexpr WORD kReasonTransferSyntaxes = 2;

struct PduHeader {
  PduType type = PduType::Request;
  BYTE flags = 0;
  WORD fragmentLength = 0;
  WORD authLength = 0;
  DWORD callId = 0;
};

// Reads the 16-byte header. Checks version 5.0, little-endian integers with ASCII characters,
// and a fragment length that holds the header and the authentication data. Errors: 1728.
Expected<PduHeader> decodeHeader(std::span<const BYTE> bytes);

struct PresentationContext {
  WORD id = 0;
  SyntaxId abstractSyntax;
  std::vector<SyntaxId> transferSyntaxes;
};

struct BindBody {
  WORD maxTransmit = kMaxFragment;
  WORD maxReceive = kMaxFragment;
  DWORD associationGroup = 0;
  std::vector<PresentationContext> contexts;
};

struct ContextResult {
  WORD result = kContextAccepted;
  WORD reason = 0;
  SyntaxId transferSyntax;
};

struct BindAckBody {
  WORD maxTransmit = kMaxFragment;
  WORD maxReceive = kMaxFragment;
  DWORD associationGroup = 0;
  std::string secondaryAddress;
  std::vector<ContextResult> results;
};

struct RequestBody {
  DWORD allocationHint = 0;
  WORD contextId = 0;
  WORD opnum = 0;
  std::span<const BYTE> stub;  // view into the packet
};

struct ResponseBody {
  DWORD allocationHint = 0;
  WORD contextId = 0;
  std::span<const BYTE> stub;  // view into the packet
};

// Whole packets (header included). Bodies are read from the bytes after the header, up to the
// fragment length less the authentication data. Errors: 1728 for a malformed body.
std::vector<BYTE> encodeBind(PduType type, DWORD callId, const BindBody& body);
Expected<BindBody> decodeBind(std::span<const BYTE> packet);
std::vector<BYTE> encodeBindAck(PduType type, DWORD callId, const BindAckBody& body);
Expected<BindAckBody> decodeBindAck(std::span<const BYTE> packet);
std::vector<BYTE> encodeBindNak(DWORD callId, WORD reason);
Expected<WORD> decodeBindNak(std::span<const BYTE> packet);
std::vector<BYTE> encodeRequest(DWORD callId, BYTE flags, WORD contextId, WORD opnum,
                                DWORD allocationHint, std::span<const BYTE> stub);
Expected<RequestBody> decodeRequest(std::span<const BYTE> packet);
std::vector<BYTE> encodeResponse(DWORD callId, BYTE flags, WORD contextId, DWORD allocationHint,
                                 std::span<const BYTE> stub);
Expected<ResponseBody> decodeResponse(std::span<const BYTE> packet);
std::vector<BYTE> encodeFault(DWORD callId, WORD contextId, DWORD status);
Expected<DWORD> decodeFault(std::span<const BYTE> packet);

// Splits one call's stub data into request or response packets of at most `maxFragment` bytes.
std::vector<std::vector<BYTE>> fragmentRequest(DWORD callId, WORD contextId, WORD opnum,
                                               std::span<const BYTE> stub, WORD maxFragment);
std::vector<std::vector<BYTE>> fragmentResponse(DWORD callId, WORD contextId,
                                                std::span<const BYTE> stub, WORD maxFragment);

// Joins the fragments of one call. Errors: 1728 for a fragment out of order (a first flag in
// the middle, another call id or type), 0x20120406 when the stub would exceed kMaxStubSize.
class FragmentAssembler {
 public:
  // Adds one request or response packet; true when its last fragment has arrived.
  Expected<bool> add(const PduHeader& header, std::span<const BYTE> packet);
  bool started() const { return m_started; }
  WORD opnum() const { return m_opnum; }
  WORD contextId() const { return m_contextId; }
  DWORD callId() const { return m_callId; }
  std::vector<BYTE> take();

 private:
  bool m_started = false;
  PduType m_type = PduType::Request;
  DWORD m_callId = 0;
  WORD m_opnum = 0;
  WORD m_contextId = 0;
  std::vector<BYTE> m_stub;
};

// The Win32 status a client reports for a fault packet's status (nca codes mapped; other values,
// such as a server's own exception codes, pass through).
DWORD statusFromFault(DWORD faultStatus);

}  // namespace vg::platform::rpc
