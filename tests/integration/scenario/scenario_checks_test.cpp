// The scenario's own checks catch what they are for: a step writing into a host it leaves alone
// or outside every host, a secret in a log or on a command line, and a process of the run left
// running at its end; the run's own account files leave the machine's alone, and a change to
// the machine's administrators is caught.
#include <gtest/gtest.h>

#include <crypt.h>
#include <pwd.h>
#include <sched.h>
#include <shadow.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/os/process.h"
#include "tests/integration/scenario/accounts.h"
#include "tests/integration/scenario/scenario.h"
#include "testing/host_root.h"
#include "testing/file_text.h"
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
      {"another host's program log outside its log folder", {"scan-b"}, "scan-a/debug/BQX_info.log", true},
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


constexpr char kUsers[] =
    "root:x:0:0:root:/root:/bin/bash\nalice:x:1000:1000::/home/alice:/bin/sh\n";
constexpr char kShadow[] =
    "root:$y$j9T$rootsalt$roothash:20000:0:99999:7:::\nalice:!:20000:0:99999:7:::\n";

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
}

// This test process gets a mount namespace of its own, in which it may mount over /etc.
bool ownMounts() {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

TEST(ScenarioChecksTest, TheMachinesAdministratorsAreWatched) {
  struct Case {
    const char* name;
    std::string users;
    std::string shadow;
    std::string named;  // "" when the change is another test's, which the check leaves alone
  };
  const Case cases[] = {
      {"another test's account added", std::string(kUsers) + "bob:x:1001:1001::/:/bin/sh\n",
       std::string(kShadow) + "bob:$y$j9T$s$h:20000:0:99999:7:::\n", ""},
      {"another test's account removed", "root:x:0:0:root:/root:/bin/bash\n", kShadow, ""},
      {"an account of user id 0 added", std::string(kUsers) + "toor:x:0:0::/:/bin/sh\n",
       std::string(kShadow) + "toor:$y$j9T$s$h:20000:0:99999:7:::\n", "added toor"},
      {"a run's account", std::string(kUsers) + "vgscn4242:x:1002:0::/:/bin/sh\n", kShadow,
       "added vgscn4242"},
      {"root's password changed",
       kUsers, "root:$y$j9T$other$otherhash:20000:0:99999:7:::\nalice:!:20000:0:99999:7:::\n",
       "changed root"},
      {"root removed", "alice:x:1000:1000::/home/alice:/bin/sh\n", kShadow, "removed root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHostRoot temporary;
    const fs::path etc = temporary.path() / "etc";
    fs::create_directories(etc);
    writeFile(etc / "passwd", kUsers);
    writeFile(etc / "shadow", kShadow);
    const MachineAccounts machine(etc);
    EXPECT_EQ(machine.changes(), "");
    // Replaced by renaming, as the account tools do.
    writeFile(etc / "passwd+", c.users);
    fs::rename(etc / "passwd+", etc / "passwd");
    writeFile(etc / "shadow", c.shadow);
    const std::string changes = machine.changes();
    if (c.named.empty()) {
      EXPECT_EQ(changes, "");
    } else {
      EXPECT_NE(changes.find(c.named), std::string::npos) << changes;
      // Names only: no password hash.
      EXPECT_EQ(changes.find('$'), std::string::npos) << changes;
    }
  }
}

// A step, or the end of the run, that changes the machine's administrators fails.
TEST(ScenarioChecksTest, ARunThatChangesTheMachinesAdministratorsFails) {
  testing::TempHostRoot temporary;
  const fs::path etc = temporary.path() / "etc";
  fs::create_directories(etc);
  writeFile(etc / "passwd", kUsers);
  writeFile(etc / "shadow", kShadow);
  Scenario scenario(temporary.path() / "run");
  scenario.watchMachineAccounts(etc);
  const auto changes = std::vector<std::string>{"scan-b"};
  EXPECT_TRUE(scenario.runStep(writing(changes, [](Scenario&) {})).ok);
  const auto outcome = scenario.runStep(writing(changes, [&](Scenario&) {
    std::ofstream(etc / "passwd", std::ios::app) << "vgscn1:x:0:0::/:/bin/sh\n";
  }));
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.text.find("added vgscn1"), std::string::npos) << outcome.text;
  EXPECT_NE(scenario.finish().find("added vgscn1"), std::string::npos);
}

TEST(ScenarioChecksTest, ACopyMountedOverTheMachinesFolderHidesNoChangeOfIt) {
  ASSERT_TRUE(ownMounts()) << std::strerror(errno);
  testing::TempHostRoot temporary;
  const fs::path etc = temporary.path() / "etc";
  fs::create_directories(etc);
  writeFile(etc / "passwd", kUsers);
  writeFile(etc / "shadow", kShadow);
  // A second name of the machine's file, which the mount does not cover.
  fs::create_hard_link(etc / "passwd", temporary.path() / "machine-passwd");
  const MachineAccounts machine(etc);
  const fs::path copy = temporary.path() / "copy";
  fs::create_directories(copy);
  writeFile(copy / "passwd", std::string(kUsers) + "toor:x:0:0::/:/bin/sh\n");
  writeFile(copy / "shadow", kShadow);
  ASSERT_EQ(::mount(copy.c_str(), etc.c_str(), nullptr, MS_BIND, nullptr), 0);
  // The copy is not the machine's file...
  EXPECT_NE(testing::fileText(etc / "passwd").find("toor"), std::string::npos);
  EXPECT_EQ(machine.changes(), "");
  // ...and a change of the machine's file is seen beneath it.
  std::ofstream(temporary.path() / "machine-passwd", std::ios::app) << "toor:x:0:0::/:/bin/sh\n";
  EXPECT_NE(machine.changes().find("added toor"), std::string::npos) << machine.changes();
  EXPECT_EQ(::umount(etc.c_str()), 0);
}

TEST(ScenarioChecksTest, TheRunsAdministratorLivesInItsOwnAccountFiles) {
  ASSERT_TRUE(ownMounts()) << std::strerror(errno);
  testing::TempHostRoot temporary;
  const MachineAccounts machine("/etc");
  const std::string group = testing::fileText("/etc/group");
  // The machine's own folder, still readable once the copies are mounted over it.
  const int machineEtc = ::open("/etc", O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(machineEtc, 0);
  std::map<std::string, struct stat> originals;
  for (const char* file : {"passwd", "shadow", "group"})
    ASSERT_EQ(::stat((fs::path("/etc") / file).c_str(), &originals[file]), 0) << file;
  const std::string name = kRunAccountPrefix + std::to_string(::getpid());
  const std::string password = "Run-0123-secret";
  const fs::path folder = temporary.path() / "run-etc";
  ASSERT_EQ(addRunAdministrator(folder, name, password, temporary.path()), "");
  // The account as a logon reads it: user id 0, its password's hash checks.
  const passwd* user = ::getpwnam(name.c_str());
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->pw_uid, 0u);
  EXPECT_EQ(user->pw_gid, 0u);
  EXPECT_EQ(fs::path(user->pw_dir), temporary.path());
  const spwd* secret = ::getspnam(name.c_str());
  ASSERT_NE(secret, nullptr);
  const std::string hash = secret->sp_pwdp;
  EXPECT_TRUE(hash.starts_with("$y$")) << hash;
  EXPECT_EQ(std::string(::crypt(password.c_str(), hash.c_str())), hash);
  EXPECT_NE(std::string(::crypt("Run-0123-wrong", hash.c_str())), hash);
  // The copies (on the run's tmpfs) hold no password and keep the originals' modes and owners;
  // the group file is the machine's, copied; the machine's own files are as they were.
  for (const char* file : {"passwd", "shadow", "group"}) {
    SCOPED_TRACE(file);
    const fs::path path = fs::path("/etc") / file;
    EXPECT_EQ(testing::fileText(path).find(password), std::string::npos);
    struct stat copy {};
    ASSERT_EQ(::stat(path.c_str(), &copy), 0);
    EXPECT_NE(copy.st_dev, originals[file].st_dev);
    EXPECT_EQ(copy.st_mode, originals[file].st_mode);
    EXPECT_EQ(copy.st_uid, originals[file].st_uid);
    EXPECT_EQ(copy.st_gid, originals[file].st_gid);
  }
  // Tests running beside this one may add or remove groups of the machine meanwhile: the copy
  // holds every group the machine had both before and now, and nothing of the run's account.
  std::string groupNow;
  if (const int fd = ::openat(machineEtc, "group", O_RDONLY | O_CLOEXEC); fd >= 0) {
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) groupNow.append(buffer, got);
    ::close(fd);
  }
  ::close(machineEtc);
  const std::string copied = testing::fileText("/etc/group");
  std::istringstream lines(group);
  for (std::string line; std::getline(lines, line);) {
    if (groupNow.find(line + "\n") == std::string::npos) continue;
    EXPECT_NE(copied.find(line + "\n"), std::string::npos) << line;
  }
  EXPECT_EQ(copied.find(name), std::string::npos);
  // (Other administrators of the machine are not this test's: runs of other builds may change
  // them meanwhile.)
  EXPECT_EQ(machine.changes().find(name), std::string::npos) << machine.changes();
  EXPECT_EQ(::umount("/etc"), 0);
  EXPECT_EQ(::umount(folder.c_str()), 0);
}

