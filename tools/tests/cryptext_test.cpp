// The cryptext program, run as operators run it, and the site key strings setting it honours.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/crypt_text.h"
#include "platform/os/paths.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::tools {
namespace {

// The in-process checks below use the built-in key: an empty host root for the whole binary.
const testing::TempHostRoot kProcessRoot;

using RunResult = testing::ProgramRun;

// Runs the cryptext program of the build with `input` on its standard input, under the host root
// in VIGILOR_ROOT at the time of the call.
RunResult runTool(const std::vector<std::string>& args, const std::string& input) {
  return testing::runBuildProgram(
      "cryptext", args,
      {.input = input, .environment = {{"VIGILOR_ROOT", platform::hostRoot().string()}}});
}

TEST(CryptextTool, EveryFormRoundTripsAndMatchesTheLibrary) {
  std::string bytes = std::string("\0\x01zero\0bytes\xff", 13);
  struct Case {
    const char* form;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"prefixed", "p\xc3\xa4ss w\xc3\xb6rd\n", "p\xc3\xa4ss w\xc3\xb6rd\n"},
      {"bare", "hunter2\r\n", "hunter2\n"},
      {"salted", std::string(300, 's') + "\n", std::string(300, 's') + "\n"},
      {"bytes", bytes, bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    const RunResult encrypted = runTool({"encrypt", c.form}, c.input);
    ASSERT_EQ(encrypted.exitCode, 0);
    const RunResult decrypted = runTool({"decrypt", c.form}, encrypted.out);
    EXPECT_EQ(decrypted.exitCode, 0);
    EXPECT_EQ(decrypted.out, c.expected);
  }
  // A salted value written by the tool is read by the library of any deliverable.
  RunResult salted = runTool({"encrypt", "salted"}, "shared secret\n");
  ASSERT_EQ(salted.exitCode, 0);
  salted.out.pop_back();
  EXPECT_EQ(common::DecryptSaltedString(salted.out.data()), 13);
  EXPECT_STREQ(salted.out.c_str(), "shared secret");
}

TEST(CryptextTool, Failures) {
  EXPECT_EQ(runTool({"encrypt", "prefixed"}, std::string(57, 'x')).exitCode, 1);
  EXPECT_EQ(runTool({"encrypt", "bare"}, std::string(65, 'x')).exitCode, 1);
  EXPECT_EQ(runTool({"encrypt", "salted"}, std::string(1862, 'x')).exitCode, 1);
  EXPECT_EQ(runTool({"decrypt", "bare"}, "not enciphered\n").exitCode, 1);
  EXPECT_EQ(runTool({"decrypt", "salted"}, "!CRYPTB!0005A3C96E1\n").exitCode, 1);
  EXPECT_EQ(runTool({"encrypt"}, "").exitCode, 2);
  EXPECT_EQ(runTool({"encrypt", "rot13"}, "").exitCode, 2);
  EXPECT_EQ(runTool({"scramble", "bare"}, "").exitCode, 2);
}

TEST(CryptextTool, SiteKeyStringsReplaceTheBuiltInKey) {
  const RunResult builtIn = runTool({"encrypt", "bare"}, "secret\n");
  ASSERT_EQ(builtIn.exitCode, 0);

  testing::TempHostRoot site;
  std::filesystem::create_directories(platform::productConfigFile().parent_path());
  std::ofstream(platform::productConfigFile()) << "[CryptText]\nKey1=Harbor77\nKey2=Quill19\n";
  const RunResult siteText = runTool({"encrypt", "bare"}, "secret\n");
  ASSERT_EQ(siteText.exitCode, 0);
  EXPECT_NE(siteText.out, builtIn.out);
  EXPECT_EQ(runTool({"decrypt", "bare"}, siteText.out).out, "secret\n");
  EXPECT_EQ(runTool({"decrypt", "bare"}, builtIn.out).exitCode, 1) << "text of another key";
}

}  // namespace
}  // namespace vg::tools
