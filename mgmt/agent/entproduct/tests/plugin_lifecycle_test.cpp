// The built plug-in as the agent program binds it: every export by name and ordinal, the attach,
// the start, a stop and a restart with fresh listener events, and the product facts.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "mgmt/agent/entmain/product_plugin.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/sdk/ent_conf.h"
#include "platform/core/clock.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "platform/service/service_manager.h"
#include "platform/sync/named_objects.h"
#include "testing/file_text.h"
#include "testing/free_port.h"
#include "testing/host_root.h"
#include "testing/poll.h"

namespace vg::agent {
namespace {

namespace fs = std::filesystem;

// Pushes one event package (header only) to the callback listener as the information server does.
bool pushEvent(int port, std::uint32_t command) {
  const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool sent = ::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  const std::uint32_t header[7] = {0x87654321u, command, 0, 0, 28, 0, 0};
  sent = sent && ::send(descriptor, header, sizeof header, MSG_NOSIGNAL) == sizeof header;
  ::close(descriptor);
  return sent;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class PluginLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path khv = m_root.path() / "KHV";
    fs::create_directories(khv);
    ASSERT_EQ(mgmt::KHV_setCfgDir(khv.c_str()), 0);
    ASSERT_EQ(mgmt::KHV_setCfgData("InnerPort", "5678"), 0);
    ASSERT_EQ(mgmt::KHV_setCfgData("OuterPort", "443"), 0);
    ASSERT_TRUE(platform::ensureDirectory(platform::configDir()));
    m_callbackPort = vg::testing::reservePortBlock(10);
    ASSERT_NE(m_callbackPort, 0);
    ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "NodeLink",
                                           "FirstCallbackPort", std::to_string(m_callbackPort)));
    std::ofstream(m_config) << "ENTITY_guid=0A0B0C0D0E0F-11223344-5566-7788-99AA\n"
                               "ENTITY_max_num_of_cmd_queue=0\n";
    ASSERT_EQ(mgmt::EN_openConfigFile(m_config.c_str()), 0);
    EN_Logger_setLogFile(m_log.c_str());
    EN_Logger_setLogLevel(kLogDebug);
    std::string problem;
    ASSERT_TRUE(bindProductPlugin((vg::testing::buildBinDir() / "libEntProduct.so").string(),
                                  m_plugin, problem))
        << problem;
  }
  void TearDown() override {
    EN_Logger_setLogFile(nullptr);
    mgmt::EN_closeConfigFile();
    EXPECT_TRUE(platform::shutdownServiceSupervisor());
    if (HasFailure()) std::printf("--- plug-in log ---\n%s", testing::fileText(m_log).c_str());
  }

  vg::testing::TempHostRoot m_root;
  fs::path m_config = m_root.path() / "Entity.cfg";
  fs::path m_log = m_root.path() / "agent.log";
  int m_callbackPort = 0;
  ProductPlugin m_plugin;
};

