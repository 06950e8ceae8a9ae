// Running programs to their end for tests: memory files stand in for the standard streams, so
// a program never blocks on a full pipe however much it writes.
#include "testing/run_program.h"

#include <sys/mman.h>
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
  // A failed creation leaves -1 in m_fd, which runProgram checks through fd() before it uses the
  // file.
  explicit MemoryFile(const char* name) : m_fd(::memfd_create(name, MFD_CLOEXEC)) {}
  ~MemoryFile() {
    if (m_fd >= 0) ::close(m_fd);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  int fd() const { return m_fd; }

  // Continues after short writes and interrupted calls, then rewinds: the child shares this
  // descriptor's offset and would otherwise start reading at the end of its input.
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

  // Reads with a position of its own, since the shared offset stands wherever the child's last
  // write left it. A read error ends the text at what was collected so far.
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

// Fails the calling test but still returns a result, with exitCode left at -1 and the reason in
// err.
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
  MemoryFile errors("stderr");
  // The checks stop at the first failure, though errno is read only after them.
  if (in.fd() < 0 || out.fd() < 0 || errors.fd() < 0 || !in.write(options.input))
    return cannotStart(program, std::strerror(errno));

  platform::StartOptions start;
  start.environment = platform::environmentWith(options.environment);
  start.workingDirectory = options.workingDirectory;
  start.standardInput = in.fd();
  start.standardOutput = out.fd();
  start.standardError = errors.fd();
  auto process = platform::Process::start(program.string(), args, start);
  if (!process) return cannotStart(program, "error " + std::to_string(process.code()));

  ProgramRun run;
  // When the wait or the exit code fails, exitCode keeps its -1.
  if (process->wait(kInfinite) == err::kSuccess) {
    if (auto code = process->exitCode()) run.exitCode = static_cast<int>(*code);
  }
  // Read only after the wait, when the program has finished writing to the memory files.
  run.out = out.readAll();
  run.err = errors.readAll();
  return run;
}

ProgramRun runBuildProgram(const std::string& name, const std::vector<std::string>& args,
                           const RunOptions& options) {
  return runProgram(buildBinDir() / name, args, options);
}

ProgramRun runPython(const std::string& script, const std::vector<std::string>& args,
                     const RunOptions& options) {
  // Python puts "-c" in sys.argv[0], so args[0] arrives as sys.argv[1].
  std::vector<std::string> all = {"-c", script};
  all.insert(all.end(), args.begin(), args.end());
  return runProgram(kPython, all, options);
}

std::string iniSectionByPython(const std::filesystem::path& file, const std::string& section) {
  // Interpolation is off so that a "%" in a value stays literal, and optionxform is replaced
  // because the default lowers the case of keys. A missing section raises an exception, which
  // shows as a non-zero exit code. The text returned still ends with print's newline.
  const ProgramRun run = runPython(
      "import configparser, sys\n"
      "c = configparser.ConfigParser(interpolation=None)\n"
      "c.optionxform = str\n"
      "c.read(sys.argv[1])\n"
      "print(';'.join(k + '=' + v for k, v in sorted(c[sys.argv[2]].items())))\n",
      {file.string(), section});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return run.out;
}

// A final newline adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives "a",
// "" and "b", and empty output gives no lines.
std::vector<std::string> outputLines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < output.size()) {
    const std::size_t end = output.find('\n', at);
    // Without a further newline, end is npos and the count is huge; substr cuts it to the rest of
    // the text.
    lines.push_back(output.substr(at, end - at));
    at = end == std::string::npos ? output.size() : end + 1;
  }
  return lines;
}

}  // namespace vg::testing
