// The product library's scan-server entity beside the information server program and a real scan
// service on one host root: the library's tree holds the server, its registration carries the
// server's own status record and locale, real-time scanning switched off and on is read back from
// the scan server's engine setting, a scan-now request is delivered, the status log is built from
// the server's record, and a virus the scan server finds goes out as the library's virus log (read
// back by the fake management server's decoder). The management server's commands, as SDK
// messages handed to the library's command entry, reach the scan server the same way and report
// their outcome; a pattern deployment has the information server duplicate an update set served
// by python's http.server before a second scan server is asked to update, which installs the
// set's pattern and reports its version. The agent SDK is the built one; its sends are caught.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/home_key_path.h"
#include "console/bus/message_bus.h"
#include "console/state/console_state.h"
#include "console/tests/infohub_scan_host.h"
#include "filterdriver/testing/test_files.h"
#include "mgmt/agent/entproduct/info_server.h"
#include "mgmt/agent/entproduct/normal_server.h"
#include "mgmt/agent/entproduct/command_exports.h"
#include "mgmt/agent2/prodlib/command_processor.h"
#include "mgmt/agent2/prodlib/command_sender.h"
#include "mgmt/agent2/prodlib/entity_commands.h"
#include "mgmt/agent2/prodlib/entity_registration.h"
#include "mgmt/agent2/prodlib/scan_server.h"
#include "mgmt/agent2/prodlib/tests/sdk_fixture.h"
#include "mgmt/agent2/testing/fake_ov_server.h"
#include "nodelink/node_link.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "protocol/is_commands.h"
#include "testing/poll.h"
#include "testing/private_network.h"
#include "testing/run_program.h"
#include "testing/update_set.h"
#include "tests/integration/scan_server_checks.h"

namespace vg::prodlib {
namespace {

namespace fs = std::filesystem;

constexpr const char* kParent = "11111111-2222-4333-8444-555555555555";

std::mutex g_lock;
std::vector<agent2::ItemList> g_logons;
int answerLogon(agent2::EnHandle, agent2::EnHandle, agent2::EnProgressCallback callback,
                void* context) {
  callback(context, 3, 0);
  return 0;
}
int keepLogon(agent2::EnHandle, agent2::EnHandle message) {
  std::lock_guard guard(g_lock);
  g_logons.push_back(testing::itemsOf(message));
  return 0;
}
int makeMulti(agent2::EnHandle* multi) {
  return testing::realSdk()->msgCreate(multi);
}

// The messages sent with their two send flags (and, as the fixture keeps them, without).
struct SentMessage {
  agent2::ItemList items;
  int first, second;
};
std::vector<SentMessage> g_sent;
// (A message's items are read once: reading takes them.)
int keepSend(agent2::EnHandle, agent2::EnHandle message, int first, int second) {
  agent2::ItemList items = testing::itemsOf(message);
  {
    std::lock_guard lock(testing::sentLock());
    testing::sentMessages().push_back(items);
  }
  std::lock_guard guard(g_lock);
  g_sent.push_back({std::move(items), first, second});
  return 0;
}

std::u16string textOf(const agent2::ItemList& list, std::uint32_t id) {
  for (const auto& item : list.items())
    if (item.id == id && item.type != agent2::kItemGroupStart &&
        item.type != agent2::kItemGroupEnd)
      return agent2::wideText(item);
  return u"<none>";
}

// The result (2058) and outcome text (2064) of the tracking-ID log sent for `trackingId`.
std::pair<long long, std::u16string> outcomeOf(const std::vector<agent2::ItemList>& sent,
                                               const std::u16string& trackingId) {
  for (const auto& items : sent)
    if (testing::numberOf(items, 11) == 1503 && textOf(items, 2055) == trackingId)
      return {testing::numberOf(items, 2058), textOf(items, 2064)};
  return {0, u"<none>"};
}

class ProdLibScanServerTest : public testing::SdkFixture {
 protected:
  void SetUp() override {
    // The library finds its information server among the console ports 5005-5014 of this
    // computer: another test's there would take its requests.
    ASSERT_TRUE(m_network.error().empty()) << m_network.error();
    ASSERT_NO_FATAL_FAILURE(SdkFixture::SetUp());
    m_catching.logonEntity = &answerLogon;
    m_catching.multiMsgAdd = &keepLogon;
    m_catching.multiMsgCreate = &makeMulti;
    m_catching.msgSend = &keepSend;
    useSdk(m_catching, 0);
    m_host = std::make_unique<console::testing::InfoHubScanHost>(m_root.path(), m_state, m_bus);
    if (!m_secondName.empty()) m_host->alsoSecondServer(m_secondName);
    m_host->asPeerOnConsolePorts();
    const std::string failed = m_host->start();
    ASSERT_TRUE(failed.empty()) << failed;
    // The information server reports a duplication's progress to its console's callback port:
    // the agent's process listens there (the packages are not looked at here).
    if (!m_secondName.empty()) {
      ASSERT_GT(DUDU_CreateListenThread([](char*, int, int) {}), 0);
    }
    // The library is a console of the information server (its attach state registers one).
    m_port = static_cast<int>(m_host->hubPort());
    ASSERT_EQ(DUDU_RegisterConsole("127.0.0.1", m_port, nodelink::kConsoleTypeProgram, nullptr, 0,
                                   nullptr, 0, 10000),
              0u);
  }
  void TearDown() override {
    if (HasFailure())
      std::printf("%s\n", console::testing::InfoHubScanHost::traceTail().c_str());
    if (m_port != 0) (void)DUDU_UnRegisterConsole("127.0.0.1", m_port, 10000);
    if (!m_secondName.empty()) (void)DUDU_StopListenThread();
    m_host.reset();
    SdkFixture::TearDown();
  }
  // Sends a command for the entity `guid` through the library's command entry: the result
  // (2058) and outcome text (2064) of its tracking-ID log.
  std::pair<long long, std::u16string> command(int id, const char16_t* guid,
                                               const std::u16string& trackingId,
                                               const std::string& packageUrl = "");

