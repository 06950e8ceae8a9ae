// Finding the pattern files of a folder: the newest virus and spyware pattern and their versions.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::filterdriver {

enum class PatternKind { Virus, Spyware };

// One pattern file of a folder.
struct PatternFile {
  std::filesystem::path file;
  PatternKind kind = PatternKind::Virus;
  DWORD number = 0;   // the number its extension carries
  DWORD version = 0;  // major/minor/build number (set from the package when it names one)
};

// The kind and number of a pattern file name ("qzx$pat.A05", "SPWPAT.123"); an error
// (kInvalidName) for any other name.
Expected<PatternFile> patternFileFromName(const std::filesystem::path& file);

// Every pattern file of one kind in the folder, newest (highest number) first.
std::vector<PatternFile> listPatternFiles(const std::filesystem::path& folder, PatternKind kind);

}  // namespace vg::filterdriver
