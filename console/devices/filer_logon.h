// A device's record as the add and logon dialogs build it: the name in plain text, the domain,
// user and password as CryptText in their fields. Plain C++; the requests go through the command
// channel with the scan server's name record first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/devices/device_list.h"

namespace vg::console::devices {

// What a password box shows in place of a stored password; left as it is, the stored one stays.
inline constexpr char16_t kPasswordPlaceholder[] = u"**************";
// Entry limits (characters) of the dialogs' boxes.
inline constexpr int kMaxDeviceChars = 256;
inline constexpr int kMaxFqdnChars = 256;
inline constexpr int kMaxAddressChars = 16;
inline constexpr int kMaxDomainChars = 15;
inline constexpr int kMaxUserChars = 32;
inline constexpr int kMaxPasswordChars = 32;

// Zeroes the text's characters in place, then empties it.
void wipe(std::u16string& text);

// A device's logon texts in plain form; the password is wiped when the object goes.
struct LogonTexts {
  std::u16string domain;
  std::u16string user;
  std::u16string password;
  LogonTexts() = default;
  LogonTexts(std::u16string d, std::u16string u, std::u16string p)
      : domain(std::move(d)), user(std::move(u)), password(std::move(p)) {}
  LogonTexts(const LogonTexts&) = default;
  LogonTexts& operator=(const LogonTexts&) = default;
  ~LogonTexts() { wipe(password); }
};

// The record's logon fields deciphered.
LogonTexts readLogon(const structFilerInfo& record);

// The password to store: `held` (the stored one, possibly empty) when the box reads the
// placeholder, else what was typed. The placeholder itself is never stored.
std::u16string chosenPassword(const std::u16string& typed, const std::u16string& held);

// Sets the record's domain, user and password fields to the CryptText of the texts, the rest of
// each field zero. False (the record unchanged) when one does not fit its field enciphered.
bool setLogonFields(structFilerInfo& record, const LogonTexts& logon);
// A new zero-filled record: the name (at most 256 characters) and the logon fields.
bool buildFilerRecord(std::u16string_view name, const LogonTexts& logon, structFilerInfo& out);

// The add dialogs' check of the boxes before a record is built.
enum class AddCheck { Ok, ConnectorAsSevenMode, BlankField };
AddCheck checkAddition(std::u16string_view name, bool connectorMode, std::u16string_view user);

// How an add dialog tells a failed 0x101D.
enum class AddFailure { InvalidName, AlreadyRegistered, ConnectorUnavailable, Other };
AddFailure addFailureKind(DWORD code, std::string_view name);

// 0x101D: the request's result (0 added).
DWORD addDevice(const nodelink::structServerName& server, const structFilerInfo& record);

// A logon change: sent only when the new record differs from the old in some byte.
struct ChangeOutcome {
  bool sent = false;
  DWORD code = 0;
};
// The single device (0x1018), with the wait window; only over a record the list holds.
ChangeOutcome setSingleDevice(const nodelink::structServerName& server, const structFilerInfo* old,
                              const structFilerInfo& updated);
// One device of several (0x101C), with the wait window: the record of `old`'s name with the new
// logon fields.
ChangeOutcome changeLogon(const nodelink::structServerName& server, const structFilerInfo& old,
                          const LogonTexts& logon);

// 0x1027: the addresses the scan server resolved the FQDN to (at most 10, in order). The
// request's result.
DWORD resolveFqdn(const nodelink::structServerName& server, std::u16string_view fqdn,
                  std::vector<std::u16string>& addresses);

}  // namespace vg::console::devices
