// The configuration file: its location, its lock and the read and safe rewrite of one key.
// Linux calls: open, fstat, write, fsync, rename (files replaced whole, never truncated).
#include "mgmt/cfgapi/cfg_file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "mgmt/cfgapi/cfg_codes.h"
#include "mgmt/cfgapi/cfg_error_log.h"
#include "mgmt/cfgapi/cfg_lock.h"
#include "mgmt/cfgapi/cfg_text.h"
#include "platform/registry/registry.h"

namespace vg::mgmt::cfg {

namespace {

// Finds the configuration file and reads, stores or replaces its content. The default path is
// worked out once and shared by the process under a mutex, while a separate lock named after the
// file keeps processes apart during a read or store. Both single-key operations run through one
// template that locks, reads, parses, does its work and unlocks. Changes are written to a
// temporary file that is renamed over the old one, so a reader meets the old or the new content
// and no mixture.
struct KeptPath {
  std::mutex lock;  // the process lock: guards only the one-time location
  std::string path;
};

KeptPath& keptPath() {
  static KeptPath* kept = new KeptPath();
  return *kept;
}

// A write may take only part of the bytes, so the view shrinks by what was accepted until nothing
// is left; interrupted calls are repeated.
bool writeAll(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Gives "/etc/x" for "/etc/x/KHV.cfg", "/" for "/KHV.cfg" and "." for a bare "KHV.cfg".
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The caller's result unless the release failed (-2018 replaces it).
int withRelease(CfgFileLock& lock, const std::string& name, int result) {
  // Runs after the work is done, so kUnlockFailed from a store does not mean that the file is
  // unchanged.
  if (lock.release() != kOk) {
    logCfgError("unlockConfigFile error:", name);
    return kUnlockFailed;
  }
  return result;
}

// Reads and parses the file under a lock already held.
int openConfigFile(const std::string& path, std::string& text, std::vector<CfgEntry>& entries) {
  // A file that cannot be read and one that cannot be parsed give the same code, so one malformed
  // file blocks reads and stores of all its keys.
  if (readWholeFile(path, text) != kOk || !parseCfgText(text, entries)) {
    logCfgError("openConfigFile error:", path);
    return kFileError;
  }
  return kOk;
}

}  // namespace

int configFolder(std::string& folder) {
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, kInfrastructureKey);
  if (!key) return kNoConfigFile;
  DWORD size = 0;
  // Only the presence of "QATest" matters; its content is not fetched.
  if (key->queryValue(std::string_view("QATest"), nullptr, nullptr, &size).ok()) {
    std::error_code error;
    folder = std::filesystem::current_path(error).string();
    if (error) return kNoConfigFile;
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    return kOk;
  }
  auto configured = key->stringValue(std::string_view("ConfigDir"));
  if (!configured || configured->empty()) return kNoConfigFile;
  folder = *configured;
  return kOk;
}

int setConfigFolder(std::string_view folder) {
  auto made = platform::RegistryKey::create(platform::RootKey::LocalMachine, kInfrastructureKey);
  if (!made || !made->key.setString(std::string_view("ConfigDir"), folder).ok())
    return kStoreFailed;
  // Must follow the registry write: if the path were forgotten earlier, another thread could
  // locate the old folder again and keep it.
  forgetDefaultFile();
  return kOk;
}

// The mutex is held throughout, so two threads cannot locate or create the file at once. It is
// held across logCfgError, so the order is this lock and then the log's; code holding the log's
// lock must not call here. Failures are not kept, and the next call tries again.
int locateDefaultFile(bool create, std::string& path) {
  KeptPath& kept = keptPath();
  std::lock_guard guard(kept.lock);
  // A kept path is returned without another look at the disk; a file deleted since then shows up
  // as kFileError when it is read.
  if (!kept.path.empty()) {
    path = kept.path;
    return kOk;
  }
  std::string folder;
  if (const int result = configFolder(folder); result != kOk) return result;
  std::string candidate = folder;
  if (candidate.empty() || (candidate.back() != '/' && candidate.back() != '\\')) candidate += "/";
  candidate += "KHV.cfg";
  struct stat info {};
  if (::stat(candidate.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) {
      logCfgError(candidate, "is not a file");
      return kNoConfigFile;
    }
  } else if (!create) {
    logCfgError("No such file", candidate);
    return kNoConfigFile;
  } else {
    // Opened without O_TRUNC, so a file that another process made since the stat keeps its
    // content.
    const int descriptor = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) {
      logCfgError("Can't create cfg file:", candidate);
      return kFileError;
    }
    ::close(descriptor);
  }
  kept.path = candidate;
  path = candidate;
  return kOk;
}

void forgetDefaultFile() {
  KeptPath& kept = keptPath();
  std::lock_guard guard(kept.lock);
  kept.path.clear();
}

int checkNamedFile(const std::string& path, bool create) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISREG(info.st_mode)) return kOk;
    logCfgError(path, "is not a file");
    return kFileError;
  }
  if (!create) {
    logCfgError("No such file", path);
    return kFileError;
  }
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    logCfgError("Can't create cfg file:", path);
    return kFileError;
  }
  ::close(descriptor);
  return kOk;
}

