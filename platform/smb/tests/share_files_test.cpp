// File operations on a real smbd's share, read back and written by smbclient, and on local paths.
#include "platform/smb/share_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/smb/tests/share_fixture.h"
#include "testing/poll.h"

namespace vg::platform::shares {
namespace {

namespace fs = std::filesystem;

// Reads in binary so bytes compare exactly. A file that cannot be opened gives an empty string,
// which the callers catch by comparing with non-empty text.
std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller's next step. An existing file is truncated first.
void writeAll(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// The generator is seeded by the caller, so a given size and seed produce the same bytes on each
// run. The cast keeps the low eight bits of each number.
std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::u16string wide(const fs::path& path) {
  return toUtf16(path.string());
}

class ShareFilesTest : public ShareTest {
 protected:
  // The base set-up comes first because addConnection needs a running smbd. Only "data" is
  // connected here; the local folder lies inside the temporary host root, outside the share.
  void SetUp() override {
    ShareTest::SetUp();
    m_account = Account();
    ASSERT_EQ(addConnection(m_server.unc("data"), &m_account), 0u);
    fs::create_directories(m_local);
  }
  // The result is ignored on purpose: one test kills the server before this runs, so cancelling
  // may not succeed.
  void TearDown() override { (void)cancelConnection(m_server.unc("data")); }

  // Lists the server's folder directly on disk, not through the layer under test, so leftover
  // temporary files show up too. Sorting is needed because directory_iterator gives no fixed
  // order.
  std::vector<std::string> ShareNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_server.shareFolder("data"))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  Credentials m_account;
  fs::path m_local = m_root.path() / "local";
};

TEST_F(ShareFilesTest, CopiesReachTheShareAndComeBack) {
  // 3 MiB + 17 is 3145745 bytes, so a copy in power-of-two blocks has to handle a short last
  // block.
  const std::string bytes = randomBytes(3 * 1024 * 1024 + 17, 1);
  writeAll(m_local / "report.bin", bytes);
  writeAll(m_local / "one.bin", "1");
  ASSERT_TRUE(copyFile(wide(m_local / "report.bin"), m_server.unc("data", "report.bin"), false));
  const auto fetched = m_server.client("data", "get report.bin fetched.bin", m_local);
  ASSERT_EQ(fetched.exitCode, 0) << fetched.err;
  EXPECT_EQ(readAll(m_local / "fetched.bin"), bytes) << "smbclient reads what the layer wrote";
  EXPECT_EQ(ShareNames(), std::vector<std::string>{"report.bin"}) << "no temporary file is left";

  // The other direction: smbclient makes the folder and the file, and the layer fetches it.
  writeAll(m_local / "put.txt", "written by smbclient");
  const auto put = m_server.client("data", "mkdir sub; put put.txt sub\\from-peer.txt", m_local);
  ASSERT_EQ(put.exitCode, 0) << put.err;
  ASSERT_TRUE(copyFile(m_server.unc("data", "sub\\from-peer.txt"), wide(m_local / "back.txt"), false));
  EXPECT_EQ(readAll(m_local / "back.txt"), "written by smbclient");

  // With true as the last argument an existing target makes the copy fail; with false, as in the
  // copy further down, it is replaced.
  EXPECT_EQ(copyFile(wide(m_local / "put.txt"), m_server.unc("data", "report.bin"), true).code(),
            err::kFileExists);
  EXPECT_EQ(readAll(m_server.shareFolder("data") / "report.bin"), bytes) << "kept as it was";
  // The new content is 20 bytes and replaces 3145745, so a tail left over from the old file would
  // show in the comparison.
  ASSERT_TRUE(copyFile(wide(m_local / "put.txt"), m_server.unc("data", "report.bin"), false));
  EXPECT_EQ(readAll(m_server.shareFolder("data") / "report.bin"), "written by smbclient");
  EXPECT_EQ(copyFile(wide(m_local / "missing"), m_server.unc("data", "x"), false).code(),
            err::kFileNotFound);

  // The read-only attribute is set through the server. The copy that follows has different content
  // ("1"), so a replacement that got through despite the attribute would be noticed.
  const auto readOnly = m_server.client("data", "setmode report.bin +r");
  ASSERT_EQ(readOnly.exitCode, 0) << readOnly.err;
  EXPECT_EQ(copyFile(wide(m_local / "one.bin"), m_server.unc("data", "report.bin"), false).code(),
            err::kAccessDenied);
  EXPECT_EQ(readAll(m_server.shareFolder("data") / "report.bin"), "written by smbclient");
  // Neither "x" from the copy with a missing source nor a temporary file from the refused copies
  // may remain.
  EXPECT_EQ(ShareNames(), (std::vector<std::string>{"report.bin", "sub"}));
}

TEST_F(ShareFilesTest, FolderAndFileOperations) {
  const std::u16string folder = m_server.unc("data", "reports");
  ASSERT_TRUE(createFolder(folder));
  EXPECT_EQ(createFolder(folder).code(), err::kAlreadyExists);
  // A missing parent is reported as a path error, distinct from the missing file further down; the
  // parent is not created on the way.
  EXPECT_EQ(createFolder(m_server.unc("data", "none\\deeper")).code(), err::kPathNotFound);
  {
    auto file = File::open(m_server.unc("data", "reports\\a.txt"), kGenericWrite, kCreateNew);
    ASSERT_TRUE(file) << file.code();
    const std::string text = "first";
    ASSERT_TRUE(file->write({reinterpret_cast<const BYTE*>(text.data()), text.size()}));
    // Closing is checked explicitly, since the destructor could not report an error to the test.
    ASSERT_TRUE(file->close());
  }
  EXPECT_EQ(File::open(m_server.unc("data", "reports\\a.txt"), kGenericWrite, kCreateNew).code(),
            err::kFileExists);
  EXPECT_EQ(File::open(m_server.unc("data", "reports\\none.txt"), kGenericRead, kOpenExisting).code(),
            err::kFileNotFound);
  // From here on b.txt is the renamed file and c.txt its copy. Both are needed by the refused
  // renames and the listing below.
  ASSERT_TRUE(renameFile(m_server.unc("data", "reports\\a.txt"),
                         m_server.unc("data", "reports\\b.txt"), false));
  ASSERT_TRUE(copyFile(m_server.unc("data", "reports\\b.txt"), m_server.unc("data", "reports\\c.txt"),
                       false));
  // An existing target gives kAlreadyExists for a rename, while copyFile and kCreateNew report
  // kFileExists.
  EXPECT_EQ(renameFile(m_server.unc("data", "reports\\b.txt"), m_server.unc("data", "reports\\c.txt"),
                       false)
                .code(),
            err::kAlreadyExists);
  // A rename does not fall back to copying between the share and a local path, even when replacing
  // is allowed. The source stays in place, as the listing confirms.
  EXPECT_EQ(renameFile(m_server.unc("data", "reports\\b.txt"), wide(m_local / "b.txt"), true).code(),
            err::kNotSameDevice);

  auto entries = listFolder(folder);
  ASSERT_TRUE(entries) << entries.code();
  std::vector<std::u16string> names;
  for (const auto& entry : *entries) {
    names.push_back(entry.name);
    // Both files hold "first", which is 5 bytes. The loop also shows that no folder is listed, so
    // "." and ".." are left out.
    EXPECT_EQ(entry.size, 5u);
    EXPECT_EQ(entry.attributes & kFileAttributeDirectory, 0u);
    EXPECT_NE(entry.lastWriteTime, 0u);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"b.txt", u"c.txt"}));
  auto info = fileInfo(folder);
  ASSERT_TRUE(info);
  EXPECT_NE(info->attributes & kFileAttributeDirectory, 0u);
  // The name is the last component only, not the whole UNC text.
  EXPECT_EQ(info->name, u"reports");

