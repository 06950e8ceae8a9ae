// The service account's stored forms: current (ShareVG, enciphered parts) and older
// (VglrService), and what a reader gets from each.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/crypt_text.h"
#include "common/gdcommon/gdcommon.h"
#include "platform/core/error.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"

namespace vg::common {
namespace {

using platform::RegistryKey;
using platform::RootKey;

// Writes service accounts into the registry of a temporary host root and checks what a reader gets
// back. SetUserInformationKey stores the current form under ShareVG, while the tests build the
// older one under VglrService by hand through underHome and prefixed. Reading goes through
// readAccount, which prefers the current form and turns to the older one when the first is
// incomplete or does not fit the caller's buffer. Each test has its own root, so no stored account
// carries over to another test.
constexpr std::u16string_view kHome = u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion";

// Creating also opens a key that is already there: the tests use this to look at, change and
// delete values the library wrote.
RegistryKey underHome(std::u16string_view path) {
  return RegistryKey::create(RootKey::LocalMachine,
                             std::u16string(kHome) + u"\\" + std::u16string(path))
      ->key;
}

// Gives the enciphered text the older form needs for its password. The cipher's result is not
// checked, so the input must be short enough for it.
std::u16string prefixed(const char16_t* plain) {
  WCHAR text[kWideCryptTextSize] = {};
  EncryptStringW(plain, text);
  return text;
}

struct Read {
  DWORD result;
  std::u16string account;
  std::u16string password;
  DWORD clean;
};

// Sizes are in bytes: 520 is 260 characters, within the 300 of the arrays. Sizes the call may
// write back are dropped.
Read readAccount(DWORD accountSize = 520, DWORD passwordSize = 520) {
  WCHAR account[300] = {};
  WCHAR password[300] = {};
  // An arbitrary start value: if it is still 77 afterwards, the call did not write the flag.
  DWORD clean = 77;
  const DWORD result =
      DUDU_RegGetUserNamePassword(account, &accountSize, password, &passwordSize, &clean);
  return {result, account, password, clean};
}

class ServiceAccountTest : public ::testing::Test {
 protected:
  testing::TempHostRoot m_root;
  const RegistryKey m_local = RegistryKey::root(RootKey::LocalMachine);
};

TEST_F(ServiceAccountTest, CurrentFormRoundTrip) {
  ASSERT_EQ(SetUserInformationKey(&m_local, u"CORP\\svc-scan", u"s3cret", 0), 0u);
  const RegistryKey share = underHome(u"ShareVG");
  for (const char16_t* name : {u"ED", u"EN", u"EP"}) {
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    EXPECT_EQ(share.stringValue(name)->rfind(u"!CRYPT!", 0), 0u) << "stored enciphered";
  }
  const Read read = readAccount();
  EXPECT_EQ(read.result, 0u);
  EXPECT_EQ(read.account, u"CORP\\svc-scan");
  EXPECT_EQ(read.password, u"s3cret");
  EXPECT_EQ(read.clean, 77u);  // the current form does not report it

  // A second write replaces the first account, and a name without a domain comes back without a
  // backslash.
  ASSERT_EQ(SetUserInformationKey(&m_local, u"localuser", u"pw", 0), 0u);
  EXPECT_EQ(readAccount().account, u"localuser");
}

TEST_F(ServiceAccountTest, OlderFormIsTheFallback) {
  const RegistryKey old = underHome(u"VglrService");
  ASSERT_TRUE(old.setString(u"UserName", u"OLD\\legacy"));
  ASSERT_TRUE(old.setString(u"Password", prefixed(u"oldpw")));
  ASSERT_TRUE(old.setDword(u"CleanAccount", 1));
  // Storing the current form leaves the older one in place, so both exist here and the reader has
  // to choose.
  ASSERT_EQ(SetUserInformationKey(&m_local, u"NEW\\current", u"newpw", 0), 0u);

  struct Case {
    const char* what;
    std::function<void()> change;
    DWORD accountSize;
    std::u16string expected;
  };
  const Case cases[] = {
      {"complete current form", [] {}, 520, u"NEW\\current"},
      // "NEW\current" is 11 characters: 22 bytes leave no room for the zero.
      {"account buffer of exactly twice the length", [] {}, 22, u"OLD\\legacy"},
      {"empty ED", [&] { ASSERT_TRUE(underHome(u"ShareVG").setString(u"ED", u"")); }, 520,
       u"OLD\\legacy"},
      {"missing EP", [&] { ASSERT_TRUE(underHome(u"ShareVG").deleteValue(u"EP")); }, 520,
       u"OLD\\legacy"},
  };
  // Changes to the store last from one case to the next, so the cases that need a complete current
  // form have to come first.
  for (const Case& c : cases) {
    c.change();
    // The 22-byte buffer that is too small for the current account just holds the older one: 10
    // characters and the zero.
    const Read read = readAccount(c.accountSize);
    EXPECT_EQ(read.result, 0u) << c.what;
    EXPECT_EQ(read.account, c.expected) << c.what;
    if (c.expected == u"OLD\\legacy") {
      EXPECT_EQ(read.password, u"oldpw") << c.what;
      EXPECT_EQ(read.clean, 1u) << c.what;
    }
  }
}

TEST_F(ServiceAccountTest, OlderFormErrors) {
  EXPECT_EQ(readAccount().result, err::kFileNotFound);  // nothing stored
  const RegistryKey old = underHome(u"VglrService");
  ASSERT_TRUE(old.setString(u"UserName", u""));
  // A user name that is stored but empty is a different error from one that is missing.
  EXPECT_EQ(readAccount().result, err::kNotFound);
  ASSERT_TRUE(old.setString(u"UserName", u"legacy"));
  ASSERT_TRUE(old.setString(u"Password", u"plain text"));
  // A password without the cipher prefix is refused, not handed out as plain text.
  EXPECT_EQ(readAccount().result, err::kInvalidPassword);
  ASSERT_TRUE(old.setString(u"Password", prefixed(u"longer password")));
  // The password is cut to the caller's buffer.
  const Read cut = readAccount(520, 8);
  EXPECT_EQ(cut.result, 0u);
  // 8 bytes are 4 characters: three letters and the zero. Unlike a short account buffer, a short
  // password buffer still gives success.
  EXPECT_EQ(cut.password, u"lon");
  EXPECT_EQ(cut.clean, 0u);  // no CleanAccount value
}

TEST_F(ServiceAccountTest, ValueTheCipherCannotHoldWritesNothing) {
  ASSERT_EQ(SetUserInformationKey(&m_local, u"CORP\\svc", u"first", 0), 0u);
  // 57 bytes: one more than the wide cipher form holds.
  const std::u16string tooLong(57, u'p');
  // The account alone would be acceptable, so it must not be stored before the password has been
  // enciphered; otherwise the new user would be paired with the old password.
  EXPECT_EQ(SetUserInformationKey(&m_local, u"OTHER\\user", tooLong.c_str(), 0),
            err::kInvalidParameter);
  const Read read = readAccount();
  EXPECT_EQ(read.account, u"CORP\\svc");
  EXPECT_EQ(read.password, u"first");
}

TEST_F(ServiceAccountTest, CleanRemovesTheOlderForm) {
  const RegistryKey old = underHome(u"VglrService");
  ASSERT_TRUE(old.setString(u"UserName", u"legacy"));
  ASSERT_TRUE(old.setString(u"Password", prefixed(u"pw")));
  ASSERT_TRUE(old.setDword(u"CleanAccount", 0));
  // The values go even though CleanAccount is 0.
  EXPECT_EQ(DUDU_CleanVglrUser(), 0u);
  DWORD size = 0;
  // Without a buffer the query merely asks whether the value exists.
  EXPECT_FALSE(old.queryValue(u"UserName", nullptr, nullptr, &size));
  EXPECT_FALSE(old.queryValue(u"Password", nullptr, nullptr, &size));
  // A second call finds nothing to remove and says so with an error, not with 0.
  EXPECT_EQ(DUDU_CleanVglrUser(), err::kFileNotFound);
}

}  // namespace
}  // namespace vg::common
