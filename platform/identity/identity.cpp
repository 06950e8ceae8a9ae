// Accounts, logons, impersonation and SIDs.
// Linux implementation: PAM for logons, the per-thread file-system ids (setfsuid/setfsgid and the
// raw setgroups system call, which glibc would otherwise apply to every thread) for
// impersonation, the user database (getpwnam_r/getpwuid_r) for names.
#include "platform/identity/identity.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/process.h"
#include "platform/os/system_info.h"

namespace vg::platform {
namespace {

// Checks accounts and passwords, switches the calling thread's file-system identity, and converts
// between user ids, names and binary SIDs. A logon resolves the name in the user database, runs
// PAM's authentication and account phases, and only then builds a token with ids, groups and SID.
// That token feeds impersonation, which keeps the thread's former ids and groups in thread-local
// state until a revert restores them. SIDs are computed from the machine id and the user id, not
// stored, so the reverse lookup compares the machine part and reads the user id from the last four
// bytes.
constexpr BYTE kNtAuthority = 5;
constexpr DWORD kNonUniqueAuthority = 21;

// ---- User database
// -------------------------------------------------------------------------------

struct PasswdEntry {
  DWORD uid = 0;
  DWORD gid = 0;
  std::string name;
};

std::optional<PasswdEntry> userByName(const std::string& name) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return std::nullopt;
  }
  // The strings of a passwd entry point into the local buffer, so the name is copied out before
  // the buffer goes away.
  return PasswdEntry{entry.pw_uid, entry.pw_gid, entry.pw_name};
}

std::optional<PasswdEntry> userById(DWORD uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return PasswdEntry{entry.pw_uid, entry.pw_gid, entry.pw_name};
}

std::vector<DWORD> groupsOf(const PasswdEntry& user) {
  int count = 64;
  std::vector<gid_t> list(static_cast<std::size_t>(count));
  // When the list is too short, getgrouplist returns -1 and sets count to the number needed. An
  // account in 100 groups fails with the first 64 slots, the list grows to 100 and the second call
  // fills it. A second failure yields an empty list.
  if (::getgrouplist(user.name.c_str(), user.gid, list.data(), &count) < 0) {
    list.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(user.name.c_str(), user.gid, list.data(), &count) < 0) count = 0;
  }
  return std::vector<DWORD>(list.begin(), list.begin() + count);
}

bool isLocalDomain(std::string_view domain) {
  if (domain.empty() || domain == ".") return true;
  // When the computer name cannot be read, only an empty domain and "." count as local.
  const auto self = computerName();
  return self.ok() && equalsNoCase(domain, *self);
}

// ---- PAM
// -----------------------------------------------------------------------------------------

struct Conversation {
  const std::string* password = nullptr;
};

int converse(int count, const pam_message** messages, pam_response** responses, void* data) {
  const auto* conversation = static_cast<const Conversation*>(data);
  // PAM takes over the reply array and its strings and releases them with free, so they must come
  // from the C allocator. Zeroed memory also leaves resp null for messages that are not prompts,
  // such as information texts.
  auto* replies = static_cast<pam_response*>(
      std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
  if (replies == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF ||
        messages[i]->msg_style == PAM_PROMPT_ECHO_ON) {
      replies[i].resp = ::strdup(conversation->password->c_str());
      if (replies[i].resp == nullptr) {
        // On failure PAM receives no replies, so the password copies made so far are wiped and
        // freed here. Entries for messages that were not prompts are still null and are skipped.
        for (int j = 0; j < i; ++j) {
          if (replies[j].resp != nullptr) {
            ::explicit_bzero(replies[j].resp, std::strlen(replies[j].resp));
            std::free(replies[j].resp);
          }
        }
        std::free(replies);
        return PAM_BUF_ERR;
      }
    }
  }
  *responses = replies;
  return PAM_SUCCESS;
}

// Failed logons answer at once; the caller decides about retries.
void noFailDelay(int, unsigned, void*) {}

