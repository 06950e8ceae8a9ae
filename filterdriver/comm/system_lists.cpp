// The communication driver's other system lists.
// Linux files read: /proc/<pid>/task/*/stat, /sys/class/net/*, /proc/self/mountinfo.
#include "filterdriver/comm/system_lists.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/core/text.h"
#include "platform/os/drives.h"
#include "platform/registry/registry.h"

namespace vg::filterdriver::comm {
namespace {

namespace fs = std::filesystem;

// Builds lists of fixed-size binary items from /proc, /sys and the settings store. Each list
// function sets its item size, appends a zeroed item per entry found, writes the fields at fixed
// byte offsets and stops at kMaxSystemListItems. Fields that are not written stay 0, which also
// supplies the terminators of the texts. The pointer to an item holds only until the next append,
// because growing the vector may move its bytes.
BYTE* appendItem(SystemList& list) {
  list.bytes.resize(list.bytes.size() + list.itemSize, 0);
  return list.bytes.data() + list.bytes.size() - list.itemSize;
}

// Copies the value in the host's byte order; memcpy puts no alignment demand on the offset.
// Callers keep offset + 4 within the item.
void putWord(BYTE* item, std::size_t offset, DWORD value) {
  std::memcpy(item + offset, &value, 4);
}

void putShort(BYTE* item, std::size_t offset, WORD value) {
  std::memcpy(item + offset, &value, 2);
}

// Text into a field of `room` units with its terminator; a text that does not fit is left out
// rather than cut into another name.
void putWide(BYTE* item, std::size_t offset, std::u16string_view text, std::size_t room) {
  // The strict comparison keeps one unit free for the terminator: with a room of 360, 359 units
  // are copied and 360 leave the field empty.
  if (text.size() < room) std::memcpy(item + offset, text.data(), text.size() * 2);
}

// Here the room counts bytes, so a UTF-8 character outside ASCII uses up more than one.
void putNarrow(BYTE* item, std::size_t offset, std::string_view text, std::size_t room) {
  if (text.size() < room) std::memcpy(item + offset, text.data(), text.size());
}

// Gives the first line without its newline, so callers can compare it directly; a file that cannot
// be opened gives an empty string.
std::string fileText(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  return text;
}

// Base 0 accepts both the hexadecimal form of an interface's flags ("0x1003") and plain decimals
// ("1500"); an empty text gives 0.
DWORD fileNumber(const fs::path& file) {
  return static_cast<DWORD>(std::strtoul(fileText(file).c_str(), nullptr, 0));
}

}  // namespace

SystemList threadsOfProcess(DWORD processId) {
  SystemList list{kPerProcessItemSize, {}};
  std::error_code ec;
  const fs::path tasks = fs::path("/proc") / std::to_string(processId) / "task";
  if (processId == 0) return list;
  // With the error code passed in, a process folder that cannot be opened gives an empty range
  // instead of an exception.
  for (const auto& entry : fs::directory_iterator(tasks, ec)) {
    if (list.count() >= kMaxSystemListItems) break;
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    // pid (comm) state ... field 39 the processor; the name may hold blanks and parentheses.
    const std::string stat = fileText(entry.path() / "stat");
    // The last parenthesis ends the name even when the name holds one itself: in "12 (a) b) S 1"
    // the fields start at "S".
    const auto close = stat.rfind(')');
    // A thread that ended after the folder was read has no stat text and is skipped here.
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    fields >> state;
    std::string field;
    // The state was field 3, so counting starts at 4. Each pass overwrites the one before, and
    // after pass 39 the string holds the processor.
    for (int index = 4; index <= 39 && fields >> field; ++index) {
    }
    BYTE* item = appendItem(list);
    putWord(item, 0, static_cast<DWORD>(std::stoul(name)));
    putWord(item, 4, static_cast<DWORD>(std::strtoul(field.c_str(), nullptr, 10)));
    putWord(item, 8, state.empty() ? 0 : static_cast<BYTE>(state[0]));
  }
  return list;
}

SystemList networkInterfaces() {
  SystemList list{kNamedItemSize, {}};
  std::error_code ec;
  std::vector<fs::path> interfaces;
  for (const auto& entry : fs::directory_iterator("/sys/class/net", ec))
    interfaces.push_back(entry.path());
  // Folder order is unspecified; sorting by path gives the same order on each call, and decides
  // which interfaces remain if the limit is reached.
  std::sort(interfaces.begin(), interfaces.end());
  for (const auto& folder : interfaces) {
    if (list.count() >= kMaxSystemListItems) break;
    BYTE* item = appendItem(list);
    putWord(item, 0, fileNumber(folder / "ifindex"));
    putWord(item, 4, fileNumber(folder / "flags"));
    putWord(item, 8, fileNumber(folder / "mtu"));
    putWord(item, 12, fileNumber(folder / "type"));
    putWord(item, 16, fileText(folder / "operstate") == "up" ? 1 : 0);
    BYTE address[16] = {};
    WORD length = 0;
    std::istringstream text(fileText(folder / "address"));
    // Splits "00:1a:2b:3c:4d:5e" at the colons into six bytes. The bound keeps longer hardware
    // addresses, such as InfiniBand's 20 bytes, within the 16-byte field; the length then reads
    // 16.
    for (std::string part; length < sizeof(address) && std::getline(text, part, ':');)
      address[length++] = static_cast<BYTE>(std::strtoul(part.c_str(), nullptr, 16));
    putWord(item, 20, length);
    putShort(item, 24, length);
    std::memcpy(item + 26, address, sizeof(address));
    putWide(item, 70, platform::toUtf16(folder.filename().string()), (kNamedItemSize - 70) / 2);
  }
  return list;
}

SystemList mountedFileSystems() {
  SystemList list{kAnsiPathItemSize, {}};
  std::ifstream in("/proc/self/mountinfo");
  std::ostringstream text;
  // The table is read once and both passes work on this copy, so a mount made in between cannot
  // put them out of step.
  text << in.rdbuf();
  std::istringstream lines(text.str());
  const auto mounts = platform::parseMountTable(text.str());
  // The mount IDs, in the same order as the parsed entries (first field of each line).
  std::vector<DWORD> ids;
  for (std::string line; std::getline(lines, line);)
    ids.push_back(static_cast<DWORD>(std::strtoul(line.c_str(), nullptr, 10)));
  for (std::size_t i = 0; i < mounts.size() && list.count() < kMaxSystemListItems; ++i) {
    const auto& mount = mounts[i];
    BYTE* item = appendItem(list);
    // The item is already appended, so the count less one is its own slot, starting at 0.
    putShort(item, 0, static_cast<WORD>(list.count() - 1));
    putWord(item, 4, diskDeviceId(mount.major, mount.minor));
    // IDs are paired by position, which holds only if each line gave one entry. When the counts
    // differ the ID is 0 rather than that of another mount.
    putWord(item, 8, i < ids.size() && mounts.size() == ids.size() ? ids[i] : 0);
    const auto slash = mount.mountPoint.rfind('/');
    // For "/mnt/data" the last slash is at 4 and the offset is 5, where "data" begins; for "/" it
    // is 1, the terminator.
    putShort(item, 12, static_cast<WORD>(slash == std::string::npos ? 0 : slash + 1));
    putNarrow(item, 14, mount.fileSystem, 60);
    putNarrow(item, 374, mount.mountPoint, kAnsiPathItemSize - 374);
  }
  return list;
}

SystemList installedServices() {
  SystemList list{kWidePathItemSize, {}};
  auto services = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                              std::u16string_view(u"SYSTEM\\CurrentControlSet\\Services"));
  if (!services) return list;
  for (DWORD index = 0; list.count() < kMaxSystemListItems; ++index) {
    char16_t name[256];
    // Goes in as the room of the name and comes back as its length, so it is set anew on each
    // pass.
    DWORD length = 256;
    if (!services->enumSubkey(index, name, &length)) break;
    const std::u16string_view serviceName(name, length);
    auto key = services->openSubkey(serviceName);
    // The index still advances, so a key that cannot be opened leaves a gap in the numbers of word
    // 0.
    if (!key) continue;
    const std::u16string image = key->stringValue(std::u16string_view(u"ImagePath")).valueOr(u"");
    BYTE* item = appendItem(list);
    putWord(item, 0, index);
    putWord(item, 4, key->dwordValue(std::u16string_view(u"Type")).valueOr(0));
    putWord(item, 8, key->dwordValue(std::u16string_view(u"Start")).valueOr(0));
    putWord(item, 16, key->dwordValue(std::u16string_view(u"ErrorControl")).valueOr(0));
    // Matches the copy below: an image path of 360 characters or more is left out, and its length
    // is then 0.
    putWord(item, 20, image.size() < 360 ? static_cast<DWORD>(image.size()) : 0);
    putWide(item, 24, image, 360);
    putWide(item, 744, serviceName, 360);
  }
  return list;
}

}  // namespace vg::filterdriver::comm
