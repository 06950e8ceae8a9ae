// The built SDK library bound by ordinal: messages, multi-messages, GUIDs, the cipher, profiles
// and the connection test against the fake management server.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>

#include "common/crypt_text.h"
#include "mgmt/agent2/sdk/sdk_binding.h"
#include "mgmt/agent2/testing/fake_ov_server.h"
#include "mgmt/sdk/ordinals.h"
#include "testing/host_root.h"

namespace vg::agent2 {
namespace {

// The library is loaded afresh for each test and called through its C interface, partly through
// the bound table and partly through symbols looked up by name. The tests carry handles from
// create to free and check both the results and the refusals. Files go to a temporary root, and
// the connection test talks to a fake server on this machine.
class SdkLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto module = platform::loadModule((vg::testing::buildBinDir() / "libOVAgentSDK.so").string());
    ASSERT_TRUE(module) << module.code();
    m_module = *module;
    auto api = bindSdk(m_module);
    ASSERT_TRUE(api);
    m_api = *api;
  }
  void TearDown() override {
    if (m_module != nullptr) (void)platform::freeModule(m_module);
  }
  // F has to be the export's exact function pointer type, since the cast checks nothing. A missing
  // symbol is recorded as a failure and gives null, so calling the result would crash.
  template <typename F>
  F byName(const char* name) {
    auto symbol = platform::moduleSymbol(m_module, name);
    EXPECT_TRUE(symbol) << name;
    return symbol ? reinterpret_cast<F>(*symbol) : nullptr;
  }

  vg::testing::TempHostRoot m_root;
  platform::ModuleHandle m_module = nullptr;
  SdkApi m_api;
};

TEST_F(SdkLibraryTest, EveryOrdinalIsExported) {
  // Checks every entry of the ordinal table by name, so an export dropped from the library shows
  // up here with its number.
  for (const auto& entry : mgmt::kOVAgentSdkOrdinals) {
    EXPECT_TRUE(platform::moduleSymbol(m_module, entry.name)) << entry.ordinal << " " << entry.name;
  }
}

