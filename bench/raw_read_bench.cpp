// Raw file reads (root): NVTAPI_ReadFileRaw of a 100 MB file on an ext4 partition of a loop-device
// image, in 1 MiB calls through vgcommd, beside dd reading the same extents' bytes from the loop
// device, in the same run. Both read the device past its cache (the driver reads disks directly,
// so that a disk's cached blocks never stand in for what the file systems wrote since; dd with
// iflag=direct), each request from the loop device's backing file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/nvtapi/disk_access.h"
#include "engine/nvtapi/nvtapi.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "testing/child_program.h"
#include "testing/loop_disk.h"
#include "testing/run_program.h"

namespace {

namespace fs = std::filesystem;
namespace nv = vg::engine::nvtapi;

// The image leaves room for the 100 MiB file beside the partition table and the file system's own
// data.
constexpr std::uint64_t kImageBytes = 256ull << 20;
constexpr std::size_t kFileBytes = 100u << 20;
// The partition's first byte on the disk, 1,048,576. It has to agree with the start=2048 given to
// the disk's partitioning below, or dd would read other bytes than the file's.
constexpr std::uint64_t kPartitionStart = 2048 * 512;
constexpr vg::DWORD kCallBytes = 1u << 20;

// Prepares the disk, the file and the driver once for both benchmarks. Each step runs only if the
// earlier ones succeeded, and an empty error text is the sign that the site can be used.
struct RawReadSite {
  RawReadSite() {
    const char* root = std::getenv("VIGILOR_ROOT");
    folder = fs::path(root ? root : "/tmp") / "raw-read-bench";
    fs::create_directories(folder);
    error = disk.attach(folder, kImageBytes, "label: dos\nstart=2048, type=83\n");
    if (!error.empty()) return;
    const fs::path partition = disk.partition(1, error);
    if (!error.empty()) return;
    error = disk.makeFileSystem(partition, "ext4", "ext", mount);
    if (!error.empty()) return;
    file = mount / "data.bin";
    {
      // The fixed seed gives the same contents in every run. One block is 131,072 words of 8
      // bytes, and 100 blocks make up the file.
      std::mt19937_64 generator(11);
      std::vector<std::uint64_t> block(kCallBytes / 8);
      std::ofstream out(file, std::ios::binary);
      for (std::size_t done = 0; done < kFileBytes; done += kCallBytes) {
        for (auto& word : block) word = generator();
        out.write(reinterpret_cast<const char*>(block.data()), kCallBytes);
      }
    }
    ::sync();
    // The sync above comes first because both readers go to the device beneath the file system and
    // would miss data still waiting in memory.
    if (!readExtents()) return;
    driver.emplace("vgcommd", std::vector<std::string>{});
    // The library is started only once the program's socket is there, since a child that has just
    // been launched may not be serving yet.
    if (!driver->waitForLocalSocket(vg::platform::runDir() / "devices" / "NVCOMM")) {
      error = "vgcommd does not serve";
      return;
    }
    if (!nv::NVTAPI_Initialize()) error = "the driver library does not start";
  }
  // The library is shut down while the program it talks to still runs. The disk is released after
  // both, with the members.
  ~RawReadSite() {
    nv::NVTAPI_Uninitialize();
    driver.reset();
  }

  // The file's extents as disk byte ranges (what dd reads).
  bool readExtents() {
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
      error = "cannot open the file";
      return false;
    }
    // Room for the request header and 512 extents. The vector is zeroed, so the mapping starts at
    // offset 0 and, with the length set below, covers the whole file.
    std::vector<char> request(sizeof(fiemap) + 512 * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(request.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    // Makes the kernel write the file out before mapping it, so that blocks not yet allocated get
    // their place on the disk.
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 512;
    const bool mapped = ::ioctl(descriptor, FS_IOC_FIEMAP, map) == 0;
    ::close(descriptor);
    if (!mapped || map->fm_mapped_extents == 0) {
      error = "no extents";
      return false;
    }
    // The kernel gives positions within the partition, while dd reads the whole disk, so the
    // partition's start is added: 33 MiB in the partition becomes 34 MiB on the disk.
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i)
      extents.emplace_back(kPartitionStart + map->fm_extents[i].fe_physical,
                           map->fm_extents[i].fe_length);
    return true;
  }

  fs::path folder;
  vg::testing::LoopDisk disk;
  fs::path mount;
  fs::path file;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
  std::optional<vg::testing::ChildProgram> driver;
  std::string error;
};

// Built on the first call and shared, so both benchmarks read the same file at the same place; it
// is destroyed at the program's exit.
RawReadSite& site() {
  static RawReadSite instance;
  return instance;
}

void BM_ReadFileRaw(benchmark::State& state) {
  auto& s = site();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  const std::u16string path = vg::platform::toUtf16(s.file.string());
  const nv::FileHandle file =
      nv::NVTAPI_CreateFile(path.c_str(), 0x80000000u, 7, nullptr, 3, 0, nv::kNoFile);
  if (file == nv::kNoFile) return state.SkipWithError("cannot open the file through the driver");
  std::vector<char> buffer(kCallBytes);
  for (auto _ : state) {
    // The previous pass left the position at the end of the file, where the next read would find
    // nothing.
    if (!nv::NVTAPI_SetFilePointerEx(file, 0, 0, nullptr, 0))
      return state.SkipWithError("seek failed");
    std::size_t total = 0;
    vg::DWORD read = 0;
    // Both a failed call and one that reads 0 bytes end the loop, so the total compared below is
    // what tells a complete read from a broken one. Full calls would make 100 reads before the
    // end.
    while (nv::NVTAPI_ReadFileRaw(file, buffer.data(), kCallBytes, &read, nullptr) && read > 0)
      total += read;
    if (total != kFileBytes) return state.SkipWithError("short raw read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
  nv::NVTAPI_CloseFile(file);
}

void BM_DdSameExtents(benchmark::State& state) {
  auto& s = site();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  for (auto _ : state) {
    // One dd process per extent, so a fragmented file adds process starts to the measured time.
    // The flags make skip and count mean bytes instead of 1 MiB blocks.
    for (const auto& [offset, length] : s.extents) {
      const auto run = vg::testing::runProgram(
          "dd",
          {"if=" + s.disk.device(), "of=/dev/null", "bs=1M", "iflag=direct,skip_bytes,count_bytes",
           "skip=" + std::to_string(offset), "count=" + std::to_string(length), "status=none"});
      if (run.exitCode != 0) return state.SkipWithError("dd failed");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

// Wall time is used because the reading is done by other processes, whose processor time would not
// show up in this one.
BENCHMARK(BM_ReadFileRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DdSameExtents)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
