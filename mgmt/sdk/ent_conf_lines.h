// The line rules of Entity.cfg: line ends, comments and the key=value split.
#pragma once

#include <optional>
#include <string_view>

namespace vg::mgmt {

struct EntityLine {
  std::string_view key;    // from the first non-blank up to the first '='
  std::string_view value;  // everything after that '='
};

// Cuts a line's end: "\r\n" and "\n" (and a lone "\r") both go.
std::string_view cutLineEnd(std::string_view line);
// The setting of a line whose end was cut; nullopt for comments, empty lines and lines without '='.
std::optional<EntityLine> parseEntityLine(std::string_view line);

}  // namespace vg::mgmt