DWORD fromPam(int result) {
  switch (result) {
    case PAM_SUCCESS:
      return err::kSuccess;
    case PAM_USER_UNKNOWN:
    case PAM_AUTH_ERR:
    case PAM_CRED_INSUFFICIENT:
    case PAM_MAXTRIES:
      return err::kLogonFailure;
    case PAM_PERM_DENIED:
      return err::kLogonTypeNotGranted;
    case PAM_ACCT_EXPIRED:
      return err::kAccountExpired;
    case PAM_NEW_AUTHTOK_REQD:
    case PAM_AUTHTOK_EXPIRED:
      return err::kPasswordExpired;
    case PAM_BUF_ERR:
      return err::kNotEnoughMemory;
    // Module and configuration errors end up here too, so a caller cannot tell them from a wrong
    // password.
    default:
      return err::kLogonFailure;
  }
}

// ---- Impersonation state of a thread
// -------------------------------------------------------------

struct ThreadIdentity {
  bool impersonating = false;
  DWORD savedFsuid = 0;
  DWORD savedFsgid = 0;
  std::vector<gid_t> savedGroups;
  AccessToken token;
};

// One state per thread, matching the per-thread ids it describes. A thread has to revert itself;
// no other thread can do it for it.
thread_local ThreadIdentity t_identity;

bool setThreadGroups(const std::vector<gid_t>& groups) {
  return ::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) == 0;
}

}  // namespace

std::string_view pamServiceName(LogonType type) {
  switch (type) {
    case LogonType::Interactive:
      return "vigilor-interactive";
    case LogonType::Batch:
      return "vigilor-batch";
    case LogonType::Service:
      return "vigilor-service";
  }
  return "vigilor-interactive";
}

bool isValidSid(std::span<const BYTE> sid) {
  if (sid.size() < 8 || sid[0] != 1) return false;
  const std::size_t count = sid[1];
  // Eight header bytes are followed by four per sub-authority, so a SID with 5 of them must be
  // exactly 28 bytes long. Code that indexes a SID after this check relies on that.
  return count >= 1 && count <= 15 && sid.size() == 8 + 4 * count;
}

std::string sidToText(std::span<const BYTE> sid) {
  if (!isValidSid(sid)) return {};
  std::uint64_t authority = 0;
  // The authority is big-endian, unlike the sub-authorities below: bytes 0 0 0 0 0 5 give 5.
  for (std::size_t i = 2; i < 8; ++i) authority = (authority << 8) | sid[i];
  std::string text = "S-1-" + std::to_string(authority);
  for (std::size_t i = 0; i < sid[1]; ++i) {
    const std::size_t at = 8 + 4 * i;
    const DWORD word = static_cast<DWORD>(sid[at]) | static_cast<DWORD>(sid[at + 1]) << 8 |
                       static_cast<DWORD>(sid[at + 2]) << 16 |
                       static_cast<DWORD>(sid[at + 3]) << 24;
    text += "-" + std::to_string(word);
  }
  return text;
}

Sid localAccountSid(DWORD uid) {
  const auto id = machineId();
  const DWORD words[5] = {
      kNonUniqueAuthority,
      static_cast<DWORD>(id[0]) | static_cast<DWORD>(id[1]) << 8 | static_cast<DWORD>(id[2]) << 16 |
          static_cast<DWORD>(id[3]) << 24,
      static_cast<DWORD>(id[4]) | static_cast<DWORD>(id[5]) << 8 | static_cast<DWORD>(id[6]) << 16 |
          static_cast<DWORD>(id[7]) << 24,
      static_cast<DWORD>(id[8]) | static_cast<DWORD>(id[9]) << 8 |
          static_cast<DWORD>(id[10]) << 16 | static_cast<DWORD>(id[11]) << 24,
      uid,
  };
  Sid sid = {1, 5, 0, 0, 0, 0, 0, kNtAuthority};
  for (const DWORD word : words) {
    // Lowest byte first, so uid 1000 (0x3E8) is appended as E8 03 00 00. With five words the SID
    // comes to 28 bytes, the uid in the last four.
    for (int shift = 0; shift < 32; shift += 8) sid.push_back(static_cast<BYTE>(word >> shift));
  }
  return sid;
}

