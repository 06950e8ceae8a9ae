// Tests of the information server's small file and text helpers.
#include "infohub/data/is_utility.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "infohub/data/wnet_util.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"

namespace vg::infohub {
namespace {

TEST(IsUtilityTest, CreateFullDirectoryMakesTheMissingParents) {
  vg::testing::TempHostRoot root;
  const auto deep = root.path() / "a" / "b" / "c";
  // Only the first level exists beforehand, so the call has to create two missing levels, b and c,
  // in one go.
  std::filesystem::create_directories(root.path() / "a");
  EXPECT_EQ(CUtility::CreateFullDirectory(deep), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  // Success is reported only when something was made or asked for nothing: an existing folder
  // gives its own code, a relative path and the bare root are refused, and an empty path counts as
  // done.
  EXPECT_EQ(CUtility::CreateFullDirectory(deep), err::kAlreadyExists);
  EXPECT_EQ(CUtility::CreateFullDirectory("relative/x"), err::kInvalidParameter);
  EXPECT_EQ(CUtility::CreateFullDirectory("/"), err::kInvalidParameter);
  EXPECT_EQ(CUtility::CreateFullDirectory({}), 0u);
}

// CopyFiles takes its folders as UTF-16, while the test builds them as filesystem paths.
std::u16string Wide(const std::filesystem::path& path) {
  return platform::toUtf16(path.string());
}

TEST(IsUtilityTest, CopyFilesStopsAtTheFirstFileThatCannotBeCopied) {
  vg::testing::TempHostRoot root;
  const auto from = root.path() / "from";
  const auto to = root.path() / "to";
  std::filesystem::create_directories(from);
  std::filesystem::create_directories(to);
  std::ofstream(from / "one") << "1";
  std::ofstream(from / "two") << "2";
  // The last argument makes an existing target an error: the same call for "one" fails further
  // down with true and overwrites with false.
  ASSERT_EQ(CUtility::CopyFiles(Wide(from), {"one", "two"}, Wide(to), true), 0u);
  struct stat info {};
  ASSERT_EQ(::stat((to / "one").c_str(), &info), 0);
  // The mask drops the file type bits of st_mode, leaving the permissions: the copy is readable
  // and writable by its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(CUtility::CopyFiles(Wide(from), {"one"}, Wide(to), true), err::kFileExists);
  // The temporary stream closes at the end of the statement, so the new text is on disk before the
  // copy starts.
  std::ofstream(from / "one") << "changed";
  EXPECT_EQ(CUtility::CopyFiles(Wide(from), {"one"}, Wide(to), false), 0u);
  std::ifstream copied(to / "one");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "changed");

  // The missing file is retried for 3 x 500 = 1500 ms; the installed clock keeps the test from
  // waiting that long in real time.
  platform::ScaledClock fast(1000);  // three retries 500 ms apart
  platform::ScopedClock installed(fast);
  // The first copy left "two" in the target; unless it is removed, the check that it was not
  // copied again could not hold.
  std::filesystem::remove(to / "two");
  EXPECT_EQ(CUtility::CopyFiles(Wide(from), {"missing", "two"}, Wide(to), false), err::kFileNotFound);
  EXPECT_FALSE(std::filesystem::exists(to / "two")) << "the files after it are not copied";
  EXPECT_EQ(CUtility::CopyFiles({}, {"one"}, Wide(to), false), err::kInvalidParameter);
}

TEST(IsUtilityTest, TextConversionsFitTheirOutputs) {
  // G and r take one byte each, ü and ß two each: 1 + 1 + 2 + 2 = 6, so with the terminator 7 is
  // the smallest size that fits.
  char ansi[6];
  EXPECT_FALSE(CUtility::UnicodeToAnsi(u"Grüß", ansi, 6));  // 6 bytes and the terminator
  char room[7];
  EXPECT_TRUE(CUtility::UnicodeToAnsi(u"Grüß", room, 7));
  EXPECT_STREQ(room, "Grüß");
  // In UTF-16 the same word is 4 units, 5 with the terminator; "Grüße" needs 6 and is refused.
  WCHAR wide[5];
  EXPECT_TRUE(CUtility::AnsiToUnicode("Grüß", wide, 5));
  EXPECT_EQ(std::u16string_view(wide), u"Grüß");
  EXPECT_FALSE(CUtility::AnsiToUnicode("Grüße", wide, 5));
  // With size 0 not even the terminator of an empty text has room.
  EXPECT_FALSE(CUtility::AnsiToUnicode("", wide, 0));
}

TEST(IsUtilityTest, LanguagesMatchWhenBothAreEnglishOrEqual) {
  struct Case {
    std::u16string_view local, remote;
    bool match;
  };
  // ENU matches ENG although the last letters differ, and CHT matches cht because case is ignored.
  // A lone E equals itself but does not pass as English beside EN.
  const Case cases[] = {{u"ENU", u"ENG", true}, {u"enu", u"ENA", true}, {u"CHT", u"cht", true},
                        {u"CHT", u"ENU", false}, {u"ENU", u"DEU", false}, {u"E", u"E", true},
                        {u"E", u"EN", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(CUtility::LanguagesMatch(c.local, c.remote), c.match)
        << platform::toUtf8(c.local) << " / " << platform::toUtf8(c.remote);
  }
}

TEST(IsUtilityTest, LanguageCheckReadsBothMachinesThroughTheShare) {
  vg::testing::TempHostRoot root;
  auto international = platform::RegistryKey::create(
      platform::RootKey::Users, std::u16string_view(u".Default\\Control Panel\\International"));
  ASSERT_TRUE(international);
  ASSERT_TRUE(international->key.setString(std::u16string_view(u"sLanguage"), u"ENU"));
  EXPECT_EQ(CUtility::CheckAgentLanguageWithServer(u"localhost", u"op", u"pw", nullptr),
            err::kBadNetPath)
      << "no share connection without a connector";

  struct AnyShare final : ShareConnector {
    DWORD Connect(std::u16string_view, std::u16string_view share, std::u16string_view,
                  std::u16string_view) override {
      connected = share == u"IPC$";
      return 0;
    }
    DWORD Cancel(std::u16string_view, std::u16string_view) override {
      connected = false;
      return 0;
    }
    // The check for localhost succeeds although this always fails, so it does not depend on a
    // folder from the connector.
    Expected<std::u16string> Folder(std::u16string_view, std::u16string_view) override {
      return fail(err::kBadNetPath);
    }
    bool connected = false;
  } shares;
  // This machine by name reaches the same registry, so the languages are the same.
  EXPECT_EQ(CUtility::CheckAgentLanguageWithServer(u"localhost", u"op", u"pw", &shares), 0u);
  // Connect raises the flag for IPC$ and Cancel lowers it, so a connection left open would still
  // show as true.
  EXPECT_FALSE(shares.connected) << "the connection is cancelled";
  // The connector accepts this machine too, so the error comes from the step after connecting.
  EXPECT_EQ(CUtility::CheckAgentLanguageWithServer(u"elsewhere", u"op", u"pw", &shares),
            err::kBadNetPath)
      << "no remote registry for another machine";
}

}  // namespace
}  // namespace vg::infohub
