// The two filer RPC interfaces in NDR 2.0: the scan-request interface this server serves (filers
// call it to hand files over) and the completion interface it calls on each filer.
//
// Served, 536831c0-3a79-11d4-afa5-009027166cdd v1.0 on "\pipe\ntapvsrq" (and a TCP port):
//   0 VS_ScanRequest(u32 id, wstring path)         3 VS_ScanRequestStatus(u32 id, wstring path,
//   1 VS_ShutdownCP()                                  [out] u32 status)
//   2 VS_ScannerStatus()                           4 VS_ShutdownCP2(wstring reason)
// Called, 326467b0-3a79-11d4-afa5-009027166cdd v1.0 on "\pipe\ntapvscp" (or a filer's TCP port):
//   0 VS_ScanCompletion(u32 id, u32 code, wstring path, wstring text)
//   1 VS_Registration(u32 type, wstring scanner)   5 VS_GetClientInfo(u32 id, 3 × ([in,out] unique
//   2 VS_ShutdownRQ()                                 wchar[len] buffer, u32 len))
//   3 VS_FilerStatus()                             6 VS_ShimRegistration(u32 type, u32 word,
//   4 VS_ScannerUpdated(u32 major, u32 minor)         wstring text)
//   7 VS_GetClientInfo2(u32 id, 5 × (u32 len, [in,out] unique wchar[len] buffer))
//   8 VS_ShimStatus(u32 size, [out] u32 word, [out] u32 length, [out] byte[size] sent for length)
// Every procedure returns a signed 32-bit result after its [out] values. A wide string is a
// reference pointer to a conformant varying string with its terminator.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/core/expected.h"
#include "platform/rpc/runtime/syntax_id.h"

namespace vg::filer::wire {

const platform::rpc::SyntaxId& scanRequestInterface();
const platform::rpc::SyntaxId& completionInterface();

inline constexpr char16_t kScanRequestPipe[] = u"\\pipe\\ntapvsrq";
inline constexpr char16_t kCompletionPipe[] = u"\\pipe\\ntapvscp";
// The scan-request interface's TCP port (movable through [RpcPorts] like the product's others).
inline constexpr std::uint16_t kScanRequestPort = 5172;
inline constexpr WORD kScanRequestProcedures = 5;

enum ScanRequestOpnum : WORD {
  kVsScanRequest = 0,
  kVsShutdownCP = 1,
  kVsScannerStatus = 2,
  kVsScanRequestStatus = 3,
  kVsShutdownCP2 = 4,
};

enum CompletionOpnum : WORD {
  kVsScanCompletion = 0,
  kVsRegistration = 1,
  kVsShutdownRQ = 2,
  kVsFilerStatus = 3,
  kVsScannerUpdated = 4,
  kVsGetClientInfo = 5,
  kVsShimRegistration = 6,
  kVsGetClientInfo2 = 7,
  kVsShimStatus = 8,
};

// ---- Served: requests in (errors 1783), replies out.
struct ScanRequestIn {
  DWORD requestId = 0;
  std::u16string path;
};
Expected<ScanRequestIn> decodeScanRequest(std::span<const BYTE> stub);  // opnums 0 and 3
Expected<std::u16string> decodeShutdownReason(std::span<const BYTE> stub);
std::vector<BYTE> encodeResult(LONG result);
std::vector<BYTE> encodeStatusAndResult(DWORD status, LONG result);

// The client side of the served interface (a filer's calls; tests and benchmarks).
std::vector<BYTE> encodeScanRequest(DWORD requestId, std::u16string_view path);
std::vector<BYTE> encodeShutdownReason(std::u16string_view reason);

// ---- Called: requests out, replies in (errors 1783).
std::vector<BYTE> encodeScanCompletion(DWORD requestId, DWORD code, std::u16string_view path,
                                       std::u16string_view text);
std::vector<BYTE> encodeRegistration(DWORD scanType, std::u16string_view scanner);
std::vector<BYTE> encodeScannerUpdated(DWORD major, DWORD minor);
std::vector<BYTE> encodeShimRegistration(DWORD scanType, DWORD word, std::u16string_view text);
std::vector<BYTE> encodeShimStatus(DWORD size);
Expected<LONG> decodeResult(std::span<const BYTE> reply);

// The buffers of VS_GetClientInfo (3) and VS_GetClientInfo2 (5): each buffer's size is its length
// in 16-bit characters; the reply's contents replace them.
using ClientInfoBuffers = std::vector<std::u16string>;
std::vector<BYTE> encodeGetClientInfo(DWORD requestId, const ClientInfoBuffers& buffers);
std::vector<BYTE> encodeGetClientInfo2(DWORD requestId, const ClientInfoBuffers& buffers);
// Fills `buffers` (sizes kept) from the reply: the result.
Expected<LONG> decodeClientInfoReply(std::span<const BYTE> reply, ClientInfoBuffers& buffers);

struct ShimStatusOut {
  DWORD word = 0;
  std::vector<BYTE> data;  // the transmitted bytes (length = the second word)
  LONG result = 0;
};
Expected<ShimStatusOut> decodeShimStatusReply(std::span<const BYTE> reply, DWORD size);
// The run of terminated ANSI strings in a VS_ShimStatus buffer, ended by an empty one or by the
// transmitted length (a last string without its terminator ends there).
std::vector<std::string> shimStatusStrings(std::span<const BYTE> data);

// The served side of VS_GetClientInfo/2 and VS_ShimStatus (a filer's server: tests, fuzzing).
struct ClientInfoIn {
  DWORD requestId = 0;
  ClientInfoBuffers buffers;
};
Expected<ClientInfoIn> decodeGetClientInfo(std::span<const BYTE> stub, std::size_t pairs,
                                           bool lengthFirst);
std::vector<BYTE> encodeClientInfoReply(const ClientInfoBuffers& buffers, LONG result);
std::vector<BYTE> encodeShimStatusReply(DWORD size, DWORD word, std::span<const BYTE> data,
                                        LONG result);

}  // namespace vg::filer::wire
