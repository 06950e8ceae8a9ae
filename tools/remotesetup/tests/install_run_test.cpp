// The install and service account records byte by byte, the texts, the source list and the
// install run against the console's scripted information server.
#include "tools/remotesetup/install_run.h"

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "common/crypt_text.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/testing/fake_info_server.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"
#include "protocol/server_info_records.h"
#include "testing/host_root.h"
#include "tools/remotesetup/install_records.h"
#include "tools/remotesetup/source_list.h"
#include "tools/remotesetup/texts.h"

namespace vg::remotesetup {
namespace {

using console::testing::FakeInfoServer;
using console::testing::FakeReply;

// Copies `chars` UTF-16 units and cuts at the first null; a field with no null comes back whole.
// The caller must keep offset + 2 * chars inside the record, as nothing is checked here.
std::u16string wideAt(const void* bytes, std::size_t offset, std::size_t chars) {
  std::u16string text(chars, u'\0');
  std::memcpy(text.data(), static_cast<const char*>(bytes) + offset, chars * 2);
  return text.substr(0, text.find(u'\0'));
}
// Stops at the first null or after `size` bytes, so a full field without a terminator is not read
// past its end.
std::string ansiAt(const void* bytes, std::size_t offset, std::size_t size) {
  const char* at = static_cast<const char*>(bytes) + offset;
  return std::string(at, ::strnlen(at, size));
}
// A zero result from DecryptStringW gives an empty string, so a failed call and an empty plain
// text look the same to the tests.
std::u16string decipher(const std::u16string& text) {
  char16_t plain[common::kWidePlainSize] = {};
  if (common::DecryptStringW(text.c_str(), plain) == 0) return {};
  return plain;
}

// The offsets are plain numbers and not taken from the struct, so a field that moves fails here
// even though the code would still compile.
TEST(InstallRecordsTest, RecordsCarryEachFieldAtItsOffset) {
  const std::u16string password = u"Pa55 word";
  InstallCommon common;
  common.sourceServer = u"SOURCE01";
  common.driveLetter = u'D';
  common.userName = u"HOST\\administrator";
  common.passwordText = installPasswordText(password);
  common.languageId = 1033;
  protocol::AgentMoveRequest record = makeInstallRecord(common);
  // Sixty characters are too long for both copies of the target name, so the checks below show
  // where each one is cut.
  setInstallTarget(record, std::u16string(60, u't'));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
  EXPECT_EQ(wideAt(bytes, 0, 48), std::u16string(46, u't'));  // 47 with the terminator
  // The wide name takes 48 units, bytes 0 to 95; the bytes from there to the drive letter at 160
  // must stay zero.
  for (std::size_t i = 96; i < 160; ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(wideAt(bytes, 160, 1), u"D");
  EXPECT_EQ(wideAt(bytes, 162, 37), u"HOST\\administrator");
  // The fields follow without a gap: the user name's 37 units take 74 bytes from 162 to 236, and
  // the cipher's 128 units take 256 bytes from 236 to 492, where the language starts.
  const std::u16string cipher = wideAt(bytes, 236, 128);
  EXPECT_TRUE(cipher.starts_with(u"!CRYPT!"));
  // The password must not stand in clear inside the cipher text, while decipher has to give it
  // back unchanged.
  EXPECT_EQ(cipher.find(password), std::u16string::npos);
  EXPECT_EQ(decipher(cipher), password);
  DWORD language = 0;
  std::memcpy(&language, bytes + 492, 4);
  EXPECT_EQ(language, 1033u);
  for (std::size_t i = 496; i < 660; ++i) ASSERT_EQ(bytes[i], 0) << i;
  // The narrow copy of the target is cut on its own, at 51 characters, where the wide one is cut
  // at 46.
  EXPECT_EQ(ansiAt(bytes, 660, 52), std::string(51, 't'));
  EXPECT_EQ(bytes[660 + 52], 0);
  EXPECT_EQ(ansiAt(bytes, 716, 52), "SOURCE01");
  EXPECT_EQ(bytes[716 + 52], 0);
  EXPECT_EQ(ansiAt(bytes, 772, 52), "Default");
  // Starts at 1 so that the zero expected below has to come from the record. These four bytes end
  // at 772 + 52 + 4 = 828, the payload size the install run test expects.
  DWORD count = 1;
  std::memcpy(&count, bytes + 772 + 52, 4);
  EXPECT_EQ(count, 0u);

  // Forty characters are cut to 35 in a field of 37 units, or 74 bytes. The cipher follows at 74
  // and ends at 74 + 256 = 330, the account size seen in the run test.
  protocol::ServiceAccountBlock account = makeServiceAccount(std::u16string(40, u'u'), cipher);
  const auto* accountBytes = reinterpret_cast<const std::uint8_t*>(&account);
  EXPECT_EQ(wideAt(accountBytes, 0, 37), std::u16string(35, u'u'));
  EXPECT_EQ(decipher(wideAt(accountBytes, 74, 128)), password);

  wipe(record);
  wipe(account);
  // `bytes` still points into the record, so this reads the memory wipe has just cleared, padding
  // included.
  EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(record), [](std::uint8_t b) { return b == 0; }));
}

// Tries both sides of the limit: 48 fits and 49 does not. Cutting would give a different password
// that fails only at the far end, so an overlong one yields no text at all.
TEST(InstallRecordsTest, PasswordsOverFortyEightCharactersAreRefusedNotCut) {
  const struct {
    std::size_t length;
    bool fits;
  } cases[] = {{0, true}, {1, true}, {47, true}, {48, true}, {49, false}, {52, false}};
  for (const auto& each : cases) {
    const std::u16string password(each.length, u'p');
    EXPECT_EQ(passwordFits(password), each.fits) << each.length;
    const std::u16string text = installPasswordText(password);
    if (each.fits) {
      // Below 128 units the cipher text still leaves room for its terminator in the 128-unit
      // record field.
      EXPECT_LT(text.size(), 128u) << each.length;
      EXPECT_EQ(decipher(text), password) << each.length;
    } else {
      EXPECT_TRUE(text.empty()) << each.length;
    }
  }
  // Characters beyond ASCII count by their UTF-8 bytes, as the cipher takes them.
  EXPECT_TRUE(passwordFits(std::u16string(24, u'é')));
  // Each é takes two UTF-8 bytes: 24 of them make 48 and fit, 25 make 50 and do not.
  EXPECT_FALSE(passwordFits(std::u16string(25, u'é')));
}

TEST(InstallTextsTest, ErrorTextsAndTheSummaryBox) {
  const struct {
    DWORD result;
    int id;
  } cases[] = {{1722, kTextNotAvailable}, {0x20120403, kTextOlderVersion},
               {0x20120408, kTextOlderVersion}, {10060, kTextTimedOut}, {5, kTextReboot}};
  // Success has no suffix, so callers can append the result without testing it first.
  EXPECT_EQ(resultErrorText(0), "");
  // The suffix brings its own leading blank and brackets; two different codes share the
  // older-version text.
  for (const auto& each : cases) EXPECT_EQ(resultErrorText(each.result), " (" + text(each.id) + ")");

  InstallSummary summary;
  summary.succeeded = {u"alpha", u"beta"};
  summary.failed = {{u"gamma", 1722}, {u"delta", 10060}};
  // Succeeded names are joined on one line, while each failed name gets a line of its own with its
  // error suffix.
  EXPECT_EQ(summaryText(summary),
            "Successfully install the following server(s):\r\n"
            "=====================================\r\nalpha, beta\r\n\r\n"
            "Failed to install the following server(s):\r\n==============================\r\n"
            "gamma (Error: Vigilor server is not available.)\r\ndelta" +
                resultErrorText(10060));
  // With no success the whole first block goes, heading included, so the text starts at the
  // failures.
  summary.succeeded.clear();
  EXPECT_TRUE(summaryText(summary).starts_with("Failed to install"));
  // The question breaks its lines with a bare \n, unlike the \r\n of the summary.
  EXPECT_EQ(confirmText({u"a", u"b"}),
            "Are you sure to remote install the following server(s)?\n"
            "=====================================\na, b");
  EXPECT_EQ(sourceLogonFailureText("SRC", 1722),
            "Error: Failed to logon source server[SRC]  (Error: Vigilor server is not available.)");
  // The titles stand in the same order as the name, program, engine and pattern of a SourceRow.
  EXPECT_EQ(sourceColumns(), (std::vector<std::string>{"Server name", "Program version",
                                                       "Engine version", "Pattern version"}));
}

// Members are destroyed in reverse order, so the channel goes before the state it was built on,
// and the fake server outlives both.
class InstallRunTest : public ::testing::Test {
 protected:
  // The order matters: the fake must listen before the socket connects, and the state must hold
  // the connected socket before m_channel sends a request.
  void SetUp() override {
    ASSERT_TRUE(m_fake.listening());
    ASSERT_TRUE(m_state.events.create());
    m_socket = std::make_shared<console::CSendSocket>();
    ASSERT_EQ(m_socket->Initial(m_fake.address(), static_cast<int>(m_fake.port()), 180000), 0u);
    console::InformationServer server;
    server.strISName = "IS01";
    server.strISAddress = m_fake.address();
    server.nISPort = m_fake.port();
    m_state.switchServer(server, m_socket);
  }

