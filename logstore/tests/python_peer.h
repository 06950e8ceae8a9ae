// Runs a Python script with Debian's python3 (an independent reader) and collects its output.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace vg::logstore::testing {

inline constexpr const char* kPython = "/usr/bin/python3";

// Exit code and standard output of `python3 -c script args…`.
inline std::pair<int, std::string> runPython(const std::string& script,
                                             const std::vector<std::string>& args) {
  int out[2];
  if (::pipe(out) != 0) return {-1, ""};
  std::vector<const char*> argv = {kPython, "-c", script.c_str()};
  for (const auto& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execv(kPython, const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  std::array<char, 4096> buffer;
  ssize_t n = 0;
  while ((n = ::read(out[0], buffer.data(), buffer.size())) > 0)
    text.append(buffer.data(), static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

}  // namespace vg::logstore::testing
