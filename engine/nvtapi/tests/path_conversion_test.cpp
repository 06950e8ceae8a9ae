// NT and DOS paths: both directions by their rules, on a mount table fixture and on this machine's
// mounts (beside findmnt), with guard bytes behind every caller buffer.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>

#include "engine/nvtapi/nvtapi.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::engine::nvtapi {
namespace {

// Converts paths between their NT and DOS or POSIX forms and checks the text, the reported length
// and that nothing is written behind the caller's room. Most NT to DOS tests read a mount table
// written by their fixture, while the local rules get a drive list passed in directly. The last
// tests use the machine's own mounts and random texts, so they depend on the fixture having put
// the mount table setting back.
constexpr char16_t kGuard = 0xFEFE;

// A buffer of `room` characters followed by guard characters that must stay untouched.
struct Guarded {
  // The whole buffer starts as guard characters, with 8 more behind the room. Writes inside the
  // room are free; a changed character from index `room` on means an overrun.
  explicit Guarded(std::size_t room) : room(room), bytes(room + 8, kGuard) {}
  char16_t* data() { return bytes.data(); }
  bool guardsIntact() const {
    for (std::size_t i = room; i < bytes.size(); ++i) {
      if (bytes[i] != kGuard) return false;
    }
    return true;
  }
  // Reads up to the first zero, and the constructor puts none in the buffer. Call it only where
  // the conversion has written a terminator.
  std::u16string text() const { return std::u16string(bytes.data()); }
  std::size_t room;
  std::vector<char16_t> bytes;
};

std::u16string u16(std::string_view text) {
  return platform::toUtf16(text);
}

TEST(Win32PathToNtPath, Rules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\a", "\\??\\C:\\a"},
      {"/home/a", "\\??\\/home/a"},
      {"x", "\\??\\x"},
      {"\\\\?\\C:\\a", "\\??\\C:\\a"},
      {"\\??\\C:\\a", "\\??\\C:\\a"},
      {"\\\\.\\PhysicalDrive0", "\\DosDevices\\PhysicalDrive0"},
      {"\\\\srv\\sh\\a", "\\??\\UNC\\srv\\sh\\a"},
      {"\\device\\harddiskvolume2\\a", "\\device\\harddiskvolume2\\a"},
      {"\\Windows\\a", ""},
  };
  for (const auto& [path, expected] : cases) {
    Guarded out(260);
    const BOOL converted = NVTAPI_Win32PathToNtPath(u16(path).c_str(), out.data(), 260);
    EXPECT_EQ(converted != 0, !expected.empty()) << path;
    // Compared after a failure as well: this direction leaves an empty, terminated text when it
    // refuses a path.
    EXPECT_EQ(out.text(), u16(expected)) << path;
    EXPECT_TRUE(out.guardsIntact());
  }
}

TEST(Win32PathToNtPath, RoomMustExceedThePathBehindThePrefix) {
  // "C:\a" (4 characters) behind "\??\" (4): room 9 takes it, room 8 does not.
  for (const auto& [room, fits] : std::vector<std::pair<DWORD, bool>>{{9, true}, {8, false}, {4, false}, {2, false}, {1, false}}) {
    Guarded out(room);
    EXPECT_EQ(NVTAPI_Win32PathToNtPath(u"C:\\a", out.data(), room) != 0, fits) << room;
    // The ninth place is for the terminator. Even a room of 1 must come back as an empty text, its
    // single place holding the zero.
    EXPECT_EQ(out.text(), fits ? u"\\??\\C:\\a" : u"") << room;
    EXPECT_TRUE(out.guardsIntact()) << room;
  }
}

// Points the conversion at a mount table of its own, so the expected paths do not depend on the
// machine running the test.
class NtPathToDosPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lines have the layout of Linux mountinfo, where "\040" stands for a space.
    // HarddiskVolume1 is a prefix of HarddiskVolume10, and /dev/sdb1 is mounted twice, to test
    // name matching and the choice of the first mount. The temporary stream closes at the end of
    // this statement, so the file is complete before it is used.
    std::ofstream(m_table) << "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                              "23 22 0:5 / /proc rw - proc proc rw\n"
                              "28 22 8:2 / /c rw - ext4 /dev/HarddiskVolume1 rw\n"
                              "29 22 8:3 / /d rw - xfs /dev/HarddiskVolume10 rw\n"
                              "30 22 0:40 / /mnt/x rw - cifs //srv/sh rw\n"
                              "31 22 0:41 / /mnt/n rw - nfs4 nfs1:/export/data rw\n"
                              "32 22 8:4 / /mnt/b\\040c rw - ext4 /dev/sdb1 rw\n"
                              "33 22 8:4 / /srv/again rw - ext4 /dev/sdb1 rw\n";
    setMountTableFile(m_table);
  }
  // The setting outlives the fixture object; HostDrives below needs the machine's own mounts
  // again.
  void TearDown() override { setMountTableFile({}); }

  testing::TempHostRoot m_root;
  // Built from m_root, which therefore has to be declared first.
  std::filesystem::path m_table = m_root.path() / "mountinfo";
};

