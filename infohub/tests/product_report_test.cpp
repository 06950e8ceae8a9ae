// The product-information report: the facts taken from a server's information, the proxy facts
// and the sender's hand-over (the stand-in sender program), the server list of a cycle with its
// kept guid, a hanging sender, and the schedule on the test clock.
#include "infohub/product_report.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "common/crypt_text.h"
#include "infohub/common_exports.h"
#include "infohub/home_key.h"
#include "infohub/tests/fake_data_manage.h"
#include "infohub/tests/other_os_support.h"
#include "platform/core/clock.h"
#include "platform/os/ini.h"
#include "platform/os/process.h"
#include "platform/os/resolver.h"
#include "platform/os/system_info.h"
#include "platform/registry/registry.h"
#include "platform/service/service_manager.h"
#include "rpc/tests/rpc_test_support.h"
#include "testing/host_root.h"
#include "testing/poll.h"
#include "testing/run_program.h"

namespace vg::infohub {
namespace {

// Checks the product report from the facts in a server's information block to the hand-over to the
// sender and the timing of the cycles. The fixture holds a report object that the tests drive step
// by step: ConstructPaths first, then the proxy facts or a whole cycle, then the sender. Registry
// values and byte blocks are laid out by hand, with texts and words copied to fixed offsets in
// zero-filled blocks that have to be large enough. The schedule test runs its own report objects
// as threads on a clock it moves by hand.
void PutText(std::vector<BYTE>& block, std::size_t at, const std::string& text) {
  std::memcpy(block.data() + at, text.data(), text.size());
}

// Copies the word in the machine's byte order; memcpy puts no demand on the alignment of the
// offset.
void PutWord(std::vector<BYTE>& block, std::size_t at, DWORD value) {
  std::memcpy(block.data() + at, &value, 4);
}

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ProductReportFacts, AreTakenFromTheServersInformation) {
  // The zeros also end the texts put in below, which are copied without a null.
  std::vector<BYTE> reply(kServerInfoExBytes, 0);
  PutText(reply, 4, "1234567");
  PutText(reply, 24, "5.80.0.1200");
  PutText(reply, 52, "9.800.1001");
  PutText(reply, 632, "Linux 6.1");
  PutWord(reply, 668, 1);
  PutText(reply, 712, "0.511.00");
  PutText(reply, 732, "3.5");
  PutText(reply, 752, "990");
  PutText(reply, 772, "1.2");
  PutWord(reply, 792, 1033);
  const PJXServerFacts facts = ServerFactsFromInfo(reply.data());
  // "5.80.0.1200" is split: the first four characters are the version, the part after the third
  // dot is the build.
  EXPECT_EQ(facts.ProductVersion, "5.80");
  EXPECT_EQ(facts.BuildNO, "1200");
  EXPECT_EQ(facts.OSVersion, "Linux 6.1");
  EXPECT_EQ(facts.OSArch, "64-bit");
  EXPECT_EQ(facts.ProductLang, "EN");
  EXPECT_EQ(facts.EngineVersion, "9.800.1001");
  EXPECT_EQ(facts.PatternNumber, "1234567");
  EXPECT_EQ(facts.SpywarePatternVersion, "0.511.00");
  EXPECT_EQ(facts.RPEVersion, "3.5");
  EXPECT_EQ(facts.RPTVersion, "990");
  EXPECT_EQ(facts.QENVersion, "1.2");
  PutWord(reply, 668, 0);
  PutText(reply, 24, std::string(20, '7'));  // a text filling its whole field
  EXPECT_EQ(ServerFactsFromInfo(reply.data()).OSArch, "32-bit");
  // The build is taken from the eighth character on, behind "5.80.0.". The field has 20
  // characters, so 13 sevens remain.
  EXPECT_EQ(ServerFactsFromInfo(reply.data()).BuildNO, std::string(13, '7'));
  // 0x0804 and 4 share the same low part, yet 4 alone of the two gives a language: the whole word
  // is compared.
  for (const auto& [word, language] : std::vector<std::pair<DWORD, std::string>>{
           {1033, "EN"}, {1041, "JP"}, {0x0804, ""}, {4, "SC"}, {0x7C04, "TC"}, {0, ""}})
    EXPECT_EQ(ProductLanguage(word), language) << word;
}

class ProductReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OpenHomeKey()->setString(std::string_view("HomeDirectory"), m_home.string()).ok());
    std::filesystem::create_directories(m_home / "PJX");
  }
  void TearDown() override { (void)platform::shutdownServiceSupervisor(); }

  void InstallSender() {
    std::filesystem::copy_file(vg::testing::buildBinDir() / "PJXSender", m_home / "PJX" / "PJXSender");
  }
  // The update source's proxy as the profile store keeps it.
  void SetProxy(const std::string& address, const std::string& user, const std::u16string& password) {
    auto key = OpenHomeKey()->createSubkey(std::u16string_view(u"Profile\\PatchWave"));
    ASSERT_TRUE(key.ok());
    // The block holds the address, the user and one word set to 1; protocol, port and password are
    // values of their own beside it.
    std::vector<BYTE> profile(2344, 0);
    PutText(profile, 2068, address);
    PutText(profile, 1548, user);
    PutWord(profile, 2328, 1);
    ASSERT_TRUE(key->key.setBinary(u"VglrSourceInfo", profile).ok());
    // 0x10000 is the 65536 expected as Protocol in the report.
    ASSERT_TRUE(key->key.setDword(std::u16string_view(u"SockOption"), 0x10000).ok());
    ASSERT_TRUE(key->key.setDword(std::u16string_view(u"ProxyPortNumber"), 8080).ok());
    WCHAR text[common::kWideCryptTextSize] = {};
    common::EncryptStringW(password.c_str(), text);
    ASSERT_TRUE(key->key.setString(std::u16string_view(u"PtwvProxy_Password"), std::u16string_view(text)).ok());
  }
  std::filesystem::path Spool() const { return m_root.path() / "spool" / "pjx"; }

  vg::testing::TempHostRoot m_root;
  std::filesystem::path m_home = m_root.path() / "home";
  testing::FakeDataManage m_dataMan;
  ScopedDataMan m_installed{m_dataMan};
  std::shared_ptr<platform::StopEvent> m_stop = std::make_shared<platform::StopEvent>();
  CPJXThread m_report{m_stop, m_home, m_home / "PJX" / "PJX.ini"};
};

