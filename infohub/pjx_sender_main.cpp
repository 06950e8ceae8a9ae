// The product-information sender's stand-in: the real sender is a program of its own outside this
// system. It keeps what it was handed under the host root and exits 0:
//   <host root>/spool/pjx/PJXSender.spool  one record per run: the arguments (line feeds shown as
//                                          "\n") and the length of the proxy password read from
//                                          standard input (the password itself is not kept);
//   <host root>/spool/pjx/PJXTMP.<n>       a copy of the report file "PJXTMP" beside the program,
//                                          n counting the runs from 1.
// Both are readable by their owner alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>


namespace {

// The host root as the system reads it: $VIGILOR_ROOT, or /var/lib/vigilor. The program lies in
// the home folder, away from the product's libraries, so it uses none of them.
std::filesystem::path HostRoot() {
  const char* root = std::getenv("VIGILOR_ROOT");
  return root != nullptr && *root != '\0' ? std::filesystem::path(root) : "/var/lib/vigilor";
}

std::string Shown(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  ::umask(077);
  const std::filesystem::path spool = HostRoot() / "spool" / "pjx";
  std::error_code error;
  std::filesystem::create_directories(spool, error);
  std::string password;
  if (argc > 2) std::getline(std::cin, password);
  const std::filesystem::path report = std::filesystem::path(argv[0]).parent_path() / "PJXTMP";
  int run = 1;
  while (std::filesystem::exists(spool / ("PJXTMP." + std::to_string(run)))) ++run;
  std::filesystem::copy_file(report, spool / ("PJXTMP." + std::to_string(run)), error);
  std::ofstream out(spool / "PJXSender.spool", std::ios::app);
  out << "run " << run << "\n";
  for (int i = 1; i < argc; ++i) out << "arg " << i << " " << Shown(argv[i]) << "\n";
  out << "report " << (error ? "missing" : "copied") << "\n";
  if (argc > 2) out << "password " << password.size() << " characters\n";
  out.close();
  return 0;
}