TEST_F(NtPathToDosPath, RulesOnTheMountTable) {
  const std::string windows = platform::hostRoot().string();
  // A device name must match up to a separator: "\Device\HarddiskVolume10\x" belongs to /d,
  // although HarddiskVolume1 comes earlier in the table. A device with no path behind it is
  // refused. A share found in the table becomes its mount folder, and an unknown one keeps the
  // "\\server" form.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\\??\\C:\\x", "C:\\x"},
      {"\\??\\UNC\\srv\\sh\\a", "srv\\sh\\a"},
      {"\\??\\UNC\\\\\\srv\\a", "srv\\a"},
      {"\\SystemRoot\\system\\drivers\\nvcomm.sys", windows + "/system/drivers/nvcomm.sys"},
      {"\\systemroot\\x", ""},  // not the SystemRoot rule; no drive either
      {"\\Device\\HarddiskVolume10\\x", "/d/x"},
      {"\\Device\\HarddiskVolume1\\x\\y", "/c/x/y"},
      {"\\Device\\HarddiskVolume1", ""},
      {"\\Device\\sda1\\etc\\hosts", "/etc/hosts"},
      {"\\Device\\sdb1\\f", "/mnt/b c/f"},
      {"\\Device\\LanmanRedirector\\srv\\sh\\a", "/mnt/x/a"},
      {"\\Device\\LanmanRedirector\\nfs1\\export\\data\\a", "/mnt/n/a"},
      {"\\Device\\LanmanRedirector\\other\\sh\\a", "\\\\other\\sh\\a"},
      {"\\Device\\Nothing\\x", ""},
      {"relative\\x", ""},
  };
  for (const auto& [nt, expected] : cases) {
    Guarded out(260);
    DWORD length = 260;
    const BOOL converted = NVTAPI_NtPathToDosPath(u16(nt).c_str(), out.data(), &length);
    EXPECT_EQ(converted != 0, !expected.empty()) << nt;
    // The text is read only after success, since a refusal in this direction need not leave a
    // terminator.
    if (converted) {
      EXPECT_EQ(out.text(), u16(expected)) << nt;
      // The length goes in as the room and comes out as the characters written with the
      // terminator: "C:\x" gives 5.
      EXPECT_EQ(length, expected.size() + 1) << nt;
    }
    EXPECT_TRUE(out.guardsIntact()) << nt;

    char narrow[300];
    DWORD narrowLength = sizeof(narrow);
    EXPECT_EQ(NVTAPI_NtPathToDosPathA(nt.c_str(), narrow, &narrowLength) != 0, !expected.empty()) << nt;
    if (!expected.empty()) {
      EXPECT_EQ(std::string(narrow), expected);
      // The narrow call reports its length without the terminator, so the same "C:\x" gives 4
      // here.
      EXPECT_EQ(narrowLength, expected.size());
    }
  }
}

