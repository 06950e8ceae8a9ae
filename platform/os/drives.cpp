// Drives from the mount table.
// Linux implementation: /proc/self/mountinfo, the block device's "removable" flag in /sys.
#include "platform/os/drives.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace vg::platform {
namespace {

// Undoes the mount table's octal escapes of blanks, tabs, line ends and backslashes.
std::string unescape(std::string_view field) {
  // A backslash not followed by three octal digits is copied as it stands, so a broken escape
  // never drops text.
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() &&
        octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
      // The three digits form one byte: "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0')));
      // Skips the digits only; the loop's own step passes the backslash.
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

// The fields are views into the line, so its text must outlive them. Runs of blanks give no empty
// fields, which keeps the field numbers in parseMountTable steady.
std::vector<std::string_view> splitBlanks(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start < line.size()) {
    while (start < line.size() && line[start] == ' ') ++start;
    if (start >= line.size()) break;
    std::size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(start, end - start));
    start = end;
  }
  return fields;
}

// Types listed here are left out by drivesOf and reported as kDriveUnknown by
// driveTypeOfFileSystem, so an addition changes both answers.
bool isKernelFileSystem(std::string_view type) {
  static const std::set<std::string_view> kKernel{
      "proc",     "sysfs",       "devtmpfs", "devpts",     "cgroup",   "cgroup2",  "securityfs",
      "pstore",   "bpf",         "tracefs",  "debugfs",    "mqueue",   "hugetlbfs", "fusectl",
      "configfs", "autofs",      "binfmt_misc", "efivarfs", "nsfs",    "rpc_pipefs", "selinuxfs",
      "squashfs", "fuse.gvfsd-fuse", "fuse.portal"};
  return kKernel.count(type) != 0;
}

bool underSystemFolder(std::string_view path) {
  for (std::string_view folder : {"/proc", "/sys", "/dev", "/run"}) {
    // The character after the prefix must be a slash: "/dev" and "/dev/shm" count as below "/dev",
    // "/devices" does not.
    if (path == folder ||
        (path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
         path[folder.size()] == '/'))
      return true;
  }
  return false;
}

bool isFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// When the table cannot be opened the text stays empty and so does the result; callers then fall
// back to "/" alone.
std::vector<MountEntry> readMountTable() {
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  return parseMountTable(text.str());
}

bool isRemovable(unsigned major, unsigned minor) {
  // Major number 0 marks mounts without a block device, such as tmpfs or network ones, so there is
  // no flag to read.
  if (major == 0) return false;
  const std::string device = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
  // A whole disk has the flag in its own folder. A partition's folder has none but lies inside its
  // disk's folder, so the second try goes one level up, after the link in /sys/dev/block is
  // resolved.
  for (const char* flag : {"/removable", "/../removable"}) {
    std::ifstream in(device + flag);
    int value = 0;
    if (in >> value) return value == 1;
  }
  return false;
}

