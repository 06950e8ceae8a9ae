// Tests of the older information server's server list (its registry layout on this host root,
// reached as "localhost") and of the user-information relays.
#include "infohub/older_is_list.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/crypt_text.h"
#include "infohub/data/wnet_util.h"
#include "infohub/tests/recording_request.h"
#include "platform/core/error.h"
#include "platform/registry/registry.h"
#include "protocol/is_commands.h"
#include "testing/host_root.h"

namespace vg::infohub {
namespace {

using recording::kHeader;
using recording::RecordingRequest;
using recording::Request;
using recording::Served;
using recording::Target;

// Records the share connections; refuses them with `refuse` when set.
class RecordingShares final : public ShareConnector {
 public:
  // The attempt is recorded before the outcome is decided, so refused connections also show up in
  // `connects`, while `open` rises only for accepted ones.
  DWORD Connect(std::u16string_view server, std::u16string_view share, std::u16string_view user,
                std::u16string_view password) override {
    connects.push_back(std::u16string(server) + u"\\" + std::u16string(share) + u" " +
                       std::u16string(user) + u":" + std::u16string(password));
    if (refuse == 0) ++open;
    return refuse;
  }
  // Counts down without checking that a connection is open, so a cancel after a refused connect
  // would leave `open` at -1 and be noticed.
  DWORD Cancel(std::u16string_view, std::u16string_view) override {
    --open;
    return 0;
  }
  Expected<std::u16string> Folder(std::u16string_view, std::u16string_view) override {
    return std::u16string();
  }
  std::vector<std::u16string> connects;
  int open = 0;
  // Any non-zero value is handed back unchanged, which lets a test follow it into the reply's
  // Result.
  DWORD refuse = 0;
};

// The older layout: two domains of three and two servers, one with only "$DomainConfig$".
void WriteOlderLayout() {
  auto list = platform::RegistryKey::create(platform::RootKey::LocalMachine, kOlderServerListKey);
  ASSERT_TRUE(list);
  // Each path creates the domain key on the way to its subkey. Leaving out the "$DomainConfig$"
  // entries gives five servers, and EMPTY contributes none.
  for (const char* key : {"EAST\\$DomainConfig$", "EAST\\ALPHA", "EAST\\BRAVO", "EAST\\CHARLIE",
                          "EMPTY\\$DomainConfig$", "WEST\\DELTA", "WEST\\ECHO"}) {
    ASSERT_TRUE(list->key.createSubkey(std::string_view(key)));
  }
}

// Builds the account block that precedes a command's own data: UTF-16 user at byte 0, password at
// byte 256, the rest zero so that both end in a terminator. Lengths are not checked, so each text
// must stay under 128 characters: 127 take 254 bytes and leave room for the terminator.
std::vector<BYTE> Account(std::u16string_view user, std::u16string_view password) {
  std::vector<BYTE> block(512, 0);
  std::memcpy(block.data(), user.data(), user.size() * 2);
  std::memcpy(block.data() + 256, password.data(), password.size() * 2);
  return block;
}

std::vector<BYTE> Concat(std::vector<BYTE> a, const std::vector<BYTE>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<BYTE> Records(const std::vector<std::string>& names) {
  std::vector<BYTE> bytes;
  for (const auto& name : names) {
    const structServerName record = Target(name);
    const auto* raw = reinterpret_cast<const BYTE*>(&record);
    bytes.insert(bytes.end(), raw, raw + sizeof(record));
  }
  return bytes;
}

class OlderServerListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteOlderLayout();
    m_dataMan.SetShareConnector(&m_shares);
  }
  // Puts the command's own data after the 512-byte account. Each call uses a new RecordingRequest,
  // but `m_shares` lives as long as the test, so its connections add up over several calls.
  Served Serve(DWORD command, const std::vector<BYTE>& more = {},
               std::u16string_view password = u"pw") {
    RecordingRequest request;
    return request.Serve(
        Request(command, {Target("localhost")}, Concat(Account(u"admin", password), more)));
  }
  // Walks the reply in 56-byte steps after the header, with the name at the start of a record and
  // its type byte at offset 52. A trailing partial record is ignored; a body of 168 bytes gives
  // three names. The check is an EXPECT because ASSERT macros cannot be used in a function that
  // returns a value.
  std::vector<std::string> Names(const Served& served) {
    std::vector<std::string> names;
    for (std::size_t at = kHeader; at + 56 <= served.reply.size(); at += 56) {
      names.emplace_back(reinterpret_cast<const char*>(served.reply.data() + at));
      EXPECT_EQ(served.reply[at + 52], 0) << "type 0";
    }
    return names;
  }

