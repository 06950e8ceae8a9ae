// The storage vendor's virus-checker account as its tools store it: the "CAVA" key below the
// home key, "ED" domain, "EN" user and "EP" password, each a wide CryptText.
#pragma once

#include <string>

#include "platform/core/expected.h"

namespace vg::common {

// The account deciphered; the password is wiped when the object goes.
struct CavaAccount {
  std::u16string account;  // "domain\user", or the user alone without a domain
  std::u16string password;
  CavaAccount() = default;
  CavaAccount(const CavaAccount&) = delete;
  CavaAccount& operator=(const CavaAccount&) = delete;
  CavaAccount(CavaAccount&& other) noexcept = default;
  CavaAccount& operator=(CavaAccount&& other) noexcept = default;
  ~CavaAccount();
};

// Reads "ED", "EN" and "EP" in that order, each into 256 bytes: the registry's code when the key
// or a value cannot be read; a value stored empty ends the reading with an empty account.
Expected<CavaAccount> readCavaAccount();

}  // namespace vg::common
