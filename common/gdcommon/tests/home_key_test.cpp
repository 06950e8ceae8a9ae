// The home key by type, the home folder, the version stamps, the shared-library count and the
// UNC home fix, against the registry store of a temporary host root.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/gdcommon/detail/home.h"
#include "common/gdcommon/detail/library_state.h"
#include "common/gdcommon/gdcommon.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "platform/os/system_info.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"

namespace vg::common {
namespace {

using platform::RegistryKey;
using platform::RootKey;

// Checks the home-key functions by writing registry values under this path, calling the exported
// function and reading the result back from the registry or the caller's buffer. Each fixture test
// has its own temporary host root, so the values it stores do not reach the next test. Several
// functions repair or derive what they read, which is why the tests compare the stored value after
// the call as well as the returned one.
constexpr std::u16string_view kHome = u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion";

// Creating a key that exists opens it, so the tests use this both to prepare values and to read
// them back.
RegistryKey homeKey() {
  return RegistryKey::create(RootKey::LocalMachine, kHome)->key;
}

class HomeKeyTest : public ::testing::Test {
 protected:
  testing::TempHostRoot m_root;
};

TEST_F(HomeKeyTest, KeyNameByType) {
  struct Case {
    DWORD type;
    std::u16string_view subkey;
  };
  // The type is matched as a whole value, not bit by bit: 3, which is 1 and 2 together, gives the
  // plain home key, as does the unknown 256.
  const Case cases[] = {{0, u""},
                        {1, u"\\Engine"},
                        {2, u"\\Notification"},
                        {16, u"\\RPC"},
                        {32, u"\\LogKeeper"},
                        {64, u"\\VglrService"},
                        {128, u"\\Task"},
                        {3, u""},
                        {256, u""}};
  for (const Case& c : cases) {
    const std::u16string expected = std::u16string(kHome) + std::u16string(c.subkey);
    // Counts the subkey without its backslash. For type 1 the home path has 43 characters and
    // "Engine" 6, so 43 + 6 + 2 = 51 holds the 50 characters and the terminator. Type 0 also needs
    // the plus 2, 45, although its text and terminator take 44.
    const DWORD subkey = c.subkey.empty() ? 0 : static_cast<DWORD>(c.subkey.size() - 1);
    WCHAR name[kMaxPath] = {};
    // Length of the home path plus the subkey plus 1 is one too few; plus 2 is enough.
    EXPECT_FALSE(DUDU_GetHomeKeyNameW(c.type, name, static_cast<DWORD>(kHome.size()) + subkey + 1))
        << c.type;
    ASSERT_TRUE(DUDU_GetHomeKeyNameW(c.type, name, static_cast<DWORD>(kHome.size()) + subkey + 2))
        << c.type;
    EXPECT_EQ(std::u16string(name), expected);
    char narrow[kMaxPath] = {};
    ASSERT_TRUE(DUDU_GetHomeKeyNameA(c.type, narrow, kMaxPath));
    EXPECT_EQ(platform::toUtf16(narrow), expected);
  }
  char small[10] = {};
  EXPECT_FALSE(DUDU_GetHomeKeyNameA(1, small, sizeof(small)));
}

TEST_F(HomeKeyTest, OpenHomeKeyCreatesTheSubkey) {
  RegistryKey key;
  // The handle comes back through the second argument; the value written with it is read through a
  // separate open of the full path, which proves where it points.
  ASSERT_EQ(DUDU_OpenHomeKey(kHomeKeyTask, &key), 0);
  ASSERT_TRUE(key.setDword(u"Probe", 7));
  auto again = RegistryKey::open(RootKey::LocalMachine, std::u16string(kHome) + u"\\Task");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again->dwordValue(u"Probe"), 7u);
}

TEST_F(HomeKeyTest, HomeDirectoryLosesTrailingBackslash) {
  ASSERT_TRUE(homeKey().setString(u"HomeDirectory", u"C:\\Vigilor\\"));
  WCHAR folder[kMaxPath];
  DWORD size = kMaxPath;
  ASSERT_TRUE(DUDU_GetHomeDirectoryW(folder, &size));
  EXPECT_EQ(std::u16string(folder), u"C:\\Vigilor");
  // The size goes in as the buffer's capacity and comes out as the characters used, terminator
  // included: "C:\Vigilor" has 10, so 11.
  EXPECT_EQ(size, 11u);
  char narrow[kMaxPath];
  DWORD narrowSize = kMaxPath;
  ASSERT_TRUE(DUDU_GetHomeDirectoryA(narrow, &narrowSize));
  EXPECT_STREQ(narrow, "C:\\Vigilor");
  EXPECT_EQ(narrowSize, 11u);
}

TEST_F(HomeKeyTest, MissingHomeDirectoryIsDerivedAndStored) {
  WCHAR folder[kMaxPath];
  DWORD size = kMaxPath;
  ASSERT_TRUE(DUDU_GetHomeDirectoryW(folder, &size));
  // With no folder stored, the expected one is the folder of the running program, here the test
  // itself.
  const std::u16string expected = platform::toUtf16(platform::executableDir().string());
  EXPECT_EQ(std::u16string(folder), expected);
  EXPECT_EQ(size, expected.size() + 1);
  EXPECT_EQ(*homeKey().stringValue(u"HomeDirectory"), expected);
  // Deleted again, the next call derives it once more.
  EXPECT_EQ(DUDU_DeleteHomeDirectory(), 0);
  EXPECT_FALSE(homeKey().stringValue(u"HomeDirectory"));
}

// The stored folder has 17 characters and needs 18 with the terminator, but the buffer has 8. A
// buffer that is too small must not be mistaken for a missing value, or the derived folder would
// overwrite the stored one.
TEST_F(HomeKeyTest, SmallBufferFailsAndKeepsTheStoredFolder) {
  ASSERT_TRUE(homeKey().setString(u"HomeDirectory", u"/opt/vigilor/home"));
  WCHAR folder[8];
  DWORD size = 8;
  EXPECT_FALSE(DUDU_GetHomeDirectoryW(folder, &size));
  EXPECT_EQ(lastError(), err::kInsufficientBuffer);
  EXPECT_EQ(*homeKey().stringValue(u"HomeDirectory"), u"/opt/vigilor/home");
}

TEST_F(HomeKeyTest, XwLanguageDefaultsToOne) {
  EXPECT_EQ(DUDU_GetXwLanguage(), 1u);
  ASSERT_TRUE(homeKey().setDword(u"XwLanguage", 4));
  EXPECT_EQ(DUDU_GetXwLanguage(), 4u);
}

TEST_F(HomeKeyTest, VersionStamp) {
  struct Case {
    const char* stored;  // nullptr: missing
    const char* after;
  };
  // A later 5.80 build such as "5.80.1" keeps its stamp. "5.8" is replaced although it is the same
  // number, so the text matters and not the numeric value.
  const Case cases[] = {{nullptr, "5.80"}, {"5.80.1", "5.80.1"}, {"5.8", "5.80"}, {"4.10", "5.80"}};
  for (const Case& c : cases) {
    // A host root for each case keeps the stamp written in one round out of the next, which the
    // missing case relies on.
    testing::TempHostRoot root;
    if (c.stored) {
      ASSERT_TRUE(homeKey().setString("Version", std::string_view(c.stored)));
    }
    EXPECT_EQ(DUDU_VerifyProduceVersion(), 0);
    EXPECT_EQ(*homeKey().stringValue("Version"), c.after) << (c.stored ? c.stored : "(missing)");
  }
}

TEST_F(HomeKeyTest, UninstallStampNeedsTheEntry) {
  // The call does not create the uninstall entry: without it the result is file-not-found, and the
  // stamps are written only once the key exists.
  EXPECT_EQ(SetUninstallInfo(), static_cast<LONG>(err::kFileNotFound));
  const auto entry = RegistryKey::create(
      RootKey::LocalMachine,
      u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vigilor for NT");
  ASSERT_TRUE(entry);
  EXPECT_EQ(SetUninstallInfo(), 0);
  EXPECT_EQ(*entry->key.stringValue("Publisher"), "Norvale Soft");
  EXPECT_EQ(*entry->key.stringValue("DisplayVersion"), "5.80");
}

TEST_F(HomeKeyTest, SharedLibraryCount) {
  const auto shared = RegistryKey::create(
      RootKey::LocalMachine, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs");
  ASSERT_TRUE(shared);
  // The count is stored under the full path of this file as the value name, so the test must build
  // the name from the same path.
  const auto file = detail::messageLibraryFile();
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "; messages\n";
  const std::u16string name = platform::toUtf16(file.string());

  // A value that does not exist yet reads as a count of 0.
  EXPECT_EQ(DUDU_GetShareDllRefcount(), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(DUDU_RegisterShareDll(), 0);
  EXPECT_EQ(DUDU_GetShareDllRefcount(), 3u);
  // From 3 the count goes to 2 here, and value and file both stay. The two later calls take it to
  // 1 and then 0.
  EXPECT_EQ(DUDU_UnregisterShareDll(), 0);
  EXPECT_EQ(*shared->key.dwordValue(name), 2u);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(DUDU_UnregisterShareDll(), 0);
  EXPECT_EQ(DUDU_UnregisterShareDll(), 0);
  // The last user gone: the value and the file are removed.
  EXPECT_FALSE(shared->key.dwordValue(name));
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(HomeKeyTest, UncHomeFollowsTheComputerName) {
  const std::u16string self = platform::toUtf16(*platform::computerName());
  const std::u16string lowerSelf = platform::toLower(self);
  struct Case {
    std::u16string stored;
    std::u16string after;
  };
  // Only the host part is replaced, and only when a share follows it. The second case differs from
  // the computer name in letter case alone and keeps its spelling, so the comparison ignores case.
  const Case cases[] = {
      {u"\\\\OLDHOST\\VglrShare", u"\\\\" + self + u"\\VglrShare"},
      {u"\\\\" + lowerSelf + u"\\VglrShare", u"\\\\" + lowerSelf + u"\\VglrShare"},
      {u"\\\\OLDHOST\\Share\\Sub", u"\\\\" + self + u"\\Share\\Sub"},
      {u"\\\\OLDHOST", u"\\\\OLDHOST"},      // no share path
      {u"\\\\OLDHOST\\", u"\\\\OLDHOST\\"},  // empty share path
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(homeKey().setString(u"UncHomeDirectory", c.stored));
    detail::fixUncHomeDirectory();
    EXPECT_EQ(*homeKey().stringValue(u"UncHomeDirectory"), c.after) << platform::toUtf8(c.stored);
  }
}

}  // namespace
}  // namespace vg::common
