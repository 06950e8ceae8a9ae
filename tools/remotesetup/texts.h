// The tool's numbered texts (its string table) and the error text of a request's result.
#pragma once

#include <string>

#include "platform/core/types.h"

namespace vg::remotesetup {

// String numbers.
inline constexpr int kTextSocketsFailed = 103;
inline constexpr int kTextFillBlanks = 104;
inline constexpr int kTextNetworkTimeout = 105;
inline constexpr int kTextInvalidPassword = 106;
inline constexpr int kTextManagedByOther = 107;
inline constexpr int kTextLocked = 108;
inline constexpr int kTextLogonFailed = 111;
inline constexpr int kTextConnectFailed = 112;
inline constexpr int kTextNoSource = 113;
inline constexpr int kTextSourceColumns = 114;
inline constexpr int kTextNoMemory = 115;
inline constexpr int kTextNoTarget = 116;
inline constexpr int kTextSelectSource = 117;
inline constexpr int kTextInstalled = 118;
inline constexpr int kTextNotInstalled = 119;
inline constexpr int kTextConfirm = 120;
inline constexpr int kTextNotAvailable = 121;
inline constexpr int kTextOlderVersion = 122;
inline constexpr int kTextTimedOut = 123;
inline constexpr int kTextSourceLogon = 124;
inline constexpr int kTextReboot = 125;
inline constexpr int kTextPasswordTooLong = 126;
// The logon password's CryptText does not fit the registration's field.
inline constexpr int kTextLogonPasswordTooLong = 127;
inline constexpr int kTextApplicationTitle = 57344;

// The text of `id` (UTF-8); empty for an unknown one.
const std::string& text(int id);

// " (message)" for a failed result, "" for 0: 1722 → 121, 0x20120403 or 0x20120408 → 122,
// 10060 → 123, any other → 125.
std::string resultErrorText(DWORD result);

}  // namespace vg::remotesetup
