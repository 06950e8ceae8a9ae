// Tests of the extended operations through a recording relay, over the real domain and server
// store on the test's host root: mail and alert settings to many servers, trace settings here
// and there, uninstallation, upgrades, remote installations (also of other-OS servers), moves,
// the default extension list and the outbreak-prevention policy.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/crypt_text.h"
#include "infohub/data/information_server_store.h"
#include "infohub/home_key.h"
#include "infohub/tests/fake_data_manage.h"
#include "infohub/tests/recording_request.h"
#include "infohub/thread_base.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace_config.h"
#include "platform/os/system_info.h"
#include "protocol/console_events.h"
#include "protocol/is_commands.h"
#include "protocol/server_info_records.h"
#include "testing/host_root.h"

namespace vg::infohub {
namespace {

using namespace recording;
namespace cmd = protocol;

// Answers both pairing tests with 0, which the code under test takes as a server that can be
// reached. SetUp installs it for each test, so a test that needs an unreachable server has to
// replace it.
class PassingPairing final : public ServerPairing {
 public:
  DWORD TestNormalServer(const structServerName&) override { return 0; }
  DWORD TestNormalServerEx(const structServerNameKey&) override { return 0; }
};

// Answers both pairing tests with the error 1722, as for a server that is not there. Used where an
// installation must not be rescued by the new server answering after all.
class FailingPairing final : public ServerPairing {
 public:
  DWORD TestNormalServer(const structServerName&) override { return 1722; }
  DWORD TestNormalServerEx(const structServerNameKey&) override { return 1722; }
};

// Reads a fixed-width UTF-16 field out of a raw block. The bytes are copied, not cast, because a
// field's offset need not suit the alignment of char16_t. The text ends at the first zero; with
// none, find gives npos and the whole field is returned. Nothing checks the range, so the caller
// first asserts that the block holds offset + chars * 2 bytes.
std::u16string WideAt(const std::vector<BYTE>& bytes, std::size_t offset, std::size_t chars) {
  std::u16string text(chars, u'\0');
  std::memcpy(text.data(), bytes.data() + offset, chars * 2);
  return text.substr(0, text.find(u'\0'));
}

// The default of 52 is the name part of a 56-byte server record, whose last four bytes hold a
// result word. strnlen keeps a name that fills its field from running on into that word.
std::string TextAt(const std::vector<BYTE>& bytes, std::size_t offset, std::size_t size = 52) {
  const char* text = reinterpret_cast<const char*>(bytes.data() + offset);
  return std::string(text, ::strnlen(text, size));
}

class ExtendedCommandsTest : public ::testing::Test {
 protected:
  // Leaves each test with a store in which the domain SALES holds just SCAN1; the later
  // comparisons of server lists count on that starting point. The store's key is opened before the
  // first server is added.
  void SetUp() override {
    // The service's stop, which the uninstallation's pings watch, is process-wide: a test run
    // before this one in the same process may have left it set.
    ServiceStopEvent()->reset();
    ASSERT_TRUE(m_store.InitRegistryKey(false));
    m_dataMan.SetInformationServer(&m_store);
    m_dataMan.SetServerPairing(&m_pairing);
    auto home = OpenHomeKey();
    ASSERT_TRUE(home.ok());
    std::filesystem::create_directories(m_home);
    // Points the product's home directory into the temporary root, so that the policy test finds
    // the file written there and the machine's own folders stay untouched.
    ASSERT_TRUE(home->setString(std::string_view("HomeDirectory"), m_home.string()).ok());
    ASSERT_EQ(m_store.AddServerToDomain(Target("SALES"), Target("SCAN1"), true, false, nullptr),
              0u);
  }
  // The store and the pairing are declared after m_dataMan and so are destroyed before it; their
  // pointers are taken out first. This also drops a pairing that a test put in from its own stack.
  void TearDown() override {
    m_dataMan.SetServerPairing(nullptr);
    m_dataMan.SetInformationServer(nullptr);
  }

  // The count goes in as the room in the array (16) and comes back as the number of names filled
  // in. A failed call also gives an empty list, so an empty result alone does not tell an empty
  // domain from an error. Names keep the store's order, which the tests compare as well.
  std::vector<std::string> ServersOf(const std::string& domain) {
    DWORD count = 16;
    std::vector<structServerName> servers(count);
    if (m_store.GetAllServerInDomain(Target(domain), servers.data(), &count) != 0) return {};
    std::vector<std::string> names;
    for (DWORD i = 0; i < count; ++i) names.emplace_back(servers[i].szServerName);
    return names;
  }
  Served Serve(const std::vector<BYTE>& package) { return m_request.Serve(package); }

