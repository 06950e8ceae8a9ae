// Loop-device disk images for tests.
// Linux calls: mknod, mount, umount2, geteuid.
#include "testing/loop_disk.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "testing/run_program.h"

namespace vg::testing {
namespace {

namespace fs = std::filesystem;

// Builds a partitioned disk image on a loop device and mounts file systems from it. attach() comes
// first, as it sets the folder and device name the other methods build on; partition() then gives
// a device node that makeFileSystem() can format and mount. attach() and makeFileSystem() return
// an error text, empty on success. The destructor undoes the mounts and the device.
std::string firstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Parses text such as "7:3". A file that cannot be read gives an empty line, and so false.
bool deviceNumbers(const fs::path& devFile, unsigned& major, unsigned& minor) {
  char colon = 0;
  std::istringstream in(firstLine(devFile));
  return static_cast<bool>(in >> major >> colon >> minor) && colon == ':';
}

// Empty when the program ran and ended with 0.
std::string run(const std::string& program, const std::vector<std::string>& args,
                const std::string& input = {}) {
  RunOptions options;
  options.input = input;
  const auto result = runProgram(program, args, options);
  if (result.exitCode == 0) return {};
  return program + " ended with " + std::to_string(result.exitCode) + ": " + result.err;
}

bool onPath(const char* program) {
  for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    if (fs::exists(std::string(folder) + program)) return true;
  }
  return false;
}

}  // namespace

LoopDisk::~LoopDisk() {
  // The newest mount goes first, as it may lie inside an older one. A busy one is detached, which
  // takes it out of the tree at once and completes when its last use ends.
  for (auto it = m_mounts.rbegin(); it != m_mounts.rend(); ++it) {
    if (::umount2(it->c_str(), 0) != 0) ::umount2(it->c_str(), MNT_DETACH);
  }
  // The partitions go before the loop device that carries them; the name is empty when attach()
  // did not get that far.
  if (!m_device.empty()) {
    (void)runProgram("partx", {"-d", m_device});
    (void)runProgram("losetup", {"-d", m_device});
  }
}

std::string LoopDisk::attach(const fs::path& folder, std::uint64_t bytes,
                             const std::string& table) {
  if (::geteuid() != 0) return "loop devices and mounts need root";
  for (const char* program : {"losetup", "partx", "sfdisk"}) {
    if (!onPath(program))
      return std::string(program) + " is missing (scripts/install-deps installs it)";
  }
  m_folder = folder;
  m_image = folder / "disk.img";
  // resize_file needs an existing file, so an empty one is made first.
  std::ofstream(m_image).close();
  std::error_code ec;
  fs::resize_file(m_image, bytes, ec);
  if (ec) return "cannot size the image: " + ec.message();
  if (auto error = run("sfdisk", {"-q", m_image.string()}, table); !error.empty()) return error;
  const auto attached = runProgram("losetup", {"-f", "--show", m_image.string()});
  if (attached.exitCode != 0) return "losetup: " + attached.err;
  // Drops the line end: "/dev/loop0\n" becomes "/dev/loop0", and the name below "loop0".
  m_device = attached.out.substr(0, attached.out.find('\n'));
  m_name = fs::path(m_device).filename().string();
  // Partitions a device of the same number kept from an earlier run go first; then the kernel
  // is told of this table's (partx, as the loop device was attached without a scan).
  (void)runProgram("partx", {"-d", m_device});
  return run("partx", {"-a", m_device});
}

fs::path LoopDisk::partition(int number, std::string& error) {
  const std::string name = m_name + "p" + std::to_string(number);
  unsigned major = 0, minor = 0;
  if (!deviceNumbers(fs::path("/sys/block") / m_name / name / "dev", major, minor)) {
    error = "the kernel has no partition " + name;
    return {};
  }
  const fs::path node = m_folder / name;
  // The node is made in the test's folder from the kernel's numbers, so nothing has to appear in
  // /dev. A node that already exists is reused unchanged.
  if (!fs::exists(node) && ::mknod(node.c_str(), S_IFBLK | 0600, makedev(major, minor)) != 0) {
    error = "mknod " + node.string() + ": " + std::strerror(errno);
    return {};
  }
  return node;
}

std::string LoopDisk::makeFileSystem(const fs::path& device, const std::string& type,
                                     const std::string& name, fs::path& mountPoint) {
  // The type's mkfs must take -q and -F as the ext family does, for quiet and forced; mkfs.vfat,
  // for one, reads -F as a FAT size.
  if (auto error = run("mkfs." + type, {"-q", "-F", device.string()}); !error.empty()) return error;
  mountPoint = m_folder / name;
  fs::create_directories(mountPoint);
  if (::mount(device.c_str(), mountPoint.c_str(), type.c_str(), 0, nullptr) != 0)
    return "mount " + type + ": " + std::strerror(errno);
  // Only a mount that succeeded is recorded for the destructor.
  m_mounts.push_back(mountPoint);
  return {};
}

std::uint32_t LoopDisk::diskId() const {
  unsigned major = 0, minor = 0;
  if (!deviceNumbers(fs::path("/sys/block") / m_name / "dev", major, minor)) return 0;
  // The major number sits above 20 bits of minor: 7:3 gives 7 * 1048576 + 3 = 7340035. Zero means
  // that the numbers could not be read.
  return (static_cast<std::uint32_t>(major) << 20) | (minor & 0xFFFFFu);
}

}  // namespace vg::testing
