// The node link's wire records: the package header and the fixed-size payload records.
#pragma once

#include <cstddef>

#include "platform/core/types.h"

namespace vg::nodelink {

// Opens every package.
inline constexpr DWORD CMD_CHECK_ID = 0x87654321u;

// Request and event codes the node link library itself sends or looks at.
inline constexpr DWORD CMD_PING = 0x0001;
inline constexpr DWORD CMD_REGISTER_CONSOLE = 0x0002;
inline constexpr DWORD CMD_UNREGISTER_CONSOLE = 0x0003;
inline constexpr DWORD CMD_GET_AGENT_LISTEN_IPXADDR = 0x000D;
inline constexpr DWORD CMD_GET_AGENT_LISTEN_TCPADDR = 0x001A;
inline constexpr DWORD CMD_GET_ALL_DOMAINNAME = 0x1001;
inline constexpr DWORD CMD_GET_ALL_SERVERNAME = 0x1002;
inline constexpr DWORD CMD_GET_DOMAIN_NUMBER = 0x1004;
inline constexpr DWORD CMD_CREATE_DOMAIN = 0x100A;
inline constexpr DWORD CMD_ADD_SERVER = 0x100B;
inline constexpr DWORD CMD_DELETE_SERVER = 0x100C;
inline constexpr DWORD CMD_REMOVE_SERVER = 0x1010;
inline constexpr DWORD CMD_ADD_SERVER_BY_ADDRESS_PROTO = 0x1012;
inline constexpr DWORD CMD_ADD_SERVER_EX = 0x1021;
inline constexpr DWORD CMD_SET_TASK_RunStatisticInfo = 0x9027;
inline constexpr DWORD CMD_GET_TASK_RunStatisticInfo = 0x9028;
inline constexpr DWORD CMD_EVENT_BACK_AGENT_AVAILABLE = 0x8012;

// Opens every discovery datagram.
inline constexpr DWORD kAgentSearchMagic = 0x12345678u;

// Sizes of the opaque blocks some requests carry (their layouts belong to their owners).
inline constexpr std::size_t kExtendedServerRecordSize = 640;
inline constexpr std::size_t kAddressProtocolRecordSize = 52;
inline constexpr std::size_t kTaskRunStatisticInfoSize = 3456;
// The wide text block that follows the header of a registration reply.
inline constexpr std::size_t kRegistrationReplySize = 104;

// The 28-byte header of every package: seven little-endian 32-bit words. TotalSize counts the
// header; payload blocks follow it back to back.
struct structCommandHeader {
  DWORD CheckID;
  DWORD Command;
  DWORD Result;
  DWORD Count;
  DWORD TotalSize;
  DWORD CallbackPort;
  DWORD Reserved;
};
static_assert(sizeof(structCommandHeader) == 28);
static_assert(offsetof(structCommandHeader, Command) == 4);
static_assert(offsetof(structCommandHeader, Result) == 8);
static_assert(offsetof(structCommandHeader, Count) == 12);
static_assert(offsetof(structCommandHeader, TotalSize) == 16);
static_assert(offsetof(structCommandHeader, CallbackPort) == 20);
static_assert(offsetof(structCommandHeader, Reserved) == 24);

inline constexpr std::size_t kHeaderSize = sizeof(structCommandHeader);

// Server types of a server record.
inline constexpr BYTE kServerTypeWindows = 0;
inline constexpr BYTE kServerTypeOtherOsSpx = 1;
inline constexpr BYTE kServerTypeInformationServer = 2;
inline constexpr BYTE kServerTypeOtherOsTcp = 3;

// A server or domain name record. A name that fills its 52 bytes has no terminating zero.
// Server records use ServerType (and three zero bytes); domain records use dwServerCount in the
// same four bytes: the request code tells which form is meant.
struct structServerName {
  char szServerName[52];
  union {
    struct {
      BYTE ServerType;
      BYTE Zero[3];
    };
    DWORD dwServerCount;
  };
};
static_assert(sizeof(structServerName) == 56);
static_assert(offsetof(structServerName, ServerType) == 52);
static_assert(offsetof(structServerName, dwServerCount) == 52);

// Console types of a registration.
inline constexpr DWORD kConsoleTypeInteractive = 0;
inline constexpr DWORD kConsoleTypeProgram = 1;
inline constexpr DWORD kConsoleTypePasswordLogOn = 2;

// The payload of the register (2) and unregister (3) requests. The unregister record carries only
// the computer name and the callback port.
struct structConsoleRegistration {
  char szComputerName[52];
  BYTE Reserved[16];
  DWORD dwCallbackPort;
  DWORD dwConsoleType;
  WCHAR wszPassword[130];  // at most 128 characters, the rest zero
};
static_assert(sizeof(structConsoleRegistration) == 336);
static_assert(offsetof(structConsoleRegistration, Reserved) == 52);
static_assert(offsetof(structConsoleRegistration, dwCallbackPort) == 68);
static_assert(offsetof(structConsoleRegistration, dwConsoleType) == 72);
static_assert(offsetof(structConsoleRegistration, wszPassword) == 76);

inline constexpr std::size_t kMaxPasswordChars = 128;

// The UDP discovery datagram, both ways. Accepted only when exactly 112 bytes long and opened by
// kAgentSearchMagic.
struct structAgentSearchPacket {
  DWORD dwMagic;
  char szComputerName[52];
  char szHostName[32];
  char szIPAddress[16];
  DWORD dwListenPort;
  DWORD Reserved;
};
static_assert(sizeof(structAgentSearchPacket) == 112);
static_assert(offsetof(structAgentSearchPacket, szComputerName) == 4);
static_assert(offsetof(structAgentSearchPacket, szHostName) == 56);
static_assert(offsetof(structAgentSearchPacket, szIPAddress) == 88);
static_assert(offsetof(structAgentSearchPacket, dwListenPort) == 104);
static_assert(offsetof(structAgentSearchPacket, Reserved) == 108);

// The payload of CMD_EVENT_BACK_AGENT_AVAILABLE: an information server announcing itself.
// szIPAddress is zero on the wire; the receiving node link fills in the sender's address.
struct structAgentAvailable {
  char szComputerName[52];
  char szHostName[32];
  char szIPAddress[16];
  DWORD dwListenPort;
};
static_assert(sizeof(structAgentAvailable) == 104);
static_assert(offsetof(structAgentAvailable, szHostName) == 52);
static_assert(offsetof(structAgentAvailable, szIPAddress) == 84);
static_assert(offsetof(structAgentAvailable, dwListenPort) == 100);

// Where szIPAddress of an announcement lies in its package, and the package size that holds it.
inline constexpr std::size_t kAgentAvailableAddressOffset =
    kHeaderSize + offsetof(structAgentAvailable, szIPAddress);
inline constexpr std::size_t kAgentAvailablePackageSize =
    kHeaderSize + sizeof(structAgentAvailable);
static_assert(kAgentAvailableAddressOffset == 112 && kAgentAvailablePackageSize == 132);

// One discovery result kept by the library.
struct CAgentInfo {
  char szComputerName[52];
  char szHostName[32];
  char szIPAddress[16];
  DWORD dwListenPort;
};

}  // namespace vg::nodelink
