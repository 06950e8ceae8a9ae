// The quarantine tool's remote-file operations against the fake information server's scan
// servers: a Windows server through the _Ex set, an other-OS server through the old set with its
// one slot; files written and read in 4 KB blocks, searches, deletes, failures, and the blocks on
// the wire beside a layout built independently.
#include <QProcess>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/files/remote_file_ops.h"
#include "console/testing/relayed_request.h"
#include "console/tests/scan_test_support.h"
#include "protocol/is_commands.h"

namespace vg::console::testing {
namespace {

using namespace protocol;
namespace fs = std::filesystem;

std::vector<BYTE> pattern(std::size_t size) {
  std::vector<BYTE> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>((i * 7 + i / 4096) & 0xFF);
  return bytes;
}

// Creates the file and writes the bytes in 4 KB blocks; 0 or the first failing result.
DWORD writeAll(const nodelink::structServerName& server, const std::string& path,
               const std::vector<BYTE>& bytes) {
  std::uint64_t handle = 0;
  if (const DWORD result = RemoteCreateForWrite(server, path, handle); result != 0) return result;
  DWORD result = 0;
  for (std::size_t at = 0; at < bytes.size() && result == 0; at += kRemoteFileDataBytes) {
    auto block = remoteDataBlock(handle);
    block.dwBytes = static_cast<DWORD>(std::min(kRemoteFileDataBytes, bytes.size() - at));
    std::memcpy(block.Data, bytes.data() + at, block.dwBytes);
    result = RemoteWrite(server, block);
  }
  if (RemoteClose(server, handle) != 0 && result == 0) result = 0xFFFFFFFF;
  return result;
}

// Reads the whole file in 4 KB blocks; 0 or the first failing result.
DWORD readAll(const nodelink::structServerName& server, const std::string& path,
              std::vector<BYTE>& bytes) {
  bytes.clear();
  std::uint64_t handle = 0;
  if (const DWORD result = RemoteOpenForRead(server, path, handle); result != 0) return result;
  DWORD result = 0;
  for (;;) {
    auto block = remoteDataBlock(handle);
    result = RemoteRead(server, block);
    if (result != 0 || block.dwBytes == 0) break;
    bytes.insert(bytes.end(), block.Data, block.Data + block.dwBytes);
  }
  EXPECT_EQ(RemoteClose(server, handle), 0);
  return result;
}

// The names a search of the folder gives, "." and ".." left out; -1 when the find-first failed.
int listNames(const nodelink::structServerName& server, const std::u16string& folder,
              std::vector<std::u16string>& names) {
  names.clear();
  RPCPARAM_OS_FindFile_Ex block{};
  EXPECT_TRUE(setRemoteFindPattern(block, folder + u"/*.*"));
  if (RemoteFindFirst(server, block) != 0) return -1;
  do {
    const std::u16string name = remoteFoundName(block);
    if (name != u"." && name != u"..") names.push_back(name);
  } while (RemoteFindNext(server, block) == 0);
  EXPECT_EQ(RemoteFindClose(server, block), 0);
  return 0;
}

class RemoteFileOpsTest : public ScanViewFixture {
 protected:
  void SetUp() override {
    ScanViewFixture::SetUp();
    for (const auto& [name, type] : {std::pair{"W1", nodelink::kServerTypeWindows},
                                     std::pair{"N1", nodelink::kServerTypeOtherOsTcp}}) {
      const fs::path disk = m_root.path() / name;
      fs::create_directories(disk / "q");
      m_scans->add(name, type).files = disk;
    }
    connect();
  }
  // The remote-file codes sent since request `from`.
  std::vector<DWORD> codesSent(std::size_t from = 0) const {
    std::vector<DWORD> codes;
    const auto requests = m_fake->requests();
    for (std::size_t i = from; i < requests.size(); ++i)
      if ((requests[i].code & 0xFFFFFF00) == 0xD000) codes.push_back(requests[i].code);
    return codes;
  }
};

TEST_F(RemoteFileOpsTest, FilesGoBothWaysInBlocksWithTheSetOfTheServersType) {
  struct Case {
    const char* server;
    BYTE type;
    DWORD create, write, read, close, findFirst;
  };
  for (const Case& c :
       {Case{"W1", nodelink::kServerTypeWindows, CMD_CREATE_FILE_EX, CMD_WRITE_FILE_EX,
             CMD_READ_FILE_EX, CMD_CLOSE_FILE_HANDLE_EX, CMD_FIND_FIRST_FILE_EX},
        Case{"N1", nodelink::kServerTypeOtherOsTcp, CMD_CREATE_FILE, CMD_WRITE_FILE, CMD_READ_FILE,
             CMD_CLOSE_FILE_HANDLE, CMD_FIND_FIRST_FILE}}) {
    SCOPED_TRACE(c.server);
    const std::size_t from = m_fake->requests().size();
    const auto server = serverRecord(c.server, c.type);
    const std::vector<BYTE> bytes = pattern(3 * 4096 + 1234);
    // The folder of a new file is made on the way; a second create of it fails with 80.
    ASSERT_EQ(writeAll(server, "/q/new/sample.bin", bytes), 0u);
    const fs::path local = m_root.path() / c.server / "q/new/sample.bin";
    std::ifstream written(local, std::ios::binary);
    EXPECT_EQ(std::vector<BYTE>(std::istreambuf_iterator<char>(written), {}), bytes);
    std::uint64_t handle = 0;
    EXPECT_EQ(RemoteCreateForWrite(server, "/q/new/sample.bin", handle), 80u);
    EXPECT_EQ(handle, kRemoteInvalidHandle);

    std::vector<BYTE> read;
    ASSERT_EQ(readAll(server, "/q/new/sample.bin", read), 0u);
    EXPECT_EQ(read, bytes);
    std::vector<BYTE> empty;
    std::ofstream(m_root.path() / c.server / "q/new/empty.bin").flush();
    ASSERT_EQ(readAll(server, "/q/new/empty.bin", empty), 0u);
    EXPECT_TRUE(empty.empty());

    std::vector<std::u16string> names;
    ASSERT_EQ(listNames(server, u"/q/new", names), 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"empty.bin", u"sample.bin"}));
    EXPECT_EQ(listNames(server, u"/q/missing", names), -1);