  // The order matters: the folder is refused while it has files, then emptied, then removed.
  EXPECT_EQ(removeFolder(folder).code(), err::kDirNotEmpty);
  ASSERT_TRUE(deleteFile(m_server.unc("data", "reports\\b.txt")));
  ASSERT_TRUE(deleteFile(m_server.unc("data", "reports\\c.txt")));
  EXPECT_EQ(deleteFile(m_server.unc("data", "reports\\c.txt")).code(), err::kFileNotFound);
  ASSERT_TRUE(removeFolder(folder));
  EXPECT_TRUE(ShareNames().empty());

  // The other share of the server is reached with the same session only once it is connected.
  EXPECT_TRUE(fileInfo(m_server.unc("other")));
  EXPECT_EQ(fileInfo(u"\\\\127.0.0.2\\data\\x").code(), err::kLogonFailure);
}

TEST_F(ShareFilesTest, LocalPathsGoToTheLocalFileLayer) {
  // The same functions are called with local paths, and the expected error codes match those on
  // the share for an existing target and a folder that is not empty.
  writeAll(m_local / "one.txt", "local");
  ASSERT_TRUE(fs::create_directories(m_local / "sub"));
  ASSERT_TRUE(copyFile(wide(m_local / "one.txt"), wide(m_local / "sub/two.txt"), true));
  EXPECT_EQ(readAll(m_local / "sub/two.txt"), "local");
  EXPECT_EQ(copyFile(wide(m_local / "one.txt"), wide(m_local / "sub/two.txt"), true).code(),
            err::kFileExists);
  EXPECT_EQ(renameFile(wide(m_local / "one.txt"), wide(m_local / "sub/two.txt"), false).code(),
            err::kAlreadyExists);
  auto entries = listFolder(wide(m_local / "sub"));
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, u"two.txt");
  EXPECT_EQ(removeFolder(wide(m_local / "sub")).code(), err::kDirNotEmpty);
  ASSERT_TRUE(deleteFile(wide(m_local / "sub/two.txt")));
  ASSERT_TRUE(removeFolder(wide(m_local / "sub")));
  EXPECT_EQ(fileInfo(wide(m_local / "sub")).code(), err::kFileNotFound);
}

