// A stand-in of the updater and the hot-fix installer for the tests. It runs from a folder below
// the home folder, appends its process id and arguments to "<home>/fake-program.log", sets the
// named event "FakeProgramStarted" when it exists, then does what "<home>/fake-program.mode"
// says: "exit <code>" or "hang" (until it is killed).
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/sync/named_objects.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path home = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  std::string record = std::to_string(::getpid()) + "\n";
  for (int i = 1; i < argc; ++i) record += std::string(argv[i]) + "\n";
  record += "--\n";
  const int log = ::open((home / "fake-program.log").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (log < 0 || ::write(log, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
    return 99;
  }
  ::close(log);
  if (auto started = vg::platform::NamedEvent::open("FakeProgramStarted")) (void)started->set();
  std::ifstream mode(home / "fake-program.mode");
  std::string word;
  int code = 0;
  mode >> word >> code;
  if (word == "hang") {
    for (;;) ::pause();
  }
  return code;
}
