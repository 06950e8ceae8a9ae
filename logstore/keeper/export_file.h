// The temporary files of log exports: "Log<hex digits>.tmp" in the host's temporary folder.
#pragma once

#include <filesystem>

#include "platform/core/expected.h"

namespace vg::logstore {

// The temporary folder: <host root>/tmp, made when missing.
Expected<std::filesystem::path> temporaryFolder();

// An open file made for this export alone (never an existing one), mode 0600.
struct ExportFile {
  std::filesystem::path path;
  int descriptor = -1;
};
Expected<ExportFile> createExportFile(const std::filesystem::path& folder);

// Writes all bytes; 0 or the error.
Status writeAll(int descriptor, std::string_view bytes);

}  // namespace vg::logstore
