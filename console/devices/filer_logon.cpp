// Building, comparing and sending device records.
#include "console/devices/filer_logon.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "common/crypt_text.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"

namespace vg::console::devices {
namespace {

// The record's name field is handled as 257 characters including the terminator, so a name may use
// 256.
constexpr std::size_t kNameChars = 257;
constexpr std::size_t kHostNameChars = 256;
constexpr DWORD kMaxAddresses = 10;
constexpr std::size_t kAddressChars = 15;

constexpr DWORD kInvalidName = 51;
constexpr DWORD kBadNetName = 85;
constexpr DWORD kAlreadyRegistered = 52;
constexpr DWORD kServerUnavailable = 1722;

// N comes from the array itself, so the span cannot claim more room than the field has; a pointer
// would not compile here.
template <std::size_t N>
std::span<char16_t> field(WCHAR (&chars)[N]) {
  return std::span<char16_t>(reinterpret_cast<char16_t*>(chars), N);
}
template <std::size_t N>
std::u16string_view text(const WCHAR (&chars)[N]) {
  return platform::fieldText(std::span<const char16_t>(reinterpret_cast<const char16_t*>(chars), N));
}

// The CryptText of `plain` into `out`; false when it is not representable or does not fit.
template <std::size_t N>
bool encipherInto(const std::u16string& plain, WCHAR (&out)[N]) {
  // Holds the enciphered text until its length is known, and is overwritten before the return
  // whether or not it fitted.
  WCHAR crypt[common::kWideCryptTextSize] = {};
  const bool made = common::EncryptStringW(plain.c_str(), crypt) > 0;
  const std::u16string_view written(crypt);
  // Strictly less than N, because the terminator needs a place too: a field of N characters takes
  // N - 1. When it does not fit, `out` stays as it was rather than holding a cut text that could
  // not be deciphered.
  const bool fits = made && written.size() < N;
  if (fits) (void)platform::copyToField(field(out), written);
  ::explicit_bzero(crypt, sizeof crypt);
  return fits;
}

std::u16string decipher(std::u16string_view crypt) {
  if (crypt.empty()) return {};
  // The view taken from a record field carries no promise of a terminator, which c_str() of this
  // copy supplies.
  const std::u16string input(crypt);
  WCHAR plain[common::kWidePlainSize] = {};
  (void)common::DecryptStringW(input.c_str(), plain);
  // The local buffer is overwritten after this copy, but the returned string is clear text;
  // whoever receives it has to wipe() it.
  std::u16string out(plain);
  ::explicit_bzero(plain, sizeof plain);
  return out;
}

bool differs(const structFilerInfo& a, const structFilerInfo& b) {
  // Compares all bytes, including those behind a terminator. Records to be compared should
  // therefore start zeroed, or leftovers count as a change.
  return std::memcmp(&a, &b, sizeof a) != 0;
}

}  // namespace

void wipe(std::u16string& text) {
  // The characters are overwritten before clear(), which only resets the length and would leave
  // them in memory.
  if (!text.empty()) ::explicit_bzero(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

LogonTexts readLogon(const structFilerInfo& record) {
  return LogonTexts(decipher(text(record.wszLogonDomain)), decipher(text(record.wszLogonUser)),
                    decipher(text(record.wszLogonPassword)));
}

std::u16string chosenPassword(const std::u16string& typed, const std::u16string& held) {
  // Text equal to the placeholder means the password was not edited, so the held one is kept;
  // anything else, even an empty text, replaces it.
  return typed == kPasswordPlaceholder ? held : typed;
}

bool setLogonFields(structFilerInfo& record, const LogonTexts& logon) {
  // Works on a copy so the change is all or nothing: if the user name does not fit, the domain
  // already enciphered does not reach `record` either.
  structFilerInfo built = record;
  const bool ok = encipherInto(logon.domain, built.wszLogonDomain) &&
                  encipherInto(logon.user, built.wszLogonUser) &&
                  encipherInto(logon.password, built.wszLogonPassword);
  if (ok) record = built;
  ::explicit_bzero(&built, sizeof built);
  return ok;
}

// Starts from a zeroed record, which the bytewise comparison in setSingleDevice() relies on. `out`
// is written only when all the logon fields fitted.
bool buildFilerRecord(std::u16string_view name, const LogonTexts& logon, structFilerInfo& out) {
  structFilerInfo record{};
  (void)platform::copyToField(field(record.wszFilerName),
                              platform::utf16Prefix(name, kNameChars - 1));
  if (!setLogonFields(record, logon)) return false;
  out = record;
  return true;
}

AddCheck checkAddition(std::u16string_view name, bool connectorMode, std::u16string_view user) {
  if (name == u"127.0.0.1" && !connectorMode) return AddCheck::ConnectorAsSevenMode;
  if (name.empty() || user.empty()) return AddCheck::BlankField;
  return AddCheck::Ok;
}

AddFailure addFailureKind(DWORD code, std::string_view name) {
  if (code == kInvalidName || code == kBadNetName) return AddFailure::InvalidName;
  if (code == kAlreadyRegistered) return AddFailure::AlreadyRegistered;
  if (code == kServerUnavailable && name == kConnectorName) return AddFailure::ConnectorUnavailable;
  return AddFailure::Other;
}

DWORD addDevice(const nodelink::structServerName& server, const structFilerInfo& record) {
  const DeviceReply reply =
      askDevices(server, protocol::CMD_ADD_FILER, std::as_bytes(std::span(&record, 1)), {});
  return reply.ok ? 0 : reply.result;
}

ChangeOutcome setSingleDevice(const nodelink::structServerName& server, const structFilerInfo* old,
                              const structFilerInfo& updated) {
  ChangeOutcome outcome;
  // With no old record, or one equal in every byte, nothing is sent: `sent` stays false and `code`
  // 0, so callers can tell "unchanged" from "sent and accepted" only by `sent`.
  if (!old || !differs(*old, updated)) return outcome;
  outcome.sent = true;
  const DeviceReply reply = askDevices(server, protocol::CMD_SET_FILER_INFO,
                                       std::as_bytes(std::span(&updated, 1)), {}, true);
  outcome.code = reply.ok ? 0 : reply.result;
  return outcome;
}

ChangeOutcome changeLogon(const nodelink::structServerName& server, const structFilerInfo& old,
                          const LogonTexts& logon) {
  ChangeOutcome outcome;
  structFilerInfo updated{};
  // The name is copied bytewise from the old record, so it cannot itself make the two records
  // differ below.
  std::memcpy(updated.wszFilerName, old.wszFilerName, sizeof updated.wszFilerName);
  if (!setLogonFields(updated, logon)) {
    // A logon text that cannot be stored is reported without a request; `sent` stays false while
    // `code` is not 0.
    outcome.code = err::kInvalidParameter;
    return outcome;
  }
  if (!differs(old, updated)) return outcome;
  outcome.sent = true;
  const DeviceReply reply = askDevices(server, protocol::CMD_CHANGE_FILER_LOGON_INFO,
                                       std::as_bytes(std::span(&updated, 1)), {}, true);
  ::explicit_bzero(&updated, sizeof updated);
  outcome.code = reply.ok ? 0 : reply.result;
  return outcome;
}

DWORD resolveFqdn(const nodelink::structServerName& server, std::u16string_view fqdn,
                  std::vector<std::u16string>& addresses) {
  addresses.clear();
  HostIPList list{};
  (void)platform::copyToField(field(list.wszHostName), platform::utf16Prefix(fqdn, kHostNameChars));
  // Tells the server how many addresses the record holds; the same record receives the reply, so
  // afterwards the field carries the server's count.
  list.dwIPCount = kMaxAddresses;
  const DeviceReply reply = askDevices(server, protocol::CMD_GET_HOST_IP_LIST,
                                       std::as_bytes(std::span(&list, 1)),
                                       std::as_writable_bytes(std::span(&list, 1)));
  if (!reply.ok) return reply.result;
  // The server's count is limited to 10 so the loop stays within the record. A count of 0 returns
  // success with an empty list.
  const DWORD count = std::min(list.dwIPCount, kMaxAddresses);
  for (DWORD k = 0; k < count; ++k) {
    const std::u16string_view address =
        k + 1 < kMaxAddresses ? text(list.wszIPAddress[k]) : text(list.wszLastIPAddress);
    addresses.emplace_back(address.substr(0, kAddressChars));
  }
  return 0;
}

}  // namespace vg::console::devices
