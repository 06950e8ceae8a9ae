// Filling the install and service account records the tool sends, and the password rule that
// keeps the enciphered password inside their fields.
#pragma once

#include <string>

#include "nodelink/records.h"
#include "platform/core/types.h"
#include "protocol/remote_operation_records.h"

namespace vg::remotesetup {

// Longest password (in bytes of its UTF-8 form) whose wide CryptText fits the records'
// 128-character fields with its terminator: 18 characters plus 16 per started block of 8.
inline constexpr std::size_t kMaxInstallPasswordBytes = 48;
// The source list's receive time-out, and the install thread's.
inline constexpr int kSourceListTimeOutMs = 10000;
inline constexpr int kInstallTimeOutMs = 3600000;

// True when the password can travel in the records (its CryptText fits); a longer one is refused
// with a message rather than cut.
bool passwordFits(const std::u16string& password);

// The wide CryptText of the password, at most 127 characters ("" when it does not fit).
std::u16string installPasswordText(const std::u16string& password);

// What Install Now fills once, before the first target.
struct InstallCommon {
  std::u16string sourceServer;  // the selected source row's name
  char16_t driveLetter = u'C';
  std::u16string userName;
  std::u16string passwordText;  // wide CryptText
  DWORD languageId = 0;
};

// The zero-filled record with the common fields: type bytes 0, domain "Default" with count 0.
protocol::AgentMoveRequest makeInstallRecord(const InstallCommon& common);
// The target's name: wide at 0 (46 characters), ANSI server record at 660 (51 characters).
void setInstallTarget(protocol::AgentMoveRequest& record, const std::u16string& target);
// The service account record: the same user name as the install record (35 characters and
// the terminator, within the 37 the information server reads), so the source server logs on
// with the account the target is installed with.
protocol::ServiceAccountBlock makeServiceAccount(const std::u16string& userName,
                                                  const std::u16string& passwordText);

// Overwrites the secret fields (and the text) so no copy of the password stays in memory.
void wipe(protocol::AgentMoveRequest& record);
void wipe(protocol::ServiceAccountBlock& record);
void wipe(std::u16string& secret);

// A server record: the ANSI (UTF-8) name, at most 51 bytes cut at a character boundary, and the
// type byte.
nodelink::structServerName serverRecord(const std::u16string& name, BYTE type);

}  // namespace vg::remotesetup