TEST_F(NtPathToDosPath, AResultExactlyTheRoomFailsAndTheSameBufferWorks) {
  // "/c/abc" is 6 characters: a room of 6 fails untouched, 7 takes it.
  Guarded small(6);
  DWORD length = 6;
  EXPECT_FALSE(NVTAPI_NtPathToDosPath(u"\\Device\\HarddiskVolume1\\abc", small.data(), &length));
  // A refusal leaves the length as it was, so a caller cannot learn the needed size from it.
  EXPECT_EQ(length, 6u);
  EXPECT_TRUE(small.guardsIntact());
  Guarded fits(7);
  length = 7;
  EXPECT_TRUE(NVTAPI_NtPathToDosPath(u"\\Device\\HarddiskVolume1\\abc", fits.data(), &length));
  EXPECT_EQ(fits.text(), u"/c/abc");
  EXPECT_EQ(length, 7u);
  EXPECT_TRUE(fits.guardsIntact());

  // Source and target may be the same buffer; here the result is the source without its
  // 4-character prefix.
  char16_t same[64] = u"\\??\\C:\\inplace";
  length = 64;
  EXPECT_TRUE(NVTAPI_NtPathToDosPath(same, same, &length));
  EXPECT_EQ(std::u16string(same), u"C:\\inplace");

  char narrow[7];
  // The stated room decides, not the array's real size of 7: 6 is refused because the terminator
  // has no place.
  DWORD narrowLength = 6;
  EXPECT_FALSE(NVTAPI_NtPathToDosPathA("\\Device\\HarddiskVolume1\\abc", narrow, &narrowLength));
  narrowLength = 7;
  EXPECT_TRUE(NVTAPI_NtPathToDosPathA("\\Device\\HarddiskVolume1\\abc", narrow, &narrowLength));
  EXPECT_EQ(narrowLength, 6u);

  DWORD zero = 0;
  EXPECT_FALSE(NVTAPI_NtPathToDosPath(u"\\??\\C:\\x", same, &zero));
  EXPECT_FALSE(NVTAPI_NtPathToDosPath(u"\\??\\C:\\x", same, nullptr));
  EXPECT_FALSE(NVTAPI_NtPathToDosPath(nullptr, same, &length));
}

TEST_F(NtPathToDosPath, VolumeListHoldsEachBlockDeviceOnceWithItsFirstMount) {
  // Without a buffer the call only counts. Of the eight mounts, proc and the two network shares
  // are left out and the second mount of /dev/sdb1 is not repeated, which leaves 4.
  EXPECT_EQ(NVTAPI_GetVolumeDevices(nullptr, 0), 4);
  std::vector<VolumeDeviceEntry> entries(2);
  EXPECT_EQ(NVTAPI_GetVolumeDevices(entries.data(), 2), 4);  // counted, two stored
  EXPECT_EQ(std::u16string(entries[0].device), u"\\Device\\sda1");
  // The root mount is listed with an empty path, not "/".
  EXPECT_EQ(std::u16string(entries[0].mountPath), u"");
  EXPECT_EQ(std::u16string(entries[1].device), u"\\Device\\HarddiskVolume1");
  EXPECT_EQ(std::u16string(entries[1].mountPath), u"/c");
  // Without the channel nothing is sent.
  EXPECT_EQ(NVTAPI_SendVolumeList(), 0u);
}

// The local rules on the Windows shapes of drives and their device names.
TEST(LocalNtToDos, WindowsDrives) {
  // The dynamic volume's part "Volume1\" is looked for anywhere in a drive's device name: the
  // dynamic drive comes first here, else "\Device\HarddiskVolume1\" would match it.
  const std::vector<std::pair<std::u16string, std::u16string>> drives = {
      {u"E:", u"\\Device\\HarddiskDmVolumes\\PhysicalDmVolumes\\BlockVolume1"},
      {u"C:", u"\\Device\\HarddiskVolume1"},
      {u"D:", u"\\Device\\HarddiskVolume10"},
      {u"X:", u"\\Device\\LanmanRedirector\\;X:00000000000003e7\\srv\\sh"},
      {u"Y:", u"\\Device\\LanmanRedirector\\;Q:00000000000003e7\\srv\\other"},
  };
  // The letter inside a redirector name must be the drive's own. X: carries ";X:" and is used, but
  // Y: carries ";Q:", so its share comes back in the "\\srv" form.
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {u"\\Device\\HarddiskVolume10\\x", u"D:\\x"},
      {u"\\Device\\HarddiskVolume1\\x", u"C:\\x"},
      {u"\\Device\\LanmanRedirector\\srv\\sh\\a", u"X:\\a"},
      {u"\\Device\\LanmanRedirector\\srv\\other\\a", u"\\\\srv\\other\\a"},
      {u"\\Device\\HarddiskDmVolumes\\PhysicalDmVolumes\\BlockVolume1\\f", u"E:\\f"},
      {u"\\Device\\HarddiskDmVolumes\\PhysicalDmVolumes\\BlockVolume9\\f", u""},
      {u"\\Device\\HarddiskDmVolumes\\PhysicalDmVolumes\\BlockVolume1", u""},
  };
  for (const auto& [nt, expected] : cases) {
    std::u16string out;
    EXPECT_EQ(localNtToDos(nt, drives, out), !expected.empty()) << platform::toUtf8(nt);
    EXPECT_EQ(out, expected) << platform::toUtf8(nt);
  }
  // A result of 260 characters or more does not fit the work buffer.
  std::u16string out;
  EXPECT_FALSE(localNtToDos(u"\\??\\" + std::u16string(260, u'a'), drives, out));
  EXPECT_TRUE(localNtToDos(u"\\??\\" + std::u16string(259, u'a'), drives, out));
}

