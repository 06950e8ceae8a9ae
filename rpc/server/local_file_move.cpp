// Request 0x30048 and its fallbacks. Linux calls: lstat(2) for the source checks and flock(2) on
// the program folder, which keeps one hand-off to the restore worker at a time.
#include "rpc/server/local_file_move.h"

#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/cava_account.h"
#include "common/gdcommon/gdcommon.h"
#include "engine/engcore/scan_records.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/identity/identity.h"
#include "platform/os/files.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/sync/named_objects.h"
#include "rpc/detail/rpc_trace.h"
#include "rpc/restore/restore_handoff.h"
#include "rpc/server/engine_calls.h"

namespace vg::rpc {
namespace {

// Moves a file for a request by trying ever more roundabout ways. moveLocalFile asks the engine
// first; if that fails, it excludes both paths from scanning, copies under one stored account,
// then under another, and last hands the copy to the restore worker. A copy that worked is
// followed by deleting the source, and the exclusions added on the way are taken out at the end.
// The hand-off passes paths and answer through one file in the program folder and signals through
// named events, so copyRestoreFile holds FolderLock throughout. This value stands for a failure
// that has no error code of its own.
constexpr DWORD kNoAnswer = 0xFFFFFFFF;
// In bytes, as the account readers count: room for 260 WCHARs including the terminator.
constexpr DWORD kAccountBytes = 520;
// Impersonation failures are traced under the common library's component.
constexpr DWORD kImpersonationTraceComponent = 4;

// Wipes a wide buffer on every way out.
struct WipedBuffer {
  WCHAR text[kAccountBytes / 2] = {};
  // explicit_bzero, because the compiler may drop a plain memset on an object about to die.
  ~WipedBuffer() { ::explicit_bzero(text, sizeof text); }
};

std::string narrow(std::u16string_view text) {
  return platform::nativePath(platform::toUtf8(text));
}

// The program folder locked against other hand-offs (threads and processes alike: each lock is
// taken through its own open of the folder).
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder)
      : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (m_fd < 0) return;
    // A signal can interrupt the blocking wait for the lock, so the call is repeated.
    while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() {
    // Closing the descriptor also releases the lock, which belongs to this open of the folder.
    // O_CLOEXEC keeps a program started meanwhile from inheriting it and holding the lock longer.
    if (m_fd >= 0) ::close(m_fd);
  }
  // A copy would close the same descriptor twice and could drop the lock early.
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int m_fd;
};

// The folders the engine moves and backs up infected files into (manual and real-time scans).
std::vector<std::filesystem::path> quarantineFolders() {
  std::vector<std::filesystem::path> folders;
  const auto add = [&](const engine::structGlobalInfo& global) {
    for (const auto& field : {std::span<const char16_t>(global.wszMoveActionFullPath),
                              std::span<const char16_t>(global.wszCleanBackupFullPath)}) {
      const std::u16string_view folder = platform::fieldText(field);
      if (!folder.empty()) folders.emplace_back(narrow(folder));
    }
  };
  // Read from the engine on each call, so changed settings count at once. A failed query adds no
  // folders; if both fail, the list is empty and quarantinedFile refuses every source.
  engine::STRUCT_RealTimeConfigInfoEx realTime{};
  if (engineStatus(VG_ENGINE_EXPORT(ENG_GetRealTimeScanConfigInfo), &realTime) == err::kSuccess)
    add(realTime.structRealTimeConfigInfo.structGlobalInfo);
  engine::STRUCT_NewVirusScanDirectorEx manual{};
  if (engineStatus(VG_ENGINE_EXPORT(ENG_GetManualScanConfigInfo), &manual) == err::kSuccess)
    add(manual.structGlobalInfo);
  return folders;
}

// A source the worker may copy: a regular file (not a link) inside a quarantine folder.
bool quarantinedFile(std::u16string_view source) {
  const std::filesystem::path path(narrow(source));
  struct stat info {};
  // lstat does not follow a link in the last component, so a link placed in quarantine is seen as
  // a link and refused.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::error_code error;
  // Resolves links and ".." in the folder part, so a path that merely passes through a quarantine
  // folder is judged by where it ends.
  const auto folder = std::filesystem::canonical(path.parent_path(), error);
  if (error) return false;
  for (const auto& quarantine : quarantineFolders()) {
    const auto base = std::filesystem::canonical(quarantine, error);
    // A configured folder that cannot be resolved, such as one not created yet, does not stop the
    // others from being tried.
    if (error) continue;
    // Compares whole path components: with base /q/moved, the folder /q/moved/sub uses up the base
    // and matches, while /q/moved2 differs at the last component, where a plain text prefix would
    // have matched. The base folder itself matches too.
    const auto [end, rest] = std::mismatch(base.begin(), base.end(), folder.begin(), folder.end());
    if (end == base.end()) return true;
  }
  return false;
}

DWORD removeExclusion(std::u16string_view path) {
  // A string_view need not end in a zero, so the engine gets a terminated copy; the two helpers
  // below do the same.
  const std::u16string text(path);
  return engineStatus(VG_ENGINE_EXPORT(ENG_DeleteVirusScanExceptionFile), text.c_str());
}

