// OVAgent: the second-generation agent's service host. It finds the product's home and the
// agent's files, sets up the debug log, and then tests the management-server connection,
// installs or removes the service "VigilorOVAgent", or runs as that service: its thread tests the
// connection until it answers and then runs the agent SDK with the product library.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mgmt/agent2/sdk/sdk_binding.h"
#include "platform/sync/named_objects.h"

namespace vg::ovagent {

inline constexpr std::u16string_view kServiceName = u"VigilorOVAgent";
inline constexpr std::u16string_view kServiceDisplayName = u"Norvale Soft Overseer Agent";
inline constexpr const char* kAgentKey = "SOFTWARE\\NorvaleSoft\\NorvaleSoft Overseer Agent\\VGLR";
inline constexpr const char* kAgentKeyParent = "SOFTWARE\\NorvaleSoft\\NorvaleSoft Overseer Agent";
inline constexpr const char* kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\VigilorOVAgent";

inline constexpr const char* kRegisterErrorEvent = "Global\\Vigilor_OVAgent_Registe_Error_Event";
inline constexpr const char* kRegisterResultEvent = "Global\\Vigilor_OVAgent_Registe_Result_Event";
inline constexpr const char* kServiceStopEvent = "Norvale_OVAgent_Service_Stop_Event";
inline constexpr const char* kProductTerminateEvent = "Norvale_Product_Terminate_Event";
inline constexpr const char* kUnregisterEvent = "Global\\Vigilor_OVAgent_Unregister_Event";
inline constexpr const char* kListenerStopEvent = "Global\\StopEventToISCmdListenThread";

// The service is not installed (the system error the removal answers).
inline constexpr int kServiceNotInstalled = 1243;
inline constexpr int kTestNoConfiguration = -1613;
inline constexpr int kTestInvalidSettings = -1008;
inline constexpr int kTestNoAnswer = -1400;
// How often an unregistered agent tests the connection again, and the wait between failed
// agent starts (clock time).
inline constexpr unsigned kRetestMs = 20000;
inline constexpr unsigned kAgentRestartMs = 3000;
// How long a stop waits for the product library to end (60 rounds of 2500 ms).
inline constexpr unsigned kTerminateWaitMs = 150000;
// How long -uninstall gives the stopped service before it is deleted.
inline constexpr unsigned kRemoveWaitMs = 10000;

// The program's folders and files.
struct HostPaths {
  std::filesystem::path home;
  std::filesystem::path agentFolder;
  std::filesystem::path agentIni;
  std::filesystem::path productIni;
};
// "HomeDirectory" of the home key (a trailing separator removed), else the parent of the
// program's folder; nothing when neither gives a folder.
std::optional<HostPaths> findHostPaths();

// Puts the service's "ImagePath" between double quotes unless it begins with one.
void fixImagePathQuoting();

// Reads Product.ini [Debug] and opens the SDK's debug log (values out of range are corrected and
// written back).
void setUpDebugLog(const agent2::SdkApi& sdk, const HostPaths& paths);

// VG_TestOVConnection: 0 answered, -1400 no answer, -1613 no Agent.ini, -1008 bad settings, or
// the SDK's error creating the connection handle.
int testConnection(const agent2::SdkApi& sdk, const HostPaths& paths);

// "-install" and "-uninstall" (the agent key included): 0 or the system error (1073 installed,
// 1243 not installed), also written as Agent.ini [RegisterInfo] "ErrorCode".
int installService(const agent2::SdkApi& sdk, const HostPaths& paths);
int removeService(const agent2::SdkApi& sdk, const HostPaths& paths);

// The unregistered agent's connection test loop: tests until the server answers, waiting
// kRetestMs on `wake` between tests while the answer is -1400. The final result, or nothing when
// `wake` ended the wait (the service is stopping).
std::optional<int> testUntilAnswered(const std::function<int()>& test,
                                     const platform::SyncHandle& wake);

// Runs as the service: the exit code of the program.
int runAsService(const agent2::SdkApi& sdk, const HostPaths& paths);

// The whole program: `arguments` without the program name. Prints to standard output.
int ovAgentMain(const std::vector<std::string>& arguments);

}  // namespace vg::ovagent
