// The records that the communication driver (vgcommd) and the engine's driver-communication
// library exchange over the device "\\.\Global\NVCOMM": control codes, request codes, the request
// blocks and the NT status words the driver answers with.
//
// A block is sent by value, in the layout below (little-endian), as the input and the output of
// one request (device_wire.h frames it). The words of a block that would hold an address in the
// caller's memory travel as 0 (none) or 1 (given); the bytes of each given area travel beside the
// block as a section whose slot is the byte offset of its address word, and what the driver
// writes into an area comes back the same way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core/types.h"

namespace vg::filterdriver::comm {

inline constexpr char16_t kCommDeviceName[] = u"\\\\.\\Global\\NVCOMM";
inline constexpr char16_t kBootDeviceName[] = u"\\\\.\\Global\\ZUDOD";

inline constexpr DWORD kCommDeviceType = 0x9000;

// CTL_CODE(0x9000, function, METHOD_NEITHER, FILE_READ_ACCESS).
constexpr DWORD commControlCode(DWORD function) {
  return (kCommDeviceType << 16) | (1u << 14) | (function << 2) | 3u;
}

inline constexpr DWORD kControlChannel = commControlCode(0x009);
inline constexpr DWORD kFileChannel = commControlCode(0x00A);
inline constexpr DWORD kRegistryChannel = commControlCode(0x00B);
inline constexpr DWORD kProcessChannel = commControlCode(0x018);
inline constexpr DWORD kDiskChannel = commControlCode(0x037);
inline constexpr DWORD kObjectChannel = commControlCode(0x039);
static_assert(kControlChannel == 0x90004027u);
static_assert(kFileChannel == 0x9000402Bu);
static_assert(kRegistryChannel == 0x9000402Fu);
static_assert(kProcessChannel == 0x90004063u);
static_assert(kDiskChannel == 0x900040DFu);
static_assert(kObjectChannel == 0x900040E7u);

// The boot-data request of the ZUDOD device: CTL_CODE(0x9C40, 0x904, METHOD_BUFFERED, any).
inline constexpr DWORD kBootDataControl = 0x9C402410u;
inline constexpr DWORD kBootDataRecordSize = 3738;

// Block sizes of the six channels.
inline constexpr DWORD kControlBlockSize = 24;
inline constexpr DWORD kFileBlockSize = 76;
inline constexpr DWORD kRegistryBlockSize = 100;
inline constexpr DWORD kProcessBlockSize = 44;
inline constexpr DWORD kDiskBlockSize = 358;
inline constexpr DWORD kBootDataBlockSize = 4096;  // disk request 90001
inline constexpr DWORD kObjectBlockSize = 44;

// The block size a channel takes (0 for a code that is no channel). The disk channel also takes
// the 4096-byte boot-data block.
constexpr DWORD channelBlockSize(DWORD controlCode) {
  switch (controlCode) {
    case kControlChannel: return kControlBlockSize;
    case kFileChannel: return kFileBlockSize;
    case kRegistryChannel: return kRegistryBlockSize;
    case kProcessChannel: return kProcessBlockSize;
    case kDiskChannel: return kDiskBlockSize;
    case kObjectChannel: return kObjectBlockSize;
    default: return 0;
  }
}

// Control requests.
inline constexpr DWORD kRequestHandshake = 50016;
inline constexpr DWORD kRequestCommand20 = 50020;
inline constexpr DWORD kRequestCommand22 = 50022;
inline constexpr DWORD kRequestCommand23 = 50023;
inline constexpr DWORD kRequestCommand24 = 50024;
inline constexpr DWORD kRequestCommand33 = 50033;
inline constexpr DWORD kRequestVolumeList = 50036;
inline constexpr DWORD kRequestDriverMode = 50037;
// Process request: an NT path turned into its DOS form by the driver.
inline constexpr DWORD kRequestNtPathToDos = 12001;
// Registry request: open a key (a predefined root with an empty subkey).
inline constexpr DWORD kRequestOpenKey = 11010;
// Process and system lists (control channel): a create request opens a list set in the driver
// and answers its handle in the list-handle word and its header in the result area; descriptor
// and fetch requests read it by handle and list identifier; the close request frees it.
inline constexpr DWORD kRequestProcessListsFull = 50000;
inline constexpr DWORD kRequestProcessListsClose = 50001;
inline constexpr DWORD kRequestAnsiPathLists = 50004;
inline constexpr DWORD kRequestAnsiPathListsClose = 50005;
inline constexpr DWORD kRequestListDescriptor = 50008;
inline constexpr DWORD kRequestWidePathLists = 50009;
inline constexpr DWORD kRequestWidePathListsClose = 50010;
inline constexpr DWORD kRequestProcessItems = 50013;
inline constexpr DWORD kRequestAnsiPathItems = 50014;
inline constexpr DWORD kRequestWidePathItems = 50015;
inline constexpr DWORD kRequestProcessListOne = 50018;
inline constexpr DWORD kRequestPerProcessLists = 50025;
inline constexpr DWORD kRequestPerProcessListsClose = 50026;
inline constexpr DWORD kRequestPerProcessItems = 50027;
inline constexpr DWORD kRequestNamedLists = 50028;
inline constexpr DWORD kRequestNamedListsClose = 50029;
inline constexpr DWORD kRequestNamedItems = 50032;
// Process requests: a process's control word, and objects opened for the caller.
inline constexpr DWORD kRequestProcessControl = 12000;
inline constexpr DWORD kRequestOpenProcess = 12002;
inline constexpr DWORD kRequestOpenById = 12003;
// Disk requests.
inline constexpr DWORD kRequestBootData = 90001;
inline constexpr DWORD kRequestDiskTable = 90002;

// The control block: six 32-bit words.
struct ControlBlock {
  DWORD code = 0;
  DWORD status = 0;
  DWORD size = 0;        // bytes of the result area (24 for the handshake)
  DWORD listHandle = 0;  // returned by list-creating requests (0xFFFFFFFF = none)
  DWORD argument = 0;    // list identifier, or a command's argument
  DWORD resultArea = 0;  // address word of the result area
};
static_assert(sizeof(ControlBlock) == 24);
inline constexpr DWORD kControlResultAreaOffset = 20;

// The process block of the path request 12001: code, status, ..., the address words of the NT
// path (16), of the result buffer (20) and of its length word in characters (24).
inline constexpr DWORD kProcessPathOffset = 16;
inline constexpr DWORD kProcessResultOffset = 20;
inline constexpr DWORD kProcessLengthOffset = 24;

// Where a channel's block keeps its request code and its NT status: code, then status, except the
// disk block (size word, code, status) and the object block (status, then code).
struct BlockWords {
  DWORD codeOffset;
  DWORD statusOffset;
};
constexpr BlockWords blockWords(DWORD controlCode) {
  switch (controlCode) {
    case kDiskChannel: return {4, 8};
    case kObjectChannel: return {4, 0};
    default: return {0, 4};
  }
}

// The process methods: three independent ways of finding the running processes, each one list
// of a full process set (its identifier is the method's number).
inline constexpr DWORD kProcessMethodProcDirectory = 0;  // the /proc directory
inline constexpr DWORD kProcessMethodPidProbe = 1;       // pidfd_open over the pid range
inline constexpr DWORD kProcessMethodChildLinks = 2;     // parent/child links from the roots
inline constexpr DWORD kProcessMethods = 3;

inline constexpr DWORD kMaxLists = 32;
// The most list sets one session keeps open at once (a create beyond: insufficient resources).
inline constexpr std::size_t kMaxOpenListSets = 16;

// The header of a list set (the result area of a create request).
struct ListSetHeader {
  DWORD listCount = 0;  // at most 32
  DWORD listIds[kMaxLists] = {};
  DWORD itemCounts[kMaxLists] = {};
  DWORD cursors[kMaxLists] = {};
};
static_assert(sizeof(ListSetHeader) == 388);

// A list's descriptor (request 50008). The process lists: word 0 the stamp of its gathering (a
// list gathered later has a larger stamp; the driver gathers the pid probes first, then the /proc
// directory, then the child links), word 1 the method, word 2 the number of processes, word 3
// the milliseconds the gathering took.
struct ListDescriptor {
  DWORD words[14] = {};
};
static_assert(sizeof(ListDescriptor) == 56);

inline constexpr DWORD kProcessPathChars = 361;

#pragma pack(push, 1)
// One process as the driver delivers it.
struct ProcessItem {
  DWORD parentId = 0;
  DWORD processId = 0;
  DWORD marks = 0;
  DWORD threads = 0;
  DWORD sessionId = 0;
  DWORD reserved20 = 0;
  DWORD reserved24 = 0;
  WORD reserved28 = 0;
  char16_t imagePath[kProcessPathChars] = {};  // the image file's path, terminated
};
#pragma pack(pop)
static_assert(sizeof(ProcessItem) == 752);

// Process control (12000): the process ID travels as its remainder and quotient by this divisor.
inline constexpr DWORD kProcessIdDivisor = 12000;
inline constexpr DWORD kProcessControlValueOffset = 4;
inline constexpr DWORD kProcessIdRemainderOffset = 8;
inline constexpr DWORD kProcessIdQuotientOffset = 12;
// Opening for the caller (12002, 12003).
inline constexpr DWORD kOpenAccessOffset = 28;
inline constexpr DWORD kOpenInheritOffset = 32;
inline constexpr DWORD kOpenIdOffset = 36;
inline constexpr DWORD kOpenHandleOffset = 40;

// One entry of the volume list (request 50036): the volume's NT device name and its first mount
// path without the trailing separator, 260 UTF-16 units each, terminated.
struct VolumeDeviceEntry {
  char16_t device[260];
  char16_t mountPath[260];
};
static_assert(sizeof(VolumeDeviceEntry) == 1040);

// NT status words.
inline constexpr DWORD kStatusSuccess = 0;
inline constexpr DWORD kStatusBufferOverflow = 0x80000005u;
inline constexpr DWORD kStatusNoMoreFiles = 0x80000006u;
inline constexpr DWORD kStatusUnsuccessful = 0xC0000001u;
inline constexpr DWORD kStatusNotImplemented = 0xC0000002u;
inline constexpr DWORD kStatusInvalidHandle = 0xC0000008u;
inline constexpr DWORD kStatusInvalidParameter = 0xC000000Du;
inline constexpr DWORD kStatusNoSuchFile = 0xC000000Fu;
inline constexpr DWORD kStatusInvalidDeviceRequest = 0xC0000010u;
inline constexpr DWORD kStatusEndOfFile = 0xC0000011u;
inline constexpr DWORD kStatusNoMemory = 0xC0000017u;
inline constexpr DWORD kStatusAccessDenied = 0xC0000022u;
inline constexpr DWORD kStatusBufferTooSmall = 0xC0000023u;
inline constexpr DWORD kStatusObjectNameNotFound = 0xC0000034u;
inline constexpr DWORD kStatusObjectNameCollision = 0xC0000035u;
inline constexpr DWORD kStatusObjectPathNotFound = 0xC000003Au;
inline constexpr DWORD kStatusSharingViolation = 0xC0000043u;
inline constexpr DWORD kStatusUnknownRevision = 0xC0000058u;
inline constexpr DWORD kStatusInsufficientResources = 0xC000009Au;
inline constexpr DWORD kStatusFileIsADirectory = 0xC00000BAu;
inline constexpr DWORD kStatusNotSupported = 0xC00000BBu;
inline constexpr DWORD kStatusDirectoryNotEmpty = 0xC0000101u;
inline constexpr DWORD kStatusNotADirectory = 0xC0000103u;
inline constexpr DWORD kStatusCancelled = 0xC0000120u;

// A negative status word (a warning or an error).
constexpr bool statusNegative(DWORD status) {
  return (status & 0x80000000u) != 0;
}

}  // namespace vg::filterdriver::comm
