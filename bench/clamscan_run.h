// One run of clamscan (the engine's command-line scanner) for the benchmarks that time it.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace vg::bench {

// Runs clamscan with `arguments` (after its name) and waits for it: null when it ran and found
// nothing or a virus (exit 0 or 1), else what went wrong.
inline const char* runClamscan(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "clamscan");
  std::vector<char*> args;
  for (auto& argument : arguments) args.push_back(argument.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "clamscan", nullptr, nullptr, args.data(), environ) != 0)
    return "clamscan is not installed";
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) <= 1 ? nullptr : "clamscan failed";
}

}  // namespace vg::bench
