// Actions an administrator takes on an infected file, and where the file went.
// Linux calls (the engine's own action): lstat, open with O_NOFOLLOW, renameat2, unlink.
#include "engine/engcore/detail/take_action.h"

#include <fcntl.h>
#include <string.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "common/cava_account.h"
#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/detail/kernel_push.h"
#include "engine/engcore/detail/neighbours.h"
#include "engine/engcore/detail/scan_results.h"
#include "engine/engcore/eng_core.h"
#include "engine/iot/iot.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/identity/identity.h"
#include "platform/service/storage_checker.h"

namespace vg::engine {
namespace {

// These codes are compared with the action as the caller passed it; convertActionForKernel maps it
// before the driver sees it.
constexpr DWORD kActionDelete = 1;
constexpr DWORD kActionClean = 2;
constexpr DWORD kActionRename = 4;
constexpr DWORD kActionMove = 5;
constexpr DWORD kActionDeleteBackup = 32;
constexpr std::size_t kPathChars = 260;
constexpr std::size_t kMaxBackupFolderChars = 255;
constexpr std::size_t kMaxBackupNameChars = 256;
// Counters 0 to 4094 give 4095 candidate names, "_000.VIR" to "_ffe.VIR", so three hex digits are
// enough.
constexpr DWORD kMaxRenameCounter = 4094;
constexpr DWORD kNoAccount = 0xFFFFFFFF;
constexpr WORD kLevelDeleted = 100;
constexpr WORD kLevelDone = 200;
constexpr WORD kLevelFailed = 300;

// Stops at the first zero or after max characters, so a full field without a terminator is not
// read past its end. Null gives an empty string.
std::u16string textOf(const WCHAR* text, std::size_t max = kPathChars) {
  std::u16string out;
  for (std::size_t i = 0; text != nullptr && i < max && text[i] != 0; ++i) out.push_back(text[i]);
  return out;
}

// An absolute path without "." or ".." parts ("\" counts as a separator too, as the driver reads
// it).
bool plainAbsolutePath(std::u16string_view path) {
  if (path.empty() || path.front() != u'/') return false;
  std::size_t start = 0;
  // Empty parts pass, so "/a//b" and a trailing "/" are accepted. "/a/../b" splits into "", "a",
  // ".." and is refused at the third part.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of(u"/\\", start);
    if (end == std::u16string_view::npos) end = path.size();
    const std::u16string_view part = path.substr(start, end - start);
    if (part == u"." || part == u"..") return false;
    start = end + 1;
  }
  return true;
}

std::size_t lastSeparator(std::u16string_view path) {
  return path.rfind(u'/');
}

// The position of the extension's "." in the last component; npos without one.
std::size_t extensionDot(std::u16string_view path) {
  const std::size_t dot = path.rfind(u'.');
  const std::size_t slash = lastSeparator(path);
  if (dot == std::u16string_view::npos) return dot;
  // A dot before the last "/" belongs to a folder: in "/a.b/c" the dot is at 2 and the slash at 4,
  // so there is no extension.
  if (slash != std::u16string_view::npos && dot < slash) return std::u16string_view::npos;
  return dot;
}

// Secrets do not outlive their use in memory.
void wipe(void* data, std::size_t bytes) {
  ::explicit_bzero(data, bytes);
}

std::string narrow(std::u16string_view text) {
  return platform::toUtf8(text);
}

// A caller that passes newPath must provide room for 260 characters; null means it does not want
// the resulting path.
void writeResult(WCHAR* newPath, std::u16string_view text) {
  if (newPath != nullptr) platform::copyToField(std::span<char16_t>(newPath, kPathChars), text);
}

bool readGlobal(structGlobalInfo& global) {
  return ENG_GetScanGlobalConfigInfo(&global) != 0;
}

std::u16string fieldOf(const WCHAR (&field)[kRecordPathChars]) {
  return std::u16string(platform::fieldText(std::span<const char16_t>(field)));
}

// The first listing entry of a pattern.
bool findFirst(const std::u16string& pattern, FindData& data) {
  const FindHandle handle = ENG_FindFirstFile(pattern.c_str(), &data);
  if (handle == kInvalidFindHandle) return false;
  (void)ENG_FindClose(handle);
  // The search is already closed here, so data describes the entry as it was at the time of the
  // listing.
  return true;
}

// Action 32: deletes the backup copy ("<backup folder>/<name>.RB*") a clean left.
bool deleteBackupCopy(const std::u16string& path) {
  structGlobalInfo global{};
  if (!readGlobal(global)) return false;
  std::u16string name = fieldOf(global.wszCleanBackupFullPath).substr(0, kMaxBackupFolderChars);
  const std::size_t slash = lastSeparator(path);
  name += u'/';
  name += slash == std::u16string::npos ? path : path.substr(slash + 1);
  name.resize(std::min(name.size(), kMaxBackupNameChars));
  // With folder "/bk" and path "/x/a.exe" the pattern becomes "/bk/a.RB*". A name without an
  // extension gets no wildcard and is looked up as it stands.
  if (const std::size_t dot = extensionDot(name); dot != std::u16string::npos) {
    name.resize(dot);
    name += u".RB*";
  }
  FindData match{};
  if (!findFirst(name, match)) return false;
  // The listing yields a bare file name, so the folder part of the pattern is put in front again
  // before the unlink.
  std::u16string backup = name.substr(0, lastSeparator(name) + 1);
  backup += platform::fieldText(std::span<const char16_t>(match.cFileName));
  if (backup.size() >= kPathChars) return false;
  if (::unlink(narrow(backup).c_str()) != 0) {
    setLastError(err::fromErrno(errno));
    return false;
  }
  return true;
}

// Where a rename by the driver put the file: the "<path without extension>*.VIR" entry of the
// same size and write time; the pattern itself when none matches.
std::u16string renamedPath(const std::u16string& path, const FindData& before) {
  std::u16string pattern = path;
  if (const std::size_t dot = extensionDot(pattern); dot != std::u16string::npos)
    pattern.resize(dot);
  pattern += u"*.VIR";
  // The lambda hands back the search handle from its different exits, so that one place below
  // closes it. It replaces pattern as soon as an entry matches and then leaves the loop.
  const FindHandle handle = [&] {
    FindData data{};
    const FindHandle found = ENG_FindFirstFile(pattern.c_str(), &data);
    if (found == kInvalidFindHandle) return found;
    do {
      // For "/q/a.exe" the pattern "/q/a*.VIR" also finds "/q/ab.VIR". A rename changes neither
      // size nor write time, so comparing both tells the renamed file from such neighbours.
      if (data.nFileSizeHigh == before.nFileSizeHigh && data.nFileSizeLow == before.nFileSizeLow &&
          data.ftLastWriteTime.dwLowDateTime == before.ftLastWriteTime.dwLowDateTime &&
          data.ftLastWriteTime.dwHighDateTime == before.ftLastWriteTime.dwHighDateTime) {
        pattern = path.substr(0, lastSeparator(path) + 1) +
                  std::u16string(platform::fieldText(std::span<const char16_t>(data.cFileName)));
        break;
      }
    } while (ENG_FindNextFile(found, &data));
    return found;
  }();
  if (handle != kInvalidFindHandle) (void)ENG_FindClose(handle);
  return pattern;
}

// The path of a record key's infection row must be the path acted on.
bool rowNamesPath(std::uint64_t key, const std::u16string& path) {
  const auto calls = neighbourCalls();
  // Without the lookup function the path cannot be confirmed, so the answer is no and the caller
  // refuses the action.
  if (calls.getInfectionRecord == nullptr) return false;
  auto record = std::make_unique<LogInfectionRecordEx>();
  record->infection.recordKey = key;
  if (calls.getInfectionRecord(record.get(), 0) != 0) return false;
  return platform::fieldText(std::span<const char16_t>(record->filePathWide)) == path;
}

// Copies a file to a new name, neither following a link nor replacing a file.
int copyNoFollow(const std::string& from, const std::string& to) {
  // Returns 0 or an errno value. O_NOFOLLOW makes the open fail when the last component is a
  // symbolic link.
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat info {};
  // The check is made on the open descriptor, so it concerns the very file that is read below,
  // even if the name is changed meanwhile.
  if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(in);
    return EINVAL;
  }
  // O_EXCL makes creation fail if the name has appeared since the caller looked. It also means
  // that the unlink at the end removes a file this call created.
  const int out =
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, info.st_mode & 07777);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return error;
  }
  int error = 0;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    // A write may take fewer bytes than asked, so the loop goes on from done until the block is
    // out. EINTR leaves error at 0 and the write is tried again.
    for (ssize_t done = 0; done < n && error == 0;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno != EINTR) error = errno;
      if (w > 0) done += w;
    }
    if (error) break;
  }
  ::close(in);
  // Closing can report a late write error; it counts unless an earlier error is already held. A
  // failed copy is then removed, so no partial file stays under the new name.
  if (::close(out) != 0 && error == 0) error = errno;
  if (error) ::unlink(to.c_str());
  return error;
}