Expected<Sid> lookupAccountSid(std::string_view account) {
  std::string_view user = account;
  // The first backslash splits domain from user. In ".\bob" the domain "." is local and "bob" is
  // looked up; a text without a backslash is taken whole as a local user name.
  if (const auto slash = account.find('\\'); slash != std::string_view::npos) {
    if (!isLocalDomain(account.substr(0, slash))) return fail(err::kNoSuchDomain);
    user = account.substr(slash + 1);
  }
  if (user.empty() || user.find('\0') != std::string_view::npos) return fail(err::kNoneMapped);
  const auto entry = userByName(std::string(user));
  if (!entry) return fail(err::kNoneMapped);
  return localAccountSid(entry->uid);
}

Expected<DWORD> localAccountUid(std::span<const BYTE> sid) {
  if (!isValidSid(sid)) return fail(err::kInvalidSid);
  if (sid[1] != 5) return fail(err::kNoneMapped);
  const Sid prefix = localAccountSid(0);
  // The SID of uid 0 serves as a template: its first 24 bytes hold the header, 21 and the three
  // machine words, and only the last four vary by account. A SID made on a machine with another id
  // therefore maps to no account. The count check above guarantees 28 bytes, so bytes 24 to 27
  // exist.
  if (!std::equal(prefix.begin(), prefix.end() - 4, sid.begin())) return fail(err::kNoneMapped);
  return static_cast<DWORD>(sid[24]) | static_cast<DWORD>(sid[25]) << 8 |
         static_cast<DWORD>(sid[26]) << 16 | static_cast<DWORD>(sid[27]) << 24;
}

Expected<AccountName> lookupAccountName(std::span<const BYTE> sid) {
  const auto uid = localAccountUid(sid);
  if (!uid) return fail(uid.code());
  const auto entry = userById(*uid);
  if (!entry) return fail(err::kNoneMapped);
  return AccountName{entry->name, computerName().valueOr("")};
}

Expected<AccessToken> logonUser(std::string_view user, std::string_view domain,
                                std::string_view password, LogonType type) {
  // The texts are later passed on as C strings, which end at the first NUL; a longer text would
  // then be checked as its shortened form.
  if (user.find('\0') != std::string_view::npos || password.find('\0') != std::string_view::npos ||
      domain.find('\0') != std::string_view::npos) {
    return fail(err::kInvalidParameter);
  }
  if (!isLocalDomain(domain)) return fail(err::kNoLogonServers);
  // An empty or unknown user gets the same code as a wrong password, so the answer does not reveal
  // which accounts exist.
  if (user.empty()) return fail(err::kLogonFailure);
  const auto entry = userByName(std::string(user));
  if (!entry) return fail(err::kLogonFailure);

  // The view need not end in a NUL, but converse copies a C string. This copy must outlive the PAM
  // session, and it is overwritten before the result is examined, on success and failure alike.
  std::string secret(password);
  Conversation conversation{&secret};
  const pam_conv conv{&converse, &conversation};
  pam_handle_t* handle = nullptr;
  const std::string service(pamServiceName(type));
  int result = ::pam_start(service.c_str(), entry->name.c_str(), &conv, &handle);
  if (result == PAM_SUCCESS) {
    ::pam_set_item(handle, PAM_FAIL_DELAY, reinterpret_cast<const void*>(&noFailDelay));
    result = ::pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (result == PAM_SUCCESS) {
      // Once the password has been accepted, PAM_AUTH_ERR can no longer mean a wrong one. It is
      // changed to PAM_PERM_DENIED so that fromPam answers kLogonTypeNotGranted instead of
      // kLogonFailure.
      result = ::pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
      // The account phase decides whether this kind of logon is granted.
      if (result == PAM_AUTH_ERR) result = PAM_PERM_DENIED;
    }
  }
  if (handle != nullptr) ::pam_end(handle, result);
  ::explicit_bzero(secret.data(), secret.size());
  if (result != PAM_SUCCESS) return fail(fromPam(result));

  AccessToken token;
  token.uid = entry->uid;
  token.gid = entry->gid;
  token.groups = groupsOf(*entry);
  token.userName = entry->name;
  token.sid = localAccountSid(entry->uid);
  return token;
}