  // The servers, their supervisors and the library's channels live in a network of their own.
  vg::testing::PrivateNetwork m_network;
  // A second scan server of the domain (its own host root and computer name) when not empty.
  std::string m_secondName;
  console::ConsoleState m_state;
  console::MessageBus m_bus;
  std::unique_ptr<console::testing::InfoHubScanHost> m_host;
  int m_port = 0;
};

TEST_F(ProdLibScanServerTest, TheServerRegistersAndCarriesOutItsCommands) {
  auto tree = readEntityTree();
  entproduct::NormalServer* server = tree->LookupNSByName(m_host->computer());
  ASSERT_NE(server, nullptr) << m_host->computer();
  ASSERT_EQ(server->Generation(), &prodLibServers());

  // The registration: a new GUID kept in the store, the server's own version and locale.
  ASSERT_EQ(server->RegisterSelfToOV(kParent), 0);
  EXPECT_TRUE(server->Registered());
  const std::string guid = server->EntityGuid();
  EXPECT_TRUE(isGuidText(guid));
  EXPECT_EQ(storedEntityGuid(server->RegistryKeyPath()), guid);
  {
    std::lock_guard guard(g_lock);
    ASSERT_EQ(g_logons.size(), 1u);
    EXPECT_EQ(textOf(g_logons[0], 1001), platform::toUtf16(guid));
    EXPECT_EQ(textOf(g_logons[0], 2014), u"5.80");
    EXPECT_EQ(platform::toUtf8(textOf(g_logons[0], 2009)), m_host->computer());
  }
  EXPECT_FALSE(server->RegisteredLocale().empty());

  // Real-time scanning off and on, as the scan server stores it.
  EXPECT_NE(server->DoStopRealtimeScanCmd(u"T-off"), 0);
  EXPECT_EQ(integration::storedRealtimeSwitch(), 0u);
  EXPECT_NE(server->DoStartRealtimeScanCmd(u"T-on"), 0);
  EXPECT_EQ(integration::storedRealtimeSwitch(), 1u);
  // A scan now reaches the scan server, and so does its stop.
  EXPECT_NE(server->DoScanNowCmd(u"T-scan"), 0);
  EXPECT_NE(server->DoStopScanNowCmd(u"T-stop"), 0);

  // The status log of the server's record, in the entity's name.
  ASSERT_EQ(server->SendStatusLogs(nullptr, true), 0);
  bool found = false;
  std::vector<SentMessage> sentNow;
  {
    std::lock_guard guard(g_lock);
    sentNow = g_sent;
  }
  for (const auto& [items, first, second] : sentNow) {
    // The status log (entity type 5) of this entity, with the server's own version.
    if (textOf(items, 1001) != platform::toUtf16(guid) || textOf(items, 2014) == u"<none>")
      continue;
    found = true;
    EXPECT_EQ(textOf(items, 2014), u"5.80");
    EXPECT_NE(textOf(items, 2008), u"");
  }
  EXPECT_TRUE(found);
}

// The number item `id` holds, or -1.
long long numberOf(const agent2::ItemList& list, std::uint32_t id) {
  for (const auto& item : list.items()) {
    if (item.id != id || item.value.size() < 2) continue;
    if (item.type == agent2::kItemUInt32) {
      std::uint32_t value;
      std::memcpy(&value, item.value.data(), 4);
      return value;
    }
    std::int16_t value;
    std::memcpy(&value, item.value.data(), 2);
    return value;
  }
  return -1;
}

TEST_F(ProdLibScanServerTest, AVirusTheServerFindsGoesOutAsTheLibrarysVirusLog) {
  auto tree = readEntityTree();
  entproduct::NormalServer* server = tree->LookupNSByName(m_host->computer());
  ASSERT_NE(server, nullptr) << m_host->computer();
  ASSERT_EQ(server->RegisterSelfToOV(kParent), 0);
  const std::string guid = server->EntityGuid();

  // A test program lands in the scan server's watched folder; its real-time scan logs it.
  const std::filesystem::path watched = m_root.path() / "watched";
  std::filesystem::create_directories(watched);
  std::filesystem::copy_file(filterdriver::test::clamTestFiles() / "clam.exe", watched / "clam.exe");

  // Log rounds as the log thread runs them for a server that reported a virus, until the record
  // has gone out.
  const auto virusLog = [&]() -> std::optional<SentMessage> {
    std::lock_guard guard(g_lock);
    for (const SentMessage& sent : g_sent)
      if (numberOf(sent.items, 11) == 1703) return sent;
    return std::nullopt;
  };
  ASSERT_TRUE(vg::testing::becomes(
      [&] {
        server->SetFetchDelay(0);
        (void)server->SendLogs(0);
        return virusLog().has_value();
      },
      std::chrono::seconds(180)))
      << console::testing::InfoHubScanHost::traceTail();
  const SentMessage log = *virusLog();
  EXPECT_EQ(log.first, 1);
  EXPECT_EQ(log.second, 7);
  EXPECT_EQ(textOf(log.items, 1001), platform::toUtf16(guid));
  const std::string virus = platform::toUtf8(textOf(log.items, 1133));
  EXPECT_FALSE(virus.empty());
  EXPECT_EQ(std::string("Vigilor.Test.ClamTestFile").rfind(virus, 0), 0u) << virus;
  EXPECT_EQ(textOf(log.items, 1066), u"clam.exe");
  EXPECT_NE(platform::toUtf8(textOf(log.items, 2122)).find(watched.filename().string()),
            std::string::npos);
  EXPECT_TRUE(platform::equalsNoCase(platform::toUtf8(textOf(log.items, 2008)), m_host->computer()))
      << platform::toUtf8(textOf(log.items, 2008));

  // The fake management server's decoder reads it as a virus log.
  const auto file = m_root.path() / "virus-log.bin";
  {
    std::ofstream out(file, std::ios::binary);
    out << R"({"kind": "virus"})" << "\n" << log.items.encode();
  }
  const auto script = agent2::testing::fakeServerScript().parent_path() / "ov_messages.py";
  const auto run =
      vg::testing::runProgram(vg::testing::kPython, {script.string(), "check", file.string()});
  const auto lines = vg::testing::outputLines(run.out);
  ASSERT_FALSE(lines.empty()) << run.err;
  EXPECT_EQ(lines.back(), "ok") << run.out;

  // The log pointer moved past the record and was kept: the next round sends it no more.
  std::uint64_t pointer = 0;
  ASSERT_EQ(server->GetLogPointer(pointer), 0);
  EXPECT_GT(pointer, 0u);
  const std::size_t before = [&] {
    std::lock_guard guard(g_lock);
    return g_sent.size();
  }();
  server->SetFetchDelay(0);
  (void)server->SendLogs(0);
  std::lock_guard guard(g_lock);
  for (std::size_t i = before; i < g_sent.size(); ++i)
    EXPECT_NE(numberOf(g_sent[i].items, 11), 1703);
}

std::pair<long long, std::u16string> ProdLibScanServerTest::command(
    int id, const char16_t* guid, const std::u16string& trackingId,
    const std::string& packageUrl) {
  agent2::EnHandle message = newMessage();
  EXPECT_EQ(m_api.msgPushWString(message, 1001, guid), 0);
  EXPECT_EQ(m_api.msgPushWString(message, 12, trackingId.c_str()), 0);
  EXPECT_EQ(m_api.msgPushWString(message, 1003, platform::toUtf16(packageUrl).c_str()), 0);
  EXPECT_EQ(m_api.msgPushWString(message, 1005, u"param"), 0);
  EXPECT_EQ(CmdHandlerEntry(id, message, 0), agent2::kCommandHandled);
  return outcomeOf(sent(), trackingId);
}

const std::pair<long long, std::u16string> kRequested{
    1, u"The command from the OV server has been received by the Information Server, and the "
       u"Normal Servers have been requested to perform the command."};

TEST_F(ProdLibScanServerTest, CommandsFromTheServerReachTheScanServerThroughTheLibrary) {
  // The library's own tree, read from the information server's store, as the commands find it.
  entproduct::InfoServer* tree = libraryEntityTree();
  ASSERT_NE(tree, nullptr);
  entproduct::NormalServer* server = tree->LookupNSByName(m_host->computer());
  ASSERT_NE(server, nullptr) << m_host->computer();
  constexpr char16_t kServerGuid[] = u"22222222-3333-4444-8555-666666666666";
  server->SetEntityGuid(platform::toUtf8(kServerGuid).c_str());

  // Real-time scanning off and on, read back from the scan server's engine setting.
  EXPECT_EQ(command(1007, kServerGuid, u"T-off"), kRequested);
  EXPECT_EQ(integration::storedRealtimeSwitch(), 0u);
  EXPECT_EQ(command(1005, kServerGuid, u"T-on"), kRequested);
  EXPECT_EQ(integration::storedRealtimeSwitch(), 1u);
  // A scan now reaches the scan server through the information server, and so does its stop.
  EXPECT_EQ(command(1001, kServerGuid, u"T-scan"), kRequested);
  EXPECT_EQ(command(1003, kServerGuid, u"T-stop"), kRequested);
}

// A second scan server on a host root of its own, which the deployments update.
class ProdLibDeploymentTest : public ProdLibScanServerTest {
 protected:
  ProdLibDeploymentTest() { m_secondName = "prodlib-second"; }