    EXPECT_EQ(RemoteDelete(server, "/q/new/sample.bin"), 0);
    EXPECT_FALSE(fs::exists(local));
    EXPECT_EQ(RemoteDelete(server, "/q/new/sample.bin"), -1);
    EXPECT_EQ(RemoteOpenForRead(server, "/q/new/sample.bin", handle), 2u);

    const auto codes = codesSent(from);
    for (DWORD code : {c.create, c.write, c.read, c.close, c.findFirst, CMD_DELETE_FILE})
      EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << std::hex << code;
  }
}

TEST_F(RemoteFileOpsTest, TheOldSetSharesOneSlotWhileTheExSetKeepsEveryHandle) {
  for (const char* name : {"one.bin", "two.bin"}) {
    std::ofstream file(m_root.path() / "W1/q" / name, std::ios::binary);
    file << name;
    std::ofstream other(m_root.path() / "N1/q" / name, std::ios::binary);
    other << name;
  }
  // Windows: two files and a search open at once, each still read by its handle.
  const auto windows = serverRecord("W1");
  std::uint64_t one = 0;
  std::uint64_t two = 0;
  ASSERT_EQ(RemoteOpenForRead(windows, "/q/one.bin", one), 0u);
  ASSERT_EQ(RemoteOpenForRead(windows, "/q/two.bin", two), 0u);
  EXPECT_NE(one, two);
  RPCPARAM_OS_FindFile_Ex search{};
  ASSERT_TRUE(setRemoteFindPattern(search, u"/q/*.*"));
  ASSERT_EQ(RemoteFindFirst(windows, search), 0);
  for (auto [handle, text] : {std::pair{two, "two.bin"}, std::pair{one, "one.bin"}}) {
    auto block = remoteDataBlock(handle);
    ASSERT_EQ(RemoteRead(windows, block), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.Data), block.dwBytes), text);
  }
  EXPECT_EQ(RemoteFindClose(windows, search), 0);
  EXPECT_EQ(RemoteClose(windows, one), 0);
  EXPECT_EQ(RemoteClose(windows, two), 0);
  EXPECT_EQ(RemoteClose(windows, two), -1);

  // Other OS: a find-first takes the slot from the open file, whose reads then fail.
  const auto otherOs = serverRecord("N1", nodelink::kServerTypeOtherOsTcp);
  std::uint64_t handle = 0;
  ASSERT_EQ(RemoteOpenForRead(otherOs, "/q/one.bin", handle), 0u);
  EXPECT_EQ(handle, 1u);  // the handle word, upper half 0
  search = {};
  ASSERT_TRUE(setRemoteFindPattern(search, u"/q/*.*"));
  ASSERT_EQ(RemoteFindFirst(otherOs, search), 0);
  auto block = remoteDataBlock(handle);
  EXPECT_EQ(RemoteRead(otherOs, block), 6u);
  EXPECT_EQ(block.dwBytes, 0u);
  EXPECT_EQ(RemoteFindClose(otherOs, search), 0);
}

