// Accounts: logging an account on, per-thread impersonation, and security identifiers (SIDs).
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::platform {

// How an account logs on. Each type is checked through its own PAM service
// ("vigilor-interactive", "vigilor-batch", "vigilor-service"; files in platform/identity/pam/), so
// a site can grant or deny each kind of logon as it would per logon right.
enum class LogonType { Interactive = 2, Batch = 4, Service = 5 };

// The PAM service that checks a logon type.
std::string_view pamServiceName(LogonType type);

// A binary security identifier in the Windows layout (revision 1, sub-authority count, 48-bit
// big-endian authority, 32-bit little-endian sub-authorities). A local account's SID is
// S-1-5-21-<three words of this machine's id>-<uid>.
using Sid = std::vector<BYTE>;

// Structural check: revision 1, 1 to 15 sub-authorities, size matching the count.
bool isValidSid(std::span<const BYTE> sid);
// "S-1-5-21-…" text of a valid SID; "" otherwise.
std::string sidToText(std::span<const BYTE> sid);
// The SID of a local account by user id.
Sid localAccountSid(DWORD uid);

// The user id of a local account's SID; kNoneMapped (1332) for a SID of no local account,
// kInvalidSid (1337) for a malformed one.
Expected<DWORD> localAccountUid(std::span<const BYTE> sid);

// A local account as the user database names it.
struct AccountName {
  std::string name;    // user name
  std::string domain;  // this computer's name: local accounts only
};

// The SID of an account. Accepts "user", "DOMAIN\user" with DOMAIN this computer's name or ".".
// kNoneMapped (1332) for an unknown account; kNoSuchDomain (1355) for another domain.
Expected<Sid> lookupAccountSid(std::string_view account);
// The account of a SID. kNoneMapped (1332) when no local account has it, kInvalidSid (1337) for
// a malformed SID.
Expected<AccountName> lookupAccountName(std::span<const BYTE> sid);

// A logged-on account: the identity a thread takes when it impersonates. Copies share one token.
struct AccessToken {
  DWORD uid = 0;
  DWORD gid = 0;
  std::vector<DWORD> groups;  // supplementary groups
  std::string userName;
  Sid sid;
};

// Checks an account and its password for a logon type through PAM and returns its token.
// domain: empty, "." or this computer's name (local accounts); any other domain gives
// kNoLogonServers (1311), domain accounts are not reachable here. Errors: kLogonFailure (1326)
// for an unknown user or a wrong password; kLogonTypeNotGranted (1385) when the service refuses
// the account; kAccountExpired (1793); kPasswordExpired (1330); kInvalidParameter for texts with a
// NUL. The password is never traced or kept.
Expected<AccessToken> logonUser(std::string_view user, std::string_view domain,
                                std::string_view password, LogonType type);

// Makes the calling thread act as the token's account for file access: new files belong to it
// and access is checked against it (per-thread file-system ids and groups). Needs root;
// kPrivilegeNotHeld (1314) otherwise. Replaces an earlier impersonation of the thread.
Status impersonate(const AccessToken& token);
// Ends the calling thread's impersonation (nothing to do when it has none).
void revertToSelf();
// The token the calling thread impersonates; kNoToken (1008) when none.
Expected<AccessToken> threadToken();

// The process's own account: user name and SID (from the real user id).
std::string processUserName();
Sid processUserSid();

// Deletes a local user account (with its home folder left in place). kNoneMapped when the
// account does not exist; kAccessDenied without the right to.
Status deleteLocalUser(std::string_view user);

}  // namespace vg::platform
