// Disks through the communication driver, on loop devices of disk images made with sfdisk and
// mkfs.ext2/mkfs.ext4 (root is needed for loop devices and mounts; this kernel has no FAT).
#include "engine/nvtapi/disk_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "engine/nvtapi/nvtapi.h"
#include "engine/nvtapi/tests/request_log.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/loop_disk.h"
#include "testing/run_program.h"

namespace vg::engine::nvtapi {
namespace {

namespace fs = std::filesystem;
namespace pe = partition_entry;
using test::countOf;
using test::lines;

constexpr DWORD kGenericRead = 0x80000000u;
constexpr DWORD kGenericWrite = 0x40000000u;
constexpr std::uint64_t kImageBytes = 64ull << 20;
constexpr std::uint64_t kPrimaryStart = 2048;   // sectors
constexpr std::uint64_t kLogicalStart = 45056;  // the logical partition, in the extended one

std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(generator());
  return out;
}

std::string fileBytes(const fs::path& file, std::uint64_t offset, std::size_t size) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string out(size, '\0');
  in.read(out.data(), static_cast<std::streamsize>(size));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

void run(const std::string& program, const std::vector<std::string>& args,
         const std::string& input = {}) {
  testing::RunOptions options;
  options.input = input;
  const auto result = testing::runProgram(program, args, options);
  ASSERT_EQ(result.exitCode, 0) << program << ": " << result.err;
}

class DiskAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_disk.attach(m_root.path(), kImageBytes,
                            "label: dos\nstart=2048, size=40960, type=83\n"
                            "start=43008, type=5\nstart=45056, size=40960, type=83\n"),
              "");
    std::string error;
    const fs::path primary = m_disk.partition(1, error);
    ASSERT_EQ(error, "");
    const fs::path logical = m_disk.partition(5, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(m_disk.makeFileSystem(primary, "ext2", "primary", m_primary), "");
    ASSERT_EQ(m_disk.makeFileSystem(logical, "ext4", "ext", m_ext), "");
    // The driver reads its disk table at start-up: the mounts come first.
    m_driver.emplace("vgcommd", std::vector<std::string>{"--request-log", m_log.string()});
    ASSERT_TRUE(m_driver->waitForLocalSocket(platform::runDir() / "devices" / "NVCOMM"));
    ASSERT_TRUE(NVTAPI_Initialize()) << lastError();
  }
  void TearDown() override {
    while (channelUseCount() > 0) NVTAPI_Uninitialize();
  }
  std::size_t sectorReads() { return countOf(lines(m_log), "sectors "); }
  // The sector reads logged since `from` ("first count").
  std::vector<std::string> sectorLines(std::size_t from) {
    std::vector<std::string> out;
    for (const auto& line : lines(m_log)) {
      if (line.starts_with("sectors ")) out.push_back(line);
    }
    return {out.begin() + static_cast<std::ptrdiff_t>(std::min(from, out.size())), out.end()};
  }
  FileHandle open(const fs::path& path, DWORD access = kGenericRead) {
    const std::u16string wide = platform::toUtf16(path.string());
    return NVTAPI_CreateFile(wide.c_str(), access, 7, nullptr, 3, 0, kNoFile);
  }

  testing::TempHostRoot m_root;
  fs::path m_log = m_root.path() / "requests.log";
  testing::LoopDisk m_disk;
  fs::path m_primary, m_ext;
  std::optional<testing::ChildProgram> m_driver;
};

