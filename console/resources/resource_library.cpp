// Loading the resource library with the English-first fallback.
#include "console/resources/resource_library.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

namespace vg::console {
namespace {

// Chooses a translation file for the user's language, loads it and keeps it installed in the
// application while the ResourceLibrary object lives. load tries the English file first and turns
// to the locale's own file only when that one does not load. The locale's file name comes from the
// table below or, for a locale not listed there, from its language and territory codes. The
// application object must exist before load is called, because installing a translator needs it.
struct Abbreviation {
  QLocale::Language language;
  QLocale::Territory territory;  // AnyTerritory: any
  const char* name;
};

// The first matching row wins, so a language's AnyTerritory row must come after its specific ones.
// German (Switzerland) stops at "DES"; with the general row first it would get "DEU".
constexpr Abbreviation kAbbreviations[] = {
    {QLocale::English, QLocale::UnitedStates, "ENU"},
    {QLocale::English, QLocale::UnitedKingdom, "ENG"},
    {QLocale::English, QLocale::Australia, "ENA"},
    {QLocale::English, QLocale::Canada, "ENC"},
    {QLocale::English, QLocale::AnyTerritory, "ENU"},
    {QLocale::German, QLocale::Switzerland, "DES"},
    {QLocale::German, QLocale::Austria, "DEA"},
    {QLocale::German, QLocale::AnyTerritory, "DEU"},
    {QLocale::French, QLocale::Belgium, "FRB"},
    {QLocale::French, QLocale::Canada, "FRC"},
    {QLocale::French, QLocale::Switzerland, "FRS"},
    {QLocale::French, QLocale::AnyTerritory, "FRA"},
    {QLocale::Spanish, QLocale::Mexico, "ESM"},
    {QLocale::Spanish, QLocale::AnyTerritory, "ESN"},
    {QLocale::Italian, QLocale::AnyTerritory, "ITA"},
    {QLocale::Japanese, QLocale::AnyTerritory, "JPN"},
    {QLocale::Korean, QLocale::AnyTerritory, "KOR"},
    {QLocale::Chinese, QLocale::Taiwan, "CHT"},
    {QLocale::Chinese, QLocale::HongKong, "ZHH"},
    {QLocale::Chinese, QLocale::AnyTerritory, "CHS"},
    {QLocale::Portuguese, QLocale::Brazil, "PTB"},
    {QLocale::Portuguese, QLocale::AnyTerritory, "PTG"},
    {QLocale::Dutch, QLocale::AnyTerritory, "NLD"},
    {QLocale::Swedish, QLocale::AnyTerritory, "SVE"},
    {QLocale::Russian, QLocale::AnyTerritory, "RUS"},
    {QLocale::Polish, QLocale::AnyTerritory, "PLK"},
};

}  // namespace

QString abbreviatedLanguageName(const QLocale& locale) {
  for (const Abbreviation& entry : kAbbreviations) {
    if (entry.language == locale.language() &&
        (entry.territory == QLocale::AnyTerritory || entry.territory == locale.territory()))
      return QString::fromLatin1(entry.name);
  }
  // "de_DE" -> "DED": two letters of the language, the territory's first.
  const QString name = locale.name();
  // A longer language code is cut to two letters: "fil_PH" gives "fi", then "P", hence "FIP". The
  // C locale's name has no separator and stays "C".
  QString abbreviation = name.left(2);
  const qsizetype separator = name.indexOf(QLatin1Char('_'));
  if (separator > 0 && separator + 1 < name.size()) abbreviation += name.at(separator + 1);
  return abbreviation.toUpper();
}

std::unique_ptr<ResourceLibrary> ResourceLibrary::load(const std::filesystem::path& folder,
                                                       const QLocale& locale) {
  const QString directory = QString::fromStdString(folder.string());
  for (const QString& name :
       {QStringLiteral("KXM_ENU"), QStringLiteral("KXM_") + abbreviatedLanguageName(locale)}) {
    // The delimiter passed to load matters: Qt's default set includes "_", at which "KXM_DEU"
    // would be cut to "KXM" and tried again. These names contain no "-".
    auto translator = std::make_unique<QTranslator>();
    // The exact file only: no locale suffixes or other names are tried.
    if (translator->load(name, directory, QStringLiteral("-"))) {
      // The constructor is private, so std::make_unique could not call it.
      return std::unique_ptr<ResourceLibrary>(new ResourceLibrary(std::move(translator), name));
    }
  }
  return nullptr;
}

// The help file name is built from m_name, as the parameter has been moved from by then. m_name
// must therefore stay declared before m_helpFileName.
ResourceLibrary::ResourceLibrary(std::unique_ptr<QTranslator> translator, QString name)
    : m_translator(std::move(translator)),
      m_name(std::move(name)),
      m_helpFileName(m_name + QStringLiteral(".CHM")) {
  // Qt does not take ownership of the translator; m_translator keeps it alive while it is
  // installed.
  QCoreApplication::installTranslator(m_translator.get());
}

ResourceLibrary::~ResourceLibrary() {
  // This runs before the members are destroyed, so the application lets go of the translator while
  // it still exists.
  QCoreApplication::removeTranslator(m_translator.get());
}

}  // namespace vg::console