  vg::testing::TempHostRoot m_root;
  FakeInfoServer m_fake;
  console::ConsoleState m_state;
  console::CommandChannel m_channel{m_state, nullptr};
  std::shared_ptr<console::CSendSocket> m_socket;
};

TEST_F(InstallRunTest, SourceListHoldsWindowsServersWhoseInformationWasRead) {
  m_fake.setDomains({{"Default", {"SRC1", "SRC2", "UNIX1"}}, {"Empty", {}}});
  m_fake.on(protocol::CMD_GET_ALL_SERVERNAME, [](const console::testing::FakeRequest&) {
    // Three zeroed records of 56 bytes, each with its name at 0 and its type at 52. The first two
    // keep type 0 and pass as Windows servers; the third gets type 3 and is filtered out. The
    // answer ignores the domain asked for, so a server request for "Empty" would bring the same
    // names again.
    std::vector<std::byte> records(3 * 56);
    std::memcpy(records.data(), "SRC1", 4);
    std::memcpy(records.data() + 56, "SRC2", 4);
    std::memcpy(records.data() + 112, "UNIX1", 5);
    records[112 + 52] = std::byte{3};
    return FakeReply::answer(0, 3, records);
  });
  m_fake.on(protocol::CMD_GET_SERVER_INFO, [](const console::testing::FakeRequest& request) {
    // Comparing five bytes takes in the terminator, so just the exact name SRC2 fails, and it must
    // drop out of the list.
    if (std::memcmp(request.payload.data(), "SRC2", 5) == 0) return FakeReply::answer(1722);
    protocol::ServerInfoRecord info{};
    std::strcpy(info.Ptn, "1.234.00");
    std::strcpy(info.Prog, "5.80.0.1200");
    std::strcpy(info.Eng, "9.700");
    const auto* begin = reinterpret_cast<const std::byte*>(&info);
    return FakeReply::answer(0, 1, std::vector<std::byte>(begin, begin + sizeof(info)));
  });
  const auto sources = readSourceServers(m_channel);
  ASSERT_EQ(sources.size(), 1u);
  const SourceRow row = sourceRow(sources[0]);
  EXPECT_EQ(row.name, "SRC1");
  EXPECT_EQ(row.program, "5.80.0.1200");
  EXPECT_EQ(row.engine, "9.700");
  EXPECT_EQ(row.pattern, "1.234.00");
  // One request each for SRC1 and SRC2; the failed one is not tried again.
  EXPECT_EQ(m_fake.requestCount(protocol::CMD_GET_SERVER_INFO), 2);  // not for the other type
  int timeOut = 0;
  (void)m_socket->GetTimeOut(&timeOut);
  // SetUp connected with 180000 ms, so the reading itself must have changed the time-out.
  EXPECT_EQ(timeOut, kSourceListTimeOutMs);

  // No domain: an empty list.
  m_fake.setDomains({});
  EXPECT_TRUE(readSourceServers(m_channel).empty());
}

TEST_F(InstallRunTest, TargetsAreInstalledOneAfterTheOtherAndSummarised) {
  // The fake picks its answer by the narrow target name at offset 660, so the result depends on
  // what the record really carried.
  m_fake.on(protocol::CMD_REMOTE_INSTALL_VGLR, [](const console::testing::FakeRequest& request) {
    return FakeReply::answer(ansiAt(request.payload.data(), 660, 52) == "bad" ? 1722 : 0);
  });
  m_fake.on(protocol::CMD_SET_SVC_IMPERSONATE_USER,
            [](const console::testing::FakeRequest&) { return FakeReply::answer(0); });
  const std::u16string password = u"secret password";
  const std::u16string cipher = installPasswordText(password);
  ASSERT_EQ(setSourceAccount(m_channel, u"SRC1", u"admin", cipher), 0u);

  // Positional: source server, drive letter, user name, password text, language.
  InstallCommon common{u"SRC1", u'E', u"admin", cipher, 1041};
  protocol::AgentMoveRequest record = makeInstallRecord(common);
  std::vector<std::u16string> announced;
  const InstallSummary summary =
      runInstall(m_channel, record, {u"good", u"bad"},
                 [&](const std::u16string& name) { announced.push_back(name); });
  // A target is announced whether its install then succeeds or fails.
  EXPECT_EQ(announced, (std::vector<std::u16string>{u"good", u"bad"}));
  EXPECT_EQ(summary.succeeded, std::vector<std::u16string>{u"good"});
  ASSERT_EQ(summary.failed.size(), 1u);
  EXPECT_EQ(summary.failed[0].name, u"bad");
  // The server's code is kept as it came, for summaryText to turn into words.
  EXPECT_EQ(summary.failed[0].result, 1722u);
  int timeOut = 0;
  (void)m_socket->GetTimeOut(&timeOut);
  EXPECT_EQ(timeOut, kInstallTimeOutMs);
  // The record is wiped after the run.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
  EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(record), [](std::uint8_t b) { return b == 0; }));

  // What the information server received: the account record, then one request per target,
  // each 828 bytes with the target's names and no clear password.
  std::vector<console::testing::FakeRequest> installs;
  for (const auto& request : m_fake.requests()) {
    if (request.code == protocol::CMD_SET_SVC_IMPERSONATE_USER) {
      // A 56-byte server block comes first, then the 330-byte account record, so the account's
      // offsets below are shifted by 56.
      ASSERT_EQ(request.payload.size(), 56u + 330u);
      EXPECT_EQ(ansiAt(request.payload.data(), 0, 52), "SRC1");
      EXPECT_EQ(wideAt(request.payload.data(), 56, 37), u"admin");
      EXPECT_EQ(decipher(wideAt(request.payload.data(), 56 + 74, 128)), password);
    }
    if (request.code == protocol::CMD_REMOTE_INSTALL_VGLR) installs.push_back(request);
  }
  // Requests were collected in the order they arrived, so index 0 is "good" and index 1 is "bad".
  ASSERT_EQ(installs.size(), 2u);
  EXPECT_EQ(installs[0].count, 0u);
  ASSERT_EQ(installs[0].payload.size(), 828u);
  EXPECT_EQ(wideAt(installs[0].payload.data(), 0, 48), u"good");
  EXPECT_EQ(wideAt(installs[1].payload.data(), 0, 48), u"bad");
  // Both targets share one record, so the second request must still carry the source and drive set
  // by makeInstallRecord.
  EXPECT_EQ(ansiAt(installs[1].payload.data(), 716, 52), "SRC1");
  EXPECT_EQ(wideAt(installs[1].payload.data(), 160, 1), u"E");
  // The password's raw UTF-16 bytes, 15 characters or 30 bytes, searched for anywhere in each
  // payload and not just in the password field.
  const std::string bytes16(reinterpret_cast<const char*>(password.data()), password.size() * 2);
  for (const auto& request : installs) {
    const std::string payload(reinterpret_cast<const char*>(request.payload.data()),
                              request.payload.size());
    EXPECT_EQ(payload.find(bytes16), std::string::npos);
  }
}

}  // namespace
}  // namespace vg::remotesetup
