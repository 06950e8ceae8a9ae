// The plug-in's domain and scan-server entities register with a management server through a
// running router: the tree registers under the agent's entity, a later start reuses the stored
// GUIDs, and failed registrations are retried 10 s apart. What the server received is decoded by
// entutil_server_check.py, which has xmllint check every document.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/crypt_text.h"
#include "common/home_key_path.h"
#include "mgmt/agent/entproduct/domain_server.h"
#include "mgmt/agent/entproduct/entity_registration.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/sdk/ent_conf.h"
#include "platform/core/clock.h"
#include "platform/os/ini.h"
#include "platform/registry/registry.h"
#include "testing/free_port.h"
#include "testing/frozen_clock.h"
#include "testing/run_program.h"
#include "tests/integration/bqx_fixture.h"

namespace vg::mgmt {
namespace {

using namespace vg::agent;
using entproduct::DomainServer;
using entproduct::NormalServer;

// Hyphens sit after 12, 20, 24 and 28 digits, giving 32 digits and 36 characters in all. The same
// length is asserted for the GUIDs the registrations produce.
constexpr const char* kAgentGuid = "0A0B0C0D0E0F-11223344-5566-7788-99AA";

// The decoded server log shows GUIDs without hyphens, while the registry, the ini file and the
// entities hold them with hyphens. A 36-character GUID becomes 32 digits here before it is
// searched for in a log line.
std::string plainGuid(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  return text;
}

// Each test builds its own DomainServer from the registry keys that SetUp creates, then compares
// three views of the result: the entity objects, the stored registry and ini values, and the
// requests the server logged.
struct EntProductRegistrationTest : ManagementServerTest {
  fs::path config = root.path() / "Entity.cfg";
  fs::path debugLog = root.path() / "agent-debug.log";
  // Nothing listens there: the status requests to the information server fail.
  int infoServerPort = testing::freeTcpPort();

  // The order matters: the base fixture brings up the server side first, the settings file is
  // written before it is opened, and the log file is set before the agent layer starts so that its
  // start is logged. The registry keys must exist before a test constructs its DomainServer.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ManagementServerTest::SetUp());
    char login[256] = {};
    ASSERT_GT(common::EncryptSaltedString("dm-login-7Q", login, sizeof login), 0);
    std::ofstream(config) << "DM_Activate=" << login << "\nENTITY_guid=" << kAgentGuid << "\n";
    ASSERT_EQ(EN_openConfigFile(config.c_str()), 0);
    EN_Logger_setLogFile(debugLog.c_str());
    EN_Logger_setLogLevel(kLogDebug);
    ASSERT_EQ(EN_Internal_Initial(), 0);
    ASSERT_EQ(EntUtil_queryNVOV(), 0) << log("BQX_info.log");
    // The product's home folder, where RegEntity.dat is kept.
    auto home = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                              common::kHomeKeyPath);
    ASSERT_TRUE(home);
    ASSERT_TRUE(home->key.setString(std::string_view("HomeDirectory"),
                                    (root.path() / "home").string()));
    auto domainKey = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                                   entproduct::domainKeyPath("Sales"));
    ASSERT_TRUE(domainKey);
    // Each subkey stands for one server of the domain. The tests look the servers up as "srv1" and
    // "nw2", without the hyphen and digit, but need the full key name to read stored values.
    for (const char* server : {"srv1-0", "nw2-1"})
      ASSERT_TRUE(domainKey->key.createSubkey(std::string_view(server)));
    // The server answers entity status updates (log on, log off) with an empty entity list.
    script("");
  }
  // Each call truncates the file, so a new script replaces the earlier one. The 667 answer is
  // written first every time, so a test that scripts another reply keeps the status updates
  // answered.
  void script(const std::string& line) {
    std::ofstream(serverFile.string() + ".script") << "667 668 i:0 i:0\n" << line << "\n";
  }
  // The log is printed first, while the file is still under the test's root. The agent layer is
  // then shut down in reverse order of SetUp, and the base fixture goes last.
  void TearDown() override {
    if (HasFailure()) std::printf("--- agent debug log ---\n%s", readFile(debugLog).c_str());
    EN_Internal_Deinitial();
    EN_Logger_setLogFile(nullptr);
    EN_closeConfigFile();
    ManagementServerTest::TearDown();
  }
  // The requests of the plug-in's entities, decoded; the router's own ones left out.
  std::vector<std::string> received() {
    // Each call decodes the whole log file again. A test that wants only the later requests
    // removes the file first; lines fetched earlier stay as they were.
    const auto run = testing::runProgram("/usr/bin/python3",
                                         {VG_ENTUTIL_SERVER_CHECK, serverFile.string() + ".log"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    std::vector<std::string> lines;
    for (const std::string& line : testing::outputLines(run.out))
      if (line.rfind("other ", 0) != 0) lines.push_back(line);
    return lines;
  }
  // The text may stand anywhere in the line, not just at its start, which lets callers pick lines
  // by a field such as " type=2 ". A search for "register " therefore also returns "unregister "
  // lines.
  static std::vector<std::string> withPrefix(const std::vector<std::string>& lines,
                                             const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : lines)
      if (line.find(prefix) != std::string::npos) found.push_back(line);
    return found;
  }
  static std::string stored(const std::string& path, const char* value) {
    auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, path);
    if (!key) return "<no key>";
    auto text = key->stringValue(std::string_view(value));
    return text ? *text : "<none>";
  }
};

