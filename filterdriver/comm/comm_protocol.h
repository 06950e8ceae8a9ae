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
inline constexpr DWORD kRequestReadSectors = 90000;
inline constexpr DWORD kRequestBootData = 90001;
inline constexpr DWORD kRequestDiskTable = 90002;
// Object requests (the object block, 44 bytes: status first, then the code).
inline constexpr DWORD kObjectQuery = 100000;
inline constexpr DWORD kObjectQueryWithDiskTable = 100001;
inline constexpr DWORD kObjectQuerySecond = 100002;
inline constexpr DWORD kObjectPathQuery = 100003;
inline constexpr DWORD kObjectPathTest = 100004;
inline constexpr DWORD kObjectSet = 100005;
inline constexpr DWORD kObjectRead = 100006;

namespace object_block {
inline constexpr DWORD kStatus = 0;
inline constexpr DWORD kCode = 4;
inline constexpr DWORD kId = 8;           // 100003: the selector
inline constexpr DWORD kDiskTable = 12;   // address: a 358-byte disk table (100001)
inline constexpr DWORD kPath = 16;        // address: path text (100003, 100004); 100006 the buffer
inline constexpr DWORD kPathLength = 20;  // bytes with the terminator; 100006 the buffer's size
inline constexpr DWORD kResult = 24;      // address: the caller's result word
inline constexpr DWORD kFirst = 28;       // 100003 a, 100005 a
inline constexpr DWORD kZero = 32;
inline constexpr DWORD kSecond = 36;      // 100003 b, 100005 b
inline constexpr DWORD kParameters = 40;  // address: 16 bytes, up to three words and a zero
}  // namespace object_block
inline constexpr DWORD kObjectParameterBytes = 16;
// The longest path of a path request, in characters without the terminator.
inline constexpr DWORD kObjectMaxPathChars = 255;
// The longest command line 100006 hands over.
inline constexpr DWORD kObjectMaxReadBytes = 64u << 10;

// File requests (the file block, 76 bytes). An open file travels as a descriptor beside the block
// (SCM_RIGHTS): the driver hands the caller the descriptor of what it opened, and the caller sends
// its descriptor with each request on an open file; the handle word carries the caller's number.
inline constexpr DWORD kFileFindFirstNt = 10000;
inline constexpr DWORD kFileFindNextNt = 10001;
inline constexpr DWORD kFileFindClose = 10002;
inline constexpr DWORD kFileOpenNt = 10003;
inline constexpr DWORD kFileOpen = 10004;
inline constexpr DWORD kFileRead = 10005;
inline constexpr DWORD kFileDeleteByHandle = 10006;
inline constexpr DWORD kFileQuerySize = 10007;
inline constexpr DWORD kFileSetPointer = 10008;
inline constexpr DWORD kFileFindFirst = 10009;
inline constexpr DWORD kFileFindNext = 10010;
inline constexpr DWORD kFileReadAlt = 10011;
inline constexpr DWORD kFileDeleteByName = 10012;
inline constexpr DWORD kFileQueryInformation = 10013;
inline constexpr DWORD kFileWrite = 10015;
inline constexpr DWORD kFileQueryInformationAlt = 10016;
inline constexpr DWORD kFileInformationRequest = 10017;
inline constexpr DWORD kFileOpenEx = 10018;

// Words of the file block.
namespace file_block {
inline constexpr DWORD kCode = 0;
inline constexpr DWORD kStatus = 4;
inline constexpr DWORD kHandle = 8;
inline constexpr DWORD kPath = 12;           // address: path or folder text
inline constexpr DWORD kSecond = 16;         // address: second path buffer, or the name pattern
inline constexpr DWORD kPathLength = 20;     // bytes
inline constexpr DWORD kWord24 = 24;         // second buffer's or pattern's size; high 32 bits
inline constexpr DWORD kWord28 = 28;         // result area's size; low 32 bits
inline constexpr DWORD kOpenMarker = 32;     // opens: 1
inline constexpr DWORD kAccess = 36;
inline constexpr DWORD kShare = 40;
inline constexpr DWORD kWord44 = 44;         // disposition, byte count, move method
inline constexpr DWORD kWord48 = 48;         // create options, bytes moved, new position high
inline constexpr DWORD kWord52 = 52;         // attributes, information class, new position low
inline constexpr DWORD kResult60 = 60;
inline constexpr DWORD kResult64 = 64;
inline constexpr DWORD kResult68 = 68;
inline constexpr DWORD kData = 72;           // address: data buffer or search result area
}  // namespace file_block

// The most bytes one read or write request moves; the library splits larger writes.
inline constexpr DWORD kMaxFileTransfer = 0x300000;
// The most searches one session keeps open (a find-first beyond: insufficient resources).
inline constexpr std::size_t kMaxOpenSearches = 64;

// NT create dispositions and options that the file requests use.
inline constexpr DWORD kNtFileSupersede = 0;
inline constexpr DWORD kNtFileOpen = 1;
inline constexpr DWORD kNtFileCreate = 2;
inline constexpr DWORD kNtFileOpenIf = 3;
inline constexpr DWORD kNtFileOverwrite = 4;
inline constexpr DWORD kNtFileOverwriteIf = 5;
inline constexpr DWORD kNtDirectoryFile = 0x1;
inline constexpr DWORD kNtNonDirectoryFile = 0x40;
inline constexpr DWORD kNtCompleteIfOplocked = 0x100;
inline constexpr DWORD kNtDeleteOnClose = 0x1000;
inline constexpr DWORD kNtOpenReparsePoint = 0x200000;

