// Object requests through the communication driver (vgcommd started by the test): the process
// questions, path questions by kind, a process's command line read out, and the argument rules.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "engine/nvtapi/nvtapi.h"
#include "engine/nvtapi/object_requests.h"
#include "filterdriver/comm/object_requests.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace vg::engine::nvtapi {
namespace {

namespace fs = std::filesystem;
using namespace filterdriver::comm;

// Runs a vgcommd child process and sends it object and path requests over the channel, checking
// each answer together with the last error. The fixture starts the child, waits for its socket and
// opens the channel before each test, then drains the channel's use count afterwards. A false or
// zero result alone is ambiguous, so the tests read the last error too: zero goes with an answered
// "no", another value with a refusal.
class ObjectRequests : public ::testing::Test {
 protected:
  // The order matters: the socket has to exist before the channel is opened. A failed ASSERT here
  // makes gtest skip the test body, but TearDown still runs.
  void SetUp() override {
    m_driver.emplace("vgcommd", std::vector<std::string>{});
    ASSERT_TRUE(m_driver->waitForLocalSocket(platform::runDir() / "devices" / "NVCOMM"));
    ASSERT_TRUE(NVTAPI_Initialize()) << lastError();
  }
  // The use count lives outside the fixture, so it is brought to zero whatever the test left
  // behind. A test that closed the channel itself passes through the loop zero times.
  void TearDown() override {
    while (channelUseCount() > 0) NVTAPI_Uninitialize();
  }