TEST_F(EntProductRegistrationTest, TheTreeRegistersAndALaterStartReusesItsGuids) {
  std::string domainGuid, serverGuid, otherGuid;
  {
    // The inner block destroys this object before the second start, so the GUIDs expected there
    // can't come from its memory. They are copied into the outer strings for that comparison.
    DomainServer domain("Sales", "127.0.0.1", infoServerPort);
    ASSERT_EQ(domain.ServerCount(), 2u);
    EXPECT_EQ(domain.RegisterToOV(kAgentGuid, true), 0);
    domainGuid = domain.GetEntityGuid();
    // The key is spelled "srv1-0", so finding it as "SRV1" shows that the lookup ignores case.
    NormalServer* server = domain.LookupNSByName("SRV1");
    NormalServer* other = domain.LookupNSByName("nw2");
    EXPECT_TRUE(server->Registered());
    EXPECT_TRUE(other->Registered());
    serverGuid = server->GetEntityGuid();
    otherGuid = other->GetEntityGuid();
    EXPECT_EQ(server->GetEntityCertificate(), "CERT");
  }
  ASSERT_EQ(domainGuid.size(), 36u);
  ASSERT_EQ(serverGuid.size(), 36u);
  EXPECT_EQ(stored(entproduct::domainKeyPath("Sales"), entproduct::kEntityGuidValue), domainGuid);
  EXPECT_EQ(stored(entproduct::domainKeyPath("Sales") + "\\srv1-0", entproduct::kEntityGuidValue),
            serverGuid);
  EXPECT_EQ(stored(entproduct::domainKeyPath("Sales") + "\\nw2-1", entproduct::kEntityCertValue),
            "CERT");
  const fs::path regEntity = root.path() / "home" / "RegEntity.dat";
  // The ini entry is the GUID followed by a bar, filed under the bare server name in NS or the
  // domain name in Domain.
  EXPECT_EQ(platform::ini::readString(regEntity, "NS", "srv1", ""), serverGuid + "|");
  EXPECT_EQ(platform::ini::readString(regEntity, "Domain", "Sales", ""), domainGuid + "|");

  auto lines = received();
  const auto registrations = withPrefix(lines, "register ");
  ASSERT_EQ(registrations.size(), 3u) << log("BQX_info.log");
  // The domain under the agent, each server under the domain, with the fallback version and
  // the language of the product's update language (English).
  EXPECT_NE(registrations[0].find("guid=" + plainGuid(domainGuid) + " type=3 parent=" +
                                  plainGuid(kAgentGuid) + " name=Sales"),
            std::string::npos)
      << registrations[0];
  // Only the domain's place at index 0 is fixed, since the servers name its GUID as their parent.
  // The two servers are matched by GUID, so their order doesn't matter.
  for (const auto& [guid, name] : {std::pair{otherGuid, "nw2"}, std::pair{serverGuid, "srv1"}}) {
    const auto mine = withPrefix(registrations, "guid=" + plainGuid(guid));
    ASSERT_EQ(mine.size(), 1u) << guid;
    EXPECT_NE(mine[0].find("type=2 parent=" + plainGuid(domainGuid) + " name=" + name),
              std::string::npos)
        << mine[0];
    // The version field is padded with spaces to nine characters: four for "5.80" and five blanks
    // before the comma.
    EXPECT_NE(mine[0].find("EI_ProductVersion=5.80     ,"), std::string::npos) << mine[0];
    EXPECT_NE(mine[0].find("EI_ProductLanguage=SLF_LANGUAGE_ENGLISH_US,"), std::string::npos);
    EXPECT_NE(mine[0].find(" language=en_US "), std::string::npos);
    EXPECT_NE(mine[0].find("msg=SC_ENTITY_REG_NVS_REQUEST"), std::string::npos);
  }
  // Logged on with the icon of their kind, and off again: no information server answered.
  EXPECT_EQ(withPrefix(lines, "guid=" + plainGuid(serverGuid) +
                                  " status=100 icon=SLF_PRODUCT_VIGILOR_NETAPP_a.gif")
                .size(),
            1u);
  EXPECT_EQ(withPrefix(lines, "guid=" + plainGuid(otherGuid) +
                                  " status=100 icon=SLF_PRODUCT_VGWARD_NW_a.gif")
                .size(),
            1u);
  EXPECT_EQ(withPrefix(lines, "guid=" + plainGuid(serverGuid) + " status=101").size(), 1u);
  EXPECT_EQ(withPrefix(lines, "guid=" + plainGuid(domainGuid) +
                                  " status=100 icon=SLF_PRODUCT_VIGILOR_NETAPP_d.gif")
                .size(),
            1u);

  // A later start registers the same GUIDs again and sends no unregistration.
  fs::remove(serverFile.string() + ".log");
  {
    DomainServer domain("Sales", "127.0.0.1", infoServerPort);
    EXPECT_EQ(domain.RegisterToOV(kAgentGuid, true), 0);
    EXPECT_EQ(domain.GetEntityGuid(), domainGuid);
    EXPECT_EQ(domain.LookupNSByName("srv1")->GetEntityGuid(), serverGuid);
  }
  lines = received();
  // Three again means one registration for the domain and one for each server, this time with the
  // log holding only the second start.
  EXPECT_EQ(withPrefix(lines, "register ").size(), 3u);
  EXPECT_EQ(withPrefix(lines, "guid=" + plainGuid(serverGuid) + " type=2").size(), 1u);
  EXPECT_TRUE(withPrefix(lines, "unregister ").empty());
  EXPECT_EQ(platform::ini::readString(regEntity, "NS", "srv1", ""), serverGuid + "|");
}

