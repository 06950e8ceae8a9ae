// Named objects and shared memory between real processes: abandonment, pulses, wait-all, shared
// blocks.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/error.h"
#include "platform/sync/file_mapping.h"
#include "platform/sync/named_objects.h"
#include "platform/sync/object_table.h"
#include "testing/host_root.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the helper
// gets this process's environment.
extern char** environ;

namespace vg::platform {
namespace {

// Runs `body` in a forked child, which exits with its result.
pid_t forkChild(const std::function<int()>& body) {
  // The child leaves through _exit, so it neither runs the parent's exit handlers nor flushes its
  // copy of the parent's buffered output. A failed fork returns -1, which the callers' ASSERT_GT
  // catches.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

// Starts a program of the build with its arguments.
pid_t spawnHelper(std::vector<std::string> args) {
  const std::string program = (testing::buildBinDir() / "vg_sync_child").string();
  args.insert(args.begin(), program);
  // These pointers lead into the strings of args, so the program name is inserted first and args
  // must not change until the spawn. The list ends with a null pointer, as posix_spawn requires.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Blocks until the child ends and reaps it. Death by a signal gives 128 plus its number, as in a
// shell: SIGKILL, 9, gives 137.
int exitCode(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Spins until exactly this number of waiters is registered on the object, in whatever process. It
// shows that the other side really waits, which a fixed delay could not, but it has no time limit.
void awaitWaiters(const SyncHandle& object, std::uint32_t count) {
  const auto ref = object.ref();
  while (sync::waiterCount(ref.table, ref.index) != count) std::this_thread::yield();
}

class SyncProcessesTest : public ::testing::Test {
 protected:
  testing::TempHostRoot m_root;
};

TEST_F(SyncProcessesTest, MutexOfAKilledProcessIsAbandonedAndItsOtherObjectsGo) {
  auto writer = NamedMutex::create("Mutex_NoWriter_VglrLog");
  auto held = NamedEvent::create("Held", ResetMode::Manual);
  auto noReaders = NamedEvent::create("Event_NoReaders_VglrLog", ResetMode::Manual, true);
  ASSERT_TRUE(writer && held && noReaders);

  const pid_t child = forkChild([] {
    auto mutex = NamedMutex::open("Mutex_NoWriter_VglrLog");
    auto orphan = NamedEvent::create("Orphan", ResetMode::Auto);  // never closed
    auto signal = NamedEvent::open("Held");
    if (!mutex || !orphan || !signal || waitOne(*mutex, 0) != kWaitObject0 || !signal->set())
      return 2;
    // Keeps the mutex owned and the handles open until the kill, so no destructor in the child
    // does the cleanup.
    for (;;) ::pause();
  });
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitOne(*held, kInfinite), kWaitObject0);
  // The event is set but the child owns the mutex, so the wait for both must time out.
  EXPECT_EQ(waitAll({&*writer, &*noReaders}, 0), kWaitTimeout);
  EXPECT_TRUE(NamedEvent::open("Orphan"));

  // The main thread is blocked in waitAll below, so another thread has to kill the child, and only
  // once that wait is registered. The abandonment then has to wake a waiter already there.
  std::thread killer([&] {
    awaitWaiters(*writer, 1);
    ::kill(child, SIGKILL);
  });
  // An abandoned result still hands over the mutex, which is why the release below succeeds.
  EXPECT_EQ(waitAll({&*writer, &*noReaders}, kInfinite), kWaitAbandoned0);
  killer.join();
  EXPECT_EQ(exitCode(child), 128 + SIGKILL);
  EXPECT_TRUE(writer->release());
  EXPECT_EQ(waitOne(*writer, 0), kWaitObject0);  // told once only
  EXPECT_TRUE(writer->release());
  EXPECT_EQ(NamedEvent::open("Orphan").code(), err::kFileNotFound);
}

TEST_F(SyncProcessesTest, PulseReachesWaitersInOtherProcesses) {
  for (const ResetMode mode : {ResetMode::Manual, ResetMode::Auto}) {
    SCOPED_TRACE(mode == ResetMode::Manual ? "manual" : "auto");
    auto event = NamedEvent::create("Event_RestoreFile", mode);
    ASSERT_TRUE(event);
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
      children.push_back(forkChild([] {
        auto opened = NamedEvent::open("Event_RestoreFile");
        return opened && waitOne(*opened, kInfinite) == kWaitObject0 ? 0 : 2;
      }));
    }
    // A pulse leaves nothing behind for late comers, so both children must be waiting before it is
    // sent.
    awaitWaiters(*event, 2);
    ASSERT_TRUE(event->pulse());
    int status = 0;
    // With an auto-reset event either child may be the one released, so this takes whichever ends
    // first; the loop below skips it because it is already reaped.
    const pid_t first = ::waitpid(-1, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (mode == ResetMode::Auto) {
      awaitWaiters(*event, 1);  // the other still waits; the event stayed reset
      EXPECT_EQ(waitOne(*event, 0), kWaitTimeout);
      ASSERT_TRUE(event->set());
    }
    for (const pid_t child : children) {
      if (child != first) {
        EXPECT_EQ(exitCode(child), 0);
      }
    }
    EXPECT_EQ(waitOne(*event, 0), kWaitTimeout);
  }
}

TEST_F(SyncProcessesTest, WaitAllSleepsUntilAnotherProcessReleasesTheMutex) {
  auto mutex = NamedMutex::create("Agent_Mutex_4_PatchWave");
  auto ready = NamedEvent::create("NV_VGLR_Ready", ResetMode::Auto);
  auto held = NamedEvent::create("Held", ResetMode::Manual);
  ASSERT_TRUE(mutex && ready && held);
  const pid_t child = forkChild([] {
    auto opened = NamedMutex::open("Agent_Mutex_4_PatchWave");
    auto signal = NamedEvent::open("Held");
    if (!opened || !signal || waitOne(*opened, 0) != kWaitObject0 || !signal->set()) return 2;
    awaitWaiters(*opened, 1);  // the parent sleeps in its wait
    return opened->release() ? 0 : 3;
  });
  ASSERT_EQ(waitOne(*held, kInfinite), kWaitObject0);
  ASSERT_TRUE(ready->set());
  // A wait for both that times out must not use up the auto-reset event, or the endless wait on
  // the next line would never return.
  EXPECT_EQ(waitAll({&*mutex, &*ready}, 0), kWaitTimeout);
  EXPECT_EQ(waitAll({&*mutex, &*ready}, kInfinite), kWaitObject0);
  EXPECT_EQ(exitCode(child), 0);
  EXPECT_EQ(waitOne(*ready, 0), kWaitTimeout);  // taken together with the mutex
  EXPECT_TRUE(mutex->release());
}

TEST_F(SyncProcessesTest, ProgramsShareNamedAndInheritedBlocks) {
  // Name and size must match what the companion checks: it exits with 2 unless the block has
  // 0x100000 bytes.
  auto block = FileMapping::create("Global\\NV_VGLR_PatchWave_SHM", 0x100000);
  auto done = NamedEvent::create("NV_VGLR_SHM_32BIT_EVENT", ResetMode::Auto);
  ASSERT_TRUE(block && done);
  std::strcpy(reinterpret_cast<char*>(block->data() + 54804), "/opt/vigilor");
  const pid_t companion = spawnHelper({"companion"});
  ASSERT_GT(companion, 0);
  EXPECT_EQ(waitOne(*done, kInfinite), kWaitObject0);
  EXPECT_EQ(exitCode(companion), 0);
  std::uint32_t answer = 0;
  std::memcpy(&answer, block->data() + 60008, sizeof(answer));
  // "/opt/vigilor" has 12 characters; the companion measures the text at 54804 and stores its
  // length at 60008.
  EXPECT_EQ(answer, 12u);

  auto anonymous = FileMapping::createAnonymous(4096);
  ASSERT_TRUE(anonymous);
  const int descriptor = anonymous->inheritableDescriptor();
  ASSERT_GE(descriptor, 0);
  // The descriptor keeps its number in the spawned program, so passing it as text is enough. The
  // helper copies 15 bytes, 14 characters and the NUL, so the block holds a complete C string for
  // the check below.
  EXPECT_EQ(exitCode(spawnHelper({"inherited", std::to_string(descriptor)})), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(anonymous->data() + 100), "from the child");
}

}  // namespace
}  // namespace vg::platform