// Gives the file the first free name of the form "<base>_NNN.VIR" by copying it and then unlinking
// the source, so "/q/a.exe" becomes "/q/a_000.VIR", or "/q/a_001.VIR" if that is taken. A path
// without an extension is refused.
bool renameItself(const std::u16string& path, std::u16string& newName) {
  const std::size_t dot = extensionDot(path);
  if (dot == std::u16string::npos) return false;
  const std::string base = narrow(path.substr(0, dot));
  for (DWORD counter = 0; counter <= kMaxRenameCounter; ++counter) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%03x.VIR", counter);
    const std::string candidate = base + suffix;
    struct stat info {};
    // lstat also sees a dangling link as a taken name. The exclusive create in copyNoFollow still
    // decides if the name is taken after this test.
    if (::lstat(candidate.c_str(), &info) == 0) continue;
    int error = copyNoFollow(narrow(path), candidate);
    if (error == 0 && ::unlink(narrow(path).c_str()) != 0) error = errno;
    if (error != 0) {
      engineTraceError("MyNewAction rename failed [%d]", err::fromErrno(error));
      setLastError(err::fromErrno(error));
      return false;
    }
    newName = platform::toUtf16(candidate);
    return true;
  }
  setLastError(err::kFileExists);
  return false;
}

bool moveItself(const std::u16string& path) {
  STRUCT_RealTimeConfigInfoEx realTime{};
  if (!ENG_GetRealTimeScanConfigInfo(&realTime)) return false;
  const std::u16string folder =
      fieldOf(realTime.structRealTimeConfigInfo.structGlobalInfo.wszMoveActionFullPath);
  const std::size_t slash = lastSeparator(path);
  if (slash == std::u16string::npos) return false;
  // The folders are compared without regard to case, and a file that already lies in the move
  // folder counts as moved.
  if (platform::compareNoCase(path.substr(0, slash), folder) == 0) return true;  // already there
  const std::u16string target = folder + path.substr(slash);
  // substr(slash) keeps the "/", so "/bk" and "/x/a.exe" give "/bk/a.exe". RENAME_NOREPLACE makes
  // the call fail rather than overwrite a file of that name.
  if (::renameat2(AT_FDCWD, narrow(path).c_str(), AT_FDCWD, narrow(target).c_str(),
                  RENAME_NOREPLACE) != 0) {
    setLastError(err::fromErrno(errno));
    return false;
  }
  return true;
}

}  // namespace

