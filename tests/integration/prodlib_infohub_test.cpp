// ProdLib's Product.ini refresh against the information server installed and started through the
// service manager, then with it stopped; both files read back by Python's configparser.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "mgmt/agent/entproduct/product_facts.h"
#include "common/home_key_path.h"
#include "mgmt/agent2/prodlib/command_sender.h"
#include "mgmt/agent2/prodlib/info_server.h"
#include "mgmt/agent2/prodlib/product_files.h"
#include "nodelink/node_link.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "testing/poll.h"
#include "tests/integration/installed_infohub.h"

namespace vg {
namespace {

class ProdLibInfoHubTest : public testing::InstalledInfoHubTest {
 protected:
  // A section as configparser reads it: "key=value;…" sorted, or the parser's complaint.
  std::string section(const std::filesystem::path& file, const std::string& name) {
    return vg::testing::iniSectionByPython(file, name);
  }
  void writeProductIni() {
    std::ofstream(m_product) << "[Product_Info]\nUpdateInfo=1\nProductVersion=5.80\n";
  }

  std::filesystem::path m_folder = m_root.path() / "OVAgent";
  std::filesystem::path m_product = m_folder / "Product.ini";
  std::filesystem::path m_agent = m_folder / "Agent.ini";
};

TEST_F(ProdLibInfoHubTest, ProductFileRefreshedFromTheRunningServerOnly) {
  std::filesystem::create_directories(m_folder);
  std::ofstream(m_folder / (std::string(prodlib::kProdLibFileName) + ".ver"))
      << "[Version]\nFileVersion=5.80.0.1200\n";
  writeProductIni();
  ASSERT_NO_FATAL_FAILURE(InstallAndStart());
  // The first free console port from 5005 on (other programs may hold some).
  DWORD port = 5005;
  ASSERT_TRUE(testing::becomes(
      [&port] {
        port = 5005;
        return DUDU_SearchForAgentByName("127.0.0.1", &port, 1000) != 0;
      },
      std::chrono::seconds(60)));
  // The library registers as a console before it asks (the attach state's order).
  ASSERT_EQ(DUDU_RegisterConsole("127.0.0.1", static_cast<int>(port), nodelink::kConsoleTypeProgram,
                                 nullptr, 0, nullptr, 0, 10000),
            0u);
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  clock.advance(std::chrono::seconds(10));
  ASSERT_EQ(entproduct::productRunState().status(), 0);

  prodlib::OsVersionMap names;
  names.load(m_product);
  ASSERT_EQ(prodlib::GetAndSaveISInfo(m_product, m_agent, names), 0);
  const std::string facts = section(m_product, "Product_Info");
  for (const char* key :
       {"ProductLanguageCode=0x", "ProductBuildNumber=", "TimeZone=", "TimeSaving=", "OSName=N/A",
        "OSVersion=", "OSLanguage=0x", "OSCountryCode=", "UpdateInfo=0"}) {
    EXPECT_NE(facts.find(key), std::string::npos) << key << " in " << facts;
  }
  EXPECT_EQ(section(m_agent, "Common"), "Agent_BuildNumber=1200;Agent_Version=5.80.1200\n");

  (void)DUDU_UnRegisterConsole("127.0.0.1", static_cast<int>(port), 10000);

  // Stopped: once the library's service watch saw it, the request fails with 1062 at the gate
  // without the network, and only the agent file is written.
  ASSERT_EQ(Run({"-stop"}), 0);
  clock.advance(std::chrono::seconds(6));
  ASSERT_EQ(entproduct::productRunState().status(), -1);
  writeProductIni();
  std::filesystem::remove(m_agent);
  EXPECT_EQ(prodlib::GetAndSaveISInfo(m_product, m_agent, names),
            static_cast<int>(prodlib::kResultServiceNotActive));
  EXPECT_EQ(section(m_product, "Product_Info"), "ProductVersion=5.80;UpdateInfo=0\n");
  EXPECT_EQ(section(m_agent, "Common"), "Agent_BuildNumber=1200;Agent_Version=5.80.1200\n");
  entproduct::productRunState().closeHandles();
}


// The information-server entity's console registration: the information server answers registered
// consoles only, so its status request works once the entity registered. Stopped, its port takes
// no registration (after a failure the next search starts at 5005), and a status request refused
// at the gate
// resets the stored checksum so that the next record counts as new.
TEST_F(ProdLibInfoHubTest, TheInformationServerEntityIsAConsoleOfTheRunningServer) {
  ASSERT_NO_FATAL_FAILURE(InstallAndStart());
  DWORD port = 5005;
  ASSERT_TRUE(testing::becomes(
      [&port] {
        port = 5005;
        return DUDU_SearchForAgentByName("127.0.0.1", &port, 1000) != 0;
      },
      std::chrono::seconds(60)));
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  clock.advance(std::chrono::seconds(10));
  ASSERT_EQ(entproduct::productRunState().status(), 0);
  const std::string storeKey = platform::toUtf8(common::kHomeKeyPath) + "\\InformationServer";
  ASSERT_TRUE(platform::RegistryKey::create(platform::RootKey::LocalMachine, storeKey));

  prodlib::ProdLibInfoServer self("127.0.0.1", 5005);
  ASSERT_TRUE(self.RegisterConsoleToIS());
  EXPECT_EQ(self.Port(), static_cast<int>(port));
  protocol::ServerStatusRecord record{};
  DWORD checksum = 0;
  ASSERT_TRUE(self.GetStatusLogInfo(record, 1, checksum));
  EXPECT_NE(record.wszComputerName[0], 0);
  EXPECT_TRUE(self.UnregisterConsoleFromIS());

  ASSERT_EQ(Run({"-stop"}), 0);
  clock.advance(std::chrono::seconds(6));
  ASSERT_EQ(entproduct::productRunState().status(), -1);
  // The stop is reported before the server's process has closed its port.
  ASSERT_TRUE(testing::becomes(
      [port] { return DUDU_IsAgentListen("127.0.0.1", static_cast<int>(port), 1000) == 0; },
      std::chrono::seconds(60)));
  // Another information server of this machine may hold a later console port: the registration
  // may land there, never on the stopped one's.
  if (self.RegisterConsoleToIS()) {
    EXPECT_NE(self.Port(), static_cast<int>(port));
    (void)self.UnregisterConsoleFromIS();
  } else {
    EXPECT_EQ(self.Port(), 5005);
  }
  ASSERT_TRUE(entproduct::WriteStoredStatusChecksum(storeKey, checksum));
  EXPECT_FALSE(self.GetStatusLogInfo(record, 1, checksum));
  DWORD stored = 1;
  ASSERT_TRUE(entproduct::ReadStoredStatusChecksum(storeKey, stored));
  EXPECT_EQ(stored, 0u);
  entproduct::productRunState().closeHandles();
}

}  // namespace
}  // namespace vg
