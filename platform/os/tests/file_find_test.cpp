// Folder listings by search pattern: the mask rules and the handle calls with their find data.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/file_find.h"
#include "testing/host_root.h"

namespace vg::platform {
namespace {

// Covers folder listing at two levels: the mask matcher alone, then the find handle calls on a
// temporary folder. The mask cases need no files. The listing test follows a handle from first
// match through exhaustion to closing, checks the stored sizes, times and attributes, and ends
// with patterns that must be refused.
TEST(FindMask, MatchesNamesAsTheListingDoes) {
  struct Case {
    const char16_t* mask;
    const char16_t* name;
    bool match;
  } cases[] = {
      {u"*.*", u"README", true},
      {u"*.*", u"a.b.c", true},
      {u"*", u".hidden", true},
      {u"*.DOC", u"x.doc", true},
      {u"*.doc", u"x.docx", false},
      {u"a?c", u"abc", true},
      {u"a?c", u"ac", false},
      {u"*b*b", u"abab", true},
      {u"*b*b", u"abba", false},
      {u"r*t.txt", u"report.txt", true},
      {u"report.txt", u"REPORT.TXT", true},
      {u"", u"x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matchesFindMask(c.mask, c.name), c.match)
        << toUtf8(std::u16string(c.mask)) << " / " << toUtf8(std::u16string(c.name));
  }
}

TEST(FileFind, HandlesListAFolderIntoFindData) {
  testing::TempHostRoot root;
  const auto folder = root.path() / "list";
  std::filesystem::create_directories(folder / "sub");
  std::ofstream(folder / "big.bin").close();
  // The size is 2^32 + 7, so both halves of the split size field are exercised: high 1, low 7.
  std::filesystem::resize_file(folder / "big.bin", (std::uint64_t{1} << 32) + 7);  // sparse

  std::map<std::u16string, FindData> seen;
  FindData data{};
  const FindHandle handle = findFirstFile(folder.u16string() + u"/*", &data);
  ASSERT_NE(handle, kInvalidFindHandle) << lastError();
  do {
    // findFirstFile has already filled data with the first match, so each entry is stored before
    // the next is fetched.
    seen[std::u16string(fieldText(std::span<const char16_t>(data.cFileName)))] = data;
  } while (findNextFile(handle, &data));
  EXPECT_EQ(lastError(), err::kNoMoreFiles);
  EXPECT_TRUE(findClose(handle));
  // A closed handle must be refused by both calls, with an error distinct from the normal end of
  // the listing.
  EXPECT_FALSE(findNextFile(handle, &data));
  EXPECT_EQ(lastError(), err::kInvalidHandle);
  EXPECT_FALSE(findClose(handle));

  ASSERT_EQ(seen.size(), 4u);  // ".", "..", big.bin, sub
  const FindData& big = seen.at(u"big.bin");
  EXPECT_EQ(big.dwFileAttributes, kFileAttributeArchive);
  EXPECT_EQ(big.nFileSizeHigh, 1u);
  EXPECT_EQ(big.nFileSizeLow, 7u);
  struct stat info {};
  ASSERT_EQ(::stat((folder / "big.bin").c_str(), &info), 0);
  const std::uint64_t written = (std::uint64_t{big.ftLastWriteTime.dwHighDateTime} << 32) |
                                big.ftLastWriteTime.dwLowDateTime;
  // Times count 100 ns steps from a fixed offset: seconds are multiplied by 10,000,000 and
  // nanoseconds divided by 100, so 250 ns adds 2.
  EXPECT_EQ(written, 116444736000000000ull +
                         static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 10000000u +
                         static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 100);
  EXPECT_EQ(big.cAlternateFileName[0], 0);
  EXPECT_EQ(seen.at(u"sub").dwFileAttributes, kFileAttributeDirectory);

  struct Refusal {
    std::u16string pattern;
    DWORD error;
  } refusals[] = {
      {folder.u16string() + u"/*.zip", err::kFileNotFound},
      {folder.u16string() + u"/none/*", err::kPathNotFound},
      {folder.u16string() + u"/", err::kPathNotFound},
      {u"*.*", err::kPathNotFound},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(findFirstFile(r.pattern, &data), kInvalidFindHandle) << toUtf8(r.pattern);
    EXPECT_EQ(lastError(), r.error) << toUtf8(r.pattern);
  }
}

}  // namespace
}  // namespace vg::platform
