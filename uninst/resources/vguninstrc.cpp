// The uninstaller's resource library: every text the user sees, by string number.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "platform/core/export.h"
#include "platform/core/types.h"
#include "uninst/resources/vguninstrc.h"

namespace {

// Keeps the uninstaller's texts in one constant table and serves them through a single C function.
// The function finds an id by binary search, so the table must stay in ascending id order, which
// is checked at compile time. A caller can ask twice, first without a buffer for the length and
// then with one to be filled. Nothing here changes at run time, so calls share no mutable state.
struct StringEntry {
  vg::UINT id;
  std::string_view text;
};

// The count is written out, so a new text needs it raised as well. A count that is too large
// leaves trailing entries with id 0, which the order check below rejects.
constexpr std::array<StringEntry, 31> kStrings{{
    {2, "Vigilor Uninstall"},
    {3, "This will remove the %s from this computer.\n\nDo you want to remove the %s?"},
    {11, "Please start the uninstall program with a mode word:\n%s IS | NT | ADMIN | ALL [SILENT]"},
    {12, "Vigilor Uninstall Error"},
    {13, "Preparing to uninstall..."},
    {14, "A file that the uninstall needs is missing. Nothing was removed."},
    {15, "The install folder is not known. Nothing was removed."},
    {18, "Stopping the %s..."},
    {19, "Removing the %s..."},
    {20, "Removing program files..."},
    {24, "Removing program entries..."},
    {25, "Vigilor was removed from this computer."},
    {29, "Vigilor services"},
    {30, "Vigilor Management Console"},
    {31, "Vigilor Information Server"},
    {32, "Vigilor Scan Server"},
    {33, "The Vigilor Management Console is running. Close it and start the uninstall again."},
    {34, "Norvale Soft Vigilor Management Console 3.0"},
    {35, "This scan server could not be removed from its information server. Remove it with the "
         "management console."},
    {36, "The management console's shortcuts and files will be removed now."},
    {37, "The information server still manages scan servers. Remove them first, then start the "
         "uninstall again."},
    {38, "Restart this computer to complete the removal of the scan server."},
    {39, "The central-management agent could not be removed."},
    {40, "Removing the central-management agent..."},
    {41, "The outbreak alert mode is on. Nothing will be removed."},
    {42, "The central-management agent still manages this product. Remove the agent first."},
    {43, "Vigilor Management Console"},
    {44, "Vigilor Uninstall"},
    {45, "The scan server's information server %s is on another computer. Enter its administrator "
         "password to remove this scan server from it:"},
    {102, "Vigilor Uninstall"},
    {133, "Vigilor"},
}};

static_assert(std::is_sorted(kStrings.begin(), kStrings.end(),
                             [](const StringEntry& a, const StringEntry& b) { return a.id < b.id; }));

}  // namespace

VG_EXTERN_C_EXPORT int VgUninstLoadString(vg::UINT id, char* buffer, int size) {
  const auto* entry = std::lower_bound(kStrings.begin(), kStrings.end(), id,
                                       [](const StringEntry& e, vg::UINT value) { return e.id < value; });
  // The search gives the first id that is not below the wanted one: 16 lands on 18, so the
  // equality test is what makes a gap in the numbers an unknown id.
  if (entry == kStrings.end() || entry->id != id) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return 0;
  }
  if (buffer == nullptr || size <= 0) return static_cast<int>(entry->text.size());
  // One byte is kept for the terminator and a longer text is cut: text 133 has 7 bytes, so size 8
  // takes it whole, while size 4 copies 3 bytes and returns 3, not 7.
  const auto count = std::min<std::size_t>(entry->text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, entry->text.data(), count);
  buffer[count] = '\0';
  return static_cast<int>(count);
}