// A lone "/" is kept, and an empty root stays empty, which driveType rejects.
std::string withoutTrailingSlash(std::string_view root) {
  std::string path(root);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::vector<MountEntry> parseMountTable(std::string_view text) {
  std::vector<MountEntry> entries;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const auto fields = splitBlanks(text.substr(start, end - start));
    // For a last line without a line end this goes one past the size, which still ends the loop.
    start = end + 1;
    // id parent major:minor root mount-point options [optional…] - type source super-options
    const auto separator = std::find(fields.begin(), fields.end(), std::string_view("-"));
    // The number of optional fields varies, so the type and source are found from the "-". "29 1
    // 8:2 / /home rw shared:5 - ext4 /dev/sda2 rw" has it at index 7 with four fields from there
    // on. Without a "-" the last test fails, so separator[1] and separator[2] below are always in
    // range.
    if (fields.size() < 7 || separator - fields.begin() < 6 || fields.end() - separator < 3)
      continue;
    MountEntry entry;
    const auto device = fields[2];
    const auto colon = device.find(':');
    if (colon == std::string_view::npos) continue;
    // std::stoul throws on text that is no number or is out of range; catching it here costs one
    // line, not the whole table.
    try {
      entry.major = static_cast<unsigned>(std::stoul(std::string(device.substr(0, colon))));
      entry.minor = static_cast<unsigned>(std::stoul(std::string(device.substr(colon + 1))));
    } catch (...) {
      continue;
    }
    entry.mountPoint = unescape(fields[4]);
    entry.fileSystem = unescape(separator[1]);
    entry.source = unescape(separator[2]);
    if (entry.mountPoint.empty() || entry.mountPoint[0] != '/') continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

DWORD driveTypeOfFileSystem(std::string_view fileSystem, bool removable) {
  static const std::set<std::string_view> kRemote{"nfs",  "nfs4",      "cifs",   "smb3",
                                                  "smbfs", "9p",       "ceph",   "glusterfs",
                                                  "afs",  "fuse.sshfs", "ncpfs", "davfs"};
  // The order decides: a disc file system is a CD-ROM drive even on a removable device, and the
  // flag counts only for types that none of the sets or comparisons claim.
  if (kRemote.count(fileSystem) != 0) return kDriveRemote;
  if (fileSystem == "iso9660" || fileSystem == "udf") return kDriveCdrom;
  if (fileSystem == "tmpfs" || fileSystem == "ramfs") return kDriveRamdisk;
  if (isKernelFileSystem(fileSystem)) return kDriveUnknown;
  return removable ? kDriveRemovable : kDriveFixed;
}

std::vector<std::string> drivesOf(const std::vector<MountEntry>& mounts) {
  std::vector<std::string> drives{"/"};
  // "/" is listed in advance, so the mount table's own entry for it is dropped as a duplicate.
  std::set<std::string> seen{"/"};
  std::vector<std::string> others;
  for (const auto& mount : mounts) {
    const std::string& path = mount.mountPoint;
    if (isKernelFileSystem(mount.fileSystem) || underSystemFolder(path)) continue;
    std::string root = path == "/" ? path : path + "/";
    // The length counts bytes with the added slash: an 18-byte path gives 19 and stays, a 19-byte
    // path gives 20 and is left out.
    if (root.size() > kMaxDriveRootLength || !seen.insert(root).second) continue;
    others.push_back(std::move(root));
  }
  // Only the others are sorted, so "/" stays first; logicalDrives relies on that when it starts
  // its filter at the second element.
  std::sort(others.begin(), others.end());
  drives.insert(drives.end(), others.begin(), others.end());
  return drives;
}

std::vector<std::string> logicalDrives() {
  auto drives = drivesOf(readMountTable());
  // Bind mounts of single files (a container's /etc/hosts) are no drives.
  drives.erase(std::remove_if(drives.begin() + 1, drives.end(),
                              [](const std::string& root) { return !isFolder(root); }),
               drives.end());
  return drives;
}

DWORD driveType(std::string_view root) {
  // Mount points stand in the table without a trailing slash, so "/home/" must become "/home" to
  // be found.
  const std::string path = withoutTrailingSlash(root);
  if (path.empty() || path[0] != '/') return kDriveNoRootDir;
  const auto mounts = readMountTable();
  // The last mount on a folder is the one in force.
  for (auto mount = mounts.rbegin(); mount != mounts.rend(); ++mount) {
    if (mount->mountPoint != path) continue;
    // The filters of drivesOf do not apply here: "/proc" gets kDriveUnknown, though it is never
    // listed as a drive.
    return driveTypeOfFileSystem(mount->fileSystem, isRemovable(mount->major, mount->minor));
  }
  // Reached when the table has no entry for "/" or could not be read; drivesOf lists "/" in that
  // case too, so it needs a kind.
  if (path == "/") return kDriveFixed;
  return kDriveNoRootDir;
}

}  // namespace vg::platform
