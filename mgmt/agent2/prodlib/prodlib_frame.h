// ProdLib's frame: the process-wide state of the product library, its module states, the product
// service watch and the log-off and termination sequence.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "mgmt/agent2/sdk/ov_agent_sdk.h"
#include "mgmt/agent2/sdk/sdk_binding.h"

namespace vg::prodlib {

// The agent key under HKEY_LOCAL_MACHINE with the library's tuning values.
inline constexpr const char* kAgentProductKey =
    "SOFTWARE\\NorvaleSoft\\NorvaleSoft Overseer Agent\\VGLR";

// Named events shared with the service host and the information-server listener.
inline constexpr const char* kListenerStopEvent = "Global\\StopEventToISCmdListenThread";
inline constexpr const char* kListenerStoppedEvent = "Global\\CmdListenThreadStopped";
inline constexpr const char* kRegisterResultEvent = "Global\\Vigilor_OVAgent_Registe_Result_Event";
inline constexpr const char* kServiceStopEvent = "Norvale_OVAgent_Service_Stop_Event";
inline constexpr const char* kUnregisterEvent = "Global\\Vigilor_OVAgent_Unregister_Event";

// The information server's receive time-out: "SocketTimeoutSeconds" of the agent key; below 60
// or above 600 gives 60, no value 120.
inline constexpr std::uint32_t kDefaultSocketTimeoutSeconds = 120;
std::uint32_t readSocketTimeoutSeconds();

// The product values read from Product.ini [Product_Info] in the attach state.
struct ProductValues {
  std::u16string productVersion = u"5.8";
  std::u16string menuVersion = u"2.0";
  std::u16string computerName;
  std::uint32_t languageCode = 0;
  std::uint32_t productId = 0;
};
// The values of `productIni`; a missing file leaves them empty or 0.
ProductValues readProductValues(const std::filesystem::path& productIni);

// The command IDs of the entry table, zero-terminated.
extern const std::int32_t kCommandIds[9];

// The module main callback (the state as a 16-bit number). Always 0.
int ModuleMain(std::uint16_t state);
// The command entry.
int Cmd_Handler(int commandId, agent2::EnHandle message, agent2::EnHandle reply);

// 0 while the information server's service runs, -1 when not; asks the service manager at
// most every 5 seconds.
int EN_getProductServiceStatus();

// Asks the SDK to carry out `action` and waits up to `waitMs` (clock time) for its result: the
// SDK's error, the action's result code (0 when no final result came in time), or -1037.
// *confirmed tells whether a final result came and was a success.
int VG_ProcessAction(int action, unsigned waitMs, bool* confirmed = nullptr);

// Ends the agent's standing with the server (log-off, or unregistration when `unregister`) while
// the agent is logged on, then asks the SDK to terminate. True when the log-off or
// unregistration was confirmed.
bool ProLibStop(bool unregister);

// PL_ProLibInfo: keeps the agent handle, binds the SDK already in the process by ordinal and
// fills the entry table. Always 0.
int proLibInfo(agent2::EnHandle agent, agent2::PlEntryTable* table);

// The agent handle and the SDK bound by PL_ProLibInfo (for tests of the frame).
agent2::EnHandle agentHandle();
const agent2::SdkApi* sdk();
// Tests of the library's parts in their own process: the SDK and agent handle to use.
void useSdk(const agent2::SdkApi& api, agent2::EnHandle agent);

// The duplication lock: one component duplication of the deploy commands at a time. Made in the
// init state (or by `createDuplicationLock`, when not made yet) and closed at the detach. The wait
// has no limit; false when there is no lock to wait for.
void createDuplicationLock();
bool waitDuplicationLock();
void releaseDuplicationLock();

// The product values read in the attach state.
const ProductValues& productValues();
// The OS names of Product.ini, loaded in the attach state.
class OsVersionMap;
const OsVersionMap& osVersionMap();
// Product.ini and Agent.ini in the SDK's working folder (empty before the attach state).
const std::filesystem::path& productIniPath();
const std::filesystem::path& agentIniPath();

}  // namespace vg::prodlib
