// A disk image on a loop device for tests and benchmarks (root): a partition table written by
// sfdisk, the kernel's partitions as block devices (device nodes made in the test's folder), file
// systems made and mounted there. Everything is unmounted and detached again on destruction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vg::testing {

class LoopDisk {
 public:
  LoopDisk() = default;
  ~LoopDisk();
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;

  // Makes "disk.img" of `bytes` in `folder` with the sfdisk script's table and attaches it. Each
  // returns an empty text on success, else what failed (root, losetup or sfdisk missing included:
  // a test fails on it, it never skips).
  std::string attach(const std::filesystem::path& folder, std::uint64_t bytes,
                     const std::string& table);
  // The node of partition `number` (in the folder), empty with `error` set when there is none.
  std::filesystem::path partition(int number, std::string& error);
  // mkfs.<type> on the device, then a mount on <folder>/<name>.
  std::string makeFileSystem(const std::filesystem::path& device, const std::string& type,
                             const std::string& name, std::filesystem::path& mountPoint);

  // The disk's device number as the communication driver's disk table writes it.
  std::uint32_t diskId() const;
  const std::filesystem::path& image() const { return m_image; }
  const std::string& device() const { return m_device; }

 private:
  std::filesystem::path m_folder;
  std::filesystem::path m_image;
  std::string m_device;  // "/dev/loopN"
  std::string m_name;    // "loopN"
  std::vector<std::filesystem::path> m_mounts;
};

}  // namespace vg::testing
