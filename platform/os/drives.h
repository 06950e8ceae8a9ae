// This computer's drives: the mount points of its storage file systems, as Windows drive roots
// stand in the records that list them, with their kind.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/types.h"

namespace vg::platform {

// Kinds of drive (the numbers the drive records carry).
inline constexpr DWORD kDriveUnknown = 0;
inline constexpr DWORD kDriveNoRootDir = 1;  // not the root of a drive
inline constexpr DWORD kDriveRemovable = 2;
inline constexpr DWORD kDriveFixed = 3;
inline constexpr DWORD kDriveRemote = 4;
inline constexpr DWORD kDriveCdrom = 5;
inline constexpr DWORD kDriveRamdisk = 6;

// The longest drive root the drive records hold, in characters (their 20-unit field).
inline constexpr std::size_t kMaxDriveRootLength = 19;

// One line of a mount table (/proc/self/mountinfo), escapes ("\040") undone.
struct MountEntry {
  std::string mountPoint;
  std::string fileSystem;
  std::string source;
  unsigned major = 0;
  unsigned minor = 0;
};

// The entries of a mount table's text; malformed lines are skipped.
std::vector<MountEntry> parseMountTable(std::string_view text);

// The kind of drive a file system type gives; `removable` is the block device's flag.
DWORD driveTypeOfFileSystem(std::string_view fileSystem, bool removable);

// The drives among mount entries, in order: "/" first, then the other folders that hold storage
// file systems (not the kernel's own: proc, sys, cgroup…, nor anything under /proc, /sys, /dev or
// /run), each once, ending in "/", at most kMaxDriveRootLength characters (deeper mounts are
// reached through the drive that holds them).
std::vector<std::string> drivesOf(const std::vector<MountEntry>& mounts);

// This computer's drives (drivesOf the process's mount table; "/" alone when it cannot be read).
std::vector<std::string> logicalDrives();

// The kind of the drive whose root is `root` ("/home/" or "/home"); kDriveNoRootDir when the
// path is no mount point.
DWORD driveType(std::string_view root);

}  // namespace vg::platform
