// Setting objects and the settings file's defaults.
#include "engine/rsx/detail/settings.h"

#include <cstring>

#include "engine/rsx/rsx_lib.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"

namespace vg::rsx::detail {
namespace {

// Builds the default settings from the settings file and offers helpers to copy them, find them
// and get their raw bytes. readSettingsFile goes through kFileKeys, makes one typed setting object
// per row with a fallback for missing or unusable values, then adds the pattern folder and the two
// pattern names. Each value ends up in an object that its list owns; copySetting makes an
// independent one of the same type, and findSetting only lends a pointer.
std::vector<std::uint8_t> bytesOf(DWORD value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

enum class Kind { Text, Flag, Number };
// One row of the settings file. `kind` decides which fields count: defaultText for texts;
// defaultNumber, low and high for numbers; neither for flags, which are off when missing.
struct FileKey {
  const char* section;
  const char* key;
  Kind kind;
  DWORD property;
  const char16_t* defaultText;  // texts: null = not set when missing
  DWORD defaultNumber;
  DWORD low;
  DWORD high;
};

// Row order is the order of the resulting list. Each property id must lie in the id range of its
// kind, because buildCommands picks the command by id and passes nothing for a text under a
// number's id.
constexpr FileKey kFileKeys[] = {
    {"advanced", "ExtraOutputs", Kind::Text, kPropExtraOutputs, nullptr, 0, 0, 0},
    {"advanced", "DisableConsoleOutput", Kind::Flag, 0x1000004, nullptr, 0, 0, 0},
    {"advanced", "DisableReportOutput", Kind::Flag, 0x1000005, nullptr, 0, 0, 0},
    {"advanced", "DisableDebugOutput", Kind::Flag, 0x1000007, nullptr, 0, 0, 0},
    {"advanced", "DebugInfoLevel", Kind::Number, 0x2000001, nullptr, 0, 0, 5},
    {"advanced", "BackupFileNumber", Kind::Number, 0x2000009, nullptr, 1000, 1, 10000},
    {"advanced", "BackupFileItemSize", Kind::Number, 0x2000008, nullptr, 10, 1, 1024},
    {"advanced", "ReportDir", Kind::Text, kPropReportFolder, u"report", 0, 0, 0},
    {"options", "BackupFile", Kind::Flag, 0x100000D, nullptr, 0, 0, 0},
    {"options", "BackupInitial", Kind::Flag, 0x100000E, nullptr, 0, 0, 0},
    {"options", "BackupRegistry", Kind::Flag, 0x100000F, nullptr, 0, 0, 0},
    {"options", "BackupDir", Kind::Text, kPropBackupFolder, u"backup", 0, 0, 0},
    {"options", "DebugLogDir", Kind::Text, kPropDebugLogFolder, u"debug", 0, 0, 0},
    {"options", "VirusMsgbox", Kind::Flag, 0x1000002, nullptr, 0, 0, 0},
    {"options", "NoneMsgbox", Kind::Flag, 0x1000003, nullptr, 0, 0, 0},
    {"advanced", "FeedBackInfo", Kind::Flag, 0x1000012, nullptr, 0, 0, 0},
    {"advanced", "FeedBackFile", Kind::Flag, 0x1000013, nullptr, 0, 0, 0},
    {"advanced", "MaxSHA1Size", Kind::Number, 0x200000B, nullptr, 0x4000000, 0, 0xFFFFFFFF},
};

// Texts are read as the profile call with a 260-character buffer gives them.
std::u16string readText(const std::filesystem::path& file, const char* section, const char* key) {
  // Cut after conversion, so the limit counts UTF-16 units and not the bytes of the file; one
  // place is kept for the terminator of such a buffer.
  const std::u16string value = platform::toUtf16(platform::ini::readString(file, section, key, ""));
  return std::u16string(platform::utf16Prefix(value, kMaxPath - 1));
}

}  // namespace

std::vector<std::uint8_t> CRSXLibFlgSetting::valueBytes() const { return bytesOf(m_value); }
std::vector<std::uint8_t> CRSXLibIntSetting::valueBytes() const { return bytesOf(m_value); }
std::vector<std::uint8_t> CRSXLibStrSetting::valueBytes() const {
  std::vector<std::uint8_t> bytes;
  for (const char16_t unit : m_value) {
    bytes.push_back(static_cast<std::uint8_t>(unit));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  // Pads short texts with zeros to four bytes: "a" gives 61 00 00 00. No terminator is added, so
  // "abc" gives just its six bytes.
  bytes.resize(std::max<std::size_t>(bytes.size(), 4), 0);
  return bytes;
}
std::vector<std::uint8_t> CRSXLibNetInfoSetting::valueBytes() const {
  return {m_value.begin(), m_value.end()};
}

SettingsFileDefaults readSettingsFile(const std::filesystem::path& file,
                                      const std::u16string& toolFolder) {
  SettingsFileDefaults defaults;
  auto& settings = defaults.settings;
  for (const FileKey& entry : kFileKeys) {
    switch (entry.kind) {
      case Kind::Text: {
        std::u16string text = readText(file, entry.section, entry.key);
        // A key that is present but empty counts as missing. ExtraOutputs has no default and then
        // gets no setting at all, so a search for it can return null.
        if (text.empty() && entry.defaultText) text = entry.defaultText;
        if (!text.empty()) settings.push_back(std::make_unique<CRSXLibStrSetting>(entry.property, text));
        break;
      }
      case Kind::Flag: {
        // Read with a two-character buffer: only "1" is true.
        const std::string value = platform::ini::readString(file, entry.section, entry.key, "");
        // A flag always gets a setting, even when its key is missing. "10" counts as true because
        // only the first character is compared; "true" and "yes" do not.
        settings.push_back(std::make_unique<CRSXLibFlgSetting>(entry.property, value.substr(0, 1) == "1"));
        break;
      }
      case Kind::Number: {
        const int read = platform::ini::readInt(file, entry.section, entry.key,
                                                static_cast<int>(entry.defaultNumber));
        // The cast turns negative numbers into large ones, so the range check below catches them
        // too: -1 becomes 0xFFFFFFFF, above each limit except that of MaxSHA1Size, which accepts
        // it.
        DWORD value = static_cast<DWORD>(read);
        // Out-of-range values go back to the default and are not clamped: a BackupFileNumber of
        // 20000 gives 1000, not 10000.
        if (value < entry.low || value > entry.high) value = entry.defaultNumber;
        settings.push_back(std::make_unique<CRSXLibIntSetting>(entry.property, value));
        break;
      }
    }
  }
  // Handled outside the table because the fallback is the caller's tool folder, known only at run
  // time.
  std::u16string folder = readText(file, "options", "PatternDir");
  settings.push_back(std::make_unique<CRSXLibStrSetting>(kPropPatternFolder,
                                                         folder.empty() ? toolFolder : folder));
  std::u16string name = readText(file, "advanced", "PatternName");
  settings.push_back(
      std::make_unique<CRSXLibStrSetting>(kPropPatternName, name.empty() ? u"rsx.ptn" : name));
  // Fixed: no key of the settings file changes this name.
  settings.push_back(std::make_unique<CRSXLibStrSetting>(kPropSecondPatternName, u"NVRRPT.ptn"));
  return defaults;
}

// Tries each concrete type in turn, so the copy keeps its type and value. A new setting class
// needs its own branch here: the last cast is to a reference and throws std::bad_cast for anything
// but network information.
std::unique_ptr<CRSXLibSetting> copySetting(const CRSXLibSetting& setting) {
  if (auto* flag = dynamic_cast<const CRSXLibFlgSetting*>(&setting)) {
    return std::make_unique<CRSXLibFlgSetting>(*flag);
  }
  if (auto* number = dynamic_cast<const CRSXLibIntSetting*>(&setting)) {
    return std::make_unique<CRSXLibIntSetting>(*number);
  }
  if (auto* text = dynamic_cast<const CRSXLibStrSetting*>(&setting)) {
    return std::make_unique<CRSXLibStrSetting>(*text);
  }
  return std::make_unique<CRSXLibNetInfoSetting>(dynamic_cast<const CRSXLibNetInfoSetting&>(setting));
}

// Returns the first match if an id occurs twice, and null if there is none. The list keeps
// ownership, so the pointer is good only while that setting stays in it.
CRSXLibSetting* findSetting(const SettingList& settings, DWORD id) {
  for (const auto& setting : settings) {
    if (setting->id() == id) return setting.get();
  }
  return nullptr;
}

}  // namespace vg::rsx::detail
