// Product.ini and Agent.ini: the language codes, the OS names, the writers' refusals and
// GetAndSaveISInfo with and without an information server (a scripted node-link peer), read back
// by Python's configparser.
#include "mgmt/agent2/prodlib/product_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "mgmt/agent/entproduct/product_facts.h"
#include "mgmt/agent/entproduct/tests/scripted_peer.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "protocol/is_commands.h"
#include "protocol/server_info_records.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::prodlib {
namespace {

// Each language id must give exactly the listed code. A known language with an unlisted region
// keeps the upper half and gets a lower half of 0, as 0x0C04, 0x0807 and 0x0C09 do, while 0x0419
// gives 0 as a whole.
TEST(ProductFilesTest, LanguageCodes) {
  const std::pair<WORD, std::uint32_t> cases[] = {
      {0x0409, 0x656E0348}, {0x0804, 0x7A73009C}, {0x0404, 0x7A73009E}, {0x0C04, 0x7A730000},
      {0x0C0C, 0x6672007C}, {0x040C, 0x667200FA}, {0x0407, 0x64650114}, {0x0807, 0x64650000},
      {0x1009, 0x656E007C}, {0x0809, 0x656E033A}, {0x0C09, 0x656E0000}, {0x080A, 0x657301E4},
      {0x0410, 0x6974017C}, {0x0411, 0x6A610188}, {0x0412, 0x6B6F019A}, {0x0419, 0},
  };
  for (const auto& [id, code] : cases) EXPECT_EQ(languageCodeOf(id), code) << std::hex << id;
}

TEST(ProductFilesTest, OsNamesAndVersionText) {
  vg::testing::TempHostRoot root;
  const auto ini = root.path() / "Product.ini";
  // One key is repeated and one has an empty value, so the lookups below tell three outcomes
  // apart: a name, "unknow" for a key without text, and "N/A" for a version that has no key.
  std::ofstream(ini) << "[Windows_Version]\n5.2=Windows Server 2003\n6.0=\n5.2=second\n";
  OsVersionMap names;
  names.load(ini);
  EXPECT_EQ(names.name(5, 2), "Windows Server 2003");  // the first of a repeated key
  EXPECT_EQ(names.name(6, 0), "unknow");
  EXPECT_EQ(names.name(6, 1), "N/A");

  // The record has the layout of Windows' OSVERSIONINFOW: 276 bytes that start with its size, the
  // major and minor version and the build, so 6, 1 and 7601 read back as "6.1 (Build 7601)".
  std::uint8_t record[276] = {};
  const DWORD fields[] = {276, 6, 1, 7601};
  std::memcpy(record, fields, sizeof fields);
  char name[50];
  char version[30];
  ASSERT_EQ(GetOSInfo(record, names, name, sizeof name, version, sizeof version), 0);
  EXPECT_STREQ(name, "N/A");
  EXPECT_STREQ(version, "6.1 (Build 7601)");
  // A missing name buffer fails the whole call with -1, even though the version buffer is usable.
  EXPECT_EQ(GetOSInfo(record, names, nullptr, 0, version, sizeof version), -1);

  // A file that is not there leaves the map empty.
  OsVersionMap empty;
  empty.load(root.path() / "missing.ini");
  EXPECT_EQ(empty.size(), 0u);
}

TEST(ProductFilesTest, WritersRefuseLineBreaksAndEquals) {
  vg::testing::TempHostRoot root;
  const auto ini = root.path() / "Agent.ini";
  // Each text is tried once as the key and once as the value, because a line break or an equals
  // sign in either would change how the ini line is read back.
  for (const char* bad : {"a\rb", "a\nb", "a=b"}) {
    EXPECT_FALSE(writeProfile(ini, "Common", bad, "v")) << bad;
    EXPECT_FALSE(writeProfile(ini, "Common", "Key", bad)) << bad;
  }
  // The refusal comes before the file is opened for writing, so six refused calls leave no file
  // behind.
  EXPECT_FALSE(std::filesystem::exists(ini));
  EXPECT_TRUE(writeProfile(ini, "Common", "Key", "plain value"));
}

// Sets up an agent folder whose product file asks for an update (UpdateInfo=1), with the library's
// version file beside it. The OS names are loaded from that same product file.
class GetAndSaveISInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = m_root.path() / "OVAgent";
    std::filesystem::create_directories(m_folder);
    m_product = m_folder / "Product.ini";
    m_agent = m_folder / "Agent.ini";
    std::ofstream(m_product) << "[Product_Info]\nUpdateInfo=1\nProductVersion=5.80\n"
                             << "[Windows_Version]\n5.2=Windows Server 2003\n";
    // The agent file's values come from this version: 5.80.0.1200 becomes Agent_Version 5.80.1200,
    // with the third part dropped, and Agent_BuildNumber 1200.
    std::ofstream(m_folder / (std::string(kProdLibFileName) + ".ver"))
        << "[Version]\nFileVersion=5.80.0.1200\n";
    m_names.load(m_product);
    entproduct::productRunState().set(true);
  }
  // The product file's [Product_Info] as Python's configparser reads it.
  std::string readByPython(const std::filesystem::path& file, const std::string& section) {
    // The section comes back as key=value pairs in order of their names, not in file order, which
    // is why the expected strings below are sorted.
    return vg::testing::iniSectionByPython(file, section);
  }

  vg::testing::TempHostRoot m_root;
  std::filesystem::path m_folder, m_product, m_agent;
  OsVersionMap m_names;
};

