// The host root, the system's folders under it, the program's own location and path text helpers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vg::platform {

// The host root: $VIGILOR_ROOT, or /var/lib/vigilor when unset. Read on every call, so a test
// that changes the variable moves every later path with it.
std::filesystem::path hostRoot();

// Folders under the host root (not created here; see ensureDirectory):
std::filesystem::path configDir();  // <root>/etc: product configuration files
std::filesystem::path runDir();     // <root>/run: run files, Unix sockets, named objects
std::filesystem::path logDir();     // <root>/log: traces and program logs
std::filesystem::path dataDir();    // <root>/data: stores (settings store, event log, …)
std::filesystem::path homeDir();    // <root>/home: the default product home folder

// The product's configuration file (<root>/etc/vigilor.ini): site settings read at start.
std::filesystem::path productConfigFile();

// Creates the folder and its parents (mode 0750 for new folders); true when it exists afterwards.
bool ensureDirectory(const std::filesystem::path& folder);

// The running program's file (from /proc/self/exe) and the folder holding it. Empty when the
// kernel does not tell.
std::filesystem::path executablePath();
std::filesystem::path executableDir();

// The "drive" of a path: the mount point of the file system holding it (the nearest existing
// folder on the way up when the path does not exist yet). For a UNC text the "\\host\share" part.
std::filesystem::path driveOf(const std::filesystem::path& path);

// ---- Path text -------------------------------------------------------------------------------
// Paths are POSIX paths, but text from records kept in Windows style may use "\" as well: these
// helpers take both "/" and "\" as separators. Narrow text is UTF-8; wide text UTF-16.

bool isPathSeparator(char32_t c);
// Absolute: a leading separator (a POSIX root, or a UNC text "\\host\share\…").
bool isAbsolutePath(std::string_view path);
bool isAbsolutePath(std::u16string_view path);
// UNC: two backslashes and a host name ("\\host\share\…"); "\\.\" and "\\?\" device texts are not.
bool isUncPath(std::string_view path);
bool isUncPath(std::u16string_view path);
// The "\\host\share" of a UNC text (the share may be missing: "\\host"); empty when not UNC.
std::string_view uncRoot(std::string_view path);
std::u16string_view uncRoot(std::u16string_view path);

// The part after the last separator ("" when the text ends with one).
std::string_view fileNamePart(std::string_view path);
std::u16string_view fileNamePart(std::u16string_view path);
// The extension of the file name, with its dot (".txt"); "" when the name has no dot or only a
// leading one (".profile").
std::string_view extensionPart(std::string_view path);
std::u16string_view extensionPart(std::u16string_view path);
// The folder part before the last separator, without it; the root separator is kept ("/a" → "/").
// "" when the text has no separator.
std::string_view folderPart(std::string_view path);
std::u16string_view folderPart(std::u16string_view path);

// Joins a folder and a name with exactly one separator between them ("/" unless the folder text
// already uses "\" as its separator). An empty side gives the other one unchanged.
std::string joinPath(std::string_view folder, std::string_view name);
std::u16string joinPath(std::u16string_view folder, std::u16string_view name);

// Native form of a path text from a Windows-style record: "\" becomes "/". UNC texts stay as they
// are.
std::string nativePath(std::string_view path);
std::u16string nativePath(std::u16string_view path);

}  // namespace vg::platform
