// The system language value the installations write from the host's locale.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <optional>
#include <string>

#include "common/system_language.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"
#include "testing/scoped_env.h"

namespace vg::common {
namespace {

// Follows the language value from a locale name to the registry. The first test covers the mapping
// from name to abbreviation, the second the choice among the environment variables, and the third
// both together, as writeMissingSystemLanguage stores the result under this key of the Users root.
// The third test's steps build on each other: each one changes the value that the step before it
// left.
constexpr std::u16string_view kInternational = u".Default\\Control Panel\\International";

using vg::testing::ScopedEnv;

// A failure comes back as "error" and the code, which equals no abbreviation, so a failed
// comparison prints the reason.
std::string storedLanguage() {
  auto key = platform::RegistryKey::open(platform::RootKey::Users, kInternational);
  if (!key) return "error " + std::to_string(key.code());
  auto text = key->stringValue(std::u16string_view(u"sLanguage"));
  return text ? platform::toUtf8(*text) : "error " + std::to_string(text.code());
}

// Codeset and modifier after "." or "@" do not count, nor does letter case. For most languages
// here the territory is ignored (de_AT gives DEU), but Chinese needs CN or TW and Portuguese needs
// BR. Names outside the table, or too short like "e", end at ENU.
TEST(SystemLanguageTest, LocaleNamesGiveTheirAbbreviation) {
  struct Case {
    const char* locale;
    const char* language;
  };
  const Case cases[] = {
      {"en_US.UTF-8", "ENU"},
      {"en_GB", "ENU"},
      {"de_DE.UTF-8@euro", "DEU"},
      {"de_AT", "DEU"},
      {"fr_FR.UTF-8", "FRA"},
      {"fr_CA", "FRA"},
      {"ja_JP.eucJP", "JPN"},
      {"es_ES.UTF-8", "ESN"},
      {"it_IT", "ITA"},
      {"zh_CN.UTF-8", "CHS"},
      {"zh_TW.Big5", "CHT"},
      {"zh_cn.utf8", "CHS"},
      {"ko_KR.UTF-8", "KOR"},
      {"pt_BR.UTF-8", "PTB"},
      {"DE_de", "DEU"},
      {"C", "ENU"},
      {"C.UTF-8", "ENU"},
      {"POSIX", "ENU"},
      {"", "ENU"},
      {"nl_NL.UTF-8", "ENU"},
      {"pt_PT", "ENU"},
      {"zh", "ENU"},
      {"zh_SG", "ENU"},
      {"e", "ENU"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::toUtf8(systemLanguageOfLocale(c.locale)), c.language) << c.locale;
  }
}

// An empty variable counts as not set, so the search goes on to the next: "" then "fr_FR" gives
// fr_FR. When all three yield nothing the answer is "C".
TEST(SystemLanguageTest, TheHostLocaleComesFromLcAllThenLcMessagesThenLang) {
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    const char* locale;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", "fr_FR", "ja_JP", "de_DE.UTF-8"},
      {"", "fr_FR", "ja_JP", "fr_FR"},
      {nullptr, nullptr, "ja_JP", "ja_JP"},
      {nullptr, "", "", "C"},
      {nullptr, nullptr, nullptr, "C"},
  };
  for (const Case& c : cases) {
    // All three are given in each row, so the locale of the machine running the test cannot decide
    // the result. They are named objects because they must last until the call below.
    const ScopedEnv all("LC_ALL", c.all), messages("LC_MESSAGES", c.messages), lang("LANG", c.lang);
    EXPECT_EQ(hostMessagesLocale(), c.locale) << c.locale;
  }
}

TEST(SystemLanguageTest, AMissingValueIsWrittenFromTheHostLocaleAndAnExistingOneKept) {
  testing::TempHostRoot root;
  const ScopedEnv all("LC_ALL", "ko_KR.UTF-8");
  ASSERT_TRUE(writeMissingSystemLanguage());
  EXPECT_EQ(storedLanguage(), "KOR");
  auto international = platform::RegistryKey::open(platform::RootKey::Users, kInternational);
  ASSERT_TRUE(international);
  auto type = international->value(std::u16string_view(u"sLanguage"));
  ASSERT_TRUE(type);
  // The type is checked as well, since reading the text back does not by itself prove how it was
  // stored.
  EXPECT_EQ(type->type, platform::kRegSz);

  // Another locale later (a second installation) keeps what is there.
  const ScopedEnv german("LC_ALL", "de_DE.UTF-8");
  // ESN belongs to neither of the two locales used here, so finding it afterwards proves that
  // nothing was written.
  ASSERT_TRUE(international->setString(std::u16string_view(u"sLanguage"), u"ESN"));
  ASSERT_TRUE(writeMissingSystemLanguage());
  EXPECT_EQ(storedLanguage(), "ESN");

  // Kept even when it is not text: the installation is no place to repair it.
  ASSERT_TRUE(international->setDword(std::u16string_view(u"sLanguage"), 7));
  ASSERT_TRUE(writeMissingSystemLanguage());
  auto kept = international->dwordValue(std::u16string_view(u"sLanguage"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, 7u);

  // With the value gone the write happens again, now from the German locale that is still in
  // force.
  ASSERT_TRUE(international->deleteValue(std::u16string_view(u"sLanguage")));
  ASSERT_TRUE(writeMissingSystemLanguage());
  EXPECT_EQ(storedLanguage(), "DEU");
}

}  // namespace
}  // namespace vg::common
