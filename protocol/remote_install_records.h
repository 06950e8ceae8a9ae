// The remote-install request records a console or the remote install tool sends and the
// information server reads: the install record of CMD_REMOTE_INSTALL_VGLR and the service account
// record of CMD_SET_SVC_IMPERSONATE_USER.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vg::protocol {

// CMD_REMOTE_INSTALL_VGLR (828 bytes, little-endian). Bytes 0 to 659 go on to the installing
// scan server; the information server writes its own console reference from 496 before that.
struct RemoteInstallRecord {
  char16_t TargetName[48];      // 0: the target computer, 47 characters and the terminator
  std::uint8_t Zero1[64];       // 96
  char16_t DriveLetter;         // 160: the install drive (here: the first letter of its choice)
  char16_t UserName[37];        // 162: the administrator, 36 characters and the terminator
  char16_t Password[128];       // 236: the administrator's password as wide CryptText
  std::uint32_t LanguageId;     // 492: the tool's system default language
  std::uint8_t ConsoleArea[32]; // 496: the information server's console reference (address)
  std::uint32_t ConsolePort;    // 528: its callback port (written by the information server)
  char InstallKey[128];         // 532: the new server's pairing key, returned by the installer
  std::uint8_t NewServer[56];   // 660: the target as a server record, type 0
  std::uint8_t Installer[56];   // 716: the source scan server as a server record, type 0
  std::uint8_t Domain[56];      // 772: the receiving domain as a domain record ("Default", 0)
};
static_assert(sizeof(RemoteInstallRecord) == 828);
static_assert(offsetof(RemoteInstallRecord, Zero1) == 96);
static_assert(offsetof(RemoteInstallRecord, DriveLetter) == 160);
static_assert(offsetof(RemoteInstallRecord, UserName) == 162);
static_assert(offsetof(RemoteInstallRecord, Password) == 236);
static_assert(offsetof(RemoteInstallRecord, LanguageId) == 492);
static_assert(offsetof(RemoteInstallRecord, ConsoleArea) == 496);
static_assert(offsetof(RemoteInstallRecord, ConsolePort) == 528);
static_assert(offsetof(RemoteInstallRecord, InstallKey) == 532);
static_assert(offsetof(RemoteInstallRecord, NewServer) == 660);
static_assert(offsetof(RemoteInstallRecord, Installer) == 716);
static_assert(offsetof(RemoteInstallRecord, Domain) == 772);

// The bytes of the install record that go on to the installing scan server.
inline constexpr std::size_t kRemoteInstallRelayedSize = offsetof(RemoteInstallRecord, NewServer);
static_assert(kRemoteInstallRelayedSize == 660);

// CMD_SET_SVC_IMPERSONATE_USER's second block (330 bytes, zero-filled). The information server
// reads the name in 37 characters.
struct ServiceAccountRecord {
  char16_t UserName[37];  // 0
  char16_t Password[128]; // 74: wide CryptText
};
static_assert(sizeof(ServiceAccountRecord) == 330);
static_assert(offsetof(ServiceAccountRecord, Password) == 74);

// Name characters the tool writes, terminator included.
inline constexpr std::size_t kInstallTargetChars = 47;
inline constexpr std::size_t kInstallUserChars = 36;

}  // namespace vg::protocol
