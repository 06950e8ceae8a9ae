// The cryptext program, run as operators run it, and the site key strings setting it honours.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/crypt_text.h"
#include "platform/paths.h"
#include "testing/host_root.h"

extern char** environ;

namespace vg::tools {
namespace {

// The in-process checks below use the built-in key: an empty host root for the whole binary.
const testing::TempHostRoot kProcessRoot;

struct RunResult {
  int exitCode = -1;
  std::string out;
};

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the cryptext program of the build with `input` on its standard input, under the host root
// in VIGILOR_ROOT at the time of the call.
RunResult runTool(std::vector<std::string> args, const std::string& input) {
  const std::string root = "VIGILOR_ROOT=" + platform::hostRoot().string();
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).substr(0, 13) != "VIGILOR_ROOT=") envp.push_back(*entry);
  }
  envp.push_back(const_cast<char*>(root.c_str()));
  envp.push_back(nullptr);

  testing::TempHostRoot scratch;  // a folder for the standard input and output files
  const auto inFile = scratch.path() / "in";
  const auto outFile = scratch.path() / "out";
  std::ofstream(inFile, std::ios::binary) << input;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inFile.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  const std::string program = (testing::buildBinDir() / "cryptext").string();
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  RunResult result;
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program;
    return result;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = readFile(outFile);
  return result;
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
