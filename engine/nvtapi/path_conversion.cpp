// NT and DOS paths: the conversions both ways, the drives of this host with their NT device names
// (the mount table), and the volume list handed to the driver.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "engine/nvtapi/nvtapi.h"
#include "filterdriver/device_client.h"
#include "platform/core/error.h"
#include "platform/os/drives.h"

namespace vg::engine::nvtapi {
namespace {

using namespace filterdriver::comm;

// Counts the terminator: a converted path may have at most 259 characters.
constexpr std::size_t kWorkChars = 260;

constexpr std::u16string_view kNtPrefix = u"\\??\\";
// Begins with kNtPrefix, so it has to be tested before it, or a UNC path would be taken for a
// plain one.
constexpr std::u16string_view kNtUncPrefix = u"\\??\\UNC\\";
constexpr std::u16string_view kLongPrefix = u"\\\\?\\";
constexpr std::u16string_view kDevicePrefix = u"\\\\.\\";
constexpr std::u16string_view kDosDevices = u"\\DosDevices\\";
constexpr std::u16string_view kHarddisk = u"\\Device\\Harddisk";
constexpr std::u16string_view kSystemRoot = u"\\SystemRoot\\";
constexpr std::u16string_view kRedirector = u"\\Device\\LanmanRedirector\\";
constexpr std::u16string_view kMappedRedirector = u"\\Device\\LanmanRedirector\\;";
constexpr std::u16string_view kDynamicBlock = u"\\Device\\HarddiskDmVolumes\\PhysicalDmVolumes\\Block";
// The prefixes are cut off by these lengths, so a backslash lost in the escaping is caught at
// compile time.
static_assert(kNtUncPrefix.size() == 8 && kDosDevices.size() == 12 && kRedirector.size() == 25 &&
              kMappedRedirector.size() == 26 && kDynamicBlock.size() == 49);

// Guards g_mountTableFile. It is held while the name is copied, not while the file is read.
std::mutex g_mountMutex;
std::filesystem::path g_mountTableFile;

// Folds the ASCII letters A to Z; other characters must match exactly.
bool startsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char16_t a = text[i];
    char16_t b = prefix[i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b - u'A' + u'a');
    if (a != b) return false;
  }
  return true;
}

// A drive that is a mount point of this host takes the rest of an NT path with "/" separators.
std::u16string joinDrive(std::u16string_view drive, std::u16string_view rest) {
  std::u16string result(drive);
  // An empty drive stands for the root mount: "" with "\etc\hosts" gives "/etc/hosts", while "C:"
  // with "\a\b" stays "C:\a\b".
  const bool posix = drive.empty() || drive.front() == u'/';
  for (char16_t c : rest) result += (posix && c == u'\\') ? u'/' : c;
  return result;
}

using DrivePairs = std::vector<std::pair<std::u16string, std::u16string>>;

// Built anew from the mount table on each call, so mounts made or removed meanwhile are seen.
DrivePairs drivePairs() {
  DrivePairs pairs;
  for (const auto& drive : hostDrives()) pairs.emplace_back(drive.drive, drive.device);
  return pairs;
}

std::u16string slashesToBackslashes(std::string_view text) {
  std::u16string out = platform::toUtf16(text);
  std::replace(out.begin(), out.end(), u'/', u'\\');
  return out;
}

