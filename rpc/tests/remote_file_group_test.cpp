// The remote-file group against the real server library: files by the shared slot and by id,
// copies, drives, and what a client cannot reach.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/core/error.h"
#include "platform/os/drives.h"
#include "platform/os/files.h"
#include "rpc/rpc_func_num.h"
#include "rpc/tests/scan_server_fixture.h"

namespace vg::rpc {
namespace {

namespace fs = std::filesystem;

// Exercises a scan server's file and drive requests through a real client binding: a test fills a
// byte block at fixed offsets, sends it with the fixture's io, and reads the answer from the same
// block, which the reply overwrites. The plain requests share one open file held by the server, so
// create, write or read, and close must come in that order. The _Ex requests carry a 64-bit id
// instead, so several files can be open at once. Results are also checked directly on the disk.
class RemoteFileGroupTest : public testing_support::ScanServerFixture {
 protected:
  // The path owns bytes 4 to 523, room for 259 UTF-16 units and a terminator; a longer one would
  // lose its end to the fields written after it. Bytes 0 to 3 stay zero for the handle in the
  // reply. The _Ex tests pass 552 because their 8-byte id sits at 544, the next multiple of 8
  // after 540.
  std::vector<BYTE> createBlock(const fs::path& path, DWORD access, DWORD disposition,
                                std::size_t size = 540) {
    std::vector<BYTE> block(size);
    putWide(block, 4, platform::toUtf16(path.string()));
    putValue<DWORD>(block, 524, access);
    putValue<DWORD>(block, 528, 7);
    putValue<DWORD>(block, 532, disposition);
    putValue<DWORD>(block, 536, 0x80);
    return block;
  }
  // The copy is unchecked: more than 4096 bytes would run into the count at 4100. The _Ex tests
  // pass 4112 to make room for the id at 4104.
  std::vector<BYTE> dataBlock(std::string_view bytes, std::size_t size = 4104) {
    std::vector<BYTE> block(size);
    std::memcpy(block.data() + 4, bytes.data(), bytes.size());
    putValue<DWORD>(block, 4100, static_cast<DWORD>(bytes.size()));
    return block;
  }
  // Reads the disk without going through the server. A missing file also gives an empty string, so
  // an empty result does not prove that the file exists.
  static std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(RemoteFileGroupTest, SharedSlotOpensWritesReadsAndIsClearedByClose) {
  const fs::path file = m_root.path() / "quarantine" / "deep" / "a.bin";
  // Both missing folders are made in the same request.
  auto open = createBlock(file, platform::kGenericWrite, platform::kCreateAlways);
  ASSERT_EQ(io(RPCFN_OS_CreateFile, open), 0u);
  // The block starts with zero here, so the 1 comes from the server. Later requests do not send it
  // back: the server itself remembers the open file.
  EXPECT_EQ(valueAt<DWORD>(open, 0), 1u);
  auto data = dataBlock("hello, server");
  ASSERT_EQ(io(RPCFN_OS_WriteFile, data), 0u);
  EXPECT_EQ(valueAt<DWORD>(data, 4100), 13u);
  std::vector<BYTE> close(4);
  ASSERT_EQ(io(RPCFN_OS_CloseHandle, close), 0u);
  EXPECT_EQ(contentOf(file), "hello, server");

  // Closed: the slot is empty, whatever the client sends.
  auto stale = dataBlock("");
  EXPECT_EQ(io(RPCFN_OS_ReadFile, stale), err::kInvalidHandle);
  EXPECT_EQ(io(RPCFN_OS_CloseHandle, close), err::kInvalidHandle);

  auto reopen = createBlock(file, platform::kGenericRead, platform::kOpenExisting);
  ASSERT_EQ(io(RPCFN_OS_CreateFile, reopen), 0u);
  // The count goes out as 0 and comes back as 13, so for a read it is a result and not a limit.
  auto read = dataBlock("");
  ASSERT_EQ(io(RPCFN_OS_ReadFile, read), 0u);
  EXPECT_EQ(valueAt<DWORD>(read, 4100), 13u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(read.data() + 4), 13), "hello, server");
  // The block still holds the 13 and the text of the first read, so the server must set the count
  // to 0 itself.
  ASSERT_EQ(io(RPCFN_OS_ReadFile, read), 0u);
  EXPECT_EQ(valueAt<DWORD>(read, 4100), 0u);  // the end
  // A count beyond the data area is refused, not read past it.
  putValue<DWORD>(data, 4100, 4097);
  // 4097 is one more than the 4096 bytes between offsets 4 and 4100.
  EXPECT_EQ(io(RPCFN_OS_WriteFile, data), err::kInvalidParameter);
  // Success here also shows that the refused write left the file open.
  ASSERT_EQ(io(RPCFN_OS_CloseHandle, close), 0u);

