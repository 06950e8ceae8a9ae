// Local file listings through the driver or the system, and moves, copies and deletes through the
// driver.
#include <sys/stat.h>

#include <cstring>

#include "engine/engcore/eng_core.h"
#include "engine/engcore/tests/engine_fixture.h"

namespace vg::engine::testing {
namespace {

// Checks file listings and file changes by their results on disk and by the requests the driver
// received. Each test starts with an open channel and one 12-byte file below the temporary root.
// skipRequests() sets aside what was logged so far, so a later requests() covers just the calls in
// between. That is how the tests tell driver work from system work, and a refused call from one
// that was sent.
class LocalFilesTest : public EngineTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, then the channel, so that both are ready before a test lists or
    // changes the file.
    EngineTest::SetUp();
    openChannel();
    std::filesystem::create_directories(m_folder);
    fd::test::writeFile(m_file, "twelve bytes");
  }
  // Declared before m_file, whose initialiser uses it; members are initialised in declaration
  // order.
  std::filesystem::path m_folder = m_root.path() / "files";
  std::filesystem::path m_file = m_folder / "report.doc";
};

TEST_F(LocalFilesTest, DriverListingFillsTheFindData) {
  FindData data;
  // With this filler, the zeros expected below must have been written by the call.
  std::memset(&data, 0xCC, sizeof(data));
  const std::u16string pattern = m_folder.u16string() + u"/*.doc";
  const FindHandle handle = ENG_FindFirstFile(pattern.c_str(), &data);
  ASSERT_NE(handle, kInvalidFindHandle) << lastError();
  EXPECT_EQ(std::u16string(data.cFileName), u"report.doc");
  EXPECT_EQ(data.dwFileAttributes, platform::kFileAttributeArchive);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  EXPECT_EQ(data.nFileSizeLow, 12u);
  struct stat info {};
  ASSERT_EQ(::stat(m_file.c_str(), &info), 0);
  const std::uint64_t written = (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                                data.ftLastWriteTime.dwLowDateTime;
  // File times count 100 ns ticks from 1601, and the constant is the distance to 1970. A file time
  // of 1 s and 250 ns adds 10000000 + 2 ticks to it.
  EXPECT_EQ(written, 116444736000000000ull +
                         static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 10000000u +
                         static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 100);
  EXPECT_EQ(data.cAlternateFileName[0], 0);
  EXPECT_EQ(data.dwReserved0, 0u);
  EXPECT_EQ(data.dwReserved1, 0u);
  EXPECT_FALSE(ENG_FindNextFile(handle, &data)) << "one file only";
  EXPECT_TRUE(ENG_FindClose(handle));
  const auto lines = requests();
  // rfind with position 0 is a starts-with test. Any matching line will do, as the listing may
  // take more than one request.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("fn=0x159 ", 0) == 0; }))
      << "listed by the driver";

  EXPECT_EQ(ENG_FindFirstFile(u"relative/*.*", &data), kInvalidFindHandle);
  EXPECT_EQ(lastError(), kIotInvalidArgument);
}

TEST_F(LocalFilesTest, SystemListingWhenTheSettingAsksForIt) {
  ASSERT_TRUE(engineKey().setDword(u"FindFileWithWinAPI", 1));
  // Has to follow the setting, so that the next listing takes the new value into account.
  resetFindListingSwitch();
  const std::u16string pattern = m_folder.u16string() + u"/*";
  // Both start zeroed, so the memcmp over the whole structure is not upset by bytes that neither
  // listing writes.
  FindData engine{};
  FindData system{};
  skipRequests();
  const FindHandle handle = ENG_FindFirstFile(pattern.c_str(), &engine);
  const platform::FindHandle direct = platform::findFirstFile(pattern, &system);
  ASSERT_NE(handle, kInvalidFindHandle);
  ASSERT_NE(direct, platform::kInvalidFindHandle);
  // The first entries are already loaded, so comparing comes before advancing. Both listings must
  // also end on the same step, or the check on more fails.
  do {
    EXPECT_EQ(std::memcmp(&engine, &system, sizeof(engine)), 0)
        << platform::toUtf8(std::u16string(engine.cFileName));
    const bool more = ENG_FindNextFile(handle, &engine);
    EXPECT_EQ(platform::findNextFile(direct, &system), more);
    if (!more) break;
  } while (true);
  EXPECT_TRUE(ENG_FindClose(handle));
  EXPECT_TRUE(platform::findClose(direct));
  EXPECT_TRUE(requests().empty()) << "the driver was not asked";
}

TEST_F(LocalFilesTest, MoveCopyAndDeleteGoThroughTheDriver) {
  const auto copy = m_folder / "copy.doc";
  const auto moved = m_folder / "moved.doc";
  skipRequests();
  // The test never creates sub; the path still has to reach the driver as the plain path of
  // copy.doc.
  const std::u16string messyCopy = m_folder.u16string() + u"/./sub/../copy.doc";
  // Each step needs the file left by the one before, copy.doc and then moved.doc, hence the
  // assertions.
  ASSERT_TRUE(ENG_CopyLocalFile(m_file.u16string().c_str(), messyCopy.c_str())) << lastError();
  ASSERT_TRUE(ENG_MoveLocalFile(copy.u16string().c_str(), moved.u16string().c_str()));
  ASSERT_TRUE(ENG_DeleteLocalFile(moved.u16string().c_str()));
  EXPECT_TRUE(std::filesystem::exists(m_file));
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_FALSE(std::filesystem::exists(moved));
  const auto lines = requests();
  // The exact count makes the fixed indexes below valid: 0 is the copy, 1 the move, 2 the delete.
  ASSERT_EQ(lines.size(), 3u) << joined(lines);
  EXPECT_EQ(lines[0], "fn=0x181 s2=0x1000 s6=\"" + m_file.string() + "\" s7=\"" + copy.string() +
                          "\" -> 0")
      << "canonical paths";
  EXPECT_EQ(lines[2], "fn=0x182 s2=0x1000 s6=\"" + moved.string() + "\" s7=\"Dummy\" -> 0");

  EXPECT_FALSE(ENG_DeleteLocalFile(moved.u16string().c_str())) << "gone already";
  // Sets aside whatever the failed delete above logged, so the empty check below covers only the
  // refused calls.
  skipRequests();
  EXPECT_FALSE(ENG_DeleteLocalFile(nullptr));
  EXPECT_EQ(lastError(), kIotInvalidArgument);
  // A relative target is refused even with a valid source, and the source stays in place.
  EXPECT_FALSE(ENG_MoveLocalFile(m_file.u16string().c_str(), u"elsewhere.doc"));
  EXPECT_EQ(lastError(), kIotInvalidArgument);
  EXPECT_TRUE(requests().empty()) << "refused before the driver";
  EXPECT_TRUE(std::filesystem::exists(m_file));
}

}  // namespace
}  // namespace vg::engine::testing
