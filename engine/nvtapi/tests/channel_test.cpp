// The channel to the communication driver (vgcommd started by the test): start-up and shut-down
// counted, the handshake, the boot-data device, the driver commands, the NT entry table, the
// service key's flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "engine/nvtapi/nvtapi.h"
#include "engine/nvtapi/tests/request_log.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace vg::engine::nvtapi {
namespace {

using namespace filterdriver::comm;
using test::countOf;
using test::lines;

// Runs the channel against a live vgcommd child and judges it from both sides: by return values
// and last errors here, and by the request lines the driver logs. A test starts the driver with
// the options it needs, calls Initialize, sends its requests, and counts log lines to prove what
// was or was not sent. The channel, the entry table and the mount table outlive a single test, so
// each has to be put back afterwards. The tests at the end need no driver and use the entry table,
// registry and clock directly.
class CommChannel : public ::testing::Test {
 protected:
  // Runs even after a failed assertion and before the members are destroyed, so leftover starts
  // are undone while the driver and its root still exist. The hidden entry is restored too, or
  // later starts would fail.
  void TearDown() override {
    while (channelUseCount() > 0) NVTAPI_Uninitialize();
    detail::hideNtEntry("NtQueryObject", false);
  }

  // Starts vgcommd with `arguments` and waits until its device serves.
  void startDriver(std::vector<std::string> arguments = {}) {
    // A fatal assertion leaves only this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE. It waits for the main device alone; other devices need their own
    // wait.
    arguments.insert(arguments.end(), {"--request-log", m_log.string()});
    m_driver.emplace("vgcommd", arguments);
    ASSERT_TRUE(m_driver->waitForLocalSocket(m_device));
  }

  // Waits (bounded) until the driver logged `count` lines beginning with `prefix`.
  bool logged(const std::string& prefix, std::size_t count) {
    // The log is written by another process, so it is read again until the count is reached. Needs
    // a started driver.
    return m_driver->waitFor([&] { return countOf(lines(m_log), prefix) >= count; });
  }

