// The agent's settings file Entity.cfg as the setup library reads and writes it: "key=value"
// lines, matched only at the very start of a line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vg::mgmt::entsetup {

// The value of the first line that begins with key + "=" (the rest of the line, without its
// line end); nothing when no line does.
std::optional<std::string> findConfigValue(std::string_view content, std::string_view key);
// The content with every line of the key and every line of at most one character removed, each
// kept line ending in "\n", and "key=value\n" appended.
std::string withConfigValue(std::string_view content, std::string_view key, std::string_view value);

// The file forms: 0, -1 (missing file or not found; for the set, a failure that left the file as
// it was).
int readConfigValue(const std::string& path, std::string_view key, std::string& value);
int writeConfigValue(const std::string& path, std::string_view key, std::string_view value);

}  // namespace vg::mgmt::entsetup
