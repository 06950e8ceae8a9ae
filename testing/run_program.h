// Runs a program to its end in a test: standard input given, standard output and error collected.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vg::testing {

// Debian's python3, the interpreter of the independent peers.
inline constexpr const char* kPython = "/usr/bin/python3";

struct RunOptions {
  // What the program reads on its standard input (empty: an input that ends at once).
  std::string input;
  // Entries set on top of this process's environment, replacing those of the same name.
  std::vector<std::pair<std::string, std::string>> environment;
  // The working folder; empty keeps this process's.
  std::filesystem::path workingDirectory;
};

struct ProgramRun {
  // The exit code; 128 + the signal for a program killed by one; -1 when it could not start.
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs `program` (a path, or a bare name looked up in PATH) with `args` (argv[1..]) without a
// shell and waits for it. Output of any size is collected without blocking the program. A
// program that cannot be started fails the calling test.
ProgramRun runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// runProgram for the program `name` in buildBinDir().
ProgramRun runBuildProgram(const std::string& name, const std::vector<std::string>& args,
                           const RunOptions& options = {});

// Runs `python3 -c script args…` with kPython.
ProgramRun runPython(const std::string& script, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// A section of an INI file as Python's configparser reads it: "key=value;…", keys sorted and
// their case kept. A failed read fails the calling test.
std::string iniSectionByPython(const std::filesystem::path& file, const std::string& section);

// The lines of a program's output, without their line ends.
std::vector<std::string> outputLines(const std::string& output);

}  // namespace vg::testing
