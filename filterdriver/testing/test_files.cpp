// Shared helpers of the filter-driver tests.
#include "filterdriver/testing/test_files.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "testing/run_program.h"

namespace vg::filterdriver::test {

std::filesystem::path testPatterns() {
  return VG_TEST_PATTERNS_DIR;
}
std::filesystem::path clamTestFiles() {
  return "/usr/share/clamav-testfiles";
}

std::string eicarText() {
  // Put together here so that this source file is not itself a test virus.
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

// The marker is split over two literals, as the EICAR text is, so it does not stand whole in this
// source.
std::string spywareText() {
  return std::string("harmless text around ") + "VIGILOR-SPYWARE-" + "TEST-STRING\n";
}

void writeFile(const std::filesystem::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  // A stream that could not open fails the insertion too, so this one check covers a folder that
  // does not exist as well as a failed write.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// A file that cannot be opened gives an empty string, not an error; a caller comparing the content
// sees the difference only when it expects some.
std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// argv must hold at least the program's name, since argv[0] is read without a check.
ProgramResult runProgram(const std::vector<std::string>& argv,
                         const std::filesystem::path& folder) {
  const auto run = vg::testing::runProgram(argv[0], {argv.begin() + 1, argv.end()},
                                           {.workingDirectory = folder});
  return {run.exitCode, run.out + run.err};
}

std::filesystem::path makeNestedZip(const std::filesystem::path& folder, const std::string& content,
                                    int layers) {
  std::filesystem::create_directories(folder);
  writeFile(folder / "member.txt", content + std::string(4000, ' '));
  std::string inner = "member.txt";
  // Each round packs the archive of the round before: with 2 layers, member.txt goes into
  // layer1.zip and that into layer2.zip, which is returned. With 0 layers the loop does not run
  // and the plain member.txt is returned.
  for (int layer = 1; layer <= layers; ++layer) {
    const std::string outer = "layer" + std::to_string(layer) + ".zip";
    const auto made = runProgram({"zip", "-q", "-9", outer, inner}, folder);
    if (made.exitCode != 0) throw std::runtime_error("zip failed: " + made.output);
    inner = outer;
  }
  return folder / inner;
}

}  // namespace vg::filterdriver::test
