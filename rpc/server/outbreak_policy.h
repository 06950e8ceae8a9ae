// The outbreak-prevention policy: applied on a thread through the outbreak-policy library
// ("NvLdx"), logged and announced, and lifted by a timer thread when its duration is over.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/types.h"
#include "platform/nvldx/nv_ldx.h"

namespace vg::rpc {

inline constexpr char kPolicyFileName[] = "NvLdxNS.ini";
inline constexpr char kPolicySection[] = "SLF_PRODUCT_VGLR";
// Signalled after every application result; the information-server link then sends 0x1F0048.
inline constexpr char kLdxEnabledEvent[] = "Event_NvLDX_Enabled_d99dc435-515d-475e-8f3e-a1e660a1eeff_";
// Set when the engine cannot apply a policy, for the outbreak-policy program.
inline constexpr char kLdxFailedEvent[] = "Event_NvLDX_d99dc435-515d-475e-8f3e-a1e660a1eeee_";

// Results of the wrapper besides the library's own.
inline constexpr LONG kLdxPatternPathFailed = -2016;
inline constexpr LONG kLdxExpired = -2018;

// Log events of the applications.
inline constexpr DWORD kEventLdxStatus = 0x400401F7;
inline constexpr DWORD kEventLdxApplied = 0x800401F5;
inline constexpr DWORD kEventLdxApplyFailed = 0xC00401F6;
inline constexpr DWORD kEventLdxTurnedOff = 0x800401F8;
inline constexpr DWORD kEventLdxTurnOffFailed = 0xC00401F9;

// The policy's duration record: minutes, and the issue time in minutes since 1970 (local wall
// clock, seconds 0). Nothing when "MaxOutbreakDuration" or "IssueTime" is missing or unreadable:
// such a policy does not expire.
struct PolicyDuration {
  DWORD maxMinutes = 0;
  DWORD issueMinutes = 0;
};
std::optional<PolicyDuration> readPolicyDuration(const std::filesystem::path& policyFile);
// Now on the process clock as local wall-clock minutes since 1970.
DWORD localMinutesNow();

// The trusted ports: "137,139,3628,5168,5169" and each further port of the REG_SZ values under
// HKEY_LOCAL_MACHINE "SOFTWARE\NorvaleSoft\LDXTrustPort" (comma-separated lists).
std::string trustedPorts();

// Applies the policy through the library: reads the duration, loads the library from the program
// folder, registers the callbacks, turns an expired policy off (kLdxExpired), applies, starts or
// stops the timer. One application (or timer action) at a time. The library's result, or a load
// or export error.
LONG NvLdxWrapper(const std::filesystem::path& policyFile, const std::string& section,
                  const std::filesystem::path& homeFolder, const std::string& ports,
                  nvldx::StatusFunction status, nvldx::DenyWriteFunction denyWrite);

// 0x50001: takes the engine's deny-write export and starts the application thread. 0 when the
// thread started, 0xFFFFFFFF without the export, or the thread's creation error.
DWORD GdLdxApply();

// Creates (auto-reset, initially set) and sets the event of the outbreak-policy program: the
// engine could not take a policy. 0 or the creation error.
DWORD signalPolicyProgram();

// Ends the application threads and the timer (library stop): each is waited for at most
// `realTimeout`.
void stopOutbreakThreads(std::chrono::milliseconds realTimeout);

// True while a timer thread runs for a policy in force (tests).
bool outbreakTimerRunning();

}  // namespace vg::rpc
