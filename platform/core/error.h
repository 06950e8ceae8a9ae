// 32-bit result codes used across module boundaries, the errno mapping and the thread's last error.
#pragma once

#include "platform/core/types.h"

namespace vg::err {

// Success and the Win32 numbers that the system passes through.
inline constexpr DWORD kSuccess = 0;
// These values cross module boundaries as plain numbers, so they must keep their Win32 values. The
// list is not fully sorted (54 follows 64, for example), and the compiler accepts two names for
// one number, so search the list before adding to it.
inline constexpr DWORD kInvalidFunction = 1;
// Also what the settings getters report when a needed value is not stored.
inline constexpr DWORD kFileNotFound = 2;
// fromErrno gives this for ENOTDIR only. A missing directory inside a path is ENOENT on POSIX
// systems and so arrives as kFileNotFound.
inline constexpr DWORD kPathNotFound = 3;
// Covers both the process limit (EMFILE) and the system-wide one (ENFILE).
inline constexpr DWORD kTooManyOpenFiles = 4;
inline constexpr DWORD kAccessDenied = 5;
// Besides EBADF, fromErrno gives this for ESRCH and ECHILD, where a process or child does not
// exist.
inline constexpr DWORD kInvalidHandle = 6;
// ENOMEM maps here, not to kOutOfMemory.
inline constexpr DWORD kNotEnoughMemory = 8;
inline constexpr DWORD kBadFormat = 11;
inline constexpr DWORD kInvalidData = 13;
inline constexpr DWORD kOutOfMemory = 14;
// fromErrno does not produce this: a move across file systems (EXDEV) comes back as kNotSupported.
inline constexpr DWORD kNotSameDevice = 17;
inline constexpr DWORD kNoMoreFiles = 18;
inline constexpr DWORD kWriteProtect = 19;
inline constexpr DWORD kNotReady = 21;
inline constexpr DWORD kBadCommand = 22;
inline constexpr DWORD kCrc = 23;
inline constexpr DWORD kWriteFault = 29;
inline constexpr DWORD kReadFault = 30;
// Stands for EIO and also for every errno without an entry in the file table, so by itself it says
// little about the cause.
inline constexpr DWORD kGenFailure = 31;
inline constexpr DWORD kSharingViolation = 32;
// EAGAIN from a file operation; the same errno from a socket becomes kWsaWouldBlock.
inline constexpr DWORD kLockViolation = 33;
inline constexpr DWORD kHandleEof = 38;
// fromErrno reports a full disk as kDiskFull (112), never as this code.
inline constexpr DWORD kHandleDiskFull = 39;
inline constexpr DWORD kNotSupported = 50;
inline constexpr DWORD kBadNetPath = 53;
inline constexpr DWORD kNetNameDeleted = 64;
inline constexpr DWORD kNetworkBusy = 54;
inline constexpr DWORD kUnexpectedNetworkError = 59;
inline constexpr DWORD kBadNetName = 67;
// EEXIST maps to kAlreadyExists (183), so code that tests the result of fromErrno for an existing
// file must compare with that one.
inline constexpr DWORD kFileExists = 80;
// fromErrno gives this for ELOOP, too many symbolic links in a path.
inline constexpr DWORD kCannotMake = 82;
inline constexpr DWORD kInvalidPassword = 86;
// Comes from EINVAL, and from the settings setters for a text that leaves no room for its
// terminator.
inline constexpr DWORD kInvalidParameter = 87;
// EPIPE outside sockets; wsaFromErrno turns the same errno into kWsaConnReset.
inline constexpr DWORD kBrokenPipe = 109;
inline constexpr DWORD kOpenFailed = 110;
inline constexpr DWORD kBufferOverflow = 111;
inline constexpr DWORD kDiskFull = 112;
inline constexpr DWORD kCallNotImplemented = 120;
inline constexpr DWORD kSemTimeout = 121;
inline constexpr DWORD kInsufficientBuffer = 122;
inline constexpr DWORD kInvalidName = 123;
inline constexpr DWORD kModNotFound = 126;
inline constexpr DWORD kProcNotFound = 127;
inline constexpr DWORD kNegativeSeek = 131;
inline constexpr DWORD kDirNotEmpty = 145;
inline constexpr DWORD kBadPathname = 161;
inline constexpr DWORD kBusy = 170;
inline constexpr DWORD kAlreadyExists = 183;
inline constexpr DWORD kEnvVarNotFound = 203;
inline constexpr DWORD kFilenameExcedRange = 206;
inline constexpr DWORD kBadExeFormat = 193;
// The stored value is larger than the field it is read into, such as a server list of 8,196 bytes
// for a field of 8,194.
inline constexpr DWORD kMoreData = 234;
// ETIMEDOUT maps here, not to kSemTimeout or kTimeout, so a check for one of those misses it.
inline constexpr DWORD kWaitTimeout = 258;
inline constexpr DWORD kNoMoreItems = 259;
inline constexpr DWORD kDirectory = 267;
inline constexpr DWORD kNotOwner = 288;
inline constexpr DWORD kTooManyPosts = 298;
inline constexpr DWORD kPartialCopy = 299;
inline constexpr DWORD kInvalidAddress = 487;
inline constexpr DWORD kArithmeticOverflow = 534;
inline constexpr DWORD kPipeConnected = 535;
inline constexpr DWORD kOperationAborted = 995;
inline constexpr DWORD kIoIncomplete = 996;
inline constexpr DWORD kIoPending = 997;
inline constexpr DWORD kNoaccess = 998;
inline constexpr DWORD kBadDb = 1009;
inline constexpr DWORD kBadKey = 1010;
inline constexpr DWORD kCantOpen = 1011;
inline constexpr DWORD kCantRead = 1012;
inline constexpr DWORD kCantWrite = 1013;
inline constexpr DWORD kRegistryIoFailed = 1016;
inline constexpr DWORD kKeyDeleted = 1018;
inline constexpr DWORD kDependentServicesRunning = 1051;
inline constexpr DWORD kInvalidServiceControl = 1052;
inline constexpr DWORD kServiceRequestTimeout = 1053;
inline constexpr DWORD kServiceAlreadyRunning = 1056;
inline constexpr DWORD kServiceDisabled = 1058;
inline constexpr DWORD kCircularDependency = 1059;
inline constexpr DWORD kServiceDoesNotExist = 1060;
inline constexpr DWORD kServiceCannotAcceptCtrl = 1061;
inline constexpr DWORD kServiceNotActive = 1062;
inline constexpr DWORD kFailedServiceControllerConnect = 1063;
inline constexpr DWORD kServiceSpecificError = 1066;
inline constexpr DWORD kProcessAborted = 1067;
inline constexpr DWORD kServiceDependencyFail = 1068;
inline constexpr DWORD kServiceMarkedForDelete = 1072;
inline constexpr DWORD kServiceExists = 1073;
inline constexpr DWORD kServiceDependencyDeleted = 1075;
inline constexpr DWORD kNoUnicodeTranslation = 1113;
inline constexpr DWORD kDllInitFailed = 1114;
inline constexpr DWORD kNotFound = 1168;
inline constexpr DWORD kInvalidComputerName = 1210;
inline constexpr DWORD kSessionCredentialConflict = 1219;
inline constexpr DWORD kCancelled = 1223;
// fromErrno's answer for ECONNREFUSED; through wsaFromErrno the same failure is kWsaConnRefused
// (10061).
inline constexpr DWORD kConnectionRefused = 1225;
inline constexpr DWORD kUnknownRevision = 1305;
inline constexpr DWORD kInvalidOwner = 1307;
inline constexpr DWORD kNoSuchUser = 1317;
inline constexpr DWORD kLogonFailure = 1326;
inline constexpr DWORD kNoneMapped = 1332;
inline constexpr DWORD kNoSuchDomain = 1355;
inline constexpr DWORD kNoLogonServers = 1311;
inline constexpr DWORD kPasswordExpired = 1330;
inline constexpr DWORD kLogonTypeNotGranted = 1385;
inline constexpr DWORD kAccountExpired = 1793;
inline constexpr DWORD kNotConnected = 2250;
inline constexpr DWORD kPrivilegeNotHeld = 1314;
inline constexpr DWORD kNoToken = 1008;
inline constexpr DWORD kResourceDataNotFound = 1812;
inline constexpr DWORD kResourceLangNotFound = 1815;
inline constexpr DWORD kMrMidNotFound = 317;
inline constexpr DWORD kInvalidThreadId = 1444;
inline constexpr DWORD kTimeout = 1460;
inline constexpr DWORD kRpcInvalidBinding = 1702;
inline constexpr DWORD kRpcServerUnavailable = 1722;
inline constexpr DWORD kRpcCallFailed = 1726;
inline constexpr DWORD kRpcProtocolError = 1728;
inline constexpr DWORD kRpcUnknownIf = 1717;
inline constexpr DWORD kRpcProcnumOutOfRange = 1745;
inline constexpr DWORD kRpcNoEndpointFound = 1708;
inline constexpr DWORD kRpcAlreadyListening = 1713;
inline constexpr DWORD kRpcBadStubData = 1783;
inline constexpr DWORD kRpcNoBindings = 1718;
inline constexpr DWORD kRpcNullRefPointer = 1780;
inline constexpr DWORD kRpcCallCancelled = 1818;
inline constexpr DWORD kRpcSendIncomplete = 1913;
// The operation is not supported; also the scan server's answer to a request code it does not know.
inline constexpr DWORD kRpcCannotSupport = 1764;
inline constexpr DWORD kRpcNotListening = 1715;
inline constexpr DWORD kRpcWrongKindOfBinding = 1701;
inline constexpr DWORD kRpcStringTooLong = 1743;
inline constexpr DWORD kRpcCallFailedDne = 1727;
inline constexpr DWORD kInvalidState = 5023;
inline constexpr DWORD kInvalidSid = 1337;
inline constexpr DWORD kRpcTransportFailure = 6118;

// Winsock numbers.
inline constexpr DWORD kWsaInterrupted = 10004;
// Winsock numbers are 10000 plus the BSD error number, which often differs from the Linux one:
// ECONNREFUSED is 111 on Linux but 10061 here. Adding 10000 to errno would therefore be wrong, and
// the mapping needs a table.
inline constexpr DWORD kWsaBadFile = 10009;
inline constexpr DWORD kWsaAccess = 10013;
// Also the answer for a lookup whose result did not fit its buffer (EAI_OVERFLOW).
inline constexpr DWORD kWsaFault = 10014;
// Doubles as the fallback for socket errors without an entry, so it does not prove that an
// argument was bad.
inline constexpr DWORD kWsaInvalid = 10022;
inline constexpr DWORD kWsaTooManyOpen = 10024;
inline constexpr DWORD kWsaWouldBlock = 10035;
inline constexpr DWORD kWsaInProgress = 10036;
inline constexpr DWORD kWsaAlready = 10037;
inline constexpr DWORD kWsaNotSocket = 10038;
inline constexpr DWORD kWsaDestAddrRequired = 10039;
inline constexpr DWORD kWsaMessageSize = 10040;
inline constexpr DWORD kWsaProtoType = 10041;
inline constexpr DWORD kWsaNoProtoOpt = 10042;
inline constexpr DWORD kWsaProtoNotSupported = 10043;
inline constexpr DWORD kWsaOpNotSupported = 10045;
inline constexpr DWORD kWsaAfNotSupported = 10047;
inline constexpr DWORD kWsaAddrInUse = 10048;
inline constexpr DWORD kWsaAddrNotAvail = 10049;
inline constexpr DWORD kWsaNetDown = 10050;
inline constexpr DWORD kWsaNetUnreach = 10051;
inline constexpr DWORD kWsaNetReset = 10052;
inline constexpr DWORD kWsaConnAborted = 10053;
// Also covers EPIPE, so writing to a connection that is already closed looks like a reset.
inline constexpr DWORD kWsaConnReset = 10054;
// Shared by ENOBUFS, ENOMEM and the lookup's EAI_MEMORY.
inline constexpr DWORD kWsaNoBufs = 10055;
inline constexpr DWORD kWsaIsConn = 10056;
inline constexpr DWORD kWsaNotConn = 10057;
inline constexpr DWORD kWsaShutdown = 10058;
inline constexpr DWORD kWsaTimedOut = 10060;
inline constexpr DWORD kWsaConnRefused = 10061;
inline constexpr DWORD kWsaHostDown = 10064;
inline constexpr DWORD kWsaHostUnreach = 10065;
inline constexpr DWORD kWsaTypeNotFound = 10109;
// The lookup answer for an unknown name (EAI_NONAME); a temporary failure gives kWsaTryAgain
// instead, so callers can tell which one is worth repeating.
inline constexpr DWORD kWsaHostNotFound = 11001;
inline constexpr DWORD kWsaTryAgain = 11002;
// Used for EAI_FAIL and as the fallback for lookup results that are not in the table.
inline constexpr DWORD kWsaNoRecovery = 11003;
// The name exists but has no address of the wanted kind: both EAI_NODATA and EAI_ADDRFAMILY end
// here.
inline constexpr DWORD kWsaNoData = 11004;

// The product's own codes.
inline constexpr DWORD kProductBadPairingKey = 0x20120306;
// The product's codes have bit 29 (0x20000000) set, which Win32 reserves for application-defined
// errors, so they cannot collide with the system numbers above.
inline constexpr DWORD kProductBadPairingKeyLength = 0x20120307;
inline constexpr DWORD kProductKeyNotGenerated = 0x2012030C;
inline constexpr DWORD kProductBadRequestFormat = 0x20120401;
inline constexpr DWORD kProductUnrecognisedCommand = 0x20120403;
inline constexpr DWORD kProductOutOfMemory = 0x20120406;
inline constexpr DWORD kProductConsoleNotRegistered = 0x20120407;
// Results of the information server's console commands and of its stores.
inline constexpr DWORD kProductNoServerConnection = 0x20120400;
// The numbers of this group interleave with those of the group above: 0x20120405 lies between
// 0x20120403 and 0x20120406. Look through both before choosing a new one.
inline constexpr DWORD kProductServerTypeNotServed = 0x20120405;
inline constexpr DWORD kProductNotAvailable = 0x20120408;
inline constexpr DWORD kProductEmptyList = 0x2012040B;
inline constexpr DWORD kProductAgentLocked = 0x20120410;
inline constexpr DWORD kProductAgentLockRefused = 0x20120411;
inline constexpr DWORD kProductNoAgentPassword = 0x20120412;
inline constexpr DWORD kProductOtherConsoleOnline = 0x20120413;
inline constexpr DWORD kProductWrongPassword = 0x20120414;
inline constexpr DWORD kProductServerTestFailed = 0x20120426;
inline constexpr DWORD kStoreDomainExists = 0x201204B0;
inline constexpr DWORD kStoreServerExists = 0x201204B1;
inline constexpr DWORD kStoreDomainMissing = 0x201204B2;
inline constexpr DWORD kStoreServerNotFound = 0x201204B3;
inline constexpr DWORD kStoreKeyMissing = 0x201204B4;
// The store codes have gaps, here 0x201204B5 and 0x201204B6, so a number cannot be worked out from
// a name's place in the list.
inline constexpr DWORD kStoreKeyNotOpened = 0x201204B7;
inline constexpr DWORD kStoreProfileKeyFailed = 0x201204B8;
inline constexpr DWORD kStoreProfileValueFailed = 0x201204B9;
inline constexpr DWORD kStoreProfileDeleteFailed = 0x201204BB;
inline constexpr DWORD kStoreTaskExists = 0x201204BE;

// Maps an errno value to the Win32 number callers expect (file and general operations).
DWORD fromErrno(int errnoValue);
// Maps an errno value from a socket operation to its Winsock number.
DWORD wsaFromErrno(int errnoValue);
// Maps a host-lookup result (getaddrinfo/getnameinfo EAI_* value) to its Winsock number;
// EAI_SYSTEM takes `errnoValue` through wsaFromErrno.
DWORD wsaFromLookupError(int lookupError, int errnoValue);

}  // namespace vg::err

namespace vg {

// The calling thread's last error, for exports that return a boolean and leave the reason behind.
DWORD lastError();
// Affects the calling thread only. Read the value straight after the call that failed, since a
// later call on the same thread may replace it.
void setLastError(DWORD code);

// Keeps the thread's last error across a scope (tracing must not change it).
class LastErrorKeeper {
 public:
  LastErrorKeeper() : m_saved(lastError()) {}
  // Restores the saved value on every way out of the scope, early returns and exceptions included.
  // An error set inside the scope is lost, so do not put one around code whose error the caller
  // needs. It has to end on the thread that created it, because the last error belongs to a
  // thread.
  ~LastErrorKeeper() { setLastError(m_saved); }
  // A copy would restore the old value a second time when it ended, wiping out an error set in the
  // meantime.
  LastErrorKeeper(const LastErrorKeeper&) = delete;
  LastErrorKeeper& operator=(const LastErrorKeeper&) = delete;

 private:
  DWORD m_saved;
};

}  // namespace vg
