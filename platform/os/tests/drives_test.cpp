// Drives from a mount table: parsing, which mounts are drives, and their kinds.
#include "platform/os/drives.h"

#include <gtest/gtest.h>

namespace vg::platform {
namespace {

// Checks drive detection against a fixed mount table, then against the machine running the tests.
// The table mixes ordinary disks with kernel file systems, a network share, an escaped blank, a
// repeated mount point and two malformed rows, so one parse feeds both the field checks and the
// drive list. The second test maps file system names to drive kinds and queries the live root.
constexpr std::string_view kTable =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "23 22 0:5 / /proc rw - proc proc rw\n"
    "24 22 0:21 / /sys rw - sysfs sysfs rw\n"
    "25 22 0:6 / /dev rw - devtmpfs udev rw\n"
    "26 22 0:25 / /run rw - tmpfs tmpfs rw\n"
    "27 26 0:26 / /run/user/0 rw - tmpfs tmpfs rw\n"
    "28 22 8:2 / /home rw shared:2 master:1 - xfs /dev/sda2 rw\n"
    "29 22 0:40 / /mnt/share rw - nfs4 srv:/export rw\n"
    "30 22 8:17 / /media/usb\\040stick rw - vfat /dev/sdb1 rw\n"
    "31 22 0:41 / /tmp rw - tmpfs tmpfs rw\n"
    "32 22 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
    "33 22 8:3 / /srv/a/very/deep/mount/point rw - ext4 /dev/sda3 rw\n"
    "34 22 8:4 / /home rw - ext4 /dev/sda4 rw\n"
    "broken line without fields\n"
    "35 22 x / /bad rw - ext4 /dev/sda5 rw\n";

TEST(Drives, MountTableAndDrives) {
  const auto mounts = parseMountTable(kTable);
  // Of 15 rows, the one without fields and the one whose device is "x" are dropped.
  ASSERT_EQ(mounts.size(), 13u);
  // The table escapes a blank as octal 040, which the parser must decode.
  EXPECT_EQ(mounts[8].mountPoint, "/media/usb stick");
  EXPECT_EQ(mounts[7].fileSystem, "nfs4");
  EXPECT_EQ(mounts[7].source, "srv:/export");
  EXPECT_EQ(mounts[6].major, 8u);
  EXPECT_EQ(mounts[6].minor, 2u);
  // "/" first, kernel and system mounts left out, each folder once, long roots left out.
  EXPECT_EQ(drivesOf(mounts), (std::vector<std::string>{"/", "/home/", "/media/usb stick/",
                                                        "/mnt/share/", "/tmp/"}));
  // Even an empty table yields the root.
  EXPECT_EQ(drivesOf({}), std::vector<std::string>{"/"});
}

TEST(Drives, Kinds) {
  EXPECT_EQ(driveTypeOfFileSystem("ext4", false), kDriveFixed);
  EXPECT_EQ(driveTypeOfFileSystem("vfat", true), kDriveRemovable);
  EXPECT_EQ(driveTypeOfFileSystem("nfs4", false), kDriveRemote);
  EXPECT_EQ(driveTypeOfFileSystem("cifs", false), kDriveRemote);
  EXPECT_EQ(driveTypeOfFileSystem("iso9660", true), kDriveCdrom);
  EXPECT_EQ(driveTypeOfFileSystem("tmpfs", false), kDriveRamdisk);
  EXPECT_EQ(driveTypeOfFileSystem("proc", false), kDriveUnknown);
  // This machine: the root is a drive, a folder below it is not.
  EXPECT_NE(driveType("/"), kDriveNoRootDir);
  EXPECT_EQ(driveType("/proc/self/"), kDriveNoRootDir);
  EXPECT_EQ(driveType("relative"), kDriveNoRootDir);
  EXPECT_EQ(logicalDrives().front(), "/");
}

}  // namespace
}  // namespace vg::platform
