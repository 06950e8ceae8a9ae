// Real-time file selection.
#include "filterdriver/file_selection.h"

#include <algorithm>
#include <cstring>

#include "platform/core/text.h"

namespace vg::filterdriver {
namespace {

// The text after the last "." of the path's last part, upper-cased; nothing without a ".".
bool extensionOf(std::string_view path, std::string& extension) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Only the last part of the path is searched, so a dot in a folder name does not count.
  // "/a.d/x.tar.gz" gives GZ, and ".profile" gives PROFILE.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view text = name.substr(dot + 1);
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  extension = ascii ? platform::toUpperAscii(text) : platform::toUpper(text);
  return true;
}

}  // namespace

std::shared_ptr<const FileSelection::Set> FileSelection::extensionSet(std::u16string_view list,
                                                                      bool* everything) {
  auto set = std::make_shared<Set>();
  std::string current;
  auto flush = [&] {
    // Only a caller that passes everything gives "*" a meaning; in the exclusion list it is an
    // ordinary entry.
    if (current == "*" && everything) *everything = true;
    if (!current.empty()) set->insert(platform::toUpper(current));
    current.clear();
  };
  for (char c : platform::toUtf8(list)) {
    // The separators are ASCII and so never occur inside a multi-byte UTF-8 character. ".exe,.dll"
    // gives EXE and DLL; the empty pieces between separators are skipped.
    if (c == '.' || c == ',' || c == ';' || c == ' ') {
      flush();
    } else {
      current.push_back(c);
    }
  }
  flush();
  return set;
}

void FileSelection::setScanExtensions(std::u16string_view list) {
  bool everything = false;
  auto set = extensionSet(list, &everything);
  // Null stands for every file. An empty list gives an empty set instead, which selects nothing.
  m_scanExtensions = everything ? nullptr : std::move(set);
}

void FileSelection::setExcludedExtensions(std::u16string_view list) {
  m_excludedExtensions = extensionSet(list, nullptr);
}

void FileSelection::setExcludedFolders(const std::vector<std::string>& folders) {
  m_folders = std::make_shared<const Set>(folders.begin(), folders.end());
  auto lengths = std::make_shared<std::vector<bool>>();
  for (const auto& folder : folders) {
    // Marks the lengths that occur among the folders: "/srv/a" sets index 6 and needs 7 entries.
    // It must be rebuilt together with m_folders, because excluded reads the two as a pair.
    if (folder.size() >= lengths->size()) lengths->resize(folder.size() + 1);
    (*lengths)[folder.size()] = true;
  }
  m_folderLengths = std::move(lengths);
}

void FileSelection::setExcludedFiles(const std::vector<std::string>& files) {
  m_files = std::make_shared<const Set>(files.begin(), files.end());
}

bool FileSelection::excluded(std::string_view path) const {
  if (m_files && m_files->count(path)) return true;
  if (m_folders && !m_folders->empty()) {
    // The path itself and every folder above it: at most one lookup per level.
    const std::vector<bool>& lengths = *m_folderLengths;
    auto listed = [&](std::string_view folder) {
      // The length test is cheap and spares the set lookup for prefixes that no listed folder
      // could equal.
      return folder.size() < lengths.size() && lengths[folder.size()] && m_folders->count(folder);
    };
    if (listed(path)) return true;
    for (std::size_t i = path.find('/'); i != std::string_view::npos; i = path.find('/', i + 1)) {
      // Prefixes end before the slash, except for the root itself. For "/data/x/y" they are "/",
      // "/data" and "/data/x", so "/data" covers it but would not cover "/database/y".
      if (listed(path.substr(0, i == 0 ? 1 : i))) return true;
    }
  }
  if (m_excludedExtensions && !m_excludedExtensions->empty()) {
    std::string extension;
    if (extensionOf(path, extension) && m_excludedExtensions->count(extension)) return true;
  }
  return false;
}

bool FileSelection::selects(std::string_view path) const {
  // Exclusions come first and win over a listed scan extension.
  if (excluded(path)) return false;
  if (!m_scanExtensions) return true;
  std::string extension;
  // A name without a dot is selected only when the list has the entry "" (two quote characters).
  if (!extensionOf(path, extension)) return m_scanExtensions->count("\"\"") != 0;
  return m_scanExtensions->count(extension) != 0;
}

std::vector<std::string> longPathsOf(std::span<const std::byte> list) {
  std::vector<std::u16string> strings;
  std::u16string current;
  // Steps in whole 16-bit units; an odd last byte is ignored. The copy avoids reading from an
  // address that may not be aligned for char16_t.
  for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
    char16_t c;
    std::memcpy(&c, list.data() + i, 2);
    if (c != 0) {
      current.push_back(c);
      continue;
    }
    strings.push_back(std::move(current));
    current.clear();
  }
  // A last string without its terminator still counts.
  if (!current.empty()) strings.push_back(std::move(current));
  std::vector<std::string> paths;
  // The strings come in pairs and the first of each is taken: A, B, C, D gives A and C. An empty
  // string in first place ends the list, while an empty second one does not.
  for (std::size_t i = 0; i < strings.size() && !strings[i].empty(); i += 2) {
    paths.push_back(platform::toUtf8(strings[i]));
  }
  return paths;
}

}  // namespace vg::filterdriver
