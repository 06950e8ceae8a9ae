// The list file of a removal: the product's files, one path a line, relative to the install
// folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vg::uninst {

// A path of a list is at most this long (characters of its line).
inline constexpr std::size_t kMaxListLine = 259;

struct ListFile {
  std::vector<std::string> paths;    // relative native paths ("\" read as "/"), in list order
  std::vector<std::string> refused;  // lines that are not taken, as read (for the trace)
};

// Reads a list's bytes: a line ends at its first carriage return or line feed (CR LF ends one
// line). Blank lines are skipped. A line is refused when it is longer than kMaxListLine, holds a
// NUL, is absolute (a leading "/" or "\", or a drive "X:"), or has a ".." part: it could name a
// file outside the install folder.
ListFile parseListFile(std::string_view bytes);

}  // namespace vg::uninst