// Two mounted partitions of one disk: two drive slots, one disk reported.
TEST_F(DiskAccess, EnumerationReportsEachDiskOnce) {
  const filterdriver::comm::DiskTableBlock table = diskTable();
  std::size_t slots = 0;
  for (const auto& entry : table.drives) slots += entry.diskId == m_disk.diskId() ? 1 : 0;
  EXPECT_EQ(slots, 2u);
  DWORD id = 0;
  DiskGeometry geometry;
  std::int64_t length = 0;
  BOOL boot = 0;
  std::vector<DWORD> disks;
  for (BOOL more = NVTAPI_FindFirstDisk(&id, &geometry, &length, &boot); more;
       more = NVTAPI_FindNextDisk(&id, &geometry, &length, &boot)) {
    disks.push_back(id);
    if (id == m_disk.diskId()) {
      EXPECT_EQ(length, static_cast<std::int64_t>(kImageBytes));
      EXPECT_EQ(geometry.bytesPerSector, 512u);
      EXPECT_FALSE(boot);
    }
  }
  EXPECT_EQ(lastError(), 13u);
  EXPECT_EQ(std::count(disks.begin(), disks.end(), m_disk.diskId()), 1);
  EXPECT_EQ(std::set<DWORD>(disks.begin(), disks.end()).size(), disks.size());
  EXPECT_FALSE(NVTAPI_FindFirstDisk(nullptr, &geometry, &length, &boot));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
}

TEST_F(DiskAccess, SectorReadsAndTheBootSector) {
  const DWORD disk = m_disk.diskId();
  std::vector<char> buffer(4096);
  DWORD read = 0;
  const std::size_t before = sectorReads();
  struct Case {
    DWORD offset;
    DWORD length;
  };
  for (const Case c : {Case{513, 512}, Case{512, 100}, Case{0, 0}}) {
    EXPECT_FALSE(NVTAPI_ReadDiskSectors(disk, c.offset, 0, buffer.data(), c.length, &read));
    EXPECT_EQ(lastError(), err::kInvalidParameter) << c.offset << " " << c.length;
  }
  EXPECT_FALSE(NVTAPI_ReadDiskSectors(0x7FF00001, 0, 0, buffer.data(), 512, &read));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  EXPECT_EQ(sectorReads(), before);
  // The partition table's sector and the first partition's start, as they lie in the image.
  ASSERT_TRUE(NVTAPI_ReadDiskSectors(disk, 0, 0, buffer.data(), 512, &read)) << lastError();
  EXPECT_EQ(std::string(buffer.data(), 512), fileBytes(m_disk.image(), 0, 512));
  ASSERT_TRUE(NVTAPI_ReadDiskSectors(disk, kPrimaryStart * 512, 0, buffer.data(), 4096, &read));
  EXPECT_EQ(read, 4096u);
  EXPECT_EQ(std::string(buffer.data(), 4096), fileBytes(m_disk.image(), kPrimaryStart * 512, 4096));
  // The last sector reads; one beyond the disk is an error, not stale bytes.
  ASSERT_TRUE(NVTAPI_ReadDiskSectors(disk, static_cast<DWORD>(kImageBytes - 512), 0, buffer.data(),
                                     512, &read));
  EXPECT_FALSE(NVTAPI_ReadDiskSectors(disk, static_cast<DWORD>(kImageBytes - 512), 0, buffer.data(),
                                      1024, &read));
  EXPECT_EQ(lastError(), 38u);

  // The boot sector: its size first, then sector 0 of the disk holding "/".
  const filterdriver::comm::DiskTableBlock table = diskTable();
  EXPECT_FALSE(NVTAPI_ReadBootSector(nullptr, 0, &read));
  EXPECT_EQ(lastError(), 122u);
  EXPECT_EQ(read, table.bootSectorSize);
  if (table.bootDiskId == 0) {
    EXPECT_FALSE(NVTAPI_ReadBootSector(buffer.data(), 512, &read));
    EXPECT_EQ(lastError(), err::kInvalidParameter);
  } else if (NVTAPI_ReadBootSector(buffer.data(), 100, &read)) {
    EXPECT_EQ(read, 100u);
  } else {
    // A system that keeps its root disk from every process (as this test machine's does)
    // refuses the read: the driver's rights, not a failure of the request.
    EXPECT_EQ(lastError(), err::kAccessDenied);
  }
}

