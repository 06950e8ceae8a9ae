// The fake scan servers' exclusion and deny-write lists: read by index, replaced by delete-all
// and add, the excluded viruses and the protected file types read and written whole.
#include <algorithm>
#include <cstring>

#include "console/testing/fake_scan_servers.h"
#include "console/testing/relayed_request.h"
#include "protocol/is_commands.h"

namespace vg::console::testing {

using namespace protocol;

namespace {

// Each virus name has a fixed slot of this many bytes, after a four-byte count. Slot i starts at 4
// + i * 28, so the third name of a block lies at byte 60.
constexpr std::size_t kVirusEntry = 28;

// Stops at the first zero or at capacity, whichever comes first, so a field filled to its last
// character without a terminator is still read within its bounds.
std::u16string wide(const WCHAR* field, std::size_t capacity) {
  std::size_t length = 0;
  while (length < capacity && field[length] != 0) ++length;
  return std::u16string(field, length);
}

}  // namespace

// The first three switches map the code to at most one of list, paths and users, and the later
// cases dereference that pointer without a null test. A new code therefore has to be added to both
// its selecting switch and its acting case. The lock is held to the end because these pointers
// lead into the stored server.
FakeReply FakeScanServers::onLists(const FakeRequest& request) {
  std::lock_guard lock(m_mutex);
  FakeScanServer* server = target(request);
  if (server == nullptr) return FakeReply::answer(kUnreachable);
  delay(*server, request.code);
  const auto fault = server->faults.find(request.code);
  // A fault entry of 0 counts as no fault. A real one is answered before any list is touched, so
  // listWrites stays as it was.
  if (fault != server->faults.end() && fault->second != 0) return FakeReply::answer(fault->second);
  const std::vector<std::byte>& payload = request.payload;
  std::vector<structExceptionItem>* list = nullptr;
  switch (request.code) {
    case CMD_GET_VIRUSSCAN_EXCEPTION_FOLDER:
    case CMD_ADD_VIRUSSCAN_EXCEPTION_FOLDER:
    case CMD_DELETE_ALL_VIRUSSCAN_EXCEPTION_FOLDER:
      list = &server->excludedFolders;
      break;
    case CMD_GET_VIRUSSCAN_EXCEPTION_FILE:
    case CMD_ADD_VIRUSSCAN_EXCEPTION_FILE:
    case CMD_DELETE_ALL_VIRUSSCAN_EXCEPTION_FILE:
      list = &server->excludedFiles;
      break;
    case CMD_GET_VIRUSSCAN_EXCEPTION_EXTENSION:
    case CMD_ADD_VIRUSSCAN_EXCEPTION_EXTENSION:
    case CMD_DELETE_ALL_VIRUSSCAN_EXCEPTION_EXTENSION:
      list = &server->excludedExtensions;
      break;
    default:
      break;
  }
  // The lists of plain paths.
  std::vector<std::u16string>* paths = nullptr;
  switch (request.code) {
    case CMD_GET_NOTALLOW_TOWRITE_FOLDER:
    case CMD_ADD_NOTALLOW_TOWRITE_FOLDER:
    case CMD_DELETE_ALL_NOTALLOW_TOWRITE_FOLDER:
      paths = &server->denyWriteFolders;
      break;
    case CMD_GET_DENY_WRITE_EXCEPTION_FOLDER:
    case CMD_ADD_DENY_WRITE_EXCEPTION_FOLDER:
    case CMD_DELETE_ALL_DENY_WRITE_EXCEPTION_FOLDER:
      paths = &server->denyWriteExceptFolders;
      break;
    case CMD_GET_DENY_WRITE_EXCEPTION_FILE:
    case CMD_ADD_DENY_WRITE_EXCEPTION_FILE:
    case CMD_DELETE_ALL_DENY_WRITE_EXCEPTION_FILE:
      paths = &server->denyWriteExceptFiles;
      break;
    default:
      break;
  }
  // The users: 264-byte entries of index, narrow name and value.
  std::vector<std::pair<std::string, DWORD>>* users = nullptr;
  switch (request.code) {
    case CMD_ADD_DENY_WRITE_EXCEPTION_USER:
    case CMD_GET_DENY_WRITE_EXCEPTION_USER:
    case CMD_DELETE_ALL_DENY_WRITE_EXCEPTION_USER:
      users = &server->temporaryUsers;
      break;
    case CMD_ADD_NOTALLOW_TOWRITE_RESTRICT_USER:
    case CMD_GET_NOTALLOW_TOWRITE_RESTRICT_USER:
    case CMD_DELETE_ALL_NOTALLOW_TOWRITE_RESTRICT_USER:
      users = &server->restrictedUsers;
      break;
    default:
      break;
  }
  // An entry is 4 bytes of index, 256 of name and 4 of value, which puts the value at byte 260.
  constexpr std::size_t kUserEntry = 264, kUserName = 256;
  switch (request.code) {
    case CMD_GET_DENY_WRITE_EXCEPTION_USER:
    case CMD_GET_NOTALLOW_TOWRITE_RESTRICT_USER: {
      DWORD index = 0;
      if (!readAt(payload, kTargetRecord, index)) return FakeReply::answer(kShortRequest);
      // Positions count from 1: with two users, 1 and 2 are answered while 0 and 3 get
      // kNoMoreItems. The test for 0 must come before index - 1, which would otherwise wrap to a
      // huge unsigned number.
      if (index == 0 || index > users->size()) return FakeReply::answer(err::kNoMoreItems);
      std::vector<std::byte> entry(kUserEntry);
      const auto& [name, value] = (*users)[index - 1];
      std::memcpy(entry.data(), &index, 4);
      // Copies at most 255 bytes into the zero-filled entry, so even a longer name leaves a
      // terminator.
      std::memcpy(entry.data() + 4, name.data(), std::min(name.size(), kUserName - 1));
      std::memcpy(entry.data() + 4 + kUserName, &value, 4);
      return FakeReply::answer(0, 1, std::move(entry));
    }
    case CMD_ADD_DENY_WRITE_EXCEPTION_USER:
    case CMD_ADD_NOTALLOW_TOWRITE_RESTRICT_USER: {
      // Requires the whole entry up front, which keeps the 256-byte copy below inside the payload.
      if (payload.size() < kTargetRecord + kUserEntry) return FakeReply::answer(kShortRequest);
      // The extra byte stays zero, so a name that fills all 256 bytes still ends before
      // emplace_back reads it as a C string.
      char name[kUserName + 1] = {};
      std::memcpy(name, payload.data() + kTargetRecord + 4, kUserName);
      // The result of this read can be dropped because the size check above already covers the
      // four bytes.
      DWORD value = 0;
      (void)readAt(payload, kTargetRecord + 4 + kUserName, value);
      users->emplace_back(name, value);
      // Counts accepted changes: an add, a delete-all or a whole-list write adds one, while reads
      // and refused requests add nothing.
      ++server->listWrites;
      return FakeReply::answer(0);
    }
    // Clearing a list that is already empty succeeds too, and still counts as a write.
    case CMD_DELETE_ALL_DENY_WRITE_EXCEPTION_USER:
    case CMD_DELETE_ALL_NOTALLOW_TOWRITE_RESTRICT_USER:
      users->clear();
      ++server->listWrites;
      return FakeReply::answer(0);
    default:
      break;
  }
  switch (request.code) {
    case CMD_GET_VIRUSSCAN_EXCEPTION_FOLDER:
    case CMD_GET_VIRUSSCAN_EXCEPTION_FILE:
    case CMD_GET_VIRUSSCAN_EXCEPTION_EXTENSION:
    case CMD_GET_NOTALLOW_TOWRITE_FOLDER:
    case CMD_GET_DENY_WRITE_EXCEPTION_FOLDER:
    case CMD_GET_DENY_WRITE_EXCEPTION_FILE: {
      DWORD index = 0;
      if (!readAt(payload, kTargetRecord, index)) return FakeReply::answer(kShortRequest);
      // For these six codes exactly one of list and paths is set, so testing list alone is enough
      // to choose.
      const std::size_t size = list != nullptr ? list->size() : paths->size();
      if (index == 0 || index > size) return FakeReply::answer(err::kNoMoreItems);
      structExceptionItem item{};
      if (list != nullptr) {
        item = (*list)[index - 1];
      } else {
        const std::u16string& folder = (*paths)[index - 1];
        // The limit is in characters and the copy in bytes, hence the doubling: a 10-character
        // path copies 20 bytes. The rest of the field stays zero from item{}.
        std::memcpy(item.szPath, folder.data(), std::min<std::size_t>(folder.size(), 259) * 2);
        // The path lists store text only, so the expiry in the reply is a constant and not
        // something a client sent.
        item.dwExpiry = 0x7FFFFFFF;
      }
      // The add cases store the item as received, so the position asked for has to overwrite
      // whatever index it carried.
      item.dwIndex = index;
      return FakeReply::answer(0, 1, bytesOf(item));
    }
    case CMD_ADD_VIRUSSCAN_EXCEPTION_FOLDER:
    case CMD_ADD_VIRUSSCAN_EXCEPTION_FILE:
    case CMD_ADD_VIRUSSCAN_EXCEPTION_EXTENSION: {
      structExceptionItem item{};
      if (!readAt(payload, kTargetRecord, item)) return FakeReply::answer(kShortRequest);
      // Appended without a search for duplicates: adding the same item twice gives two entries and
      // two positions.
      list->push_back(item);
      ++server->listWrites;
      return FakeReply::answer(0);
    }
    case CMD_ADD_NOTALLOW_TOWRITE_FOLDER:
    case CMD_ADD_DENY_WRITE_EXCEPTION_FOLDER:
    case CMD_ADD_DENY_WRITE_EXCEPTION_FILE: {
      structDenyWriteFolder folder{};
      if (!readAt(payload, kTargetRecord, folder)) return FakeReply::answer(kShortRequest);
      // Only the path is kept from the record; its other contents do not reach a later read.
      paths->push_back(wide(folder.szPath, std::size(folder.szPath)));
      ++server->listWrites;
      return FakeReply::answer(0);
    }
    case CMD_DELETE_ALL_VIRUSSCAN_EXCEPTION_FOLDER:
    case CMD_DELETE_ALL_VIRUSSCAN_EXCEPTION_FILE:
    case CMD_DELETE_ALL_VIRUSSCAN_EXCEPTION_EXTENSION:
      list->clear();
      ++server->listWrites;
      return FakeReply::answer(0);
    case CMD_DELETE_ALL_NOTALLOW_TOWRITE_FOLDER:
    case CMD_DELETE_ALL_DENY_WRITE_EXCEPTION_FOLDER:
    case CMD_DELETE_ALL_DENY_WRITE_EXCEPTION_FILE:
      paths->clear();
      ++server->listWrites;
      return FakeReply::answer(0);
    case CMD_GET_NOTALLOW_TO_WRITE_EXTLIST:
      return FakeReply::answer(0, 1, bytesOf(server->denyWriteTypes));
    case CMD_SET_NOTALLOW_TO_WRITE_EXTLIST:
      // Reads straight into the stored record, so the new types replace the old ones and are not
      // merged with them.
      if (!readAt(payload, kTargetRecord, server->denyWriteTypes))
        return FakeReply::answer(kShortRequest);
      ++server->listWrites;
      return FakeReply::answer(0);
    case CMD_GET_EXCEPTION_PATTERN_LIST_NUMBER:
      return FakeReply::answer(0, static_cast<DWORD>(server->excludedViruses.size()));
    case CMD_GET_EXCEPTION_PATTERN_LIST: {
      DWORD wanted = 0;
      if (!readAt(payload, kTargetRecord, wanted)) return FakeReply::answer(kShortRequest);
      // The caller's number is only an upper limit: with three names stored, asking for 10 returns
      // 3 and asking for 2 returns the first two.
      const DWORD count =
          std::min<DWORD>(wanted, static_cast<DWORD>(server->excludedViruses.size()));
      // There is room for at least one slot even when nothing is returned, so an empty list gives
      // 4 + 28 = 32 bytes and three names give 88.
      std::vector<std::byte> block(4 + std::max<DWORD>(count, 1) * kVirusEntry);
      std::memcpy(block.data(), &count, 4);
      for (DWORD i = 0; i < count; ++i) {
        const std::string& name = server->excludedViruses[i];
        std::memcpy(block.data() + 4 + i * kVirusEntry, name.data(),
                    std::min<std::size_t>(name.size(), kVirusEntry - 1));
      }
      return FakeReply::answer(0, count, std::move(block));
    }
    case CMD_SET_EXCEPTION_PATTERN_LIST: {
      DWORD count = 0;
      // The count is widened before the multiplication so that, with a 64-bit size_t, a huge count
      // cannot wrap to a small size and pass. The check also comes before clear(), so a short
      // request leaves the old names in place.
      if (!readAt(payload, kTargetRecord, count) ||
          payload.size() < kTargetRecord + 4 + std::size_t{count} * kVirusEntry)
        return FakeReply::answer(kShortRequest);
      // A count of 0 is valid and simply empties the list.
      server->excludedViruses.clear();
      for (DWORD i = 0; i < count; ++i) {
        char name[kVirusEntry + 1] = {};
        std::memcpy(name, payload.data() + kTargetRecord + 4 + i * kVirusEntry, kVirusEntry);
        server->excludedViruses.emplace_back(name);
      }
      ++server->listWrites;
      return FakeReply::answer(0);
    }
    // The constructor routes a whole range of codes here, so any of them without a case above ends
    // in this answer, after the target and fault checks.
    default:
      return FakeReply::answer(err::kNotSupported);
  }
}

}  // namespace vg::console::testing
