// The commands of the deny-write and exclusion list views: one server each, each returning the
// reply's result code (0 success; -1 when the information server could not be reached).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "nodelink/records.h"
#include "protocol/exclusion_records.h"

namespace vg::console {

// Reads stop at the first failed command; past this many entries a read stops too and says so.
inline constexpr DWORD kListReadCap = 10000;

struct ListEntry {
  std::u16string path;
  WORD connection = 0;
  DWORD expiry = 0x7FFFFFFF;
};

// The entries of a list read with the indexed get command (`code`) from index 1 until a command
// fails or `cap` entries were asked for; entries with an empty path are skipped. True when the
// cap ended the read (the server may hold more).
bool readIndexedList(DWORD code, const nodelink::structServerName& server,
                     std::vector<ListEntry>& out, DWORD cap = kListReadCap);
// The entry of an indexed read's reply (its path ended within its field); false when the path
// is empty.
bool listEntryOf(const protocol::structExceptionItem& item, ListEntry& entry);

DWORD deleteAllEntries(DWORD code, const nodelink::structServerName& server);
// An add command whose request is the 532-byte entry (index 0).
DWORD addExceptionEntry(DWORD code, const nodelink::structServerName& server,
                        const ListEntry& entry);
// An add command whose request is the 520-byte path alone (deny-write folders and the other-OS
// servers' deny-write exceptions).
DWORD addPathEntry(DWORD code, const nodelink::structServerName& server,
                   const std::u16string& path);
DWORD getDenyWriteTypes(const nodelink::structServerName& server,
                        protocol::structDenyWriteExtList& block);
DWORD setDenyWriteTypes(const nodelink::structServerName& server,
                        const protocol::structDenyWriteExtList& block);

#pragma pack(push, 1)
// One user of the other-OS servers' user commands: the index (from 1 in a read, 0 in an add), the
// narrow name and the value (a temporary user's allowed seconds; a restricted user's word).
struct UserEntryBlock {
  DWORD dwIndex;
  char szUserName[256];
  DWORD dwValue;
};
#pragma pack(pop)
static_assert(sizeof(UserEntryBlock) == 264);
using UserEntry = std::pair<std::string, DWORD>;
// The user name of a read's reply, ended within its field.
std::string userNameOf(const UserEntryBlock& entry);

// The users read with the indexed get command (`code`) from index 1 until a command fails (at
// most kListReadCap); empty names and repeats are skipped.
std::vector<UserEntry> readUserList(DWORD code, const nodelink::structServerName& server);
DWORD addUserEntry(DWORD code, const nodelink::structServerName& server, const UserEntry& user);

// The excluded viruses: their count (the reply's Count), the names (28 bytes each, narrow), and
// the list written whole (each name cut to 27 characters).
DWORD readExcludedVirusCount(const nodelink::structServerName& server, DWORD& count);
DWORD readExcludedViruses(const nodelink::structServerName& server, DWORD count,
                          std::vector<std::string>& names);
DWORD writeExcludedViruses(const nodelink::structServerName& server,
                           const std::vector<std::string>& names);
// The names of an excluded-virus reply: the entries its count word gives, at most `count` and
// only those lying whole within the block; empty names left out.
std::vector<std::string> excludedVirusesOf(std::span<const std::byte> block, DWORD count);
// The excluded-virus block: the count, then the entries; at least one (zero) entry.
std::vector<std::byte> excludedVirusBlock(const std::vector<std::string>& names);

// The text of a wide field up to its terminator (or its end).
std::u16string wideField(const WCHAR* field, std::size_t capacity);
// Copies at most capacity - 1 characters and zero-fills the rest.
void setWideField(WCHAR* field, std::size_t capacity, const std::u16string& text);

}  // namespace vg::console
