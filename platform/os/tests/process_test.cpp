// Starting real programs, their exit codes, waits on the test clock, termination.
#include "platform/os/process.h"
#include "platform/os/process_modules.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/sync/named_objects.h"
#include "testing/host_root.h"

namespace vg::platform {
namespace {

using namespace std::chrono_literals;

// Starts real programs and checks what the process object reports about them: exit codes, start
// errors, waits, termination and loaded modules. Many tests run a helper binary from the build
// folder, whose first argument selects what it does. Timeouts run on a manual clock that a test
// moves forward itself, while changes made by other processes are polled in real time. Exit codes
// are read after a wait, since a process that still runs reports a placeholder instead.
std::string child() {
  return (testing::buildBinDir() / "vg_test_child").string();
}

// Polls a condition on real time, for events that happen outside this process.
template <typename Condition>
bool eventually(Condition condition) {
  // Uses the steady clock directly, so a manual clock installed by a test cannot freeze the
  // deadline. Ten seconds is the limit for a failing condition; one that already holds returns at
  // once.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(ProcessTest, ReportsExitCodes) {
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    DWORD exitCode;
  };
  const Case cases[] = {
      {"/bin/true", {}, 0},
      {"/bin/false", {}, 1},
      {"true", {}, 0},  // a bare name is looked up in PATH
      {child(), {"exit", "7"}, 7},
      {child(), {"exit", "255"}, 255},
  };
  for (const auto& c : cases) {
    auto process = Process::start(c.program, c.arguments);
    ASSERT_TRUE(process.ok()) << c.program << " " << process.code();
    EXPECT_NE(process->id(), 0u);
    EXPECT_EQ(process->wait(kInfinite), err::kSuccess);
    EXPECT_FALSE(process->running());
    // 999 is outside the 0 to 255 range of exit codes, so a failed read cannot pass for a real
    // result.
    EXPECT_EQ(process->exitCode().valueOr(999), c.exitCode) << c.program;
  }
}

TEST(ProcessTest, StartFailuresGiveErrorCodes) {
  testing::TempHostRoot root;
  const auto script = root.path() / "not-executable";
  ::close(::open(script.c_str(), O_CREAT | O_WRONLY, 0644));
  EXPECT_EQ(Process::start("/nonexistent/program", {}).code(), err::kFileNotFound);
  EXPECT_EQ(Process::start("no-such-program-in-path", {}).code(), err::kFileNotFound);
  EXPECT_EQ(Process::start(script.string(), {}).code(), err::kAccessDenied);
  EXPECT_EQ(Process::start("", {}).code(), err::kInvalidParameter);
  StartOptions missingFolder;
  missingFolder.workingDirectory = root.path() / "missing";
  // The program exists here; the missing working folder alone makes the start fail, and with the
  // same code as a missing program.
  EXPECT_EQ(Process::start("/bin/true", {}, missingFolder).code(), err::kFileNotFound);
}

TEST(ProcessTest, PassesEnvironmentAndFolderButNoDescriptors) {
  testing::TempHostRoot root;
  StartOptions options;
  options.environment = environmentWith({{"VG_CHILD_CHECK", "a b;c"}});
  options.workingDirectory = root.path();
  // Arguments travel as they are: no shell splits or expands them.
  auto envCheck = Process::start(child(), {"check-env", "VG_CHILD_CHECK", "a b;c"}, options);
  ASSERT_TRUE(envCheck.ok());
  EXPECT_EQ(envCheck->wait(kInfinite), err::kSuccess);
  EXPECT_EQ(envCheck->exitCode().valueOr(999), 0u);

  auto folderCheck = Process::start(child(), {"check-cwd", root.path().string()}, options);
  ASSERT_TRUE(folderCheck.ok());
  folderCheck->wait(kInfinite);
  EXPECT_EQ(folderCheck->exitCode().valueOr(999), 0u);

  // A descriptor opened without O_CLOEXEC survives exec unless the start code closes it, which is
  // what the child looks for. It must be 3 or higher, because 0 to 2 are the standard streams a
  // child is meant to have.
  const int inheritable = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GE(inheritable, 3);
  auto fdCheck = Process::start(child(), {"check-fds"});
  ::close(inheritable);
  ASSERT_TRUE(fdCheck.ok());
  fdCheck->wait(kInfinite);
  EXPECT_EQ(fdCheck->exitCode().valueOr(999), 0u);
}

TEST(ProcessTest, GivesTheProgramAnInputText) {
  StartOptions options;
  // More than a pipe holds: nothing waits for the program to read it.
  options.input = std::string(1 << 20, 'x') + "\nlast\n";
  auto check = Process::start("/bin/sh", {"-c", "[ \"$(tail -n 1)\" = last ]"}, options);
  ASSERT_TRUE(check.ok());
  EXPECT_EQ(check->wait(kInfinite), err::kSuccess);
  EXPECT_EQ(check->exitCode().valueOr(999), 0u);

  // An input text and a descriptor for standard input exclude each other, so setting both is
  // refused.
  options.standardInput = 0;
  EXPECT_EQ(Process::start("/bin/true", {}, options).code(), err::kInvalidParameter);
}

TEST(ProcessTest, WaitTimesOutOnTheClock) {
  ManualClock manual;
  ScopedClock scope(manual);
  auto process = Process::start(child(), {"sleep"});
  ASSERT_TRUE(process.ok());
  EXPECT_EQ(process->wait(0), err::kWaitTimeout);

  // Starts at 1 so that the check before the clock moves can tell that the waiter has not stored a
  // result yet.
  std::atomic<DWORD> result{1};
  // Must be read before the thread starts. Taken later, it could already include the waiter's
  // look, and waitForLooks would wait for one more.
  const std::uint64_t looked = manual.looks();
  std::thread waiter([&] { result = process->wait(30000); });
  // The waiter has taken its deadline once it looked at the clock.
  ASSERT_TRUE(manual.waitForLooks(looked + 1, 60s));
  EXPECT_EQ(result.load(), 1u);  // no logical time has passed yet
  // Passes the 30000 ms deadline by one second of logical time, with no real waiting.
  manual.advance(31s);
  waiter.join();
  EXPECT_EQ(result.load(), err::kWaitTimeout);
  EXPECT_TRUE(process->running());
  EXPECT_EQ(process->exitCode().valueOr(0), Process::kStillActive);

  ASSERT_TRUE(process->terminate(42).ok());
  EXPECT_EQ(process->wait(kInfinite), err::kSuccess);
  EXPECT_EQ(process->exitCode().valueOr(0), 42u);
  // Ending a process that has already ended succeeds and changes nothing: the exit code stays 42,
  // not 43.
  EXPECT_TRUE(process->terminate(43).ok());  // already ended
  EXPECT_EQ(process->exitCode().valueOr(0), 42u);
}

TEST(ProcessTest, WaitWithANamedObjectEndsOnEither) {
  testing::TempHostRoot root;
  ManualClock manual;
  ScopedClock scope(manual);
  // With manual reset the event stays set after a wait has seen it, so the test has to reset it
  // before waiting for the process to end.
  auto event = NamedEvent::create("", ResetMode::Manual);
  ASSERT_TRUE(event.ok());
  auto process = Process::start(child(), {"sleep"});
  ASSERT_TRUE(process.ok());
  EXPECT_EQ(process->waitWith(*event, 0), err::kWaitTimeout);

  std::atomic<DWORD> result{1};
  const std::uint64_t looked = manual.looks();
  std::thread waiter([&] { result = process->waitWith(*event, 30000); });
  ASSERT_TRUE(manual.waitForLooks(looked + 1, 60s));
  manual.advance(31s);
  waiter.join();
  EXPECT_EQ(result.load(), err::kWaitTimeout);

  ASSERT_TRUE(event->set().ok());
  // waitWith tells by its result which side ended the wait: 0 for the process, 1 for the object.
  EXPECT_EQ(process->waitWith(*event, kInfinite), 1u);  // the object, the process still runs
  EXPECT_TRUE(process->running());
  ASSERT_TRUE(event->reset().ok());
  ASSERT_TRUE(process->terminate(5).ok());
  EXPECT_EQ(process->waitWith(*event, kInfinite), 0u);
  EXPECT_EQ(process->exitCode().valueOr(0), 5u);
}

TEST(ProcessTest, SignalDeathReportsTheSignal) {
  auto process = Process::start(child(), {"sleep"});
  ASSERT_TRUE(process.ok());
  ::kill(static_cast<pid_t>(process->id()), SIGTERM);
  process->wait(kInfinite);
  // Follows the shell convention of 128 plus the signal number; SIGTERM is 15, so the code is 143.
  EXPECT_EQ(process->exitCode().valueOr(0), 128u + SIGTERM);
}

TEST(ProcessTest, OpensAnotherProcessByIdToEndIt) {
  auto started = Process::start(child(), {"sleep"});
  ASSERT_TRUE(started.ok());
  const ProcessId id = started->id();
  EXPECT_TRUE(isProcessAlive(id));
  {
    auto opened = Process::open(id);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened->wait(0), err::kWaitTimeout);
    EXPECT_TRUE(opened->terminate(1).ok());
    EXPECT_EQ(opened->wait(kInfinite), err::kSuccess);
    // A process opened by id can be waited for and ended, but its exit code stays out of reach,
    // even though it is this program's own child.
    EXPECT_EQ(opened->exitCode().code(), err::kAccessDenied);
  }
  EXPECT_EQ(started->wait(kInfinite), err::kSuccess);
  EXPECT_FALSE(isProcessAlive(id));
  EXPECT_EQ(Process::open(id).code(), err::kInvalidParameter);
  EXPECT_EQ(Process::open(0).code(), err::kInvalidParameter);

