// The engine's pattern-file helpers over the pattern folder and package readers.
#include "filterdriver/engine_pattern_files.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "filterdriver/pattern_folder.h"
#include "filterdriver/pattern_package.h"
#include "filterdriver/pattern_version.h"
#include "platform/core/error.h"

namespace vg::filterdriver {
namespace {

// Offers C-style helpers that prune pattern files, format a version and read one from a file,
// reporting through integer codes instead of Expected. Each checks its pointers first and turns
// the folder and package readers' results into its own codes. They share no state, and output
// arguments are written only on success.
bool equalsNoCase(std::string_view a, std::string_view b) {
  // The sizes must be compared first, since std::equal reads as many characters of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

int QorbeRemoveOldPatterns(const char* folder, const char* stem, DWORD keep) {
  if (!folder || !*folder || !stem || keep == 0) return static_cast<int>(err::kInvalidParameter);
  PatternKind kind;
  // The prefix constants carry one character more than the stem that callers pass, so the last one
  // is cut off.
  if (equalsNoCase(stem, kVirusPatternPrefix.substr(0, kVirusPatternPrefix.size() - 1))) {
    kind = PatternKind::Virus;
  } else if (equalsNoCase(stem, kSpywarePatternPrefix.substr(0, kSpywarePatternPrefix.size() - 1))) {
    kind = PatternKind::Spyware;
  } else {
    return static_cast<int>(err::kInvalidParameter);
  }
  const auto files = listPatternFiles(folder, kind);
  int result = 0;
  // This relies on the list being ordered newest first: with keep 3 and five files, indexes 3 and
  // 4 are deleted. With no more than keep files nothing is.
  for (std::size_t i = keep; i < files.size(); ++i) {
    std::error_code error;
    // remove also gives false without an error when the file is already gone, which is no failure.
    if (!std::filesystem::remove(files[i].file, error) && error && result == 0)
      result = static_cast<int>(err::fromErrno(error.value()));
  }
  return result;
}

int QorbePatternVersionText(DWORD version, char16_t* text, DWORD chars) {
  if (!text || chars == 0) return static_cast<int>(err::kInvalidParameter);
  const std::string formatted = formatPatternVersion(version);
  // The terminator needs room too: "12.5.67" has 7 characters and takes a buffer of 8.
  if (formatted.size() + 1 > chars) return static_cast<int>(err::kInsufficientBuffer);
  std::copy(formatted.begin(), formatted.end(), text);
  text[formatted.size()] = u'\0';
  return 0;
}

int QorbePatternFileVersion(const char* file, DWORD* version, DWORD* second) {
  if (!file || !*file || !version) return -1;
  auto contents = readPatternPackageVersion(file);
  if (!contents) return contents.code() == err::kFileNotFound ? -2 : -3;
  DWORD found = 0;
  // The package can be readable yet name no version. If the file name has none either, the version
  // is 0 and the call still succeeds.
  if (*contents) {
    found = **contents;
  } else if (auto named = patternFileFromName(file)) {
    found = named->version;
  }
  *version = found;
  if (second) *second = 0;
  return 0;
}

}  // namespace vg::filterdriver