DWORD addExclusion(std::u16string_view path) {
  const std::u16string text(path);
  return engineStatus(VG_ENGINE_EXPORT(ENG_AddVirusScanExceptionFile), text.c_str());
}

DWORD deleteSource(std::u16string_view source) {
  const std::u16string text(source);
  return engineStatus(VG_ENGINE_EXPORT(ENG_DeleteLocalFile), text.c_str());
}

}  // namespace

// The sizes are in bytes: capacity on entry, and on success the length used, terminator included.
// On an error the buffers and sizes are left unchanged, since every check comes before the first
// copy.
DWORD regGetCavaUserNamePassword(WCHAR* user, DWORD* userSize, WCHAR* password,
                                 DWORD* passwordSize) {
  if (user == nullptr || userSize == nullptr || password == nullptr || passwordSize == nullptr)
    return err::kInvalidParameter;
  auto account = common::readCavaAccount();
  if (!account) return account.code();
  const std::size_t userBytes = account->account.size() * sizeof(WCHAR);
  const std::size_t passwordBytes = account->password.size() * sizeof(WCHAR);
  // Equality is refused to leave room for the terminator: in 520 bytes, 259 characters (518 bytes)
  // fit and 260 do not.
  if (userBytes >= *userSize || passwordBytes >= *passwordSize) {
    srvTrace(kTraceError, "RegGetCavaUserNamePassword ERROR_INSUFFICIENT_BUFFER");
    return err::kInsufficientBuffer;
  }
  std::copy(account->account.begin(), account->account.end(), user);
  user[account->account.size()] = 0;
  std::copy(account->password.begin(), account->password.end(), password);
  password[account->password.size()] = 0;
  *userSize = static_cast<DWORD>(userBytes + sizeof(WCHAR));
  *passwordSize = static_cast<DWORD>(passwordBytes + sizeof(WCHAR));
  return err::kSuccess;
}

DWORD myRestoreImpersonate(std::u16string_view user, std::u16string_view domain,
                           std::u16string_view password) {
  // A named copy, so that it can be wiped right after the logon, before either return.
  std::string secret = platform::toUtf8(password);
  auto token = platform::logonUser(platform::toUtf8(user), platform::toUtf8(domain), secret,
                                   platform::LogonType::Interactive);
  ::explicit_bzero(secret.data(), secret.size());
  if (!token) return token.code();
  // On success the impersonation outlasts this call; restoreCopyFile ends it with revertToSelf.
  return platform::impersonate(*token).code();
}

DWORD doRestoreImpersonateUser(RestoreAccount account) {
  WipedBuffer user;
  WipedBuffer password;
  DWORD userSize = kAccountBytes;
  DWORD passwordSize = kAccountBytes;
  const DWORD read =
      account == RestoreAccount::Service
          ? DUDU_RegGetUserNamePassword(user.text, &userSize, password.text, &passwordSize,
                                        nullptr)
          : regGetCavaUserNamePassword(user.text, &userSize, password.text, &passwordSize);
  if (read != err::kSuccess) {
    platform::tracePrintf(kImpersonationTraceComponent, kTraceError,
                          "GdRpcSrv:DoRestoreImpersonateUser(): No impersonate");
    return kNoAnswer;
  }
  const std::u16string_view text = platform::fieldText(std::span<const char16_t>(user.text));
  // Splits at the first backslash: "LAB\scan" gives domain "LAB" and name "scan", while "scan"
  // alone gives an empty domain.
  const std::size_t slash = text.find(u'\\');
  const std::u16string_view domain = slash == std::u16string_view::npos ? u"" : text.substr(0, slash);
  const std::u16string_view name = slash == std::u16string_view::npos ? text : text.substr(slash + 1);
  const DWORD result = myRestoreImpersonate(
      name, domain, platform::fieldText(std::span<const char16_t>(password.text)));
  if (result != err::kSuccess) {
    platform::tracePrintf(kImpersonationTraceComponent, kTraceError,
                          "GdRpcSrv:DoRestoreImpersonateUser(): impersonation failed [%u]", result);
  }
  return result;
}

DWORD restoreCopyFile(std::u16string_view source, std::u16string_view target,
                      RestoreAccount account) {
  // A failed impersonation does not prevent the copy; it is then tried with the identity the
  // thread already has.
  const bool impersonating = doRestoreImpersonateUser(account) == err::kSuccess;
  const Status copied = platform::copyFile(source, target, false);
  // Undone before any return, so later work on this thread does not run under the restore account.
  if (impersonating) platform::revertToSelf();
  if (copied) return err::kSuccess;
  // A failure that carries code 0 would look like success to moveLocalFile and lead it to delete
  // the source.
  return copied.code() != err::kSuccess ? copied.code() : kNoAnswer;
}