  // The order of these members matters: m_home is built from m_root, m_installed and m_store both
  // take m_dataMan, and destruction runs the other way, so the temporary root goes last.
  vg::testing::TempHostRoot m_root;
  std::filesystem::path m_home = m_root.path() / "home";
  testing::FakeDataManage m_dataMan;
  ScopedDataMan m_installed{m_dataMan};
  InformationServerStore m_store{m_dataMan};
  PassingPairing m_pairing;
  RecordingRequest m_request;
};

TEST_F(ExtendedCommandsTest, SettingsGoToEveryTargetAndTheReplyListsTheFailures) {
  // Results set here go by server name alone, so both the mail command and the later alert read
  // fail for SCAN2. For a failure of one command only, the upgrade test uses codeResults.
  m_request.results["SCAN2"] = 1722;
  const auto mail = Pattern(2340, 1);
  const Served sent = Serve(
      Request(cmd::CMD_SEND_EMAIL, {Target("SCAN1"), Target("SCAN2"), Target("SCAN3")}, mail));
  // One 56-byte record for the single failure; the two servers that succeeded are not listed. The
  // header keeps 1722 although SCAN3, served after SCAN2, succeeded.
  ASSERT_EQ(sent.reply.size(), kHeader + 56);
  EXPECT_EQ(sent.header().Count, 1u);
  EXPECT_EQ(sent.header().Result, 1722u);
  EXPECT_EQ(TextAt(sent.reply, kHeader), "SCAN2");
  // Three relayed commands show that the failure of the second target does not keep the third from
  // being served.
  ASSERT_EQ(m_request.sent.size(), 3u);
  for (const Sent& each : m_request.sent) {
    EXPECT_EQ(each.code, 0x30047u);
    EXPECT_EQ(each.block, mail);
  }
  const Served alert =
      Serve(Request(cmd::CMD_SET_OUTBREAK_ALERT_INFO, {Target("SCAN1")}, Pattern(20472, 2)));
  EXPECT_EQ(alert.reply.size(), kHeader);
  EXPECT_EQ(m_request.sent.back().code, 0x30512u);
  const Served read = Serve(Request(cmd::CMD_GET_OUTBREAK_ALERT_INFO, {Target("SCAN2")}));
  EXPECT_EQ(read.header().Result, 1722u);
  // A failed read still returns a block of full size, so a caller has to look at the result before
  // using the contents. The default extension list behaves differently and sends a bare header.
  EXPECT_EQ(read.reply.size(), kHeader + 20472);

  // Requests that cannot be served.
  EXPECT_EQ(Serve(Request(cmd::CMD_SEND_EMAIL, {Target("SCAN1")}, Pattern(100, 1))).header().Result,
            err::kProductBadRequestFormat);
  EXPECT_EQ(Serve(Request(cmd::CMD_SEND_EMAIL, {Target("SCAN1")}, mail, 3)).header().Result,
            err::kProductBadRequestFormat);
  EXPECT_EQ(Serve(Request(0x11013, {Target("SCAN1")})).header().Result,
            err::kProductUnrecognisedCommand);
  // The same mail request was served at the top of this test, so only the missing registration can
  // account for the refusal.
  m_request.registered = false;
  EXPECT_EQ(Serve(Request(cmd::CMD_SEND_EMAIL, {Target("SCAN1")}, mail)).header().Result,
            err::kProductConsoleNotRegistered);
}

TEST_F(ExtendedCommandsTest, TraceSettingsForThisComputerAreAlsoAppliedHere) {
  // Setting the trace below changes this very process, so its present settings are kept here and
  // put back in the last line of the test.
  DWORD words[3] = {};
  char before[260] = {};
  (void)platform::VgTraceGetCfgA(&words[0], &words[1], &words[2], before, sizeof(before));
  const std::string computer = platform::computerName().valueOr("HOST");
  // The block is three DWORDs (bytes 0 to 11) followed by a 260-byte file path at offset 12, 272
  // bytes in all. The words are the current ones, so only the file changes.
  std::vector<BYTE> settings(272, 0);
  std::memcpy(settings.data(), words, sizeof(words));
  const std::string file = (m_root.path() / "infohub-trace.log").string();
  std::memcpy(settings.data() + 12, file.data(), file.size());

  // The name is sent in lower case and must still be recognised as this computer. The relay sees
  // the command as well: the setting is applied here and also passed on to the scan server.
  const Served set =
      Serve(Request(cmd::CMD_TRACE_SET_CFG, {Target(platform::toLower(computer))}, settings));
  EXPECT_EQ(set.header().Result, 0u);
  EXPECT_EQ(m_request.sent.back().code, 0xA000Du);
  // Emptied so that the check after the read can show that nothing was relayed for it.
  m_request.sent.clear();
  const Served read =
      Serve(Request(cmd::CMD_TRACE_GET_CFG, {Target(computer)}, std::vector<BYTE>(272, 0)));
  ASSERT_EQ(read.reply.size(), kHeader + 272);
  EXPECT_EQ(TextAt(read.reply, kHeader + 12, 260), file);
  EXPECT_TRUE(m_request.sent.empty());  // answered here only

  // A relative trace file is refused here (the scan server judges its own).
  std::vector<BYTE> relative = settings;
  // The whole path field is cleared first; otherwise the tail of the longer absolute path would
  // remain behind the nine characters of the new name.
  std::memset(relative.data() + 12, 0, 260);
  std::memcpy(relative.data() + 12, "trace.log", 9);
  EXPECT_EQ(Serve(Request(cmd::CMD_TRACE_SET_CFG, {Target(computer)}, relative)).header().Result,
            err::kInvalidParameter);
  // Another server's settings are its own.
  const Served other =
      Serve(Request(cmd::CMD_TRACE_GET_CFG, {Target("SCAN1")}, std::vector<BYTE>(272, 0)));
  EXPECT_EQ(other.reply.size(), kHeader + 272);
  EXPECT_EQ(m_request.sent.back().code, 0xA000Cu);
  (void)platform::VgTraceSetCfgA(words[0], words[1], words[2], before[0] ? before : nullptr);
}

TEST_F(ExtendedCommandsTest, AnUninstalledServerLeavesTheStoreOnceItStopsAnswering) {
  // Time runs 10000 times faster while this clock is installed, so the waits between pings do not
  // hold up the test.
  platform::ScaledClock fast(10000.0);
  platform::ScopedClock installed(fast);
  // A server that keeps answering: 42 pings, then the time-out, and it stays.
  m_request.ping = [](const std::string&) { return 0u; };
  const Served stays =
      Serve(Request(cmd::CMD_UNINSTALL_SERVER, {Target("SCAN1")}, Record(Target("SALES"))));
  EXPECT_EQ(stays.header().Result, 1460u);
  // The count belongs to the time-out rule: a change to the ping interval or to the total wait in
  // the uninstallation changes this number.
  EXPECT_EQ(m_request.pings, 42);
  EXPECT_EQ(ServersOf("SALES"), std::vector<std::string>{"SCAN1"});
  EXPECT_TRUE(m_request.pushed.empty());

  // One that stops after three pings.
  m_request.pings = 0;
  // The answer depends on the relay's own ping counter, which is why the counter is set back to
  // zero just before. From then on 1722 is the sign that the server has gone.
  m_request.ping = [&](const std::string&) { return m_request.pings <= 3 ? 0u : 1722u; };
  const Served gone =
      Serve(Request(cmd::CMD_UNINSTALL_SERVER, {Target("SCAN1")}, Record(Target("SALES"))));
  EXPECT_EQ(gone.header().Result, 0u);
  EXPECT_EQ(m_request.sent.back().code, 0xA0002u);
  // The domain record in the request is for this side's store only; the server itself receives the
  // command without data.
  EXPECT_TRUE(m_request.sent.back().block.empty());
  EXPECT_TRUE(ServersOf("SALES").empty());
  ASSERT_EQ(m_request.pushed.size(), 1u);
  EXPECT_EQ(m_request.pushed[0].event, protocol::CMD_EVENT_BACK_DELETE_SERVER);
  // The console event carries two 56-byte records, the server and then its domain, hence 112 bytes
  // after the header.
  ASSERT_EQ(m_request.pushed[0].package.size(), kHeader + 112);
  EXPECT_EQ(TextAt(m_request.pushed[0].package, kHeader), "SCAN1");
  EXPECT_EQ(TextAt(m_request.pushed[0].package, kHeader + 56), "SALES");
  // Both runs are in the event log.
  EXPECT_EQ(m_dataMan.Log().Records().size(), 2u);

  // A refused uninstallation changes nothing.
  m_request.results["SCAN2"] = 5;
  EXPECT_EQ(Serve(Request(cmd::CMD_UNINSTALL_SERVER, {Target("SCAN2")}, Record(Target("SALES"))))
                .header()
                .Result,
            5u);
}

TEST_F(ExtendedCommandsTest, AMovedServerIsToldTheNewInformationServerAndLeavesThisOne) {
  nodelink::structAgentAvailable other{};
  std::strcpy(other.szComputerName, "OTHERIS");
  std::strcpy(other.szIPAddress, "10.1.2.3");
  const std::vector<BYTE> ipx = Pattern(14, 9);
  const Served moved =
      Serve(Request(cmd::CMD_MOVE_NS_TO_ANOTHER_IS, {Target("SCAN1")},
                    Join({Record(Target("SALES")), Bytes(&other, sizeof(other)), ipx})));
  EXPECT_EQ(moved.header().Result, 0u);
  const Sent& sent = m_request.sent.back();
  EXPECT_EQ(sent.code, 0x1F0002u);
  // The block is put together from 49 wide characters of name (98 bytes), 16 of address (32 bytes,
  // up to offset 130) and the 14 bytes passed through unchanged: 98 + 32 + 14 = 144.
  ASSERT_EQ(sent.block.size(), 144u);
  EXPECT_EQ(WideAt(sent.block, 0, 49), u"OTHERIS");
  EXPECT_EQ(WideAt(sent.block, 98, 16), u"10.1.2.3");
  EXPECT_EQ(std::vector<BYTE>(sent.block.begin() + 130, sent.block.end()), ipx);
  EXPECT_TRUE(ServersOf("SALES").empty());
  ASSERT_EQ(m_request.pushed.size(), 1u);
  EXPECT_EQ(m_request.pushed[0].event, protocol::CMD_EVENT_BACK_DELETE_SERVER);

  // The keyed move needs this server's key for the target: none held, nothing sent.
  const std::size_t before = m_request.sent.size();
  const Served refused = Serve(Request(
      cmd::CMD_MOVE_NS_TO_ANOTHER_IS_EX, {Target("SCAN9")},
      Join({Record(Target("SALES")), Bytes(&other, sizeof(other)), std::vector<BYTE>(640, 0)})));
  // Only the fact of a failure is fixed here, not its code; the unchanged count below is what
  // shows that the refusal comes before anything is relayed.
  EXPECT_NE(refused.header().Result, 0u);
  EXPECT_EQ(m_request.sent.size(), before);

  // A server whose key this one holds, and the new server's key typed in the console in place
  // of an account: it goes to the server enciphered; a typed text that is no key sends nothing.
  structServerNameKey keyed{};
  std::strcpy(keyed.szServerName, "SCAN2");
  std::strcpy(keyed.szNSKey, "0123456789ABCDEF0123456789ABCDEF");
  ASSERT_EQ(m_store.AddServerToDomainEx(Target("SALES"), keyed, true), 0u);
  // Builds the 640-byte logon part of a keyed move. The enciphered text goes into the last 128
  // bytes, from offset 512, and at most 127 bytes are copied so that a closing zero always
  // remains.
  const auto logon = [](const char* key) {
    std::vector<BYTE> block(640, 0);
    char enciphered[common::kBareCryptTextSize] = {};
    EXPECT_TRUE(common::EncryptStringA(key, enciphered));
    std::memcpy(block.data() + 512, enciphered,
                std::min<std::size_t>(std::strlen(enciphered), 127));
    return block;
  };
  constexpr char kNewKey[] = "FEDCBA9876543210FEDCBA9876543210";
  const Served typed =
      Serve(Request(cmd::CMD_MOVE_NS_TO_ANOTHER_IS_EX, {Target("SCAN2")},
                    Join({Record(Target("SALES")), Bytes(&other, sizeof(other)), logon(kNewKey)})));
  EXPECT_EQ(typed.header().Result, 0u);
  const Sent& keyedMove = m_request.sent.back();
  EXPECT_EQ(keyedMove.code, 0x1F0002u);
  // Name and address fill 130 bytes as in the plain move, but a 128-byte key field takes the place
  // of the 14 bytes: 130 + 128 = 258.
  ASSERT_EQ(keyedMove.block.size(), 258u);
  EXPECT_EQ(WideAt(keyedMove.block, 0, 49), u"OTHERIS");
  // Unlike the name and address, the key is narrow text. It is cut at its first zero and
  // deciphered before the comparison, so the check rests on the key itself and not on the form of
  // its cipher text.
  std::string sentKey(reinterpret_cast<const char*>(keyedMove.block.data()) + 130, 127);
  sentKey.resize(std::strlen(sentKey.c_str()));
  char plain[common::kBareCryptTextSize] = {};
  common::DecryptStringA(sentKey.c_str(), plain);
  EXPECT_STREQ(plain, kNewKey);
  EXPECT_TRUE(ServersOf("SALES").empty());

  // The successful move took SCAN2 out of the store, and its key with it. Without adding it again,
  // the next request would fail for want of a held key and not because of the typed text.
  ASSERT_EQ(m_store.AddServerToDomainEx(Target("SALES"), keyed, true), 0u);
  const std::size_t sentBefore = m_request.sent.size();
  const Served notAKey =
      Serve(Request(cmd::CMD_MOVE_NS_TO_ANOTHER_IS_EX, {Target("SCAN2")},
                    Join({Record(Target("SALES")), Bytes(&other, sizeof(other)), logon("short")})));
  EXPECT_EQ(notAKey.header().Result, err::kProductBadPairingKey);
  EXPECT_EQ(m_request.sent.size(), sentBefore);
  EXPECT_EQ(ServersOf("SALES"), std::vector<std::string>{"SCAN2"});
}

TEST_F(ExtendedCommandsTest, TheDefaultExtensionListIsSizedWithinAReply) {
  m_request.answer = [](const Sent& sent, BYTE* buffer, DWORD size) {
    // Fills the buffer to its last byte, so that an 'x' at the end of the reply proves the
    // server's full 100 bytes were carried over.
    if (sent.code == 0x3004E) std::memset(buffer, 'x', size);
  };
  const Served list =
      Serve(Request(cmd::CMD_GET_ENGINE_DEFAULT_EXTLIST, {Target("SCAN1")}, Word(100)));
  ASSERT_EQ(list.reply.size(), kHeader + 100);
  EXPECT_EQ(list.header().Count, 1u);
  EXPECT_EQ(list.reply.back(), 'x');
  // Taken before the two refused requests that follow; the single comparison after them shows that
  // neither the other-OS target nor the huge size reached the relay.
  const std::size_t relayed = m_request.sent.size();
  const Served otherOs = Serve(Request(cmd::CMD_GET_ENGINE_DEFAULT_EXTLIST,
                                       {Target("NWSRV", kServerTypeOtherOsTcp)}, Word(100)));
  EXPECT_EQ(otherOs.header().Result, err::kProductNotAvailable);
  EXPECT_EQ(otherOs.header().Count, 0u);
  // A size just below the DWORD limit is refused with a bare header, before any buffer of that
  // size is filled or a server asked.
  const Served huge =
      Serve(Request(cmd::CMD_GET_ENGINE_DEFAULT_EXTLIST, {Target("SCAN1")}, Word(0xFFFFFFF0)));
  EXPECT_EQ(huge.reply.size(), kHeader);
  EXPECT_EQ(huge.header().Result, err::kProductOutOfMemory);
  EXPECT_EQ(m_request.sent.size(), relayed);
  // A failing server: a header with its error.
  m_request.results["SCAN2"] = 1722;
  const Served failed =
      Serve(Request(cmd::CMD_GET_ENGINE_DEFAULT_EXTLIST, {Target("SCAN2")}, Word(100)));
  EXPECT_EQ(failed.reply.size(), kHeader);
  EXPECT_EQ(failed.header().Result, 1722u);
}

TEST_F(ExtendedCommandsTest, TheOutbreakPolicyIsWrittenHereThenCopiedToAndAppliedOnEachServer) {
  // Gives each server a home folder of its own, such as /srv/SCAN1, so the upload path checked
  // below shows that the folder came from that server's answer.
  m_request.answer = [&](const Sent& sent, BYTE* buffer, DWORD size) {
    if (sent.code != 0xA0006 || size != sizeof(protocol::ServerInfoRecord)) return;
    auto* info = reinterpret_cast<protocol::ServerInfoRecord*>(buffer);
    const std::string home = "/srv/" + sent.server;
    std::memcpy(info->szHomeDirectory, home.data(), home.size());
  };
  m_request.results["SCAN2"] = 1722;
  const std::string policy = "[Ports]\nBlock=135\n";
  const Served applied = Serve(Request(
      cmd::CMD_LDX_APPLY, {Target("SCAN1"), Target("SCAN2"), Target("SCAN3")},
      Join({Word(static_cast<DWORD>(policy.size())), Bytes(policy.data(), policy.size())})));
  // Here every target is listed with its own result, not just the failures. The word at 56 + 52
  // past the header is therefore the result of the second one, SCAN2.
  ASSERT_EQ(applied.reply.size(), kHeader + 3 * 56);
  EXPECT_EQ(applied.header().Count, 3u);
  EXPECT_EQ(applied.header().Result, 0u);  // the last target's
  EXPECT_EQ(applied.WordAt(kHeader + 56 + 52), 1722u);
  std::ifstream written(m_home / "NvLdx.ini");
  std::stringstream text;
  text << written.rdbuf();
  EXPECT_EQ(text.str(), policy);
  std::vector<DWORD> codes;
  for (const Sent& sent : m_request.sent) codes.push_back(sent.code);
  // Three commands for each server that works: ask for its home folder, copy the file, apply it.
  // SCAN2 fails at the first, so its copy and apply are left out and SCAN3 follows at once: 3 + 1
  // + 3 = 7.
  EXPECT_EQ(codes,
            (std::vector<DWORD>{0xA0006, 0x20012, 0x50001, 0xA0006, 0xA0006, 0x20012, 0x50001}));
  const Sent& upload = m_request.sent[1];
  // Two paths of 260 wide characters, 520 bytes each: first the destination on the scan server,
  // then the source here. The file has a different name at each end.
  ASSERT_EQ(upload.block.size(), 1040u);
  EXPECT_EQ(WideAt(upload.block, 0, 260), u"/srv/SCAN1\\NvLdxNS.ini");
  EXPECT_EQ(WideAt(upload.block, 520, 260), platform::toUtf16((m_home / "NvLdx.ini").string()));

  // A policy that cannot be written is not sent anywhere.
  m_request.sent.clear();
  // A directory under the file's name makes the write fail whatever rights the test runs with.
  std::filesystem::remove(m_home / "NvLdx.ini");
  std::filesystem::create_directories(m_home / "NvLdx.ini");
  const Served failed = Serve(Request(
      cmd::CMD_LDX_APPLY, {Target("SCAN1")},
      Join({Word(static_cast<DWORD>(policy.size())), Bytes(policy.data(), policy.size())})));
  EXPECT_EQ(failed.reply.size(), kHeader);
  EXPECT_NE(failed.header().Result, 0u);
  EXPECT_TRUE(m_request.sent.empty());
  // A size beyond any package, and one beyond this request.
  EXPECT_EQ(Serve(Request(cmd::CMD_LDX_APPLY, {Target("SCAN1")}, Word(0x7FFFFFFF))).header().Result,
            err::kProductOutOfMemory);
  // Unlike the size above, 1000 would be acceptable in itself, but no policy bytes follow the
  // word, so the request is refused as malformed.
  EXPECT_EQ(Serve(Request(cmd::CMD_LDX_APPLY, {Target("SCAN1")}, Word(1000))).header().Result,
            err::kProductBadRequestFormat);
}

TEST_F(ExtendedCommandsTest, ARemoteInstallationPairsTheNewServerAndGivesItTheInstallersSettings) {
  const std::string key = "0123456789ABCDEF0123456789ABCDEF";
  char cipher[common::kBareCryptTextSize] = {};
  ASSERT_TRUE(common::EncryptStringA(key.c_str(), cipher));
  // The key field starts at 532 in a 660-byte block, which leaves 128 bytes; the cipher text must
  // be shorter so that a closing zero fits.
  ASSERT_LT(std::strlen(cipher), 128u);
  std::vector<BYTE> source;
  const std::u16string virus = u"C:\\Vigilor\\Virus";
  // Plays the servers' side by command code: the installation answers with the new server's
  // enciphered key, 0xA0022 with a settings bundle, 0xA0006 with a home folder. cipher is captured
  // by reference, so changing it later changes the answer.
  m_request.answer = [&](const Sent& sent, BYTE* buffer, DWORD size) {
    if (sent.code == 0xA0015) {
      std::memcpy(buffer + 532, cipher, std::strlen(cipher));
    } else if (sent.code == 0xA0022) {
      std::vector<BYTE> filled = Pattern(size, 5);
      // No client pointers in the recorded bundle: the chains and folder list stay empty.
      std::memset(filled.data() + 4424, 0, 8);
      std::memset(filled.data() + 49464, 0, 32);
      std::memset(filled.data() + 50016, 0, 4);
      // Two folder fields of 260 wide characters. The path lies under the home folder C:\Vigilor
      // that 0xA0006 reports, which makes it a default folder that may be moved to the new drive.
      for (std::size_t offset : {1052u, 1574u}) {
        std::memset(filled.data() + offset, 0, 520);
        std::memcpy(filled.data() + offset, virus.data(), virus.size() * 2);
      }
      std::memcpy(buffer, filled.data(), size);
      source = filled;
    } else if (sent.code == 0xA0006) {
      auto* info = reinterpret_cast<protocol::ServerInfoRecord*>(buffer);
      std::strcpy(info->szHomeDirectory, "C:\\Vigilor");
    }
  };
  // The 828-byte record holds the target folder at 160 and ends with three 56-byte server records:
  // the new server at 660, the installer at 716 and the domain at 772.
  std::vector<BYTE> record(828, 0);
  const std::u16string folder = u"E:\\Vigilor";
  std::memcpy(record.data() + 160, folder.data(), folder.size() * 2);
  const structServerName newServer = Target("NEW1");
  const structServerName installer = Target("SCAN1");
  std::memcpy(record.data() + 660, &newServer, 56);
  std::memcpy(record.data() + 716, &installer, 56);
  const structServerName domain = Target("SALES");
  std::memcpy(record.data() + 772, &domain, 56);

  const Served installed = Serve(Request(cmd::CMD_REMOTE_INSTALL_VGLR, {installer}, record));
  EXPECT_EQ(installed.header().Result, 0u);
  ASSERT_FALSE(m_request.sent.empty());
  const Sent& setup = m_request.sent.front();
  EXPECT_EQ(setup.code, 0xA0015u);
  EXPECT_EQ(setup.server, "SCAN1");
  ASSERT_EQ(setup.block.size(), 660u);
  EXPECT_EQ(WideAt(setup.block, 496, 16), u"127.0.0.1");
  EXPECT_EQ(ServersOf("SALES"), (std::vector<std::string>{"NEW1", "SCAN1"}));
  // The new server gets the installer's bundle, its default virus folders on the new drive.
  const Sent& copied = m_request.sent.back();
  EXPECT_EQ(copied.code, 0xA0023u);
  EXPECT_EQ(copied.server, "NEW1");
  ASSERT_EQ(copied.block.size(), source.size());
  std::vector<BYTE> expected = source;
  // One byte per folder differs, the low byte of the first UTF-16 character: C:\Vigilor\Virus
  // becomes E:\Vigilor\Virus, since the record asks for E:\Vigilor. All other bytes must arrive
  // exactly as the installer gave them.
  for (std::size_t offset : {1052u, 1574u}) expected[offset] = 'E';
  EXPECT_EQ(copied.block, expected);
  ASSERT_EQ(m_request.pushed.size(), 1u);
  EXPECT_EQ(m_request.pushed[0].event, protocol::CMD_EVENT_BACK_ADD_SERVER);
  EXPECT_EQ(TextAt(m_request.pushed[0].package, kHeader), "NEW1");

  // An installer that answers with no valid key: nothing is added.
  std::strcpy(cipher, "garbage");
  // Turns the name NEW1 into XEW1, a server the domain does not hold yet, so an addition by
  // mistake would raise the count to three.
  record[660] = 'X';
  EXPECT_EQ(Serve(Request(cmd::CMD_REMOTE_INSTALL_VGLR, {installer}, record)).header().Result,
            err::kProductBadPairingKey);
  EXPECT_EQ(ServersOf("SALES").size(), 2u);
}

TEST_F(ExtendedCommandsTest, AnUpgradeKeepsTheSettingsRemovesTheOldProductAndInstallsTheNewOne) {
  platform::ScaledClock fast(10000.0);
  platform::ScopedClock installed(fast);
  m_request.answer = [](const Sent& sent, BYTE* buffer, DWORD) {
    if (sent.code == 0xA0006) {
      std::strcpy(reinterpret_cast<protocol::ServerInfoRecord*>(buffer)->szHomeDirectory,
                  "C:\\Vigilor");
    }
  };
  std::vector<BYTE> record(828, 0);
  const std::u16string user = u"admin";
  std::memcpy(record.data() + 104, user.data(), user.size() * 2);
  const structServerName server = Target("OLD1");
  const structServerName installer = Target("SCAN1");
  const structServerName domain = Target("SALES");
  std::memcpy(record.data() + 660, &server, 56);
  std::memcpy(record.data() + 716, &installer, 56);
  std::memcpy(record.data() + 772, &domain, 56);
  // Returns the server and command pairs relayed since the last call and empties the list.
  // Anything needed from a relayed block has to be copied out before this is called.
  const auto steps = [&] {
    std::vector<std::pair<std::string, DWORD>> done;
    for (const Sent& sent : m_request.sent) done.emplace_back(sent.server, sent.code);
    m_request.sent.clear();
    return done;
  };
  using Steps = std::vector<std::pair<std::string, DWORD>>;

  // The newer installation request, in the server's own folder; the kept settings go back.
  // The account the installing server tests its connection with, as the console writes it.
  const std::u16string account = u"OLDDOM\\admin", password = u"!CRYPT!0011AABB";
  std::memcpy(record.data() + 162, account.data(), account.size() * 2);
  std::memcpy(record.data() + 236, password.data(), password.size() * 2);
  EXPECT_EQ(Serve(Request(cmd::CMD_UPGRADE_SERVER, {server}, record)).header().Result, 0u);
  // A copy, because steps() empties the list below. With too few commands an empty Sent stands in,
  // so the size check fails instead of the index running past the end.
  const Sent setup = m_request.sent.size() > 5 ? m_request.sent[5] : Sent{};
  // The connection test names the server in wide text (the record's server record when the
  // record has no wide name) and carries the record's account and enciphered password.
  const Sent test = m_request.sent.size() > 2 ? m_request.sent[2] : Sent{};
  // Name of 49 wide characters (98 bytes), account of 37 (74 bytes, up to 172) and password of 128
  // (256 bytes): 428 in all.
  ASSERT_EQ(test.block.size(), 428u);
  EXPECT_EQ(WideAt(test.block, 0, 48), u"OLD1");
  EXPECT_EQ(WideAt(test.block, 98, 37), account);
  EXPECT_EQ(WideAt(test.block, 172, 128), password);
  // The order protects the old server: its settings are read and the installer's connection tested
  // before 0xA0002 removes anything, and the home folder is asked for while the old product can
  // still answer. The settings go back last, once the new product is in.
  EXPECT_EQ(steps(), (Steps{{"OLD1", 0x3002F}, {"OLD1", 0xA0022}, {"SCAN1", 0xA0017},
                            {"OLD1", 0xA0006}, {"OLD1", 0xA0002}, {"SCAN1", 0xA0013},
                            {"OLD1", 0xA0023}}));
  ASSERT_EQ(setup.block.size(), 1180u);
  // The account and its enciphered password where the installing server reads them.
  EXPECT_EQ(WideAt(setup.block, 680, 37), account);
  EXPECT_EQ(WideAt(setup.block, 754, 129), password);
  // The record's own folder field was left empty; this path is the one OLD1 reported through
  // 0xA0006.
  EXPECT_EQ(WideAt(setup.block, 160, 260), u"C:\\Vigilor");
  EXPECT_EQ(WideAt(setup.block, 1016, 16), u"127.0.0.1");
  EXPECT_EQ(ServersOf("SALES"), (std::vector<std::string>{"OLD1", "SCAN1"}));

  // An installer that knows only the older request is asked again with it. (A removed product
  // takes its server out of the store as it goes.)
  ASSERT_EQ(m_store.DeleteServer(domain, server), 0u);
  // Tied to one server and one command, so the connection test on the same installer still
  // succeeds. The retry makes the older request the seventh command, at index 6, with a block of
  // 660 bytes in place of 1180.
  m_request.codeResults[{"SCAN1", 0xA0013}] = 1764;
  EXPECT_EQ(Serve(Request(cmd::CMD_UPGRADE_SERVER, {server}, record)).header().Result, 0u);
  const Sent older = m_request.sent.size() > 6 ? m_request.sent[6] : Sent{};
  EXPECT_EQ(older.code, 0xA0015u);
  ASSERT_EQ(older.block.size(), 660u);
  EXPECT_EQ(WideAt(older.block, 496, 16), u"127.0.0.1");
  m_request.codeResults.clear();
  (void)steps();

  // The installer cannot reach the server, or the old product refuses to go: nothing after.
  const struct {
    std::pair<std::string, DWORD> failing;
    DWORD result;
    Steps done;
  } failures[] = {
      {{"SCAN1", 0xA0017}, 53, {{"OLD1", 0x3002F}, {"OLD1", 0xA0022}, {"SCAN1", 0xA0017}}},
      {{"OLD1", 0xA0002},
       5,
       {{"OLD1", 0x3002F}, {"OLD1", 0xA0022}, {"SCAN1", 0xA0017}, {"OLD1", 0xA0006},
        {"OLD1", 0xA0002}}},
  };
  for (const auto& failure : failures) {
    m_request.codeResults = {{failure.failing, failure.result}};
    EXPECT_EQ(Serve(Request(cmd::CMD_UPGRADE_SERVER, {server}, record)).header().Result,
              failure.result);
    EXPECT_EQ(steps(), failure.done) << failure.failing.first << " " << failure.failing.second;
  }
}

TEST_F(ExtendedCommandsTest, AnOtherOsInstallationWaitsForTheNewServerBeforeItJoinsTheDomain) {
  platform::ScaledClock fast(10000.0);
  platform::ScopedClock installed(fast);
  // A longer record than for the other installation: 732 bytes of setup data, which is the size
  // relayed to the installer, then the new server at 732, the installer at 788 and the domain at
  // 844, ending at 900.
  std::vector<BYTE> record(900, 0);
  const structServerName newServer = Target("LINUX1", kServerTypeOtherOsTcp);
  const structServerName installer = Target("SCAN1");
  const structServerName domain = Target("SALES");
  std::memcpy(record.data() + 732, &newServer, 56);
  std::memcpy(record.data() + 788, &installer, 56);
  std::memcpy(record.data() + 844, &domain, 56);

  const Served done = Serve(Request(cmd::CMD_REMOTE_INSTALL_VGLW, {installer}, record));
  EXPECT_EQ(done.header().Result, 0u);
  // The installation is the only command relayed: no settings bundle is read or copied for such a
  // server. Whether it is up is asked through the pairing, which here answers at once.
  ASSERT_EQ(m_request.sent.size(), 1u);
  EXPECT_EQ(m_request.sent[0].code, 0xA0015u);
  EXPECT_EQ(m_request.sent[0].server, "SCAN1");
  EXPECT_EQ(m_request.sent[0].block.size(), 732u);
  EXPECT_EQ(ServersOf("SALES"), (std::vector<std::string>{"LINUX1", "SCAN1"}));

  // A refused installation adds nothing unless the new server answers all the same.
  m_request.results["SCAN1"] = 5;
  // Renames the server to MINUX1, so that the domain's count would show a wrongly added entry and
  // not hide it behind the LINUX1 already there.
  record[732] = 'M';
  FailingPairing failing;
  m_dataMan.SetServerPairing(&failing);
  EXPECT_EQ(Serve(Request(cmd::CMD_REMOTE_INSTALL_VGLW, {installer}, record)).header().Result, 5u);
  EXPECT_EQ(ServersOf("SALES").size(), 2u);
}

}  // namespace
}  // namespace vg::infohub
