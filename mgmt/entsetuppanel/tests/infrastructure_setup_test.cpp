// The infrastructure family: KHV.cfg as Save_KHV_Config and the page exports write it, the data
// manager's database through unixODBC and SQLite, and the pages' checks played by a script.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "mgmt/cfgapi/cfg_file_store.h"
#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/cfgapi/khv_cipher_api.h"
#include "mgmt/cfgapi/khv_records_api.h"
#include "mgmt/cfgapi/tests/test_files.h"
#include "mgmt/entsetuppanel/agent_pages.h"
#include "mgmt/entsetuppanel/infrastructure_setup.h"
#include "mgmt/entsetuppanel/server_pages.h"
#include "testing/host_root.h"
#include "testing/run_program.h"
#include "testing/scripted_prompter.h"

namespace vg::mgmt {
namespace {

namespace fs = std::filesystem;
using entsetup::infrastructureSetup;
using Prompter = testing::ScriptedPrompter;
using testfiles::readFile;
using testfiles::writeFile;

// Splits each line at its first '=', so a value may itself contain that sign:
// "CFG_DM_DB_DSN=SERVER=localhost;..." gives the key CFG_DM_DB_DSN and the rest as its value. A
// file that cannot be opened gives an empty map, and a test's later at() then throws and fails it.
std::map<std::string, std::string> keysOf(const fs::path& file) {
  std::map<std::string, std::string> values;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const auto equals = line.find('=');
    // Lines without '=' are skipped. A repeated key keeps its last value, so a doubled key does
    // not show up in this map.
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// Gives each test its own folder, KHV.cfg path and scripted prompter. The exports under test take
// most of their input from process-wide state: init() hands over the file path,
// infrastructureSetup() holds the settings, and Save_KHV_Config writes them without arguments. A
// test therefore calls init() first, then plays pages or sets fields, then saves.
class InfrastructureSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg::forgetDefaultFile();
    // Registered by address: the exports and pages ask their questions through this one global
    // prompter.
    platform::setUserPrompter(&m_prompter);
  }
  void TearDown() override {
    // TearDown runs before the fixture's members are destroyed, so the global pointer never
    // outlives m_prompter.
    platform::setUserPrompter(nullptr);
    cfg::forgetDefaultFile();
  }
  // Passes the call's own result back: the tests see 1 for an accepted setup and 0 for a refused
  // one. With writeAtOnce 0 the keys wait for Save_KHV_Config; with 1 the page exports write them.
  int init(const char* type, const char* product = nullptr, int writeAtOnce = 0) {
    return KHVUI_Init(nullptr, m_cfg.c_str(), type, product, m_home.c_str(), nullptr, writeAtOnce);
  }
  std::map<std::string, std::string> keys() const { return keysOf(m_cfg); }
  // Keeps only the recorded message boxes, one per line as "box title|text|button". The search
  // with rfind at position 0 is a prefix test, so "box " further along in a line does not count.
  std::string boxes() const {
    std::string text;
    for (const std::string& line : m_prompter.lines())
      if (line.rfind("box ", 0) == 0) text += line + "\n";
    return text;
  }

