// Pattern files of a folder, by name.
#include "filterdriver/pattern_folder.h"

#include <algorithm>

#include "filterdriver/pattern_version.h"

namespace vg::filterdriver {
namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  // std::equal reads as many characters from text as the prefix has, so a shorter text must be
  // turned away first.
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    // std::tolower is undefined for negative values, which a plain char may hold for non-ASCII
    // bytes.
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

// The prefix decides the kind, and what follows it must parse as an extension number. The version
// is derived from that number alone; the file is not opened here.
Expected<PatternFile> patternFileFromName(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  PatternFile pattern;
  pattern.file = file;
  // A view into name, so it must not outlive that string.
  std::string_view rest;
  if (startsWithNoCase(name, kVirusPatternPrefix)) {
    pattern.kind = PatternKind::Virus;
    rest = std::string_view(name).substr(kVirusPatternPrefix.size());
  } else if (startsWithNoCase(name, kSpywarePatternPrefix)) {
    pattern.kind = PatternKind::Spyware;
    rest = std::string_view(name).substr(kSpywarePatternPrefix.size());
  } else {
    return fail(err::kInvalidName);
  }
  const auto number = extensionToNumber(rest);
  if (!number) return fail(err::kInvalidName);
  pattern.number = *number;
  pattern.version = versionFromExtensionNumber(*number);
  return pattern;
}

// A folder that cannot be opened gives an empty list, because the iterator then starts at its end.
std::vector<PatternFile> listPatternFiles(const std::filesystem::path& folder, PatternKind kind) {
  std::vector<PatternFile> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    // Also skips an entry whose type cannot be read.
    if (!entry.is_regular_file(ec)) continue;
    auto pattern = patternFileFromName(entry.path());
    if (pattern && pattern->kind == kind) found.push_back(std::move(*pattern));
  }
  // Equal numbers are ordered by path, so the result does not depend on the order in which the
  // folder lists its entries.
  std::sort(found.begin(), found.end(), [](const PatternFile& a, const PatternFile& b) {
    return a.number != b.number ? a.number > b.number : a.file < b.file;
  });
  return found;
}

}  // namespace vg::filterdriver
