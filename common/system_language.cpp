// The system language value written by the installations.
#include "common/system_language.h"

#include <cstdlib>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"

namespace vg::common {
namespace {

// Maps the host's POSIX locale to a three-letter language abbreviation and stores it in the
// registry. writeMissingSystemLanguage ties the parts together: it looks for a stored value first
// and turns to the environment and the table only when there is none.
constexpr std::u16string_view kInternational = u".Default\\Control Panel\\International";
constexpr std::u16string_view kLanguageValue = u"sLanguage";
constexpr std::u16string_view kDefaultLanguage = u"ENU";

struct LocaleLanguage {
  std::string_view locale;  // "language" or "language_TERRITORY"
  std::u16string_view abbreviation;
};

constexpr LocaleLanguage kLanguages[] = {
    {"en", u"ENU"}, {"de", u"DEU"},    {"fr", u"FRA"},    {"ja", u"JPN"}, {"es", u"ESN"},
    {"it", u"ITA"}, {"zh_CN", u"CHS"}, {"zh_TW", u"CHT"}, {"ko", u"KOR"}, {"pt_BR", u"PTB"},
};

}  // namespace

std::u16string_view systemLanguageOfLocale(std::string_view locale) {
  // language[_territory][.codeset][@modifier]
  locale = locale.substr(0, locale.find_first_of(".@"));
  const std::size_t underscore = locale.find('_');
  const std::string language = platform::toLower(locale.substr(0, underscore));
  const std::string territory = underscore == std::string_view::npos
                                    ? std::string()
                                    : platform::toUpper(locale.substr(underscore + 1));
  const std::string full = territory.empty() ? language : language + "_" + territory;
  // The fuller name is tried first, so "zh_tw.UTF-8" becomes "zh_TW" and finds CHT, while "de_AT"
  // misses and falls back to "de" and DEU. "pt_PT" matches neither way, because only pt_BR is
  // listed, and gets the default.
  for (const std::string& name : {full, language}) {
    for (const LocaleLanguage& entry : kLanguages) {
      if (entry.locale == name) return entry.abbreviation;
    }
  }
  return kDefaultLanguage;
}

std::string hostMessagesLocale() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

Status writeMissingSystemLanguage() {
  auto key = platform::RegistryKey::create(platform::RootKey::Users, kInternational);
  if (!key) return fail(key.code());
  auto existing = key->key.value(kLanguageValue);
  if (existing) return {};
  // Only a value reported as not found may be written. Another read error is returned, so a value
  // that exists but cannot be read is not overwritten.
  if (existing.code() != err::kFileNotFound) return fail(existing.code());
  return key->key.setString(kLanguageValue, systemLanguageOfLocale(hostMessagesLocale()));
}

}  // namespace vg::common
