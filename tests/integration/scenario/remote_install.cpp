// A scan server installed from "is-host" by the product's remote installation.
#include "tests/integration/scenario/remote_install.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <vector>

#include "filterdriver/testing/test_files.h"
#include "platform/core/text.h"
#include "platform/core/types.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "testing/file_text.h"
#include "testing/host_root.h"
#include "testing/library_export.h"
#include "testing/root_switch.h"
#include "testing/run_program.h"
#include "testing/ssh_server.h"
#include "tests/integration/scenario/accounts.h"
#include "tests/integration/scenario/system.h"

namespace vg::scenario {
namespace {

namespace fs = std::filesystem;

// The far host's own sshd: ended with the run.
struct FarAdministration {
  std::optional<testing::SshServer> sshd;
};

// The scan service's set-up folder on is-host: the program, the patterns and the list of what
// an install copies (the patterns are added to it).
std::string laySourceFolder(const fs::path& source) {
  std::error_code error;
  fs::create_directories(source, error);
  fs::copy_file(testing::buildBinDir() / "VglrSvc", source / "VglrSvc",
                fs::copy_options::overwrite_existing, error);
  for (const char* name : {"qzx$pat.B23", "spwpat.105"}) {
    if (!error)
      fs::copy_file(filterdriver::test::testPatterns() / name, source / name,
                    fs::copy_options::overwrite_existing, error);
  }
  if (error) return "the set-up folder could not be laid out: " + error.message();
  std::ofstream(source / "VG5NSLst.ini") << "[Normal Server]\nFileCount=1\nFile0=VglrSvc\n";
  return {};
}

std::string randomPassword() {
  std::random_device random;
  char text[40];
  std::snprintf(text, sizeof(text), "Adm-%08x%08x-Pw", random(), random());
  return text;
}

}  // namespace

std::string installFromInformationServer(Scenario& scenario, const Host& far,
                                         const std::string& hubName, const std::string& isKey) {
  const Host& hub = scenario.host("is-host");
  const fs::path target = far.root / "bin";
  {
    // The far host: the folder its driver watches, and the build's libraries, which the
    // installed programs find beside their folder.
    const testing::RootSwitch root(far.root);
    if (!platform::ini::writeString(platform::productConfigFile(), "FilterDriver", "WatchFolders",
                                    (far.root / "watched").string()))
      return "the far host's settings could not be written";
    std::error_code error;
    fs::create_directories(target, error);
    fs::create_directory_symlink(testing::buildBinDir(), target / "lib", error);
    if (error) return "the far host's libraries: " + error.message();
  }
  {
    // The information server's host names its information server as a scan server there would:
    // the install gives the new server the same (its store's "RPC" values).
    const testing::RootSwitch root(hub.root);
    using SetText = DWORD (*)(const WCHAR*);
    const auto setName = testing::libraryExport<SetText>("GdCommon", "DUDU_SetAgentName");
    const auto setAddress = testing::libraryExport<SetText>("GdCommon", "DUDU_SetAgentAddress");
    const auto setKey =
        testing::libraryExport<DWORD (*)(const char*)>("GdCommon", "DUDU_SetAgentGUID");
    if (!setName || !setAddress || !setKey || setName(platform::toUtf16(hubName).c_str()) != 0 ||
        setAddress(platform::toUtf16(hub.name).c_str()) != 0 || setKey(isKey.c_str()) != 0)
      return "is-host's information server could not be named in its store";
  }
  const fs::path source = hub.root / "setup" / "VglrSvc";
  if (auto failed = laySourceFolder(source); !failed.empty()) return failed;

  auto& administration = scenario.part<FarAdministration>();
  scenario.atEnd([&administration] { administration.sshd.reset(); });
  // An administrator of the far host (user id 0: the host's service manager and store answer
  // root only) with the run's own password, in the run's own account files.
  const std::string account = kRunAccountPrefix + std::to_string(::getpid());
  const std::string password = randomPassword();
  scenario.addSecret(password);
  if (auto failed = addRunAdministrator(far.root / "run-etc", account, password, far.root);
      !failed.empty())
    return "the run's administrator " + account + ": " + failed;
  administration.sshd.emplace(far.root / "sshd", far.root, testing::PasswordCheck::Direct,
                              far.address, std::vector<std::string>{account});
  if (!administration.sshd->started()) return far.name + "'s sshd did not start";
  {
    const testing::RootSwitch root(hub.root);
    administration.sshd->mapName(far.name);
  }
  if (const auto trusted = runOnHost(hub, "vgremote", {"trust", far.name}); trusted.exitCode != 0)
    return "is-host does not trust " + far.name + "'s sshd: " + trusted.err;

  // The password on standard input, never on a command line.
  const auto installed = runOnHost(
      hub, "vgadmin", {"install", far.name, source.string(), target.string(), account},
      password + "\n");
  if (installed.exitCode != 0 ||
      installed.out.find("Remote install completion") == std::string::npos) {
    const std::string trace = testing::fileText(hub.root / "log" / "trace.log");
    return "the remote installation of " + far.name + " ended with " +
           std::to_string(installed.exitCode) + ": " + installed.out + installed.err +
           "\n--- is-host trace ---\n" +
           trace.substr(trace.size() > 20000 ? trace.size() - 20000 : 0);
  }
  return {};
}

}  // namespace vg::scenario
