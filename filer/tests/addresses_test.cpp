// Names, addresses and the filer list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/gdcommon/gdcommon.h"
#include "filer/addresses.h"
#include "filer/filer_list.h"
#include "filer/tests/filer_test_support.h"
#include "common/crypt_text.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"

namespace vg::filer::testing {
namespace {

TEST(CheckSpecialIPAddress, SortsAddresses) {
  const std::pair<const char*, int> cases[] = {
      {"10.0.0.0", 1},    {"10.255.255.255", 1}, {"172.16.0.0", 1}, {"192.168.1.0", 1},
      {"192.168.1.255", 1}, {"224.0.0.1", 1},    {"0.0.0.0", 1},    {"1.1.1.1", 1},
      {"127.0.0.1", 0},   {"10.1.2.3", 0},       {"172.16.5.4", 0}, {"192.168.1.7", 0},
      {"1.2.3", -1},      {"256.1.1.1", -1},     {"", -1},          {"1.2.3.4.5", -1},
      {"1..2.3", -1},     {"a.b.c.d", -1},
  };
  for (const auto& [address, expected] : cases)
    EXPECT_EQ(CheckSpecialIPAddress(address), expected) << address;
}

class NamesTest : public ::testing::Test {
 protected:
  // The home folder is this root's: unset, it would be the build folder, where a file written
  // here would steer the filer names of every test running beside this one.
  void SetUp() override {
    // The folder must exist before keepAddresses writes into it, since an ofstream creates no
    // folders.
    std::filesystem::create_directories(m_home);
    platform::RegistryKey key;
    ASSERT_EQ(DUDU_OpenHomeKey(common::kHomeKeyHome, &key), 0);
    ASSERT_TRUE(key.setString(std::u16string_view(u"HomeDirectory"),
                              platform::toUtf16(m_home.string())));
  }

  vg::testing::TempHostRoot m_root;
  // Initialised from m_root, so it has to stay declared after it.
  std::filesystem::path m_home = m_root.path() / "home";
  TableResolver m_resolver;
  // Members are destroyed in reverse order, so the resolver scope ends while the table it was
  // given still exists.
  platform::ScopedResolver m_scoped{m_resolver};

  // Writes the file that decides whether addresses stay as they are. Opening it truncates it, so a
  // second call replaces the earlier text.
  void keepAddresses(std::u16string_view text) {
    WCHAR home[520] = {};
    DWORD size = 520;
    ASSERT_TRUE(DUDU_GetHomeDirectoryW(home, &size));
    // Confirms that the home folder in force is this test's own before anything is written there.
    ASSERT_EQ(platform::toUtf8(platform::fieldText(std::span<const WCHAR>(home))), m_home.string());
    std::ofstream file(m_home / "DisableConvertIpWhenAddFiler.ini", std::ios::binary);
    // The text goes out as raw UTF-16 units, two bytes each, with no byte order mark.
    file.write(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  }
};

// The reverse name is cut at its first dot and put in upper case, so nas1.corp.example becomes
// NAS1. Loopback stays an address even with no file present.
TEST_F(NamesTest, AnAddressIsKeyedByItsHostUnlessTheFileKeepsIt) {
  m_resolver.reverse["10.1.2.3"] = "nas1.corp.example";
  EXPECT_EQ(GetFilerHostName(u"10.1.2.3"), u"NAS1");
  EXPECT_EQ(GetFilerHostName(u"127.0.0.1"), u"127.0.0.1");
  EXPECT_EQ(GetFilerHostName(u"nas2"), u"NAS2");
  EXPECT_EQ(GetFilerHostName(u"10.9.9.9"), u"10.9.9.9");  // no reverse name: the address
  keepAddresses(u"1");
  EXPECT_EQ(GetFilerHostName(u"10.1.2.3"), u"10.1.2.3");
  // "10" starts with the character that switches conversion off, yet the address is converted
  // again, so a check of the first character alone would fail here.
  keepAddresses(u"10");
  EXPECT_EQ(GetFilerHostName(u"10.1.2.3"), u"NAS1");
}

TEST_F(NamesTest, HostListGivesAtMostTenAddressesAndTheLookupError) {
  // Twelve addresses are two more than the list may hold.
  for (int i = 1; i <= 12; ++i) m_resolver.names["big"].push_back("10.0.0." + std::to_string(i));
  engine::HostIPList list{};
  platform::copyToField(std::span<WCHAR>(list.wszHostName), u"big");
  ASSERT_EQ(fillHostIPList(list), 0u);
  EXPECT_EQ(list.dwIPCount, 10u);
  const auto* bytes = reinterpret_cast<const BYTE*>(&list);
  // Reading raw bytes pins the structure's layout as well as its content: entries start at byte
  // 524 and lie 36 bytes apart, so the tenth is at 524 + 324 = 848.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(bytes + 524)), u"10.0.0.1");
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(bytes + 524 + 36 * 9)), u"10.0.0.10");

