// Shared helpers of the filter-driver tests: the test pattern set, test file contents, programs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vg::filterdriver::test {

// The folder the build made the test pattern set in (qzx$pat.B23, qzx$pat.B22, spwpat.105, db/).
std::filesystem::path testPatterns();
// The clamav-testfiles folder.
std::filesystem::path clamTestFiles();

// The EICAR test file content.
std::string eicarText();
// Content the spyware test pattern detects.
std::string spywareText();

void writeFile(const std::filesystem::path& file, const std::string& content);
std::string readFile(const std::filesystem::path& file);

struct ProgramResult {
  int exitCode = -1;   // -1 when it could not be started; 128 + the signal when killed by one
  std::string output;  // standard output, then standard error
};
// Runs a program (looked up on PATH) with the arguments, in `folder` when one is given.
ProgramResult runProgram(const std::vector<std::string>& argv,
                         const std::filesystem::path& folder = {});

// Archives nested `layers` deep around `content` (zip in zip, made with the zip program); returns
// the outermost archive. The member is padded so that it is stored compressed.
std::filesystem::path makeNestedZip(const std::filesystem::path& folder, const std::string& content,
                                    int layers);

}  // namespace vg::filterdriver::test
