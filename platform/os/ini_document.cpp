// Parsing and editing INI text, line by line, keeping every line that is not changed.
#include "platform/os/detail/ini_document.h"

#include <algorithm>

#include "platform/core/text.h"

namespace vg::platform::ini::detail {
namespace {

// Turns INI text into a list of classified lines, answers lookups by walking that list and writes
// it back. The constructor splits the text, and parseLine tags each line as section, entry or
// other while keeping its original text, which serialize joins again. Lookups find the section's
// header first and then scan up to the next header; names compare without regard to case. Edits
// work on the same list, so an index found before an insert or erase must be looked up again
// afterwards.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Strips spaces and tabs only. The result is a view into the argument, so the argument's storage
// must outlive it.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A value without matching outer quotes.
std::string_view unquoted(std::string_view text) {
  // The size check keeps a lone quote from counting as its own partner. Just one pair goes: ""a""
  // with doubled quotes becomes "a" with single ones.
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  return text;
}

}  // namespace

IniDocument::IniDocument(std::string_view content) {
  // The mark is taken off before parsing, or a first line such as [main] would not start with its
  // bracket and would be read as an entry. The flag lets serialize put it back.
  if (content.substr(0, 3) == "\xEF\xBB\xBF") {
    m_byteOrderMark = true;
    content.remove_prefix(3);
  }
  bool firstLine = true;
  // Text that ends in a line feed gives no extra empty line: "a=1\n" is one line. Since serialize
  // ends each line, a last line read without a line end gains one.
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0, nothing would be removed and the loop would
    // not end.
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
      // The first line decides for the whole document; a file with mixed line ends is written back
      // with this one throughout.
      if (firstLine) m_lineEnd = "\r\n";
    }
    firstLine = false;
    m_lines.push_back(parseLine(std::string(line)));
  }
}

IniDocument::Line IniDocument::parseLine(std::string text) {
  Line line;
  const std::string_view trimmed = trim(text);
  // Only ';' starts a comment. A line starting with '#' falls through and becomes an entry.
  if (trimmed.empty() || trimmed.front() == ';') {
    line.kind = Kind::Other;
  } else if (trimmed.front() == '[') {
    line.kind = Kind::Section;
    // Text after the bracket is left out of the name but stays in the line's text: "[ a ] x" has
    // close = 4, takes the 3 characters " a " and trims them to "a". With no closing bracket, the
    // rest of the line is the name.
    const std::size_t close = trimmed.find(']');
    line.name = trim(
        trimmed.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  } else {
    line.kind = Kind::Entry;
    // Splits at the first '=', so "path = a=b" gives the name "path" and the value "a=b".
    const std::size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos) {
      line.name = trimmed;
    } else {
      // Tells "key=" from a bare "key", which both have an empty value; sectionLines needs the
      // difference.
      line.hasEquals = true;
      line.name = trim(trimmed.substr(0, equals));
      line.value = trim(trimmed.substr(equals + 1));
    }
  }
  // Must come last: trimmed is a view into text, and moving text away earlier would leave the name
  // and value to be read from a moved-from string.
  line.text = std::move(text);
  return line;
}

std::string IniDocument::serialize() const {
  std::string out;
  if (m_byteOrderMark) out = "\xEF\xBB\xBF";
  for (const auto& line : m_lines) {
    out += line.text;
    out += m_lineEnd;
  }
  return out;
}

// Returns the first header with this name. When a file repeats a section, lookups see just the
// first block.
std::size_t IniDocument::findSection(std::string_view section) const {
  section = trim(section);
  for (std::size_t i = 0; i < m_lines.size(); ++i) {
    if (m_lines[i].kind == Kind::Section && equalsNoCase(m_lines[i].name, section)) return i;
  }
  return kNone;
}

// One past the section's last line, or m_lines.size() for the last section, so callers scan the
// half-open range from header + 1.
std::size_t IniDocument::sectionEnd(std::size_t header) const {
  std::size_t i = header + 1;
  while (i < m_lines.size() && m_lines[i].kind != Kind::Section) ++i;
  return i;
}

// The first entry with the name wins. The header must be a found index: kNone + 1 wraps to 0 and
// would scan the lines ahead of the first section, so callers test for kNone first.
std::size_t IniDocument::findKey(std::size_t header, std::string_view key) const {
  key = trim(key);
  const std::size_t end = sectionEnd(header);
  for (std::size_t i = header + 1; i < end; ++i) {
    if (m_lines[i].kind == Kind::Entry && equalsNoCase(m_lines[i].name, key)) return i;
  }
  return kNone;
}

// In file order; a section that occurs twice is listed twice.
std::vector<std::string> IniDocument::sectionNames() const {
  std::vector<std::string> names;
  for (const auto& line : m_lines) {
    if (line.kind == Kind::Section) names.push_back(line.name);
  }
  return names;
}