// Both sizes are in bytes, terminator included. An empty stored account returns 0 and leaves the
// buffers untouched, so a caller must clear them first and test the account for emptiness.
DWORD regGetCavaUserNamePassword(WCHAR* account, DWORD accountBytes, WCHAR* password,
                                 DWORD passwordBytes) {
  auto stored = common::readCavaAccount();
  if (!stored) return stored.code();
  if (stored->account.empty()) return 0;
  const std::u16string& user = stored->account;
  const std::u16string& secret = stored->password;
  // Both lengths are checked before either copy, so a short buffer leaves no half-filled pair. A
  // 520-byte buffer takes up to 259 characters and the terminator.
  if ((user.size() + 1) * 2 > accountBytes || (secret.size() + 1) * 2 > passwordBytes)
    return err::kInsufficientBuffer;
  std::copy(user.begin(), user.end(), account);
  account[user.size()] = 0;
  std::copy(secret.begin(), secret.end(), password);
  password[secret.size()] = 0;
  return 0;
}

// Returns 0 only when impersonation is in force; the caller must then revert. kNoAccount means
// there is no usable account, and other values are codes from the logon or the impersonation.
DWORD doRestoreImpersonateUser(BOOL useStorageAccount) {
  WCHAR account[kPathChars] = {};
  WCHAR password[kPathChars] = {};
  if (!useStorageAccount ||
      regGetCavaUserNamePassword(account, sizeof account, password, sizeof password) != 0) {
    return kNoAccount;
  }
  const std::u16string text = textOf(account);
  if (text.empty()) return kNoAccount;
  // "DOM\bob" is split into domain "DOM" and user "bob"; without a backslash the whole text is the
  // user and the domain is empty.
  const std::size_t split = text.find(u'\\');
  const std::u16string domain = split == std::u16string::npos ? u"" : text.substr(0, split);
  const std::u16string user = split == std::u16string::npos ? text : text.substr(split + 1);
  std::string secret = narrow(textOf(password));
  wipe(password, sizeof password);
  auto token =
      platform::logonUser(narrow(user), narrow(domain), secret, platform::LogonType::Interactive);
  wipe(secret.data(), secret.size());
  if (!token) return token.code();
  if (Status impersonated = platform::impersonate(*token); !impersonated)
    return impersonated.code();
  return 0;
}