// The proxy is reported in the file; the sender gets the switch and the user (its blank a line
// feed) as arguments and the password on its input only.
TEST_F(ProductReportTest, TheSenderGetsTheProxyUserAsArgumentAndThePasswordOnItsInput) {
  SetProxy("proxy.example", "a b", u"pass word");
  InstallSender();
  ASSERT_EQ(m_report.ConstructPaths(), 0u);
  ASSERT_EQ(m_report.GetAndRecordProxyInfo(), 0u);
  EXPECT_EQ(m_report.Proxy().user, "a\nb");
  EXPECT_EQ(m_report.Proxy().password, "pass word");
  struct stat info {};
  ASSERT_EQ(::stat(m_report.ReportFile().c_str(), &info), 0);
  // The report file may be read and written by its owner and nobody else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_EQ(m_report.RunSenderProcess(), 0u);
  // The test sender writes down what it got: two arguments, the line feed shown as \n, and of the
  // password just its length, 9 for "pass word".
  EXPECT_EQ(ReadFile(Spool() / "PJXSender.spool"),
            "run 1\narg 1 1\narg 2 a\\nb\nreport copied\npassword 9 characters\n");
  // A second ini reader parses the copied report, so the format is not checked merely against the
  // code that wrote it.
  const auto read = vg::testing::runPython(
      "import configparser, sys\n"
      "c = configparser.ConfigParser(); c.read(sys.argv[1])\n"
      "p = c['ProxyInfo']\n"
      "print(sorted(c.sections()), p['proxy_name'], p['proxy_port'], p['Protocol'])\n",
      {(Spool() / "PJXTMP.1").string()});
  EXPECT_EQ(read.out, "['ProxyInfo'] proxy.example 8080 65536\n") << read.err;

  EXPECT_EQ(m_report.DeleteReportFile(), 0u);
  EXPECT_FALSE(std::filesystem::exists(m_report.ReportFile()));
  EXPECT_FALSE(std::filesystem::exists(m_report.ReportFile().string() + ".lock"));
}

