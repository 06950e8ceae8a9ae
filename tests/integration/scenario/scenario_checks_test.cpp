// The scenario's own checks catch what they are for: a step writing into a host it leaves alone
// or outside every host, a secret in a log or on a command line, and a process of the run left
// running at its end.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/process.h"
#include "tests/integration/scenario/scenario.h"
#include "testing/host_root.h"
#include "testing/poll.h"

namespace vg::scenario {
namespace {

namespace fs = std::filesystem;

StepDefinition writing(const std::vector<std::string>& changes, std::function<void(Scenario&)> write) {
  return {99, "probe", changes, [write](Scenario& scenario) {
            write(scenario);
            return StepOutcome::passed("wrote");
          }};
}

platform::StartOptions withRoot(const Host& host) {
  platform::StartOptions options;
  options.environment = platform::environmentWith({{"VIGILOR_ROOT", host.root.string()}});
  return options;
}

TEST(ScenarioChecksTest, FilesChangedWhereTheStepMayNot) {
  struct Case {
    const char* name;
    std::vector<std::string> changes;
    std::string file;  // below the top folder
    bool ok;
  };
  const Case cases[] = {
      {"a host the step changes", {"scan-b"}, "scan-b/data/store", true},
      {"another host's log", {"scan-b"}, "scan-a/log/trace.log", true},
      {"another host's files", {"scan-b"}, "scan-a/etc/vigilor.ini", false},
      {"another host's store index, marked by its readers", {"scan-b"}, "scan-a/registry.db-shm", true},
      {"another host's store journal", {"scan-b"}, "scan-a/registry.db-wal", false},
      {"outside every host", {"scan-b", "scan-a"}, "stray.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHostRoot temporary;
    Scenario scenario(temporary.path() / "run");
    const auto outcome = scenario.runStep(writing(c.changes, [&](Scenario& s) {
      fs::create_directories((s.top() / c.file).parent_path());
      std::ofstream(s.top() / c.file) << "written";
    }));
    EXPECT_EQ(outcome.ok, c.ok) << outcome.text;
    if (!c.ok) {
      // The first changed path is named: the file or the folder made for it.
      EXPECT_NE(outcome.text.find(fs::path(c.file).begin()->string()), std::string::npos)
          << outcome.text;
    }
    EXPECT_EQ(scenario.finish(), "");
  }
}

TEST(ScenarioChecksTest, ASecretInALogOrOnACommandLine) {
  testing::TempHostRoot temporary;
  Scenario scenario(temporary.path() / "run");
  scenario.addSecret("Pw-0123-secret");
  const fs::path log = scenario.host("is-host").root / "log" / "trace.log";
  fs::create_directories(log.parent_path());
  std::ofstream(log) << "logon with a password of 14 characters\n";
  const auto changes = std::vector<std::string>{"is-host"};
  EXPECT_TRUE(scenario.runStep(writing(changes, [](Scenario&) {})).ok);
  // Its UTF-16 form counts too.
  std::string wide;
  for (char c : std::string("Pw-0123-secret")) wide += std::string{c, '\0'};
  std::ofstream(log, std::ios::app) << wide;
  auto outcome = scenario.runStep(writing(changes, [](Scenario&) {}));
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.text.find(log.string()), std::string::npos) << outcome.text;
  std::ofstream(log, std::ios::trunc) << "clean\n";

  // The secret as the shell's own name ($0): on its command line while it waits.
  auto child = platform::Process::start("/bin/sh", {"-c", "sleep 30; true", "Pw-0123-secret"},
                                        withRoot(scenario.host("scan-a")));
  ASSERT_TRUE(child);
  ASSERT_TRUE(testing::becomes(
      [&] {
        for (const auto& entry : scenario.ledger().running())
          if (entry.command.find("sleep 30") != std::string::npos) return true;
        return false;
      },
      std::chrono::seconds(30)));
  outcome = scenario.runStep(writing(changes, [](Scenario&) {}));
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.text.find("command line"), std::string::npos) << outcome.text;
  // Ended by its id at the end, which then finds nothing of the run running.
  EXPECT_EQ(scenario.finish(), "");
  EXPECT_EQ(child->wait(10000), 0u);
  EXPECT_EQ(child->exitCode().valueOr(0), 128u + SIGTERM);
}

TEST(ScenarioChecksTest, AProcessOfTheRunItDidNotStartIsEndedAndWaitedFor) {
  testing::TempHostRoot temporary;
  Scenario scenario(temporary.path() / "run");
  // A host's program whose parent is gone: no child of this process, found by its host root.
  auto parent = platform::Process::start("/bin/sh", {"-c", "sleep 30 & exit 0"},
                                         withRoot(scenario.host("scan-a")));
  ASSERT_TRUE(parent);
  ASSERT_EQ(parent->wait(10000), 0u);
  const auto orphans = scenario.ledger().running();
  ASSERT_EQ(orphans.size(), 1u);
  EXPECT_NE(orphans.front().command.find("sleep 30"), std::string::npos);
  EXPECT_EQ(scenario.finish(), "");
  EXPECT_TRUE(scenario.ledger().running().empty());
}

TEST(ScenarioChecksTest, AProcessOfTheRunThatDoesNotEndWhenAskedFailsTheEnd) {
  testing::TempHostRoot temporary;
  Scenario scenario(temporary.path() / "run");
  // Deaf to SIGTERM: killed by its id after the grace time, and named.
  scenario.atEnd([&] {
    auto child = platform::Process::start(
        "/bin/sh", {"-c", "trap '' TERM; exec sleep 30"},
        withRoot(scenario.host("scan-b")));
    ASSERT_TRUE(child);
  });
  const std::string left = scenario.finish(200);
  EXPECT_NE(left.find("did not end when asked"), std::string::npos) << left;
  EXPECT_NE(left.find("sleep 30"), std::string::npos) << left;
}

}  // namespace
}  // namespace vg::scenario
