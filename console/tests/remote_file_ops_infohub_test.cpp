// The quarantine tool's remote-file operations through the information server program to the
// scan service of its domain: a file made in a missing folder and written in 4 KB blocks, read
// back, found, two files open at once, deleted; the failures the serving side gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/files/remote_file_ops.h"
#include "console/tests/infohub_view_fixture.h"
#include "platform/core/text.h"

namespace vg::console {
namespace {

using namespace protocol;
namespace fs = std::filesystem;

class RemoteFileOpsOnInfoHubTest : public testing::InfoHubViewFixture {
 protected:
  nodelink::structServerName server() const { return testing::serverRecord(m_computer); }
};

TEST_F(RemoteFileOpsOnInfoHubTest, AFileIsWrittenReadFoundAndDeletedOnTheScanServer) {
  const fs::path folder = fs::canonical(m_root.path()) / "quarantine-in" / "deeper";
  const std::string path = (folder / "sample.bin").string();
  const auto target = server();
  std::vector<BYTE> bytes(2 * 4096 + 777);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 13 + 5);

  // Create in a folder that is not there yet: the scan server makes it.
  std::uint64_t handle = 0;
  ASSERT_EQ(RemoteCreateForWrite(target, path, handle), 0u) << TraceTail();
  for (std::size_t at = 0; at < bytes.size(); at += kRemoteFileDataBytes) {
    auto block = remoteDataBlock(handle);
    block.dwBytes = static_cast<DWORD>(std::min(kRemoteFileDataBytes, bytes.size() - at));
    std::memcpy(block.Data, bytes.data() + at, block.dwBytes);
    ASSERT_EQ(RemoteWrite(target, block), 0u);
  }
  ASSERT_EQ(RemoteClose(target, handle), 0);
  {
    std::ifstream written(path, std::ios::binary);
    EXPECT_EQ(std::vector<BYTE>(std::istreambuf_iterator<char>(written), {}), bytes);
  }
  std::uint64_t again = 0;
  EXPECT_EQ(RemoteCreateForWrite(target, path, again), 80u);  // ERROR_FILE_EXISTS

  // Read back in 4 KB blocks, a second file open beside it; the end reads as 0 bytes.
  std::ofstream(folder / "other.txt") << "other";
  std::uint64_t other = 0;
  ASSERT_EQ(RemoteOpenForRead(target, path, handle), 0u);
  ASSERT_EQ(RemoteOpenForRead(target, (folder / "other.txt").string(), other), 0u);
  EXPECT_NE(handle, other);
  std::vector<BYTE> read;
  std::vector<DWORD> counts;
  for (;;) {
    auto block = remoteDataBlock(handle);
    ASSERT_EQ(RemoteRead(target, block), 0u);
    counts.push_back(block.dwBytes);
    if (block.dwBytes == 0) break;
    read.insert(read.end(), block.Data, block.Data + block.dwBytes);
    if (counts.size() == 1) {
      auto second = remoteDataBlock(other);
      ASSERT_EQ(RemoteRead(target, second), 0u);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(second.Data), second.dwBytes), "other");
    }
  }
  EXPECT_EQ(read, bytes);
  EXPECT_EQ(counts, (std::vector<DWORD>{4096, 4096, 777, 0}));
  EXPECT_EQ(RemoteClose(target, handle), 0);
  EXPECT_EQ(RemoteClose(target, other), 0);
  EXPECT_EQ(RemoteClose(target, other), -1);

  // The folder's entries, the search running to its end.
  RPCPARAM_OS_FindFile_Ex search{};
  ASSERT_TRUE(setRemoteFindPattern(search, platform::toUtf16((folder / "*.*").string())));
  ASSERT_EQ(RemoteFindFirst(target, search), 0);
  std::vector<std::u16string> names;
  do {
    const std::u16string name = remoteFoundName(search);
    if (name != u"." && name != u"..") names.push_back(name);
  } while (RemoteFindNext(target, search) == 0);
  EXPECT_EQ(RemoteFindClose(target, search), 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"other.txt", u"sample.bin"}));
  search = {};
  ASSERT_TRUE(setRemoteFindPattern(search, platform::toUtf16((folder / "none" / "*.*").string())));
  EXPECT_EQ(RemoteFindFirst(target, search), -1);

  // Deleted; a second delete and an open of the gone file fail.
  EXPECT_EQ(RemoteDelete(target, path), 0);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(RemoteDelete(target, path), -1);
  EXPECT_EQ(RemoteOpenForRead(target, path, handle), 2u);  // ERROR_FILE_NOT_FOUND
  EXPECT_EQ(handle, kRemoteInvalidHandle);
}

}  // namespace
}  // namespace vg::console
