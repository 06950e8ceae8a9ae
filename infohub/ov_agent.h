// The central-management agent beside the information server: whether one is installed, its
// service ("VigilorOVAgent") and its registration in the agent's Product.ini and Agent.ini.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/types.h"
#include "protocol/ov_register_info.h"

namespace vg::infohub {

inline constexpr std::u16string_view kOVAgentServiceName = u"VigilorOVAgent";
// Under HKEY_LOCAL_MACHINE; "AgentDir" names the older agent program's folder.
inline constexpr std::string_view kOVAgentKeyPath =
    "SOFTWARE\\NorvaleSoft\\NorvaleSoft Overseer Agent\\VGLR";
// Named events of a registration: the agent sets one of the first two; the third is the agent's
// own, which the information server only sets.
inline constexpr std::string_view kOVRegisterResultEvent =
    "Global\\Vigilor_OVAgent_Registe_Result_Event";
inline constexpr std::string_view kOVRegisterErrorEvent =
    "Global\\Vigilor_OVAgent_Registe_Error_Event";
inline constexpr std::string_view kOVUnregisterEvent = "Global\\Vigilor_OVAgent_Unregister_Event";

// The second-generation agent's files below the home folder ("OVAgent").
struct OVAgentFiles {
  std::filesystem::path productIni;
  std::filesystem::path agentIni;
  std::filesystem::path program;  // run with "-testConnection"
};
// The files below `home`; nothing for an empty home.
std::optional<OVAgentFiles> OVAgentFilesIn(const std::string& home);

// 1 when an agent is installed: the older agent's program "EntMain.EXE" in its "AgentDir"
// folder, or the second-generation agent's Product.ini with its agent key; else 0.
int IsOVAgentInstalled();
// The second test alone (the one the registration commands use): Product.ini below the home
// folder and the agent key.
bool IsOVAgentProductInstalled();

// Service helpers (the service manager of this host).
// 1 when the service started; else 0 with the error in *error.
int StartupOVAgentService(DWORD* error);
// Sets the start type (0 to 4): 0 or the error; 87 for a larger value.
DWORD ChangeOVAgentSvStartType(DWORD startType);
// The service's state (1 stopped … 4 running); 0 with the error in *error when it cannot be read.
DWORD QueryOVAgentServiceStatus(DWORD* error);
// Stops the named service and sets it to start on demand: non-zero when both succeeded, else 0.
int StopNamedService(std::u16string_view serviceName);

// Writes the record into the two files by the settings table (each file in one locked rewrite).
// Passwords are stored as CryptText: a "!CRYPT!" text as it stands, the masked text keeps the
// stored one. 0; 87 for a missing path or a password too long to encipher (nothing written).
DWORD SaveOVRegisterInfo(const protocol::OVRegisterInfo& info,
                         const std::filesystem::path& productIni,
                         const std::filesystem::path& agentIni);
// Reads the record from the two files; stored passwords come back masked. An "AgentName" under
// the home key's "Agent" that differs from "ComputerName" replaces it, in the record and in
// Product.ini.
void GetOVRegisterInfo(protocol::OVRegisterInfo* info, const std::filesystem::path& productIni,
                       const std::filesystem::path& agentIni);

}  // namespace vg::infohub