TEST_F(ProductReportTest, AHangingSenderIsEndedAfterItsWaitAndReaped) {
  const auto pidFile = m_root.path() / "sender.pid";
  // The pid is written to a temporary name and renamed, so the test cannot read half a number.
  // exec keeps the pid, so it names the sleeping process the report has to end.
  std::ofstream(m_home / "PJX" / "PJXSender")
      << "#!/bin/sh\necho $$ > '" << pidFile.string() << ".tmp'\nmv '" << pidFile.string()
      << ".tmp' '" << pidFile.string() << "'\nexec sleep 600\n";
  std::filesystem::permissions(m_home / "PJX" / "PJXSender", std::filesystem::perms::owner_all);
  ASSERT_EQ(m_report.ConstructPaths(), 0u);
  platform::ScaledClock fast(10.0);  // the 24 s wait in 2.4 s
  platform::ScopedClock clock(fast);
  EXPECT_EQ(m_report.RunSenderProcess(), err::kWaitTimeout);
  ASSERT_TRUE(vg::testing::becomes([&] { return std::filesystem::exists(pidFile); },
                                   std::chrono::seconds(10)));
  const auto pid = static_cast<platform::ProcessId>(std::stoul(ReadFile(pidFile)));
  EXPECT_FALSE(platform::isProcessAlive(pid));
}

// A cycle lists every server key but reports Windows scan servers only; each gets its guid once.
// The servers are not reachable here: no sender starts, and the next cycle still keeps the guid.
TEST_F(ProductReportTest, ACycleTakesWindowsServersOnlyAndKeepsTheirGuid) {
  auto servers = OpenHomeKey()->createSubkey(std::u16string_view(u"InformationServer"));
  ASSERT_TRUE(servers.ok());
  auto key = common_exports::GenerateKey();
  ASSERT_TRUE(key.ok());
  ASSERT_EQ(common_exports::SetLocalISKey(*key), 0u);
  // The two names ending in -0 are reported and get a guid; the one ending in -1 is listed, which
  // makes three servers, but gets none.
  for (const char* name : {"SALES\\ALPHA-0", "SALES\\NWSRV-1", "LAB\\BETA-0"})
    ASSERT_TRUE(servers->key.createSubkey(std::string_view(name)).ok());
  rpc::testing_support::FixedNameResolver resolver;
  // Own loopback addresses with no server on them make the calls fail without leaving this
  // machine.
  resolver.alias("ALPHA", testing::UniqueLoopbackAddress());
  resolver.alias("BETA", testing::UniqueLoopbackAddress());
  platform::ScopedResolver scoped(resolver);
  ASSERT_EQ(m_report.ConstructPaths(), 0u);

  ASSERT_EQ(m_report.GetAndSendPJXInfo(), 0u);
  std::vector<std::string> domains = m_report.Domains();
  // The order of the domains is not part of the check. SALES has two servers and is listed once.
  std::sort(domains.begin(), domains.end());
  EXPECT_EQ(domains, (std::vector<std::string>{"LAB", "SALES"}));
  EXPECT_EQ(m_report.Servers().size(), 3u);
  EXPECT_EQ(m_report.SendersStarted(), 0u);
  const auto guid = [&](const char* name) {
    return servers->key.openSubkey(std::string_view(name))->stringValue(std::string_view("PJX_GUID"));
  };
  ASSERT_TRUE(guid("SALES\\ALPHA-0").ok());
  ASSERT_TRUE(guid("LAB\\BETA-0").ok());
  EXPECT_FALSE(guid("SALES\\NWSRV-1").ok());
  EXPECT_EQ(guid("SALES\\ALPHA-0")->size(), 32u);
  const std::string first = *guid("SALES\\ALPHA-0");
  EXPECT_EQ(platform::ini::readString(m_report.ReportFile(), "ISInfo", "AgentGuid", ""), *key);
  EXPECT_EQ(platform::ini::readString(m_report.ReportFile(), "ISInfo", "NVOVEnabled", ""), "0");
  // The agent name holds the first 15 characters of the computer name.
  EXPECT_EQ(platform::ini::readString(m_report.ReportFile(), "ISInfo", "AgentName", ""),
            platform::computerName().valueOr("").substr(0, 15));

  ASSERT_EQ(m_report.GetAndSendPJXInfo(), 0u);
  EXPECT_EQ(*guid("SALES\\ALPHA-0"), first);
}