TEST_F(DiskAccess, DriveLayoutOfAnMbrDiskAndItsPartitionWalk) {
  BYTE* layout = NVTAPI_GetDriveLayout(m_disk.diskId());
  ASSERT_NE(layout, nullptr) << lastError();
  DWORD style = 9, count = 0;
  std::memcpy(&style, layout, 4);
  std::memcpy(&count, layout + 4, 4);
  EXPECT_EQ(style, kPartitionStyleMbr);
  EXPECT_EQ(count, 5u);  // four primary slots and the logical partition
  std::vector<std::pair<std::uint64_t, BYTE>> walked;
  const BYTE* entry = nullptr;
  for (BOOL more = NVTAPI_FirstPartition(layout, &entry); more;
       more = NVTAPI_NextPartition(layout, &entry)) {
    std::uint64_t start = 0;
    std::memcpy(&start, entry + pe::kStartingOffset, 8);
    walked.emplace_back(start, entry[pe::kMbrType]);
  }
  // The extended container does not count.
  const std::vector<std::pair<std::uint64_t, BYTE>> expected = {{kPrimaryStart * 512, 0x83},
                                                                {kLogicalStart * 512, 0x83}};
  EXPECT_EQ(walked, expected);
  // The walk stays within the count even where entries lie behind it.
  DWORD one = 1;
  std::memcpy(layout + 4, &one, 4);
  ASSERT_TRUE(NVTAPI_FirstPartition(layout, &entry));
  EXPECT_FALSE(NVTAPI_NextPartition(layout, &entry));
  NVTAPI_FreeDriveLayout(layout);
  EXPECT_EQ(NVTAPI_GetDriveLayout(0), nullptr);
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  EXPECT_EQ(NVTAPI_GetDriveLayout(0x7FF00001), nullptr);
  EXPECT_EQ(lastError(), 13u);
}

// A file read from the disk sectors of its extents gives the bytes of a normal read, on the
// primary and the logical partition; the sectors read are those filefrag shows.
TEST_F(DiskAccess, RawReadsGiveTheBytesOfNormalReads) {
  const std::string content = randomBytes(1 << 20, 7);
  for (const auto& [folder, partitionStart] :
       {std::pair{m_ext, kLogicalStart}, std::pair{m_primary, kPrimaryStart}}) {
    const fs::path file = folder / "data.bin";
    std::ofstream(file, std::ios::binary) << content;
    ::sync();
    const FileHandle handle = open(file);
    ASSERT_NE(handle, kNoFile) << lastError();
    std::int64_t position = -1;
    DWORD slot = 99;
    ASSERT_TRUE(NVTAPI_GetFileVolumeIndex(handle, &position, &slot)) << lastError();
    EXPECT_EQ(position, 0);
    const DWORD slotDisk = diskTable().drives[slot].diskId;
    EXPECT_EQ(slotDisk, m_disk.diskId());

    // 100 bytes at 700: the sector covering 512 to 1023, copied from its byte 188.
    ASSERT_TRUE(NVTAPI_SetFilePointerEx(handle, 700, 0, nullptr, 0));
    const std::size_t before = sectorReads();
    std::string part(100, '\0');
    DWORD read = 0;
    ASSERT_TRUE(NVTAPI_ReadFileRaw(handle, part.data(), 100, &read, nullptr)) << lastError();
    EXPECT_EQ(read, 100u);
    EXPECT_EQ(part, content.substr(700, 100));
    const auto logged = sectorLines(before);
    ASSERT_EQ(logged.size(), 1u);
    const auto frag = testing::runProgram("filefrag", {"-e", "-b512", file.string()});
    ASSERT_EQ(frag.exitCode, 0) << frag.err;
    // "   0:        0..    2047:      34816..     36863:   2048: …": the first extent's start.
    std::uint64_t physical = 0;
    for (const auto& line : testing::outputLines(frag.out)) {
      unsigned long long logical = 0, logicalEnd = 0, start = 0;
      if (std::sscanf(line.c_str(), " 0: %llu.. %llu: %llu..", &logical, &logicalEnd, &start) == 3)
        physical = start;
    }
    ASSERT_NE(physical, 0u) << frag.out;
    std::ostringstream expected;
    expected << std::hex << std::uppercase;
    expected.width(8);
    expected.fill('0');
    expected << m_disk.diskId();
    EXPECT_EQ(logged[0], "sectors " + expected.str() + " " +
                             std::to_string(partitionStart + physical + 1) + " 1 00000000");
    std::int64_t after = 0;
    ASSERT_TRUE(NVTAPI_SetFilePointerEx(handle, 0, 0, &after, 1));
    EXPECT_EQ(after, 800);

    // The whole file in one read.
    ASSERT_TRUE(NVTAPI_SetFilePointerEx(handle, 0, 0, nullptr, 0));
    std::string whole(content.size() + 4096, '\0');
    ASSERT_TRUE(
        NVTAPI_ReadFileRaw(handle, whole.data(), static_cast<DWORD>(whole.size()), &read, nullptr));
    EXPECT_EQ(read, content.size());
    EXPECT_TRUE(whole.substr(0, read) == content) << folder;
    EXPECT_EQ(countOf(lines(m_log), "request 9000402B 10005"), 0u);
    // At the end: nothing read, success.
    ASSERT_TRUE(NVTAPI_ReadFileRaw(handle, whole.data(), 10, &read, nullptr));
    EXPECT_EQ(read, 0u);

    // Rewritten in place through the file system: the disk's new bytes, never a copy of the
    // disk's blocks kept from the read before.
    const std::string rewritten = randomBytes(1 << 20, 8);
    {
      std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
      out << rewritten;
    }
    ::sync();
    ASSERT_TRUE(NVTAPI_SetFilePointerEx(handle, 0, 0, nullptr, 0));
    ASSERT_TRUE(
        NVTAPI_ReadFileRaw(handle, whole.data(), static_cast<DWORD>(whole.size()), &read, nullptr));
    EXPECT_EQ(read, rewritten.size());
    EXPECT_TRUE(whole.substr(0, read) == rewritten) << folder;
    EXPECT_EQ(countOf(lines(m_log), "request 9000402B 10005"), 0u);
    NVTAPI_CloseFile(handle);
  }
}