  // Must stay the first member: m_cfg and m_home are initialised from its path, and members are
  // built in the order they are declared.
  testing::TempHostRoot m_root;
  fs::path m_cfg = m_root.path() / "KHV.cfg";
  std::string m_home = m_root.path().string();
  Prompter m_prompter;
};

TEST_F(InfrastructureSetup, AgentPackageWithNoPageShown) {
  // Two refusals: a type that is neither package, and the server package with the null product ID
  // that init() passes by default. The agent package is accepted without one.
  EXPECT_EQ(init("OTHER"), 0);
  EXPECT_EQ(init("SERVER_PACK"), 0);  // a product ID is required
  ASSERT_EQ(init("AGENT_PACK"), 1);
  ASSERT_EQ(Save_KHV_Config(), 1);
  const auto written = keys();
  // With no route set these two keys are still written, with empty values; at() would throw if
  // they were left out.
  EXPECT_EQ(written.at("HostID"), "");
  EXPECT_EQ(written.at("OutboundPath"), "");
  EXPECT_EQ(written.at("AllowUDP"), "1");
  EXPECT_EQ(written.at("MinSecurity"), "0");
  EXPECT_EQ(written.at("EnableIPTransparency"), "1");
  EXPECT_EQ(written.at("TypeInstalled"), "AGENT_PACK");
  EXPECT_EQ(written.at("HomeDirectory"), m_home);
  // These keys, unlike the empty ones above, must be missing from the file altogether.
  for (const char* absent :
       {"InnerPort", "OuterPort", "ProxyInfo", "E2EPublicKey", "VirtualDirectory"})
    EXPECT_EQ(written.count(absent), 0u) << absent;
  struct stat info {};
  // The mask 0777 drops the file type bits and leaves the permissions, which must be read and
  // write for the owner alone.
  ASSERT_EQ(::stat(m_cfg.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  char type[1024];
  // A null buffer gives -1; otherwise the type given to init() is copied out.
  EXPECT_EQ(Get_Setup_Type(nullptr), -1);
  EXPECT_EQ(Get_Setup_Type(type), 1);
  EXPECT_STREQ(type, "AGENT_PACK");
  // For the agent package this export returns 12, and the empty record shows that no message box
  // came up.
  EXPECT_EQ(Setup_KHV_BQX_E2E_AuthConfig(), 12);
  EXPECT_TRUE(m_prompter.lines().empty());
  // The whole folder comes back, not three characters.
  char home[1024];
  EXPECT_EQ(Get_KHV_InstallPath(home), 1);
  EXPECT_EQ(home, m_home);
}

TEST_F(InfrastructureSetup, PortForwardingAndProxies) {
  ASSERT_EQ(init("AGENT_PACK"), 1);
  // Port forwarding through the routing page from 10.1.2.3, listen port 8080, forwarded to 10319.
  m_prompter.playPage(
      "RoutingPage",
      {Prompter::set(entsetup::RoutingPage::kPortForwarding, "1"),
       Prompter::set(entsetup::RoutingPage::kFirewallAddress, "10.1.2.3"),
       Prompter::set(entsetup::RoutingPage::kListenPort, "8080"), Prompter::press(1)});
  m_prompter.answerPages({1});  // the public-key page
  // The call returns only when its pages have ended, so the answers for the routing page and the
  // public-key page are both queued beforehand.
  ASSERT_EQ(Setup_KHV_BQX_Config((m_root.path().string() + "/").c_str()), 1);
  ASSERT_EQ(Save_KHV_Config(), 1);
  auto written = keys();
  char hosts[kCfgListCapacity] = {};
  char hostId[kCfgListCapacity] = {};
  // The expected HostID is built with the configuration API's own functions, so this test does not
  // repeat how a host list is encoded.
  ASSERT_EQ(KHV_addHost("10.1.2.3", 8080, hosts), 0);
  ASSERT_EQ(KHV_makeHostID(nullptr, nullptr, hosts, hostId), 0);
  EXPECT_EQ(written.at("HostID"), hostId);
  EXPECT_EQ(written.at("InnerPort"), "10198");
  // This is the port the connection is forwarded to; the listen port 8080 goes into HostID
  // instead.
  EXPECT_EQ(written.at("OuterPort"), "10319");
  // Port forwarding turns this off; the agent package with no page shown writes "1".
  EXPECT_EQ(written.at("EnableIPTransparency"), "0");

  // Proxies both ways: ProxyInfo keeps the outbound proxies' records only.
  fs::remove(m_cfg);
  // The old file was removed first, so a key found below can only come from the second save.
  ASSERT_EQ(init("AGENT_PACK"), 1);
  auto& setup = infrastructureSetup();
  // From here the settings are filled directly, without pages, so a route's flags have to be set
  // as a consistent pair: the open route off and the proxy on.
  setup.inbound.acceptAny = 0;
  setup.inbound.proxy = 1;
  // The first field tells which names count: 0 goes with the single host in the second field, 1
  // with the list in the third. The last field is the port shared by them.
  setup.inbound.proxyHosts = {0, "in.example", {}, 3128};
  setup.outbound.direct = 0;
  setup.outbound.proxy = 1;
  setup.outbound.proxyKind = 1;
  setup.outbound.proxyHosts = {1, {}, {"out1.example", "out2.example"}, 8080};
  ASSERT_EQ(Save_KHV_Config(), 1);
  written = keys();
  // Two records for out1.example and out2.example. The inbound proxy is missing here but must
  // appear in HostID, which tells others how to reach this host.
  EXPECT_EQ(KHV_countProxyInfo(written.at("ProxyInfo").c_str()), 2);
  EXPECT_EQ(written.at("ProxyInfo").find("in.example"), std::string::npos);
  EXPECT_NE(written.at("ProxyInfo").find("out2.example"), std::string::npos);
  EXPECT_NE(written.at("HostID").find("in.example"), std::string::npos);
  char proxies[kCfgListCapacity] = {};
  char relay[kCfgListCapacity] = {};
  // Splits the path into its proxies and its relay; both outbound proxies must come back.
  ASSERT_EQ(KHV_parseOutboundPath(proxies, relay, written.at("OutboundPath").c_str()), 0);
  EXPECT_EQ(KHV_countProxyHosts(proxies), 2);

  // A line break typed into a page never reaches KHV.cfg.
  setup.display.companyName = "Norvale\nHostID=evil";
  setup.outbound.proxyHosts.hosts[0] = "a\r";
  // The contents are compared before and after, since a refused save must leave the earlier file
  // whole and not half rewritten.
  const std::string before = readFile(m_cfg);
  EXPECT_EQ(Save_KHV_Config(), -2008);
  EXPECT_EQ(readFile(m_cfg), before);
}

TEST_F(InfrastructureSetup, ServerPackageWritesItsKeysAndThePagesWriteAtOnce) {
  ASSERT_EQ(init("SERVER_PACK", "VGLR-1"), 1);
  auto& setup = infrastructureSetup();
  // Filled directly, so the save below has something for each group of server keys without any
  // page being played.
  setup.superUser = {"root", "s3cret"};
  setup.display = {"Norvale", 1};
  setup.product.name = "Vigilor";
  setup.product.folder = "/opt/vigilor";
  setup.product.file = "InfoHub";
  ASSERT_EQ(Save_KHV_Config(), 1);
  auto written = keys();
  EXPECT_EQ(written.at("TypeInstalled"), "SERVER_PACK");
  EXPECT_EQ(written.at("CFG_DM_INSTALLED_NVS_ID"), "VGLR-1");
  EXPECT_EQ(written.at("CFG_DM_SUPER_USER_ID"), "root");
  // Only the mark at the start is checked; the encrypted text after it is not compared.
  EXPECT_EQ(written.at("CFG_DM_SUPER_USER_PWD").rfind("!CRYPT!", 0), 0u);
  // Comes from the language index 1 set in the display settings above.
  EXPECT_EQ(written.at("CFG_DM_LANGUAGE"), "ja_JP");
  EXPECT_EQ(written.at("CFG_DM_COMPANY_NAME"), "Norvale");
  EXPECT_EQ(OV_countProductInfo(written.at("ProductInfo").c_str()), 1);
  // The dispatcher's own key with the pass phrase of the root-only setup settings.
  char name[1024] = {};
  char secret[1024] = {};
  // Splits the stored value into the key file's name and its pass phrase. Only the file name is
  // compared, as the folder depends on the test's temporary root.
  ASSERT_EQ(KHV_parseE2EPrivateKey(name, secret, written.at("E2EPrivateKey").c_str()), 0);
  EXPECT_EQ(fs::path(name).filename(), "bqx_dispatcher.pem");
  EXPECT_EQ(std::string(secret), "dsp4bqx");
  struct stat info {};
  // The settings file is looked for below the temporary root, and its owner alone may read or
  // write it.
  ASSERT_EQ(::stat((m_root.path() / "etc" / "KHVSetup.ini").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(written.count("CFG_DM_FAST_QUEUE_SIZE"), 0u);  // tuning: only its page export writes

  // Write-at-once: each page export writes its keys when its page ends with 1.
  ASSERT_EQ(init("SERVER_PACK", "VGLR-1", 1), 1);
  m_prompter.playPage("TuningPage",
                      {Prompter::set(entsetup::TuningPage::kFirstBox + 9, "10000"),
                       Prompter::press(entsetup::TuningPage::kFirstDown + 7), Prompter::press(1)});
  // The script types 10000, the highest value allowed in that box, and presses one down button
  // once, which accounts for the 10000 and the 9 expected below.
  EXPECT_EQ(Setup_KHV_DM_AdvConfig(), 1);
  m_prompter.playPage("DebugPage",
                      {Prompter::set(entsetup::DebugPage::kDebugLog, "1"), Prompter::press(1)});
  EXPECT_EQ(Setup_KHV_DM_DebugConfig(), 1);
  m_prompter.playPage(
      "AuthenticationPage",
      {Prompter::set(entsetup::AuthenticationPage::kCgiQueryOff, "1"), Prompter::press(1)});
  EXPECT_EQ(Setup_KHV_DM_AuthConfig(), 1);
  m_prompter.playPage("SuperUserPage", {Prompter::press(2)});  // Cancel ends at once
  // The export turns the page's Cancel into -1.
  EXPECT_EQ(Setup_KHV_DM_SuperUser_Config(), -1);
  written = keys();
  EXPECT_EQ(written.at("CFG_DM_FAST_QUEUE_SIZE"), "10000");
  EXPECT_EQ(written.at("CFG_DM_FAST_QUEUE_THREAD_NO"), "9");
  // The script never touched this value: a page export writes all of its page's keys, not just the
  // changed ones. The "0" for CFG_DM_DEBUG_MSG_ON below shows the same.
  EXPECT_EQ(written.at("CFG_DM_MAX_SC_NO"), "256");
  EXPECT_EQ(written.at("CFG_DM_DEBUG_LOG_ON"), "1");
  EXPECT_EQ(written.at("CFG_DM_DEBUG_MSG_ON"), "0");
  EXPECT_EQ(written.at("CFG_DM_CGI_QUERY_AUTHEN_OFF"), "1");
  EXPECT_EQ(written.at("CFG_DM_SC_ATTACH_AUTHEN_OFF"), "0");
  EXPECT_TRUE(boxes().empty()) << boxes();
}

TEST_F(InfrastructureSetup, SetupTypePagePreselects) {
  struct Case {
    const char* given;
    const char* chosen;
  };
  // The script presses Next and nothing else, so the type that comes back is the one the page had
  // preselected. An empty or unknown type falls back to the server package.
  for (const Case& c :
       {Case{"AGENT_PACK", "AGENT_PACK"}, Case{"", "SERVER_PACK"}, Case{"other", "SERVER_PACK"}}) {
    m_prompter.playPage("SetupTypePage", {Prompter::press(1)});
    char type[1024];
    // The buffer is both input and output, so the text is copied into a writable array for each
    // case.
    std::snprintf(type, sizeof type, "%s", c.given);
    EXPECT_EQ(Select_Setup_Type(type), 1);
    EXPECT_STREQ(type, c.chosen) << c.given;
  }
  // Here the choice is changed by hand, which must win over the preselected server package.
  m_prompter.playPage("SetupTypePage", {Prompter::set(entsetup::SetupTypePage::kAgentChoice, "1"),
                                        Prompter::press(1)});
  char type[1024] = "SERVER_PACK";
  EXPECT_EQ(Select_Setup_Type(type), 1);
  EXPECT_STREQ(type, "AGENT_PACK");
  EXPECT_EQ(Select_Setup_Type(nullptr), -1);
}

TEST_F(InfrastructureSetup, DataManagerDatabaseThroughOdbc) {
  // The driver loads the driver manager's installer library and drops it after each connection;
  // kept loaded, what that library leaks is reported under its name (suppressed as an outside
  // library's).
  ASSERT_NE(::dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE), nullptr) << ::dlerror();
  // The driver list is the driver manager's.
  const auto listed = testing::runProgram("/usr/bin/odbcinst", {"-q", "-d"});
  // Without the tool's list there is nothing to compare with, so the test stops here.
  ASSERT_EQ(listed.exitCode, 0);
  std::string expected;
  // Rebuilds the tool's output, one "[name]" line per driver. Comparing the whole text checks the
  // names, their number and their order at once.
  for (const std::string& driver : entsetup::installedOdbcDrivers())
    expected += "[" + driver + "]\n";
  EXPECT_EQ(listed.out, expected);
  // The rest of the test connects through this driver, so a missing one ends it here with the
  // reason.
  ASSERT_NE(expected.find("[SQLite3]"), std::string::npos) << "libsqliteodbc is not installed";

  ASSERT_EQ(init("SERVER_PACK", "VGLR-1"), 1);
  // A database that cannot be made: the database's message, no key, 0.
  EXPECT_EQ(Create_DM_Table(m_cfg.c_str(), "db1", "dm", "sa", "pw", 0), 0);
  // Only the title is matched, because the text that follows comes from the database side.
  EXPECT_NE(boxes().find("box Setup Error|"), std::string::npos) << boxes();
  // A failed creation must not leave behind settings for a database that does not exist.
  EXPECT_FALSE(fs::exists(m_cfg));
  // In a connection string ';' ends one attribute and starts the next, so this name would bring
  // its own DRIVER. The call gives 0 although SQLite3 is installed.
  EXPECT_EQ(Create_DM_Table(m_cfg.c_str(), "db1;DRIVER=SQLite3", "dm", "sa", "pw", 0), 0);

  // The database page with the SQLite driver, then the tables checked with sqlite3.
  const fs::path database = m_root.path() / "dm.sqlite";
  // The password holds '}' and ';', which both have a meaning in ODBC connection strings, so the
  // connection only works if the password is passed on as plain text.
  m_prompter.playPage(
      "DatabasePage",
      {Prompter::set(entsetup::DatabasePage::kDriver, "SQLite3"),
       Prompter::set(entsetup::DatabasePage::kServer, "localhost"),
       Prompter::set(entsetup::DatabasePage::kDatabase, database.string()),
       Prompter::set(entsetup::DatabasePage::kUserId, "sa"),
       Prompter::set(entsetup::DatabasePage::kPassword, "p}w;x"), Prompter::press(1)});
  EXPECT_EQ(Setup_KHV_DM_DBConfig(0), 1);
  // A separate program looks into the file, so the tables are confirmed without going through the
  // ODBC code being tested.
  const auto tables = testing::runProgram("/usr/bin/sqlite3", {database.string(), ".tables"});
  EXPECT_NE(tables.out.find("DM_Entity"), std::string::npos) << tables.out << tables.err;
  EXPECT_NE(tables.out.find("DM_Folder"), std::string::npos);
  auto written = keys();
  // The connection string carries the server, database and driver only; the user and the marked
  // password have keys of their own.
  EXPECT_EQ(written.at("CFG_DM_DB_DSN"),
            "SERVER=localhost;DATABASE=" + database.string() + ";DRIVER=SQLite3");
  EXPECT_EQ(written.at("CFG_DM_DB_ID"), "sa");
  EXPECT_EQ(written.at("CFG_DM_DB_PWD").rfind("!CRYPT!", 0), 0u);
  // Tables already there: an error, unless the pass-through value keeps them.
  m_prompter.playPage("DatabasePage", {Prompter::press(1)});
  // This script only presses Next, so the page must still hold the values of the first run. It
  // reaches the same database, finds the tables and ends with -2.
  EXPECT_EQ(Setup_KHV_DM_DBConfig(0), -2);
  m_prompter.playPage("DatabasePage", {Prompter::press(1)});
  EXPECT_EQ(Setup_KHV_DM_DBConfig(1), 1);
}

// ---- The pages' checks
// ----------------------------------------------------------------------------

TEST_F(InfrastructureSetup, AgentPageLimits) {
  const fs::path folder = m_root.path() / "agent";
  // The page writes Entity.cfg into this folder when it accepts its input.
  fs::create_directories(folder);
  struct Case {
    std::size_t name;
    std::size_t user;
    const char* box;  // empty: accepted
  };
  // The limits are tried from both sides: a name of 255 and a user of 32 characters pass, 256 and
  // 33 do not. Only one field is wrong in each refused case, so the message shows which check
  // spoke.
  const Case cases[] = {
      {255, 32, ""},
      {255, 33, "Invalid User ID. Please limit your User ID to 32 alphanumeric characters."},
      {256, 32,
       "Invalid entity name. Please limit your entity name to 255 alphanumeric characters."},
      {10, 0, "Please provide the required information and try again."},
  };
  for (const Case& c : cases) {
    // A new prompter for each case starts its record empty, so the count of one box below belongs
    // to this case alone.
    Prompter prompter;
    platform::setUserPrompter(&prompter);
    entsetup::AgentPage page(std::string(c.name, 'e'), std::string(c.user, 'u'),
                             folder.string() + "/", 0);
    // press() returns an optional: a value means the page ends with that result, no value means it
    // stays open.
    const auto result = page.press(1);
    if (*c.box == '\0') {
      EXPECT_EQ(result, 1);
      // Next has already written the file; this page does not wait for Save_KHV_Config.
      EXPECT_EQ(keysOf(folder / "Entity.cfg").at("ENTITY_name"), std::string(c.name, 'e'));
    } else {
      EXPECT_FALSE(result);
      ASSERT_EQ(prompter.lines().size(), 1u);
      EXPECT_EQ(prompter.lines()[0], std::string("box Agent Configuration|") + c.box + "|ok");
    }
  }
  // The loop's prompters are gone by now, and the global pointer must not be used again until it
  // points to the fixture's prompter.
  platform::setUserPrompter(&m_prompter);
  // Cancel asks; Resume stays, Exit Setup leaves with -3.
  entsetup::AgentPage page("e", "u", folder.string() + "/", 0);
  // Cancel runs a second page, ExitSetup, inside press(2), so its answer has to be queued before
  // the press.
  m_prompter.playPage("ExitSetup", {Prompter::press(1)});
  EXPECT_FALSE(page.press(2));
  m_prompter.playPage("ExitSetup", {Prompter::press(2)});
  EXPECT_EQ(page.press(2), -3);
}

TEST_F(InfrastructureSetup, RoutingPageMessages) {
  using entsetup::RoutingPage;
  struct Case {
    const char* name;
    std::vector<Prompter::PageAction> actions;
    const char* box;
  };
  // Each case turns on a route and leaves out or spoils one thing it needs. With listen port 0 the
  // address is good, so the port alone causes the refusal. When both proxies are missing, one
  // common message replaces the two separate ones.
  const Case cases[] = {
      {"firewall 0.0.0.0",
       {Prompter::set(RoutingPage::kPortForwarding, "1"),
        Prompter::set(RoutingPage::kFirewallAddress, "0.0.0.0")},
       "box Firewall Information|Verify firewall information.|ok"},
      {"listen port 0",
       {Prompter::set(RoutingPage::kPortForwarding, "1"),
        Prompter::set(RoutingPage::kFirewallAddress, "10.0.0.1"),
        Prompter::set(RoutingPage::kListenPort, "0")},
       "box Firewall Information|Verify firewall information.|ok"},
      {"incoming proxy without a proxy",
       {Prompter::set(RoutingPage::kInboundProxy, "1")},
       "box Proxy Information: Incoming Messages|Verify proxy information for incoming "
       "messages.|ok"},
      {"outgoing proxy without a proxy",
       {Prompter::set(RoutingPage::kOutboundProxy, "1")},
       "box Proxy Information: Outgoing Messages|Verify proxy information for outgoing "
       "messages.|ok"},
      {"both without proxies",
       {Prompter::set(RoutingPage::kInboundProxy, "1"),
        Prompter::set(RoutingPage::kOutboundProxy, "1")},
       "box Proxy Information|Verify proxy server information|ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prompter prompter;
    platform::setUserPrompter(&prompter);
    // New records for each case, because the page is bound to them and could otherwise carry a
    // choice into the next case.
    entsetup::InboundRoute inbound;
    entsetup::OutboundRoute outbound;
    entsetup::ConnectionSettings connection;
    RoutingPage page(inbound, outbound, connection, {});
    // The values go straight into the page object; the prompter only sees the message that Next
    // produces.
    for (const auto& action : c.actions) page.setValue(action.id, action.value);
    EXPECT_FALSE(page.press(1));
    ASSERT_EQ(prompter.lines().size(), 1u);
    EXPECT_EQ(prompter.lines()[0], c.box);
  }
  platform::setUserPrompter(&m_prompter);

  // An outgoing proxy chosen, then the page opened again (Back): it keeps the proxy.
  entsetup::InboundRoute inbound;
  entsetup::OutboundRoute outbound;
  entsetup::ConnectionSettings connection;
  {
    RoutingPage page(inbound, outbound, connection, {});
    page.setValue(RoutingPage::kOutboundProxy, "1");
    m_prompter.playPage("ProxyPage",
                        {Prompter::set(entsetup::ProxyPage::kServer, "proxy.example"),
                         Prompter::set(entsetup::ProxyPage::kPort, "3128"), Prompter::press(1)});
    // The button runs the proxy page and takes over its result, but gives no value, so the routing
    // page stays open for Next.
    EXPECT_FALSE(page.press(RoutingPage::kOutboundProxyButton));
    EXPECT_EQ(page.press(1), 1);
  }
  RoutingPage again(inbound, outbound, connection, {});
  EXPECT_TRUE(again.checked(RoutingPage::kOutboundProxy));
  EXPECT_FALSE(again.checked(RoutingPage::kDirect));
  EXPECT_EQ(outbound.proxyHosts.single, "proxy.example");
  EXPECT_EQ(outbound.proxyHosts.port, 3128);
  EXPECT_EQ(outbound.proxyKind, 0);  // SOCKS 4/5, as the page opened
  // Opened again and left unchanged, the page must still pass its own checks.
  EXPECT_EQ(again.press(1), 1);
}

TEST_F(InfrastructureSetup, OutgoingRoutePage) {
  using entsetup::OutgoingRoutePage;
  // Nothing set: the direct route; a relay port of 0 shows as 10319.
  entsetup::OutboundRoute none;
  // Leaves a record in which neither the direct route nor the proxy is chosen.
  none.direct = 0;
  OutgoingRoutePage opened(none, {});
  EXPECT_TRUE(opened.checked(OutgoingRoutePage::kDirect));
  EXPECT_FALSE(opened.enabled(OutgoingRoutePage::kProxy));
  EXPECT_EQ(opened.value(OutgoingRoutePage::kRelayPort), "10319");
  // A proxy route without a configured proxy silently becomes direct, with no message.
  opened.setValue(OutgoingRoutePage::kDirect, "0");
  // The two choices act as a pair: clearing the direct route selects the proxy.
  EXPECT_TRUE(opened.checked(OutgoingRoutePage::kProxy));
  ASSERT_EQ(opened.press(1), 1);
  // Next wrote into the bound record: direct was 0 before and is 1 now, even though the page
  // showed the proxy as chosen.
  EXPECT_EQ(none.direct, 1);
  EXPECT_EQ(none.proxy, 0);
  EXPECT_TRUE(boxes().empty());

  // Through the export in write-at-once mode: the proxy page's proxy becomes OutboundPath.
  ASSERT_EQ(init("AGENT_PACK", nullptr, 1), 1);
  // The proxy page opens inside this page: its button is pressed between the choice and Next, so
  // both scripts must be queued before the export is called.
  m_prompter.playPage("OutgoingRoutePage", {Prompter::set(OutgoingRoutePage::kDirect, "0"),
                                            Prompter::press(OutgoingRoutePage::kProxyButton),
                                            Prompter::press(1)});
  m_prompter.playPage("ProxyPage", {Prompter::set(entsetup::ProxyPage::kServer, "proxy.example"),
                                    Prompter::set(entsetup::ProxyPage::kPort, "1080"),
                                    Prompter::press(1)});
  EXPECT_EQ(Setup_KHV_BQX_OutboundConfig(), 1);
  const auto written = keys();
  // One "host:port" entry closed by '&'. The file already holds it, since write-at-once mode needs
  // no separate save.
  EXPECT_EQ(written.at("OutboundPath"), "proxy.example:1080&");  // SOCKS 4/5
  EXPECT_EQ(KHV_countProxyInfo(written.at("ProxyInfo").c_str()), 1);
}

TEST_F(InfrastructureSetup, ProxyPageChecks) {
  using entsetup::ProxyPage;
  struct Case {
    const char* server;
    const char* port;
    bool accepted;
  };
  // Refused names have an empty part between dots, a dot in front, two at the end, an '=' or no
  // text at all. Refused ports are 0 and empty. A plain word without dots and a numeric address
  // both pass.
  const Case cases[] = {
      {"proxy.example..", "80", false}, {".proxy", "80", false},     {"a..b", "80", false},
      {"10.0.0.1", "80", true},         {"proxyhost", "8080", true}, {"proxyhost", "0", false},
      {"proxyhost", "", false},         {"", "80", false},           {"a=b", "80", false}};
  for (const Case& c : cases) {
    // A new page for each case, so no server or port is left over from the one before.
    ProxyPage page(0, {}, {}, {});
    page.setValue(ProxyPage::kServer, c.server);
    page.setValue(ProxyPage::kPort, c.port);
    EXPECT_EQ(page.press(1).has_value(), c.accepted) << c.server << ":" << c.port;
  }
  // Authentication cleared after typing a user: user and password stored empty.
  ProxyPage page(1, {0, "p", {}, 0}, "old", "pw");
  // The page was built with a user name, and that is enough to switch authentication on.
  EXPECT_TRUE(page.checked(ProxyPage::kAuthentication));
  // The page was given port 0 with kind 1 and shows 80.
  EXPECT_EQ(page.value(ProxyPage::kPort), "80");
  page.setValue(ProxyPage::kUser, "someone");
  page.setValue(ProxyPage::kAuthentication, "0");
  EXPECT_FALSE(page.enabled(ProxyPage::kUser));
  ASSERT_EQ(page.press(1), 1);
  // Neither the typed "someone" nor the earlier "old" survives once authentication is off.
  EXPECT_EQ(page.user, "");
  EXPECT_EQ(page.password, "");
  EXPECT_EQ(page.kind, 1);
  // Cancel here simply ends the page with 2; no ExitSetup question is asked, as on the agent page.
  EXPECT_EQ(page.press(2), 2);
}

TEST_F(InfrastructureSetup, PublicKeyPageImportsThePackage) {
  using entsetup::PublicKeyPage;
  const fs::path agent = m_root.path() / "agent";
  fs::create_directories(agent);
  const std::string folder = agent.string() + "/";
  entsetup::ServerKeySettings record;
  // Names the file into which the key from an imported package is written.
  record.publicKeyFile = folder + "ServerPubKey.pem";
  {
    // No package: empty fields, and Next asks for the required information.
    PublicKeyPage page(record, folder, m_root.path() / "none" / "E2EPublic.dat", {});
    EXPECT_EQ(page.value(PublicKeyPage::kHostId), "");
    EXPECT_FALSE(page.press(1));
    EXPECT_EQ(boxes(),
              "box End-to-end Authentication Configuration|Please provide the required information "
              "and try again.|ok\n");
  }
  const fs::path key = m_root.path() / "server.pem";
  const fs::path publicKey = m_root.path() / "server.pub.pem";
  // A real key pair is made, because the package has to carry a valid public key.
  ASSERT_EQ(
      testing::runProgram("/usr/bin/openssl", {"genrsa", "-out", key.string(), "2048"}).exitCode,
      0);
  ASSERT_EQ(testing::runProgram("/usr/bin/openssl",
                                {"rsa", "-in", key.string(), "-pubout", "-out", publicKey.string()})
                .exitCode,
            0);
  const fs::path package = m_root.path() / "E2EPublic.dat";
  // The arguments are the GUID, the host with its port, the key file, the level and the package to
  // write; the page must bring each of them back.
  ASSERT_EQ(
      KHV_exportPublicKeyFile("GUID-1", "10.0.0.9:10319", publicKey.c_str(), "5", package.c_str()),
      0);
  PublicKeyPage page(record, folder, package, {});
  // Nothing has been pressed yet: opening the page already imports the package, fills the boxes
  // and copies the files into the agent's folder.
  EXPECT_EQ(page.value(PublicKeyPage::kHostId), "10.0.0.9:10319");
  // The level "5" of the package is shown as a word, and the record gets "5" back at the end.
  EXPECT_EQ(page.value(PublicKeyPage::kLevel), "High");
  EXPECT_EQ(readFile(folder + "ServerPubKey.pem"), readFile(publicKey));
  EXPECT_EQ(readFile(folder + "E2EPublic.dat"), readFile(package));
  struct stat info {};
  ASSERT_EQ(::stat((folder + "E2EPublic.dat").c_str(), &info), 0);
  // The mask 077 covers group and others, who must have no access; the owner's bits are not
  // checked.
  EXPECT_EQ(info.st_mode & 077, 0u);
  // An import of something that is no package changes nothing.
  m_prompter.answerPaths({publicKey.string()});
  // The chosen file is a bare PEM key and not a package, so the import shows an error and the page
  // stays open.
  EXPECT_FALSE(page.press(PublicKeyPage::kImport));
  EXPECT_NE(boxes().find("box Error|Invalid public key file.|ok"), std::string::npos);
  ASSERT_EQ(page.press(1), 1);
  // Still the package's values, so the failed import did not replace them.
  EXPECT_EQ(record.guid, "GUID-1");
  EXPECT_EQ(record.securityLevel, "5");
}

TEST_F(InfrastructureSetup, ServerPageChecks) {
  using namespace entsetup;
  // Tuning ranges.
  struct Range {
    // An index into the tuning values; adding it to kFirstBox gives the box for that value.
    int index;
    const char* value;
    bool accepted;
  };
  // Values just inside and just outside the ranges: box 9 takes 100 to 10000, so 99 and 10001
  // fail, while boxes 7 and 8 take 1 to 200. Box 6 accepts -5, and "12x" fails because it is not
  // an integer.
  const Range ranges[] = {{9, "99", false},   {9, "10001", false}, {9, "100", true},
                          {9, "10000", true}, {7, "0", false},     {7, "200", true},
                          {8, "201", false},  {9, "12x", false},   {6, "-5", true}};
  for (const Range& r : ranges) {
    // A fresh copy of the defaults keeps the other boxes valid, so the result depends on the one
    // value under test.
    std::array<int, 13> tuning = kTuningDefaults;
    TuningPage page(tuning, {});
    page.setValue(TuningPage::kFirstBox + r.index, r.value);
    EXPECT_EQ(page.press(1).has_value(), r.accepted) << r.index << "=" << r.value;
  }
  // The boxes of all cases have piled up in one record, so each message is searched for within it.
  EXPECT_NE(boxes().find("box Setup|Please enter an integer between 100 and 10000.|ok"),
            std::string::npos);
  EXPECT_NE(boxes().find("box Setup|Please enter an integer between 1 and 200.|ok"),
            std::string::npos);
  EXPECT_NE(boxes().find("box Setup|Please enter an integer.|ok"), std::string::npos);

  // Authentication: both switches disable the texts, which are then not taken.
  AuthenticationSettings authentication{0, 0, "old1", "old2"};
  AuthenticationPage authenticationPage(authentication, {});
  // Typed while the box is still enabled. Once both switches are on, Next must leave "old1" in the
  // record and drop "new1".
  authenticationPage.setValue(AuthenticationPage::kFirstText, "new1");
  authenticationPage.setValue(AuthenticationPage::kCgiQueryOff, "1");
  authenticationPage.setValue(AuthenticationPage::kScAttachOff, "1");
  EXPECT_FALSE(authenticationPage.enabled(AuthenticationPage::kFirstText));
  ASSERT_EQ(authenticationPage.press(1), 1);
  EXPECT_EQ(authentication.first, "old1");

  // Peer keys: deleting the first of three keeps the others in order.
  PeerKeyList peers{1, {{"h1", "g1", "k1"}, {"h2", "g2", "k2"}, {"h3", "g3", "k3"}}};
  PeerKeysPage peerPage(peers, {});
  // Selects the first row, counted from 0; Delete works on the selected row.
  peerPage.setValue(PeerKeysPage::kList, "0");
  (void)peerPage.press(PeerKeysPage::kDelete);
  m_prompter.playPage(
      "KeyEntryPage",
      {Prompter::set(KeyEntryPage::kGuid, "g4"), Prompter::set(KeyEntryPage::kHostId, "h4"),
       Prompter::set(KeyEntryPage::kKeyFile, "k4"), Prompter::press(1)});
  (void)peerPage.press(PeerKeysPage::kAdd);
  ASSERT_EQ(peerPage.press(1), 1);
  // Three entries, one deleted and one added, make three again. The new one goes to the end,
  // giving k2, k3 and then g4.
  ASSERT_EQ(peers.entries.size(), 3u);
  EXPECT_EQ(peers.entries[0].keyFile, "k2");
  EXPECT_EQ(peers.entries[1].keyFile, "k3");
  EXPECT_EQ(peers.entries[2].guid, "g4");

  // Dispatcher keys: the second key switched on with no file ends off; the key must be a file.
  DispatcherKeys keys;
  DispatcherKeysPage keyPage(keys, {});
  // The path exists but is a folder, which shows that existence alone is not enough.
  keyPage.setValue(DispatcherKeysPage::kKeyFile, m_root.path().string());
  keyPage.setValue(DispatcherKeysPage::kSecondKey, "1");
  EXPECT_FALSE(keyPage.press(1));  // a folder
  // The text is not a real key, so the page accepts the file without reading it as one.
  writeFile(m_root.path() / "d.pem", "key");
  keyPage.setValue(DispatcherKeysPage::kKeyFile, (m_root.path() / "d.pem").string());
  ASSERT_EQ(keyPage.press(1), 1);
  // The switch was set to 1 above and never cleared; Next turned it off because no second file was
  // named.
  EXPECT_EQ(keys.secondKey, 0);

  // Super user and display refuse an empty required box without a message.
  const std::size_t before = m_prompter.lines().size();
  SuperUser user;
  SuperUserPage userPage(user, {});
  EXPECT_FALSE(userPage.press(1));
  DisplaySettings display;
  DisplayPage displayPage(display, {});
  EXPECT_FALSE(displayPage.press(1));
  displayPage.setValue(DisplayPage::kCompany, "Norvale");
  displayPage.setValue(DisplayPage::kLanguage, "Traditional Chinese");
  ASSERT_EQ(displayPage.press(1), 1);
  // The language is chosen by its visible name but stored as an index, here 3.
  EXPECT_EQ(display.language, 3);
  EXPECT_EQ(m_prompter.lines().size(), before);

  // Product registration: the agent package hides the product ID and clears the flag.
  ProductRegistration product{1, "P", "", "", ""};
  // The record's flag is 1, yet the agent page opens with registration off.
  ProductPage agentProduct(product, kAgentPack, {});
  EXPECT_FALSE(agentProduct.checked(ProductPage::kRegister));
  EXPECT_FALSE(agentProduct.enabled(ProductPage::kProductId));
  // Built from the same record after the agent page and still checked, so merely opening that page
  // did not change the stored flag.
  ProductPage serverProduct(product, kServerPack, {});
  EXPECT_TRUE(serverProduct.checked(ProductPage::kRegister));
  EXPECT_TRUE(serverProduct.enabled(ProductPage::kProductId));
}

}  // namespace
}  // namespace vg::mgmt
