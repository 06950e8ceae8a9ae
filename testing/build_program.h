// A program of the build installed into a test's own folder.
#pragma once

#include <filesystem>
#include <string>

namespace vg::testing {

// The build's program `name` as a file of its own in `bin` (a hard link, else a copy), with
// "../lib" beside `bin` leading to the build's libraries; returns the program's path. A program
// that keeps files in its own folder (its program folder) then keeps them there, not in the build
// folder that tests running side by side share.
std::filesystem::path installBuildProgram(const std::filesystem::path& bin, const std::string& name);

}  // namespace vg::testing
