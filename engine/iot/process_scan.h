// The process scan's path rules.
#pragma once

#include <string>
#include <string_view>

namespace vg::engine {

// A process or module path as the scan uses it: a leading "\??\" or "\\?\" dropped; a path of
// the form "\NAME\rest" whose NAME is an environment variable becomes the variable's value
// followed by the rest (when that file exists); else the path itself.
std::u16string normaliseProcessPath(std::u16string_view path);

// Whether the scan may hand a mapped file to the driver: a regular file, reached without
// following a link at its end, not one removed since it was mapped (" (deleted)"). Opening never
// blocks (a FIFO put in a library's place is refused, not waited on).
bool scannableModule(const std::u16string& path);

}  // namespace vg::engine
