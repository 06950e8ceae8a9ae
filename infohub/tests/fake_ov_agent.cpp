// Test support: the fake central-management agent installed as a service.
#include "infohub/tests/fake_ov_agent.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "infohub/ov_agent.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/registry/registry.h"
#include "platform/service/service_manager.h"
#include "testing/host_root.h"

namespace vg::infohub::testing {

// Installs a scripted fake agent as a service under a home folder, steers it and reads back what
// it did. InstallFakeOVAgent lays out the OVAgent folder, the registry key and a launcher, writes
// the first script entries and registers the service. ScriptFakeOVAgent can change an answer
// later, because the agent reads FakeAgent.ini each time it needs a value. The agent appends to
// FakeAgent.log, which FakeOVAgentLog returns whole. SampleOVRegisterInfo stands apart and only
// fills a registration record.
bool ScriptFakeOVAgent(const std::filesystem::path& home, const std::string& key,
                       const std::string& value) {
  return platform::ini::writeString(home / "OVAgent" / "FakeAgent.ini", std::string_view("Script"),
                                    std::string_view(key), std::string_view(value))
      .ok();
}

bool InstallFakeOVAgent(const std::filesystem::path& home, const FakeOVAgentScript& script) {
  const auto folder = home / "OVAgent";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "Product.ini") << "[Product_Info]\n";
  EXPECT_TRUE(platform::RegistryKey::create(platform::RootKey::LocalMachine, kOVAgentKeyPath));
  // A script in the agent's folder: the program finds its libraries beside itself.
  const auto program = folder / "OVAgent";
  // The real program lies in the build folder, so the agent's folder is passed to it, and must
  // come first because main looks for --folder only there. exec replaces the shell, leaving the
  // agent as the service's process, and "$@" hands on later arguments such as -testConnection
  // unchanged.
  std::ofstream(program) << "#!/bin/sh\nexec '"
                         << (vg::testing::buildBinDir() / "VigilorOVAgent").string()
                         << "' --folder '" << folder.string() << "' \"$@\"\n";
  // A file written through a stream is not executable, and the launcher has to be.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  // Empty values are written too; an empty TestConnection makes the agent exit with 0.
  const bool scripted = ScriptFakeOVAgent(home, "Register", script.registerMode) &&
                        ScriptFakeOVAgent(home, "ErrorCode", script.errorCode) &&
                        ScriptFakeOVAgent(home, "TestConnection", script.testConnection);
  EXPECT_TRUE(scripted);
  auto manager = platform::ServiceManager::open();
  EXPECT_TRUE(manager) << manager.code();
  // EXPECT_TRUE records a failure but does not return, so this check keeps a failed manager from
  // being dereferenced below.
  if (!manager || !scripted) return false;
  platform::ServiceConfig config;
  // The quotes keep a path with spaces together as one program name.
  config.binaryPathName = u"\"" + platform::toUtf16(program.string()) + u"\"";
  auto created = manager->createService(kOVAgentServiceName, config);
  EXPECT_TRUE(created) << created.code();
  // The service is created but not started; starting it is left to the caller.
  return created.ok();
}

protocol::OVRegisterInfo SampleOVRegisterInfo(const std::string& password,
                                              const std::string& proxyPassword) {
  protocol::OVRegisterInfo info{};
  platform::copyToField(std::span<char16_t>(info.wstrEntityName), std::u16string_view(u"Hub One"));
  platform::copyToField(std::span<char16_t>(info.wstrGroupName), std::u16string_view(u"Servers"));
  platform::copyToField(std::span<char>(info.strVGServerAndIP), std::string_view("HUBHOST"));
  platform::copyToField(std::span<char>(info.strOVServerName),
                        std::string_view("overseer.example"));
  platform::copyToField(std::span<char>(info.strOVServerPort), std::string_view("8443"));
  platform::copyToField(std::span<char>(info.strUserName), std::string_view("admin"));
  platform::copyToField(std::span<char>(info.strPassWord), password);
  info.iSSLEnable = 1;
  info.iProxyOrNot = 1;
  platform::copyToField(std::span<char>(info.strProxyType), std::string_view("HTTP"));
  platform::copyToField(std::span<char>(info.strProxyServer), std::string_view("proxy.example"));
  platform::copyToField(std::span<char>(info.strProxyPort), std::string_view("3128"));
  platform::copyToField(std::span<char>(info.strProxyUserName), std::string_view("puser"));
  platform::copyToField(std::span<char>(info.strProxyPassWord), proxyPassword);
  return info;
}

std::string FakeOVAgentLog(const std::filesystem::path& home) {
  std::ifstream in(home / "OVAgent" / "FakeAgent.log");
  // A log that does not exist yet reads as an empty string. Lines of earlier runs in the same
  // folder are still there, since the agent appends.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vg::infohub::testing
