// KHVCfgApi entry points of the file: get, set, copy out and in, the error log, folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>

#include "mgmt/cfgapi/cfg_codes.h"
#include "mgmt/cfgapi/cfg_error_log.h"
#include "mgmt/cfgapi/cfg_file_store.h"
#include "mgmt/cfgapi/cfg_lock.h"
#include "mgmt/cfgapi/cfg_text.h"
#include "mgmt/cfgapi/khv_cfg_api.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"

namespace vg::mgmt {

namespace {

using namespace cfg;

// Implements the exported configuration calls: reading and storing single values, copying the
// whole file out and in, checking disk space, making folders and writing to the error log. Gets
// and sets meet in two helpers, where a null path selects the default file; these check the
// arguments, settle which file is meant and leave the locked work to the file store. Import takes
// the file's lock itself, because it replaces the whole content. Failures come back as result
// codes, many of them with a log line.
constexpr unsigned long long kRequiredFreeBytes = 31457280;

// *size is the buffer's full size on entry and the text length without the terminator on return.
// With "abcdef" and *size 4, room is 3: the buffer gets "abc" and a zero, *size becomes 3 and the
// result is kBufferTooSmall. With *size 7 the whole text fits and *size becomes 6. The caller must
// rule out *size 0, because the subtraction would wrap to a huge room.
int copyOut(const std::string& value, char* buffer, unsigned short* size) {
  const std::size_t room = *size - 1u;
  if (value.size() > room) {
    std::memcpy(buffer, value.data(), room);
    buffer[room] = 0;
    *size = static_cast<unsigned short>(room);
    return kBufferTooSmall;
  }
  std::memcpy(buffer, value.data(), value.size());
  buffer[value.size()] = 0;
  *size = static_cast<unsigned short>(value.size());
  return kOk;
}

// A read never creates the file: both ways of finding it pass false for create. The buffer and
// *size are left alone unless a value was found.
int getFrom(const char* path, const char* key, char* buffer, unsigned short* size) {
  openErrorLogOnce();
  if (!key || !buffer || !size || *size == 0) {
    logCfgError("Illegal parameters");
    return kIllegalParameters;
  }
  std::string file;
  if (path) {
    file = path;
    if (checkNamedFile(file, false) != kOk) return kFileError;
  } else if (const int located = locateDefaultFile(false, file); located != kOk) {
    logCfgError("init cfg file error!");
    return located;
  }
  std::string value;
  const int result = readValue(file, key, value);
  return result == kOk ? copyOut(value, buffer, size) : result;
}

// The two-character rule of the file's lines, on a caller's key or value.
std::string_view withoutLineEnd(const char* text) { return cutLineEnd(text); }

// Lengths are measured on the caller's text before its line end is cut, so a line end counts
// towards the 1024 characters. The checks run before the file is located, so a refused key or
// value cannot create an empty file.
int setIn(const char* path, const char* key, const char* value) {
  openErrorLogOnce();
  if (!key || !value || std::strlen(key) > kMaxKeyLength || std::strlen(value) > kMaxValueLength) {
    logCfgError("Illegal parameters");
    return kIllegalParameters;
  }
  const std::string_view storedKey = withoutLineEnd(key);
  const std::string_view storedValue = withoutLineEnd(value);
  // A line break or '=' left in a key would forge other lines (and a repeated key makes the
  // whole file unreadable).
  if (!isStorableKey(storedKey) || !isStorableValue(storedValue)) {
    // Only the key is logged, as the value may be a secret.
    logCfgError("Illegal parameters", storedKey);
    return kIllegalParameters;
  }
  if (storedKey == "HomeDirectory") {
    // The code of the disk check goes straight to the caller, so a relative path gives kNoDrive
    // and an empty value kIllegalParameters.
    if (const int space = KHV_checkDiskSpace(std::string(storedValue).c_str()); space != kOk)
      return space;
  }
  // The change mark is written to the registry before the file; if that fails, the store is not
  // attempted.
  if (storedKey == "ProductInfo") {
    auto made = platform::RegistryKey::create(platform::RootKey::LocalMachine, kInfrastructureKey);
    if (!made || !made->key.setDword(std::string_view("ProductInfoChanged"), 1).ok()) {
      logCfgError("setConfigData error!", "ProductInfoChanged");
      return kStoreFailed;
    }
  }
  std::string file;
  // Unlike a read, a store may create the missing file, named or default.
  if (path) {
    file = path;
    if (checkNamedFile(file, true) != kOk) return kFileError;
  } else if (const int located = locateDefaultFile(true, file); located != kOk) {
    logCfgError("init cfg file error!");
    return located;
  }
  return storeValue(file, storedKey, storedValue);
}

// `exists` lets the caller tell a missing path from one that is there but is a folder or device. A
// failed stat of any kind counts as missing.
bool isRegularFile(const char* path, bool& exists) {
  struct stat info {};
  exists = ::stat(path, &info) == 0;
  return exists && S_ISREG(info.st_mode);
}

}  // namespace

extern "C" {

VG_EXPORT int KHV_getCfgData(const char* key, char* buffer, unsigned short* size) {
  return getFrom(nullptr, key, buffer, size);
}

// Gives the same result as KHV_getCfgData for the same arguments.
VG_EXPORT int KHV_getCfgItem(const char* key, char* buffer, unsigned short* size) {
  return getFrom(nullptr, key, buffer, size);
}

VG_EXPORT int KHV_setCfgData(const char* key, const char* value) {
  return setIn(nullptr, key, value);
}

VG_EXPORT int KHV_getCfgDataFromFile(const char* path, const char* key, char* buffer,
                                     unsigned short* size) {
  // Tested here because getFrom takes a null path to mean the default file; without this, a
  // caller's null would quietly read KHV.cfg.
  if (!path || !*path) {
    openErrorLogOnce();
    logCfgError("Illegal parameters");
    return kIllegalParameters;
  }
  return getFrom(path, key, buffer, size);
}

// The path is tested for the same reason as in KHV_getCfgDataFromFile: a null would otherwise
// store into the default file.
VG_EXPORT int KHV_setCfgDataToFile(const char* path, const char* key, const char* value) {
  if (!path || !*path) {
    openErrorLogOnce();
    logCfgError("Illegal parameters");
    return kIllegalParameters;
  }
  return setIn(path, key, value);
}

// Works from the configured folder and not from the kept default path. The source is read without
// its lock: replaceFileContent swaps files by rename, so an open descriptor keeps seeing one
// complete version.
VG_EXPORT int KHV_exportCfgFile(const char* path) {
  if (!path || !*path) {
    logCfgError("Illegal parameters");
    return kIllegalParameters;
  }
  std::string folder;
  if (const int result = configFolder(folder); result != kOk) return result;
  const std::string source = platform::joinPath(folder, "KHV.cfg");
  bool exists = false;
  if (!isRegularFile(source.c_str(), exists)) {
    logCfgError(exists ? source : "No such file", exists ? "is not a file" : source);
    return kFileError;
  }
  std::string content;
  if (readWholeFile(source, content) != kOk) {
    logCfgError("fopen error! ", source);
    return kFileError;
  }
  // The mode 0600 applies only when the target is created; an existing target is emptied and keeps
  // its mode.
  const int target = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (target < 0) {
    logCfgError("fopen error! ", path);
    return kOpenFailed;
  }
  std::string_view rest = content;
  bool copied = true;
  // A write may take fewer bytes than asked, so the rest is sent again. An interrupted write is
  // repeated; zero bytes or another error ends the loop as a failure.
  while (copied && !rest.empty()) {
    const ssize_t written = ::write(target, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    copied = written > 0;
    if (copied) rest.remove_prefix(static_cast<std::size_t>(written));
  }
  // The close comes first in the test so that it also runs after a failed write, and its own error
  // counts as a failed copy.
  if (::close(target) != 0 || !copied) {
    logCfgError("file copy failed!", path);
    return kCopyFailed;
  }
  return kOk;
}

// The source is read completely before the target's lock is taken, so an unreadable source leaves
// the target untouched and other processes wait only for the replacement.
VG_EXPORT int KHV_importCfgFile(const char* path) {
  std::string folder;
  if (const int result = configFolder(folder); result != kOk) return result;
  if (!path || !*path) {
    logCfgError("Illegal parameters");
    return kIllegalParameters;
  }
  bool exists = false;
  if (!isRegularFile(path, exists)) {
    logCfgError(exists ? path : "No such file", exists ? "is not a file" : path);
    return kSourceMissing;
  }
  std::string content;
  if (readWholeFile(path, content) != kOk) {
    logCfgError("fopen error! ", path);
    return kOpenFailed;
  }
  const std::string target = platform::joinPath(folder, "KHV.cfg");
  struct stat info {};
  // On a first import the configured folder may not exist yet, and the temporary file of the
  // replacement needs it.
  if (::stat(folder.c_str(), &info) != 0 && KHV_makeDirectory(folder.c_str()) != kOk) {
    logCfgError("fopen failed!", target);
    return kOpenFailed;
  }
  // Other processes read and write the file under its lock: the copy replaces it whole.
  const std::string name = lockObjectName(target);
  CfgFileLock lock;
  if (lock.acquire(name) != kOk) {
    logCfgError("lockConfigFile error:", name);
    return kLockFailed;
  }
  int result = kOk;
  if (replaceFileContent(target, content) != kOk) {
    logCfgError("file copy failed!", target);
    result = kCopyFailed;
  }
  // The lock is released after a failed copy too; a failed release hides the copy's result.
  if (lock.release() != kOk) {
    logCfgError("unlockConfigFile error:", name);
    return kUnlockFailed;
  }
  return result;
}

// Only the name "none" has a meaning, and it closes the log. Any other name, or null, opens the
// log at its configured place; the name is not used as a path.
VG_EXPORT int KHV_openCfgErrorLog(const char* name) {
  if (name && std::strcmp(name, "none") == 0) {
    closeErrorLog();
    return kOk;
  }
  openErrorLogOnce();
  return kOk;
}

VG_EXPORT int KHV_checkDiskSpace(const char* path) {
  if (!path || !*path) return kIllegalParameters;
  if (path[0] != '/') return kNoDrive;
  // The nearest existing folder of the path stands for its drive.
  std::filesystem::path probe = platform::nativePath(std::string_view(path));
  struct statvfs info {};
  // Climbs until a path exists: for "/data/new/x" with only "/data" present, it asks about
  // "/data/new/x", "/data/new" and then "/data". Errors other than a missing part end the search.
  while (::statvfs(probe.c_str(), &info) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return kNoDiskSpace;
    // The parent of the root is the root itself, so without this test the loop would not end.
    if (probe == probe.root_path()) return kNoDiskSpace;
    probe = probe.parent_path();
  }
  const unsigned long long free =
      static_cast<unsigned long long>(info.f_bavail) * static_cast<unsigned long long>(info.f_frsize);
  // The limit of 31457280 bytes is 30 MiB, and exactly that much is enough. f_bavail counts the
  // blocks open to ordinary users, in units of f_frsize, so space reserved for root is left out.
  return free >= kRequiredFreeBytes ? kOk : kNoDiskSpace;
}

// Creates each missing level from the top down. "/a/b" gives the prefixes "", "/a" and "/a/b"; the
// empty one is skipped.
VG_EXPORT int KHV_makeDirectory(const char* path) {
  if (!path || !*path) return kIllegalParameters;
  const std::string native = platform::nativePath(std::string_view(path));
  std::string partial;
  std::size_t position = 0;
  while (position <= native.size()) {
    const std::size_t slash = native.find('/', position);
    const std::size_t end = slash == std::string::npos ? native.size() : slash;
    partial = native.substr(0, end);
    position = end + 1;
    // Skips the empty prefix before a leading slash and the prefixes ending in a slash that
    // doubled or trailing slashes produce.
    if (partial.empty() || partial.back() == '/') continue;
    struct stat info {};
    if (::stat(partial.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) {
        logCfgError(partial, "is not a directory");
        return kFailure;
      }
      continue;
    }
    // EEXIST is accepted because another process may have made the folder since the stat.
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
      logCfgError("mkdir() failed!", partial);
      return kFailure;
    }
  }
  return kOk;
}

// Also drops the kept default path, so later gets and sets look in the new folder.
VG_EXPORT int KHV_setCfgDir(const char* folder) {
  if (!folder) return kIllegalParameters;
  return setConfigFolder(folder);
}

VG_EXPORT int KHV_getCfgDir(char* buffer, unsigned short* size) {
  if (!buffer || !size || *size == 0) {
    logCfgError("Illegal parameters");
    return kIllegalParameters;
  }
  std::string folder;
  if (const int result = configFolder(folder); result != kOk) return result;
  return copyOut(folder, buffer, size);
}

// Lets callers outside this module log under their own source name and line. Null texts become
// empty ones, since a string_view must not be built from a null pointer.
VG_EXPORT void KHV_writeCfgError(const char* source, int line, const char* message,
                                 const char* detail) {
  logCfgError(message ? message : "", detail ? detail : "", source ? source : "", line);
}

}  // extern "C"

}  // namespace vg::mgmt