// A file that cannot be opened gives an empty text, not an error.
std::string readMountTable() {
  std::filesystem::path file;
  {
    std::lock_guard lock(g_mountMutex);
    file = g_mountTableFile.empty() ? "/proc/self/mountinfo" : g_mountTableFile;
  }
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// Replaces the source of the mount table for later calls; an empty path brings back
// /proc/self/mountinfo.
void setMountTableFile(const std::filesystem::path& file) {
  std::lock_guard lock(g_mountMutex);
  g_mountTableFile = file;
}

// Builds the device name that localNtToDos later looks for at the start of an NT path.
// "//srv/share" on cifs becomes "\Device\LanmanRedirector\srv\share", and "/dev/sda1" becomes
// "\Device\sda1".
std::u16string deviceNameOfSource(std::string_view source, std::string_view fileSystem) {
  const bool smb = fileSystem == "cifs" || fileSystem == "smb3" || fileSystem == "smbfs";
  const bool nfs = fileSystem == "nfs" || fileSystem == "nfs4";
  if (smb) {
    while (!source.empty() && (source.front() == '/' || source.front() == '\\'))
      source.remove_prefix(1);
    return std::u16string(kRedirector) + slashesToBackslashes(source);
  }
  if (nfs) {
    // host:/export/path → srv\export\path
    const auto colon = source.find(':');
    // An NFS source without a colon falls through and is named like a local device.
    if (colon != std::string_view::npos) {
      std::string_view path = source.substr(colon + 1);
      while (!path.empty() && path.front() == '/') path.remove_prefix(1);
      std::u16string name = std::u16string(kRedirector) + platform::toUtf16(source.substr(0, colon));
      // For an export of the server's root ("host:/") no backslash is added, so the name ends with
      // the host. Device names must not end in a backslash, because localNtToDos expects it as the
      // next character of the path.
      if (!path.empty()) name += u"\\" + slashesToBackslashes(path);
      return name;
    }
  }
  if (source.starts_with("/dev/")) source.remove_prefix(5);
  while (!source.empty() && source.front() == '/') source.remove_prefix(1);
  // An empty source still needs a name: it becomes "\Device\none".
  if (source.empty()) source = "none";
  return u"\\Device\\" + slashesToBackslashes(source);
}

std::vector<DriveDevice> hostDrives() {
  const auto mounts = platform::parseMountTable(readMountTable());
  std::vector<DriveDevice> drives;
  for (const auto& root : platform::drivesOf(mounts)) {
    // The visible mount of a folder is the last one made on it.
    std::string mountPoint = root.size() > 1 && root.back() == '/' ? root.substr(0, root.size() - 1) : root;
    const platform::MountEntry* entry = nullptr;
    // The loop runs to the end on purpose: the last match is the one that counts.
    for (const auto& mount : mounts) {
      if (mount.mountPoint == mountPoint) entry = &mount;
    }
    if (!entry) continue;
    DriveDevice drive;
    drive.source = entry->source;
    drive.mountPoint = entry->mountPoint;
    drive.fileSystem = entry->fileSystem;
    // The root is stored as an empty drive, so that joining it with "\etc" gives "/etc" and not
    // "//etc".
    drive.drive = platform::toUtf16(mountPoint == "/" ? std::string() : mountPoint);
    drive.device = deviceNameOfSource(entry->source, entry->fileSystem);
    drives.push_back(std::move(drive));
  }
  return drives;
}

// Tries the fixed prefixes first, then the devices in `drives`, and last the redirector without a
// drive. It works without the driver. On failure it returns false with `out` empty. The
// comparisons are case-sensitive.
bool localNtToDos(std::u16string_view nt, const DrivePairs& drives, std::u16string& out) {
  out.clear();
  std::u16string result;
  if (nt.starts_with(kSystemRoot)) {
    // One character less than the prefix is cut, so the rest keeps its leading backslash as the
    // separator.
    result = joinDrive(platform::toUtf16(windowsDirectory().string()), nt.substr(kSystemRoot.size() - 1));
  } else if (nt.starts_with(kNtUncPrefix)) {
    std::u16string_view rest = nt.substr(kNtUncPrefix.size());
    while (!rest.empty() && rest.front() == u'\\') rest.remove_prefix(1);
    result = rest;
  } else if (nt.starts_with(kNtPrefix)) {
    result = nt.substr(kNtPrefix.size());
  } else if (nt.starts_with(kDynamicBlock)) {
    const std::u16string_view searched = nt.substr(0, std::min<std::size_t>(nt.size(), kWorkChars - 1));
    const auto slash = searched.find(u'\\', kDynamicBlock.size());
    if (slash == std::u16string_view::npos) return false;
    // Includes the closing backslash, so that "Volume3\" is not found in a device that ends in
    // "Volume31".
    const std::u16string_view volume = nt.substr(kDynamicBlock.size(), slash + 1 - kDynamicBlock.size());
    bool found = false;
    for (const auto& [drive, device] : drives) {
      const std::u16string withSlash = device + u"\\";
      if (withSlash.find(volume) != std::u16string::npos) {
        result = joinDrive(drive, nt.substr(slash));
        found = true;
        break;
      }
    }
    if (!found) return false;
  } else {
    bool found = false;
    for (const auto& [drive, deviceName] : drives) {
      // A copy, because the mapped form is shortened below and the list must stay as it is.
      std::u16string device = deviceName;
      if (device.size() >= kWorkChars) continue;
      if (device.starts_with(kMappedRedirector)) {
        // A mapped network drive: "\Device\LanmanRedirector\;X:0000000000012345\srv\share" reads
        // "\Device\LanmanRedirector\srv\share" when X: is this drive.
        std::u16string letter = drive;
        // The drive may come with or without its colon; the device name has it.
        if (letter.empty() || letter.back() != u':') letter += u':';
        if (std::u16string_view(device).substr(kMappedRedirector.size(), letter.size()) == letter) {
          const auto slash = device.find(u'\\', kMappedRedirector.size());
          if (slash == std::u16string::npos) continue;
          device.erase(kRedirector.size(), slash + 1 - kRedirector.size());
        }
      }
      // The next character must be a backslash, so "\Device\sda1" does not claim
      // "\Device\sda10\x". A path that is just the device name matches nothing. The first device
      // that fits wins.
      if (nt.size() > device.size() && nt.starts_with(device) && nt[device.size()] == u'\\') {
        result = joinDrive(drive, nt.substr(device.size()));
        found = true;
        break;
      }
    }
    if (!found) {
      if (!nt.starts_with(kRedirector)) return false;
      // A share that is not mounted here still has a UNC form:
      // "\Device\LanmanRedirector\srv\share\f" becomes "\\srv\share\f".
      result = u"\\\\" + std::u16string(nt.substr(kRedirector.size()));
    }
  }
  if (result.size() >= kWorkChars) return false;
  out = std::move(result);
  return true;
}

BOOL NVTAPI_Win32PathToNtPath(const char16_t* path, char16_t* out, DWORD capacity) {
  if (!path || !out || capacity == 0) return 0;
  std::u16string_view text(path);
  std::u16string_view prefix;
  std::u16string_view rest;
  if (text.empty() || text.front() != u'\\') {
    prefix = kNtPrefix;
    rest = text;
  } else if (startsWithNoCase(text, kLongPrefix)) {
    prefix = kNtPrefix;
    rest = text.substr(4);
  } else if (startsWithNoCase(text, kNtPrefix)) {
    rest = text;
  } else if (startsWithNoCase(text, kDevicePrefix)) {
    prefix = kDosDevices;
    rest = text.substr(4);
  } else if (text.size() >= 2 && text[1] == u'\\') {
    prefix = kNtUncPrefix;
    rest = text.substr(2);
  } else if (startsWithNoCase(text, kHarddisk)) {
    rest = text;
  } else {
    out[0] = 0;
    return 0;
  }
  // The whole input must be shorter than the room left behind the prefix (never written past).
  if (capacity <= prefix.size() || text.size() >= capacity - prefix.size()) {
    out[0] = 0;
    return 0;
  }
  std::copy(prefix.begin(), prefix.end(), out);
  std::copy(rest.begin(), rest.end(), out + prefix.size());
  out[prefix.size() + rest.size()] = 0;
  return 1;
}

// Asks the driver first and converts locally when the channel is closed, the request fails or its
// answer is unusable. `length` is the room in characters on entry and the length with the
// terminator on success. On failure neither `out` nor `length` is changed.
BOOL NVTAPI_NtPathToDosPath(const char16_t* ntPath, char16_t* out, DWORD* length) {
  if (!ntPath || ntPath[0] != u'\\' || !length || *length == 0 || !out) return 0;
  const std::u16string nt(ntPath);
  if (const auto device = channelDevice()) {
    BYTE block[kProcessBlockSize] = {};
    const DWORD code = kRequestNtPathToDos;
    std::memcpy(block, &code, 4);
    DWORD room = *length;
    // The driver writes into a buffer of our own, so an answer that is refused leaves the caller's
    // text untouched.
    std::vector<char16_t> answer(room, 0);
    const RequestArea areas[] = {
        {kProcessPathOffset, const_cast<char16_t*>(nt.c_str()), static_cast<DWORD>((nt.size() + 1) * 2),
         filterdriver::PointerKind::BufferIn},
        {kProcessResultOffset, answer.data(), room * 2, filterdriver::PointerKind::BufferOut},
        {kProcessLengthOffset, &room, sizeof(room), filterdriver::PointerKind::BufferInOut},
    };
    DWORD returned = 0;
    DWORD status = 0;
    if (SendDriverRequest(device.get(), kProcessChannel, block, sizeof(block), &returned, areas)) {
      std::memcpy(&status, block + 4, 4);
      // The returned length drives both the copy and the index of the terminator, so it must lie
      // between 1 and the caller's room.
      if (!statusNegative(status) && room >= 1 && room <= *length) {
        std::copy(answer.begin(), answer.begin() + room, out);
        out[room - 1] = 0;
        *length = room;
        return 1;
      }
    }
  }
  std::u16string result;
  if (!localNtToDos(nt, drivePairs(), result)) return 0;
  // One more place is needed for the terminator: "C:\a" needs a room of 5 and returns 5.
  if (result.size() >= *length) return 0;
  std::copy(result.begin(), result.end(), out);
  out[result.size()] = 0;
  *length = static_cast<DWORD>(result.size() + 1);
  return 1;
}

// Converts locally and does not ask the driver. The length comes back without the terminator,
// unlike the wide form: "C:\a" returns 4 here and 5 there. The limits count UTF-8 bytes, not
// characters.
BOOL NVTAPI_NtPathToDosPathA(const char* ntPath, char* out, DWORD* length) {
  if (!ntPath || ntPath[0] != '\\' || !length || *length == 0 || !out) return 0;
  std::u16string result;
  if (!localNtToDos(platform::toUtf16(ntPath), drivePairs(), result)) return 0;
  const std::string narrow = platform::toUtf8(result);
  if (narrow.size() >= kWorkChars || narrow.size() >= *length) return 0;
  std::memcpy(out, narrow.c_str(), narrow.size() + 1);
  *length = static_cast<DWORD>(narrow.size());
  return 1;
}

// Returns the number of volumes even when `entries` is null or too small, so a first call can size
// the list; what exceeds `capacity` is counted but not written. A name or path that does not fit
// its field with a terminator gives -1 for the whole call.
LONG NVTAPI_GetVolumeDevices(VolumeDeviceEntry* entries, DWORD capacity) {
  // The volumes: the block devices among the mounts, each with its first mount path.
  const auto mounts = platform::parseMountTable(readMountTable());
  std::vector<std::string> seen;
  LONG count = 0;
  for (const auto& mount : mounts) {
    if (!mount.source.starts_with("/dev/")) continue;
    if (std::find(seen.begin(), seen.end(), mount.source) != seen.end()) continue;
    seen.push_back(mount.source);
    const std::u16string device = deviceNameOfSource(mount.source, mount.fileSystem);
    const std::u16string path =
        platform::toUtf16(mount.mountPoint == "/" ? std::string() : mount.mountPoint);
    if (path.size() >= 260 || device.size() >= 260) return -1;
    if (entries && static_cast<DWORD>(count) < capacity) {
      VolumeDeviceEntry& entry = entries[count];
      // Zeroing the entry also supplies the terminators of the two texts copied next.
      entry = {};
      std::copy(device.begin(), device.end(), entry.device);
      std::copy(path.begin(), path.end(), entry.mountPath);
    }
    ++count;
  }
  return count;
}

// Sends the volumes in one block on the control channel. With no volumes, or names that do not
// fit, it returns 0 without setting the last error.
DWORD NVTAPI_SendVolumeList() {
  const LONG count = NVTAPI_GetVolumeDevices(nullptr, 0);
  if (count <= 0) return 0;
  std::vector<VolumeDeviceEntry> list(static_cast<std::size_t>(count));
  const LONG found = NVTAPI_GetVolumeDevices(list.data(), static_cast<DWORD>(list.size()));
  if (found <= 0) return 0;
  const auto device = channelDevice();
  if (!device) {
    setLastError(err::kNotReady);
    return 0;
  }
  // The mounts may change between the two calls, and the second count can exceed the list: sized
  // for 3 and then finding 4, it sends 3.
  const DWORD entries = std::min<DWORD>(static_cast<DWORD>(found), static_cast<DWORD>(list.size()));
  ControlBlock block;
  block.code = kRequestVolumeList;
  block.size = entries * sizeof(VolumeDeviceEntry);
  const RequestArea area{kControlResultAreaOffset, list.data(), block.size,
                         filterdriver::PointerKind::BufferIn};
  DWORD returned = 0;
  if (!SendDriverRequest(device.get(), kControlChannel, &block, sizeof(block), &returned, {&area, 1}))
    return 0;
  // The send can succeed while the driver refuses the list, so its status is tested separately.
  if (block.status != kStatusSuccess) {
    setLastError(NtStatusToWin32Error(block.status));
    return 0;
  }
  setLastError(0);
  return 1;
}

}  // namespace vg::engine::nvtapi
