// The KHV.cfg line rules and the in-memory rewrite of one value.
#include "mgmt/cfgapi/cfg_text.h"

#include <unordered_set>

#include "mgmt/cfgapi/cfg_codes.h"

namespace vg::mgmt::cfg {

namespace {
// Splits configuration text into lines, reads "key=value" settings from them, and builds a new
// text with a value changed or added. Reading and rewriting share cutLineEnd and parseCfgLine, so
// both see the same keys. Lines, keys and values are views into the given text until parseCfgText
// copies them into entries. rewriteCfgText changes lines that exist, while appendCfgText adds a
// new one.
bool isLineEnd(char c) { return c == '\r' || c == '\n'; }
}  // namespace

std::string_view cutLineEnd(std::string_view line) {
  // The second-last character is looked at first: clearing it ends the line there.
  const std::size_t length = line.size();
  // "ab\r\n" has '\r' in second-last place, so both characters go; "ab\n" is left to the next
  // check.
  if (length >= 2 && isLineEnd(line[length - 2])) return line.substr(0, length - 2);
  if (length >= 1 && isLineEnd(line[length - 1])) return line.substr(0, length - 1);
  return line;
}

std::optional<CfgLine> parseCfgLine(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size() && line[start] == ' ') ++start;
  line.remove_prefix(start);
  if (line.empty() || line.front() == '#') return std::nullopt;
  // The first '=' splits, so "a=b=c" has key "a" and value "b=c". Spaces before the '=' stay in
  // the key.
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return CfgLine{line.substr(0, equals), line.substr(equals + 1)};
}

std::vector<std::string_view> splitCfgLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return lines;
}

bool parseCfgText(std::string_view text, std::vector<CfgEntry>& entries) {
  entries.clear();
  std::unordered_set<std::string_view> seen;
  for (const std::string_view raw : splitCfgLines(text)) {
    const auto line = parseCfgLine(cutLineEnd(raw));
    if (!line) continue;
    // One repeated key or oversized field refuses the whole text, and the entries gathered so far
    // are dropped.
    if (line->key.size() > kMaxKeyLength || line->value.size() > kMaxValueLength ||
        !seen.insert(line->key).second) {
      entries.clear();
      return false;
    }
    entries.push_back({std::string(line->key), std::string(line->value)});
  }
  return true;
}

std::string_view fetchedValue(std::string_view stored) {
  while (!stored.empty() && (stored.back() == ' ' || stored.back() == '\t')) stored.remove_suffix(1);
  return stored;
}

// Refuses keys that parseCfgLine would read back differently: '=' ends the key early, a leading
// space is skipped and a leading '#' makes the line a comment.
bool isStorableKey(std::string_view key) {
  return key.size() <= kMaxKeyLength && key.find_first_of("=\r\n") == std::string_view::npos &&
         (key.empty() || (key.front() != ' ' && key.front() != '#'));
}

bool isStorableValue(std::string_view value) {
  return value.size() <= kMaxValueLength && value.find_first_of("\r\n") == std::string_view::npos;
}

// An absent key is no error: the result is true and the lines come back unchanged but for their
// ends, which become "\n". Each line with the key is replaced. On false, `rewritten` is
// incomplete.
bool rewriteCfgText(std::string_view text, std::string_view key, std::string_view value,
                    std::string& rewritten) {
  rewritten.clear();
  rewritten.reserve(text.size() + value.size() + 2);
  for (const std::string_view raw : splitCfgLines(text)) {
    const std::string_view line = cutLineEnd(raw);
    const auto setting = parseCfgLine(line);
    if (setting && setting->key.size() > kMaxKeyLength) return false;
    if (setting && setting->key == key) {
      rewritten.append(key).append("=").append(value);
    } else {
      rewritten.append(line);
    }
    rewritten.push_back('\n');
  }
  return true;
}

std::string appendCfgText(std::string_view text, std::string_view key, std::string_view value) {
  std::string result;
  result.reserve(text.size() + key.size() + value.size() + 3);
  // The first "\n" keeps the setting off an unfinished last line; after a finished one it leaves
  // an empty line, which parsing skips. The key must not be in the text yet, because parseCfgText
  // refuses duplicates.
  result.append(text).append("\n").append(key).append("=").append(value).append("\n");
  return result;
}

}  // namespace vg::mgmt::cfg
