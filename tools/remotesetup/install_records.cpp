// The tool's install and service account records.
#include "tools/remotesetup/install_records.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "common/crypt_text.h"
#include "nodelink/records.h"
#include "platform/core/text.h"

namespace vg::remotesetup {
namespace {

// Fills the fixed-size records sent to set up the source's service account and to install on each
// target. makeInstallRecord writes what all targets share and leaves the target fields zero;
// setInstallTarget must then run before each send and may run again on the same record. Text
// passes through putWide or serverRecord, which cut it to its field. Passwords must already be the
// output of installPasswordText, and the wipe overloads clear them after use.
template <std::size_t N>
void putWide(char16_t (&field)[N], std::u16string_view text, std::size_t chars) {
  // Clearing the whole field lets a short name replace a longer one without leaving its tail
  // behind.
  std::fill(std::begin(field), std::end(field), u'\0');
  // One position is held back for the terminator, so `chars` must be at least 1; with 0 the
  // subtraction would wrap round.
  const std::u16string_view cut = platform::utf16Prefix(text, std::min(chars, N) - 1);
  std::copy(cut.begin(), cut.end(), field);
}

}  // namespace

bool passwordFits(const std::u16string& password) {
  return platform::toUtf8(password).size() <= kMaxInstallPasswordBytes;
}

// An empty result stands both for a password that is too long and for a failed encryption. By the
// header's formula, 48 bytes give 18 + 6 * 16 = 114 characters, while 49 start a seventh block and
// give 130, over the 127 that fit.
std::u16string installPasswordText(const std::u16string& password) {
  if (!passwordFits(password)) return {};
  std::u16string plain(platform::utf16Prefix(password, 126));
  std::array<char16_t, common::kWideCryptTextSize> text{};
  const int written = common::EncryptStringW(plain.c_str(), text.data());
  wipe(plain);
  std::u16string result = written == 0 ? std::u16string() : std::u16string(text.data());
  ::explicit_bzero(text.data(), text.size() * sizeof(char16_t));
  return result;
}

nodelink::structServerName serverRecord(const std::u16string& name, BYTE type) {
  nodelink::structServerName record{};
  const std::string utf8 = platform::toUtf8(name);
  const std::string_view ansi = platform::utf8Prefix(utf8, 51);
  // Copies no terminator; the zeros after the name come from the value-initialised record.
  std::memcpy(record.szServerName, ansi.data(), ansi.size());
  record.ServerType = type;
  return record;
}

namespace {

template <typename Field>
void putRecord(Field& field, const nodelink::structServerName& record) {
  // The field may have another type than the record, so a size mismatch must stop the build before
  // bytes are copied.
  static_assert(sizeof(field) == sizeof(record));
  std::memcpy(&field, &record, sizeof(record));
}

}  // namespace

protocol::AgentMoveRequest makeInstallRecord(const InstallCommon& common) {
  protocol::AgentMoveRequest record{};
  record.Drive = common.driveLetter;
  putWide(record.Account, common.userName, protocol::kInstallUserChars);
  putWide(record.Password, common.passwordText, std::size(record.Password));
  record.LanguageId = common.languageId;
  putRecord(record.Source, serverRecord(common.sourceServer, nodelink::kServerTypeWindows));
  putRecord(record.Domain, serverRecord(u"Default", 0));
  return record;
}

void setInstallTarget(protocol::AgentMoveRequest& record, const std::u16string& target) {
  putWide(record.TargetName, target, protocol::kInstallTargetChars);
  putRecord(record.Target, serverRecord(target, nodelink::kServerTypeWindows));
}

protocol::ServiceAccountBlock makeServiceAccount(const std::u16string& userName,
                                                  const std::u16string& passwordText) {
  protocol::ServiceAccountBlock record{};
  putWide(record.UserName, userName, protocol::kInstallUserChars);
  putWide(record.Password, passwordText, std::size(record.Password));
  return record;
}

void wipe(protocol::AgentMoveRequest& record) { ::explicit_bzero(&record, sizeof(record)); }
void wipe(protocol::ServiceAccountBlock& record) { ::explicit_bzero(&record, sizeof(record)); }
void wipe(std::u16string& secret) {
  ::explicit_bzero(secret.data(), secret.size() * sizeof(char16_t));
  // Must follow the overwrite, because after clear() the size is 0 and nothing would be erased.
  secret.clear();
}

}  // namespace vg::remotesetup