// Carries out the action without the driver, under the storage account if one can be taken on and
// otherwise under the current identity. newName is set by a rename alone.
bool myNewAction(const std::u16string& path, DWORD action, std::u16string& newName) {
  const bool impersonating = doRestoreImpersonateUser(kTrue) == 0;
  bool success = false;
  switch (action) {
    case kActionRename:
      success = renameItself(path, newName);
      break;
    case kActionMove:
      success = moveItself(path);
      break;
    case kActionDelete:
      success = ::unlink(narrow(path).c_str()) == 0;
      if (!success) setLastError(err::fromErrno(errno));
      break;
    default:
      setLastError(err::kInvalidParameter);
      break;
  }
  if (impersonating) {
    // Reverting could change the last error, so the action's own code is saved before it and put
    // back after it.
    const DWORD error = lastError();
    platform::revertToSelf();
    setLastError(error);
  }
  return success;
}

}  // namespace vg::engine

using namespace vg;
using namespace vg::engine;

BOOL ENG_TakeActioinOnAFile(const WCHAR* pathText, WCHAR* newPath, DWORD action,
                            DWORD recordKeyLow, DWORD recordKeyHigh) {
  const std::u16string path = textOf(pathText);
  const std::uint64_t key = (std::uint64_t{recordKeyHigh} << 32) | recordKeyLow;
  engineTrace("> ENG_TakeActioinOnAFile, [%s] action[%d]", path, action);
  // Both checks come before anything touches the file. A key of 0 means that no infection record
  // belongs to the call, so the path check alone applies.
  if (!plainAbsolutePath(path) || (key != 0 && !rowNamesPath(key, path))) {
    engineTraceError("< ENG_TakeActioinOnAFile, refused path [%s]", path);
    setLastError(err::kInvalidParameter);
    return kFalse;
  }

  bool success = false;
  if (action == kActionDeleteBackup) {
    success = deleteBackupCopy(path);
    if (!success) writeResult(newPath, path.substr(0, kPathChars - 1));
    return success ? kTrue : kFalse;  // nothing is logged for a backup copy
  }

  FindData before{};
  // Size and write time must be taken before the driver renames the file, because renamedPath
  // later recognises it by them.
  if (action == kActionRename && !findFirst(path, before)) before = {};
  const DWORD driverAction = convertActionForKernel(action);
  success = IOT_ActOnAFile(0, path.c_str(), driverAction) != 0;
  std::u16string ownName;
  // Delete, rename and move get a second driver call and then, if a storage checker is present,
  // the engine's own action. A clean has no such fallback.
  if (!success &&
      (action == kActionDelete || action == kActionRename || action == kActionMove)) {
    success = IOT_ActOnAFileEx(0, path.c_str(), driverAction, 1) != 0;
    if (!success && platform::storageCheckerPresent()) success = myNewAction(path, action, ownName);
  }
  // The code is saved now because the path lookups and the record update below may change the last
  // error.
  const DWORD error = success ? 0 : lastError();

  if (!success) {
    writeResult(newPath, path.substr(0, kPathChars - 1));
  } else if (action == kActionClean) {
    writeResult(newPath, path);
  } else if (action == kActionMove) {
    structGlobalInfo global{};
    const std::size_t slash = lastSeparator(path);
    if (readGlobal(global) && slash != std::u16string::npos)
      writeResult(newPath, fieldOf(global.wszMoveActionFullPath) + path.substr(slash));
  } else if (action == kActionRename) {
    // ownName is filled when the engine did the rename itself; after a rename by the driver the
    // new name has to be searched for.
    writeResult(newPath, ownName.empty() ? renamedPath(path, before) : ownName);
  }

  // The record is updated after a failure too, with the failed level. A failed update is traced
  // but does not change the result of the action.
  if (key != 0) {
    const WORD level = !success ? kLevelFailed
                                : (action == kActionDelete ? kLevelDeleted : kLevelDone);
    if (const auto modify = neighbourCalls().modifyInfectionRecord) {
      const std::u16string remark = textOf(newPath);
      const DWORD modified = modify(key, level, convertActionToLogDefine(action),
                                    logActionResult(action, success), remark.c_str());
      if (modified != 0) engineTraceError("LM_ModifyInfectionRecord failed [%x]", modified);
    }
  }
  engineTrace("< ENG_TakeActioinOnAFile, bSuccess[%d]", success ? 1 : 0);
  // A failure is never reported with code 0; kInvalidParameter stands in if no step left an error.
  if (!success) setLastError(error == 0 ? err::kInvalidParameter : error);
  return success ? kTrue : kFalse;
}
