// Splitting a service's program path with arguments into an argument vector.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vg::platform::detail {

// Splits a command line the way Windows programs split theirs: blanks and tabs separate words,
// double quotes group blanks into a word, 2n backslashes before a quote give n backslashes and
// the quote toggles grouping, 2n+1 give n backslashes and a literal quote; other backslashes are
// literal (so POSIX and Windows paths pass unchanged). Words are UTF-8.
std::vector<std::string> splitCommandLine(std::u16string_view line);

}  // namespace vg::platform::detail
