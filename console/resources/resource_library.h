// The resource library: the console's texts in the user's language, loaded at start.
#pragma once

#include <QString>

#include <filesystem>
#include <memory>

class QLocale;
class QTranslator;

namespace vg::console {

// The message shown (in fixed English, before any library exists) when none can be loaded.
inline constexpr char kNoResourceLibraryMessage[] =
    "ADMIN.EXE can't get KXM_ENU.DLL which contains local resource that program need";

// The three-letter abbreviated language name of a locale, as the resource and help files are
// named by it: "ENU" for English (United States), "DEU" for German (Germany), "JPN" for Japanese.
// Locales without a known abbreviation get the language's two letters and the first letter of
// the territory, upper-cased.
QString abbreviatedLanguageName(const QLocale& locale);

// One loaded library: "KXM_ENU.qm" in the folder, or else "KXM_" + the locale's abbreviated
// language name + ".qm". Installed as the application's translator while the object lives.
class ResourceLibrary {
 public:
  // Null when neither file loads.
  static std::unique_ptr<ResourceLibrary> load(const std::filesystem::path& folder,
                                               const QLocale& locale);
  ~ResourceLibrary();
  ResourceLibrary(const ResourceLibrary&) = delete;
  ResourceLibrary& operator=(const ResourceLibrary&) = delete;

  // "KXM_ENU" or "KXM_<language>".
  const QString& name() const { return m_name; }
  // The help file of the same language: "KXM_ENU.CHM" or "KXM_<language>.CHM".
  const QString& helpFileName() const { return m_helpFileName; }

 private:
  ResourceLibrary(std::unique_ptr<QTranslator> translator, QString name);
  std::unique_ptr<QTranslator> m_translator;
  QString m_name;
  QString m_helpFileName;
};

}  // namespace vg::console