  // The parent is no child of this process, so this shows that opening and polling work beyond
  // processes started here.
  auto parent = Process::open(static_cast<ProcessId>(::getppid()));
  ASSERT_TRUE(parent.ok());
  EXPECT_EQ(parent->wait(0), err::kWaitTimeout);
}

TEST(ProcessTest, ChildLeftRunningIsReapedWhenItEnds) {
  ProcessId id = 0;
  {
    auto process = Process::start(child(), {"sleep"});
    ASSERT_TRUE(process.ok());
    id = process->id();
  }
  EXPECT_TRUE(isProcessAlive(id));  // destroying the object does not end the process
  ::kill(static_cast<pid_t>(id), SIGKILL);
  const auto entry = "/proc/" + std::to_string(id);
  // A zombie keeps its entry in /proc until it is reaped, so the entry going away proves more than
  // that the child has died.
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(entry); })) << "left as a zombie";
}

TEST(ProcessTest, EndedButUnreapedChildIsNotAlive) {
  auto process = Process::start(child(), {"exit", "0"});
  ASSERT_TRUE(process.ok());
  // No wait is called here, so the ended child may remain as a zombie; it must count as not alive
  // all the same.
  EXPECT_TRUE(eventually([&] { return !isProcessAlive(process->id()); }));
  EXPECT_TRUE(isProcessAlive(currentProcessId()));
  EXPECT_FALSE(isProcessAlive(0));
}