int readWholeFile(const std::string& path, std::string& content) {
  content.clear();
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return kFileError;
  struct stat info {};
  // The test is made on the open descriptor, so it concerns the very file that is read, even if
  // the path has been replaced meanwhile.
  if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(descriptor);
    return kFileError;
  }
  content.resize(static_cast<std::size_t>(info.st_size));
  std::size_t got = 0;
  for (;;) {
    // The reported size is just a first guess. For a 10-byte file the first read fills the buffer,
    // which then grows to 4106 bytes so that the next read can return 0 and prove the end; the
    // final resize cuts it back to 10. A file that grows meanwhile is read on to its end.
    if (got == content.size()) content.resize(content.size() + 4096);
    const ssize_t count = ::read(descriptor, content.data() + got, content.size() - got);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      ::close(descriptor);
      content.clear();
      return kFileError;
    }
    if (count == 0) break;
    got += static_cast<std::size_t>(count);
  }
  content.resize(got);
  return ::close(descriptor) == 0 ? kOk : kFileError;
}

int replaceFileContent(const std::string& path, std::string_view content) {
  struct stat original {};
  const bool existed = ::stat(path.c_str(), &original) == 0;
  // The temporary file lies in the same folder because rename cannot cross file systems. mkostemp
  // replaces the X characters with a unique ending and creates the file with mode 0600, which a
  // new configuration file then keeps.
  std::string temp = path + ".XXXXXX";
  const int descriptor = ::mkostemp(temp.data(), O_CLOEXEC);
  if (descriptor < 0) return kFailure;
  bool written = writeAll(descriptor, content);
  if (written && existed) {
    written = ::fchmod(descriptor, original.st_mode & 07777) == 0;
    // Keep the owner where we may (a root writer of a service's file); a failure leaves ours.
    if (written && ::fchown(descriptor, original.st_uid, original.st_gid) != 0) errno = 0;
  }
  // The data must reach the disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  written = written && ::fsync(descriptor) == 0;
  // The close is tested first so that the descriptor is released on failure too; the rename runs
  // only if everything before it succeeded. Otherwise the old file stays and the temporary one is
  // removed.
  if (::close(descriptor) != 0 || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return kFailure;
  }
  // Syncing the folder makes the rename itself last through a crash. This is best effort: the
  // content is already in place, so a failure here is not reported.
  const int folder = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return kOk;
}

namespace {

// Takes the file's lock, reads the file and runs `work` on its text and entries, then releases
// the lock (a failed release gives kUnlockFailed whatever the work gave).
template <typename Work>
int withFileRead(const std::string& path, Work work) {
  // Text and entries live only for the duration of this call, so `work` must copy out whatever it
  // wants to keep. The lock spans reading and writing, so a store cannot overwrite a change that
  // another process made in between.
  const std::string name = lockObjectName(path);
  CfgFileLock lock;
  if (lock.acquire(name) != kOk) {
    logCfgError("lockConfigFile error:", name);
    return kLockFailed;
  }
  std::string text;
  std::vector<CfgEntry> entries;
  int result = openConfigFile(path, text, entries);
  if (result == kOk) result = work(text, entries);
  return withRelease(lock, name, result);
}

// Keys are compared exactly, including case. The pointer refers into `entries` and is valid only
// as long as that vector is unchanged.
const CfgEntry* findEntry(const std::vector<CfgEntry>& entries, std::string_view key) {
  for (const CfgEntry& entry : entries) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

}  // namespace

int readValue(const std::string& path, std::string_view key, std::string& value) {
  return withFileRead(path, [&](const std::string&, const std::vector<CfgEntry>& entries) {
    const CfgEntry* entry = findEntry(entries, key);
    if (!entry) {
      logCfgError("getConfigData error!", key);
      return kKeyNotFound;
    }
    // Copied into the caller's string while the entries still exist; on failure `value` is left as
    // it was.
    value = std::string(fetchedValue(entry->value));
    return kOk;
  });
}

int storeValue(const std::string& path, std::string_view key, std::string_view value) {
  return withFileRead(path, [&](const std::string& text, const std::vector<CfgEntry>& entries) {
    const CfgEntry* existing = findEntry(entries, key);
    // Compares with the stored value and not with its fetchedValue form, and saves a rewrite when
    // nothing changes.
    if (existing && existing->value == value) return kOk;
    std::string updated;
    // Only rewriting an existing key can report failure; the append branch assigns its text and
    // yields true.
    const bool built = existing ? rewriteCfgText(text, key, value, updated)
                                : (updated = appendCfgText(text, key, value), true);
    if (!built || replaceFileContent(path, updated) != kOk) {
      logCfgError("setConfigData error!", key);
      return kStoreFailed;
    }
    return kOk;
  });
}

// The error log calls this while deciding whether to open, so it must not be called with the log's
// mutex held.
int readDefaultValue(std::string_view key, std::string& value) {
  std::string path;
  if (const int result = locateDefaultFile(false, path); result != kOk) return result;
  return readValue(path, key, value);
}

}  // namespace vg::mgmt::cfg