// The first cycle an hour after the start, then every 30 days; "TestDurationInSecond" 10: every
// 10 s. A stop ends the thread and leaves no report file.
TEST_F(ProductReportTest, CyclesComeOnTheirScheduleAndAStopEndsTheThread) {
  struct Case {
    int testSeconds;
    std::chrono::seconds first;
    std::chrono::seconds next;
  };
  // The round without the test value has to come first: the ini file stays in m_home, so a later
  // round would find the 10 in it.
  for (const Case& c : {Case{-1, std::chrono::hours(1), std::chrono::hours(24 * 30)},
                        Case{10, std::chrono::seconds(10), std::chrono::seconds(10)}}) {
    SCOPED_TRACE(c.testSeconds);
    if (c.testSeconds >= 0) {
      ASSERT_TRUE(platform::ini::writeString(m_home / "PJX" / "PJX.ini", "PJXConfig",
                                             "TestDurationInSecond", std::to_string(c.testSeconds)));
    }
    platform::ManualClock manual;
    platform::ScopedClock clock(manual);
    auto stop = std::make_shared<platform::StopEvent>();
    CPJXThread report(stop, m_home, m_home / "PJX" / "PJX.ini");
    // The report is a local object, so the thread must not delete it at its end.
    report.m_bAutoDelete = false;
    ASSERT_EQ(report.CreateThread(), 0u);
    // Returns once the thread has looked at the clock again. Without this, a zero count could mean
    // that the thread had not yet noticed the time.
    const auto waitsAgain = [&] {
      return manual.waitForLooks(manual.looks() + 1, std::chrono::seconds(60));
    };
    ASSERT_TRUE(waitsAgain());
    // In the first round no cycle has run at 3599 s; one second more brings the first.
    manual.advance(c.first - std::chrono::seconds(1));
    ASSERT_TRUE(waitsAgain());
    EXPECT_EQ(report.Cycles(), 0u);
    manual.advance(std::chrono::seconds(1));
    EXPECT_TRUE(vg::testing::becomes([&] { return report.Cycles() == 1; }, std::chrono::seconds(60)));
    // The thread has to be back in its wait before time moves on, so that the next interval counts
    // from the right moment.
    ASSERT_TRUE(waitsAgain());
    manual.advance(c.next - std::chrono::seconds(1));
    ASSERT_TRUE(waitsAgain());
    EXPECT_EQ(report.Cycles(), 1u);
    manual.advance(std::chrono::seconds(1));
    EXPECT_TRUE(vg::testing::becomes([&] { return report.Cycles() == 2; }, std::chrono::seconds(60)));
    stop->set();
    // The thread has to be gone before report, clock and the other local objects it uses are
    // destroyed.
    EXPECT_TRUE(report.Handle()->WaitFor(60000));
    EXPECT_FALSE(std::filesystem::exists(m_home / "PJX" / "PJXTMP"));
  }
}

}  // namespace
}  // namespace vg::infohub