  // The information server's download URL (the first text of its update source).
  static std::string downloadUrl() {
    ProdLibCommandSender sender;
    char source[entproduct::kSourceInfoSize] = {};
    if (!sender.IOCommand(protocol::CMD_PTWV_GET_SERVER, 0, nullptr, nullptr, 0, nullptr, 0,
                          nullptr, 0, source, sizeof source, nullptr, 0, nullptr, true, false,
                          60000))
      return "<failed>";
    return std::string(source, ::strnlen(source, sizeof source));
  }
  static void setChangeDownloadUrl(std::optional<DWORD> value) {
    auto key = platform::RegistryKey::create(platform::RootKey::LocalMachine, kAgentProductKey);
    ASSERT_TRUE(key);
    if (value) {
      ASSERT_TRUE(key->key.setDword(std::string_view("ChangeDownloadURL"), *value));
    } else {
      (void)key->key.deleteValue(std::string_view("ChangeDownloadURL"));
    }
  }
  // How many lines of the information server's trace hold `text`.
  static int hubTraced(const std::string& text) {
    std::ifstream trace(platform::logDir() / "trace.log");
    int count = 0;
    for (std::string line; std::getline(trace, line);)
      if (line.find(text) != std::string::npos) ++count;
    return count;
  }
};

// The pattern version a scan server's status record carries.
std::string reportedPattern(const protocol::ServerStatusRecord& status) {
  return platform::toUtf8(platform::fieldText(std::span<const char16_t>(status.wszPatternVersion)));
}
TEST_F(ProdLibDeploymentTest, APatternIsDeployedAfterTheInformationServerDuplicatedIt) {
  createDuplicationLock();
  entproduct::InfoServer* tree = libraryEntityTree();
  ASSERT_NE(tree, nullptr);
  entproduct::NormalServer* server = tree->LookupNSByName(m_host->secondComputer());
  ASSERT_NE(server, nullptr) << m_host->secondComputer();
  constexpr char16_t kSecondGuid[] = u"33333333-4444-4555-8666-777777777777";
  server->SetEntityGuid(platform::toUtf8(kSecondGuid).c_str());

  const fs::path set = m_root.path() / "update-set";
  const std::string made = integration::makeSetForSecondServer(m_root.path(), set);
  ASSERT_TRUE(made.empty()) << made;
  std::string web;
  const auto http = vg::testing::serveOverHttp(set, web);
  ASSERT_TRUE(http);
  const std::string package = web + "/";
  auto home = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                          platform::toUtf8(common::kHomeKeyPath));
  ASSERT_TRUE(home);
  const fs::path share =
      fs::path(home->stringValue(std::string_view("HomeDirectory")).valueOr("")) / "VglrShare";
  const std::string ownUrl = downloadUrl();
  ASSERT_NE(ownUrl, "<failed>");
  ASSERT_NE(ownUrl, package);

