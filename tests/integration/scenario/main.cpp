// vg_scenario: the whole system on host roots under one folder, step by step.
//   vg_scenario --root DIR [--steps 1,2,8]
// Prints one line per checked step and the whole wall time; ends with status 1 at the first step
// that fails (its reason on the line), and when a process of the build outlives the run.
#include <QApplication>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "tests/integration/scenario/scenario.h"
#include "testing/run_program.h"

namespace {

// The run's own network (the loopback addresses of its hosts, the console ports and the
// discovery broadcast of no other test), its own mounts (the hosts file naming its computers)
// and its own host name: this process is the console's computer. Before any thread starts.
std::string enterOwnMachine() {
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWUTS) != 0)
    return std::string("unshare: ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("making the mounts private: ") + std::strerror(errno);
  static constexpr char kName[] = "console-host";
  if (::sethostname(kName, sizeof(kName) - 1) != 0)
    return std::string("sethostname: ") + std::strerror(errno);
  return {};
}

int usage() {
  std::cerr << "usage: vg_scenario --root DIR [--steps N,N,...]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path root;
  std::set<int> chosen;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--root" && i + 1 < argc) {
      root = argv[++i];
    } else if (argument == "--steps" && i + 1 < argc) {
      std::istringstream list(argv[++i]);
      std::string item;
      while (std::getline(list, item, ',')) {
        try {
          chosen.insert(std::stoi(item));
        } catch (const std::exception&) {
          return usage();
        }
      }
    } else {
      return usage();
    }
  }
  if (root.empty()) return usage();
  const auto& steps = vg::scenario::registeredSteps();
  if (chosen.empty())
    for (const auto& [number, step] : steps) chosen.insert(number);
  for (int number : chosen) {
    if (!steps.contains(number)) {
      std::cerr << "vg_scenario: there is no step " << number << "\n";
      return 2;
    }
  }
  if (::geteuid() != 0) {
    std::cerr << "vg_scenario: needs root (tmpfs mounts, namespaces, the service manager)\n";
    return 2;
  }
  if (const auto failed = enterOwnMachine(); !failed.empty()) {
    std::cerr << "vg_scenario: " << failed << "\n";
    return 2;
  }
  // The helpers of the test support report through the test framework.
  ::testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  char name[] = "vg_scenario";
  char* qtArgv[] = {name, nullptr};
  const auto started = std::chrono::steady_clock::now();
  int status = 0;
  {
    vg::scenario::Scenario scenario(root);
    scenario.watchMachineAccounts("/etc");
    if (vg::testing::runProgram("/usr/sbin/ip", {"link", "set", "lo", "up"}).exitCode != 0 ||
        ::mount((scenario.top() / "hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
      std::cerr << "vg_scenario: the run's network or hosts file could not be set up\n";
      return 2;
    }
    // This process is the console's computer.
    ::setenv("VIGILOR_ROOT", scenario.host("console-host").root.c_str(), 1);
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
      const auto runtime = scenario.host("console-host").root / "run" / "qt";
      std::filesystem::create_directories(runtime);
      std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
      qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.string()));
    }
    QApplication application(qtArgc, qtArgv);
    std::cout << "scenario on " << scenario.top().string() << "\n" << std::flush;
    for (int number : chosen) {
      const auto& step = steps.at(number);
      const auto stepStart = std::chrono::steady_clock::now();
      const auto outcome = scenario.runStep(step);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - stepStart).count();
      std::string shots;
      for (const auto& shot : scenario.takeScreenshots()) shots += " " + shot.string();
      char took[32];
      std::snprintf(took, sizeof(took), "%.1f s", seconds);
      std::cout << "step " << number << " " << step.name << ": "
                << (outcome.ok ? "ok — " : "FAILED — ") << outcome.text << " (" << took << ")"
                << (shots.empty() ? "" : "; screenshots:" + shots) << "\n"
                << std::flush;
      if (!outcome.ok) {
        status = 1;
        break;
      }
    }
    const std::string left = scenario.finish();
    if (!left.empty()) {
      std::cout << "end: FAILED — " << left << "\n";
      status = 1;
    } else {
      std::cout << "end: every process of the run ended (" << scenario.ledger().size()
                << " in the ledger)\n";
    }
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char text[64];
  std::snprintf(text, sizeof(text), "%.1f s", wall);
  std::cout << "scenario wall time: " << text << (status == 0 ? "" : " (failed)") << "\n";
  return status;
}
