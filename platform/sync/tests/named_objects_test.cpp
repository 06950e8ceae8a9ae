// Mutexes, events, semaphores and the waits on them, inside one process.
#include "platform/sync/named_objects.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/os/paths.h"
#include "platform/os/thread.h"
#include "platform/sync/object_table.h"
#include "testing/host_root.h"

namespace vg::platform {
namespace {

using namespace std::chrono_literals;

// Spins until `count` threads sit in a wait on the object.
void awaitWaiters(const SyncHandle& object, std::uint32_t count) {
  // A wait counts itself in while it holds the table lock and notes the event's pulse number in
  // the same step, so a pulse sent after this returns reaches those waiters. The count goes by
  // list entries: a thread that lists the object twice adds two.
  const auto ref = object.ref();
  while (sync::waiterCount(ref.table, ref.index) < count) std::this_thread::yield();
}

class NamedObjectsTest : public ::testing::Test {
 protected:
  testing::TempHostRoot m_root;
};

TEST_F(NamedObjectsTest, MutexIsRecursiveAndOnlyItsOwnerReleasesIt) {
  // Creating the mutex as owned is the first take, and the wait below is the second, so it takes
  // two releases to free it.
  auto mutex = NamedMutex::create("Global\\PatternOperation", true);
  ASSERT_TRUE(mutex);
  EXPECT_EQ(waitOne(*mutex, 0), kWaitObject0);  // second take by the owner

  // This has to run on another thread, because a wait by the owner would succeed as one more take.
  std::thread other([&] {
    EXPECT_EQ(waitOne(*mutex, 0), kWaitTimeout);
    const Status released = mutex->release();
    EXPECT_EQ(released.code(), err::kNotOwner);
  });
  other.join();

  EXPECT_TRUE(mutex->release());
  // One of the two takes is still left after the first release, so other threads must go on being
  // refused.
  std::thread stillOwned([&] { EXPECT_EQ(waitOne(*mutex, 0), kWaitTimeout); });
  stillOwned.join();
  EXPECT_TRUE(mutex->release());
  EXPECT_EQ(mutex->release().code(), err::kNotOwner);  // no takes left
  std::thread nowFree([&] {
    EXPECT_EQ(waitOne(*mutex, 0), kWaitObject0);
    EXPECT_TRUE(mutex->release());
  });
  nowFree.join();
}

TEST_F(NamedObjectsTest, MutexLeftByAnEndedThreadIsAbandonedOnce) {
  for (const char* name : {"LogWriter", ""}) {  // named and unnamed
    SCOPED_TRACE(name);
    auto mutex = NamedMutex::create(name);
    ASSERT_TRUE(mutex);
    // The thread ends without a release. Joining it first makes sure that the owner is gone before
    // the next wait looks.
    std::thread holder([&] { EXPECT_EQ(waitOne(*mutex, kInfinite), kWaitObject0); });
    holder.join();
    // The first look of a wait checks for dead owners, so this succeeds at once. Taking the mutex
    // clears its abandoned mark, which is why the wait after the release reports a plain
    // kWaitObject0.
    EXPECT_EQ(waitOne(*mutex, kInfinite), kWaitAbandoned0);
    EXPECT_TRUE(mutex->release());
    EXPECT_EQ(waitOne(*mutex, 0), kWaitObject0);
    EXPECT_TRUE(mutex->release());
  }
}

TEST_F(NamedObjectsTest, CreateOfAnExistingNameOpensIt) {
  auto first = NamedEvent::create("Global\\vglrf_first_init", ResetMode::Manual);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->alreadyExisted());
  // A create that makes a new object sets the last error to success, so a caller can tell the two
  // outcomes apart by the last error alone.
  EXPECT_EQ(lastError(), err::kSuccess);

  auto second =
      NamedEvent::create("Local\\vglrf_first_init", ResetMode::Auto, true);  // same object
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->alreadyExisted());
  EXPECT_EQ(lastError(), err::kAlreadyExists);
  // Had the initial state of the second create been applied, the event would be signalled here and
  // this wait would pass.
  EXPECT_EQ(waitOne(*first, 0), kWaitTimeout);  // the second create's settings were ignored