TEST_F(GetAndSaveISInfoTest, WithoutAnInformationServerOnlyTheAgentFileIsRefreshed) {
  const int port = vg::testing::freeTcpPort();  // nothing listens there
  // The failed query is reported as a non-zero result, yet UpdateInfo is still cleared and the
  // agent file still written.
  EXPECT_NE(GetAndSaveISInfo(m_product, m_agent, m_names, port), 0);
  EXPECT_EQ(readByPython(m_product, "Product_Info"), "ProductVersion=5.80;UpdateInfo=0\n");
  EXPECT_EQ(readByPython(m_agent, "Common"), "Agent_BuildNumber=1200;Agent_Version=5.80.1200\n");
  // UpdateInfo is 0 now: the next start asks nothing.
  EXPECT_EQ(GetAndSaveISInfo(m_product, m_agent, m_names, port), 0);
}

TEST_F(GetAndSaveISInfoTest, TheInformationServersFactsAreWritten) {
  entproduct::testing::ScriptedPeer peer;
  protocol::ServerStatusRecord record{};
  record.dwLanguage = 0x0804;
  // The record holds the bias in seconds and the file holds minutes: -28800 is written as
  // TimeZone=-480.
  record.lTimeZone = -480 * 60;
  record.dwDaylight = 0;
  const DWORD os[] = {276, 5, 2, 3790};
  std::memcpy(record.OsVersionInfo, os, sizeof os);
  const std::u16string pack = u"Service Pack 2";
  // Offset 20 lies behind five DWORDs, where OSVERSIONINFOW keeps the service pack text. No
  // terminator is copied because the record started out zeroed.
  std::memcpy(record.OsVersionInfo + 20, pack.c_str(), pack.size() * 2);
  const std::u16string domain = u"ACME";
  std::memcpy(record.wszWorkgroup, domain.c_str(), domain.size() * 2);
  record.dwBuild = 1234;
  // The two languages must not be mixed up: dwLanguage 0x0804 becomes ProductLanguageCode
  // 0x7a73009c, and dwSystemLanguage 0x0409 becomes OSLanguage 0x656e0348.
  record.dwSystemLanguage = 0x0409;
  record.dwFixed86 = 86;
  peer.reply(entproduct::testing::ScriptedPeer::package(
      protocol::CMD_GET_SERVER_STATUS_INFO, 0, 1,
      std::string(reinterpret_cast<const char*>(&record), sizeof record)));
  ASSERT_EQ(GetAndSaveISInfo(m_product, m_agent, m_names, peer.port()), 0);
  EXPECT_EQ(readByPython(m_product, "Product_Info"),
            "DomainName=ACME;OSCountryCode=86;OSLanguage=0x656e0348;OSName=Windows Server 2003;"
            "OSServicePackVersion=Service Pack 2;OSVersion=5.2 (Build 3790);"
            "ProductBuildNumber=1234;ProductLanguageCode=0x7a73009c;ProductVersion=5.80;"
            "TimeSaving=0;TimeZone=-480;UpdateInfo=0\n");
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The request is 28 bytes followed by a 56-byte body, and the server type is read at offset 52
  // of that body.
  EXPECT_EQ(requests[0].size(), 28u + 56u);
  EXPECT_EQ(static_cast<unsigned char>(requests[0][28 + 52]), 2u);  // the server type
}

}  // namespace
}  // namespace vg::prodlib
