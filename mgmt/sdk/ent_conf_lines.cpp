// Entity.cfg line rules.
#include "mgmt/sdk/ent_conf_lines.h"

namespace vg::mgmt {
namespace {

// Strips line ends and splits a line at its first equals sign, returning views into the caller's
// text, which must outlive them.
bool isLineEnd(char c) {
  return c == '\n' || c == '\r';
}

}  // namespace

std::string_view cutLineEnd(std::string_view line) {
  if (line.size() >= 2 && isLineEnd(line[line.size() - 2])) line.remove_suffix(2);
  if (!line.empty() && isLineEnd(line.back())) line.remove_suffix(1);
  return line;
}

// Only leading blanks go: " a = b=c" gives key "a " and value " b=c".
std::optional<EntityLine> parseEntityLine(std::string_view line) {
  const std::size_t first = line.find_first_not_of(' ');
  if (first == std::string_view::npos || line[first] == '#') return std::nullopt;
  line.remove_prefix(first);
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return EntityLine{line.substr(0, equals), line.substr(equals + 1)};
}

}  // namespace vg::mgmt
