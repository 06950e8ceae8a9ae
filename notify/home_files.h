// Files of the product's home folder that the library reads (VGNSOPT.DAT, VGConfig.ini).
#pragma once

#include <filesystem>
#include <string_view>

namespace vg::notify {

// The file's path in the home folder; empty when the home folder cannot be found.
std::filesystem::path homeFile(std::string_view name);

}  // namespace vg::notify
