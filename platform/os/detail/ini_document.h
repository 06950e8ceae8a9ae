// The parsed form of an INI file: its lines, kept as written, with the sections and keys found.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vg::platform::ini::detail {

class IniDocument {
 public:
  explicit IniDocument(std::string_view content);

  std::string serialize() const;

  std::vector<std::string> sectionNames() const;
  bool hasSection(std::string_view section) const;
  // Key names of the first section with that name.
  std::vector<std::string> keyNames(std::string_view section) const;
  // "key=value" entries of the first section with that name: the value as written (trimmed),
  // quotes included; a line without '=' gives its text as the key and an empty value.
  std::vector<std::pair<std::string, std::string>> rawEntries(std::string_view section) const;
  // The entry lines of the first section with that name as "key=value" (or the bare text of a
  // line without '=').
  std::vector<std::string> sectionLines(std::string_view section) const;
  // The value of a key with matching outer quotes removed; nullopt when absent.
  std::optional<std::string> value(std::string_view section, std::string_view key) const;
  // The first section's keys with their values as value() gives them, the first of duplicate
  // keys only.
  std::vector<std::pair<std::string, std::string>> values(std::string_view section) const;

  void set(std::string_view section, std::string_view key, std::string_view value);
  // Returns true when something was removed.
  bool removeKey(std::string_view section, std::string_view key);
  bool removeSection(std::string_view section);

 private:
  enum class Kind { Other, Section, Entry };
  struct Line {
    std::string text;
    Kind kind = Kind::Other;
    std::string name;   // section or key name, trimmed
    std::string value;  // entry value, trimmed
    bool hasEquals = false;
  };

  static Line parseLine(std::string text);
  // Index of the first section header with that name, or npos.
  std::size_t findSection(std::string_view section) const;
  // One past the last line of the section starting at header index.
  std::size_t sectionEnd(std::size_t header) const;
  std::size_t findKey(std::size_t header, std::string_view key) const;

  std::vector<Line> m_lines;
  std::string m_lineEnd = "\n";
  bool m_byteOrderMark = false;
};

}  // namespace vg::platform::ini::detail
