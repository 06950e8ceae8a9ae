// The list views' commands over the console's command channel.
#include "console/settings/list_commands.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "console/channel/command_channel.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using namespace protocol;

// Reads and writes a server's exception, user and virus lists, with every request going through
// ask, which returns 0 for success. Lists of paths and users are fetched one record at a time by
// an index starting at 1, until a request fails or a cap is reached. Excluded viruses travel
// instead as one block: a 4-byte count followed by slots of kVirusEntry bytes, so their count is
// needed before they can be read.
constexpr std::size_t kVirusEntry = 28;

// Sends one command to one server. A caller that does not need the reply count passes no pointer,
// and a local variable takes its place.
DWORD ask(DWORD code, const nodelink::structServerName& server, CommandBlock data, OutputBlock out,
          DWORD* count = nullptr) {
  // Preset to a failure, so a command that never fills in a result is not mistaken for success.
  // The return value of IOCommand is ignored, which makes this the only outcome callers see.
  DWORD result = kResultNotResponding;
  DWORD replyCount = 0;
  if (count == nullptr) count = &replyCount;
  (void)IOCommand(code, nullptr, 1, count,
                  CommandBlock{&server, static_cast<DWORD>(sizeof(server))}, data, {}, out, {},
                  &result, 1, 0, 0);
  return result;
}

}  // namespace

// The capacity is tested before the character, so a completely filled field without a terminator
// is not read past its end.
std::u16string wideField(const WCHAR* field, std::size_t capacity) {
  std::size_t length = 0;
  while (length < capacity && field[length] != 0) ++length;
  return std::u16string(field, length);
}

// Longer text is cut to capacity - 1 characters, and the zero fill supplies the terminator and
// clears the rest. The capacity must be at least 1, or the subtraction wraps.
void setWideField(WCHAR* field, std::size_t capacity, const std::u16string& text) {
  std::fill(field, field + capacity, WCHAR{0});
  const std::size_t length = std::min(text.size(), capacity - 1);
  std::copy_n(text.data(), length, field);
}

// Appends to out without clearing it, and entries read before a failure stay there. False means a
// request failed before the cap; true means every index up to the cap was answered. With a cap of
// 3, two entries followed by a failure give false, and three answers give true.
bool readIndexedList(DWORD code, const nodelink::structServerName& server,
                     std::vector<ListEntry>& out, DWORD cap) {
  for (DWORD index = 1; index <= cap; ++index) {
    structExceptionItem item{};
    if (ask(code, server, CommandBlock{&index, static_cast<DWORD>(sizeof(index))},
            OutputBlock{&item, static_cast<DWORD>(sizeof(item))}) != 0)
      return false;
    ListEntry entry;
    // A record with an empty path is skipped but still uses up an index, so it counts towards the
    // cap.
    if (listEntryOf(item, entry)) out.push_back(std::move(entry));
  }
  return true;
}

// The entry is overwritten even when the result is false.
bool listEntryOf(const structExceptionItem& item, ListEntry& entry) {
  entry.path = wideField(item.szPath, std::size(item.szPath));
  entry.connection = item.wConnection;
  entry.expiry = item.dwExpiry;
  return !entry.path.empty();
}

DWORD deleteAllEntries(DWORD code, const nodelink::structServerName& server) {
  return ask(code, server, {}, {});
}

// A path too long for the record is cut by setWideField without any error to the caller.
DWORD addExceptionEntry(DWORD code, const nodelink::structServerName& server,
                        const ListEntry& entry) {
  structExceptionItem item{};
  setWideField(item.szPath, std::size(item.szPath), entry.path);
  item.wConnection = entry.connection;
  item.dwExpiry = entry.expiry;
  return ask(code, server, CommandBlock{&item, static_cast<DWORD>(sizeof(item))}, {});
}

DWORD addPathEntry(DWORD code, const nodelink::structServerName& server,
                   const std::u16string& path) {
  structDenyWriteFolder folder{};
  setWideField(folder.szPath, std::size(folder.szPath), path);
  return ask(code, server, CommandBlock{&folder, static_cast<DWORD>(sizeof(folder))}, {});
}

DWORD getDenyWriteTypes(const nodelink::structServerName& server, structDenyWriteExtList& block) {
  return ask(CMD_GET_NOTALLOW_TO_WRITE_EXTLIST, server, {},
             OutputBlock{&block, static_cast<DWORD>(sizeof(block))});
}

DWORD setDenyWriteTypes(const nodelink::structServerName& server,
                        const structDenyWriteExtList& block) {
  return ask(CMD_SET_NOTALLOW_TO_WRITE_EXTLIST, server,
             CommandBlock{&block, static_cast<DWORD>(sizeof(block))}, {});
}