  ASSERT_TRUE(second->set());
  EXPECT_EQ(waitOne(*first, 0), kWaitObject0);
  EXPECT_EQ(waitOne(*first, 0), kWaitObject0);  // still manual reset

  // The name without a prefix leads to the same object, which is still signalled because its waits
  // do not reset it.
  auto opened = NamedEvent::open("vglrf_first_init");
  ASSERT_TRUE(opened);
  EXPECT_EQ(waitOne(*opened, 0), kWaitObject0);
}

TEST_F(NamedObjectsTest, NamesAndKindsAreChecked) {
  auto shared = NamedEvent::create("Shared", ResetMode::Auto);
  ASSERT_TRUE(shared);
  struct Case {
    std::string name;
    DWORD code;
  };
  // Each name fails at a different check: no such object, an object of another kind, nothing left
  // after the prefix, a further backslash behind the prefix, and a name that is too long.
  const std::vector<Case> cases = {
      {"Missing", err::kFileNotFound},
      {"Shared", err::kInvalidHandle},  // an event, opened as a mutex
      {"Global\\", err::kInvalidName},
      {"Global\\a\\b", err::kPathNotFound},
      {std::string(300, 'x'), err::kFilenameExcedRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NamedMutex::open(c.name).code(), c.code);
  }
  // Create opens an existing name only when the kind matches. Here the name belongs to an event,
  // so no semaphore is made beside it.
  EXPECT_EQ(NamedSemaphore::create("Shared", 0, 1).code(), err::kInvalidHandle);
  EXPECT_EQ(NamedMutex::open("shared").code(), err::kFileNotFound);  // names are case-sensitive
}

TEST_F(NamedObjectsTest, ObjectDisappearsWithItsLastHandle) {
  auto first = NamedSemaphore::create("Sem_NumReaders", 0, 0x7FFFFFFF);
  ASSERT_TRUE(first);
  {
    // This handle closes at the end of the block, but the count of 3 it leaves behind belongs to
    // the object and not to the handle.
    auto second = NamedSemaphore::open("Sem_NumReaders");
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->release(3));
  }
  auto third = NamedSemaphore::open("Sem_NumReaders");
  ASSERT_TRUE(third);
  // A release returns the count from before it, so this reads 3 and leaves 4.
  EXPECT_EQ(*third->release(), 3);  // the object lived on with the first handle
  first->close();
  third->close();
  EXPECT_EQ(NamedSemaphore::open("Sem_NumReaders").code(), err::kFileNotFound);
  // With the last handle gone the name starts afresh: the new semaphore begins at 0, with no trace
  // of the 4 its predecessor had reached.
  auto fresh = NamedSemaphore::create("Sem_NumReaders", 0, 5);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->alreadyExisted());
  EXPECT_EQ(*fresh->release(), 0);
  // The closed handle does not find its way to the new object, although that one carries the same
  // name.
  EXPECT_EQ(waitOne(*third, 0), kWaitFailed);  // a closed handle
  EXPECT_EQ(lastError(), err::kInvalidHandle);
}

TEST_F(NamedObjectsTest, EventsResetAsTheirModeSays) {
  for (const char* name : {"", "Event_GdLogging"}) {
    SCOPED_TRACE(name);
    // On the named pass the suffix keeps the two events apart. Under one name the second create
    // would open the first event and ignore its own mode.
    auto manual =
        NamedEvent::create(std::string(name) + (*name ? "_manual" : ""), ResetMode::Manual);
    auto automatic = NamedEvent::create(name, ResetMode::Auto, true);
    ASSERT_TRUE(manual);
    ASSERT_TRUE(automatic);
    // The event was created signalled. The first wait passes and resets it, so the second finds
    // nothing.
    EXPECT_EQ(waitOne(*automatic, 0), kWaitObject0);
    EXPECT_EQ(waitOne(*automatic, 0), kWaitTimeout);
    ASSERT_TRUE(automatic->set());
    ASSERT_TRUE(automatic->set());  // setting twice still lets one through
    EXPECT_EQ(waitOne(*automatic, 0), kWaitObject0);
    EXPECT_EQ(waitOne(*automatic, 0), kWaitTimeout);

    EXPECT_EQ(waitOne(*manual, 0), kWaitTimeout);
    ASSERT_TRUE(manual->set());
    EXPECT_EQ(waitOne(*manual, 0), kWaitObject0);
    EXPECT_EQ(waitOne(*manual, 0), kWaitObject0);
    ASSERT_TRUE(manual->reset());
    EXPECT_EQ(waitOne(*manual, 0), kWaitTimeout);
  }
}

