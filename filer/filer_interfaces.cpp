// NDR stubs of the filer interfaces.
#include "filer/filer_interfaces.h"

#include <cstring>

#include "platform/core/error.h"
#include "platform/rpc/runtime/ndr.h"

namespace vg::filer::wire {
namespace {

using platform::rpc::NdrReader;
using platform::rpc::NdrWriter;
using platform::rpc::SyntaxId;

// Converts between C++ values and NDR stub data for both RPC interfaces; apart from the two
// interface ids it keeps no state. An encoder writes its parameters in procedure order into a
// fresh writer and returns the bytes, and a decoder reads the same order back and hands the first
// failed read's code to its caller. The client-information buffers go both ways through
// writeBuffer and readBuffer. In a request their size appears twice, as a count before the
// characters and as a separate length parameter, and the two must agree.
SyntaxId interfaceOf(std::string_view uuid) {
  return SyntaxId{*platform::rpc::parseUuid(uuid), 1, 0};
}

// [in,out] unique wchar[length]: the referent id, the count, the characters.
void writeBuffer(NdrWriter& out, const std::u16string& buffer) {
  // The pointer is written as present even for an empty buffer, so the reading side meets a count
  // of 0 rather than a null pointer.
  out.uniquePointer(true);
  out.u32(static_cast<DWORD>(buffer.size()));
  out.bytes({reinterpret_cast<const BYTE*>(buffer.data()), buffer.size() * sizeof(char16_t)});
}

// Reads a buffer written as above into `buffer`, whose size is the caller's length (a null
// pointer leaves it as it is; more characters than it holds are bad stub data).
Status readBuffer(NdrReader& in, std::u16string& buffer, bool sizeFromWire) {
  auto present = in.uniquePointer();
  if (!present) return fail(present.code());
  if (!*present) return {};
  if (Status aligned = in.align(4); !aligned) return aligned;
  auto count = in.u32();
  if (!count) return fail(count.code());
  // A served request sets the size itself, while a reply has to fit the size the caller offered.
  if (sizeFromWire) {
    // Checked before the allocation, so a false count cannot ask for more memory than the stub
    // could fill: with 10 bytes left, a count of 6 is refused and 5 is accepted.
    if (*count > in.remaining() / 2) return fail(err::kRpcBadStubData);
    buffer.assign(*count, u'\0');
  } else if (*count > buffer.size()) {
    return fail(err::kRpcBadStubData);
  }
  // A short reply is accepted: with a buffer of 260 characters and a count of 4, units 0 to 3 are
  // overwritten and the other 256 keep what the caller put there.
  for (DWORD i = 0; i < *count; ++i) {
    auto unit = in.u16();
    if (!unit) return fail(unit.code());
    buffer[i] = static_cast<char16_t>(*unit);
  }
  return {};
}

Expected<LONG> readResult(NdrReader& in) {
  auto result = in.u32();
  if (!result) return fail(result.code());
  // The wire word is unsigned, so 0xFFFFFFFF comes out as -1.
  return static_cast<LONG>(*result);
}

}  // namespace

const SyntaxId& scanRequestInterface() {
  // Parsed once, at the first call, and kept until the program ends, so callers may hold on to the
  // reference.
  static const SyntaxId id = interfaceOf("536831c0-3a79-11d4-afa5-009027166cdd");
  return id;
}

const SyntaxId& completionInterface() {
  static const SyntaxId id = interfaceOf("326467b0-3a79-11d4-afa5-009027166cdd");
  return id;
}

// Serves both scan-request procedures, because the status of VS_ScanRequestStatus travels only in
// the reply and the inputs are the same.
Expected<ScanRequestIn> decodeScanRequest(std::span<const BYTE> stub) {
  NdrReader in(stub);
  ScanRequestIn request;
  auto id = in.u32();
  if (!id) return fail(id.code());
  request.requestId = *id;
  auto path = in.wideString();
  if (!path) return fail(path.code());
  request.path = std::move(*path);
  return request;
}

Expected<std::u16string> decodeShutdownReason(std::span<const BYTE> stub) {
  NdrReader in(stub);
  return in.wideString();
}

std::vector<BYTE> encodeResult(LONG result) {
  NdrWriter out;
  out.u32(static_cast<DWORD>(result));
  return out.take();
}

std::vector<BYTE> encodeStatusAndResult(DWORD status, LONG result) {
  NdrWriter out;
  // Out values precede the result on the wire, so the status has to be written first.
  out.u32(status);
  out.u32(static_cast<DWORD>(result));
  return out.take();
}

std::vector<BYTE> encodeScanRequest(DWORD requestId, std::u16string_view path) {
  NdrWriter out;
  out.u32(requestId);
  out.wideString(path);
  return out.take();
}

std::vector<BYTE> encodeShutdownReason(std::u16string_view reason) {
  NdrWriter out;
  out.wideString(reason);
  return out.take();
}

std::vector<BYTE> encodeScanCompletion(DWORD requestId, DWORD code, std::u16string_view path,
                                       std::u16string_view text) {
  NdrWriter out;
  out.u32(requestId);
  out.u32(code);
  out.wideString(path);
  out.wideString(text);
  return out.take();
}

std::vector<BYTE> encodeRegistration(DWORD scanType, std::u16string_view scanner) {
  NdrWriter out;
  out.u32(scanType);
  out.wideString(scanner);
  return out.take();
}

std::vector<BYTE> encodeScannerUpdated(DWORD major, DWORD minor) {
  NdrWriter out;
  out.u32(major);
  out.u32(minor);
  return out.take();
}

std::vector<BYTE> encodeShimRegistration(DWORD scanType, DWORD word, std::u16string_view text) {
  NdrWriter out;
  out.u32(scanType);
  out.u32(word);
  out.wideString(text);
  return out.take();
}

std::vector<BYTE> encodeShimStatus(DWORD size) {
  NdrWriter out;
  out.u32(size);
  return out.take();
}

Expected<LONG> decodeResult(std::span<const BYTE> reply) {
  NdrReader in(reply);
  return readResult(in);
}

std::vector<BYTE> encodeGetClientInfo(DWORD requestId, const ClientInfoBuffers& buffers) {
  NdrWriter out;
  out.u32(requestId);
  for (const auto& buffer : buffers) {
    // The length follows its buffer here, whereas encodeGetClientInfo2 writes it ahead; the two
    // orders are not interchangeable on the wire.
    writeBuffer(out, buffer);
    out.u32(static_cast<DWORD>(buffer.size()));
  }
  return out.take();
}

std::vector<BYTE> encodeGetClientInfo2(DWORD requestId, const ClientInfoBuffers& buffers) {
  NdrWriter out;
  out.u32(requestId);
  for (const auto& buffer : buffers) {
    out.u32(static_cast<DWORD>(buffer.size()));
    writeBuffer(out, buffer);
  }
  return out.take();
}

Expected<LONG> decodeClientInfoReply(std::span<const BYTE> reply, ClientInfoBuffers& buffers) {
  NdrReader in(reply);
  for (auto& buffer : buffers) {
    // Reading goes into a zero-filled copy of the same size. What the caller sent is therefore
    // never mixed into a short answer, a null pointer yields a zeroed buffer, and a failed read
    // leaves this buffer as it was, though earlier ones are already replaced.
    std::u16string received(buffer.size(), u'\0');
    if (Status read = readBuffer(in, received, false); !read) return fail(read.code());
    buffer = std::move(received);
  }
  if (Status aligned = in.align(4); !aligned) return fail(aligned.code());
  return readResult(in);
}

Expected<ShimStatusOut> decodeShimStatusReply(std::span<const BYTE> reply, DWORD size) {
  NdrReader in(reply);
  ShimStatusOut out;
  auto word = in.u32();
  if (!word) return fail(word.code());
  auto length = in.u32();
  if (!length) return fail(length.code());
  auto maximum = in.u32();
  if (!maximum) return fail(maximum.code());
  auto offset = in.u32();
  if (!offset) return fail(offset.code());
  auto actual = in.u32();
  if (!actual) return fail(actual.code());
  // The array must start at 0, declare the size that was asked for and carry as many bytes as the
  // separate length word says. The check against the bytes remaining also has to come before the
  // resize and the loop below, which reads each byte without testing for failure.
  if (*offset != 0 || *maximum != size || *actual > size || *actual != *length ||
      *actual > in.remaining())
    return fail(err::kRpcBadStubData);
  out.word = *word;
  out.data.resize(*actual);
  for (auto& byte : out.data) byte = *in.u8();
  // The bytes may end off a 4-byte boundary: the five words take 20 bytes, so 3 data bytes end at
  // 23 and the result starts at 24.
  if (Status aligned = in.align(4); !aligned) return fail(aligned.code());
  auto result = readResult(in);
  if (!result) return fail(result.code());
  out.result = *result;
  return out;
}

Expected<ClientInfoIn> decodeGetClientInfo(std::span<const BYTE> stub, std::size_t pairs,
                                           bool lengthFirst) {
  NdrReader in(stub);
  ClientInfoIn request;
  auto id = in.u32();
  if (!id) return fail(id.code());
  request.requestId = *id;
  // VS_GetClientInfo is read with 3 pairs and lengthFirst false, VS_GetClientInfo2 with 5 pairs
  // and lengthFirst true.
  for (std::size_t i = 0; i < pairs; ++i) {
    std::u16string buffer;
    DWORD length = 0;
    if (lengthFirst) {
      auto value = in.u32();
      if (!value) return fail(value.code());
      length = *value;
    }
    if (Status read = readBuffer(in, buffer, true); !read) return fail(read.code());
    if (!lengthFirst) {
      // An odd number of characters leaves padding: 3 characters take 6 bytes, so 2 more are
      // skipped before the length.
      if (Status aligned = in.align(4); !aligned) return fail(aligned.code());
      auto value = in.u32();
      if (!value) return fail(value.code());
      length = *value;
    }
    // A null buffer was read as empty and so passes only with a length of 0.
    if (buffer.size() != length) return fail(err::kRpcBadStubData);
    request.buffers.push_back(std::move(buffer));
  }
  return request;
}

std::vector<BYTE> encodeClientInfoReply(const ClientInfoBuffers& buffers, LONG result) {
  NdrWriter out;
  // The lengths are input parameters only, so the reply holds the buffers alone and then the
  // result.
  for (const auto& buffer : buffers) writeBuffer(out, buffer);
  out.align(4);
  out.u32(static_cast<DWORD>(result));
  return out.take();
}

std::vector<BYTE> encodeShimStatusReply(DWORD size, DWORD word, std::span<const BYTE> data,
                                        LONG result) {
  NdrWriter out;
  out.u32(word);
  out.u32(static_cast<DWORD>(data.size()));
  // The data may be shorter than the declared size but not longer, or decodeShimStatusReply
  // refuses the reply.
  out.conformantVaryingArray(data, size);
  out.align(4);
  out.u32(static_cast<DWORD>(result));
  return out.take();
}

std::vector<std::string> shimStatusStrings(std::span<const BYTE> data) {
  std::vector<std::string> strings;
  std::size_t at = 0;
  while (at < data.size()) {
    std::size_t end = at;
    while (end < data.size() && data[end] != 0) ++end;
    // An empty string ends the run even when bytes follow: "ab", 0, 0, "cd" gives only "ab", while
    // "ab", 0, "cd" gives both.
    if (end == at) break;
    strings.emplace_back(reinterpret_cast<const char*>(data.data() + at), end - at);
    at = end + 1;
  }
  return strings;
}

}  // namespace vg::filer::wire
