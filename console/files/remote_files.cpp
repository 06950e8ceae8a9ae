// Drives and folder listings of a scan server over the console's command channel.
#include "console/files/remote_files.h"

#include <algorithm>
#include <cstring>

#include "console/channel/command_channel.h"
#include "protocol/is_commands.h"
#include "protocol/remote_file_blocks.h"

namespace vg::console {
namespace {

using namespace protocol;

// Turns a scan server's drive and folder replies into plain lists, and builds and compares the
// paths that go with them. Requests go through ask(), which sends one command with the server
// record and returns the result code. listRemoteDrives asks for a count and then for the records;
// listRemoteFolder runs find-first, find-next and find-close, each reply's block being the input
// of the next request. The filtering of replies does no I/O, and nothing is kept between calls.
constexpr char16_t kSeparator = u'/';

CommandBlock serverBlock(const nodelink::structServerName& server) {
  return {&server, static_cast<DWORD>(sizeof(server))};
}

DWORD ask(DWORD code, const nodelink::structServerName& server, CommandBlock data, OutputBlock out,
          DWORD* count = nullptr) {
  // Preset to a failure, so a call that stores no result is not taken for success.
  DWORD result = kResultNotResponding;
  DWORD replyCount = 0;
  (void)IOCommand(code, nullptr, 1, &replyCount, serverBlock(server), data, {}, out, {}, &result,
                  1, 0, 0);
  if (count != nullptr) *count = replyCount;
  return result;
}

// The entry's name, ended within its field whatever the reply held.
std::u16string entryName(const RemoteFindData& data) {
  const auto* end = std::find(std::begin(data.cFileName), std::end(data.cFileName), u'\0');
  return std::u16string(std::begin(data.cFileName), end);
}

// Only A to Z are folded, by adding 32 ('A' 65 becomes 'a' 97); an accented letter has to match
// exactly.
char16_t folded(char16_t character) {
  return character >= u'A' && character <= u'Z' ? static_cast<char16_t>(character + 32)
                                                 : character;
}

bool startsWithFolded(const std::u16string& text, const std::u16string& prefix) {
  // Keeps text[i] below in range. An empty prefix passes and matches any text.
  if (prefix.size() > text.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (folded(text[i]) != folded(prefix[i])) return false;
  return true;
}

}  // namespace

DWORD listRemoteDrives(const nodelink::structServerName& server, std::vector<RemoteDrive>& drives,
                       DWORD* total) {
  drives.clear();
  DWORD count = 0;
  DWORD result = ask(CMD_GET_DRIVE_LIST_NUM, server, {}, {}, &count);
  // The server's own figure, taken before the cap: with 60 drives the total is 60 while 50 records
  // are asked for.
  if (total != nullptr) *total = result == 0 ? count : 0;
  if (result != 0 || count == 0) return result;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(count, kMaxRemoteDrives));
  std::vector<RemoteDriveRecord> records(wanted);
  DWORD returned = 0;
  result = ask(CMD_GET_DRIVE_LIST, server, {},
               {records.data(), static_cast<DWORD>(records.size() * sizeof(RemoteDriveRecord))},
               &returned);
  if (result != 0) return result;
  drives = remoteDrivesOf(records, returned);
  return 0;
}

std::vector<RemoteDrive> remoteDrivesOf(std::span<const RemoteDriveRecord> records, DWORD count) {
  std::vector<RemoteDrive> drives;
  // The smallest of the three limits, so a count above the buffer cannot lead past its end: 10
  // records with a count of 12 give 10.
  const std::size_t used = std::min<std::size_t>({records.size(), count, kMaxRemoteDrives});
  for (std::size_t i = 0; i < used; ++i) {
    const RemoteDriveRecord& record = records[i];
    const auto* end = std::find(std::begin(record.wszRoot), std::end(record.wszRoot), u'\0');
    std::u16string root(std::begin(record.wszRoot), end);
    if (root.empty()) continue;
    drives.push_back({std::move(root), record.dwType});
  }
  return drives;
}

bool remoteEntryOf(const RPCPARAM_OS_FindFile& block, bool files, RemoteEntry& entry) {
  std::u16string name = entryName(block.FindData);
  const bool folder = (block.FindData.dwFileAttributes & kRemoteFileAttributeFolder) != 0;
  // A name holding a separator would point into another folder once joined to its parent. The
  // entry is written only after this test, so a false leaves it untouched.
  if (name.empty() || name == u"." || name == u".." || name.find(kSeparator) != std::u16string::npos ||
      !(files || folder))
    return false;
  entry = {std::move(name), folder};
  return true;
}

DWORD listRemoteFolder(const nodelink::structServerName& server, const std::u16string& folder,
                       bool files, std::vector<RemoteEntry>& entries, std::size_t limit) {
  entries.clear();
  const DWORD first = files ? CMD_FIND_FIRST_FILE : CMD_FIND_FIRST_DIR;
  const DWORD next = files ? CMD_FIND_NEXT_FILE : CMD_FIND_NEXT_DIR;
  RPCPARAM_OS_FindFile block{};
  const std::u16string pattern = remoteSearchPattern(folder);
  // Strictly shorter than the field, so the zeroed block keeps a terminator behind the pattern.
  if (pattern.size() >= std::size(block.FindData.cFileName)) return 206;  // name too long
  // The pattern stands where the find data begins.
  std::memcpy(&block.FindData, pattern.data(), pattern.size() * sizeof(char16_t));
  DWORD result = ask(first, server, {&block, sizeof(block)}, {&block, sizeof(block)});
  if (result != 0) return result;
  // The request can succeed without a search having been opened; the folder then counts as empty
  // and there is nothing to close.
  if (block.dwFile == kRemoteSearchFailed) return 0;
  for (;;) {
    RemoteEntry entry;
    if (remoteEntryOf(block, files, entry)) entries.push_back(std::move(entry));
    // Counts kept entries, so skipped ones such as "." use up none of the limit. Leaving by break
    // still reaches the find-close.
    if (entries.size() >= limit) break;
    // The reply lands in a copy, so a failed find-next leaves the block and its search handle
    // intact for the find-close.
    RPCPARAM_OS_FindFile reply = block;
    if (ask(next, server, {&block, sizeof(block)}, {&reply, sizeof(reply)}) != 0) break;
    block = reply;
  }
  (void)ask(CMD_FIND_CLOSE, server, {&block, sizeof(block)}, {});
  return 0;
}

std::u16string remoteChildPath(const std::u16string& folder, const std::u16string& name) {
  // An empty folder gives the bare name; otherwise "/srv" and "q" give "/srv/q", and "/" and "q"
  // give "/q" without a doubled separator.
  if (folder.empty()) return name;
  if (folder.back() == kSeparator) return folder + name;
  return folder + kSeparator + name;
}

std::u16string remoteSearchPattern(const std::u16string& folder) {
  return remoteChildPath(folder, u"*.*");
}

// Stops at one character so that the root survives: "/srv//" becomes "/srv", but "/" stays.
std::u16string remoteStoredPath(std::u16string path) {
  while (path.size() > 1 && path.back() == kSeparator) path.pop_back();
  return path;
}

// With equal lengths a prefix match is a full match. Trailing separators count, so "/srv" and
// "/srv/" differ.
bool remotePathsEqual(const std::u16string& left, const std::u16string& right) {
  return left.size() == right.size() && startsWithFolded(left, right);
}

bool remotePathAbove(const std::u16string& upper, const std::u16string& lower) {
  const std::u16string stem = remoteStoredPath(upper);
  if (stem.empty()) return false;
  // The closing separator keeps "/srv" from being above "/srv2"; the root already ends in one. The
  // length test below keeps a path from being above itself.
  const std::u16string prefix = stem.back() == kSeparator ? stem : stem + kSeparator;
  return lower.size() > prefix.size() && startsWithFolded(lower, prefix);
}

}  // namespace vg::console