// Where the disk does not hold the file's bytes, the read takes the ordinary way.
TEST_F(DiskAccess, RawReadsFallBackWhereTheDiskHoldsNoBytes) {
  struct Case {
    const char* name;
    fs::path file;
  };
  const std::string content = randomBytes(9000, 3);
  // Preallocated but never written (unwritten extents read as zeros); a hole; a file on no disk.
  const fs::path unwritten = m_ext / "unwritten.bin";
  {
    const int descriptor = ::open(unwritten.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::fallocate(descriptor, 0, 0, 9000), 0);
    ::close(descriptor);
  }
  const fs::path sparse = m_ext / "sparse.bin";
  {
    std::ofstream out(sparse, std::ios::binary);
    out.seekp(8999);
    out.put('z');
  }
  const fs::path elsewhere = m_root.path() / "elsewhere.bin";
  std::ofstream(elsewhere, std::ios::binary) << content;
  ::sync();
  std::string zeros(9000, '\0');
  std::string sparseContent = zeros;
  sparseContent.back() = 'z';
  for (const auto& [file, expected] :
       {std::pair{unwritten, zeros}, std::pair{sparse, sparseContent},
        std::pair{elsewhere, content}}) {
    const FileHandle handle = open(file);
    ASSERT_NE(handle, kNoFile) << lastError();
    const std::size_t reads = countOf(lines(m_log), "request 9000402B 10005");
    ASSERT_TRUE(NVTAPI_SetFilePointerEx(handle, 700, 0, nullptr, 0));
    std::string part(8000, '\1');
    DWORD read = 0;
    ASSERT_TRUE(NVTAPI_ReadFileRaw(handle, part.data(), 8000, &read, nullptr)) << file;
    EXPECT_EQ(read, 8000u);
    EXPECT_TRUE(part == expected.substr(700, 8000)) << file;
    EXPECT_GT(countOf(lines(m_log), "request 9000402B 10005"), reads) << file;
    std::int64_t after = 0;
    ASSERT_TRUE(NVTAPI_SetFilePointerEx(handle, 0, 0, &after, 1));
    EXPECT_EQ(after, 8700) << file;
    NVTAPI_CloseFile(handle);
  }
  DWORD read = 0;
  char byte = 0;
  EXPECT_FALSE(NVTAPI_ReadFileRaw(kNoFile, &byte, 1, &read, nullptr));
  EXPECT_EQ(lastError(), err::kInvalidHandle);
}