TEST(HostDrives, SameSourcesAndTargetsAsFindmntAndConvertedBothWays) {
  // The -v option keeps findmnt from adding a "[/dir]" part to the source of bind mounts, so
  // sources compare as plain text. The target is printed first, and each line is split at its
  // first tab.
  const auto listed = testing::runPython(
      "import json, subprocess\n"
      "out = subprocess.run(['findmnt', '-J', '-l', '-v', '-o', 'SOURCE,TARGET'],"
      " capture_output=True, check=True).stdout\n"
      "for fs in json.loads(out)['filesystems']:\n"
      "    print(fs['target'] + '\\t' + (fs['source'] or ''))\n",
      {});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  std::map<std::string, std::string> sourceOfTarget;  // the last mount on a folder is the visible one
  for (const auto& line : testing::outputLines(listed.out)) {
    const auto tab = line.find('\t');
    sourceOfTarget[line.substr(0, tab)] = line.substr(tab + 1);
  }
  const auto drives = hostDrives();
  ASSERT_FALSE(drives.empty());
  for (const auto& drive : drives) {
    // Checked in one direction only: each drive must be a mount findmnt knows, but findmnt may
    // list mounts that are no drive.
    ASSERT_TRUE(sourceOfTarget.count(drive.mountPoint)) << drive.mountPoint;
    EXPECT_EQ(drive.source, sourceOfTarget[drive.mountPoint]) << drive.mountPoint;

    // The first drive of a device is the one its NT paths come back to.
    const DriveDevice* owner = nullptr;
    // The list contains the drive itself, so an owner is always found.
    for (const auto& other : drives) {
      if (other.device == drive.device) {
        owner = &other;
        break;
      }
    }
    const std::u16string nt = drive.device + u"\\probe\\file";
    char16_t dos[600];
    DWORD length = 600;
    ASSERT_TRUE(NVTAPI_NtPathToDosPath(nt.c_str(), dos, &length)) << platform::toUtf8(nt);
    // With a device mounted twice, the path comes back under the first mount, which may differ
    // from this drive's own.
    EXPECT_EQ(std::u16string(dos), owner->drive + u"/probe/file");

    char16_t back[600];
    const std::u16string posix = drive.drive + u"/probe/file";
    ASSERT_TRUE(NVTAPI_Win32PathToNtPath(posix.c_str(), back, 600));
    DWORD backLength = 600;
    ASSERT_TRUE(NVTAPI_NtPathToDosPath(back, back, &backLength));
    EXPECT_EQ(std::u16string(back), posix);
  }
}

TEST(PathConversion, RandomTextsNeverWritePastTheRoom) {
  // A fixed seed gives the same texts in every run, so a failure can be repeated.
  std::mt19937 random(87);
  const std::u16string alphabet = u"\\/?.:;UNCDevice HarddiskVolume1LanmanRedirectorSystemRoot\u00e9";
  for (int round = 0; round < 3000; ++round) {
    std::u16string text;
    const std::size_t size = random() % 300;
    for (std::size_t i = 0; i < size; ++i) text += alphabet[random() % alphabet.size()];
    // Random characters would hardly ever spell a device name, so every third text gets one in
    // front to reach the code behind that match.
    if (round % 3 == 0) text.insert(0, u"\\Device\\HarddiskVolume1\\");
    // The room can be 0, and then the buffer is nothing but guards. The results are ignored, as
    // only writes past the room matter here.
    const DWORD room = random() % 280;
    Guarded out(room);
    (void)NVTAPI_Win32PathToNtPath(text.c_str(), out.data(), room);
    EXPECT_TRUE(out.guardsIntact());
    Guarded dos(room);
    DWORD length = room;
    (void)NVTAPI_NtPathToDosPath(text.c_str(), dos.data(), &length);
    EXPECT_TRUE(dos.guardsIntact());
  }
}

}  // namespace
}  // namespace vg::engine::nvtapi