// The account tools of the machine (another test's useradd) rename a new file over the account
// files while the run goes on: the run's copy stays, and so do the mounts that were below the
// folder.
TEST(ScenarioChecksTest, TheRunsAccountFilesOutliveTheMachinesChanges) {
  const int machineMounts = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(machineMounts, 0);
  ASSERT_TRUE(ownMounts()) << std::strerror(errno);
  testing::TempHostRoot temporary;
  const fs::path etc = temporary.path() / "etc";
  fs::create_directories(etc);
  writeFile(etc / "passwd", kUsers);
  writeFile(etc / "shadow", kShadow);
  writeFile(etc / "hosts", "127.0.0.1 localhost\n");
  writeFile(temporary.path() / "run-hosts", "127.0.1.1 is-host\n");
  ASSERT_EQ(::mount((temporary.path() / "run-hosts").c_str(), (etc / "hosts").c_str(), nullptr,
                    MS_BIND, nullptr),
            0);
  const fs::path folder = temporary.path() / "run-etc";
  ASSERT_EQ(addRunAdministrator(folder, "vgscn1", "Run-0123-secret", temporary.path(), etc), "");
  EXPECT_NE(testing::fileText(etc / "passwd").find("vgscn1:x:0:0:"), std::string::npos);
  EXPECT_EQ(testing::fileText(etc / "hosts"), "127.0.1.1 is-host\n");

  writeFile(temporary.path() / "passwd+", "root:x:0:0:root:/root:/bin/bash\n");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // On the machine's side.
    const bool renamed = ::setns(machineMounts, CLONE_NEWNS) == 0 &&
                         ::rename((temporary.path() / "passwd+").c_str(), (etc / "passwd").c_str()) == 0;
    ::_exit(renamed ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(testing::fileText(etc / "passwd").find("vgscn1:x:0:0:"), std::string::npos);
  EXPECT_NE(testing::fileText(etc / "shadow").find("vgscn1:$y$"), std::string::npos);
  EXPECT_EQ(testing::fileText(etc / "hosts"), "127.0.1.1 is-host\n");
  ::close(machineMounts);
  EXPECT_EQ(::umount2(etc.c_str(), MNT_DETACH), 0);
  EXPECT_EQ(::umount2((etc / "hosts").c_str(), MNT_DETACH), 0);
  EXPECT_EQ(::umount2(folder.c_str(), MNT_DETACH), 0);
}

}  // namespace
}  // namespace vg::scenario