  // Members are built in this order and destroyed in reverse: the root has to come before the log
  // path taken from it, and the driver object goes before the root does.
  testing::TempHostRoot m_root;
  std::filesystem::path m_log = m_root.path() / "requests.log";
  std::filesystem::path m_device = platform::runDir() / "devices" / "NVCOMM";
  std::optional<testing::ChildProgram> m_driver;
};

TEST_F(CommChannel, StartsOnceStopsOnceAndHandsOverBootData) {
  ASSERT_NO_FATAL_FAILURE(startDriver({"--zudod", "--mode", "2"}));
  // startDriver waited only for NVCOMM; start-up must not run before the boot-data device can be
  // reached as well.
  ASSERT_TRUE(m_driver->waitForLocalSocket(platform::runDir() / "devices" / "ZUDOD"));
  ASSERT_TRUE(NVTAPI_Initialize()) << lastError();
  ASSERT_TRUE(NVTAPI_Initialize());
  EXPECT_EQ(channelUseCount(), 2);
  EXPECT_EQ(driverMode(), 2u);
  EXPECT_TRUE(instanceMarkerHeld());
  EXPECT_FALSE(NoInstanceRunning(kDriverServiceName));
  EXPECT_TRUE(NtEntryTableBound());

  // The first stop takes the count from 2 to 1 and must leave the device open; the second reaches
  // 0 and releases device, marker and entry table.
  EXPECT_TRUE(NVTAPI_Uninitialize());
  EXPECT_NE(channelDevice(), nullptr);
  EXPECT_TRUE(NVTAPI_Uninitialize());
  EXPECT_EQ(channelDevice(), nullptr);
  EXPECT_FALSE(instanceMarkerHeld());
  EXPECT_TRUE(NoInstanceRunning(kDriverServiceName));
  EXPECT_FALSE(NtEntryTableBound());
  // A stray stop leaves the count at zero.
  EXPECT_TRUE(NVTAPI_Uninitialize());
  EXPECT_EQ(channelUseCount(), 0);

  // The driver logs the close on its own time, so the counts below wait for that line.
  ASSERT_TRUE(logged("close ", 1));
  const auto log = lines(m_log);
  EXPECT_EQ(countOf(log, "open "), 1u);
  EXPECT_EQ(countOf(log, "close "), 1u);
  EXPECT_EQ(countOf(log, "request 90004027 50016"), 1u);  // one handshake for two starts
  EXPECT_EQ(countOf(log, "request 90004027 50037"), 1u);
  EXPECT_EQ(countOf(log, "request 900040DF 90001"), 1u);
  EXPECT_EQ(countOf(log, "request 900040DF 90002"), 1u);
}

TEST_F(CommChannel, WithoutTheBootDataDeviceStartUpStillSucceeds) {
  ASSERT_NO_FATAL_FAILURE(startDriver());
  ASSERT_TRUE(NVTAPI_Initialize()) << lastError();
  EXPECT_EQ(driverMode(), 0u);
  EXPECT_TRUE(NVTAPI_Uninitialize());
  const auto log = lines(m_log);
  // Without the boot-data device the 90001 request is left out, while 90002 is still sent; the
  // test above, with the device, expects one of each.
  EXPECT_EQ(countOf(log, "request 900040DF 90001"), 0u);
  EXPECT_EQ(countOf(log, "request 900040DF 90002"), 1u);
}

TEST_F(CommChannel, RefusedRevisionMissingDriverAndUnboundTableFailStartUp) {
  // No driver serves the device.
  EXPECT_FALSE(NVTAPI_Initialize());
  // A failed start must leave nothing behind: the count stays 0 and the table is unbound again.
  EXPECT_EQ(lastError(), err::kFileNotFound);
  EXPECT_EQ(channelUseCount(), 0);
  EXPECT_FALSE(NtEntryTableBound());

  ASSERT_NO_FATAL_FAILURE(startDriver({"--refuse-revision"}));
  EXPECT_FALSE(NVTAPI_Initialize());
  EXPECT_EQ(lastError(), err::kUnknownRevision);
  EXPECT_EQ(channelUseCount(), 0);
  EXPECT_EQ(channelDevice(), nullptr);
  EXPECT_TRUE(NoInstanceRunning(kDriverServiceName));
  ASSERT_TRUE(logged("close ", 1));  // the device was closed again

  detail::hideNtEntry("NtQueryObject", true);
  // The driver started above still refuses the revision, so getting the DLL error instead shows
  // that the entry table is checked before the handshake's answer matters.
  EXPECT_FALSE(NVTAPI_Initialize());
  EXPECT_EQ(lastError(), err::kDllInitFailed);
  EXPECT_EQ(channelUseCount(), 0);
}

TEST_F(CommChannel, CommandsCheckTheirArgumentBeforeSending) {
  // Not started: nothing to send to.
  EXPECT_FALSE(NVTAPI_DriverCommand50020());
  EXPECT_EQ(lastError(), err::kNotReady);
  ASSERT_NO_FATAL_FAILURE(startDriver());
  ASSERT_TRUE(NVTAPI_Initialize()) << lastError();
  struct Case {
    BOOL (*send)(DWORD);
    DWORD code;
  };
  for (const Case& command : {Case{&NVTAPI_DriverCommand50022, 50022},
                              Case{&NVTAPI_DriverCommand50023, 50023},
                              Case{&NVTAPI_DriverCommand50033, 50033}}) {
    // Zero has to be refused on this side. The log check below expects one line per code, which
    // the accepted 5 accounts for, so a zero that was sent would show up as a second line.
    EXPECT_FALSE(command.send(0));
    EXPECT_EQ(lastError(), err::kInvalidParameter);
    EXPECT_TRUE(command.send(5)) << command.code << ": " << lastError();
  }
  EXPECT_TRUE(NVTAPI_DriverCommand50020());
  EXPECT_TRUE(NVTAPI_DriverCommand50024());
  const auto log = lines(m_log);
  for (const char* code : {"50020", "50022", "50023", "50024", "50033"}) {
    EXPECT_EQ(countOf(log, std::string("request 90004027 ") + code), 1u) << code;
  }
  // A request code the driver does not serve is answered "not implemented", converted.
  BYTE block[kProcessBlockSize] = {};
  const DWORD code = 12004;
  std::memcpy(block, &code, 4);
  DWORD returned = 0;
  // The exchange itself succeeds although the driver rejects the code: the block carries the
  // request code in bytes 0-3 and the driver's status in bytes 4-7, so both results need checking.
  ASSERT_TRUE(SendDriverRequest(channelDevice().get(), kProcessChannel, block, sizeof(block),
                                &returned));
  DWORD status = 0;
  std::memcpy(&status, block + 4, 4);
  EXPECT_EQ(status, kStatusNotImplemented);
  EXPECT_EQ(NtStatusToWin32Error(status), err::kInvalidFunction);
  // A block of the wrong size for its channel is refused by the driver.
  EXPECT_FALSE(SendDriverRequest(channelDevice().get(), kControlChannel, block, sizeof(block),
                                 &returned));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  // A code that is no channel.
  EXPECT_FALSE(SendDriverRequest(channelDevice().get(), 0x90004003, block, 24, &returned));
  EXPECT_EQ(lastError(), err::kInvalidFunction);
  EXPECT_TRUE(NVTAPI_Uninitialize());
}

TEST_F(CommChannel, VolumeListReachesTheDriver) {
  std::ofstream(m_root.path() / "mountinfo") << "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                                "28 22 8:2 / /c rw - ext4 /dev/sdc rw\n";
  setMountTableFile(m_root.path() / "mountinfo");
  ASSERT_NO_FATAL_FAILURE(startDriver());
  ASSERT_TRUE(NVTAPI_Initialize()) << lastError();
  EXPECT_EQ(NVTAPI_SendVolumeList(), 1u) << lastError();
  // The driver answers from the list: a volume's device, and a network path, which keeps its
  // two backslashes there (the local rules drop them).
  setMountTableFile(m_root.path() / "no-mounts");
  // With sdc mounted on /c, "\Device\sdc\x\y" becomes "/c" plus "/x/y". The second case shows that
  // device names match in any letter case, and the third that a volume on "/" adds no double
  // slash.
  struct Case {
    std::u16string_view nt;
    std::u16string_view dos;
  } cases[] = {{u"\\Device\\sdc\\x\\y", u"/c/x/y"},
               {u"\\DEVICE\\SDC", u"/c"},
               {u"\\Device\\sda1\\etc", u"/etc"},
               {u"\\??\\UNC\\srv\\sh\\a", u"\\\\srv\\sh\\a"}};
  for (const auto& c : cases) {
    // The length goes in as the buffer's room and comes back as characters with the terminator:
    // "/c/x/y" gives 7.
    char16_t out[64];
    DWORD length = 64;
    EXPECT_TRUE(NVTAPI_NtPathToDosPath(c.nt.data(), out, &length)) << platform::toUtf8(c.nt);
    EXPECT_EQ(std::u16string_view(out), c.dos);
    EXPECT_EQ(length, c.dos.size() + 1);
  }
  // No room for the answer, and a device the list does not hold: the local rules (here with no
  // drives) have the last word.
  char16_t small[4];
  // Four characters cannot hold "/c/x/y", which needs 7.
  DWORD room = 4;
  EXPECT_FALSE(NVTAPI_NtPathToDosPath(u"\\Device\\sdc\\x\\y", small, &room));
  // The room is set again because the call also writes to this variable.
  room = 4;
  // "sdcd" begins with the listed "sdc" but is another device, so the driver must compare whole
  // names and not just a prefix.
  EXPECT_FALSE(NVTAPI_NtPathToDosPath(u"\\Device\\sdcd\\x", small, &room));
  EXPECT_TRUE(NVTAPI_Uninitialize());
  // The mount table setting is global to the process, so the default is restored for later tests.
  setMountTableFile({});
  EXPECT_EQ(countOf(lines(m_log), "request 90004027 50036"), 1u);
  // Six requests: the four cases and both failing calls, which therefore did ask the driver before
  // falling back to the local rules.
  EXPECT_EQ(countOf(lines(m_log), "request 90004063 12001"), 6u);
}

TEST(NtEntryTable, UnboundWrappersAnswerWithoutCalling) {
  // Another test may have left the table bound, so the unbound state is forced first.
  UnbindNtEntryTable();
  EXPECT_EQ(NtStatusToWin32Error(kStatusAccessDenied), err::kNotReady);
  EXPECT_EQ(NtWrapRtlFormatCurrentUserKeyPath(nullptr), err::kNotReady);
  EXPECT_EQ(NtWrapCall(NtEntry::NtCreatePort, {}), kStatusUnsuccessful);
  EXPECT_EQ(NtWrapRtlIntegerToChar(5, 10, 4, nullptr), kStatusUnsuccessful);
  BOOL wow = 7;
  EXPECT_EQ(NtWrapIsWow64Process(&wow), 0);
  UnicodeString text;
  NtWrapRtlInitUnicodeString(&text, u"abc");
  EXPECT_EQ(text.buffer, nullptr);

  ASSERT_TRUE(BindNtEntryTable());
  EXPECT_TRUE(BindNtEntryTable());  // bound again at no cost
  // The last pair is a status with no named constant here, which has to come out as 317 rather
  // than as success.
  const std::vector<std::pair<DWORD, DWORD>> statuses = {
      {kStatusSuccess, 0},
      {kStatusAccessDenied, err::kAccessDenied},
      {kStatusObjectNameNotFound, err::kFileNotFound},
      {kStatusUnknownRevision, err::kUnknownRevision},
      {kStatusInvalidParameter, err::kInvalidParameter},
      {0xC0FFEE00, 317},
  };
  for (const auto& [status, error] : statuses) EXPECT_EQ(NtStatusToWin32Error(status), error) << status;
  EXPECT_EQ(NtWrapRtlFormatCurrentUserKeyPath(nullptr), err::kInvalidParameter);
  UnicodeString path;
  ASSERT_EQ(NtWrapRtlFormatCurrentUserKeyPath(&path), kStatusSuccess);
  // Only the beginning is compared, because the rest of the SID depends on the account running the
  // test.
  EXPECT_TRUE(std::u16string(path.buffer).starts_with(u"\\REGISTRY\\USER\\S-1-"));
  NtWrapRtlFreeUnicodeString(&path);
  EXPECT_EQ(path.buffer, nullptr);
  // Room for four characters: "FF" fits with its terminator, while 12345 needs five digits and
  // must overflow.
  char digits[4];
  EXPECT_EQ(NtWrapRtlIntegerToChar(255, 16, 4, digits), kStatusSuccess);
  EXPECT_EQ(std::string(digits), "FF");
  EXPECT_EQ(NtWrapRtlIntegerToChar(12345, 10, 4, digits), kStatusBufferOverflow);
  // The same call answered "unsuccessful" while unbound; "not implemented" shows that it now goes
  // through the table.
  EXPECT_EQ(NtWrapCall(NtEntry::NtCreatePort, {}), kStatusNotImplemented);
  EXPECT_EQ(NtWrapIsWow64Process(&wow), 1);
  EXPECT_EQ(wow, 0);
  UnbindNtEntryTable();
}

// Goes from a missing value to the text "64", then the DWORDs 32 and 64; only the last may count.
// The text case shows that the type is checked and not just the content.
TEST(DriverServiceKey, IrpFlagCountsOnlyAsADword) {
  testing::TempHostRoot root;
  auto key = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                           std::u16string(kServicesKeyPath) + kDriverServiceName);
  ASSERT_TRUE(key);
  EXPECT_FALSE(IsIrpFlagDirect());
  ASSERT_TRUE(key->key.setString(u"Irp_Flag", u"64"));
  EXPECT_FALSE(IsIrpFlagDirect());
  ASSERT_TRUE(key->key.setDword(u"Irp_Flag", 32));
  EXPECT_FALSE(IsIrpFlagDirect());
  ASSERT_TRUE(key->key.setDword(u"Irp_Flag", 64));
  EXPECT_TRUE(IsIrpFlagDirect());
  DWORD value = 0;
  EXPECT_TRUE(ReadDriverServiceDword(kDriverServiceName, u"Irp_Flag", &value));
  EXPECT_EQ(value, 64u);
  // A service without a key fails to read, even though the same value name exists under the
  // driver's key.
  EXPECT_FALSE(ReadDriverServiceDword(u"absent", u"Irp_Flag", &value));
}

TEST(WaitWhileSet, CountsSecondsOnTheProcessClock) {
  platform::ScaledClock fast(1000);
  platform::ScopedClock scoped(fast);
  std::atomic<LONG> flag{0};
  // A clear flag succeeds at once, even with no seconds to wait.
  EXPECT_TRUE(WaitWhileSet(flag, 0));
  flag = 1;
  const auto start = fast.monotonic();
  // Nothing clears the flag, so the wait has to run out. The elapsed time is taken from the same
  // scaled clock, where at least 3 seconds must have passed.
  EXPECT_FALSE(WaitWhileSet(flag, 3));
  EXPECT_GE(fast.monotonic() - start, std::chrono::seconds(3));
}

}  // namespace
}  // namespace vg::engine::nvtapi
