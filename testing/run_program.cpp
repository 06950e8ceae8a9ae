// Running programs to their end for tests: memory files stand in for the standard streams, so
// a program never blocks on a full pipe however much it writes.
#include "testing/run_program.h"

#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/os/process.h"
#include "testing/host_root.h"

namespace vg::testing {
namespace {

// An anonymous memory file, closed on exec (the dup2 of the spawn hands a copy to the child).
class MemoryFile {
 public:
  explicit MemoryFile(const char* name) : m_fd(::memfd_create(name, MFD_CLOEXEC)) {}
  ~MemoryFile() {
    if (m_fd >= 0) ::close(m_fd);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  int fd() const { return m_fd; }

  bool write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(m_fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return ::lseek(m_fd, 0, SEEK_SET) == 0;
  }

  std::string readAll() const {
    std::string text;
    char buffer[65536];
    off_t at = 0;
    for (;;) {
      const ssize_t n = ::pread(m_fd, buffer, sizeof(buffer), at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
  }

 private:
  int m_fd;
};

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

ProgramRun cannotStart(const std::filesystem::path& program, const std::string& why) {
  ProgramRun run;
  run.err = "cannot start " + program.string() + ": " + why;
  ADD_FAILURE() << run.err;
  return run;
}

}  // namespace

ProgramRun runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  MemoryFile in("stdin");
  MemoryFile out("stdout");
  MemoryFile err("stderr");
  if (in.fd() < 0 || out.fd() < 0 || err.fd() < 0 || !in.write(options.input))
    return cannotStart(program, std::strerror(errno));

  std::vector<std::string> argv = {program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp = platform::environmentWith(options.environment);
  std::vector<char*> argPointers = pointersTo(argv);
  std::vector<char*> envPointers = pointersTo(envp);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fd(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.fd(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.fd(), STDERR_FILENO);
  if (!options.workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, argPointers.data(),
                                     envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return cannotStart(program, std::strerror(spawned));

  int status = 0;
  pid_t waited = -1;
  while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  ProgramRun run;
  if (waited == pid) {
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  run.out = out.readAll();
  run.err = err.readAll();
  return run;
}

ProgramRun runBuildProgram(const std::string& name, const std::vector<std::string>& args,
                           const RunOptions& options) {
  return runProgram(buildBinDir() / name, args, options);
}

ProgramRun runPython(const std::string& script, const std::vector<std::string>& args,
                     const RunOptions& options) {
  std::vector<std::string> all = {"-c", script};
  all.insert(all.end(), args.begin(), args.end());
  return runProgram(kPython, all, options);
}

}  // namespace vg::testing