TEST_F(EntProductRegistrationTest, UnregistrationRemovesTheStoredIdentityEvenWithoutAKey) {
  DomainServer domain("Sales", "127.0.0.1", infoServerPort);
  ASSERT_EQ(domain.RegisterToOV(kAgentGuid, true), 0);
  const std::string serverGuid = domain.LookupNSByName("srv1")->GetEntityGuid();
  // The information server dropped nw2's key meanwhile: nothing is left to delete there.
  auto domainKey =
      platform::RegistryKey::open(platform::RootKey::LocalMachine, entproduct::domainKeyPath("Sales"));
  ASSERT_TRUE(domainKey);
  // The domain object was loaded before this, so it still holds nw2 while its key is gone.
  // Unregistering must still return 0 and send nw2's requests.
  ASSERT_TRUE(domainKey->deleteTree(std::string_view("nw2-1")));
  fs::remove(serverFile.string() + ".log");
  EXPECT_EQ(domain.UnregisterFromOV(), 0);
  // The value is gone but the domain key stays, otherwise this would read "<no key>".
  EXPECT_EQ(stored(entproduct::domainKeyPath("Sales"), entproduct::kEntityGuidValue), "<none>");
  EXPECT_EQ(stored(entproduct::domainKeyPath("Sales") + "\\srv1-0", entproduct::kEntityCertValue),
            "<none>");
  const auto lines = received();
  // Three entities, each unregistration sent twice.
  EXPECT_EQ(withPrefix(lines, "unregister ").size(), 6u);
  EXPECT_EQ(withPrefix(lines, "guid=" + plainGuid(serverGuid) + " src=").size(), 2u);
}

TEST_F(EntProductRegistrationTest, ThreeFailedRegistrationsWaitTenSecondsEachAndStop) {
  // This replaces the empty script from SetUp, so registration requests now get a reply carrying
  // -5 and fail.
  script("220 221 i:-5 u:2 x:6869 s:");
  testing::FrozenWallClock clock;
  platform::setClock(&clock);
  const auto started = clock.monotonic();
  DomainServer domain("Sales", "127.0.0.1", infoServerPort);
  // The call returns 0 even though no try succeeded, so failure has to be read from the missing
  // GUID and from Registered().
  EXPECT_EQ(domain.RegisterToOV(kAgentGuid, true), 0);
  const auto waited = clock.monotonic() - started;
  // The clock is a local object and the platform holds only its address, so it is taken out before
  // the test ends.
  platform::setClock(nullptr);
  // Three tries with 10 s after each make 30 s. Waiting only between the tries would give 20 s and
  // fail here.
  EXPECT_GE(waited, std::chrono::seconds(30));
  EXPECT_EQ(stored(entproduct::domainKeyPath("Sales"), entproduct::kEntityGuidValue), "<none>");
  EXPECT_FALSE(domain.LookupNSByName("srv1")->Registered());
  const auto lines = received();
  // Three tries of the domain, none of its servers.
  EXPECT_EQ(withPrefix(lines, "register ").size(), 3u);
  // A server registers under its domain's GUID, so with the domain unregistered no server request
  // may go out.
  EXPECT_EQ(withPrefix(lines, " type=2 ").size(), 0u);
}

}  // namespace
}  // namespace vg::mgmt
