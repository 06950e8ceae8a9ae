// The infrastructure setup end to end: the shipped setup library (a copy with the management
// server's key package beside it) runs its pages from a script, for the agent package through
// EN_Setup_Dialog and for the server package through its page exports, and the message router
// starts from the KHV.cfg they wrote.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mgmt/cfgapi/cfg_file_store.h"
#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/cfgapi/khv_cipher_api.h"
#include "mgmt/cfgapi/khv_records_api.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/run_program.h"
#include "testing/scripted_prompter.h"
#include "testing/test_pki.h"

namespace vg::mgmt {
namespace {

namespace fs = std::filesystem;
using Prompter = testing::ScriptedPrompter;

// Reads the whole file as raw bytes, without newline changes. A file that cannot be opened gives
// an empty string, which startRouter's poll takes as "not there yet".
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Cuts each line at its first "=", so a value may hold further "=" signs: "a=b=c" gives key "a"
// and value "b=c". A later line with the same key replaces the earlier one, and lines without "="
// are skipped.
std::map<std::string, std::string> keysOf(const fs::path& file) {
  std::map<std::string, std::string> values;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// Two openssl runs joined by &&: the first writes a 2048-bit RSA private key encrypted under the
// pass phrase, the second opens it with the same phrase and writes its public half. The second
// runs only when the first exited with 0, so true means that both did.
bool makeKeyPair(const fs::path& privateKey, const fs::path& publicKey,
                 const std::string& passPhrase) {
  return testing::runProgram(
             "/usr/bin/openssl",
             {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-aes-128-cbc",
              "-pass", "pass:" + passPhrase, "-out", privateKey.string()})
                 .exitCode == 0 &&
         testing::runProgram("/usr/bin/openssl",
                             {"rsa", "-in", privateKey.string(), "-passin", "pass:" + passPhrase,
                              "-pubout", "-out", publicKey.string()})
                 .exitCode == 0;
}

class SetupRouter : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg::forgetDefaultFile();
    // The prompter is installed as a bare pointer to a fixture member, so TearDown has to withdraw
    // it before the fixture is destroyed.
    platform::setUserPrompter(&m_prompter);
    fs::create_directories(m_agent);
    fs::create_directories(m_package);
    ASSERT_EQ(KHV_setCfgDir(m_agent.c_str()), 0);
    // The management server's key package beside the setup library.
    ASSERT_TRUE(makeKeyPair(m_root.path() / "ms.pem", m_root.path() / "ms.pub.pem", "ms-pass"));
    // The GUID and the host:port given here come back out of E2EPublicKey in the agent test, which
    // compares them literally; change them in both places.
    ASSERT_EQ(KHV_exportPublicKeyFile("0123456789AB-CDEF0123-4567-89AB-CD99", "127.0.0.1:10319",
                                      (m_root.path() / "ms.pub.pem").c_str(), "2",
                                      (m_package / "E2EPublic.dat").c_str()),
              0);
    // The copy finds the libraries it needs among those of the build already loaded.
    for (const char* needed :
         {"libvg_service_manager.so", "libvg_remote.so", "LibEntLogger.so", "libKHVCfgApi.so"})
      ASSERT_NE(::dlopen((testing::buildBinDir() / needed).c_str(), RTLD_NOW | RTLD_GLOBAL),
                nullptr)
          << ::dlerror();
    fs::copy_file(testing::buildBinDir() / "libEntSetupPanel.so",
                  m_package / "libEntSetupPanel.so");
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a page. RTLD_LOCAL
    // keeps the library's symbols out of the global scope, so the tests reach its exports through
    // dlsym on this handle.
    m_library = ::dlopen((m_package / "libEntSetupPanel.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_library, nullptr) << ::dlerror();
  }
  void TearDown() override {
    m_router.reset();
    platform::setUserPrompter(nullptr);
    cfg::forgetDefaultFile();
  }

  template <typename Function>
  Function exported(const char* name) {
    // The cast trusts the signature that the caller names; dlsym cannot check it, so each use must
    // spell out the export's real parameters. A function that returns a value cannot use ASSERT,
    // hence EXPECT: a missing name is recorded as a failure and null is returned.
    auto function = reinterpret_cast<Function>(::dlsym(m_library, name));
    EXPECT_NE(function, nullptr) << name;
    return function;
  }

  // What the infrastructure package installs before its pages: ports, folders, identity, the
  // router's TLS files and its own end-to-end key.
  void seedPackageSettings() {
    const auto leaf = m_pki.issue("router", {"DNS:router", "IP:127.0.0.1"}, "router-pass");
    ASSERT_TRUE(makeKeyPair(m_root.path() / "own.pem", m_root.path() / "own.pub.pem", "own-pass"));
    // The API fills these buffers as C strings. The settings below take them through c_str(),
    // which stops at the first NUL, so the zero padding never reaches KHV.cfg.
    std::string sslKey(kCfgListCapacity, '\0');
    std::string e2eKey(kCfgListCapacity, '\0');
    ASSERT_EQ(KHV_makeSSLPrivateKey(leaf.key.c_str(), leaf.passPhrase.c_str(), sslKey.data()), 0);
    ASSERT_EQ(KHV_makeE2EPrivateKey((m_root.path() / "own.pem").c_str(), "own-pass", e2eKey.data()),
              0);
    // The folders that BQX_DAT_PATH and DebugLogPath name below; the tests print BQX_Error.log
    // from "debug" when the router does not start.
    for (const char* folder : {"dat", "debug"}) fs::create_directories(m_root.path() / folder);
    const std::map<std::string, std::string> settings{
        {"InnerPort", std::to_string(m_innerPort)},
        {"OuterPort", std::to_string(m_outerPort)},
        {"GUID", "0123456789AB-CDEF0123-4567-89AB-CD01"},
        {"BQX_DAT_PATH", (m_root.path() / "dat").string()},
        {"DebugLogPath", (m_root.path() / "debug").string()},
        {"BQX_LogInfo", "1"},
        {"BQX_LogError", "1"},
        {"SSLCertificate", leaf.certificate.string()},
        {"SSLPrivateKey", sslKey.c_str()},
        {"SSLCAFile", m_pki.caFile().string()},
        {"E2EPrivateKey", e2eKey.c_str()}};
    for (const auto& [key, value] : settings)
      ASSERT_EQ(KHV_setCfgData(key.c_str(), value.c_str()), 0) << key;
  }

  // The routing page's port forwarding from 127.0.0.1 (the router's own host id) to OuterPort.
  // With `outgoingProxy`, messages leave through the HTTP proxy at that port (proxy page).
  void playForwarding(std::uint16_t outgoingProxy = 0) {
    std::vector<Prompter::PageAction> routing{Prompter::set(1304, "1"), Prompter::set(1112, "127.0.0.1"),
                                              Prompter::set(1125, std::to_string(m_outerPort)),
                                              Prompter::set(1126, std::to_string(m_outerPort))};
    // Zero stands for no proxy. Otherwise the routing page also presses 1310, and the proxy page
    // gets a script of its own.
    if (outgoingProxy != 0) {
      routing.push_back(Prompter::set(1309, "1"));
      routing.push_back(Prompter::press(1310));
      m_prompter.playPage("ProxyPage", {Prompter::set(1240, "127.0.0.1"),
                                        Prompter::set(1057, std::to_string(outgoingProxy)),
                                        Prompter::set(1059, "1"), Prompter::press(1)});
    }
    // Pressing 1 ends every page script here, so it is added after the optional proxy actions.
    routing.push_back(Prompter::press(1));
    m_prompter.playPage("RoutingPage", routing);
    m_prompter.playPage("PublicKeyPage", {Prompter::press(1)});
  }

  // Starts the router on this host root; true when it published its process id and listens.
  bool startRouter() {
    m_router = std::make_unique<testing::ChildProgram>(
        "bqx", std::vector<std::string>{},
        std::vector<std::pair<std::string, std::string>>{{"VIGILOR_ROOT", m_root.path().string()}});
    // For process id 4321 the poll looks for "BQX_Process_ID=4321" in KHV.cfg. The id ties the
    // entry to the child just started, which the port alone could not do, as the inner port is a
    // fixed number.
    const std::string published = "BQX_Process_ID=" + std::to_string(m_router->process().id());
    return m_router->waitFor(
               [&] { return readFile(m_agent / "KHV.cfg").find(published) != std::string::npos; },
               60000) &&
           m_router->waitForTcpPort(m_innerPort);
  }

  // Declared first because the folders and the test PKI below are initialised from its path;
  // members are built in declaration order and destroyed in reverse, so the root also outlives
  // them.
  testing::TempHostRoot m_root;
  fs::path m_agent = m_root.path() / "agent";
  fs::path m_package = m_root.path() / "package";
  testing::TestPki m_pki{m_root.path() / "pki"};
  // Port forwarding sets the router's inner port to the forwarded-to port 10198.
  std::uint16_t m_innerPort = 10198;
  // Picked once per fixture: the seeded settings, the routing page and the HostID check must all
  // see the same number.
  std::uint16_t m_outerPort = testing::freeTcpPort();
  Prompter m_prompter;
  void* m_library = nullptr;  // stays loaded: its setup state lives until exit
  std::unique_ptr<testing::ChildProgram> m_router;
};

TEST_F(SetupRouter, AgentPackageFromTheSetupDialog) {
  seedPackageSettings();
  // Pages are scripted before the export is called, because the call runs them and returns only
  // with its result.
  m_prompter.playPage("AgentPage", {Prompter::set(1260, "admin"), Prompter::press(1)});
  playForwarding();
  const auto setupDialog = exported<int (*)(const char*, int)>("EN_Setup_Dialog");
  ASSERT_EQ(setupDialog((m_agent.string() + "/").c_str(), 1), 110);
  auto written = keysOf(m_agent / "KHV.cfg");
  EXPECT_EQ(written["TypeInstalled"], "AGENT_PACK");
  EXPECT_EQ(written["HostID"], "127.0.0.1:" + std::to_string(m_outerPort));
  EXPECT_EQ(written["InnerPort"], "10198");
  EXPECT_EQ(written["OuterPort"], std::to_string(m_outerPort));
  EXPECT_EQ(written["EnableIPTransparency"], "0");
  // The lookup with [] gives an empty string for an absent key too, so this holds whether the key
  // is missing or written empty. The server test, which sets a proxy, expects a route here.
  EXPECT_EQ(written["OutboundPath"], "");
  EXPECT_EQ(written["MaxSecurity"], "2");
  char guid[1024] = {}, host[1024] = {}, key[1024] = {};
  // Unpacks the first entry of the key list into GUID, host and key. The key comes back as a file
  // path, so the check below compares that file's content with the PEM file exported in SetUp.
  ASSERT_EQ(KHV_getE2EPublicKey(1, guid, host, key, written["E2EPublicKey"].c_str()), 0);
  EXPECT_STREQ(guid, "0123456789AB-CDEF0123-4567-89AB-CD99");
  EXPECT_STREQ(host, "127.0.0.1:10319");
  EXPECT_EQ(readFile(key), readFile(m_root.path() / "ms.pub.pem"));
  EXPECT_EQ(keysOf(m_agent / "Entity.cfg")["ENTITY_name"], "localhost");
  ASSERT_TRUE(startRouter()) << readFile(m_root.path() / "debug" / "BQX_Error.log");
}

TEST_F(SetupRouter, ServerPackageFromItsPages) {
  seedPackageSettings();
  // The dispatcher's and a peer's keys made by openssl.
  ASSERT_TRUE(makeKeyPair(m_root.path() / "dispatcher.pem", m_root.path() / "dispatcher.pub.pem",
                          "disp-pass"));
  ASSERT_TRUE(makeKeyPair(m_root.path() / "peer.pem", m_root.path() / "peer.pub.pem", "peer-pass"));
  const auto init = exported<int (*)(const void*, const char*, const char*, const char*,
                                     const char*, const char*, int)>("KHVUI_Init");
  // The package type and "VGLR-5" given here are expected again in the saved file, as
  // TypeInstalled and CFG_DM_INSTALLED_NVS_ID.
  ASSERT_EQ(init(nullptr, (m_agent / "KHV.cfg").c_str(), "SERVER_PACK", "VGLR-5",
                 m_root.path().c_str(), nullptr, 0),
            1);
  m_prompter.playPage("SetupTypePage", {Prompter::press(1)});
  char type[1024] = "";
  // The page is accepted without a change, so the type that comes back is the one given to
  // KHVUI_Init.
  ASSERT_EQ(exported<int (*)(char*)>("Select_Setup_Type")(type), 1);
  EXPECT_STREQ(type, "SERVER_PACK");
  const std::uint16_t proxyPort = testing::freeTcpPort();
  playForwarding(proxyPort);
  ASSERT_EQ(
      exported<int (*)(const char*)>("Setup_KHV_BQX_Config")((m_agent.string() + "/").c_str()), 1);
  // Names another private key than the own.pem seeded before; the check of E2EPrivateKey near the
  // end shows that this choice replaced it. The phrase must be the one dispatcher.pem was made
  // with.
  m_prompter.playPage("DispatcherKeysPage",
                      {Prompter::set(2011, (m_root.path() / "dispatcher.pem").string()),
                       Prompter::set(2013, "disp-pass"), Prompter::press(1)});
  ASSERT_EQ(exported<int (*)()>("Setup_KHV_BQX_Server_AuthConfig")(), 1);
  // Pressing 2023 leads to the key entry page, so the scripts of both pages have to be in place
  // before the export runs.
  m_prompter.playPage("PeerKeysPage",
                      {Prompter::set(2021, "1"), Prompter::press(2023), Prompter::press(1)});
  m_prompter.playPage(
      "KeyEntryPage",
      {Prompter::set(2031, "PEER-GUID-1"), Prompter::set(2032, "127.0.0.1:20319"),
       Prompter::set(2033, (m_root.path() / "peer.pub.pem").string()), Prompter::press(1)});
  ASSERT_EQ(exported<int (*)()>("Setup_KHV_BQX_Slave_E2E_AuthConfig")(), 1);
  m_prompter.playPage("SuperUserPage",
                      {Prompter::set(2051, "root"), Prompter::set(2052, "pw"), Prompter::press(1)});
  ASSERT_EQ(exported<int (*)()>("Setup_KHV_DM_SuperUser_Config")(), 1);
  m_prompter.playPage("DisplayPage", {Prompter::set(2061, "Norvale"), Prompter::press(1)});
  ASSERT_EQ(exported<int (*)()>("Setup_KHV_DM_UI_Config")(), 1);
  m_prompter.playPage("ProductPage", {Prompter::press(1)});
  ASSERT_EQ(exported<int (*)()>("Setup_KHV_ProductConfig")(), 1);
  // Wizard mode: nothing written before the save.
  EXPECT_EQ(keysOf(m_agent / "KHV.cfg").count("CFG_DM_SUPER_USER_ID"), 0u);
  // Has to follow all the pages: the super user id was absent from the file just before this call
  // and is expected in it after.
  ASSERT_EQ(exported<int (*)()>("Save_KHV_Config")(), 1);
  auto written = keysOf(m_agent / "KHV.cfg");
  EXPECT_EQ(written["TypeInstalled"], "SERVER_PACK");
  EXPECT_EQ(written["CFG_DM_INSTALLED_NVS_ID"], "VGLR-5");
  EXPECT_EQ(written["CFG_DM_SUPER_USER_ID"], "root");
  EXPECT_EQ(written["CFG_DM_LANGUAGE"], "en_US");
  // The outgoing route through the HTTP proxy the proxy page set.
  EXPECT_EQ(written["OutboundPath"], "127.0.0.1:" + std::to_string(proxyPort) + "~");
  EXPECT_EQ(KHV_countProxyInfo(written["ProxyInfo"].c_str()), 1);
  // The peer keys are written by their page export in write-at-once mode only.
  EXPECT_EQ(written.count("E2ESlavePublicKey"), 0u);
  char name[1024] = {}, secret[1024] = {};
  // Splits the stored value into the key file's path and its secret; only the path is compared.
  ASSERT_EQ(KHV_parseE2EPrivateKey(name, secret, written["E2EPrivateKey"].c_str()), 0);
  EXPECT_EQ(std::string(name), (m_root.path() / "dispatcher.pem").string());
  // The router starts last, so it runs on the saved result of the pages and not on the seeded
  // settings alone.
  ASSERT_TRUE(startRouter()) << readFile(m_root.path() / "debug" / "BQX_Error.log");
}

}  // namespace
}  // namespace vg::mgmt
