// The one form in which a caller's path reaches the filter driver, so that the driver's textual
// matches (exclusions, move and backup folders) see what the file system sees.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vg::engine {

// An absolute path with "\" read as a separator, repeated separators and "." parts dropped and
// ".." parts taken back (never above the root); a trailing separator is kept, as it changes what a
// folder exclusion matches. UNC texts ("\\host\share\…") stay as given. Nothing for an empty or
// relative path.
std::optional<std::u16string> canonicalPath(std::u16string_view path);

}  // namespace vg::engine
