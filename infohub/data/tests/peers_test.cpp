// The data layer against independent programs: hivexregedit takes our registry editor export
// into a real hive file and gives the same values back; the sqlite3 shell sees the store's keys.
#include <algorithm>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "infohub/data/reg_util.h"
#include "infohub/data/tests/data_test_support.h"
#include "platform/registry/key_names.h"
#include "platform/registry/registry.h"
#include "testing/run_program.h"

namespace vg::infohub {
namespace {

using platform::RegistryKey;
using platform::RootKey;

void Put32(std::vector<BYTE>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<BYTE>(value >> (8 * i));
}

// An empty hive: the base block, one 4 KiB bin with the root key cell (name "ROOT"), a security
// cell it points to, and the rest of the bin free. Written here because no package ships one.
std::vector<BYTE> BlankHive() {
  constexpr std::size_t kBlock = 4096;
  std::vector<BYTE> hive(2 * kBlock, 0);
  BYTE* bin = hive.data() + kBlock;
  std::memcpy(bin, "hbin", 4);
  Put32(hive, kBlock + 8, kBlock);  // the bin's size
  // Root key cell at bin offset 0x20: size, "nk", flags (root, no delete, compressed name).
  constexpr std::size_t kRoot = 0x20;
  constexpr std::size_t kRootCell = (4 + 76 + 4 + 7) & ~std::size_t{7};
  constexpr std::size_t kSecurity = kRoot + kRootCell;
  const std::size_t nk = kBlock + kRoot + 4;
  Put32(hive, kBlock + kRoot, static_cast<std::uint32_t>(-static_cast<std::int32_t>(kRootCell)));
  std::memcpy(&hive[nk], "nk", 2);
  hive[nk + 2] = 0x2C;
  for (std::size_t field : {0x1C, 0x20, 0x28, 0x30}) Put32(hive, nk + field, 0xFFFFFFFF);
  Put32(hive, nk + 0x2C, kSecurity);
  hive[nk + 0x48] = 4;
  std::memcpy(&hive[nk + 0x4C], "ROOT", 4);
  // Security cell: "sk", links to itself, one reference, a 20-byte descriptor with no lists.
  constexpr std::size_t kSecurityCell = (4 + 20 + 20 + 7) & ~std::size_t{7};
  const std::size_t sk = kBlock + kSecurity + 4;
  Put32(hive, kBlock + kSecurity,
        static_cast<std::uint32_t>(-static_cast<std::int32_t>(kSecurityCell)));
  std::memcpy(&hive[sk], "sk", 2);
  Put32(hive, sk + 4, kSecurity);
  Put32(hive, sk + 8, kSecurity);
  Put32(hive, sk + 12, 1);
  Put32(hive, sk + 16, 20);
  hive[sk + 20] = 1;        // revision
  hive[sk + 22] = 0x04;     // a (null) access list is present
  hive[sk + 23] = 0x80;     // self-relative
  const std::size_t freeCell = kSecurity + kSecurityCell;
  Put32(hive, kBlock + freeCell, static_cast<std::uint32_t>(kBlock - freeCell));
  // Base block: signature, equal sequence numbers, version 1.3, root cell, bins' size, checksum.
  std::memcpy(hive.data(), "regf", 4);
  Put32(hive, 4, 1);
  Put32(hive, 8, 1);
  Put32(hive, 0x14, 1);
  Put32(hive, 0x18, 3);
  Put32(hive, 0x20, 1);
  Put32(hive, 0x24, kRoot);
  Put32(hive, 0x28, kBlock);
  Put32(hive, 0x2C, 1);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < 508; i += 4) {
    std::uint32_t word;
    std::memcpy(&word, &hive[i], 4);
    sum ^= word;
  }
  Put32(hive, 508, sum == 0 ? 1 : sum == 0xFFFFFFFF ? 0xFFFFFFFE : sum);
  return hive;
}

// Every value and subkey below a key; values sorted by name (hivex lists them in its own order).
std::string Dump(const RegistryKey& key) {
  std::vector<std::string> values;
  for (DWORD i = 0;; ++i) {
    auto value = key.valueAt(i);
    if (!value) break;
    values.push_back("[" + platform::toUtf8(value->name) + "] " + std::to_string(value->type) +
                     ":" + std::string(value->data.begin(), value->data.end()) + "\n");
  }
  std::sort(values.begin(), values.end());
  std::string out;
  for (const auto& v : values) out += v;
  for (DWORD i = 0;; ++i) {
    auto name = key.subkeyName(i);
    if (!name) break;
    out += "<" + platform::toUtf8(*name) + ">\n" + Dump(*key.openSubkey(std::u16string_view(*name)));
  }
  return out;
}

class DataPeersTest : public ::testing::Test, public testing::DataFixture {};

TEST_F(DataPeersTest, HivexTakesOurEditorExportAndGivesTheSameValuesBack) {
  constexpr std::string_view kTree = "SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\Profile";
  // The hive's root stands for the home key (hivexregedit creates no missing parents).
  const std::string kPrefix = "HKEY_LOCAL_MACHINE\\SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion";
  {
    auto created = RegistryKey::create(RootKey::LocalMachine, kTree);
    ASSERT_TRUE(created);
    const RegistryKey& key = created->key;
    ASSERT_TRUE(key.setString(std::u16string_view(u""), u"default"));
    ASSERT_TRUE(key.setString(std::u16string_view(u"Text"), u"Grüße \"quoted\" \\ back"));
    ASSERT_TRUE(key.setString(std::u16string_view(u"Path"), u"%ROOT%\\x", platform::kRegExpandSz));
    ASSERT_TRUE(key.setMultiString(u"List", {u"one", u"two"}));
    ASSERT_TRUE(key.setDword(std::u16string_view(u"Flag"), 0xDEADBEEF));
    ASSERT_TRUE(key.setQword(std::u16string_view(u"Big"), 0x0102030405060708ull));
    std::vector<BYTE> record(1708);
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<BYTE>(i);
    ASSERT_TRUE(key.setBinary(u"Record", record));
    auto sub = key.createSubkey(std::u16string_view(u"ScanNowProfile\\Weekly scan"));
    ASSERT_TRUE(sub);
    ASSERT_TRUE(sub->key.setDword(std::u16string_view(u"ActionForBoot"), 2));
  }
  auto tree = RegistryKey::open(RootKey::LocalMachine, kTree);
  ASSERT_TRUE(tree);
  const std::string before = Dump(*tree);

  const auto folder = m_root.path();
  const std::string exported = (folder / "profile.reg").string();
  ASSERT_EQ(CRegUtil::ExportKeyWithRegedit(kTree, exported), 0u);
  // Ours is UTF-16 with its mark; hivexregedit reads bytes and takes each as one character
  // (Latin-1), so the text is handed over in that form (the test's texts stay within it).
  std::ifstream in(exported, std::ios::binary);
  const std::string utf16((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GE(utf16.size(), 2u);
  std::string latin1;
  for (char16_t c : platform::fromLittleEndianBytes(utf16.data() + 2, utf16.size() - 2)) {
    ASSERT_LE(c, 0xFF);
    latin1.push_back(static_cast<char>(c));
  }
  std::ofstream(folder / "profile-latin1.reg", std::ios::binary) << latin1;

  const auto hive = BlankHive();
  std::ofstream(folder / "store.hive", std::ios::binary)
      .write(reinterpret_cast<const char*>(hive.data()), static_cast<std::streamsize>(hive.size()));
  const auto merged = vg::testing::runProgram(
      "hivexregedit", {"--merge", "--prefix", kPrefix, (folder / "store.hive").string(),
                       (folder / "profile-latin1.reg").string()});
  ASSERT_EQ(merged.exitCode, 0) << merged.err;
  const auto back = vg::testing::runProgram(
      "hivexregedit", {"--export", "--prefix", kPrefix, (folder / "store.hive").string(),
                       "\\Profile"});
  ASSERT_EQ(back.exitCode, 0) << back.err;
  ASSERT_NE(back.out.find("Weekly scan"), std::string::npos) << back.out;

  ASSERT_TRUE(CRegUtil::DeleteRegistryKey("SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion",
                                          "Profile"));
  std::ofstream(folder / "back.reg", std::ios::binary) << back.out;
  ASSERT_EQ(CRegUtil::ImportWithRegedit((folder / "back.reg").string()), 0u);
  tree = RegistryKey::open(RootKey::LocalMachine, kTree);
  ASSERT_TRUE(tree);
  EXPECT_EQ(Dump(*tree), before);
}

TEST_F(DataPeersTest, Sqlite3ShellSeesTheDomainsServerKeys) {
  auto& store = m_dataMan.ISStore();
  ASSERT_EQ(store.CreateDomain(testing::Name("Lab")), 0u);
  for (const char* server : {"alpha", "10.0.0.9", "beta"}) {
    ASSERT_EQ(store.AddServerToDomain(testing::Name("Lab"), testing::Name(server), false, false,
                                      nullptr),
              0u);
  }
  std::string fold;
  for (unsigned char c : platform::foldName(u"LAB")) {
    char hex[3];
    std::snprintf(hex, sizeof(hex), "%02X", c);
    fold += hex;
  }
  const auto run = vg::testing::runProgram(
      "sqlite3", {"-readonly", (m_root.path() / "data" / "registry.db").string(),
                  "SELECT hex(name) FROM keys WHERE parent IN (SELECT id FROM keys WHERE fold = x'" +
                      fold + "') ORDER BY fold;"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < run.out.size()) {
    const std::size_t end = run.out.find('\n', start);
    const std::string hex = run.out.substr(start, end - start);
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    names.push_back(platform::toUtf8(platform::fromLittleEndianBytes(bytes.data(), bytes.size())));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"10.0.0.9-0", "alpha-0", "beta-0"}));
}

}  // namespace
}  // namespace vg::infohub