  // Delete takes the bare path at offset 0.
  std::vector<BYTE> path(520);
  putWide(path, 0, platform::toUtf16(file.string()));
  ASSERT_EQ(io(RPCFN_OS_DeleteFile, path), 0u);
  EXPECT_FALSE(fs::exists(file));
  // Sends the buffer as the first reply left it, so the path must have come back intact.
  EXPECT_EQ(io(RPCFN_OS_DeleteFile, path), err::kFileNotFound);
}

TEST_F(RemoteFileGroupTest, OpenFailures) {
  // The test never makes the folder "no", so finding it at the end proves that the request made
  // it.
  const fs::path missing = m_root.path() / "no" / "such.bin";
  struct Case {
    fs::path path;
    DWORD disposition;
    // Win32 codes: 2 is file not found, 5 access denied, 80 file exists and 87 invalid parameter.
    DWORD result;
  };
  // Nobody opens the writing end, so an ordinary blocking open for reading would wait forever.
  ASSERT_EQ(::mkfifo((m_root.path() / "pipe").c_str(), 0600), 0);
  // Has to exist for the last case too, so that disposition 9 is refused for its own value and not
  // for a missing file.
  std::ofstream(m_root.path() / "exists.bin") << "x";
  for (const Case& c : {Case{m_root.path() / "absent.bin", platform::kOpenExisting, 2},
                        Case{m_root.path() / "exists.bin", platform::kCreateNew, 80},
                        Case{m_root.path(), platform::kOpenExisting, 5},
                        // A pipe is refused at once instead of blocking the server.
                        Case{m_root.path() / "pipe", platform::kOpenExisting, 5},
                        Case{m_root.path() / "exists.bin", 9, 87}}) {
    auto open = createBlock(c.path, platform::kGenericRead, c.disposition);
    EXPECT_EQ(io(RPCFN_OS_CreateFile, open), c.result) << c.path;
    // The field was sent as 0, so a failed open must still write its reply record.
    EXPECT_EQ(valueAt<DWORD>(open, 0), 0xFFFFFFFFu);
  }
  // Opening an existing file makes the missing folders on its path, then finds no file.
  auto open = createBlock(missing, platform::kGenericRead, platform::kOpenExisting);
  EXPECT_EQ(io(RPCFN_OS_CreateFile, open), err::kFileNotFound);
  EXPECT_TRUE(fs::is_directory(missing.parent_path()));
}

TEST_F(RemoteFileGroupTest, ExFilesAreOpaqueIdsThatCloseOnce) {
  std::ofstream(m_root.path() / "one.bin") << "first file";
  std::ofstream(m_root.path() / "two.bin") << "second";
  auto one = createBlock(m_root.path() / "one.bin", platform::kGenericRead,
                         platform::kOpenExisting, 552);
  auto two = createBlock(m_root.path() / "two.bin", platform::kGenericRead,
                         platform::kOpenExisting, 552);
  ASSERT_EQ(io(RPCFN_OS_CreateFile_Ex, one), 0u);
  ASSERT_EQ(io(RPCFN_OS_CreateFile_Ex, two), 0u);
  // Kept at full width because one guess below is idOne with bit 32 set: a server comparing just
  // the low half would accept it. That guess relies on idOne having bit 32 clear.
  const auto idOne = valueAt<std::uint64_t>(one, 544);
  const auto idTwo = valueAt<std::uint64_t>(two, 544);
  EXPECT_EQ(valueAt<DWORD>(one, 0), static_cast<DWORD>(idOne));
  EXPECT_NE(idOne, idTwo);

  // Builds a fresh block for each call but reads on from the file's current position, so a second
  // call with the same id does not return the text again.
  auto readWith = [&](std::uint64_t id) {
    auto block = dataBlock("", 4112);
    putValue<std::uint64_t>(block, 4104, id);
    const DWORD status = io(RPCFN_OS_ReadFile_Ex, block);
    return std::pair{status, std::string(reinterpret_cast<char*>(block.data() + 4),
                                         valueAt<DWORD>(block, 4100))};
  };
  // Read in the reverse of the opening order, so the content has to follow the id.
  EXPECT_EQ(readWith(idTwo), std::pair(0u, std::string("second")));
  EXPECT_EQ(readWith(idOne), std::pair(0u, std::string("first file")));
  // Handles the server did not give out, and the first-generation slot, are apart.
  for (std::uint64_t guess : {std::uint64_t{0}, std::uint64_t{3}, idTwo + 1, idOne | std::uint64_t{1} << 32,
                              ~std::uint64_t{0}})
    EXPECT_EQ(readWith(guess).first, err::kInvalidHandle) << guess;
  // A close without an id looks at the shared slot, which is empty although two files are open by
  // id.
  std::vector<BYTE> close(4);
  EXPECT_EQ(io(RPCFN_OS_CloseHandle, close), err::kInvalidHandle);

  std::vector<BYTE> closeOne(8);
  putValue<std::uint64_t>(closeOne, 0, idOne);
  ASSERT_EQ(io(RPCFN_OS_CloseHandle_Ex, closeOne), 0u);
  EXPECT_EQ(io(RPCFN_OS_CloseHandle_Ex, closeOne), err::kInvalidHandle);
  EXPECT_EQ(readWith(idOne).first, err::kInvalidHandle);
  // The text was consumed above, so this read is at the end: status 0 shows that closing one id
  // left the other open.
  EXPECT_EQ(readWith(idTwo).first, 0u);

  auto failed = createBlock(m_root.path() / "absent", platform::kGenericRead,
                            platform::kOpenExisting, 552);
  EXPECT_EQ(io(RPCFN_OS_CreateFile_Ex, failed), err::kFileNotFound);
  EXPECT_EQ(valueAt<DWORD>(failed, 0), 0xFFFFFFFFu);
  EXPECT_EQ(valueAt<std::uint64_t>(failed, 544), ~std::uint64_t{0});
}

TEST_F(RemoteFileGroupTest, CopyKeepsSecurityAndTimes) {
  const fs::path source = m_root.path() / "source.txt";
  const fs::path target = m_root.path() / "target.txt";
  std::ofstream(source) << "new content";
  // An unusual mode, which the common umask 022 would not produce, so finding it on the target
  // means it was copied.
  ASSERT_EQ(::chmod(source.c_str(), 0604), 0);
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  std::ofstream(target) << "old";
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);  // read-only