TEST_F(NamedObjectsTest, PulseLetsThroughOnlyTheCurrentWaiters) {
  for (const ResetMode mode : {ResetMode::Manual, ResetMode::Auto}) {
    SCOPED_TRACE(mode == ResetMode::Manual ? "manual" : "auto");
    // Both passes use the same name. This works because the handle closes at the end of each pass;
    // if the event lived on, the second create would ignore the new mode.
    auto event = NamedEvent::create("Norvale Soft Event", mode);
    ASSERT_TRUE(event);
    ASSERT_TRUE(event->pulse());  // nobody waits: nothing is kept
    EXPECT_EQ(waitOne(*event, 0), kWaitTimeout);

    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
      waiters.emplace_back([&] {
        if (waitOne(*event, kInfinite) == kWaitObject0) ++released;
      });
    }
    // All three threads must be registered before the pulse. One that came later would not count
    // it and would sleep on without a time limit.
    awaitWaiters(*event, 3);
    ASSERT_TRUE(event->pulse());
    // A pulse frees all current waiters of a manual-reset event, but one waiter of an auto-reset
    // event.
    const int expected = mode == ResetMode::Manual ? 3 : 1;
    while (released.load() < expected) std::this_thread::yield();
    // The count must settle at 3 - 3 = 0 for manual reset and at 3 - 1 = 2 for auto reset, where
    // two threads go on waiting.
    const auto ref = event->ref();
    while (sync::waiterCount(ref.table, ref.index) != 3u - expected) std::this_thread::yield();
    EXPECT_EQ(waitOne(*event, 0), kWaitTimeout);      // a later waiter does not get the pulse
    for (int freed = expected; freed < 3; ++freed) {  // auto reset: the others one by one
      // Each set must be used up before the next one. Two sets in a row on a signalled event count
      // as one, which would leave a thread asleep and the join below stuck.
      ASSERT_TRUE(event->set());
      while (released.load() == freed) std::this_thread::yield();
    }
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(released.load(), 3);
  }
}

TEST_F(NamedObjectsTest, SemaphoreCountsAndRefusesToPassItsMaximum) {
  // The refused settings are an initial count above the maximum, a maximum of zero and a negative
  // initial count.
  EXPECT_EQ(NamedSemaphore::create("", 2, 1).code(), err::kInvalidParameter);
  EXPECT_EQ(NamedSemaphore::create("", 0, 0).code(), err::kInvalidParameter);
  EXPECT_EQ(NamedSemaphore::create("", -1, 1).code(), err::kInvalidParameter);

  auto slot = NamedSemaphore::create("NV_VGLR_LogSemaphore", 1, 1);
  ASSERT_TRUE(slot);
  // The count already stands at its maximum of 1, so one more is refused and the count stays as it
  // is, as the two waits below show.
  EXPECT_EQ(slot->release().code(), err::kTooManyPosts);
  EXPECT_EQ(waitOne(*slot, 0), kWaitObject0);
  EXPECT_EQ(waitOne(*slot, 0), kWaitTimeout);
  EXPECT_EQ(*slot->release(), 0);
  EXPECT_EQ(slot->release(0).code(), err::kInvalidParameter);

  auto readers = NamedSemaphore::create("", 0, 10);
  ASSERT_TRUE(readers);
  // The count goes from 0 to 4. Adding 7 would make 11, above the maximum of 10, so nothing is
  // added; adding 6 returns the old 4 and reaches exactly 10. The wait then takes one, and the
  // last release returns 9.
  EXPECT_EQ(*readers->release(4), 0);
  EXPECT_EQ(readers->release(7).code(), err::kTooManyPosts);
  EXPECT_EQ(*readers->release(6), 4);
  EXPECT_EQ(waitOne(*readers, 0), kWaitObject0);
  EXPECT_EQ(*readers->release(), 9);
}