  // The same structure is used again, so the count of 10 left by the first call must be cleared
  // when the lookup fails.
  platform::copyToField(std::span<WCHAR>(list.wszHostName), u"nowhere");
  EXPECT_EQ(fillHostIPList(list), 11001u);
  EXPECT_EQ(list.dwIPCount, 0u);
}

TEST_F(NamesTest, FilerAddressesTakeTheOwnNameTheLookupAndIP2) {
  m_resolver.names["nas1"] = {"10.1.2.3", "10.1.2.4"};
  addFiler(u"nas1", u"192.0.2.9");
  const FilerAddresses nas = GetFilerIPAddress(u"nas1", 8, true);
  EXPECT_EQ(nas.address, u"10.1.2.3");
  // Order matters: the looked-up addresses come first, as the resolver gave them, then the one
  // stored with the filer.
  EXPECT_EQ(nas.extra, (std::vector<std::u16string>{u"10.1.2.3", u"10.1.2.4", u"192.0.2.9"}));
  EXPECT_EQ(GetFilerIPAddress(u"scanhost", 0, false).address, u"127.0.0.1");
  EXPECT_EQ(GetFilerIPAddress(u"localhost", 0, false).address, u"127.0.0.1");
  // No filer key was added for this address, so there is nothing extra to report.
  EXPECT_TRUE(GetFilerIPAddress(u"10.7.7.7", 8, true).extra.empty());
}

class FilerListTest : public NamesTest {
 protected:
  // The list is reached through one global accessor, so filers left in it would still be there for
  // the next test.
  void TearDown() override {
    g_FilerList().FreeFilerList();
    g_FilerList().GarbageCollectorCleanup();
  }
};

TEST_F(FilerListTest, LookupsByNameAddressAndIP2) {
  m_resolver.names["nas1"] = {"10.1.2.3"};
  m_resolver.names["nas2"] = {"10.1.2.4"};
  addFiler(u"nas1");
  addFiler(u"nas2", u"192.0.2.20");
  FilerList& list = g_FilerList();
  // Builds the list from the keys addFiler wrote, so it must come after them.
  list.CreateFilerList();
  ASSERT_EQ(list.size(), 2u);
  CFiler* nas1 = list.GetFilerByName(u"nas1", false);
  ASSERT_NE(nas1, nullptr);
  // The list key is in upper case, while m_szFilerName keeps the spelling the filer was added
  // with.
  EXPECT_EQ(nas1->listKey, u"NAS1");
  EXPECT_EQ(list.GetFilerByName(u"10.1.2.4", false)->m_szFilerName, u"nas2");
  EXPECT_EQ(list.GetFilerByName(u"192.0.2.20", false)->m_szFilerName, u"nas2");
  EXPECT_EQ(list.GetFilerByName(u"nas3", false), nullptr);
  // The name has 16 characters and begins with a listed name, so matching by prefix would wrongly
  // find nas1.
  EXPECT_EQ(list.GetFilerByName(u"nas1-with-16char", false), nullptr);
  EXPECT_EQ(list.GetFilerByName(nullptr, false), nullptr);  // two filers: no default

  // Served calls: only by address; nobody else, loopback included, is a filer.
  EXPECT_EQ(list.filerOfCaller(u"10.1.2.3"), nas1);
  EXPECT_EQ(list.filerOfCaller(u"192.0.2.20")->m_szFilerName, u"nas2");
  EXPECT_EQ(list.filerOfCaller(u"10.6.6.6"), nullptr);
  EXPECT_EQ(list.filerOfCaller(u"127.0.0.1"), nullptr);
  EXPECT_EQ(list.filerOfCaller(u""), nullptr);
}

// With a single filer listed, a lookup by name falls back to it for unknown and null names. The
// second entry is added and then removed to show that the fallback depends on the current size of
// the list.
TEST_F(FilerListTest, OneFilerAnswersEveryNameButNoStrangerCaller) {
  m_resolver.names["nas1"] = {"10.1.2.3"};
  addFiler(u"nas1");
  addFiler(u"127.0.0.1");
  FilerList& list = g_FilerList();
  list.CreateFilerList();
  list.remove(u"127.0.0.1");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.GetFilerByName(u"anything", false)->m_szFilerName, u"nas1");
  EXPECT_EQ(list.GetFilerByName(nullptr, false)->m_szFilerName, u"nas1");
  // Passing true turns the fallback off, so just a real match is returned.
  EXPECT_EQ(list.GetFilerByName(u"anything", true), nullptr);
  // The fallback does not extend to callers: an unknown address must not be taken for the only
  // filer.
  EXPECT_EQ(list.filerOfCaller(u"10.6.6.6"), nullptr);
  list.GarbageCollectorCleanup();
}

