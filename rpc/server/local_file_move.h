// Request 0x30048: a local file move by the engine, and when that fails, a copy and delete under
// the service account, under the storage vendor's virus-checker account, or through the restore
// worker (VgRestoreFile).
#pragma once

#include <string_view>

#include "platform/core/types.h"

namespace vg::rpc {

// Which account a restore copy runs under.
enum class RestoreAccount : DWORD { Service = 0, VirusChecker = 1 };

// The virus-checker account (the "CAVA" key): "domain\user" and the password into buffers whose
// sizes in bytes go in and come back as the bytes written with the terminator. 0, the registry's
// code, or 122 when a text (in bytes) is not smaller than its buffer. A value stored empty gives
// 0 and empty texts.
DWORD regGetCavaUserNamePassword(WCHAR* user, DWORD* userSize, WCHAR* password,
                                 DWORD* passwordSize);

// Logs the account on (interactive) and makes the calling thread act as it: 0 or the first
// failing call's code.
DWORD myRestoreImpersonate(std::u16string_view user, std::u16string_view domain,
                           std::u16string_view password);

// Reads the account and impersonates it: 0, 0xFFFFFFFF when it cannot be read, else the logon's
// code. On 0 the caller reverts.
DWORD doRestoreImpersonateUser(RestoreAccount account);

// Copies source to target (replacing it) as the account when it can be impersonated, else as the
// service itself: 0, or the copy's code (0xFFFFFFFF for a failure without one).
DWORD restoreCopyFile(std::u16string_view source, std::u16string_view target,
                      RestoreAccount account);

// Hands the copy to the restore worker and waits at most 60 s for its answer: -1 (0xFFFFFFFF) for
// a missing source or no answer, 5 for a source outside the quarantine folders or a target that
// is not absolute or has "..", the code of opening the worker's request event (2 when the worker
// does not run), else the worker's result. One hand-off at a time, across processes that share
// the program folder; another waits.
DWORD copyRestoreFile(std::u16string_view source, std::u16string_view target);

// The whole request: 0 or the last method's result. The exclusion entries the fallbacks add are
// removed again whatever the outcome.
DWORD moveLocalFile(std::u16string_view source, std::u16string_view target);

}  // namespace vg::rpc