// The search result: FILE_BOTH_DIR_INFORMATION (its published layout) up to the name.
inline constexpr DWORD kDirInfoNameOffset = 94;
inline constexpr DWORD kFindNextResultSize = 696;

// Registry requests (the registry block, 100 bytes). Keys opened through the driver are the
// caller's session's, by number; 11001 closes one.
inline constexpr DWORD kRegCreateKey = 11000;
inline constexpr DWORD kRegCloseKey = 11001;
inline constexpr DWORD kRegEnumKey = 11002;
inline constexpr DWORD kRegEnumValue = 11003;
inline constexpr DWORD kRegQueryValue = 11004;
inline constexpr DWORD kRegDeleteKey = 11005;
inline constexpr DWORD kRegDeleteValue = 11006;
inline constexpr DWORD kRegQueryKey = 11008;
inline constexpr DWORD kRegSetValue = 11009;
inline constexpr DWORD kRegOpenKey = 11010;

namespace registry_block {
inline constexpr DWORD kCode = 0;
inline constexpr DWORD kStatus = 4;
inline constexpr DWORD kKey = 8;
inline constexpr DWORD kParent = 12;
inline constexpr DWORD kName = 16;          // address: key path or value name
inline constexpr DWORD kCreateOptions = 20;
inline constexpr DWORD kRelative = 24;
inline constexpr DWORD kAccess = 28;
inline constexpr DWORD kIndex = 32;
inline constexpr DWORD kType = 36;
inline constexpr DWORD kCreateMarker = 40;
inline constexpr DWORD kNameLength = 44;    // bytes
inline constexpr DWORD kBufferSize = 48;
inline constexpr DWORD kDisposition = 52;
inline constexpr DWORD kSecurityLength = 56;
inline constexpr DWORD kSecurity = 60;
inline constexpr DWORD kResult64 = 64;
inline constexpr DWORD kResult68 = 68;
inline constexpr DWORD kBuffer = 72;        // address: path, result buffer or data
}  // namespace registry_block
// The most keys one session keeps open through the driver.
inline constexpr std::size_t kMaxOpenKeys = 1024;

// The disk block of a sector read (90000), packed.
namespace disk_block {
inline constexpr DWORD kSize = 0;
inline constexpr DWORD kCode = 4;
inline constexpr DWORD kStatus = 8;
inline constexpr DWORD kDiskId = 12;
inline constexpr DWORD kOne = 16;            // one byte
inline constexpr DWORD kFirstSector = 17;
inline constexpr DWORD kBuffer = 21;         // address
inline constexpr DWORD kByteCount = 25;
inline constexpr DWORD kBytesPerSector = 29;
inline constexpr DWORD kSectorCount = 33;
}  // namespace disk_block
// The most bytes one sector read moves.
inline constexpr DWORD kMaxSectorRead = 2u << 20;

#pragma pack(push, 1)
// One drive slot of the disk table: a mounted block device. The slot's letter is 'A' + its index;
// the last word is the mounted device's number (major << 20 | minor), by which a file's volume is
// found.
struct DiskDriveEntry {
  BYTE letter;
  DWORD diskId;  // the whole disk's device number (major << 20 | minor); 0 = no entry
  DWORD bytesPerSector;
  DWORD volumeDevice;
};
static_assert(sizeof(DiskDriveEntry) == 13);
inline constexpr std::size_t kDiskDriveSlots = 26;
// The disk table (request 90002).
struct DiskTableBlock {
  DWORD size;
  DWORD code;
  DWORD status;
  DWORD bootDiskId;
  DWORD bootSectorSize;
  DiskDriveEntry drives[kDiskDriveSlots];
};
static_assert(sizeof(DiskTableBlock) == 358);
#pragma pack(pop)

// A device number in the table's form.
constexpr DWORD diskDeviceId(unsigned major, unsigned minor) {
  return (static_cast<DWORD>(major) << 20) | (minor & 0xFFFFFu);
}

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
inline constexpr DWORD kStatusReparse = 0x00000104u;
inline constexpr DWORD kStatusOplockBreakInProgress = 0x00000108u;
inline constexpr DWORD kStatusNoMoreEntries = 0x8000001Au;
inline constexpr DWORD kStatusInvalidInfoClass = 0xC0000003u;
inline constexpr DWORD kStatusInfoLengthMismatch = 0xC0000004u;
inline constexpr DWORD kStatusObjectNameInvalid = 0xC0000033u;
inline constexpr DWORD kStatusDiskFull = 0xC000007Fu;
inline constexpr DWORD kStatusOplockNotGranted = 0xC00000E2u;
inline constexpr DWORD kStatusNameTooLong = 0xC0000106u;
inline constexpr DWORD kStatusKeyDeleted = 0xC000017Cu;
inline constexpr DWORD kStatusIoDeviceError = 0xC0000185u;
inline constexpr DWORD kStatusDeviceNotReady = 0xC00000A3u;

// A negative status word (a warning or an error).
constexpr bool statusNegative(DWORD status) {
  return (status & 0x80000000u) != 0;
}

}  // namespace vg::filterdriver::comm
