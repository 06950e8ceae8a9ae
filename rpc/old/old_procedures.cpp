// The old interface's procedure table and its field marshalling.
#include "rpc/old/old_procedures.h"

#include <algorithm>
#include <map>

#include "platform/core/error.h"
#include "platform/rpc/runtime/ndr.h"

namespace vg::rpc::old {
namespace {

using K = FieldKind;
constexpr FieldShape U32{K::U32};
constexpr FieldShape U64{K::U64};
constexpr FieldShape WSTR{K::WideString};
constexpr FieldShape BYTES{K::Bytes};
constexpr FieldShape VAR{K::VaryingBytes};
constexpr FieldShape fixed(DWORD size) {
  return FieldShape{K::Fixed, size};
}

const std::map<WORD, ProcedureShape>& table() {
  static const std::map<WORD, ProcedureShape> procedures = {
      // [in] capacity in bytes → [out] name, [in, out] size in bytes, BOOL
      {proc::kGetComputerName, {{U32}, {VAR, U32, U32}}},
      {proc::kServiceAlive, {{}, {U32}}},
      {proc::kPing, {{}, {U32}}},
      // name length, name
      {proc::kStartScan, {{U32, WSTR}, {U32}}},
      {proc::kPauseScan, {{U32, WSTR}, {U32}}},
      {proc::kResumeScan, {{U32, WSTR}, {U32}}},
      {proc::kStopScan, {{U32, WSTR}, {U32}}},
      // name length, name → six status words, text, four text areas, BOOL
      {proc::kScanStatus,
       {{U32, WSTR},
        {U32, U32, U32, U32, U32, U32, fixed(kScanStatusTextBytes), fixed(kScanStatusAreaBytes),
         U32}}},
      // handle, block → result
      {proc::kReleaseRealTimeStatus, {{U32, fixed(kRealTimeStatusBytes)}, {U32}}},
      // value → block, text area (260 characters), handle (0: failure)
      {proc::kRealTimeStatus, {{U32}, {fixed(kRealTimeStatusBytes), fixed(520), U32}}},
      // 260, pattern, 592 → find data, search handle
      {proc::kFindFirst, {{U32, WSTR, U32}, {fixed(kFindDataBytes), U32}}},
      {proc::kFindNext, {{U32, U32}, {fixed(kFindDataBytes), U32}}},
      {proc::kFindClose, {{U32}, {U32}}},
      // capacity in characters → strings, characters (needed when larger than the capacity)
      {proc::kLogicalDriveStrings, {{U32}, {VAR, U32}}},
      {proc::kDriveType, {{U32, WSTR}, {U32}}},
      // key, name length, name, options, access → key, error
      {proc::kRegOpenKey, {{U32, U32, WSTR, U32, U32}, {U32, U32}}},
      // key, name length, name, reserved, class, options, access, security → key, disposition,
      // error
      {proc::kRegCreateKey, {{U32, U32, WSTR, U32, WSTR, U32, U32, U32}, {U32, U32, U32}}},
      // key, name length, name, reserved, size → type, data, size, error
      {proc::kRegQueryValue, {{U32, U32, WSTR, U32, U32}, {U32, VAR, U32, U32}}},
      {proc::kRegQueryValueAnsi, {{U32, U32, BYTES, U32, U32}, {U32, VAR, U32, U32}}},
      // key, name length, name, reserved, type, data, size → error
      {proc::kRegSetValue, {{U32, U32, WSTR, U32, U32, BYTES, U32}, {U32}}},
      {proc::kRegCloseKey, {{U32}, {U32}}},
      // key, index, capacity in characters → name, error
      {proc::kRegEnumKey, {{U32, U32, U32}, {VAR, U32}}},
      // key, index, name capacity, data capacity → name, type, data, size, error
      {proc::kRegEnumValue, {{U32, U32, U32, U32}, {VAR, U32, VAR, U32, U32}}},
      // key, name, name length → error
      {proc::kRegDeleteValue, {{U32, WSTR, U32}, {U32}}},
      {proc::kRegDeleteKey, {{U32, WSTR, U32}, {U32}}},
      // access → handle (0: failure), error
      {proc::kOpenServiceManager, {{U32}, {U32, U32}}},
      {proc::kOpenService, {{U32, WSTR, U32}, {U32, U32}}},
      // handle → status record, BOOL
      {proc::kQueryService, {{U32}, {fixed(kServiceStatusBytes), U32}}},
      {proc::kStartService, {{U32}, {U32}}},
      {proc::kContinueService, {{U32}, {U32}}},
      {proc::kCloseService, {{U32}, {U32}}},
      // server name, job record, command → job id, result
      {proc::kScheduleJob, {{WSTR, fixed(kJobRecordBytes), WSTR}, {U32, U32}}},
      {proc::kVirusCount, {{}, {U32, U32}}},
      // count → names (21 bytes each), result
      {proc::kVirusNames, {{U32}, {BYTES, U32}}},
      // 260, path, access, share, security, disposition, flags, template → handle
      {proc::kCreateFile, {{U32, WSTR, U32, U32, U32, U32, U32, U32}, {U32}}},
      // handle, bytes to read → data, count, BOOL
      {proc::kReadFile, {{U32, U32}, {VAR, U32, U32}}},
      // handle, data, count → written, BOOL
      {proc::kWriteFile, {{U32, BYTES, U32}, {U32, U32}}},
      {proc::kCloseFile, {{U32}, {U32}}},
      // 0, 520, first path, 520, second path → BOOL
      {proc::kFileActionTwoPaths, {{U32, U32, WSTR, U32, WSTR}, {U32}}},
      {proc::kFileActionRename, {{U32, U32, WSTR, U32, WSTR}, {U32}}},
      {proc::kFileActionDelete, {{U32, U32, WSTR}, {U32}}},
      {proc::kFileActionClean, {{U32, U32, U32, WSTR}, {U32}}},
      {proc::kServerClock, {{}, {U32}}},
      // query, capacity in bytes → text, size, result (1: success)
      {proc::kProductQuery, {{U32, U32}, {VAR, U32, U32}}},
  };
  return procedures;
}

}  // namespace

std::optional<ProcedureShape> procedureShape(WORD opnum) {
  const auto& procedures = table();
  const auto it = procedures.find(opnum);
  if (it == procedures.end()) return std::nullopt;
  return it->second;
}

std::span<const WORD> procedureNumbers() {
  static const std::vector<WORD> numbers = [] {
    std::vector<WORD> out;
    for (const auto& [number, shape] : table()) out.push_back(number);
    return out;
  }();
  return numbers;
}

Expected<std::vector<BYTE>> encodeFields(std::span<const FieldShape> shape,
                                         std::span<const Field> values) {
  if (shape.size() != values.size()) return fail(err::kInvalidParameter);
  platform::rpc::NdrWriter writer;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const Field& value = values[i];
    switch (shape[i].kind) {
      case K::U32:
        writer.u32(static_cast<DWORD>(value.number));
        break;
      case K::U64:
        writer.u64(value.number);
        break;
      case K::WideString:
        writer.wideString(value.text);
        break;
      case K::Bytes:
        writer.conformantArray(value.bytes);
        break;
      case K::VaryingBytes:
        if (value.bytes.size() > value.number) return fail(err::kInvalidParameter);
        writer.conformantVaryingArray(value.bytes, static_cast<DWORD>(value.number));
        break;
      case K::Fixed:
        if (value.bytes.size() != shape[i].fixedSize) return fail(err::kInvalidParameter);
        writer.bytes(value.bytes);
        break;
    }
  }
  return writer.take();
}

