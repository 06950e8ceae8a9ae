// The service account: storing it enciphered, reading it back (with the older form as
// fallback) and removing the account the product created.
#include <strings.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "common/crypt_text.h"
#include "common/gdcommon/detail/home.h"
#include "common/gdcommon/detail/service_account.h"
#include "common/gdcommon/detail/trace_lines.h"
#include "common/gdcommon/gdcommon.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/identity/identity.h"
#include "platform/registry/registry.h"

namespace vg::common::detail {

using platform::RegistryKey;

namespace {

constexpr std::size_t kMaxPart = 258;
constexpr DWORD kValueBytes = 256;

std::u16string_view cutPart(std::u16string_view text) {
  return platform::utf16Prefix(text, kMaxPart);
}

// Wipes a wide text on every path out of the scope.
struct WipedText {
  std::u16string text;
  ~WipedText() { ::explicit_bzero(text.data(), text.size() * sizeof(char16_t)); }
};

// Reads one current-form value: stored, not empty, deciphered.
bool readCurrentValue(const RegistryKey& key, std::u16string_view name, std::u16string& plain) {
  auto stored = readWideString(key, name, kValueBytes);
  if (!stored || stored->empty()) return false;
  std::array<WCHAR, kWidePlainSize> out{};
  // A result of zero or less means failure, and plain then keeps its former content.
  const bool good = DecryptStringW(stored->c_str(), out.data()) > 0;
  if (good) plain.assign(out.data());
  ::explicit_bzero(out.data(), sizeof(out));
  ::explicit_bzero(stored->data(), stored->size() * sizeof(char16_t));
  return good;
}

// Sizes are bytes and include the closing zero: a 5-character text needs 12. On success size
// becomes the bytes used; on failure neither buffer nor size is touched.
bool copyOut(std::u16string_view text, WCHAR* buffer, DWORD* size) {
  const std::size_t bytes = (text.size() + 1) * sizeof(WCHAR);
  if (buffer == nullptr || size == nullptr || *size < bytes) return false;
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  *size = static_cast<DWORD>(bytes);
  return true;
}

}  // namespace

AccountParts splitAccount(std::u16string_view account) {
  const auto slash = account.find(u'\\');
  if (slash == std::u16string_view::npos) return {u"", std::u16string(account)};
  return {std::u16string(account.substr(0, slash)), std::u16string(account.substr(slash + 1))};
}

DWORD storeServiceAccount(const RegistryKey& root, std::u16string_view account,
                          std::u16string_view password) {
  auto created = root.createSubkey(std::u16string(kHomeKeyPath) + u"\\ShareVG");
  if (!created) return created.code();
  // Must outlive the array below, whose views point into these strings.
  const AccountParts parts = splitAccount(account);
  const std::u16string_view plain[3] = {cutPart(parts.domain), cutPart(parts.user),
                                        cutPart(password)};
  static constexpr std::u16string_view kNames[3] = {u"ED", u"EN", u"EP"};
  // Encipher all three first: a value the cipher cannot hold is refused before anything changes.
  std::array<std::array<WCHAR, kWideCryptTextSize>, 3> texts{};
  DWORD result = err::kSuccess;
  for (std::size_t i = 0; i < 3 && result == err::kSuccess; ++i) {
    // A view need not end in a zero, which the cipher call relies on, hence the copy.
    const std::u16string value(plain[i]);
    if (EncryptStringW(value.c_str(), texts[i].data()) <= 0) {
      traceError("ServiceAccount: %s cannot be enciphered", platform::toUtf8(kNames[i]));
      result = err::kInvalidParameter;
    }
  }
  // Skipped entirely if enciphering failed. The first failing write ends the loop and its code is
  // returned.
  for (std::size_t i = 0; i < 3 && result == err::kSuccess; ++i) {
    result = created->key.setString(kNames[i], std::u16string_view(texts[i].data())).code();
  }
  ::explicit_bzero(texts.data(), sizeof(texts));
  return result;
}

}  // namespace vg::common::detail

using namespace vg;
using namespace vg::common;
using vg::platform::RegistryKey;

DWORD SetUserInformationKey(const RegistryKey* root, const WCHAR* account, const WCHAR* password,
                            BOOL use32BitView) {
  // One registry view serves both widths here.
  (void)use32BitView;
  // Checked before the call because building a text view from a null pointer is undefined.
  if (root == nullptr || account == nullptr || password == nullptr) return err::kInvalidParameter;
  return detail::storeServiceAccount(*root, account, password);
}