TEST_F(NamedObjectsTest, WaitAnyNamesTheLowestSignalledObject) {
  auto first = NamedEvent::create("", ResetMode::Auto);
  auto second = NamedEvent::create("Second", ResetMode::Auto, true);
  auto third = NamedSemaphore::create("", 1, 1);
  ASSERT_TRUE(first && second && third);
  // The event at index 1 and the semaphore at index 2 are both ready, and the lower index wins.
  // Only that one is taken, so the semaphore is still there for the second call, and the third
  // call finds nothing.
  EXPECT_EQ(waitAny({&*first, &*second, &*third}, 0), kWaitObject0 + 1);
  EXPECT_EQ(waitAny({&*first, &*second, &*third}, 0), kWaitObject0 + 2);
  EXPECT_EQ(waitAny({&*first, &*second, &*third}, 0), kWaitTimeout);

  // A sleeper on objects of two tables (unnamed and named) wakes for either.
  for (NamedEvent* signalled : {&*first, &*second}) {
    // The setter holds back until the main thread has registered, so the event is set during the
    // wait and not before it. The wait resets the event, and the next pass starts with both clear.
    std::thread setter([&] {
      awaitWaiters(*signalled, 1);
      ASSERT_TRUE(signalled->set());
    });
    EXPECT_EQ(waitAny({&*first, &*second}, kInfinite),
              signalled == &*first ? kWaitObject0 : kWaitObject0 + 1);
    setter.join();
  }
}

TEST_F(NamedObjectsTest, WorkerStopEventJoinsWaitsOnOtherObjects) {
  auto ready = NamedEvent::create("Event_GdLogging", ResetMode::Auto);
  ASSERT_TRUE(ready);
  std::atomic<int> records{0};
  // The result tells the two apart by position: kWaitObject0 is a record, while the stop event
  // gives kWaitObject0 + 1 and ends the loop. Swapping the two in the list would turn that around.
  WorkerThread reader([&](const StopEvent& stop) {
    while (waitAny({&*ready, &stop.waitable()}, kInfinite) == kWaitObject0) ++records;
  });
  ASSERT_TRUE(ready->set());
  while (records.load() < 1) std::this_thread::yield();
  reader.requestStop();
  EXPECT_TRUE(reader.join(kInfinite));
  EXPECT_EQ(records.load(), 1);
}

TEST_F(NamedObjectsTest, WaitAllTakesEverythingAtOnceOrNothing) {
  auto writer = NamedMutex::create("Mutex_NoWriter");
  auto noReaders = NamedEvent::create("Event_NoReaders", ResetMode::Auto);
  auto readers = NamedSemaphore::create("Sem_NumReaders", 1, 10);
  ASSERT_TRUE(writer && noReaders && readers);

  // The mutex is free and the semaphore has a count, but the event is not signalled, so the wait
  // as a whole must fail.
  EXPECT_EQ(waitAll({&*writer, &*noReaders, &*readers}, 0), kWaitTimeout);
  // Another thread has to look, since the mutex is recursive and would let this thread in even if
  // the failed wait had kept it.
  std::thread probe([&] {  // nothing was taken by the failed wait
    EXPECT_EQ(waitOne(*writer, 0), kWaitObject0);
    EXPECT_TRUE(writer->release());
  });
  probe.join();
  // The old count is still 1, so the failed wait took nothing from the semaphore. This release
  // raises it to 2.
  EXPECT_EQ(*readers->release(), 1);

  std::thread setter([&] {
    awaitWaiters(*noReaders, 1);
    ASSERT_TRUE(noReaders->set());
  });
  EXPECT_EQ(waitAll({&*writer, &*noReaders, &*readers}, kInfinite), kWaitObject0);
  setter.join();
  // The successful wait took the count from 2 to 1, which is what the release returns.
  EXPECT_EQ(*readers->release(), 1);  // one count taken
  EXPECT_EQ(waitOne(*noReaders, 0), kWaitTimeout);
  std::thread owned([&] { EXPECT_EQ(waitOne(*writer, 0), kWaitTimeout); });
  owned.join();
  EXPECT_TRUE(writer->release());
}