// The GPT reader on a table sfdisk wrote, read from the image file.
TEST(PartitionTable, GptEntriesAsSfdiskWroteThem) {
  testing::TempHostRoot root;
  const fs::path image = root.path() / "gpt.img";
  std::ofstream(image).close();
  fs::resize_file(image, kImageBytes);
  run("sfdisk", {"-q", image.string()},
      "label: gpt\nstart=2048, size=20480, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B, "
      "name=\"boot\"\nstart=22528, size=40960, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4, "
      "name=\"data\"\n");
  std::ifstream in(image, std::ios::binary);
  const SectorReader reader = [&](std::uint64_t first, DWORD count, BYTE* out) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(first * 512));
    in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count) * 512);
    return in.gcount() == static_cast<std::streamsize>(count) * 512;
  };
  std::array<BYTE, kDriveLayoutSize> layout{};
  ASSERT_TRUE(readPartitionTable(reader, 512, kImageBytes / 512, layout));
  DWORD style = 0, count = 0, maximum = 0;
  std::memcpy(&style, layout.data(), 4);
  std::memcpy(&count, layout.data() + 4, 4);
  std::memcpy(&maximum, layout.data() + 40, 4);
  EXPECT_EQ(style, kPartitionStyleGpt);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(maximum, 128u);
  const BYTE* second = layout.data() + kLayoutHeaderSize + kPartitionEntrySize;
  std::uint64_t start = 0, length = 0;
  std::memcpy(&start, second + pe::kStartingOffset, 8);
  std::memcpy(&length, second + pe::kLength, 8);
  EXPECT_EQ(start, 22528u * 512);
  EXPECT_EQ(length, 40960u * 512);
  const char16_t* name = reinterpret_cast<const char16_t*>(second + pe::kGptName);
  EXPECT_EQ(std::u16string(name), u"data");
  // Linux data: 0FC63DAF-… stored with its first field little-endian.
  EXPECT_EQ(second[pe::kGptType], 0xAF);
  // A damaged header: no layout; an entry array said to lie beyond the disk: none either.
  EXPECT_FALSE(readPartitionTable(reader, 512, 3, layout));
}

}  // namespace
}  // namespace vg::engine::nvtapi