TEST_F(FilerListTest, TheShimAnswersOnlyCallersOnThisHost) {
  m_resolver.names["nas1"] = {"10.1.2.3"};
  addFiler(u"nas1");
  addFiler(u"127.0.0.1");
  FilerList& list = g_FilerList();
  list.CreateFilerList();
  EXPECT_EQ(list.filerOfCaller(u"127.0.0.1")->m_szFilerName, u"127.0.0.1");
  EXPECT_EQ(list.filerOfCaller(u"10.6.6.6"), nullptr);
}

TEST_F(FilerListTest, LogonNamesAreComposedFromDecipheredData) {
  // Produces logon data in the enciphered form that ComposeLogonName expects in the filer's
  // fields. The output buffer is cut at its terminator.
  const auto cipher = [](std::u16string_view plain) {
    WCHAR out[common::kWideCryptTextSize] = {};
    std::u16string text(plain);
    EXPECT_GT(common::EncryptStringW(text.c_str(), out), 0);
    return std::u16string(platform::fieldText(std::span<const WCHAR>(out)));
  };
  CFiler filer(u"nas1");
  filer.domain = cipher(u"CORP");
  filer.user = cipher(u"scanner");
  filer.password = cipher(u"s3cret");
  // Joins domain and user with a backslash and replaces the password with its plain text in the
  // same field.
  ComposeLogonName(filer);
  EXPECT_EQ(filer.logonName, u"CORP\\scanner");
  EXPECT_EQ(filer.password, u"s3cret");
  CFiler local(u"nas2");
  local.user = cipher(u"scanner");
  local.password = cipher(u"pw");
  // Without a domain the user name stands alone, with no leading backslash.
  ComposeLogonName(local);
  EXPECT_EQ(local.logonName, u"scanner");
  CFiler none(u"nas3");
  none.user = cipher(u"scanner");
  ComposeLogonName(none);  // no password: nothing composed
  EXPECT_TRUE(none.logonName.empty());
}

}  // namespace
}  // namespace vg::filer::testing