TEST_F(NamedObjectsTest, BadWaitListsFail) {
  // The event is signalled from the start, so a list that got past the checks would return success
  // and not a timeout.
  auto event = NamedEvent::create("", ResetMode::Manual, true);
  ASSERT_TRUE(event);
  // A default-constructed handle refers to no object and stands for a closed one.
  NamedEvent closed;
  // Wait-any accepts repeats, as the last line of this test shows, so the length is the only thing
  // wrong with this list.
  const std::vector<const SyncHandle*> tooMany(kMaximumWaitObjects + 1, &*event);
  struct Case {
    const char* what;
    std::function<DWORD()> wait;
    DWORD code;
  };
  const Case cases[] = {
      {"empty", [] { return waitAny(std::span<const SyncHandle* const>(), 0); },
       err::kInvalidParameter},
      {"too many", [&] { return waitAny(tooMany, 0); }, err::kInvalidParameter},
      {"twice in wait-all",
       [&] {
         return waitAll({&*event, &*event}, 0);
       },
       err::kInvalidParameter},
      {"closed handle",
       [&] {
         return waitAny({&*event, &closed}, 0);
       },
       err::kInvalidHandle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared before each case, so a code left by the case before cannot pass for this one.
    setLastError(0);
    EXPECT_EQ(c.wait(), kWaitFailed);
    EXPECT_EQ(lastError(), c.code);
  }
  EXPECT_EQ(waitAny({&*event, &*event}, 0), kWaitObject0);  // wait-any takes a repeat
}

TEST_F(NamedObjectsTest, TimedWaitsFollowTheInstalledClock) {
  ManualClock manual;
  ScopedClock installed(manual);
  auto event = NamedEvent::create("Event_NewInfection", ResetMode::Auto);
  ASSERT_TRUE(event);
  // A marker that differs from the results expected here; while it is still there, the waiter has
  // not returned.
  std::atomic<DWORD> result{0xDEAD};
  std::thread waiter([&] { result = waitOne(*event, 20000); });
  // The waiter fixes its deadline before it registers. Advancing the clock before that could put
  // the deadline up to 19 s later than this test assumes.
  awaitWaiters(*event, 1);
  manual.advance(19s);
  std::this_thread::sleep_for(5ms);  // the waiter looks at the clock every 1 ms
  EXPECT_EQ(result.load(), 0xDEADu);
  // That makes 21 s in all, past the 20 s limit, so the waiter has to give up.
  manual.advance(2s);
  waiter.join();
  EXPECT_EQ(result.load(), kWaitTimeout);
  // A wait up to a point in time ends there however late it starts.
  const MonoTime due = manual.monotonic() + 10s;
  // The clock now stands exactly at the due time, which already counts as expired.
  manual.advance(10s);
  EXPECT_EQ(waitOneUntil(*event, due), kWaitTimeout);
  ASSERT_TRUE(event->set());
  // An expired deadline still gets one look at the object, so a signalled event is taken and not
  // reported as a timeout.
  EXPECT_EQ(waitOneUntil(*event, due), kWaitObject0);

  ScaledClock fast(1000.0);
  ScopedClock scaled(fast);
  // The main thread owns the mutex until the end of the test, so the contender can only time out.
  auto mutex = NamedMutex::create("NameOfMutexForPatternOperation", true);
  ASSERT_TRUE(mutex);
  std::thread contender([&] { result = waitOne(*mutex, 20000); });  // 20 ms of real time
  contender.join();
  EXPECT_EQ(result.load(), kWaitTimeout);
}

TEST_F(NamedObjectsTest, HostRootsDoNotShareNames) {
  auto here = NamedMutex::create("ADMIN_PreventSecondInstance", true);
  ASSERT_TRUE(here);
  const std::filesystem::path objects = runDir() / "objects";
  struct stat st {};
  ASSERT_EQ(::stat(objects.c_str(), &st), 0);
  // The mask includes the set-id bits. The leading 2 is the set-group-ID bit, which makes files
  // created in this directory take over its group; the group in turn has access through the 0660
  // of the files.
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  ASSERT_EQ(::stat((objects / "table").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  {
    // While this root exists it is the current one, so names are looked up in its own table and
    // the mutex held outside cannot be found.
    testing::TempHostRoot other;
    EXPECT_EQ(NamedMutex::open("ADMIN_PreventSecondInstance").code(), err::kFileNotFound);
    auto there = NamedMutex::create("ADMIN_PreventSecondInstance", true);
    ASSERT_TRUE(there);
    EXPECT_FALSE(there->alreadyExisted());
  }
  // The inner root is gone and the outer one is current again, with its mutex still held open by
  // the first handle.
  EXPECT_TRUE(NamedMutex::open("ADMIN_PreventSecondInstance"));
}

// A table file of an earlier layout: rebuilt when nobody uses it, refused while a process does.
TEST_F(NamedObjectsTest, ATableOfAnEarlierLayoutIsRebuiltOnlyWhenNobodyUsesIt) {
  for (const bool inUse : {false, true}) {
    SCOPED_TRACE(inUse ? "in use" : "left behind");
    // A root for each pass, so the second does not meet the table that the first one rebuilt.
    testing::TempHostRoot fresh;
    const std::filesystem::path objects = runDir() / "objects";
    std::filesystem::create_directories(objects);
    {
      const std::uint64_t magic = 0x4254434e59534756ull;
      const std::uint32_t header[2] = {1, 4096};
      // The magic takes 8 bytes and the two header words another 8, and 4080 zero bytes fill the
      // file up to 4096. The stream closes at the end of the block, so the whole file is written
      // before the create below reads it.
      std::ofstream old(objects / "table", std::ios::binary);
      old.write(reinterpret_cast<const char*>(&magic), sizeof magic);
      old.write(reinterpret_cast<const char*>(header), sizeof header);
      old.write(std::string(4096 - 16, '\0').data(), 4096 - 16);
    }
    // Over the first pipe the child reports that its lock is in place; the second keeps it alive
    // until the parent has tried its create.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t user = -1;
    if (inUse) {
      // Built before the fork, so the child gets by with plain system calls and allocates nothing.
      const std::string table = (objects / "table").string();
      // It takes a real second process, because fcntl record locks belong to a process and never
      // conflict with locks of the same process.
      user = ::fork();
      ASSERT_GE(user, 0);
      if (user == 0) {  // an older process still holding its liveness mark
        const int fd = ::open(table.c_str(), O_RDWR);
        struct flock mark {};
        mark.l_type = F_WRLCK;
        mark.l_whence = SEEK_SET;
        mark.l_start = static_cast<off_t>(sync::kLivenessBase + 3);
        mark.l_len = 1;
        // The child reports failure as well, as 0, so the parent does not block forever on its
        // read if the file could not be opened or locked.
        const char ok = (fd >= 0 && ::fcntl(fd, F_SETLK, &mark) == 0) ? 1 : 0;
        (void)!::write(ready[1], &ok, 1);
        char ignored;
        (void)!::read(release[0], &ignored, 1);
        ::_exit(0);
      }
      char ok = 0;
      // Blocks until the child has its lock; without this the create could run first and find the
      // table unused.
      ASSERT_EQ(::read(ready[0], &ok, 1), 1);
      ASSERT_EQ(ok, 1);
    }
    auto event = NamedEvent::create("Event_AfterUpgrade", ResetMode::Manual);
    if (inUse) {
      // The lock is still held at this point. Only after this check does the byte below let the
      // child exit, which drops the lock.
      EXPECT_EQ(event.code(), err::kInvalidData);
      (void)!::write(release[1], "x", 1);
      int status = 0;
      ASSERT_EQ(::waitpid(user, &status, 0), user);
    } else {
      ASSERT_TRUE(event);
      EXPECT_TRUE(event->set());
      EXPECT_EQ(waitOne(*event, 0), kWaitObject0);
    }
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  }
}

}  // namespace
}  // namespace vg::platform