Expected<std::vector<Field>> decodeFields(std::span<const FieldShape> shape,
                                          std::span<const BYTE> stub) {
  platform::rpc::NdrReader reader(stub);
  std::vector<Field> out;
  out.reserve(shape.size());
  for (const FieldShape& field : shape) {
    Field value;
    switch (field.kind) {
      case K::U32: {
        auto number = reader.u32();
        if (!number) return fail(number.code());
        value.number = *number;
        break;
      }
      case K::U64: {
        auto number = reader.u64();
        if (!number) return fail(number.code());
        value.number = *number;
        break;
      }
      case K::WideString: {
        auto text = reader.wideString();
        if (!text) return fail(text.code());
        value.text = std::move(*text);
        break;
      }
      case K::Bytes: {
        auto bytes = reader.conformantArray();
        if (!bytes) return fail(bytes.code());
        value.bytes.assign(bytes->begin(), bytes->end());
        break;
      }
      case K::VaryingBytes: {
        auto maximum = reader.u32();
        auto offset = maximum ? reader.u32() : Expected<DWORD>(fail(maximum.code()));
        auto actual = offset ? reader.u32() : Expected<DWORD>(fail(offset.code()));
        if (!actual) return fail(actual.code());
        if (*offset != 0 || *actual > *maximum || *actual > reader.remaining())
          return fail(err::kRpcBadStubData);
        value.number = *maximum;
        value.bytes.reserve(*actual);
        for (DWORD i = 0; i < *actual; ++i) value.bytes.push_back(*reader.u8());
        break;
      }
      case K::Fixed: {
        if (reader.remaining() < field.fixedSize) return fail(err::kRpcBadStubData);
        value.bytes.reserve(field.fixedSize);
        for (DWORD i = 0; i < field.fixedSize; ++i) value.bytes.push_back(*reader.u8());
        break;
      }
    }
    out.push_back(std::move(value));
  }
  if (reader.remaining() != 0) return fail(err::kRpcBadStubData);
  return out;
}

}  // namespace vg::rpc::old