  // "ChangeDownloadURL" 0: the information server duplicates the package and keeps its own
  // download URL; then the scan server is asked to update.
  ASSERT_NO_FATAL_FAILURE(setChangeDownloadUrl(0));
  EXPECT_EQ(command(1101, kSecondGuid, u"T-pattern", package), kRequested);
  EXPECT_TRUE(fs::exists(share / "qzx$pat.B24")) << "the pattern was not duplicated";
  EXPECT_EQ(downloadUrl(), ownUrl);
  // The information server asked the second scan server to update its pattern, which took it.
  EXPECT_EQ(hubTraced("[PRODLIB-SECOND] CMD_PTWV_DO_UPDATE dwRet[0]"), 1)
      << console::testing::InfoHubScanHost::traceTail();
  // It took the duplicated set: the pattern file the set's manifest names lies in its home with
  // the manifest's SHA-256, and the server reports the pattern's version as its own.
  const integration::SetPattern pattern = integration::patternOfSet(set);
  ASSERT_FALSE(pattern.file.empty()) << "the set's manifest names no pattern";
  const fs::path installed = m_host->secondHome() / pattern.file;
  ASSERT_TRUE(vg::testing::becomes([&] { return fs::exists(installed); },
                                   std::chrono::seconds(120)))
      << installed << " did not appear on the second scan server"
      << console::testing::InfoHubScanHost::traceTail();
  EXPECT_EQ(integration::sha256Of(installed), pattern.sha256);
  protocol::ServerStatusRecord status{};
  EXPECT_TRUE(vg::testing::becomes(
      [&] {
        DWORD checksum = 0;
        return server->GetStatusLogInfo(status, false, checksum) == 0 &&
               reportedPattern(status) == pattern.version;
      },
      std::chrono::seconds(60)))
      << "the second scan server reports the pattern " << reportedPattern(status) << ", not "
      << pattern.version;

  // Without the value the package's URL stays the information server's download URL (the set
  // is the same: nothing more to duplicate counts as done).
  ASSERT_NO_FATAL_FAILURE(setChangeDownloadUrl(std::nullopt));
  EXPECT_EQ(command(1101, kSecondGuid, u"T-again", package), kRequested);
  EXPECT_EQ(downloadUrl(), package);

  // A package the information server cannot duplicate: the scan server is not asked.
  EXPECT_EQ(command(1101, kSecondGuid, u"T-missing", web + "/no-such-set/"),
            std::pair(2LL, std::u16string(u"The Information Server failed to duplicate "
                                          u"conponent files.")));
  EXPECT_EQ(hubTraced("CMD_PTWV_DO_UPDATE: wOption["), 2);
}

}  // namespace
}  // namespace vg::prodlib
