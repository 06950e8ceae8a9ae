// Reading the storage vendor's account from the settings store.
#include "common/cava_account.h"

#include <string.h>

#include <utility>

#include "common/crypt_text.h"
#include "common/home_key_path.h"
#include "platform/registry/registry.h"

namespace vg::common {
namespace {

constexpr DWORD kValueBytes = 256;

std::u16string textOf(const WCHAR* text, std::size_t max) {
  std::u16string out;
  for (std::size_t i = 0; i < max && text[i] != 0; ++i) out.push_back(text[i]);
  return out;
}

}  // namespace

CavaAccount::~CavaAccount() {
  ::explicit_bzero(password.data(), password.size() * sizeof(char16_t));
}

Expected<CavaAccount> readCavaAccount() {
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                         std::u16string(kHomeKeyPath) + u"\\CAVA");
  if (!key) return fail(key.code());
  std::u16string plain[3];
  const char16_t* names[] = {u"ED", u"EN", u"EP"};
  CavaAccount result;
  for (int i = 0; i < 3; ++i) {
    // One unit longer than the query may fill and zeroed on each pass, so a value that takes all
    // 256 bytes (128 units) without its own terminator still ends in a null.
    WCHAR stored[kValueBytes / 2 + 1] = {};
    DWORD size = kValueBytes;
    if (Status read = key->queryValue(names[i], nullptr, reinterpret_cast<BYTE*>(stored), &size);
        !read) {
      for (auto& text : plain) ::explicit_bzero(text.data(), text.size() * sizeof(char16_t));
      return fail(read.code());
    }
    // An empty value counts as success: the caller gets an empty account and no code, even when
    // earlier values were read.
    if (size == 0 || stored[0] == 0) {
      for (auto& text : plain) ::explicit_bzero(text.data(), text.size() * sizeof(char16_t));
      return Expected<CavaAccount>(std::move(result));
    }
    WCHAR clear[kWidePlainSize] = {};
    // The result is not needed: DecryptStringW empties its output before anything else, so a text
    // it refuses leaves this entry of plain empty.
    DecryptStringW(stored, clear);
    plain[i] = textOf(clear, kWidePlainSize);
    ::explicit_bzero(clear, sizeof clear);
  }
  // A domain that deciphers to nothing leaves the user alone: "LAB" and "scan" give "LAB\scan", an
  // empty domain and "scan" give "scan".
  result.account = plain[0].empty() ? plain[1] : plain[0] + u"\\" + plain[1];
  result.password = plain[2];
  for (auto& text : plain) ::explicit_bzero(text.data(), text.size() * sizeof(char16_t));
  return Expected<CavaAccount>(std::move(result));
}

}  // namespace vg::common