namespace vg::engine::nvtapi {
namespace {

// A FAT32 volume made by mkfs.vfat beside a mounted ext4 one (which puts the disk in the driver's
// table). Its file, written by mtools, is read from the disk's sectors through the driver at the
// clusters mtools reports, from the data area that the volume's boot sector gives; and, where the
// kernel mounts FAT, raw through the file's extents.
TEST(FatVolume, RealVfatImageReadsFromItsClusters) {
  testing::TempHostRoot root;
  testing::LoopDisk disk;
  constexpr std::uint64_t kFatStart = 22528;  // sectors
  ASSERT_EQ(disk.attach(root.path(), kImageBytes,
                        "label: dos\nstart=2048, size=20480, type=83\nstart=22528, type=c\n"),
            "");
  std::string error;
  const fs::path first = disk.partition(1, error);
  ASSERT_EQ(error, "");
  const fs::path second = disk.partition(2, error);
  ASSERT_EQ(error, "");
  fs::path ext;
  ASSERT_EQ(disk.makeFileSystem(first, "ext4", "ext", ext), "");
  auto made = testing::runProgram("mkfs.vfat", {"-F", "32", "-s", "1", second.string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::string content = randomBytes(300000, 9);
  const fs::path source = root.path() / "data.bin";
  std::ofstream(source, std::ios::binary) << content;
  made = testing::runProgram("mcopy", {"-i", second.string(), source.string(), "::/DATA.BIN"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const auto map = testing::runProgram("mshowfat", {"-i", second.string(), "::/DATA.BIN"});
  ASSERT_EQ(map.exitCode, 0) << map.err;
  // "::/DATA.BIN <3-588><600-601>": runs of clusters.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
  for (std::size_t at = map.out.find('<'); at != std::string::npos; at = map.out.find('<', at + 1)) {
    unsigned long long from = 0, to = 0;
    if (std::sscanf(map.out.c_str() + at, "<%llu-%llu>", &from, &to) == 2) {
      runs.emplace_back(from, to);
    } else if (std::sscanf(map.out.c_str() + at, "<%llu>", &from) == 1) {
      runs.emplace_back(from, from);
    }
  }
  ASSERT_FALSE(runs.empty()) << map.out;

  // Mounted where the kernel has FAT (before the driver starts: it reads its table then).
  const fs::path fat = root.path() / "fat";
  fs::create_directories(fat);
  const bool mounted = ::mount(second.c_str(), fat.c_str(), "vfat", MS_RDONLY, nullptr) == 0;
  const int mountError = errno;
  const fs::path log = root.path() / "requests.log";
  testing::ChildProgram driver("vgcommd", {"--request-log", log.string()});
  ASSERT_TRUE(driver.waitForLocalSocket(platform::runDir() / "devices" / "NVCOMM"));
  ASSERT_TRUE(NVTAPI_Initialize()) << lastError();

  // The boot sector: the data area starts behind the reserved sectors and the FATs.
  BYTE boot[512] = {};
  DWORD read = 0;
  const std::uint64_t volumeOffset = kFatStart * 512;
  ASSERT_TRUE(NVTAPI_ReadDiskSectors(disk.diskId(), static_cast<DWORD>(volumeOffset), 0, boot,
                                     sizeof(boot), &read))
      << lastError();
  ASSERT_EQ(boot[510], 0x55);
  ASSERT_EQ(boot[511], 0xAA);
  WORD reserved = 0;
  DWORD fatSectors = 0;
  std::memcpy(&reserved, boot + 0x0E, 2);
  std::memcpy(&fatSectors, boot + 0x24, 4);
  const std::uint64_t dataStart = std::uint64_t{boot[0x10]} * fatSectors + reserved;
  const DWORD sectorsPerCluster = boot[0x0D];
  ASSERT_GT(sectorsPerCluster, 0u);

  std::string fromClusters;
  for (const auto& [from, to] : runs) {
    const std::uint64_t sector = kFatStart + dataStart + (from - 2) * sectorsPerCluster;
    std::string part((to - from + 1) * sectorsPerCluster * 512, '\0');
    ASSERT_TRUE(NVTAPI_ReadDiskSectors(disk.diskId(), static_cast<DWORD>(sector * 512),
                                       static_cast<DWORD>((sector * 512) >> 32), part.data(),
                                       static_cast<DWORD>(part.size()), &read))
        << lastError();
    fromClusters += part;
  }
  ASSERT_GE(fromClusters.size(), content.size());
  EXPECT_TRUE(fromClusters.substr(0, content.size()) == content);

  if (!mounted) {
    // Without FAT in the kernel there is no file to open on the volume.
    std::cout << "note: the kernel mounts no FAT (" << std::strerror(mountError)
              << "): raw reads of a file on it were not tried\n";
  } else {
    const std::u16string path = platform::toUtf16((fat / "DATA.BIN").string());
    const FileHandle file = NVTAPI_CreateFile(path.c_str(), kGenericRead, 7, nullptr, 3, 0, kNoFile);
    ASSERT_NE(file, kNoFile) << lastError();
    std::string raw(content.size() + 512, '\0');
    ASSERT_TRUE(NVTAPI_ReadFileRaw(file, raw.data(), static_cast<DWORD>(raw.size()), &read, nullptr))
        << lastError();
    EXPECT_EQ(read, content.size());
    EXPECT_TRUE(raw.substr(0, read) == content);
    EXPECT_EQ(countOf(lines(log), "request 9000402B 10005"), 0u);
    NVTAPI_CloseFile(file);
    ::umount2(fat.c_str(), MNT_DETACH);
  }
  while (channelUseCount() > 0) NVTAPI_Uninitialize();
}

}  // namespace
}  // namespace vg::engine::nvtapi
