// Pairing keys: making and checking them, their local places, the information server's store of
// managed scan servers' keys, the old-RPC flags and the managing information server's address.
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/crypt_text.h"
#include "common/gdcommon/gdcommon.h"
#include "platform/core/error.h"
#include "platform/os/resolver.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"

namespace vg::common {
namespace {

using platform::RegistryKey;
using platform::RootKey;

// Checks how pairing keys are made, validated, stored and looked up. A key is 32 characters of
// text, kept in the registry in encrypted form, and the helpers here build such stored values
// directly so that getters can be tested apart from setters. The plain text functions need no
// registry; the remaining tests use a temporary host root. Host lookups go through a fixed
// resolver where names and addresses have to match, so no network is needed there.
constexpr char kKey[] = "0123456789ABCDEF0123456789ABCDEF";
constexpr std::u16string_view kHome = u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion";

RegistryKey createUnderHome(std::u16string_view path) {
  return RegistryKey::create(RootKey::LocalMachine,
                             std::u16string(kHome) + u"\\" + std::u16string(path))
      ->key;
}

// The same plain text encrypts to the same result each time, which lets tests compare it with what
// a getter returns as stored text.
std::string bare(const char* plain) {
  char text[kBareCryptTextSize] = {};
  EncryptStringA(plain, text);
  return text;
}

// Stores the raw narrow bytes with the terminator counted, hence size plus 1, and bypasses the
// setters' length check.
void putAnsi(const RegistryKey& key, std::string_view name, const std::string& text) {
  ASSERT_TRUE(key.setValue(name, platform::kRegSz, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>(text.size() + 1)));
}

class PairingKeysTest : public ::testing::Test {
 protected:
  testing::TempHostRoot m_root;
};

TEST(PairingKeyText, ValidityIsLengthOnly) {
  EXPECT_TRUE(DUDU_IsValidGUID(kKey));
  // Content is not examined: 32 letters that are no hex digits pass, while 31 or 33 proper digits
  // fail.
  EXPECT_TRUE(DUDU_IsValidGUID("zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"));
  EXPECT_TRUE(DUDU_IsValidGUID("0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(DUDU_IsValidGUID("0123456789ABCDEF0123456789ABCDE"));
  EXPECT_FALSE(DUDU_IsValidGUID("0123456789ABCDEF0123456789ABCDEF0"));
  EXPECT_FALSE(DUDU_IsValidGUID(nullptr));
}

TEST(PairingKeyText, HexTextToBytes) {
  struct Case {
    const char* text;
    DWORD count;
    std::vector<BYTE> bytes;
  };
  // The count is in digits, and a skipped digit still uses up its position. In "0a1b" the 1 stands
  // third, so it fills the high half of the second byte and gives 0x10. A lone "F" likewise fills
  // only a high half, 0xF0.
  const Case cases[] = {
      {"0A1B", 4, {0x0A, 0x1B}}, {"0a1b", 4, {0x00, 0x10}},  // lower-case digits are skipped
      {"FF00", 4, {0xFF, 0x00}}, {"FF00", 0, {0x00, 0x00}}, {"F", 1, {0xF0, 0x00}},
  };
  for (const Case& c : cases) {
    // Zeroed first, so that the halves no digit fills compare as zero.
    BYTE bytes[2] = {};
    ChangeString2Bytes(bytes, c.text, c.count);
    EXPECT_EQ(std::vector<BYTE>(bytes, bytes + 2), c.bytes) << c.text;
  }
  const BYTE raw[3] = {0x00, 0xAB, 0x7F};
  // Two digits for each of the 3 bytes and the terminator.
  char text[7];
  ChangeBytes2String(text, raw, 3);
  EXPECT_STREQ(text, "00AB7F");
}

TEST(PairingKeyText, GeneratedKeysAreUpperHexAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    char key[33];
    // Success is 1 here, unlike the getters and setters, which return 0.
    ASSERT_EQ(DUDU_GenareteGUID(key), 1u);
    ASSERT_EQ(std::strlen(key), 32u);
    EXPECT_EQ(std::strspn(key, "0123456789ABCDEF"), 32u);
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST_F(PairingKeysTest, LocalKeysRoundTrip) {
  // The getter's second argument chooses the form: 1 gives the decrypted key, 0 the text as it is
  // stored.
  struct Place {
    DWORD (*set)(const char*);
    DWORD (*get)(char*, BOOL);
  };
  // The information server's key needs its key to exist.
  createUnderHome(u"InformationServer");
  const Place places[] = {{DUDU_SetLocalNSKey, DUDU_GetLocalNSKey},
                          {DUDU_SetLocalISKey, DUDU_GetLocalISKey},
                          {DUDU_SetAgentGUID, DUDU_GetAgentGUID}};
  for (const Place& place : places) {
    ASSERT_EQ(place.set(kKey), 0u);
    char buffer[128];
    ASSERT_EQ(place.get(buffer, 1), 0u);
    EXPECT_STREQ(buffer, kKey);
    ASSERT_EQ(place.get(buffer, 0), 0u);
    EXPECT_EQ(std::string(buffer), bare(kKey));  // the stored text
    EXPECT_EQ(place.set("short"), err::kProductBadPairingKey);
  }
}

TEST_F(PairingKeysTest, StoredKeyOfWrongLengthIsRefusedOnRead) {
  // This key has 30 characters, so it decrypts but has the wrong length.
  putAnsi(createUnderHome(u"VglrService"), "NS_GUID", bare("0123456789ABCDEF0123456789ABCD"));
  char buffer[128];
  // Filled with a visible character to show that a refused read clears all 128 bytes; a caller's
  // buffer must therefore be that large.
  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(DUDU_GetLocalNSKey(buffer, 1), err::kProductBadPairingKeyLength);
  EXPECT_EQ(std::string(buffer, 128), std::string(128, '\0'));
  // Reading the stored form skips the length check, so the same value is returned.
  EXPECT_EQ(DUDU_GetLocalNSKey(buffer, 0), 0u);
  EXPECT_EQ(std::string(buffer), bare("0123456789ABCDEF0123456789ABCD"));
}

TEST_F(PairingKeysTest, InformationServerKeyIsNeverCreated) {
  // The setter reports the missing InformationServer key instead of creating it, and the next
  // check confirms that no trace is left.
  EXPECT_EQ(DUDU_SetLocalISKey(kKey), err::kFileNotFound);
  EXPECT_FALSE(
      RegistryKey::open(RootKey::LocalMachine, std::u16string(kHome) + u"\\InformationServer"));
  char buffer[128];
  EXPECT_EQ(DUDU_GetLocalISKey(buffer, 1), err::kFileNotFound);
}

// Answers for one host name and one address.
class FixedResolver final : public platform::Resolver {
 public:
  Expected<std::vector<platform::SocketAddress>> lookup(std::string_view host,
                                                        std::uint16_t port) override {
    if (host == "scan7.example.net" || host == "scan7")
      return std::vector{platform::SocketAddress::ipv4(0x0A000007, port)};
    if (auto numeric = platform::SocketAddress::parse(host, port)) return std::vector{*numeric};
    return fail(err::kWsaHostNotFound);
  }
  Expected<std::string> nameOf(const platform::SocketAddress& address, bool) override {
    if (address.ipv4Value() == 0x0A000007) return std::string("scan7.example.net");
    return fail(err::kWsaHostNotFound);
  }
  Expected<std::string> hostName() override { return std::string("here"); }
};

TEST_F(PairingKeysTest, ManagedServerKeysByNameOrAddress) {
  FixedResolver resolver;
  // The resolver is declared before the scope that installs it, so it outlives its use.
  platform::ScopedResolver scoped(resolver);
  createUnderHome(u"InformationServer\\DomainA\\other-0");
  createUnderHome(u"InformationServer\\DomainB\\scan7-0");
  // The same server stands under two domains, to show which of them receives the key.
  createUnderHome(u"InformationServer\\DomainC\\scan7-0");

  char buffer[128];
  EXPECT_EQ(DUDU_GetNSKeyFromIS("scan7", buffer), err::kNoMoreItems);  // no NS_GUID yet
  // A Windows scan server without a stored key counts as still using the old RPC.
  EXPECT_TRUE(DUDU_IsOldRpcUsed());
  ASSERT_EQ(DUDU_SetNSKeyFromIS("10.0.0.7", kKey), 0u);  // the address finds the host name's key
  ASSERT_EQ(DUDU_GetNSKeyFromIS("scan7", buffer), 0u);
  EXPECT_STREQ(buffer, kKey);
  ASSERT_EQ(DUDU_GetNSKeyFromIS("10.0.0.7", buffer), 0u);
  EXPECT_STREQ(buffer, kKey);
  // The first domain holding the server gets the key, the second keeps none.
  DWORD size = 0;
  // Creating the key again only opens it, so this looks at the state the setter left behind.
  EXPECT_FALSE(createUnderHome(u"InformationServer\\DomainC\\scan7-0")
                   .queryValue("NS_GUID", nullptr, nullptr, &size));
  EXPECT_EQ(DUDU_GetNSKeyFromIS("unknown", buffer), err::kNoMoreItems);
  EXPECT_EQ(DUDU_SetNSKeyFromIS("scan7", "bad"), err::kProductBadPairingKey);
}

TEST_F(PairingKeysTest, OldRpcFlags) {
  EXPECT_FALSE(DUDU_IsOldRpcUsed());
  EXPECT_FALSE(DUDU_IsOldRpcDisabled());
  EXPECT_EQ(DUDU_DisableOldRpc(), err::kFileNotFound);
  createUnderHome(u"InformationServer\\D1\\unix-1");  // not a Windows scan server
  EXPECT_FALSE(DUDU_IsOldRpcUsed());
  // A server that has its key no longer counts; the keyless one added under D2 below is enough to
  // turn the answer to true.
  putAnsi(createUnderHome(u"InformationServer\\D1\\win-0"), "NS_GUID", bare(kKey));
  EXPECT_FALSE(DUDU_IsOldRpcUsed());
  createUnderHome(u"InformationServer\\D2\\old-0");
  EXPECT_TRUE(DUDU_IsOldRpcUsed());

  const RegistryKey store = createUnderHome(u"InformationServer");
  ASSERT_TRUE(store.setDword(u"DisableOldRpc", 0));
  EXPECT_EQ(DUDU_DisableOldRpc(), 0u);  // an existing value is left as it is
  EXPECT_FALSE(DUDU_IsOldRpcDisabled());
  // The value must be gone first, because disabling writes it only where none exists.
  ASSERT_TRUE(store.deleteValue(u"DisableOldRpc"));
  EXPECT_EQ(DUDU_DisableOldRpc(), 0u);
  EXPECT_TRUE(DUDU_IsOldRpcDisabled());
}

TEST_F(PairingKeysTest, ManagingServerNameAndAddress) {
  WCHAR buffer[64];
  DWORD size = sizeof(buffer);
  EXPECT_EQ(DUDU_GetAgentName(buffer, &size), err::kFileNotFound);
  ASSERT_EQ(DUDU_SetAgentName(u"INFOHUB"), 0u);
  ASSERT_EQ(DUDU_SetAgentAddress(u"10.1.2.3"), 0u);
  // The call writes to the size, so it is set again before each use.
  size = sizeof(buffer);
  ASSERT_EQ(DUDU_GetAgentName(buffer, &size), 0u);
  EXPECT_EQ(std::u16string(buffer), u"INFOHUB");
  // The size is in bytes: 7 characters and the terminator, 8 times 2.
  EXPECT_EQ(size, 16u);
  size = 4;
  EXPECT_EQ(DUDU_GetAgentAddress(buffer, &size), err::kMoreData);
  // An empty name removes the value.
  ASSERT_EQ(DUDU_SetAgentName(u""), 0u);
  size = sizeof(buffer);
  EXPECT_EQ(DUDU_GetAgentName(buffer, &size), err::kFileNotFound);
  // A stored empty text counts as none.
  ASSERT_TRUE(createUnderHome(u"RPC").setString(u"AgentAddress", u""));
  size = sizeof(buffer);
  // A value that is present but empty has its own code, different from the file-not-found of a
  // missing one.
  EXPECT_EQ(DUDU_GetAgentAddress(buffer, &size), err::kNotFound);
}

TEST_F(PairingKeysTest, RemoteKeyNeedsTheServiceAccount) {
  char buffer[128];
  // The fresh host root holds no stored account, and the call fails with file-not-found even
  // though a user and password are passed in.
  EXPECT_EQ(DUDU_GetRemoteNSKey("scan7", u"DOM\\user", u"pw", buffer, 1), err::kFileNotFound);
}

}  // namespace
}  // namespace vg::common
