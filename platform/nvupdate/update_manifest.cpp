// Reading the update set's manifest.
#include "platform/nvupdate/update_manifest.h"

#include <charconv>

#include "platform/core/text.h"

namespace vg::nvupdate {
namespace {

// The result is a view into the same text, so it lives only as long as the caller's buffer.
// Counting "\r" as space lets lines ending in "\r\n" read like those ending in "\n".
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

bool readNumber(std::string_view text, DWORD& value) {
  text = trim(text);
  // The digits must fill the whole trimmed text. "12x" stops at the x and fails although value
  // already holds 12, so a caller must not use value after false. A sign, or a number too large
  // for a DWORD, fails as well.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The name has to stay within the folder it is joined to, hence no separators, colon or dot names.
// A zero byte would cut the name short once it is passed on as a C string.
bool plainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\:") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool readComponent(std::string_view value, ManifestComponent& component) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const auto comma = value.find(',', start);
    // For the last field comma is npos, and substr cuts the oversized count down to the rest of
    // the text. An empty value still yields one empty field, which the count check then turns
    // down.
    fields.push_back(trim(value.substr(start, comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (fields.size() != 7) return false;
  if (!readNumber(fields[0], component.klass) || !readNumber(fields[1], component.type) ||
      !readNumber(fields[2], component.version.version) ||
      !readNumber(fields[3], component.version.build) ||
      !readNumber(fields[4], component.version.third))
    return false;
  if (!plainFileName(fields[5])) return false;
  component.file = std::string(fields[5]);
  if (fields[6].size() != 64) return false;
  for (std::size_t i = 0; i < 32; ++i) {
    const int high = hexDigit(fields[6][i * 2]);
    const int low = hexDigit(fields[6][i * 2 + 1]);
    // Checked before the halves are joined, since -1 is no digit. The high half comes first: "a3"
    // gives 10 << 4 | 3 = 163.
    if (high < 0 || low < 0) return false;
    component.sha256[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

}  // namespace

// parseManifest refuses a second entry for the same pair, so the first match is the only one. The
// pointer goes stale when components changes.
const ManifestComponent* Manifest::find(DWORD klass, DWORD type) const {
  for (const ManifestComponent& component : components)
    if (component.klass == klass && component.type == type) return &component;
  return nullptr;
}

Expected<Manifest> parseManifest(std::string_view text) {
  Manifest manifest;
  std::string_view section;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const auto close = line.find(']');
      // A heading without "]" leaves the section empty, so the lines below it are ignored until
      // the next heading.
      section =
          close == std::string_view::npos ? std::string_view() : trim(line.substr(1, close - 1));
      continue;
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, equals));
    std::string_view value = trim(line.substr(equals + 1));
    // The minimum of two characters keeps a lone quote from matching itself, where size - 2 would
    // wrap around. Just the outer pair is removed.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (platform::equalsNoCase(section, "PATTERN")) {
      DWORD* target = platform::equalsNoCase(key, "MergeCount")       ? &manifest.mergeCount
                      : platform::equalsNoCase(key, "P.4.MergeCount") ? &manifest.patternMergeCount
                      : platform::equalsNoCase(key, "P.4.MergeBase")  ? &manifest.mergeBase
                                                                      : nullptr;
      // An unreadable count is taken as 0, as the profile functions read numbers.
      if (target && !readNumber(value, *target)) *target = 0;
    } else if (platform::equalsNoCase(section, "COMPONENTS")) {
      ManifestComponent component;
      if (!readComponent(value, component)) return fail(err::kInvalidData);
      // Entries are told apart by class and identifier; the key before "=" plays no part.
      if (manifest.find(component.klass, component.type)) return fail(err::kInvalidData);
      manifest.components.push_back(std::move(component));
    }
  }
  return manifest;
}

// Lines are split and trimmed as in parseManifest, but quotes around a value stay and comments and
// headings are covered too. "MergeCount = 0\r\n" becomes "MergeCount=0\n". Any change to this form
// makes existing signatures fail.
std::string signedManifestText(std::string_view text) {
  std::string result;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) continue;
    const auto equals = line.find('=');
    if (line.front() == '[' || line.front() == ';' || line.front() == '#' ||
        equals == std::string_view::npos) {
      result.append(line);
    } else {
      result.append(trim(line.substr(0, equals)));
      result += '=';
      result.append(trim(line.substr(equals + 1)));
    }
    result += '\n';
  }
  return result;
}

}  // namespace vg::nvupdate