TEST_F(PluginLifecycleTest, EveryOrdinalResolvesToItsExport) {
  void* library = ::dlopen((vg::testing::buildBinDir() / "libEntProduct.so").c_str(),
                           RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(std::size(kEntProductOrdinals), 32u);
  for (const auto& entry : kEntProductOrdinals) {
    EXPECT_NE(mgmt::resolveOrdinal(library, kEntProductOrdinals, entry.ordinal), nullptr)
        << entry.name;
  }
  EXPECT_EQ(mgmt::resolveOrdinal(library, kEntProductOrdinals, 25), nullptr);
  EXPECT_EQ(mgmt::resolveOrdinal(library, kEntProductOrdinals, 1),
            reinterpret_cast<void*>(m_plugin.initialProduct));
  ::dlclose(library);
}

TEST_F(PluginLifecycleTest, StartsStopsAndStartsAgainWithFreshListenerEvents) {
  // The listener's two-second pause before it says it stopped runs ten times faster.
  platform::ScaledClock fast(10.0);
  platform::ScopedClock scoped(fast);
  ASSERT_EQ(m_plugin.processAttach(), 1);
  // The router's ports for the trusted-port list.
  auto ports = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                           std::string_view("SOFTWARE\\NorvaleSoft\\LDXTrustPort"));
  ASSERT_TRUE(ports);
  EXPECT_EQ(ports->stringValue(std::string_view("KHVPorts")).valueOr(""), "5678,443");
  // "0" is no queue length: the default is written.
  char queue[16];
  int size = sizeof queue;
  ASSERT_EQ(mgmt::EN_copyConfigData("ENTITY_max_num_of_cmd_queue", queue, &size), 0);
  EXPECT_STREQ(queue, "4096");
  EXPECT_TRUE(platform::NamedEvent::open("Global\\StopEventToISCmdListenThread"));
  EXPECT_TRUE(platform::NamedEvent::open("Global\\CmdListenThreadStopped"));

  // No information server: its first status record cannot be had, so the start ends there (the
  // agent would end too); the callback listener it started already takes events.
  EXPECT_EQ(m_plugin.processAttachAfterLogon(), 0);
  // The callback listener takes the information server's events.
  ASSERT_TRUE(pushEvent(m_callbackPort, 0x8011));
  EXPECT_TRUE(vg::testing::becomes(
      [&] { return testing::fileText(m_log).find("Dispatcher CMD_EVENT_BACK_AGENT_SHUTDOWN") != std::string::npos; },
      std::chrono::seconds(20)));
  EXPECT_EQ(m_plugin.getProductServiceStatus(), -1);
  // A second start without a stop between makes only a new "duplicate done" event.
  EXPECT_EQ(m_plugin.initialProduct(), 1);
  EXPECT_EQ(m_plugin.initialProduct(), 1);

  (void)m_plugin.stopProduct();
  // The stop closed the listener's events: nobody holds them any more.
  EXPECT_FALSE(platform::NamedEvent::open("Global\\StopEventToISCmdListenThread"));

  // The product service came back: the start makes the events again and the listener runs.
  EXPECT_EQ(m_plugin.initialProduct(), 1);
  EXPECT_TRUE(platform::NamedEvent::open("Global\\StopEventToISCmdListenThread"));
  ASSERT_TRUE(pushEvent(m_callbackPort, 0x8012));
  EXPECT_TRUE(vg::testing::becomes(
      [&] { return testing::fileText(m_log).find("Dispatcher CMD_EVENT_BACK_AGENT_AVAILABLE") != std::string::npos; },
      std::chrono::seconds(20)));
  (void)m_plugin.stopProduct();
  EXPECT_EQ(m_plugin.processDetachBeforeLogoff(), 1);
  EXPECT_EQ(m_plugin.processDetach(), 1);

  const std::string log = testing::fileText(m_log);
  EXPECT_EQ(occurrences(log, "CmdListenThreadStopped."), 2u) << "each stop ends the listener";
  EXPECT_EQ(occurrences(log, "timeout end"), 0u);
  EXPECT_EQ(occurrences(log, "begin register and logon"), 2u)
      << "after the failed first start and after the stop, not on the second start";
  EXPECT_NE(log.find("First GetStatusLogInfo failed"), std::string::npos);
  EXPECT_EQ(occurrences(log, "callback listener port"), 2u) << "one listener per start";
}

TEST_F(PluginLifecycleTest, AnAttachWithoutTheRoutersPortsFails) {
  ASSERT_EQ(mgmt::KHV_setCfgDir((m_root.path() / "empty").c_str()), 0);
  EXPECT_EQ(m_plugin.processAttach(), 0);
  EXPECT_NE(testing::fileText(m_log).find("cannot get KHV inner port"), std::string::npos);
  EXPECT_EQ(m_plugin.processDetach(), 1);
}

TEST_F(PluginLifecycleTest, AnswersTheProductFacts) {
  int product = 0;
  int language = 0;
  char version[256];
  char setup[256];
  ASSERT_EQ(m_plugin.getStatusInfo(&product, version, &language, setup), 0);
  EXPECT_EQ(product, 53);
  EXPECT_STREQ(version, "5.80     ");
  EXPECT_EQ(static_cast<std::uint32_t>(language), 0x656E0348u);
  EXPECT_EQ(std::strlen(setup), 19u) << setup;
  // The setup time is stored once; later calls answer the same.
  char again[256];
  ASSERT_EQ(m_plugin.getStatusInfo(&product, version, &language, again), 0);
  EXPECT_STREQ(again, setup);
  EXPECT_NE(testing::fileText(m_config).find(std::string("Setup_Time=") + setup), std::string::npos);

  EXPECT_EQ(m_plugin.getProductName(&product), 0);
  EXPECT_EQ(product, 53);
  char menu[8] = "x";
  EXPECT_EQ(m_plugin.getCurrentMenuVersion(menu), 0);
  EXPECT_STREQ(menu, "2.0");
  EXPECT_EQ(m_plugin.getCurrentMenuVersion(nullptr), 0);
  char url[8] = "u", user[8] = "u", password[8] = "p";
  EXPECT_EQ(m_plugin.getConfigURL(url, user, password), 0);
  EXPECT_STREQ(url, "");
  EXPECT_STREQ(user, "");
  EXPECT_STREQ(password, "");
  EXPECT_EQ(m_plugin.isCommandSupported(1101), 0);
  EXPECT_EQ(m_plugin.dealPrivateCommandMessage(nullptr), -1);
  m_plugin.freeBuf(nullptr);
}

TEST_F(PluginLifecycleTest, ASetupTimeThatCannotBeStoredIsAnError) {
  ASSERT_EQ(mgmt::EN_closeConfigFile(), 0);
  int product = 0;
  int language = 0;
  char version[256];
  char setup[256] = "unchanged";
  EXPECT_EQ(m_plugin.getStatusInfo(&product, version, &language, setup), -1);
  EXPECT_STREQ(setup, "");
  EXPECT_EQ(product, 53);
  EXPECT_NE(testing::fileText(m_log).find("can not set conf item error"), std::string::npos);
}

}  // namespace
}  // namespace vg::agent