  std::vector<BYTE> copy(1044);
  putWide(copy, 0, platform::toUtf16(source.string()));
  putWide(copy, 520, platform::toUtf16(target.string()));
  // With 1 an existing target is an error; with 0, set below, it is replaced even though it is
  // read-only.
  putValue<DWORD>(copy, 1040, 1);
  EXPECT_EQ(io(RPCFN_OS_CopyFileWithSecurity, copy), err::kFileExists);
  EXPECT_EQ(contentOf(target), "old");

  putValue<DWORD>(copy, 1040, 0);
  ASSERT_EQ(io(RPCFN_OS_CopyFileWithSecurity, copy), 0u);
  EXPECT_EQ(contentOf(target), "new content");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
  EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);

  // Overwrites only the new path and its terminator. The tail of the longer old path stays behind
  // it, so the server must stop at the terminator.
  putWide(copy, 0, platform::toUtf16((m_root.path() / "absent").string()));
  EXPECT_EQ(io(RPCFN_OS_CopyFileWithSecurity, copy), err::kFileNotFound);
}

TEST_F(RemoteFileGroupTest, DrivesAndLanguage) {
  const auto drives = platform::logicalDrives();
  std::vector<BYTE> count(4);
  ASSERT_EQ(io(RPCFN_OS_GetDriveCount, count), 0u);
  EXPECT_EQ(valueAt<DWORD>(count, 0), drives.size());

  // As many 44-byte records as fit; the rest of the reply comes back as sent.
  std::vector<BYTE> list(44 + 20, 0xAB);
  // 64 bytes hold one 44-byte record and 20 bytes of a second that does not fit, so the last byte
  // must keep its fill however many drives there are.
  ASSERT_EQ(io(RPCFN_OS_GetDriveList, list), 0u);
  EXPECT_EQ(wideAt(list, 0), u"/");
  EXPECT_EQ(valueAt<DWORD>(list, 40), platform::driveType("/"));
  EXPECT_EQ(list.back(), 0xAB);

  std::vector<BYTE> strings(4);
  EXPECT_EQ(io(RPCFN_OS_GetLogicalDriveStrings, strings), err::kInsufficientBuffer);
  // Filled with 0xFF so that the terminators found below must have been written by the server.
  strings.assign(4096, 0xFF);
  ASSERT_EQ(io(RPCFN_OS_GetLogicalDriveStrings, strings), 0u);
  EXPECT_EQ(wideAt(strings, 0), u"/");
  EXPECT_EQ(valueAt<char16_t>(strings, 2), 0);

  std::vector<BYTE> type(44);
  // A directory that exists but is not the root of a mount. The record has the list's layout, with
  // the type at 40.
  putWide(type, 0, u"/proc/self/");
  ASSERT_EQ(io(RPCFN_OS_GetDriveType, type), 0u);
  EXPECT_EQ(valueAt<DWORD>(type, 40), platform::kDriveNoRootDir);

  std::vector<BYTE> language(4);
  ASSERT_EQ(io(RPCFN_OS_GetSystemDefaultLangID, language), 0u);
  EXPECT_NE(valueAt<DWORD>(language, 0), 0u);

  std::vector<BYTE> other(16);
  EXPECT_EQ(io(0x20020, other), err::kRpcCannotSupport);
}

}  // namespace
}  // namespace vg::rpc
