// Creating folder trees and removing them with everything in them.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/gdcommon/gdcommon.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"

using namespace vg;

namespace {

// mkdir's errors as the folder calls report them: a missing parent is "path not found".
DWORD makeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return err::kSuccess;
  // createFolder takes this code as the sign to make the parent first.
  if (errno == ENOENT) return err::kPathNotFound;
  return err::fromErrno(errno);
}

// Tries the full path first and climbs only when a parent is missing. With only /a present, /a/b/c
// fails, /a/b is made by the recursive call, and /a/b/c is tried again.
DWORD createFolder(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  DWORD result = makeFolder(path);
  if (result == err::kPathNotFound) {
    const auto slash = path.rfind('/');
    // Ends the recursion: "a" and "/a" have no parent that could be created.
    if (slash == std::string::npos || slash == 0) return err::kPathNotFound;
    result = createFolder(path.substr(0, slash));
    if (result != err::kSuccess) return result;
    result = makeFolder(path);
  }
  // An existing path counts as success, also when another thread or process made it between the
  // two tries.
  return result == err::kAlreadyExists ? err::kSuccess : result;
}

DWORD deleteTree(const std::string& path) {
  // An empty folder goes at once. Errors other than "not empty", such as a missing path, are
  // returned without listing anything.
  if (::rmdir(path.c_str()) == 0) return err::kSuccess;
  const DWORD first = err::fromErrno(errno);
  // POSIX lets rmdir report a folder with entries as either ENOTEMPTY or EEXIST.
  if (first != err::kDirNotEmpty && errno != EEXIST) return first;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return err::fromErrno(errno);
  DWORD result = err::kSuccess;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string child = path + "/" + name;
    struct stat info {};
    if (::lstat(child.c_str(), &info) != 0) {
      result = err::fromErrno(errno);
      break;
    }
    // lstat describes a link itself, so a link to a folder takes the unlink branch.
    if (S_ISDIR(info.st_mode)) {
      result = deleteTree(child);
    } else {
      // A read-only file loses that attribute first; links are removed, never followed.
      if (!S_ISLNK(info.st_mode) && (info.st_mode & S_IWUSR) == 0)
        ::chmod(child.c_str(), info.st_mode | S_IWUSR);
      if (::unlink(child.c_str()) != 0) result = err::fromErrno(errno);
    }
    // The first failure stops the removal; what is already deleted stays deleted. Leaving by break
    // still closes the folder.
    if (result != err::kSuccess) break;
  }
  ::closedir(dir);
  if (result != err::kSuccess) return result;
  return ::rmdir(path.c_str()) == 0 ? err::kSuccess : err::fromErrno(errno);
}

}  // namespace

DWORD DUDU_CreateDirectoryW(const WCHAR* path, const void* security) {
  (void)security;
  if (path == nullptr || path[0] == 0) return err::kPathNotFound;
  return createFolder(platform::nativePath(platform::toUtf8(path)));
}

DWORD DUDU_CreateDirectoryA(const char* path, const void* security) {
  if (path == nullptr) return err::kPathNotFound;
  const std::u16string wide = platform::toUtf16(path);
  // The limit counts UTF-16 units after conversion, not bytes: 261 pass, 262 are refused.
  if (wide.size() > 261) return err::kFilenameExcedRange;
  return DUDU_CreateDirectoryW(wide.c_str(), security);
}

DWORD DUDU_DeleteTree(const WCHAR* path) {
  if (path == nullptr || path[0] == 0) return err::kPathNotFound;
  return deleteTree(platform::nativePath(platform::toUtf8(path)));
}