  // Declared before the driver so that it is destroyed after it: the child goes while its root
  // folder still exists.
  testing::TempHostRoot m_root;
  std::optional<testing::ChildProgram> m_driver;
};

TEST_F(ObjectRequests, ProcessQuestionsAnswerForLiveAndEndedProcesses) {
  const DWORD self = static_cast<DWORD>(::getpid());
  EXPECT_EQ(NVTAPI_ObjectQuery(self), 1u);
  EXPECT_EQ(NVTAPI_ObjectQuerySecond(self), static_cast<DWORD>(::getppid()));
  // The slot of the disk table that holds the test program's file, where one does.
  struct stat image {};
  ASSERT_EQ(::stat("/proc/self/exe", &image), 0);
  const DiskTableBlock table = diskTable();
  // Slots are answered counting from 1, so index 0 becomes 1 and 0 is left to mean that no drive
  // matched. The loop stops at the first match.
  DWORD slot = 0;
  for (std::size_t i = 0; i < kDiskDriveSlots && !slot; ++i) {
    if (table.drives[i].diskId &&
        table.drives[i].volumeDevice == diskDeviceId(major(image.st_dev), minor(image.st_dev)))
      slot = static_cast<DWORD>(i + 1);
  }
  EXPECT_EQ(NVTAPI_ObjectQueryWithDiskTable(self), slot);
  EXPECT_EQ(lastError(), 0u);

  testing::ChildProgram ended("/bin/true", {});
  ASSERT_TRUE(ended.started());
  // Copied before the wait, so the queries below can name a process that has already ended.
  const DWORD gone = ended.process().id();
  (void)ended.process().wait(60000);
  EXPECT_EQ(NVTAPI_ObjectQuery(gone), 0u);
  // An ended process is an answer, not a failure: the result is 0 and the last error stays 0.
  EXPECT_EQ(lastError(), 0u);
  EXPECT_EQ(NVTAPI_ObjectQuerySecond(gone), 0u);
}

TEST_F(ObjectRequests, PathQueriesTellKindsApart) {
  const fs::path folder = m_root.path() / "objects";
  fs::create_directories(folder);
  std::ofstream(folder / "file") << "x";
  // The link's target is never created. This shows that a query looks at the link itself: it is a
  // symbolic link, and not a regular file.
  fs::create_symlink(folder / "missing", folder / "dangling");
  struct Case {
    fs::path path;
    DWORD selector;
    BOOL expected;
  } cases[] = {
      {folder / "file", kPathExists, 1},        {folder / "file", kPathRegular, 1},
      {folder / "file", kPathDirectory, 0},     {folder, kPathDirectory, 1},
      {folder / "dangling", kPathSymbolicLink, 1}, {folder / "dangling", kPathRegular, 0},
      {"/dev/null", kPathDevice, 1},            {folder / "none", kPathExists, 0},
  };
  for (const auto& c : cases) {
    const std::u16string path = platform::toUtf16(c.path.string());
    EXPECT_EQ(NVTAPI_PathQuery(path.c_str(), c.selector, 0, 0), c.expected)
        << c.path << " " << c.selector;
  }
  const std::u16string file = platform::toUtf16((folder / "file").string());
  const std::u16string dangling = platform::toUtf16((folder / "dangling").string());
  const std::u16string none = platform::toUtf16((folder / "none").string());
  EXPECT_TRUE(NVTAPI_PathTest(file.c_str()));
  EXPECT_TRUE(NVTAPI_PathTest(dangling.c_str()));
  EXPECT_FALSE(NVTAPI_PathTest(none.c_str()));

  // Refused before anything is sent: a selector of several bits or none, a path too long.
  for (DWORD selector : {0u, 3u, 0x80000001u}) {
    // Cleared in each round, so the error checked below must come from this call and not from the
    // round before.
    setLastError(0);
    EXPECT_EQ(NVTAPI_PathQuery(file.c_str(), selector, 0, 0), 0) << selector;
    EXPECT_EQ(lastError(), err::kInvalidParameter);
  }
  // 255 characters is the longest path that is sent; one more is refused with kInvalidParameter.
  const std::u16string longest(255, u'a');
  const std::u16string tooLong(256, u'a');
  EXPECT_FALSE(NVTAPI_PathTest(longest.c_str()));
  EXPECT_EQ(lastError(), 0u);  // sent and answered: no such path
  EXPECT_FALSE(NVTAPI_PathTest(tooLong.c_str()));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
}

TEST_F(ObjectRequests, ReadHandsOutTheCommandLineWithItsSize) {
  testing::ChildProgram sleeper("/bin/sleep", {"60"});
  ASSERT_TRUE(sleeper.started());
  const DWORD id = sleeper.process().id();
  // The literal is split because "\060" would be read as one octal escape. The length is given
  // since the text holds zero bytes: 10 for the program, 1, 2 for "60", and 1 make 14.
  const std::string expected("/bin/sleep\0" "60\0", 14);
  // Until the child has run exec its command line is the parent's (or none).
  ASSERT_TRUE(sleeper.waitFor([&] {
    std::ifstream in("/proc/" + std::to_string(id) + "/cmdline", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {}) == expected;
  }));

  // A null buffer with size 0 asks for the size: the call fails with 122 and needed becomes 14.
  DWORD needed = 0;
  EXPECT_FALSE(NVTAPI_ObjectRead(id, nullptr, 0, &needed));
  EXPECT_EQ(lastError(), 122u);
  EXPECT_EQ(needed, expected.size());
  char small[4] = {};
  // Reset so that the 14 checked below must be written by this second call.
  needed = 0;
  EXPECT_FALSE(NVTAPI_ObjectRead(id, small, sizeof(small), &needed));
  EXPECT_EQ(lastError(), 122u);
  EXPECT_EQ(needed, expected.size());
  char buffer[64] = {};
  ASSERT_TRUE(NVTAPI_ObjectRead(id, buffer, sizeof(buffer), &needed)) << lastError();
  // After success needed is the number of bytes handed out; the text cannot be measured by its
  // first zero byte.
  EXPECT_EQ(std::string(buffer, needed), expected);

  // Argument rules, before anything is sent.
  EXPECT_FALSE(NVTAPI_ObjectRead(id, buffer, 0, &needed));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  // Null is accepted only together with size 0, as in the size question above.
  EXPECT_FALSE(NVTAPI_ObjectRead(id, nullptr, 8, &needed));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  EXPECT_FALSE(NVTAPI_ObjectRead(id, buffer, sizeof(buffer), nullptr));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
}

TEST_F(ObjectRequests, SetIsCheckedAndRefusedByThisDriver) {
  EXPECT_FALSE(NVTAPI_ObjectSet(0, 1, 1, 0));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  EXPECT_FALSE(NVTAPI_ObjectSet(1, 1, 0, 0));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  // With the first and third arguments nonzero the request passes the argument check, and the
  // error is now the driver's status converted to a Win32 code.
  EXPECT_FALSE(NVTAPI_ObjectSet(1, 1, 1, 0));
  EXPECT_EQ(lastError(), NtStatusToWin32Error(kStatusNotImplemented));
}

TEST_F(ObjectRequests, NothingIsSentWhileTheChannelIsClosed) {
  while (channelUseCount() > 0) NVTAPI_Uninitialize();
  EXPECT_EQ(NVTAPI_ObjectQuery(1), 0u);
  EXPECT_EQ(lastError(), err::kNotReady);
  // The root folder exists, so false here can only come from the closed channel.
  EXPECT_FALSE(NVTAPI_PathTest(u"/"));
  EXPECT_EQ(lastError(), err::kNotReady);
}

}  // namespace
}  // namespace vg::engine::nvtapi