TEST(ProcessTest, AForkedChildKnowsItsOwnId) {
  ASSERT_EQ(currentProcessId(), static_cast<ProcessId>(::getpid()));  // now kept
  const pid_t forked = ::fork();
  ASSERT_GE(forked, 0);
  // The id was kept by the call above, and fork copies that memory, so a stale value would be the
  // parent's id. _exit keeps the child from running the test program's exit handlers or flushing
  // its copied output buffers.
  if (forked == 0) ::_exit(currentProcessId() == static_cast<ProcessId>(::getpid()) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(forked, &status, 0), forked);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(ProcessModules, ExecutableFileMappingsOnceEach) {
  struct Case {
    const char* maps;
    std::vector<std::filesystem::path> modules;
  };
  // A mapping counts when it is executable and names a file. The r--p line, the anonymous mapping
  // and [vdso] drop out, repeats of a path are listed once in order of first appearance, and
  // spaces or a "(deleted)" suffix stay in the path. Malformed lines are skipped.
  const Case cases[] = {
      {"55d0-55d1 r-xp 00001000 08:01 131 /usr/bin/cat\n"
       "55d1-55d2 r--p 00002000 08:01 131 /usr/bin/cat\n"
       "7f00-7f01 r-xp 00000000 08:01 200                        /usr/lib/libc.so.6\n"
       "7f01-7f02 r-xp 00000000 08:01 200 /usr/lib/libc.so.6\n"
       "7f02-7f03 rw-p 00000000 00:00 0 \n"
       "7ffd-7ffe r-xp 00000000 00:00 0                          [vdso]\n"
       "7f05-7f06 r-xp 00000000 08:01 300 /tmp/with space.so\n"
       "7f06-7f07 r-xp 00000000 08:01 301 /tmp/gone.so (deleted)\n",
       {"/usr/bin/cat", "/usr/lib/libc.so.6", "/tmp/with space.so", "/tmp/gone.so (deleted)"}},
      {"", {}},
      {"garbage\n7f00 r-x\n7f00-7f01 r\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(executableMappings(c.maps), c.modules) << c.maps;
}

TEST(ProcessModules, ARunningProgramAndItsLibraries) {
  auto started = Process::start(child(), {"sleep", "60000"});
  ASSERT_TRUE(started) << started.code();
  const ProcessId id = started->id();
  auto image = processImagePath(id);
  ASSERT_TRUE(image) << image.code();
  EXPECT_EQ(image->filename(), "vg_test_child");
  auto modules = processModules(id);
  ASSERT_TRUE(modules) << modules.code();
  // The libraries map in as the child starts: wait until its C library is there.
  ASSERT_TRUE(eventually([&] {
    // Assigns to the outer variable, so the check after the polling sees the same list in which
    // the C library was found.
    modules = processModules(id);
    return modules && std::any_of(modules->begin(), modules->end(), [](const auto& module) {
             return module.filename().string().starts_with("libc.so");
           });
  }));
  EXPECT_NE(std::find(modules->begin(), modules->end(), *image), modules->end());
  const auto running = runningProcesses();
  // binary_search needs sorted input, so this also relies on runningProcesses returning ids in
  // ascending order.
  EXPECT_TRUE(std::binary_search(running.begin(), running.end(), id));
  EXPECT_TRUE(started->terminate(9));
  EXPECT_EQ(started->wait(kInfinite), 0u);
  EXPECT_EQ(processModules(id).code(), err::kInvalidParameter);
  EXPECT_EQ(processImagePath(0).code(), err::kInvalidParameter);
}

}  // namespace
}  // namespace vg::platform
