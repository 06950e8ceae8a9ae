// Shared helpers of the filter-driver tests.
#include "test_files.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

// Supplies inputs for the filter-driver tests and runs outside programs for them. The text
// builders return sample content in memory, the file helpers move whole files as raw bytes, and
// the program runner collects a child's output and exit code. The nested-archive builder rests on
// the last two: it writes one member file, then runs zip once per layer, packing the result of the
// step before. Failures to write or to zip throw, while a program that cannot start is reported in
// its result.
extern char** environ;

namespace vg::platform::filterdriver::test {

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

std::string spywareText() {
  return std::string("harmless text around ") + "VIGILOR-SPYWARE-" + "TEST-STRING\n";
}

void writeFile(const std::filesystem::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ProgramResult runProgram(const std::vector<std::string>& argv,
                         const std::filesystem::path& folder) {
  ProgramResult result;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output and errors share one pipe and arrive interleaved. The duplicates on 1 and 2 lose the
  // close-on-exec flag, while the original pipe ends keep it and close in the child.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    result.output = "cannot start " + argv[0];
    return result;
  }
  char buffer[4096];
  ssize_t n;
  // Reading to the end comes before waitpid: a child with more output than the pipe holds would
  // otherwise block in its write and never exit.
  while ((n = ::read(pipeFds[0], buffer, sizeof(buffer))) > 0)
    result.output.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

std::filesystem::path makeNestedZip(const std::filesystem::path& folder, const std::string& content,
                                    int layers) {
  std::filesystem::create_directories(folder);
  writeFile(folder / "member.txt", content + std::string(4000, ' '));
  std::string inner = "member.txt";
  // With layers = 2, member.txt goes into layer1.zip and that into layer2.zip, whose path is
  // returned. With layers = 0 the loop is skipped and the path of member.txt comes back.
  for (int layer = 1; layer <= layers; ++layer) {
    const std::string outer = "layer" + std::to_string(layer) + ".zip";
    const auto made = runProgram({"zip", "-q", "-9", outer, inner}, folder);
    if (made.exitCode != 0) throw std::runtime_error("zip failed: " + made.output);
    inner = outer;
  }
  return folder / inner;
}

}  // namespace vg::platform::filterdriver::test