std::string userNameOf(const UserEntryBlock& entry) {
  return std::string(entry.szUserName, strnlen(entry.szUserName, sizeof(entry.szUserName)));
}

// Any failure simply ends the list, so a server that does not answer looks the same as one without
// users. A blank name is passed over and reading continues.
std::vector<UserEntry> readUserList(DWORD code, const nodelink::structServerName& server) {
  std::vector<UserEntry> users;
  for (DWORD index = 1; index <= kListReadCap; ++index) {
    UserEntryBlock entry{};
    if (ask(code, server, CommandBlock{&index, static_cast<DWORD>(sizeof(index))},
            OutputBlock{&entry, static_cast<DWORD>(sizeof(entry))}) != 0)
      break;
    const std::string name = userNameOf(entry);
    if (name.empty()) continue;
    // Names are compared with case, and the first record of a repeated name wins along with its
    // value.
    if (std::none_of(users.begin(), users.end(),
                     [&](const UserEntry& user) { return user.first == name; }))
      users.emplace_back(name, entry.dwValue);
  }
  return users;
}

DWORD addUserEntry(DWORD code, const nodelink::structServerName& server, const UserEntry& user) {
  UserEntryBlock entry{};
  // The record starts zeroed and at most size - 1 bytes are copied, so the name stays terminated.
  std::memcpy(entry.szUserName, user.first.data(),
              std::min(user.first.size(), sizeof(entry.szUserName) - 1));
  entry.dwValue = user.second;
  return ask(code, server, CommandBlock{&entry, static_cast<DWORD>(sizeof(entry))}, {});
}

// The count comes from the command's reply count, not from an output block, and is 0 if nothing is
// filled in.
DWORD readExcludedVirusCount(const nodelink::structServerName& server, DWORD& count) {
  count = 0;
  return ask(CMD_GET_EXCEPTION_PATTERN_LIST_NUMBER, server, {}, {}, &count);
}

DWORD readExcludedViruses(const nodelink::structServerName& server, DWORD count,
                          std::vector<std::string>& names) {
  names.clear();
  // Both cases return 0 with names empty and send nothing, so success alone does not prove the
  // server was asked.
  if (count == 0 || count > kListReadCap) return 0;
  // Three names need 4 + 3 * 28 = 88 bytes.
  std::vector<std::byte> block(4 + std::size_t{count} * kVirusEntry);
  const DWORD result = ask(CMD_GET_EXCEPTION_PATTERN_LIST, server,
                           CommandBlock{&count, static_cast<DWORD>(sizeof(count))},
                           OutputBlock{block.data(), static_cast<DWORD>(block.size())});
  if (result != 0) return result;
  names = excludedVirusesOf(block, count);
  return 0;
}

std::vector<std::string> excludedVirusesOf(std::span<const std::byte> block, DWORD count) {
  std::vector<std::string> names;
  if (block.size() < 4) return names;
  DWORD got = 0;
  std::memcpy(&got, block.data(), sizeof(got));
  const std::size_t whole = (block.size() - 4) / kVirusEntry;
  // The smallest of the reported count, the requested count and the slots that fit is used. If an
  // 88-byte block reports 5 and 3 were requested, 3 are read, so a wrong count cannot lead past
  // the buffer.
  const std::size_t entries = std::min<std::size_t>({got, count, whole});
  for (std::size_t i = 0; i < entries; ++i) {
    const char* entry = reinterpret_cast<const char*>(block.data() + 4 + i * kVirusEntry);
    // The length is bounded by the slot, since a name may fill all 28 bytes without a terminator.
    std::string name(entry, strnlen(entry, kVirusEntry));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::byte> excludedVirusBlock(const std::vector<std::string>& names) {
  const DWORD count = static_cast<DWORD>(names.size());
  // At least one slot is reserved, so an empty list still makes a block of 32 bytes with count 0.
  // Names are cut to 27 bytes, leaving the zeroed last byte as terminator.
  std::vector<std::byte> block(4 + std::max<std::size_t>(names.size(), 1) * kVirusEntry);
  std::memcpy(block.data(), &count, sizeof(count));
  for (std::size_t i = 0; i < names.size(); ++i)
    std::memcpy(block.data() + 4 + i * kVirusEntry, names[i].data(),
                std::min(names[i].size(), kVirusEntry - 1));
  return block;
}

DWORD writeExcludedViruses(const nodelink::structServerName& server,
                           const std::vector<std::string>& names) {
  const std::vector<std::byte> block = excludedVirusBlock(names);
  return ask(CMD_SET_EXCEPTION_PATTERN_LIST, server,
             CommandBlock{block.data(), static_cast<DWORD>(block.size())}, {});
}

}  // namespace vg::console