bool IniDocument::hasSection(std::string_view section) const {
  return findSection(section) != kNone;
}

std::vector<std::string> IniDocument::keyNames(std::string_view section) const {
  std::vector<std::string> names;
  const std::size_t header = findSection(section);
  if (header == kNone) return names;
  const std::size_t end = sectionEnd(header);
  for (std::size_t i = header + 1; i < end; ++i) {
    if (m_lines[i].kind == Kind::Entry) names.push_back(m_lines[i].name);
  }
  return names;
}

// Gives values with their quotes and keeps repeated keys, unlike values(), which builds on this.
std::vector<std::pair<std::string, std::string>> IniDocument::rawEntries(
    std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> entries;
  const std::size_t header = findSection(section);
  if (header == kNone) return entries;
  const std::size_t end = sectionEnd(header);
  for (std::size_t i = header + 1; i < end; ++i) {
    if (m_lines[i].kind == Kind::Entry) entries.emplace_back(m_lines[i].name, m_lines[i].value);
  }
  return entries;
}

// Rebuilt from the parsed parts, so "a = 1" comes out as "a=1"; comments and blank lines are left
// out and quotes stay.
std::vector<std::string> IniDocument::sectionLines(std::string_view section) const {
  std::vector<std::string> lines;
  const std::size_t header = findSection(section);
  if (header == kNone) return lines;
  const std::size_t end = sectionEnd(header);
  for (std::size_t i = header + 1; i < end; ++i) {
    const Line& line = m_lines[i];
    if (line.kind == Kind::Entry)
      lines.push_back(line.hasEquals ? line.name + "=" + line.value : line.name);
  }
  return lines;
}

// An absent section or key gives nullopt, while a key without a value gives an empty string.
std::optional<std::string> IniDocument::value(std::string_view section,
                                              std::string_view key) const {
  const std::size_t header = findSection(section);
  if (header == kNone) return std::nullopt;
  const std::size_t at = findKey(header, key);
  if (at == kNone) return std::nullopt;
  return std::string(unquoted(m_lines[at].value));
}

std::vector<std::pair<std::string, std::string>> IniDocument::values(
    std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> entries;
  for (auto& entry : rawEntries(section)) {
    // Keeps the first of repeated keys, so the list agrees with what value() returns for each key.
    const bool seen = std::any_of(entries.begin(), entries.end(), [&](const auto& kept) {
      return equalsNoCase(kept.first, entry.first);
    });
    if (!seen) entries.emplace_back(std::move(entry.first), unquoted(entry.second));
  }
  return entries;
}

void IniDocument::set(std::string_view section, std::string_view key, std::string_view value) {
  section = trim(section);
  key = trim(key);
  value = trim(value);
  std::size_t header = findSection(section);
  if (header == kNone) {
    // The new header goes at the end of the document. It has no entries yet, so findKey finds
    // nothing and the entry is inserted right below it.
    m_lines.push_back(parseLine("[" + std::string(section) + "]"));
    header = m_lines.size() - 1;
  }
  const std::size_t at = findKey(header, key);
  // The whole line is rebuilt, so its old spacing goes: setting "a = 1" to 2 leaves "a=2".
  if (at != kNone) {
    // The key keeps the case it was first written with.
    m_lines[at] = parseLine(m_lines[at].name + "=" + std::string(value));
    return;
  }
  // After the section's last entry, so trailing blank lines and comments stay where they are.
  std::size_t insertAt = header + 1;
  const std::size_t end = sectionEnd(header);
  for (std::size_t i = header + 1; i < end; ++i) {
    // With the header at 3, entries at 4 and 5 and a blank line at 6, insertAt ends as 6. A
    // section without entries keeps header + 1.
    if (m_lines[i].kind == Kind::Entry) insertAt = i + 1;
  }
  m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(insertAt),
                 parseLine(std::string(key) + "=" + std::string(value)));
}

// Removes the first matching line only; a later duplicate stays and is the one found from then on.
bool IniDocument::removeKey(std::string_view section, std::string_view key) {
  const std::size_t header = findSection(section);
  if (header == kNone) return false;
  const std::size_t at = findKey(header, key);
  if (at == kNone) return false;
  m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(at));
  return true;
}

bool IniDocument::removeSection(std::string_view section) {
  bool removed = false;
  // Searches afresh each time because the erase shifts the indexes, and goes on until no block of
  // that name is left. Comments and blank lines inside a block go with it.
  for (std::size_t header = findSection(section); header != kNone; header = findSection(section)) {
    m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(header),
                  m_lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd(header)));
    removed = true;
  }
  return removed;
}

}  // namespace vg::platform::ini::detail
