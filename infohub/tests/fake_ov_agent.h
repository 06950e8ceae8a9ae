// Test support: the stand-in for the central-management agent service (VigilorOVAgent) installed
// beside the information server of the current host root.
#pragma once

#include <filesystem>
#include <string>

#include "protocol/ov_register_info.h"

namespace vg::infohub::testing {

// How the fake agent behaves: "result", "error" (with errorCode) or "none" when it starts;
// testConnection: the exit code of "-testConnection", or "hang".
struct FakeOVAgentScript {
  std::string registerMode = "none";
  std::string errorCode;
  std::string testConnection;
};

// Makes <home>/OVAgent with Product.ini, the agent key and the program "OVAgent" (a script that
// runs the fake agent for that folder), and creates the service "VigilorOVAgent". false after a
// failed gtest assertion.
bool InstallFakeOVAgent(const std::filesystem::path& home, const FakeOVAgentScript& script);
// Sets one key of the fake agent's script.
bool ScriptFakeOVAgent(const std::filesystem::path& home, const std::string& key,
                       const std::string& value);
// A registration as a console fills it in: entity "Hub One" in "Servers", computer "HUBHOST",
// management server "overseer.example":8443 over SSL as "admin", through the HTTP proxy
// "proxy.example":3128 as "puser", with the two passwords given.
protocol::OVRegisterInfo SampleOVRegisterInfo(const std::string& password,
                                              const std::string& proxyPassword);
// What the fake agent logged ("start", "unregister", "stop", "test" lines).
std::string FakeOVAgentLog(const std::filesystem::path& home);

}  // namespace vg::infohub::testing