TEST_F(RemoteFileOpsTest, FailuresComeBackAsTheirResultOrMinusOne) {
  const auto windows = serverRecord("W1");
  std::ofstream(m_root.path() / "W1/q/a.bin") << "abc";
  std::uint64_t handle = 0;
  ASSERT_EQ(RemoteOpenForRead(windows, "/q/a.bin", handle), 0u);

  // A path longer than the request's field is refused before anything is sent.
  const std::size_t before = m_fake->requests().size();
  const std::string longPath = "/q/" + std::string(257, 'x');  // 260 characters
  std::uint64_t other = 0;
  EXPECT_EQ(RemoteOpenForRead(windows, longPath, other), kRemotePathTooLong);
  EXPECT_EQ(RemoteCreateForWrite(windows, longPath, other), kRemotePathTooLong);
  EXPECT_EQ(RemoteDelete(windows, longPath), -1);
  RPCPARAM_OS_FindFile_Ex search{};
  EXPECT_FALSE(setRemoteFindPattern(search, u"/q/" + std::u16string(257, u'x')));
  EXPECT_EQ(m_fake->requests().size(), before);

  // The serving side's and the information server's results pass through read, write and
  // open; find, close and delete fold them into -1.
  m_scans->change("W1", [](FakeScanServer& server) {
    server.faults[CMD_READ_FILE_EX] = 5;
    server.faults[CMD_WRITE_FILE_EX] = 112;
    server.faults[CMD_FIND_FIRST_FILE_EX] = 5;
    server.faults[CMD_CLOSE_FILE_HANDLE_EX] = 6;
  });
  auto block = remoteDataBlock(handle);
  EXPECT_EQ(RemoteRead(windows, block), 5u);
  block.dwBytes = 3;
  EXPECT_EQ(RemoteWrite(windows, block), 112u);
  ASSERT_TRUE(setRemoteFindPattern(search, u"/q/*.*"));
  EXPECT_EQ(RemoteFindFirst(windows, search), -1);
  EXPECT_EQ(RemoteClose(windows, handle), -1);
  EXPECT_EQ(RemoteOpenForRead(serverRecord("NOSUCH"), "/q/a.bin", other), kUnreachable);
  EXPECT_EQ(RemoteDelete(serverRecord("NOSUCH"), "/q/a.bin"), -1);
  // A write count beyond the block is refused here.
  block.dwBytes = 4097;
  EXPECT_EQ(RemoteWrite(windows, block), 87u);
}

