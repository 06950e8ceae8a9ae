// NvLdx: the stand-in of the outside outbreak-policy library ("NvLdx.dll", here libNvLdx.so),
// loaded by the scan server's RPC library for each application of an outbreak-prevention policy.
//
// The policy is an INI file whose section the caller names; the stand-in reads:
//   Enable=1|0            put the policy in force, or lift it
//   DenyWriteFile=<path>  a file that must not be written        (deny-write kind 1)
//   DenyWriteFolder=<path>  a folder that must not be written    (deny-write kind 2)
//   DenyWriteFolders=<path>;<path>;...  folders not to be written (deny-write kind 3, handed
//                         over as a list of zero-terminated paths ending with an empty one)
//   BlockPorts=..., CloseShares=...  read and traced only: ports and shares are not blocked here
// In force, each deny-write key that is present goes to the engine through the registered
// deny-write function; lifting the policy hands the three kinds an empty text.
//
// Results can be scripted for tests in the [NvLdxStandIn] section of the product configuration
// file: ApplyResult=<n> (ApplyNvLdx answers n after doing its work), PatternPathResult=0
// (SetDWPatternPath fails).
#pragma once

#include "platform/core/export.h"
#include "platform/core/types.h"

namespace vg::nvldx {
// The engine's deny-write setting (ENG_SetLdxDenyWrite): a kind 1 to 3 and its text.
using DenyWriteFunction = BOOL (*)(DWORD kind, const WCHAR* text);
// The caller's status report: a pointer to the library's status code.
using StatusFunction = void (*)(LONG* status);
}  // namespace vg::nvldx

// Applies the policy of `section` in `policyFile`: 1 when it is in force, 0 when it was lifted,
// below 0 when applying failed (-1 unreadable policy, -2 no deny-write function, -3 the engine
// refused a setting). The trusted ports (a comma-separated list) are kept for the ports that a
// policy would block. Reports the answer through the status function when one is registered.
VG_EXTERN_C_EXPORT int ApplyNvLdx(const vg::WCHAR* policyFile, const vg::WCHAR* section,
                                  const vg::WCHAR* trustedPorts);
// Registers the engine's deny-write function (null: none).
VG_EXTERN_C_EXPORT void SetLdxEngFun(vg::nvldx::DenyWriteFunction denyWrite);
// Registers the status function (null: none).
VG_EXTERN_C_EXPORT void SetLdxEngFunNT(vg::nvldx::StatusFunction status);
// The product's home folder, where the deny-write patterns would lie: FALSE for an empty one.
VG_EXTERN_C_EXPORT vg::BOOL SetDWPatternPath(const vg::WCHAR* homeFolder);
