// The host root and the system's folders under it.
#pragma once

#include <filesystem>

namespace vg::platform {

// The host root: $VIGILOR_ROOT, or /var/lib/vigilor when unset. Read on every call, so a test
// that changes the variable moves every later path with it.
std::filesystem::path hostRoot();

// Folders under the host root (not created here; see ensureDirectory):
std::filesystem::path configDir();   // <root>/etc: product configuration files
std::filesystem::path runDir();      // <root>/run: run files, Unix sockets, named objects
std::filesystem::path logDir();      // <root>/log: traces and program logs
std::filesystem::path dataDir();     // <root>/data: stores (settings store, event log, …)
std::filesystem::path homeDir();     // <root>/home: the default product home folder

// The product's configuration file (<root>/etc/vigilor.ini): site settings read at start.
std::filesystem::path productConfigFile();

// Creates the folder and its parents (mode 0750 for new folders); true when it exists afterwards.
bool ensureDirectory(const std::filesystem::path& folder);

}  // namespace vg::platform
