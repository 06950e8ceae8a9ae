// The second-generation agent as the service "VigilorOVAgent" against the fake management
// server: installed, started, queried and stopped with vgsc, removed while it runs (it
// unregisters); and its connection test through tinyproxy (with and without credentials),
// through a SOCKS5 proxy and to nginx with TLS in front of the server, with curl taking the same
// ways in the same test.
#include <fstream>

#include "common/crypt_text.h"
#include "mgmt/agent2/ovagent/ov_agent_host.h"
#include "mgmt/agent2/ovagent/tests/ovagent_fixture.h"
#include "mgmt/agent2/testing/fake_ov_server.h"
#include "testing/child_program.h"
#include "testing/nginx_server.h"
#include "testing/poll.h"
#include "testing/test_pki.h"

namespace vg::ovagent::test {
namespace {

using agent2::testing::FakeOvServer;
using agent2::testing::writeAgentIni;

std::string cipher(const std::string& plain) {
  char text[common::kSaltedTextSize];
  EXPECT_EQ(common::EncryptSaltedString(plain.c_str(), text), 1);
  return text;
}

class OVAgentServiceTest : public OVAgentFixture {
 protected:
  vg::testing::ProgramRun vgsc(const std::vector<std::string>& args) {
    return vg::testing::runBuildProgram("vgsc", args);
  }
  // curl's answer code for /ping through the same way ("000" when it got none).
  static std::string curl(std::vector<std::string> args) {
    std::vector<std::string> all = {"-s",           "-o",         "/dev/null", "-w",
                                    "%{http_code}", "--max-time", "20"};
    all.insert(all.end(), args.begin(), args.end());
    return vg::testing::runProgram("/usr/bin/curl", all).out;
  }
  int testConnection() { return printedResult(run({"-testConnection"})); }
};

TEST_F(OVAgentServiceTest, InstallStartStopAndRemoveWhileRunning) {
  FakeOvServer server;
  ASSERT_TRUE(server.started());
  writeAgentIni(m_folder, server.port(), 0);
  ASSERT_EQ(printedResult(run({"-install"})), 0);

  ASSERT_EQ(vgsc({"start", "VigilorOVAgent"}).exitCode, 0);
  ASSERT_TRUE(server.waitFor("/logon"));
  ASSERT_TRUE(server.waitFor("/state"));
  EXPECT_NE(vgsc({"query", "VigilorOVAgent"}).out.find("RUNNING"), std::string::npos);
  const std::string guid =
      platform::ini::readString(m_folder / "Agent.ini", "Common", "Agent_Guid", "");
  EXPECT_EQ(guid.size(), 36u);

  // A clean stop: the agent logs off and the service reports stopped.
  EXPECT_EQ(vgsc({"stop", "VigilorOVAgent"}).exitCode, 0);
  auto manager = platform::ServiceManager::open();
  ASSERT_TRUE(manager);
  auto service = manager->openService(kServiceName);
  ASSERT_TRUE(service);
  waitForState(*service, platform::kServiceStopped);
  EXPECT_EQ(server.count("/logoff"), 1);
  EXPECT_EQ(server.count("/unregister"), 0);

  // Removed while it runs: it unregisters, forgets its GUID, and the service goes.
  ASSERT_EQ(vgsc({"start", "VigilorOVAgent"}).exitCode, 0);
  ASSERT_TRUE(server.waitFor("/logon", 2));
  ASSERT_TRUE(server.waitFor("/state", 2));
  EXPECT_EQ(printedResult(run({"-uninstall"}, "vg_ovagent_fast_clock")), 0);
  EXPECT_TRUE(vg::testing::becomes([&] { return !manager->openService(kServiceName); },
                                   std::chrono::seconds(60)));
  EXPECT_EQ(server.count("/unregister"), 1);
  EXPECT_EQ(platform::ini::readString(m_folder / "Agent.ini", "Common", "Agent_Guid", "x"), "");

  // vgsc installs and removes it as well: the agent registers anew.
  const std::string program = (vg::testing::buildBinDir() / "OVAgent").string();
  ASSERT_EQ(vgsc({"create", "VigilorOVAgent", "binPath=", "\"" + program + "\""}).exitCode, 0);
  ASSERT_EQ(vgsc({"start", "VigilorOVAgent"}).exitCode, 0);
  ASSERT_TRUE(server.waitFor("/register", 2));
  ASSERT_TRUE(server.waitFor("/state", 3));
  EXPECT_NE(vgsc({"query", "VigilorOVAgent"}).out.find("RUNNING"), std::string::npos);
  EXPECT_EQ(vgsc({"stop", "VigilorOVAgent"}).exitCode, 0);
  EXPECT_TRUE(vg::testing::becomes(
      [&] {
        auto status = manager->openService(kServiceName);
        return status && status->queryStatus() &&
               status->queryStatus()->currentState == platform::kServiceStopped;
      },
      std::chrono::seconds(60)));
  EXPECT_EQ(server.count("/logoff"), 2);
  EXPECT_EQ(vgsc({"delete", "VigilorOVAgent"}).exitCode, 0);
  EXPECT_FALSE(manager->openService(kServiceName));
}

TEST_F(OVAgentServiceTest, ConnectionThroughProxiesAndTls) {
  FakeOvServer server({"--user", "agent", "--password", "web pw"});
  ASSERT_TRUE(server.started());
  const std::string target = "http://127.0.0.1:" + std::to_string(server.port()) + "/ping";
  const std::string web = "NVOV_Username=agent\nNVOV_Password=" + cipher("web pw") + "\n";

  // tinyproxy without and with credentials (the proxy password stored enciphered).
  for (const bool guarded : {false, true}) {
    const std::uint16_t port = vg::testing::freeTcpPort();
    const auto config = m_root.path() / ("tinyproxy-" + std::to_string(port) + ".conf");
    std::ofstream(config) << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\n"
                          << "Allow 127.0.0.1\nLogLevel Warning\n"
                          << (guarded ? "BasicAuth alice s3cret\n" : "");
    vg::testing::ChildProgram proxy("/usr/bin/tinyproxy", {"-d", "-c", config.string()});
    ASSERT_TRUE(proxy.waitForTcpPort(port));
    const std::string proxyLines =
        "Proxy_Enable=1\nProxy_Type=http\nProxy_Server=127.0.0.1\n"
        "Proxy_Port=" +
        std::to_string(port) + "\n" +
        (guarded ? "Proxy_Username=alice\nProxy_Password=" + cipher("s3cret") + "\n" : "");
    writeAgentIni(m_folder, server.port(), 0, web + proxyLines);
    std::vector<std::string> way = {"--proxy", "http://127.0.0.1:" + std::to_string(port)};
    if (guarded) way.insert(way.end(), {"--proxy-user", "alice:s3cret"});
    way.insert(way.end(), {"--user", "agent:web pw", target});
    EXPECT_EQ(curl(way), "200") << "curl, guarded " << guarded;
    EXPECT_EQ(testConnection(), 0) << "guarded " << guarded;
    if (guarded) {
      writeAgentIni(m_folder, server.port(), 0,
                    web + "Proxy_Enable=1\nProxy_Type=HTTP\nProxy_Server=127.0.0.1\nProxy_Port=" +
                        std::to_string(port) + "\nProxy_Username=alice\nProxy_Password=wrong\n");
      EXPECT_EQ(testConnection(), -1400);
    }
  }

  // A SOCKS5 proxy with user and password.
  {
    const std::uint16_t port = vg::testing::freeTcpPort();
    vg::testing::ChildProgram proxy(
        "/usr/bin/microsocks",
        {"-i", "127.0.0.1", "-p", std::to_string(port), "-u", "bob", "-P", "pw"});
    ASSERT_TRUE(proxy.waitForTcpPort(port));
    writeAgentIni(m_folder, server.port(), 0,
                  web + "Proxy_Enable=1\nProxy_Type=SOCKS5\nProxy_Server=127.0.0.1\nProxy_Port=" +
                      std::to_string(port) + "\nProxy_Username=bob\nProxy_Password=pw\n");
    EXPECT_EQ(curl({"--socks5", "127.0.0.1:" + std::to_string(port), "--proxy-user", "bob:pw",
                    "--user", "agent:web pw", target}),
              "200");
    EXPECT_EQ(testConnection(), 0);
  }

  // nginx with TLS in front of the server: the server's certificate is checked against the CA
  // file, and a server the CA did not sign is refused.
  {
    vg::testing::TestPki pki(m_root.path() / "pki");
    const auto leaf = pki.issue("ovserver", {"IP:127.0.0.1"});
    const std::uint16_t port = vg::testing::freeTcpPort();
    const auto prefix = m_root.path() / "nginx";
    const auto nginx = vg::testing::startNginx(
        prefix, "server { listen 127.0.0.1:" + std::to_string(port) + " ssl;\n" +
                    "    ssl_certificate " + leaf.certificate.string() + ";\n" +
                    "    ssl_certificate_key " + leaf.key.string() + ";\n" +
                    "    location / { proxy_pass http://127.0.0.1:" + std::to_string(server.port()) + "; } }");
    ASSERT_TRUE(nginx->waitForTcpPort(port)) << "nginx (nginx-light) installed?";
    const std::string secure = "https://127.0.0.1:" + std::to_string(port) + "/ping";
    EXPECT_EQ(curl({"--cacert", pki.caFile().string(), "--user", "agent:web pw", secure}), "200");
    const std::string tls = "SSL_Enable=1\n" + web;
    std::ofstream(m_folder / "Agent.ini")
        << "[Network]\n"
        << tls << "SSL_CA_File=" << pki.caFile().string()
        << "\nNVOV_Server=127.0.0.1\nNVOV_Server_Port=" << port << "\nProxy_Enable=0\n";
    EXPECT_EQ(testConnection(), 0);
    vg::testing::TestPki other(m_root.path() / "other", "Other CA");
    std::ofstream(m_folder / "Agent.ini")
        << "[Network]\n"
        << tls << "SSL_CA_File=" << other.caFile().string()
        << "\nNVOV_Server=127.0.0.1\nNVOV_Server_Port=" << port << "\nProxy_Enable=0\n";
    EXPECT_EQ(testConnection(), -1400);
    EXPECT_NE(curl({"--cacert", other.caFile().string(), secure}), "200");
  }
}

}  // namespace
}  // namespace vg::ovagent::test