Status impersonate(const AccessToken& token) {
  ThreadIdentity& self = t_identity;
  if (!self.impersonating) {
    // An id of -1 is invalid and changes nothing, so the call merely returns the current id.
    // Saving happens only on the first impersonation: a thread going from root to A and then to B
    // still reverts to root, not to A.
    self.savedFsuid = static_cast<DWORD>(::setfsuid(static_cast<uid_t>(-1)));
    self.savedFsgid = static_cast<DWORD>(::setfsgid(static_cast<gid_t>(-1)));
    const int count = ::getgroups(0, nullptr);
    self.savedGroups.assign(count > 0 ? static_cast<std::size_t>(count) : 0, 0);
    if (count > 0 && ::getgroups(count, self.savedGroups.data()) < 0) self.savedGroups.clear();
  }
  const std::vector<gid_t> groups(token.groups.begin(), token.groups.end());
  // Groups first: changing them needs the privilege that the new file-system ids would drop.
  if (!setThreadGroups(groups)) {
    // If the groups cannot be set, an earlier impersonation stays in force with its saved state;
    // only a first attempt discards what it has just saved.
    if (!self.impersonating) self.savedGroups.clear();
    return fail(err::kPrivilegeNotHeld);
  }
  ::setfsgid(token.gid);
  ::setfsuid(token.uid);
  // setfsuid and setfsgid return the previous id whether or not they succeeded, so the ids are
  // read back and compared with the token's.
  const bool took = static_cast<DWORD>(::setfsuid(static_cast<uid_t>(-1))) == token.uid &&
                    static_cast<DWORD>(::setfsgid(static_cast<gid_t>(-1))) == token.gid;
  // Set before the check because revertToSelf returns at once without it, and a half-made switch
  // would remain. A failure here also ends an earlier impersonation, since the revert goes back to
  // the thread's original identity.
  self.impersonating = true;
  if (!took) {
    revertToSelf();
    return fail(err::kPrivilegeNotHeld);
  }
  self.token = token;
  return {};
}

void revertToSelf() {
  ThreadIdentity& self = t_identity;
  if (!self.impersonating) return;
  ::setfsuid(self.savedFsuid);
  ::setfsgid(self.savedFsgid);
  setThreadGroups(self.savedGroups);
  // Clears the token and saved groups together with the flag, so the next impersonation saves the
  // thread's ids afresh.
  self = ThreadIdentity{};
}

Expected<AccessToken> threadToken() {
  if (!t_identity.impersonating) return fail(err::kNoToken);
  return t_identity.token;
}

std::string processUserName() {
  // The real user id is untouched by impersonation, which changes only file-system ids and groups,
  // so this names the process's account even on an impersonating thread.
  const auto entry = userById(::getuid());
  return entry ? entry->name : std::string();
}

Sid processUserSid() {
  return localAccountSid(::getuid());
}

Status deleteLocalUser(std::string_view user) {
  // A leading dash would make userdel read the name as an option.
  if (user.empty() || user.find('\0') != std::string_view::npos || user.front() == '-') {
    return fail(err::kNoneMapped);
  }
  if (!userByName(std::string(user))) return fail(err::kNoneMapped);
  auto userdel = Process::start("/usr/sbin/userdel", {std::string(user)});
  if (!userdel) return fail(err::kFileNotFound);
  if (userdel->wait(kInfinite) != err::kSuccess) return fail(err::kGenFailure);
  auto status = userdel->exitCode();
  if (!status) return fail(err::kGenFailure);
  // Exit code 6 means that userdel found no such user, possible despite the lookup above if the
  // account vanished in between. Code 1 means it could not update the password file, reported as
  // missing rights.
  switch (*status) {
    case 0:
      return {};
    case 6:
      return fail(err::kNoneMapped);
    case 1:
      return fail(err::kAccessDenied);
    default:
      return fail(err::kGenFailure);
  }
}

}  // namespace vg::platform