  // Members are constructed in this order: the temporary root is in place before anything else is
  // built or SetUp writes the registry, and `m_dataMan` exists before `m_installed` refers to it.
  vg::testing::TempHostRoot m_root;
  testing::FakeDataManage m_dataMan;
  ScopedDataMan m_installed{m_dataMan};
  RecordingShares m_shares;
};

TEST_F(OlderServerListTest, ListReadsEveryDomainSkippingItsConfiguration) {
  C4XVGLR list;
  // Starts at a value that is not the answer, so the 5 below proves that the call wrote the count
  // even without a buffer.
  DWORD count = 99;
  ASSERT_EQ(list.GetServerList(u"localhost", nullptr, &count), 0u);
  EXPECT_EQ(count, 5u);
  std::vector<structServerName> three(3);
  // On input the count is the room in the array. Five servers into three slots is a success that
  // fills three, not an error.
  count = 3;
  ASSERT_EQ(list.GetServerList(u"localhost", three.data(), &count), 0u);
  EXPECT_EQ(count, 3u);
  // CHARLIE in the third slot shows that EAST's configuration key used up no slot.
  EXPECT_STREQ(three[2].szServerName, "CHARLIE");
  EXPECT_EQ(list.DeleteServer(u"localhost", "nobody"), 0u) << "in no domain";
  EXPECT_EQ(list.GetServerList(u"unreachable-host", nullptr, &count), err::kBadNetPath);
}

TEST_F(OlderServerListTest, CommandsConnectTheMachineAndAnswerTheList) {
  const Served number = Serve(protocol::CMD_4_GET_SERVER_NUMBER);
  EXPECT_EQ(number.header().Result, 0u);
  EXPECT_EQ(number.header().Count, 5u);
  // Has to be an ASSERT, since the next line reads element 0.
  ASSERT_EQ(m_shares.connects.size(), 1u);
  EXPECT_EQ(m_shares.connects[0], u"localhost\\IPC$ admin:pw");
  EXPECT_EQ(m_shares.open, 0) << "cancelled";

  const Served three = Serve(protocol::CMD_4_GET_ALL_SERVER, recording::Word(3));
  EXPECT_EQ(three.header().Count, 3u);
  EXPECT_EQ(Names(three), (std::vector<std::string>{"ALPHA", "BRAVO", "CHARLIE"}));
  const Served all = Serve(protocol::CMD_4_GET_ALL_SERVER, recording::Word(10));
  EXPECT_EQ(all.header().Count, 5u) << "no empty records for servers that are not there";
  EXPECT_EQ(Names(all), (std::vector<std::string>{"ALPHA", "BRAVO", "CHARLIE", "DELTA", "ECHO"}));
  const Served none = Serve(protocol::CMD_4_GET_ALL_SERVER, recording::Word(0));
  EXPECT_EQ(none.header().Count, 0u);
  EXPECT_EQ(none.reply.size(), kHeader);
  // Earlier commands have already connected, so the refusal is checked against this count and not
  // against zero.
  const std::size_t connects = m_shares.connects.size();
  // At 56 bytes a record this count needs 28 times 2^32 bytes, which would wrap to 0 in 32-bit
  // arithmetic, so it has to be refused and not allocated.
  const Served huge = Serve(protocol::CMD_4_GET_ALL_SERVER, recording::Word(0x80000000u));
  EXPECT_EQ(huge.header().Result, err::kProductOutOfMemory);
  EXPECT_EQ(m_shares.connects.size(), connects) << "refused before connecting";

  // One request covers three cases: a name in another letter case, a server in a second domain,
  // and an unknown name that must not fail the rest.
  const Served deleted = Serve(protocol::CMD_4_DELETE_SERVER, Records({"bravo", "ECHO", "NOSUCH"}));
  EXPECT_EQ(deleted.header().Result, 0u);
  EXPECT_EQ(Names(Serve(protocol::CMD_4_GET_ALL_SERVER, recording::Word(5))),
            (std::vector<std::string>{"ALPHA", "CHARLIE", "DELTA"}));
  EXPECT_EQ(Serve(protocol::CMD_4_DELETE_SERVER).header().Result, 0u) << "no records";
  EXPECT_EQ(m_shares.open, 0);
}

TEST_F(OlderServerListTest, AccountsRefusalsAndShortRequests) {
  WCHAR crypt[common::kWideCryptTextSize] = {};
  ASSERT_GT(common::EncryptStringW(u"hidden", crypt), 0);
  (void)Serve(protocol::CMD_4_GET_SERVER_NUMBER, {}, crypt);
  EXPECT_EQ(m_shares.connects.back(), u"localhost\\IPC$ admin:hidden") << "CryptText accepted";

  // The share's error must reach the client unchanged, in a reply that is only a header.
  m_shares.refuse = 1326;
  for (DWORD code : {protocol::CMD_4_GET_SERVER_NUMBER, protocol::CMD_4_DELETE_SERVER}) {
    const Served refused = Serve(code);
    EXPECT_EQ(refused.header().Result, 1326u);
    EXPECT_EQ(refused.reply.size(), kHeader);
  }
  // Zero also rules out a cancel for the refused connections, which would have made this negative.
  EXPECT_EQ(m_shares.open, 0);
  m_shares.refuse = 0;

  RecordingRequest request;
  // Built directly because `Serve` always adds an account block, and this request must lack one.
  const Served noAccount =
      request.Serve(Request(protocol::CMD_4_GET_SERVER_NUMBER, {Target("localhost")}));
  EXPECT_EQ(noAccount.header().Result, err::kProductBadRequestFormat);
  EXPECT_EQ(Serve(protocol::CMD_4_GET_ALL_SERVER).header().Result, err::kProductBadRequestFormat);
  EXPECT_EQ(Serve(0x12009).header().Result, err::kProductUnrecognisedCommand);
}

class UserInfoTest : public ::testing::Test {
 protected:
  vg::testing::TempHostRoot m_root;
  testing::FakeDataManage m_dataMan;
  ScopedDataMan m_installed{m_dataMan};
  RecordingRequest m_request;
};

TEST_F(UserInfoTest, BlocksAreRelayedWithTheConsoleCodeAndReturned) {
  std::vector<BYTE> block(268);
  // The bytes count up modulo 256, so the last one, at 267, is 11 and a shifted or shortened block
  // would show.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<BYTE>(i);
  // Changing only the first byte separates the returned buffer from a plain echo: the reply begins
  // with 0xEE, while the block recorded as sent still begins with 0.
  m_request.answer = [](const recording::Sent&, BYTE* buffer, DWORD) { buffer[0] = 0xEE; };
  // Only SCAN1 fails. Its block must still come back with the error, and SCAN2 below gets Result
  // 0.
  m_request.results["SCAN1"] = 1722;
  for (DWORD code : {protocol::CMD_USER_INFO_OPEN, protocol::CMD_READ_USER_INFO}) {
    const Served served = m_request.Serve(Request(code, {Target("SCAN1")}, block));
    EXPECT_EQ(served.header().Result, 1722u);
    ASSERT_EQ(served.reply.size(), kHeader + 268);
    EXPECT_EQ(served.reply[kHeader], 0xEE);
    EXPECT_EQ(served.reply[kHeader + 267], 267 & 0xFF);
    EXPECT_EQ(m_request.sent.back().code, code);
    EXPECT_EQ(m_request.sent.back().block, block);
  }
  // This command sends a single word and gets a bare header back, even though `answer` is still
  // set.
  const Served opened =
      m_request.Serve(Request(protocol::CMD_OPEN_USER_INFO, {Target("SCAN2")}, recording::Word(7)));
  EXPECT_EQ(opened.header().Result, 0u);
  EXPECT_EQ(opened.reply.size(), kHeader);
  EXPECT_EQ(m_request.sent.back().block, recording::Word(7));

  EXPECT_EQ(
      m_request.Serve(Request(protocol::CMD_READ_USER_INFO, {Target("SCAN1")})).header().Result,
      err::kProductBadRequestFormat);
  EXPECT_EQ(m_request.Serve(Request(0x11111004, {Target("SCAN1")})).header().Result,
            err::kProductUnrecognisedCommand);
  const std::size_t sent = m_request.sent.size();
  m_request.registered = false;
  // The package names no target and carries no block, so getting the registration error shows that
  // this check comes before the format checks.
  EXPECT_EQ(m_request.Serve(testing::Package(protocol::CMD_READ_USER_INFO)).header().Result,
            err::kProductConsoleNotRegistered)
      << "before reading anything";
  EXPECT_EQ(m_request.sent.size(), sent);
}

}  // namespace
}  // namespace vg::infohub