TEST_F(RemoteFileOpsTest, BlocksOnTheWireMatchAnIndependentLayout) {
  // One request of each shape for both sets: open (read and create values), read, close, find,
  // delete.
  struct Seen {
    DWORD code;
    QByteArray block;
  };
  for (const auto& [name, type] : {std::pair{"W1", nodelink::kServerTypeWindows},
                                   std::pair{"N1", nodelink::kServerTypeOtherOsTcp}}) {
    const auto server = serverRecord(name, type);
    std::ofstream(m_root.path() / name / "q/a.bin") << "abc";
    std::uint64_t handle = 0;
    ASSERT_EQ(RemoteOpenForRead(server, "/q/a.bin", handle), 0u);
    auto block = remoteDataBlock(handle);
    ASSERT_EQ(RemoteRead(server, block), 0u);
    ASSERT_EQ(RemoteClose(server, handle), 0);
    std::uint64_t created = 0;
    ASSERT_EQ(RemoteCreateForWrite(server, "/q/b.bin", created), 0u);
    ASSERT_EQ(RemoteClose(server, created), 0);
    RPCPARAM_OS_FindFile_Ex search{};
    ASSERT_TRUE(setRemoteFindPattern(search, u"/q/*.*"));
    ASSERT_EQ(RemoteFindFirst(server, search), 0);
    ASSERT_EQ(RemoteFindClose(server, search), 0);
    ASSERT_EQ(RemoteDelete(server, "/q/b.bin"), 0);
  }
  QStringList seen;
  for (const auto& request : m_fake->requests()) {
    if ((request.code & 0xFFFFFF00) != 0xD000) continue;
    const QByteArray block(reinterpret_cast<const char*>(request.payload.data()) + 56,
                           static_cast<qsizetype>(request.payload.size()) - 56);
    // Reads and find replies carry what the server put there; the request parts are compared.
    QByteArray shown = block;
    if (request.code == CMD_FIND_CLOSE_EX || request.code == CMD_FIND_CLOSE)
      shown = block.left(4) + block.mid(600);  // the handle words the close relays
    seen
        << QStringLiteral("%1:%2").arg(request.code, 0, 16).arg(QString::fromLatin1(shown.toHex()));
  }
  QProcess python;
  python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import struct, sys
def wide(text, chars):
    data = text.encode('utf-16-le')
    return data + b'\0' * (chars * 2 - len(data))
def create(path, access, share, disposition, attributes):
    return struct.pack('<I', 0) + wide(path, 260) + struct.pack('<IIII', access, share, disposition, attributes)
def data(handle, count):
    return struct.pack('<I', handle & 0xFFFFFFFF) + b'\0' * 4096 + struct.pack('<IQ', count, handle)
def find(pattern, size):
    return (struct.pack('<I', 0) + wide(pattern, 296)).ljust(size, b'\0')
out = []
# Windows: handles 0x40 (a.bin), 0x41 (b.bin), the search 0x42.
out.append('d014:' + (create('/q/a.bin', 0x80000000, 1, 3, 0x80) + struct.pack('<IQ', 0, 0)).hex())
out.append('d016:' + data(0x40, 4096).hex())
out.append('d015:' + struct.pack('<Q', 0x40).hex())
out.append('d014:' + (create('/q/b.bin', 0xC0000000, 1, 1, 0x80) + struct.pack('<IQ', 0, 0)).hex())
out.append('d015:' + struct.pack('<Q', 0x41).hex())
out.append('d018:' + find('/q/*.*', 608).hex())
out.append('d01a:' + struct.pack('<IQ', 0x42, 0x42).hex())
out.append('d009:' + wide('/q/b.bin', 260).hex())
# Other OS: the old set with the handle word 1 and the _Ex shapes cut.
out.append('d006:' + (create('/q/a.bin', 0x200, 0x40, 0, 0x100) + b'\0' * 4).hex())
out.append('d008:' + data(1, 4096).hex())
out.append('d007:' + struct.pack('<Q', 1).hex())
out.append('d006:' + (create('/q/b.bin', 0x262, 0x40, 0x20, 0x180) + b'\0' * 4).hex())
out.append('d007:' + struct.pack('<Q', 1).hex())
out.append('d003:' + find('/q/*.*', 600).hex())
out.append('d005:' + struct.pack('<I', 1).hex())
out.append('d009:' + wide('/q/b.bin', 260).hex())
sys.stdout.write(' '.join(out))
)")});
  ASSERT_TRUE(python.waitForFinished(30000)) << "python3 is needed";
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  const QStringList expected = QString::fromLatin1(python.readAllStandardOutput()).split(' ');
  ASSERT_EQ(seen.size(), expected.size());
  for (qsizetype i = 0; i < seen.size(); ++i) {
    // The read request's data part is what the block held before: zeros here.
    EXPECT_EQ(seen[i], expected[i]) << "request " << i;
  }
}

}  // namespace
}  // namespace vg::console::testing
