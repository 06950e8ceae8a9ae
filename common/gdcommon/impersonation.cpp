// Logging the service account on and impersonating it on the calling thread.
#include <array>
#include <span>
#include <string>

#include "common/gdcommon/detail/home.h"
#include "common/gdcommon/detail/service_account.h"
#include "common/gdcommon/detail/trace_lines.h"
#include "common/gdcommon/gdcommon.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/identity/identity.h"
#include "platform/registry/registry.h"
#include "platform/smb/share_browse.h"

namespace vg::common::detail {

namespace {

// SimpleLogon is read once per process.
bool simpleLogon() {
  // The initialiser runs on the first call, and the language makes that thread-safe. A later
  // change in the registry takes effect only in a new process, and an unavailable key or value
  // counts as false.
  static const bool value = [] {
    auto key = createHomeKey(kHomeKeyHome);
    if (!key) return false;
    const auto flag = key->dwordValue(u"SimpleLogon");
    return flag.ok() && *flag != 0;
  }();
  return value;
}

// Clears the UTF-8 password on every way out of logOnAndImpersonate, including the return inside
// its loop. explicit_bzero is used because a plain memset just before destruction may be optimised
// away.
struct WipedNarrow {
  std::string text;
  ~WipedNarrow() { ::explicit_bzero(text.data(), text.size()); }
};

}  // namespace

// On success the calling thread is left impersonating the account, so the caller must revert when
// done.
DWORD logOnAndImpersonate(std::u16string_view user, std::u16string_view domain,
                          std::u16string_view password) {
  using platform::LogonType;
  static constexpr LogonType kAllTypes[] = {LogonType::Batch, LogonType::Service,
                                            LogonType::Interactive};
  static constexpr LogonType kInteractiveOnly[] = {LogonType::Interactive};
  const std::span<const LogonType> types = simpleLogon()
                                               ? std::span<const LogonType>(kInteractiveOnly)
                                               : std::span<const LogonType>(kAllTypes);
  const std::string userText = platform::toUtf8(user);
  const std::string domainText = platform::toUtf8(domain);
  WipedNarrow secret{platform::toUtf8(password)};
  // Each failed attempt replaces this value, so the caller sees the code of the last logon type
  // tried.
  DWORD result = err::kLogonFailure;
  for (const LogonType type : types) {
    auto token = platform::logonUser(userText, domainText, secret.text, type);
    // The first token decides: if impersonating with it fails, that code is returned and no
    // further logon type is tried.
    if (token) return platform::impersonate(*token).code();
    result = token.code();
  }
  traceError("Logon of [%s\\%s] failed [%u]", domainText, userText, result);
  return result;
}

}  // namespace vg::common::detail

using namespace vg;
using namespace vg::common;

namespace {

// Reads the stored account into buffers of `bytes` bytes and logs it on; reverts at once when
// `revert` is set.
DWORD impersonateStored(DWORD bytes, bool revert) {
  // 261 units are 522 bytes, enough for both sizes the callers pass, 520 and 522.
  std::array<WCHAR, 261> account{};
  std::array<WCHAR, 261> password{};
  DWORD accountSize = bytes;
  DWORD passwordSize = bytes;
  DWORD result = DUDU_RegGetUserNamePassword(account.data(), &accountSize, password.data(),
                                             &passwordSize, nullptr);
  if (result == err::kSuccess) {
    const auto parts = detail::splitAccount(account.data());
    result = detail::logOnAndImpersonate(parts.user, parts.domain, password.data());
    // With `revert` the logon is only a test, so the thread gives up the account and no share
    // credentials are set.
    if (result == err::kSuccess && revert) platform::revertToSelf();
    if (result == err::kSuccess && !revert) {
      // Shares reached by this thread use the account too.
      platform::shares::Credentials shareAccount{std::u16string(account.data()),
                                                 std::u16string(password.data())};
      platform::shares::setThreadCredentials(&shareAccount);
      ::explicit_bzero(shareAccount.password.data(), shareAccount.password.size() * 2);
    }
  }
  ::explicit_bzero(password.data(), sizeof(password));
  return result;
}

}  // namespace

// After success the calling thread keeps the account and its share credentials until it calls
// DUDU_SvcRevertToSelf.
DWORD DUDU_SvcImpersonateUser() {
  return impersonateStored(520, false);
}

// Acts on the calling thread, so it must run on the thread that called DUDU_SvcImpersonateUser.
DWORD DUDU_SvcRevertToSelf() {
  platform::revertToSelf();
  platform::shares::setThreadCredentials(nullptr);
  return err::kSuccess;
}

DWORD DUDU_SvcCheckImpersonateUser() {
  return impersonateStored(522, true);
}

DWORD DUDU_SetSvcImpersonateUser(WCHAR* account, WCHAR* password) {
  if (account == nullptr || password == nullptr) return err::kInvalidParameter;
  // Both buffers must be writable and hold at least 260 units, because unit 259 is overwritten
  // with a terminator whatever the text length.
  account[259] = 0;
  password[259] = 0;
  const auto parts = detail::splitAccount(account);
  const DWORD logon = detail::logOnAndImpersonate(parts.user, parts.domain, password);
  // An account that cannot log on is never stored, so the previous one stays in place.
  if (logon != err::kSuccess) return logon;
  // Reverting first makes the write below run under the process's own identity instead of that of
  // the account just tested.
  platform::revertToSelf();
  return detail::storeServiceAccount(platform::RegistryKey::root(platform::RootKey::LocalMachine),
                                     account, password);
}
