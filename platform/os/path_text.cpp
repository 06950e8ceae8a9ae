// Path text helpers: separators, UNC texts, name/extension/folder parts and joins.
#include "platform/os/paths.h"

namespace vg::platform {
namespace {

// Splits, classifies and joins path texts without touching the file system. Each rule is written
// once as a template over the character type, and the public narrow and wide overloads just call
// it. The name, extension and folder parts all rest on the search for the last separator, and the
// UNC helpers on one shared test. Functions that return views point into the caller's text, which
// must outlive them; joinPath and nativePath return new strings.
template <typename Char>
bool separator(Char c) {
  return c == Char('/') || c == Char('\\');
}

template <typename Char>
bool unc(std::basic_string_view<Char> path) {
  // Only backslashes open a UNC text; "//host/x" is not one. At least one host character must
  // follow, hence the minimum of 3.
  if (path.size() < 3 || path[0] != Char('\\') || path[1] != Char('\\')) return false;
  if (separator(path[2])) return false;
  // Device namespaces, not hosts.
  if ((path[2] == Char('.') || path[2] == Char('?')) && (path.size() == 3 || separator(path[3])))
    return false;
  return true;
}

template <typename Char>
std::basic_string_view<Char> uncRootOf(std::basic_string_view<Char> path) {
  if (!unc(path)) return {};
  std::size_t i = 2;
  while (i < path.size() && !separator(path[i])) ++i;  // host
  if (i < path.size()) {
    std::size_t j = i + 1;
    while (j < path.size() && !separator(path[j])) ++j;  // share
    // Takes the share only if it has a character. In "\\host\share\x", i stops at 6 and j at 12,
    // giving "\\host\share"; "\\host\" gives "\\host".
    if (j > i + 1) i = j;
  }
  return path.substr(0, i);
}

template <typename Char>
std::size_t lastSeparator(std::basic_string_view<Char> path) {
  // Counts i one above the index it tests, so the unsigned counter can stop at 0 without wrapping.
  for (std::size_t i = path.size(); i > 0; --i) {
    if (separator(path[i - 1])) return i - 1;
  }
  return std::basic_string_view<Char>::npos;
}

template <typename Char>
std::basic_string_view<Char> fileNameOf(std::basic_string_view<Char> path) {
  const std::size_t at = lastSeparator(path);
  return at == std::basic_string_view<Char>::npos ? path : path.substr(at + 1);
}

template <typename Char>
std::basic_string_view<Char> extensionOf(std::basic_string_view<Char> path) {
  const auto name = fileNameOf(path);
  const std::size_t dot = name.rfind(Char('.'));
  // Only the file name is searched, so the dot in "/a.b/c" does not count, and "a.tar.gz" gives
  // ".gz".
  if (dot == std::basic_string_view<Char>::npos || dot == 0) return {};
  return name.substr(dot);
}

template <typename Char>
std::basic_string_view<Char> folderOf(std::basic_string_view<Char> path) {
  const std::size_t at = lastSeparator(path);
  if (at == std::basic_string_view<Char>::npos) return {};
  if (at == 0) return path.substr(0, 1);
  return path.substr(0, at);
}

template <typename Char>
std::basic_string<Char> join(std::basic_string_view<Char> folder,
                             std::basic_string_view<Char> name) {
  if (folder.empty()) return std::basic_string<Char>(name);
  if (name.empty()) return std::basic_string<Char>(folder);
  // Windows-style text keeps its own separator.
  const bool backslash = folder.find(Char('\\')) != std::basic_string_view<Char>::npos &&
                         folder.find(Char('/')) == std::basic_string_view<Char>::npos;
  while (!name.empty() && separator(name.front())) name.remove_prefix(1);
  // Leading separators are already off the name, so "a\b" and "/c" give "a\b\c". The early return
  // for an empty folder is what makes out.back() valid here.
  std::basic_string<Char> out(folder);
  if (!separator(out.back())) out += backslash ? Char('\\') : Char('/');
  out += name;
  return out;
}

template <typename Char>
std::basic_string<Char> native(std::basic_string_view<Char> path) {
  std::basic_string<Char> out(path);
  // Turning "\\host\share" into "//host/share" would make it fail the UNC test from then on.
  if (unc(path)) return out;
  for (auto& c : out) {
    if (c == Char('\\')) c = Char('/');
  }
  return out;
}

}  // namespace

bool isPathSeparator(char32_t c) {
  return c == U'/' || c == U'\\';
}

// One leading separator of either kind is enough, so "\x" counts as absolute too.
bool isAbsolutePath(std::string_view path) {
  return !path.empty() && separator(path[0]);
}
bool isAbsolutePath(std::u16string_view path) {
  return !path.empty() && separator(path[0]);
}
bool isUncPath(std::string_view path) {
  return unc(path);
}
bool isUncPath(std::u16string_view path) {
  return unc(path);
}
std::string_view uncRoot(std::string_view path) {
  return uncRootOf(path);
}
std::u16string_view uncRoot(std::u16string_view path) {
  return uncRootOf(path);
}
std::string_view fileNamePart(std::string_view path) {
  return fileNameOf(path);
}
std::u16string_view fileNamePart(std::u16string_view path) {
  return fileNameOf(path);
}
std::string_view extensionPart(std::string_view path) {
  return extensionOf(path);
}
std::u16string_view extensionPart(std::u16string_view path) {
  return extensionOf(path);
}
std::string_view folderPart(std::string_view path) {
  return folderOf(path);
}
std::u16string_view folderPart(std::u16string_view path) {
  return folderOf(path);
}
std::string joinPath(std::string_view folder, std::string_view name) {
  return join(folder, name);
}
std::u16string joinPath(std::u16string_view folder, std::u16string_view name) {
  return join(folder, name);
}
std::string nativePath(std::string_view path) {
  return native(path);
}
std::u16string nativePath(std::u16string_view path) {
  return native(path);
}

}  // namespace vg::platform
