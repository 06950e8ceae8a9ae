// File access through the communication driver, against vgcommd.
#include "engine/nvtapi/file_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "engine/nvtapi/lock_list.h"
#include "engine/nvtapi/nvtapi.h"
#include "engine/nvtapi/tests/request_log.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/private_tmpfs.h"

namespace vg::engine::nvtapi {
namespace {

using test::countOf;
using test::lines;

// These tests drive the NVTAPI file calls against a real vgcommd child process and judge them by
// return value, last error and the driver's request log. The fixture starts the driver with its
// log in a temporary root, waits for its socket and only then opens the channel. Test files are
// prepared and read back with the standard library, so results are compared with a path that does
// not use the driver. Counting log lines before and after a call shows whether it reached the
// driver or was settled in this process.
constexpr DWORD kGenericRead = 0x80000000u;
constexpr DWORD kGenericWrite = 0x40000000u;
// Creation dispositions as CreateFile numbers them. The range runs from 1 to 5, which is why the
// argument test uses 0 and 6 as the values just outside it.
constexpr DWORD kCreateNew = 1;
constexpr DWORD kCreateAlways = 2;
constexpr DWORD kOpenExisting = 3;
constexpr DWORD kTruncateExisting = 5;
constexpr DWORD kShareAll = kFileShareRead | kFileShareWrite | kFileShareDelete;

std::u16string wide(const std::filesystem::path& path) {
  return platform::toUtf16(path.string());
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A file that cannot be opened also gives an empty string, so comparing with "" says nothing about
// whether the file exists.
std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Iterating /proc/self/fd opens a descriptor that is listed too, so the result is one too high.
// Compare two results of this function with each other, where the extra one cancels out, and never
// with an absolute number.
std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

// Each test gets its own temporary root, log and driver process. A test that needs other driver
// arguments calls start() again, which replaces the driver that SetUp launched.
class FileAccess : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void TearDown() override {
    while (channelUseCount() > 0) NVTAPI_Uninitialize();
  }
  // Ends the channel fully, then the old driver, before the next driver starts, because both are
  // reached through the same NVCOMM socket path. A failed ASSERT in here leaves only this
  // function: after SetUp the framework skips the test body, but a test that calls start() itself
  // goes on, so it has to check the new state.
  void start(std::vector<std::string> arguments) {
    while (channelUseCount() > 0) NVTAPI_Uninitialize();
    m_driver.reset();
    arguments.insert(arguments.end(), {"--request-log", m_log.string()});
    m_driver.emplace("vgcommd", arguments);
    // The child starts in parallel with the test, so NVTAPI_Initialize must not run before the
    // socket is there.
    ASSERT_TRUE(m_driver->waitForLocalSocket(platform::runDir() / "devices" / "NVCOMM"));
    ASSERT_TRUE(NVTAPI_Initialize()) << lastError();
  }
  // Counts the logged 9000402B requests carrying this decimal code; the tests use 10005 for reads
  // and 10018 for opens. The count covers the log so far, so take a value beforehand and compare
  // the difference.
  std::size_t fileRequests(DWORD code) {
    return countOf(lines(m_log), "request 9000402B " + std::to_string(code));
  }
  FileHandle create(const std::filesystem::path& path, DWORD access, DWORD disposition,
                    DWORD flags = kFileAttributeNormal) {
    return NVTAPI_CreateFile(wide(path).c_str(), access, kShareAll, nullptr, disposition, flags,
                             kNoFile);
  }

  // Must stay the first member: the initializers of m_log and m_dir use its path. Members are
  // destroyed in reverse order, so the driver goes before the folder that holds its log.
  testing::TempHostRoot m_root;
  std::filesystem::path m_log = m_root.path() / "requests.log";
  std::filesystem::path m_dir = m_root.path() / "files";
  std::optional<testing::ChildProgram> m_driver;
};

// The handle is the caller's own descriptor of the file: the driver opened it and handed it over.
TEST_F(FileAccess, OpenReadWriteSizePointerAndInformation) {
  std::filesystem::create_directories(m_dir);
  const auto path = m_dir / "data.bin";
  const FileHandle file = create(path, kGenericRead | kGenericWrite, kCreateNew);
  ASSERT_NE(file, kNoFile) << lastError();
  struct stat opened {
  }, named{};
  // The cast works because the handle's value is a descriptor number in this process. Equal inode
  // numbers then tie it to the file of that name.
  ASSERT_EQ(::fstat(static_cast<int>(file), &opened), 0);
  ASSERT_EQ(::stat(path.c_str(), &named), 0);
  EXPECT_EQ(opened.st_ino, named.st_ino);

  const std::string text = "hello, raw world";
  DWORD written = 0;
  ASSERT_TRUE(
      NVTAPI_WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
  EXPECT_EQ(written, text.size());
  std::int64_t size = 0;
  ASSERT_TRUE(NVTAPI_GetFileSizeEx(file, &size));
  EXPECT_EQ(size, static_cast<std::int64_t>(text.size()));
  std::int64_t position = -1;
  // The distance is split into a low and a high half, so -5 needs -1 as its high half to stay
  // negative. Method 2 counts from the end: the text has 16 bytes, 16 - 5 = 11, and the next read
  // returns the last five, "world".
  ASSERT_TRUE(NVTAPI_SetFilePointerEx(file, static_cast<DWORD>(-5), -1, &position, 2));
  EXPECT_EQ(position, static_cast<std::int64_t>(text.size() - 5));
  EXPECT_FALSE(NVTAPI_SetFilePointerEx(file, 0, 0, nullptr, 3));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  char buffer[64] = {};
  DWORD read = 0;
  ASSERT_TRUE(NVTAPI_ReadFileAlt(file, buffer, sizeof(buffer), &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "world");
  ASSERT_TRUE(NVTAPI_SetFilePointerEx(file, 0, 0, nullptr, 0));
  ASSERT_TRUE(NVTAPI_ReadFile(file, buffer, sizeof(buffer), &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), text);

  // Class 4 fills 40 bytes with the attributes at offset 32. Bit 0x10 is clear for a plain file;
  // the search test expects it set on a folder.
  BYTE basic[40] = {};
  ASSERT_TRUE(NVTAPI_QueryFileInformation(file, basic, sizeof(basic), 4));
  DWORD attributes = 0;
  std::memcpy(&attributes, basic + 32, 4);
  EXPECT_EQ(attributes & 0x10, 0u);
  BYTE standard[24] = {};
  ASSERT_TRUE(NVTAPI_QueryFileInformationAlt(file, standard, sizeof(standard), 5));
  std::int64_t endOfFile = 0;
  std::memcpy(&endOfFile, standard + 8, 8);
  EXPECT_EQ(endOfFile, static_cast<std::int64_t>(text.size()));
  // The previous read started at 0 and took all 16 bytes, so the position must be 16. The queries
  // in between must not have moved it.
  BYTE where[8] = {};
  ASSERT_TRUE(NVTAPI_FileInformationRequest(file, where, sizeof(where), 14));
  std::memcpy(&position, where, 8);
  EXPECT_EQ(position, static_cast<std::int64_t>(text.size()));
  // Class 4 again, but with 8 bytes of room instead of 40: a known class with too small a buffer
  // gives 24, while an unknown class gives the invalid parameter error.
  EXPECT_FALSE(NVTAPI_QueryFileInformation(file, basic, 8, 4));
  EXPECT_EQ(lastError(), 24u);
  EXPECT_FALSE(NVTAPI_QueryFileInformation(file, basic, sizeof(basic), 77));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  EXPECT_TRUE(NVTAPI_CloseFile(file));

  // CREATE_NEW on the file now there: 80, not 183.
  EXPECT_EQ(create(path, kGenericWrite, kCreateNew), kNoFile);
  EXPECT_EQ(lastError(), err::kFileExists);
  // Closed handles and nothing sent for them.
  EXPECT_FALSE(NVTAPI_GetFileSizeEx(kNoFile, &size));
  EXPECT_EQ(lastError(), err::kInvalidHandle);
}

TEST_F(FileAccess, OpenArgumentsAndDispositions) {
  std::filesystem::create_directories(m_dir / "folder");
  const auto existing = m_dir / "existing.txt";
  writeFile(existing, "keep me");
  ::mkfifo((m_dir / "fifo").c_str(), 0600);
  struct Case {
    const char* name;
    std::u16string path;
    DWORD access;
    DWORD disposition;
    DWORD flags;
    DWORD error;  // 0: opens
  };
  const std::u16string dir = wide(m_dir);
  // None of these cases creates, empties or deletes anything, so they can share one existing.txt
  // in any order. A new case that changes the file would break the content check after the loop.
  // Note the two kinds of missing: none.txt lacks only the file, none/x.txt lacks its folder, and
  // they give different errors.
  const Case cases[] = {
      {"TRUNCATE_EXISTING read-only", dir + u"/existing.txt", kGenericRead, kTruncateExisting, 0,
       err::kInvalidParameter},
      {"TRUNCATE_EXISTING keeps the content", dir + u"/existing.txt", kGenericWrite,
       kTruncateExisting, 0, 0},
      {"disposition 0", dir + u"/existing.txt", kGenericRead, 0, 0, err::kInvalidParameter},
      {"disposition 6", dir + u"/existing.txt", kGenericRead, 6, 0, err::kInvalidParameter},
      {"long prefix", u"\\\\?\\" + dir + u"/existing.txt", kGenericRead, kOpenExisting, 0, 0},
      {"missing file", dir + u"/none.txt", kGenericRead, kOpenExisting, 0, err::kFileNotFound},
      {"missing folder", dir + u"/none/x.txt", kGenericRead, kOpenExisting, 0, err::kPathNotFound},
      {"empty path", u"", kGenericRead, kOpenExisting, 0, err::kPathNotFound},
      {"leading blank", u" " + dir + u"/existing.txt", kGenericRead, kOpenExisting, 0,
       err::kPathNotFound},
      {"relative path", u"existing.txt", kGenericRead, kOpenExisting, 0, err::kInvalidParameter},
      {"a folder without backup semantics", dir + u"/folder", kGenericRead, kOpenExisting, 0,
       err::kAccessDenied},
      {"a folder with backup semantics", dir + u"/folder", kGenericRead, kOpenExisting,
       kFileFlagBackupSemantics, 0},
      {"a FIFO neither hangs nor opens", dir + u"/fifo", kGenericRead, kOpenExisting, 0,
       err::kAccessDenied},
  };
  for (const auto& c : cases) {
    const FileHandle file = NVTAPI_CreateFile(c.path.c_str(), c.access, kShareAll, nullptr,
                                              c.disposition, c.flags, kNoFile);
    if (c.error == 0) {
      EXPECT_NE(file, kNoFile) << c.name << ": " << lastError();
      if (file != kNoFile) NVTAPI_CloseFile(file);
    } else {
      EXPECT_EQ(file, kNoFile) << c.name;
      EXPECT_EQ(lastError(), c.error) << c.name;
    }
  }
  // One of the cases opened this file for writing with TRUNCATE_EXISTING and succeeded; the
  // content must still be whole. CREATE_ALWAYS below is the disposition that empties it.
  EXPECT_EQ(readAll(existing), "keep me");
  // The second form converts the path first; CREATE_ALWAYS empties the file.
  const FileHandle file = NVTAPI_CreateFileNt(wide(existing).c_str(), kGenericWrite, kShareAll,
                                              nullptr, kCreateAlways, 0, kNoFile);
  ASSERT_NE(file, kNoFile) << lastError();
  NVTAPI_CloseFile(file);
  EXPECT_EQ(readAll(existing), "");
  // Also when the file is opened for reading only.
  writeFile(existing, "old");
  const FileHandle reader = NVTAPI_CreateFileNt(wide(existing).c_str(), kGenericRead, kShareAll,
                                                nullptr, kCreateAlways, 0, kNoFile);
  ASSERT_NE(reader, kNoFile) << lastError();
  NVTAPI_CloseFile(reader);
  EXPECT_EQ(readAll(existing), "");
  // Delete-on-close takes the name away at once; the open file stays readable.
  writeFile(existing, "transient");
  const FileHandle doomed = create(existing, kGenericRead, kOpenExisting, kFileFlagDeleteOnClose);
  ASSERT_NE(doomed, kNoFile) << lastError();
  EXPECT_FALSE(std::filesystem::exists(existing));
  char buffer[16] = {};
  DWORD read = 0;
  EXPECT_TRUE(NVTAPI_ReadFile(doomed, buffer, sizeof(buffer), &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "transient");
  NVTAPI_CloseFile(doomed);
}

TEST_F(FileAccess, ReadLimitIsCheckedBeforeAnyRequest) {
  std::filesystem::create_directories(m_dir);
  const auto path = m_dir / "small.txt";
  writeFile(path, "abc");
  const FileHandle file = create(path, kGenericRead, kOpenExisting);
  ASSERT_NE(file, kNoFile) << lastError();
  // One byte above the limit of 0x300000, so that the refused call still describes memory that
  // really exists.
  std::vector<char> buffer(0x300001);
  DWORD read = 0;
  const std::size_t before = fileRequests(10005);
  EXPECT_FALSE(NVTAPI_ReadFile(file, buffer.data(), 0x300001, &read, nullptr));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  EXPECT_FALSE(NVTAPI_ReadFile(file, buffer.data(), 0, &read, nullptr));
  EXPECT_FALSE(NVTAPI_ReadFile(file, nullptr, 10, &read, nullptr));
  EXPECT_FALSE(NVTAPI_ReadFile(file, buffer.data(), 10, nullptr, nullptr));
  // Four calls were refused: too long, zero length, no buffer and no place for the count. An
  // unchanged log shows that none of them reached the driver.
  EXPECT_EQ(fileRequests(10005), before);
  ASSERT_TRUE(NVTAPI_ReadFile(file, buffer.data(), 0x300000, &read, nullptr)) << lastError();
  EXPECT_EQ(read, 3u);
  // Asking for the full 0x300000 bytes of a 3-byte file costs one request and reports 3.
  EXPECT_EQ(fileRequests(10005), before + 1);
  NVTAPI_CloseFile(file);
  // Not started: 21.
  NVTAPI_Uninitialize();
  // The handle was closed above, yet the expected error is "not ready" and not "invalid handle". A
  // single NVTAPI_Uninitialize is enough to get here, since start() initializes once.
  EXPECT_FALSE(NVTAPI_ReadFile(file, buffer.data(), 10, &read, nullptr));
  EXPECT_EQ(lastError(), err::kNotReady);
  EXPECT_EQ(create(path, kGenericRead, kOpenExisting), kNoFile);
  EXPECT_EQ(lastError(), err::kNotReady);
}

// A file whose lease must break first is answered "oplock break in progress": a success status
// that still fails, with nothing left open.
TEST_F(FileAccess, OplockBreakInProgressFailsTheOpen) {
  // On a mount of its own: another test's real-time watcher marking the machine's main mount
  // would open the file at each open of it, and an open held elsewhere refuses the lease.
  const testing::PrivateTmpfs mount(m_dir, "size=1m");
  ASSERT_TRUE(mount.error().empty()) << "mounting a tmpfs was refused: " << mount.error();
  const auto path = m_dir / "leased.txt";
  writeFile(path, "leased");
  // Breaking a lease sends SIGIO to its holder, which is this process, and the default action
  // would end the test run. The earlier handling is put back at the end.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGIO, &ignore, &previous);
  // The kernel grants a write lease only while nobody else has the file open. writeFile has
  // already closed its stream, so this descriptor is the only one.
  const int holder = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // A write lease conflicts even with a read-only open, so the driver's open below has to break
  // it. The holder does not give it up until the checks are done.
  ASSERT_EQ(::fcntl(holder, F_SETLEASE, F_WRLCK), 0) << errno;
  // Taken after the holder was opened, so any difference later comes from the failed open itself,
  // such as a descriptor handed over and not closed.
  const std::size_t before = openDescriptors();
  EXPECT_EQ(NVTAPI_CreateFileNt(wide(path).c_str(), kGenericRead, kShareAll, nullptr, kOpenExisting,
                                0, kNoFile),
            kNoFile);
  EXPECT_EQ(lastError(), 742u);
  EXPECT_EQ(openDescriptors(), before);
  ::fcntl(holder, F_SETLEASE, F_UNLCK);
  ::close(holder);
  ::sigaction(SIGIO, &previous, nullptr);
}

TEST_F(FileAccess, SearchesSplitThePatternAndWalkTheFolder) {
  std::filesystem::create_directories(m_dir / "sub");
  writeFile(m_dir / "a.txt", "1");
  writeFile(m_dir / "b.doc", "22");
  struct Case {
    std::u16string pattern;
    bool secondForm;
    std::set<std::string> names;  // empty: fails
    DWORD error;
  };
  const std::u16string dir = wide(m_dir);
  // "*.*" also matches "sub", which has no dot. A pattern ending in "/" lists the whole folder in
  // the first form but fails in the second.
  const Case cases[] = {
      {dir + u"/*.*", false, {".", "..", "a.txt", "b.doc", "sub"}, 0},
      {dir + u"/", false, {".", "..", "a.txt", "b.doc", "sub"}, 0},
      {dir + u"/*.doc", false, {"b.doc"}, 0},
      {dir + u"/*.doc", true, {"b.doc"}, 0},
      {dir + u"/", true, {}, err::kFileNotFound},
      {dir + u"/*.xls", false, {}, err::kFileNotFound},
      {dir + u"/none/*", false, {}, err::kPathNotFound},
      {u"relative/*", false, {}, err::kInvalidParameter},
  };
  for (const auto& c : cases) {
    platform::FindData data{};
    const FileHandle search = c.secondForm ? NVTAPI_FindFirstFileAlt(c.pattern.c_str(), &data)
                                           : NVTAPI_FindFirstFile(c.pattern.c_str(), &data);
    const std::string label = platform::toUtf8(c.pattern);
    if (c.names.empty()) {
      EXPECT_EQ(search, kNoFile) << label;
      EXPECT_EQ(lastError(), c.error) << label;
      continue;
    }
    ASSERT_NE(search, kNoFile) << label << ": " << lastError();
    std::set<std::string> names;
    // The first entry arrives with the opening call, so it is recorded before the search advances.
    do {
      names.insert(platform::toUtf8(std::u16string(data.cFileName)));
      if (std::u16string(data.cFileName) == u"b.doc") {
        EXPECT_EQ(data.nFileSizeLow, 2u);
      }
      if (std::u16string(data.cFileName) == u"sub") {
        EXPECT_EQ(data.dwFileAttributes & 0x10, 0x10u);
      }
    } while (c.secondForm ? NVTAPI_FindNextFileAlt(search, &data)
                          : NVTAPI_FindNextFile(search, &data));
    // Error 18 marks the normal end of the walk. Read it before NVTAPI_FindClose, which may set an
    // error of its own.
    EXPECT_EQ(lastError(), 18u) << label;
    // Sets are compared because the folder's entries come in no promised order.
    EXPECT_EQ(names, c.names) << label;
    EXPECT_TRUE(NVTAPI_FindClose(search));
    EXPECT_FALSE(NVTAPI_FindClose(search));
    EXPECT_EQ(lastError(), err::kInvalidHandle);
  }
}

TEST_F(FileAccess, ZeroFileHeadAndDeletes) {
  std::filesystem::create_directories(m_dir / "folder");
  const auto small = m_dir / "small.bin";
  const auto large = m_dir / "large.bin";
  writeFile(small, std::string(100, 'x'));
  writeFile(large, std::string(1 << 20, 'y'));
  ASSERT_TRUE(NVTAPI_ZeroFileHead(wide(small).c_str())) << lastError();
  ASSERT_TRUE(NVTAPI_ZeroFileHead(wide(large).c_str())) << lastError();
  // At most the first 4096 bytes are zeroed and the size never changes: the 100-byte file stays at
  // 100 bytes, and in the large one byte 4096 is still 'y'.
  EXPECT_EQ(readAll(small), std::string(100, '\0'));
  const std::string content = readAll(large);
  ASSERT_EQ(content.size(), 1u << 20);
  EXPECT_EQ(content.substr(0, 4096), std::string(4096, '\0'));
  EXPECT_EQ(content[4096], 'y');
  EXPECT_FALSE(NVTAPI_ZeroFileHead(wide(m_dir / "none").c_str()));
  EXPECT_EQ(lastError(), err::kFileNotFound);

  EXPECT_TRUE(NVTAPI_DeleteFile(wide(small).c_str())) << lastError();
  EXPECT_FALSE(std::filesystem::exists(small));
  EXPECT_FALSE(NVTAPI_DeleteFile(wide(small).c_str()));
  EXPECT_EQ(lastError(), err::kFileNotFound);
  EXPECT_TRUE(NVTAPI_DeleteFileByName(wide(large).c_str())) << lastError();
  EXPECT_FALSE(std::filesystem::exists(large));
  EXPECT_FALSE(NVTAPI_DeleteFileByName(wide(large).c_str()));
  EXPECT_EQ(lastError(), err::kFileNotFound);
  EXPECT_FALSE(NVTAPI_DeleteFileByName(wide(m_dir / "folder").c_str()));
  EXPECT_EQ(lastError(), err::kAccessDenied);
  EXPECT_TRUE(std::filesystem::exists(m_dir / "folder"));
}

// In driver mode 2 a read-only open of the third form holds a filter lock until it is closed.
TEST_F(FileAccess, FilterLockOpenInDriverModeTwo) {
  start({"--mode", "2"});
  // Stops here if the restart failed, since the checks below hold only in mode 2.
  ASSERT_EQ(driverMode(), 2u);
  std::filesystem::create_directories(m_dir);
  const auto path = m_dir / "locked.txt";
  writeFile(path, "locked");
  const std::size_t opens = fileRequests(10018);
  const FileHandle file = NVTAPI_CreateFileEx(wide(path).c_str(), kGenericRead, kFileShareRead,
                                              nullptr, kOpenExisting, 0, kNoFile);
  ASSERT_NE(file, kNoFile) << lastError();
  // No open request was logged, so this form got its handle without asking the driver to open the
  // file.
  EXPECT_EQ(fileRequests(10018), opens);
  {
    // The list is searched under its own lock. The braces release it before NVTAPI_CloseFile,
    // which has to take the entry out of this same list.
    CLockScope scope(&OplockOpenList().lock());
    EXPECT_NE(OplockOpenList().FindByFile(file), nullptr);
  }
  char buffer[16] = {};
  EXPECT_EQ(::read(static_cast<int>(file), buffer, sizeof(buffer)), 6);
  EXPECT_TRUE(NVTAPI_CloseFile(file));
  {
    CLockScope scope(&OplockOpenList().lock());
    EXPECT_EQ(OplockOpenList().FindByFile(file), nullptr);
  }
  // A write open goes to the driver; a file that cannot be locked gives 300.
  const FileHandle writer = NVTAPI_CreateFileEx(wide(path).c_str(), kGenericWrite, kShareAll,
                                                nullptr, kOpenExisting, 0, kNoFile);
  ASSERT_NE(writer, kNoFile) << lastError();
  EXPECT_EQ(fileRequests(10018), opens + 1);
  // The same arguments succeeded at the start of the test; what differs is the writer still open.
  // It must therefore stay open until this check is done.
  EXPECT_EQ(NVTAPI_CreateFileEx(wide(path).c_str(), kGenericRead, kFileShareRead, nullptr,
                                kOpenExisting, 0, kNoFile),
            kNoFile);
  EXPECT_EQ(lastError(), 300u);
  NVTAPI_CloseFile(writer);
}

}  // namespace
}  // namespace vg::engine::nvtapi