TEST_F(SdkLibraryTest, MessagesPopWhatWasPushed) {
  auto pushInt16 = byName<decltype(&En_Msg_PushInt16)>("En_Msg_PushInt16");
  auto pushUInt32 = byName<decltype(&En_Msg_PushUInt32)>("En_Msg_PushUInt32");
  auto pushBytes = byName<decltype(&En_Msg_PushByte)>("En_Msg_PushByte");
  auto pushGroup = byName<decltype(&En_Msg_PushGroup)>("En_Msg_PushGroup");
  auto multiCreate = byName<decltype(&En_MultiMsg_Create)>("En_MultiMsg_Create");
  auto multiAdd = byName<decltype(&En_MultiMsg_Add)>("En_MultiMsg_Add");
  EnHandle message = 0;
  ASSERT_EQ(m_api.msgCreate(&message), 0);
  ASSERT_EQ(pushGroup(message, 300, 1), 0);
  ASSERT_EQ(m_api.msgPushWString(message, 1001, u"A-GUID"), 0);
  ASSERT_EQ(pushInt16(message, 2058, -2), 0);
  ASSERT_EQ(pushUInt32(message, 2063, 0x12345678u), 0);
  // A single zero byte has to survive as a value of size 1 and not be taken for an empty text.
  const std::uint8_t zero = 0;
  ASSERT_EQ(pushBytes(message, 2067, &zero, 1), 0);
  // A multi-message takes only whole messages: this one's group is still open.
  EnHandle multi = 0;
  ASSERT_EQ(multiCreate(&multi), 0);
  EXPECT_EQ(multiAdd(multi, message), kEnInvalidParameter);
  ASSERT_EQ(pushGroup(message, 300, 0), 0);
  // The group was closed by the line before, so a second end has nothing to close.
  EXPECT_EQ(pushGroup(message, 300, 0), kEnInvalidParameter);
  EXPECT_EQ(multiAdd(multi, message), 0);
  EXPECT_EQ(multiAdd(multi, multi), kEnInvalidParameter);

  struct Expected {
    std::uint32_t item;
    std::uint32_t type;
    std::uint32_t size;
  };
  // Sizes are in bytes and include terminators: u"A-GUID" is 6 units plus one, times 2, which
  // gives 14. The group markers have no value.
  const Expected expected[] = {{300, kItemGroupStart, 0}, {1001, kItemWideText, 14},
                               {2058, kItemInt16, 2},     {2063, kItemUInt32, 4},
                               {2067, kItemBytes, 1},     {300, kItemGroupEnd, 0}};
  for (const Expected& want : expected) {
    std::uint32_t item = 0, type = 0, size = 0;
    const void* value = nullptr;
    // The message was copied into the multi-message before this loop and still pops from its first
    // item, so adding it didn't use it up.
    ASSERT_EQ(m_api.msgPop(message, &item, &type, &value, &size), 0);
    EXPECT_EQ(item, want.item);
    EXPECT_EQ(type, want.type);
    EXPECT_EQ(size, want.size);
    if (type == kItemInt16) {
      EXPECT_EQ(*static_cast<const std::int16_t*>(value), -2);
    }
    if (type == kItemWideText) {
      // Building the string from a bare pointer works only because the stored value includes its
      // terminator.
      EXPECT_EQ(std::u16string(static_cast<const char16_t*>(value)), u"A-GUID");
    }
  }
  std::uint32_t item = 0, type = 0, size = 0;
  const void* value = nullptr;
  EXPECT_EQ(m_api.msgPop(message, &item, &type, &value, &size), kEnEndOfMessage);
  // Sending needs a running agent; freed handles are no longer taken.
  EXPECT_EQ(m_api.msgSend(12345, message, 1, 1), kEnInvalidParameter);
  EXPECT_EQ(m_api.msgFree(message), 0);
  // A freed handle is reported as invalid, so freeing twice gives an error code.
  EXPECT_EQ(m_api.msgFree(message), kEnInvalidParameter);
  EXPECT_EQ(m_api.msgFree(multi), 0);
}

