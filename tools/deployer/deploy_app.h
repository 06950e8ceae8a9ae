// The deploy tool's application object (CDeployApp): one instance per host, the main window run
// modally; with a script, the window driven by it (tests and scripts/run).
#pragma once

#include <QStringList>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vg::deployer {

class DeployDialog;

// The choices a scripted run makes: lines "user=<name>", "servers=<a>,<b>", "items=<mask>"
// (a number, "0x…" allowed) and optionally "log=<file>" (else "Deployer.log" beside the program)
// of the script file; the password is the first line of standard input.
struct DeployScript {
  std::string log;
  std::string user;
  std::string password;
  std::vector<std::string> servers;
  unsigned long items = 0;
};
bool readDeployScript(const std::filesystem::path& file, DeployScript& script);

class CDeployApp {
 public:
  // Runs the program: 0 when a second instance ends at once (nothing shown) or the window closed;
  // with a script, the number of servers whose result was not a success.
  static int run(const QStringList& arguments);
};

}  // namespace vg::deployer