// A file of `size` bytes made of one random mebibyte repeated.
void writeLargeFile(const fs::path& file, std::uint64_t size) {
  const std::string block = randomBytes(1024 * 1024, 7);
  std::ofstream out(file, std::ios::binary);
  // Blocks are written whole, so the file has exactly `size` bytes only for a multiple of 1 MiB.
  // The caller's 1 GiB takes 1024 blocks.
  for (std::uint64_t done = 0; done < size; done += block.size()) out << block;
}

// Compares in 1 MiB pieces, so large files never have to fit in memory.
bool sameFiles(const fs::path& a, const fs::path& b) {
  std::ifstream left(a, std::ios::binary);
  std::ifstream right(b, std::ios::binary);
  std::vector<char> x(1 << 20);
  std::vector<char> y(1 << 20);
  while (left && right) {
    left.read(x.data(), x.size());
    right.read(y.data(), y.size());
    // The byte counts are compared first, so files of different length are told apart at the first
    // short read, and only bytes actually read are compared.
    if (left.gcount() != right.gcount() || !std::equal(x.begin(), x.begin() + left.gcount(), y.begin())) {
      return false;
    }
  }
  // A file that could not be opened skips the loop without reaching its end, so the result is
  // false rather than a match of two empty files.
  return left.eof() && right.eof();
}

TEST_F(ShareFilesTest, OneGigabyteCopy) {
  constexpr std::uint64_t kSize = 1024ull * 1024 * 1024;
  writeLargeFile(m_local / "large.bin", kSize);
  ASSERT_TRUE(copyFile(wide(m_local / "large.bin"), m_server.unc("data", "large.bin"), false));
  auto info = fileInfo(m_server.unc("data", "large.bin"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size, kSize);
  // Reads the target from the server's disk, so the check does not depend on the layer's own
  // reading.
  EXPECT_TRUE(sameFiles(m_local / "large.bin", m_server.shareFolder("data") / "large.bin"));
  // Frees the 2 GiB the two files take together.
  fs::remove(m_local / "large.bin");
  fs::remove(m_server.shareFolder("data") / "large.bin");
}

TEST_F(ShareFilesTest, ShareLostInMidCopyLeavesNoTruncatedTarget) {
  // A sparse source reads fast: the copy is still running when the server goes.
  {
    std::ofstream(m_local / "large.bin", std::ios::binary);
  }
  // Growing the empty file gives 4 GiB that read as zeros, without writing them.
  fs::resize_file(m_local / "large.bin", 4ull * 1024 * 1024 * 1024);
  writeAll(m_server.shareFolder("data") / "large.bin", "the old copy");
  // The copy needs its own thread because this one has to watch the share and kill the server
  // meanwhile.
  auto copying = std::async(std::launch::async, [&] {
    return copyFile(wide(m_local / "large.bin"), m_server.unc("data", "large.bin"), false).code();
  });
  const bool writing = vg::testing::becomes(
      [&] {
        for (const auto& entry : fs::directory_iterator(m_server.shareFolder("data"))) {
          // The copy writes to a file whose name starts with "~". More than 64 MiB in it shows
          // that data is flowing, while most of the 4 GiB is still to come.
          if (entry.path().filename().string().front() == '~' &&
              entry.file_size() > 64 * 1024 * 1024) {
            return true;
          }
        }
        return false;
      },
      std::chrono::seconds(120));
  // The server is killed before the assertion, so the copy ends even when the poll timed out.
  // Otherwise the future's destructor would wait for the whole copy on the early return.
  m_server.kill();
  ASSERT_TRUE(writing) << "the copy never got going";
  const DWORD result = copying.get();
  // Either code is accepted, as the moment at which the copy notices the loss is not fixed.
  EXPECT_TRUE(result == err::kNetNameDeleted || result == err::kBadNetPath) << result;
  EXPECT_EQ(readAll(m_server.shareFolder("data") / "large.bin"), "the old copy");
  // With the server gone the partly written file may still be there, so it is not counted as a
  // failure, only removed.
  for (const auto& entry : fs::directory_iterator(m_server.shareFolder("data"))) {
    fs::remove(entry.path());
  }
}

}  // namespace
}  // namespace vg::platform::shares
