// The records of remote operations (installing scan servers, upgrading them, moving the
// information server) and of the service account, as consoles send them and the information
// server reads them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nodelink/records.h"

namespace vg::protocol {

// The request of installing a scan server (0x11007), upgrading one (0x11008) and moving the
// information server (0xC001). Zero-filled first; texts are cut, never overrun.
struct AgentMoveRequest {
  char16_t TargetName[48];  // install and upgrade: the target's name (at most 47)
  std::uint8_t Reserved1[64];
  char16_t Drive;            // the letter of the default drive ("C" of "C:"); zero to upgrade
  char16_t Account[37];      // "domain\user" or the user alone (at most 36)
  char16_t Password[128];    // CryptText of the password (at most 127 plain characters)
  std::uint32_t LanguageId;  // the console system's default language
  std::uint8_t ConsoleArea[32];  // the information server's console reference (written by it)
  std::uint32_t ConsolePort;     // its callback port (written by the information server)
  char InstallKey[128];          // the new server's pairing key, returned by the installer
  nodelink::structServerName Target;  // the target's (or the move destination's) name record
  nodelink::structServerName Source;  // the source server's name record (zero for a move)
  char Domain[56];                    // the domain the target joins ("Default" for a move)
};
static_assert(sizeof(AgentMoveRequest) == 828);
// The bytes of an install request that go on to the installing scan server.
inline constexpr std::size_t kRemoteInstallRelayedSize = offsetof(AgentMoveRequest, Target);
// Name characters an installing tool writes, terminator excluded.
inline constexpr std::size_t kInstallTargetChars = 47;
inline constexpr std::size_t kInstallUserChars = 36;
static_assert(offsetof(AgentMoveRequest, Reserved1) == 96);
static_assert(offsetof(AgentMoveRequest, Drive) == 160);
static_assert(offsetof(AgentMoveRequest, Account) == 162);
static_assert(offsetof(AgentMoveRequest, Password) == 236);
static_assert(offsetof(AgentMoveRequest, LanguageId) == 492);
static_assert(offsetof(AgentMoveRequest, ConsoleArea) == 496);
static_assert(offsetof(AgentMoveRequest, ConsolePort) == 528);
static_assert(offsetof(AgentMoveRequest, InstallKey) == 532);
static_assert(offsetof(AgentMoveRequest, Target) == 660);
static_assert(offsetof(AgentMoveRequest, Source) == 716);
static_assert(offsetof(AgentMoveRequest, Domain) == 772);

// The request of installing an other-OS server (0x1100D). Zero-filled first; narrow texts.
struct OtherOSInstallRequest {
  nodelink::structServerName Target;  // type byte 1 over IPX, 3 over IP
  nodelink::structServerName Domain;
  std::uint8_t Reserved1[32];
  char Volume[16];          // at most 15
  char Account[290];        // at most 289
  char Password[128];       // CryptText, at most 127
  char UnloadPassword[130];  // CryptText, at most 127
  std::uint32_t LanguageId;
  std::uint8_t Reserved2[20];
  nodelink::structServerName TargetAgain;
  nodelink::structServerName Source;
  nodelink::structServerName DomainAgain;
};
static_assert(sizeof(OtherOSInstallRequest) == 900);
static_assert(offsetof(OtherOSInstallRequest, Domain) == 56);
static_assert(offsetof(OtherOSInstallRequest, Reserved1) == 112);
static_assert(offsetof(OtherOSInstallRequest, Volume) == 144);
static_assert(offsetof(OtherOSInstallRequest, Account) == 160);
static_assert(offsetof(OtherOSInstallRequest, Password) == 450);
static_assert(offsetof(OtherOSInstallRequest, UnloadPassword) == 578);
static_assert(offsetof(OtherOSInstallRequest, LanguageId) == 708);
static_assert(offsetof(OtherOSInstallRequest, Reserved2) == 712);
static_assert(offsetof(OtherOSInstallRequest, TargetAgain) == 732);
static_assert(offsetof(OtherOSInstallRequest, Source) == 788);
static_assert(offsetof(OtherOSInstallRequest, DomainAgain) == 844);

// One target of a remote operation as the console keeps it: its result (0 until done and on
// success, else the failure code) and its request.
struct RemoteOperationEntry {
  std::uint32_t Result;
  union {
    AgentMoveRequest agent;
    OtherOSInstallRequest otherOs;
  };
};
static_assert(sizeof(RemoteOperationEntry) == 904);
static_assert(offsetof(RemoteOperationEntry, agent) == 4);
static_assert(offsetof(RemoteOperationEntry, otherOs) == 4);

// An upgrade skipped the old information server itself.
inline constexpr std::uint32_t kResultUpgradeSkipped = 0x88888888u;

// The service logon account the information server needs for network work (0x1100A, 0x1100B).
struct ServiceAccountBlock {
  char16_t UserName[37];   // at most 23
  char16_t Password[128];  // CryptText with its terminator
};
static_assert(sizeof(ServiceAccountBlock) == 330);
static_assert(offsetof(ServiceAccountBlock, Password) == 74);

}  // namespace vg::protocol