// Both sizes are byte counts on entry. The current form is used only if all three values decipher
// and both texts fit; otherwise control falls through to the older form. cleanAccount may be null
// and is written only on the older path, so a caller should set it beforehand.
DWORD DUDU_RegGetUserNamePassword(WCHAR* account, DWORD* accountSize, WCHAR* password,
                                  DWORD* passwordSize, DWORD* cleanAccount) {
  if (account == nullptr || accountSize == nullptr || password == nullptr ||
      passwordSize == nullptr) {
    return err::kInvalidParameter;
  }
  // Current form.
  if (auto key = detail::openHomeSubkey(u"ShareVG")) {
    detail::WipedText domain, user, secret;
    if (detail::readCurrentValue(*key, u"ED", domain.text) &&
        detail::readCurrentValue(*key, u"EN", user.text) &&
        detail::readCurrentValue(*key, u"EP", secret.text)) {
      // An empty domain gives the bare user name, without a leading backslash.
      detail::WipedText text{domain.text.empty() ? user.text : domain.text + u"\\" + user.text};
      // Room for each text with its zero (the sizes are bytes).
      if (*accountSize >= (text.text.size() + 1) * 2 &&
          *passwordSize >= (secret.text.size() + 1) * 2) {
        // Both sizes were checked before either copy, so a text that does not fit leaves the
        // buffers and sizes as the caller gave them, ready for the older form.
        detail::copyOut(text.text, account, accountSize);
        detail::copyOut(secret.text, password, passwordSize);
        return err::kSuccess;
      }
    }
  }
  // Older form.
  auto key = detail::createHomeKey(kHomeKeyVglrService);
  if (!key) return key.code();
  // The query overwrites accountSize with the length read, so the buffer's capacity is saved for
  // the termination below.
  const DWORD accountRoom = *accountSize;
  if (const Status read =
          key->queryValue(u"UserName", nullptr, reinterpret_cast<BYTE*>(account), accountSize);
      !read) {
    return read.code();
  }
  // Two bytes hold no more than a closing zero, so that counts as no account.
  if (*accountSize <= 2) return err::kNotFound;
  // Registry text may lack its closing zero. With 10 bytes read into 522, index 5 is cleared; with
  // 10 read into 10, the last character at index 4 gives way to the zero.
  if (*accountSize + 2 <= accountRoom)
    account[*accountSize / 2] = 0;
  else
    account[accountRoom / 2 - 1] = 0;

  const auto stored = detail::readWideString(*key, u"Password", 128);
  // A value that is shorter than the prefix or does not start with it is refused, not taken as
  // plain text.
  if (!stored || stored->compare(0, kCryptPrefixLength, u"!CRYPT!") != 0)
    return err::kInvalidPassword;
  std::array<WCHAR, kWidePlainSize> plain{};
  DecryptStringW(stored->c_str(), plain.data());
  const std::size_t room = *passwordSize / 2;
  if (room > 0) {
    // A password too long is cut, not refused: 20 bytes give room for 10 units, so at most 9
    // characters and the zero are written.
    const std::size_t length = std::min(std::char_traits<char16_t>::length(plain.data()), room - 1);
    std::copy_n(plain.data(), length, password);
    password[length] = 0;
  }
  ::explicit_bzero(plain.data(), sizeof(plain));
  if (cleanAccount != nullptr) {
    // Stays 0 if the value cannot be read, so the account is not marked for deletion.
    DWORD flag = 0;
    DWORD size = sizeof(flag);
    *cleanAccount =
        key->queryValue(u"CleanAccount", nullptr, reinterpret_cast<BYTE*>(&flag), &size) ? flag : 0;
  }
  return err::kSuccess;
}

DWORD DUDU_CleanVglrUser() {
  WCHAR account[261] = {};
  WCHAR password[261] = {};
  // 261 units of two bytes each, matching the arrays above.
  DWORD accountSize = 522;
  DWORD passwordSize = 522;
  // Must start at 0, because a read answered by the current form leaves it unchanged.
  DWORD cleanAccount = 0;
  // The password is wiped right after this call, as only the account name and flag are needed.
  const DWORD read =
      DUDU_RegGetUserNamePassword(account, &accountSize, password, &passwordSize, &cleanAccount);
  ::explicit_bzero(password, sizeof(password));
  if (read != err::kSuccess) return read;
  if (cleanAccount != 0) {
    // Local accounts only: this machine keeps its own accounts.
    const std::string name = platform::toUtf8(detail::splitAccount(account).user);
    // A failed deletion returns before the registry values are removed, so the name and flag
    // remain for another attempt.
    if (const Status removed = platform::deleteLocalUser(name); !removed) return removed.code();
  }
  auto key = detail::createHomeKey(kHomeKeyVglrService);
  if (!key) return key.code();
  (void)key->deleteValue(u"UserName");
  (void)key->deleteValue(u"Password");
  (void)key->deleteValue(u"CleanAccount");
  return err::kSuccess;
}