DWORD copyRestoreFile(std::u16string_view source, std::u16string_view target) {
  struct stat info {};
  // lstat also finds a dangling link, which then gets the access error below instead of counting
  // as missing.
  if (::lstat(narrow(source).c_str(), &info) != 0) {
    srvTrace(kTraceError, "CopyRestoreFile: file [%s] doesn't exist", source);
    return kNoAnswer;
  }
  // The worker copies with more rights than the console that asked: only a quarantined file,
  // only to a plain absolute target.
  if (!quarantinedFile(source) || checkRestoreTarget(target) != err::kSuccess) {
    srvTrace(kTraceError, "CopyRestoreFile: [%s] -> [%s] refused", source, target);
    return err::kAccessDenied;
  }
  const std::filesystem::path folder = platform::executableDir();
  if (folder.empty()) {
    srvTrace(kTraceError, "CopyRestoreFile: get RestoreFile.log name failed[%d]",
             err::kFileNotFound);
    return err::kFileNotFound;
  }
  // Held until return, so no other hand-off can rewrite the file, reset the end event or take this
  // answer.
  const FolderLock lock(folder);
  // Without the worker's request event nobody would act on the file, so nothing is written.
  auto request = platform::NamedEvent::open(kRestoreRequestEvent);
  if (!request) {
    srvTrace(kTraceError, "CopyRestoreFile() open event failed[%d]", request.code());
    return request.code();
  }
  auto end = platform::NamedEvent::open(kRestoreEndEvent);
  // An answer to an earlier hand-off that came too late is not this one's.
  if (end) (void)end->reset();
  const auto file = restoreFileLog(folder);
  // The paths and the answer -1 are written before the request event is set, so the worker finds
  // them complete, and an old answer cannot be taken for a new one.
  const std::u16string section = platform::toUtf16(kRestoreSection);
  (void)platform::ini::writeString(file, section, std::u16string_view(u"Old"), source);
  (void)platform::ini::writeString(file, section, std::u16string_view(u"New"), target);
  (void)platform::ini::writeString(file, section, std::u16string_view(u"Return"),
                                   std::u16string_view(u"-1"));
  (void)request->set();
  // The wait's result is not needed: after a time-out Return still holds -1. Without the end event
  // the answer is read at once.
  if (end) {
    (void)platform::waitOne(*end, kRestoreAnswerMs);
    end->close();
  }
  // A missing or unanswered Return reads as -1, which becomes 0xFFFFFFFF, the same value as
  // kNoAnswer.
  const DWORD result = static_cast<DWORD>(platform::ini::readInt(file, section, u"Return", -1));
  srvTrace(kTraceInfo, "CopyRestoreFile() Return[0x%08X]", result);
  // The paths of the hand-off do not outlive it.
  std::error_code ignored;
  // Done after the answer is read and while the lock is held; a failed removal does not change the
  // result.
  std::filesystem::remove(file, ignored);
  std::filesystem::remove(file.string() + ".lock", ignored);
  return result;
}

DWORD moveLocalFile(std::u16string_view source, std::u16string_view target) {
  const std::u16string from(source);
  const std::u16string to(target);
  DWORD status = engineStatus(VG_ENGINE_EXPORT(ENG_MoveLocalFile), from.c_str(), to.c_str());
  if (status == err::kSuccess) {
    srvTrace(kTraceInfo, "RPCFN_ENG_MoveLocalFile ENG_MoveLocalFile(): success");
    return status;
  }
  srvTrace(kTraceError, "RPCFN_ENG_MoveLocalFile ENG_MoveLocalFile():failed dwErr=[0x%08X]",
           status);
  // Only entries added here are taken out again: an entry the user made stays.
  const bool targetExcluded = addExclusion(target) == err::kSuccess;
  // Each path has its own flag, so one failed addition does not affect how the other is cleaned
  // up. Both additions come before the first copy.
  const bool sourceExcluded = addExclusion(source) == err::kSuccess;

  // From here each way runs only if the one before it failed, and status holds the result of the
  // latest one.
  status = restoreCopyFile(source, target, RestoreAccount::Service);
  if (status != err::kSuccess) {
    srvTrace(kTraceError, "RPCFN_ENG_MoveLocalFile Method#1: RestoreCopyFile() failed [%u]",
             status);
    status = restoreCopyFile(source, target, RestoreAccount::VirusChecker);
  }
  if (status != err::kSuccess) {
    srvTrace(kTraceError, "RPCFN_ENG_MoveLocalFile Method#2: RestoreCopyFile() failed [%u]",
             status);
    status = copyRestoreFile(source, target);
    if (status != err::kSuccess)
      srvTrace(kTraceError, "RPCFN_ENG_MoveLocalFile Method#3: MoveRestoreFile() failed");
  }
  // Turns the copy into a move. The result of the deletion is not part of the returned status.
  if (status == err::kSuccess) (void)deleteSource(source);

  // No return lies between the additions and this point, so the exclusions are removed after
  // success and failure alike, and only after the source has been dealt with.
  if (targetExcluded) (void)removeExclusion(target);
  if (sourceExcluded) (void)removeExclusion(source);
  srvTrace(kTraceInfo, "RPCFN_ENG_MoveLocalFile return [0x%08X]", status);
  // After three failed fallbacks this is the hand-off's error, not the engine's first one, which
  // is only in the trace.
  return status;
}

}  // namespace vg::rpc
