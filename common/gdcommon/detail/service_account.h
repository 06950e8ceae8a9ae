// The service account's storage and logon, for the library's own code.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/types.h"
#include "platform/registry/registry.h"

namespace vg::common::detail {

struct AccountParts {
  std::u16string domain;  // before the first backslash; empty without one
  std::u16string user;
};
AccountParts splitAccount(std::u16string_view account);

// Writes ED, EN and EP (prefixed CryptText) under <home key>\ShareVG of a machine's
// HKEY_LOCAL_MACHINE. A part the cipher cannot hold gives 87 and nothing is written.
DWORD storeServiceAccount(const platform::RegistryKey& root, std::u16string_view account,
                          std::u16string_view password);

// Logs the account on (the logon types SimpleLogon allows, in order) and impersonates it on the
// calling thread. 0, or the error of the last logon try or of the impersonation.
DWORD logOnAndImpersonate(std::u16string_view user, std::u16string_view domain,
                          std::u16string_view password);

}  // namespace vg::common::detail
