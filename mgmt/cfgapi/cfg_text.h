// The KHV.cfg line rules: line ends, comments, the key=value split, the rewrite of one value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vg::mgmt::cfg {

struct CfgLine {
  std::string_view key;    // from the first non-space character up to the first '='
  std::string_view value;  // everything after that '=' (blanks kept)
};

struct CfgEntry {
  std::string key;
  std::string value;
};

// Clears the last two characters of a line where they are CR or LF (the second-last first).
std::string_view cutLineEnd(std::string_view line);
// The setting of a line whose end was cut; nullopt for comments ('#' after leading spaces), empty
// lines and lines without '='. Only the space character counts as leading blank.
std::optional<CfgLine> parseCfgLine(std::string_view line);
// Splits text into lines that keep their line feed (a last line may have none).
std::vector<std::string_view> splitCfgLines(std::string_view text);

// Reads a whole file's text into entries, in file order. False when a key or a value is longer
// than 1024 characters or a key occurs twice (such a file cannot be read at all).
bool parseCfgText(std::string_view text, std::vector<CfgEntry>& entries);

// The value as fetched: trailing spaces and tabs removed.
std::string_view fetchedValue(std::string_view stored);

// True when the key, once written as "key=value", is read back as the same key: no '=', CR or
// LF, no leading space, not starting with '#', at most 1024 characters.
bool isStorableKey(std::string_view key);
// True when the value stays on its line: no CR or LF, at most 1024 characters.
bool isStorableValue(std::string_view value);

// The file's text with the line of `key` holding `value`: every line is copied without its own
// line end and followed by "\n"; the key's line becomes key=value. False when a line has its '='
// after more than 1024 characters.
bool rewriteCfgText(std::string_view text, std::string_view key, std::string_view value,
                    std::string& rewritten);
// The file's text with a new key appended: a line feed, key=value, a line feed.
std::string appendCfgText(std::string_view text, std::string_view key, std::string_view value);

}  // namespace vg::mgmt::cfg