TEST_F(SdkLibraryTest, GuidCipherAndProfiles) {
  auto guidCreate = byName<decltype(&En_Guid_Create)>("En_Guid_Create");
  auto encrypt = byName<decltype(&En_EncryptString)>("En_EncryptString");
  // Exactly the size the export needs: 36 characters and the terminator.
  char guid[37];
  ASSERT_EQ(guidCreate(guid), 0);
  EXPECT_TRUE(std::regex_match(
      guid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << guid;

  char text[261];
  const int length = encrypt("s3cret", text, sizeof text);
  ASSERT_GT(length, 0);
  EXPECT_TRUE(common::IsCryptString(text));
  // Decryption works in place: it returns the length 6, and the buffer that held the cipher text
  // now holds the plain text.
  EXPECT_EQ(common::DecryptSaltedString(text), 6);
  EXPECT_STREQ(text, "s3cret");
  // Eight bytes would hold the plain text but not its encrypted form, so the call returns a
  // negative code.
  EXPECT_LT(encrypt("s3cret", text, 8), 0);

  const std::string file = (m_root.path() / "Agent.ini").string();
  std::ofstream(file) << "[RegisterInfo]\nRegister=1\nEmpty=\n";
  int value = 0;
  EXPECT_EQ(m_api.profileInt("RegisterInfo", "Register", &value, file.c_str()), 0);
  EXPECT_EQ(value, 1);
  EXPECT_NE(m_api.profileInt("RegisterInfo", "Missing", &value, file.c_str()), 0);
  // A key that is present but empty has no number to give, so it fails like a missing one.
  EXPECT_NE(m_api.profileInt("RegisterInfo", "Empty", &value, file.c_str()), 0);
  // Adds a new key to an existing section; reading it back as text below shows the sign is kept.
  EXPECT_EQ(m_api.writeProfileInt("RegisterInfo", "ErrorCode", -1400, file.c_str()), 0);
  char buffer[16];
  EXPECT_EQ(m_api.profileString("RegisterInfo", "ErrorCode", buffer, sizeof buffer, file.c_str()),
            0);
  EXPECT_STREQ(buffer, "-1400");
  // "-1400" needs 6 bytes with its terminator, so 3 are too few.
  EXPECT_EQ(m_api.profileString("RegisterInfo", "ErrorCode", buffer, 3, file.c_str()),
            kEnBufferTooSmall);
}

TEST_F(SdkLibraryTest, ConnectionTestAnswersOrNot) {
  testing::FakeOvServer server({"--user", "agent", "--password", "pw"});
  ASSERT_TRUE(server.started());
  // Goes through the whole life of a connection object, from create through its settings and the
  // test to free, so no setting carries over from one attempt to the next.
  auto test = [&](int port, const char16_t* password) {
    EnHandle info = 0;
    EXPECT_EQ(m_api.ovInfoCreate(&info), 0);
    const int protocol = 1;
    EXPECT_EQ(m_api.ovInfoSet(info, CI_SERV_PROTOCOL, &protocol, 4), 0);
    const std::u16string address = u"127.0.0.1";
    // The address has 9 characters and a terminator, 10 units of 2 bytes, hence 20. The user
    // name's 12 is 6 units in the same way.
    EXPECT_EQ(m_api.ovInfoSet(info, CI_SERV_IP_ADDR, address.c_str(), 20), 0);
    EXPECT_EQ(m_api.ovInfoSet(info, CI_SERV_PORT, &port, 4), 0);
    EXPECT_EQ(m_api.ovInfoSet(info, CI_SERV_WEB_AUTH_USERNAME, u"agent", 12), 0);
    const std::u16string secret = password;
    EXPECT_EQ(m_api.ovInfoSet(info, CI_SERV_WEB_AUTH_PASSWORD, secret.c_str(),
                              static_cast<std::uint32_t>((secret.size() + 1) * 2)),
              0);
    const int result = m_api.isOvAvailable(info, 10);
    EXPECT_EQ(m_api.ovInfoFree(info), 0);
    return result;
  };
  EXPECT_EQ(test(server.port(), u"pw"), 0);
  // The server is reachable here but refuses the password, which gives the same code as no server
  // at all.
  EXPECT_EQ(test(server.port(), u"wrong"), kEnNotAvailable);
  // Nothing is expected to listen on a port that was just found free, so this attempt covers the
  // failed connection.
  EXPECT_EQ(test(vg::testing::freeTcpPort(), u"pw"), kEnNotAvailable);

  // Items are checked: a protocol of 3, a port of 4 bytes, a text without its terminator.
  EnHandle info = 0;
  ASSERT_EQ(m_api.ovInfoCreate(&info), 0);
  const int three = 3;
  EXPECT_EQ(m_api.ovInfoSet(info, CI_SERV_PROTOCOL, &three, 4), kEnInvalidParameter);
  // The value 3 would be in range for this item; it is the size of 2 instead of 4 that gets it
  // refused.
  EXPECT_EQ(m_api.ovInfoSet(info, CI_PROXY_TYPE, &three, 2), kEnInvalidParameter);
  // Four bytes cover just the two letters, so the last unit is 'b' and not the terminator; a size
  // of 6 would include it.
  EXPECT_EQ(m_api.ovInfoSet(info, CI_SERV_IP_ADDR, u"ab", 4), kEnInvalidParameter);
  // An item number without a case in the switch is refused whatever its value.
  EXPECT_EQ(m_api.ovInfoSet(info, 99, &three, 4), kEnInvalidParameter);
  EXPECT_EQ(m_api.ovInfoFree(info), 0);
}

}  // namespace
}  // namespace vg::agent2
