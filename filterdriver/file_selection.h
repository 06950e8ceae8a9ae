// Which files real-time scanning looks at: the scan extension list and the folder, file and
// extension exclusions, matched on every open in time independent of the lists' lengths.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vg::filterdriver {

class FileSelection {
 public:
  // An extension list: "*" (every file), or tokens separated by ".", ",", ";" or blanks, compared
  // without regard to case; the token "" (two double quotes) stands for files without one.
  void setScanExtensions(std::u16string_view list);
  // Excluded extensions, in the same form (e.g. ".TMP.LOG").
  void setExcludedExtensions(std::u16string_view list);
  // Whole paths, compared exactly. A folder excludes itself and everything below it ("/a/b"
  // excludes "/a/b/c", not "/a/bc"); an entry with a trailing separator matches no path.
  void setExcludedFolders(const std::vector<std::string>& folders);
  void setExcludedFiles(const std::vector<std::string>& files);

  // False when the path is excluded or its extension is not among those scanned.
  bool selects(std::string_view path) const;
  bool excluded(std::string_view path) const;

  // Copies share the lists (a change replaces the changed list only).
 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  using Set = std::unordered_set<std::string, Hash, std::equal_to<>>;
  static std::shared_ptr<const Set> extensionSet(std::u16string_view list, bool* everything);

  std::shared_ptr<const Set> m_folders;
  // Which lengths the excluded folders have: only prefixes of those lengths are looked up.
  std::shared_ptr<const std::vector<bool>> m_folderLengths;
  std::shared_ptr<const Set> m_files;
  std::shared_ptr<const Set> m_excludedExtensions;
  std::shared_ptr<const Set> m_scanExtensions;  // null: every file
};

// The long paths of a path-list request: pairs of a path and its short form (possibly empty),
// each zero-terminated, up to the first empty path or the end of the bytes.
std::vector<std::string> longPathsOf(std::span<const std::byte> list);

}  // namespace vg::filterdriver
