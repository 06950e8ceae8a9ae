// The old interface's procedures (10156b20-487b-11cf-b835-0000e80d8614 v1.0) that the client's
// emulation calls: the NDR shape of each one's request and reply, one table for both sides.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::rpc::old {

// The kinds of NDR fields the old procedures carry.
enum class FieldKind {
  U32,
  U64,
  WideString,  // conformant varying, terminator counted
  Bytes,       // conformant array of bytes
  VaryingBytes,  // conformant varying array of bytes: an [out] area with its capacity
  Fixed,         // a fixed-size array of bytes (its size from the table)
};

struct FieldShape {
  FieldKind kind;
  DWORD fixedSize = 0;
};

// One field's value. U32/U64 in `number`, WideString in `text`, the byte kinds in `bytes`
// (VaryingBytes: `number` is the capacity sent as maximum count).
struct Field {
  QWORD number = 0;
  std::u16string text;
  std::vector<BYTE> bytes;

  static Field u32(DWORD value) { return Field{value, {}, {}}; }
  static Field wide(std::u16string value) { return Field{0, std::move(value), {}}; }
  static Field data(std::vector<BYTE> value) { return Field{0, {}, std::move(value)}; }
};

struct ProcedureShape {
  std::vector<FieldShape> request;
  std::vector<FieldShape> reply;  // the last field is the procedure's result (u32)
};

// The shape of a procedure the emulation uses; nullopt for any other number.
std::optional<ProcedureShape> procedureShape(WORD opnum);
// Every procedure number in the table, ascending.
std::span<const WORD> procedureNumbers();

// Stub data of one side. Encoding checks the values against the shape (error 87). Decoding reads
// the whole stub: 1783 when it is malformed, a count runs past the data, a fixed array is short,
// or bytes are left over.
Expected<std::vector<BYTE>> encodeFields(std::span<const FieldShape> shape,
                                         std::span<const Field> values);
Expected<std::vector<Field>> decodeFields(std::span<const FieldShape> shape,
                                          std::span<const BYTE> stub);

// The procedures by number.
namespace proc {
inline constexpr WORD kGetComputerName = 0;
inline constexpr WORD kServiceAlive = 3;  // answers kServiceAliveAnswer
inline constexpr WORD kPing = 10;
inline constexpr WORD kStartScan = 13;
inline constexpr WORD kPauseScan = 14;
inline constexpr WORD kResumeScan = 15;
inline constexpr WORD kStopScan = 16;
inline constexpr WORD kScanStatus = 17;
inline constexpr WORD kReleaseRealTimeStatus = 19;
inline constexpr WORD kRealTimeStatus = 20;
inline constexpr WORD kFindFirst = 24;
inline constexpr WORD kFindNext = 25;
inline constexpr WORD kFindClose = 26;
inline constexpr WORD kLogicalDriveStrings = 27;
inline constexpr WORD kDriveType = 28;
inline constexpr WORD kRegOpenKey = 30;
inline constexpr WORD kRegCreateKey = 32;
inline constexpr WORD kRegQueryValue = 33;
inline constexpr WORD kRegQueryValueAnsi = 34;
inline constexpr WORD kRegSetValue = 35;
inline constexpr WORD kRegCloseKey = 37;
inline constexpr WORD kRegEnumKey = 39;
inline constexpr WORD kRegEnumValue = 40;
inline constexpr WORD kRegDeleteValue = 41;
inline constexpr WORD kRegDeleteKey = 42;
inline constexpr WORD kOpenServiceManager = 44;
inline constexpr WORD kOpenService = 45;
inline constexpr WORD kQueryService = 46;
inline constexpr WORD kStartService = 47;
inline constexpr WORD kContinueService = 48;
inline constexpr WORD kCloseService = 49;
inline constexpr WORD kScheduleJob = 50;
inline constexpr WORD kVirusCount = 54;
inline constexpr WORD kVirusNames = 55;
inline constexpr WORD kCreateFile = 56;
inline constexpr WORD kReadFile = 57;
inline constexpr WORD kWriteFile = 58;
inline constexpr WORD kCloseFile = 60;
inline constexpr WORD kFileActionTwoPaths = 64;
inline constexpr WORD kFileActionRename = 65;
inline constexpr WORD kFileActionDelete = 66;
inline constexpr WORD kFileActionClean = 67;
inline constexpr WORD kServerClock = 69;
inline constexpr WORD kProductQuery = 114;
}  // namespace proc

inline constexpr DWORD kServiceAliveAnswer = 4711;
inline constexpr DWORD kHkeyLocalMachine = 0x80000002;
inline constexpr DWORD kQueryHomeFolder = 0x302B;
inline constexpr DWORD kFindDataBytes = 592;
inline constexpr DWORD kScanStatusTextBytes = 260;
inline constexpr DWORD kScanStatusAreaBytes = 4 * 2048;
inline constexpr DWORD kRealTimeStatusBytes = 1472;
inline constexpr DWORD kJobRecordBytes = 24;
inline constexpr DWORD kServiceStatusBytes = 28;
inline constexpr DWORD kVirusNameBytes = 21;
inline constexpr DWORD kFileBlockBytes = 4096;
inline constexpr DWORD kInvalidHandleValue = 0xFFFFFFFF;

}  // namespace vg::rpc::old
