// Granting an account full access to a folder tree.
// Linux implementation: POSIX access control lists, read and written as their extended
// attributes (the default list of a folder is what its new entries inherit).
#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/gdcommon/gdcommon.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/identity/identity.h"

using namespace vg;

namespace {

// The account's SID is resolved to a local uid, and the tree is then walked from the top down,
// giving that uid full access on each entry that is not a link. For an entry, the stored list is
// read, or built from the mode bits when there is none, then the uid's entry is added and the
// whole list is written back. Folders get a default list as well as an access list. The first
// error ends the walk, and rights already written stay in place.
constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";
constexpr std::uint32_t kAclVersion = 2;
// The numbers rise in the order the kernel wants the entries, which the sort in writeWithUser
// relies on.
enum : std::uint16_t {
  kUserObj = 0x01,
  kUser = 0x02,
  kGroupObj = 0x04,
  kGroup = 0x08,
  kMask = 0x10,
  kOther = 0x20
};
constexpr std::uint16_t kAll = 7;

struct AclEntry {
  std::uint16_t tag;
  std::uint16_t perm;
  std::uint32_t id;
};
// Entries are copied to and from the attribute as raw memory, so the struct must have no padding.
static_assert(sizeof(AclEntry) == 8);

// The list stored in an attribute; empty when the path has none.
Expected<std::vector<AclEntry>> readAcl(const std::string& path, const char* name) {
  // A size of 0 asks only for the attribute's length.
  const ssize_t size = ::getxattr(path.c_str(), name, nullptr, 0);
  if (size < 0) {
    if (errno == ENODATA) return std::vector<AclEntry>{};
    return fail(err::fromErrno(errno));
  }
  std::vector<BYTE> bytes(static_cast<std::size_t>(size));
  const ssize_t got = ::getxattr(path.c_str(), name, bytes.data(), bytes.size());
  // The value is a 4-byte version and 8 bytes for each entry: 28 bytes hold three entries. This
  // also catches a failed second read (-1), for example when the list grew after its length was
  // asked.
  if (got < 4 || (got - 4) % 8 != 0) return fail(err::kInvalidData);
  std::vector<AclEntry> entries(static_cast<std::size_t>(got - 4) / 8);
  std::memcpy(entries.data(), bytes.data() + 4, entries.size() * sizeof(AclEntry));
  return entries;
}

// Mode 0750 gives 7 for the owner, 5 for the group and 0 for others. These entries carry no id,
// which is written as 0xFFFFFFFF.
std::vector<AclEntry> fromMode(mode_t mode) {
  return {{kUserObj, static_cast<std::uint16_t>((mode >> 6) & 7), 0xFFFFFFFF},
          {kGroupObj, static_cast<std::uint16_t>((mode >> 3) & 7), 0xFFFFFFFF},
          {kOther, static_cast<std::uint16_t>(mode & 7), 0xFFFFFFFF}};
}

// Adds full access for uid (and a mask that lets it through), in the kernel's entry order.
Status writeWithUser(const std::string& path, const char* name, std::vector<AclEntry> entries,
                     DWORD uid) {
  // Dropping the uid's old entry and the old mask avoids duplicates, which the kernel refuses, and
  // makes a repeated call give the same list.
  std::erase_if(entries, [&](const AclEntry& e) {
    return (e.tag == kUser && e.id == uid) || e.tag == kMask;
  });
  entries.push_back({kUser, kAll, uid});
  // The mask limits what named users get, so a narrower one would cut the entry just added.
  entries.push_back({kMask, kAll, 0xFFFFFFFF});
  std::sort(entries.begin(), entries.end(), [](const AclEntry& a, const AclEntry& b) {
    return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
  });
  std::vector<BYTE> bytes(4 + entries.size() * sizeof(AclEntry));
  std::memcpy(bytes.data(), &kAclVersion, 4);
  std::memcpy(bytes.data() + 4, entries.data(), entries.size() * sizeof(AclEntry));
  if (::setxattr(path.c_str(), name, bytes.data(), bytes.size(), 0) != 0)
    return fail(err::fromErrno(errno));
  return {};
}

Status addRight(const std::string& path, const struct stat& info, DWORD uid, bool inherit) {
  // Everyone may already do everything: like a null list, nothing to add.
  if ((info.st_mode & 7) == kAll) return {};
  auto access = readAcl(path, kAccessAcl);
  if (!access) return fail(access.code());
  // A list needs owner, group and other entries; taking them from the mode keeps the rights they
  // have now.
  if (access->empty()) *access = fromMode(info.st_mode);
  if (const Status set = writeWithUser(path, kAccessAcl, *access, uid); !set) return set;
  if (!inherit) return {};
  auto inherited = readAcl(path, kDefaultAcl);
  if (!inherited) return fail(inherited.code());
  // Without a default list of its own, the folder passes on its access list as it was read, and
  // writeWithUser adds the uid to that copy too.
  if (inherited->empty()) *inherited = *access;
  return writeWithUser(path, kDefaultAcl, *inherited, uid);
}

Status addRightOnTree(const std::string& folder, DWORD uid) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return fail(err::fromErrno(errno));
  // The folder comes before its contents, so entries created during the walk already inherit the
  // right.
  if (const Status own = addRight(folder, info, uid, true); !own) return own;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return fail(err::fromErrno(errno));
  Status result;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat child {};
    if (::lstat(path.c_str(), &child) != 0) {
      result = fail(err::fromErrno(errno));
      break;
    }
    // Links are not followed: the rights stay inside the tree.
    if (S_ISLNK(child.st_mode)) continue;
    // Only folders can carry a default list, so files are handled with inherit off.
    result = S_ISDIR(child.st_mode) ? addRightOnTree(path, uid) : addRight(path, child, uid, false);
    if (!result) break;
  }
  ::closedir(dir);
  return result;
}

}  // namespace

DWORD DUDU_AddRightOnFolder(const void* sid, const WCHAR* folder) {
  if (sid == nullptr || folder == nullptr) return err::kInvalidParameter;
  const auto* bytes = static_cast<const BYTE*>(sid);
  const std::size_t count = bytes[1] <= 15 ? bytes[1] : 0;
  // The count byte gives the SID's length: five sub-authorities make 28 bytes.
  const auto uid = platform::localAccountUid(std::span<const BYTE>(bytes, 8 + 4 * count));
  if (!uid) return uid.code();
  return addRightOnTree(platform::toUtf8(folder), *uid).code();
}
