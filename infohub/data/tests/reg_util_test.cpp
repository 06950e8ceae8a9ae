// Tests of the registry helper and the raw backup form.
#include "infohub/data/reg_util.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"

namespace vg::infohub {
namespace {

using platform::RegistryKey;
using platform::RootKey;

// Takes registry trees through CRegUtil and compares them as text: FillTree builds a tree, and
// after export, delete and import, or after a copy and a move, Dump must give the same text as
// before. RawFile composes raw files record by record, broken ones included, to pin down what
// ImportRawFile accepts and which code it returns. In that form a header of five DWORDs precedes
// each key path or each value's name and data, and values belong to the key record before them.
// The last test covers a held key: its writes, its reads and what a failed read leaves in the
// caller's buffers.
constexpr std::string_view kRoot = "SOFTWARE\\Test\\Store";

class RegUtilTest : public ::testing::Test {
 protected:
  // Creates missing parents as well, so FillTree can make a key three levels down in one call.
  static RegistryKey Create(std::string_view path) {
    auto created = RegistryKey::create(RootKey::LocalMachine, path);
    EXPECT_TRUE(created);
    return created->key;
  }
  static bool Exists(std::string_view path) {
    return RegistryKey::open(RootKey::LocalMachine, path).ok();
  }
  // A tree with the shapes the stores keep: binary records, long names, nested keys, an
  // empty-named value, empty data and text.
  static void FillTree() {
    const RegistryKey root = Create(kRoot);
    std::vector<BYTE> record(1688);
    // The pattern wraps at 256 (byte 37 is 259, kept as 3) and contains zero bytes, so data that
    // is shifted, or cut at a zero as text would be, shows up in the dump.
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<BYTE>(i * 7);
    ASSERT_TRUE(root.setBinary(u"Record", record));
    ASSERT_TRUE(root.setString(std::u16string_view(u""), u"default"));
    ASSERT_TRUE(root.setMultiString(u"List", {u"one", u"two"}));
    ASSERT_TRUE(root.setValue(std::string_view("Empty"), platform::kRegBinary, nullptr, 0));
    ASSERT_TRUE(root.setDword(std::string_view("Flag"), 7));
    const std::string longName(54, 'k');
    const RegistryKey sub = Create(std::string(kRoot) + "\\" + longName + "\\Deeper\\Deepest");
    ASSERT_TRUE(sub.setString(std::string_view("Text"), "ünïcode"));
    ASSERT_TRUE(Create(std::string(kRoot) + "\\Second").setDword(std::string_view("N"), 2));
  }
  // Every key and value below the path, as text, for comparisons.
  static std::string Dump(std::string_view path) {
    auto key = RegistryKey::open(RootKey::LocalMachine, path);
    // Differs from the empty text of a key that exists but holds nothing.
    if (!key) return "(missing)";
    std::string out;
    DumpKey(*key, "", &out);
    return out;
  }
  // Paths start empty at the dumped key, so trees at different places compare equal. Only values
  // write lines; a key without any appears through the paths of the values below it.
  static void DumpKey(const RegistryKey& key, const std::string& path, std::string* out) {
    // Enumerates by index until the first one that is missing. The lines follow the enumeration
    // order, so equal dumps also mean equal order.
    for (DWORD i = 0;; ++i) {
      auto value = key.valueAt(i);
      if (!value) break;
      *out += path + " [" + platform::toUtf8(value->name) + "] " + std::to_string(value->type) +
              ":" + std::string(value->data.begin(), value->data.end()) + "\n";
    }
    for (DWORD i = 0;; ++i) {
      auto name = key.subkeyName(i);
      if (!name) break;
      DumpKey(*key.openSubkey(std::u16string_view(*name)), path + "\\" + platform::toUtf8(*name),
              out);
    }
  }
  std::string File(const char* name) const { return (m_root.path() / name).string(); }
  static void WriteBytes(const std::string& file, const std::vector<BYTE>& bytes) {
    // Binary mode keeps bytes that look like line ends from being translated on Windows.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  static std::vector<BYTE> ReadBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
  }

  vg::testing::TempHostRoot m_root;
};

TEST_F(RegUtilTest, RawExportAndImportRecreateTheTreeExactly) {
  FillTree();
  const std::string before = Dump(kRoot);
  ASSERT_EQ(CRegUtil::ExportRawFile(kRoot, File("set.REG")), 0u);
  // With the tree gone, everything the later dump finds must have come from the file.
  ASSERT_TRUE(CRegUtil::DeleteRegistryKey("SOFTWARE\\Test", "Store"));
  EXPECT_FALSE(Exists(kRoot));
  ASSERT_EQ(CRegUtil::ImportRawFile(File("set.REG"), kRoot), 0u);
  EXPECT_EQ(Dump(kRoot), before);

  // The deepest keys come first and the root's record after all of them.
  const auto bytes = ReadBytes(File("set.REG"));
  RawRegistryRecord first{};
  std::memcpy(&first, bytes.data(), sizeof(first));
  EXPECT_EQ(first.dwMark, kRawKeyMark);
  // The path follows the 20 header bytes without a terminator, so its end comes from dwKeyLength:
  // 19 characters for the root, 55 for the long name with its separator, 7 and 8 for the last two
  // parts, 89 in all.
  const std::string firstPath(reinterpret_cast<const char*>(bytes.data()) + 20, first.dwKeyLength);
  EXPECT_EQ(firstPath, std::string(kRoot) + "\\" + std::string(54, 'k') + "\\Deeper\\Deepest");
}

// Builds raw files record by record.
struct RawFile {
  std::vector<BYTE> bytes;
  // The default length stands for the real size of the path; passing another one makes a header
  // that lies about it.
  RawFile& Key(std::string_view path, DWORD length = 0xFFFFFFFF) {
    Words({kRawKeyMark, length == 0xFFFFFFFF ? static_cast<DWORD>(path.size()) : length, 0, 0, 0});
    bytes.insert(bytes.end(), path.begin(), path.end());
    return *this;
  }
  // The header carries the type, then the lengths of name and data, which follow without
  // terminators. As with Key, a given dataLength replaces the true one.
  RawFile& Value(std::string_view name, std::string_view data, DWORD type = 3,
                 DWORD dataLength = 0xFFFFFFFF) {
    Words({kRawValueMark, 0, type, static_cast<DWORD>(name.size()),
           dataLength == 0xFFFFFFFF ? static_cast<DWORD>(data.size()) : dataLength});
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }
  // Writes the low byte first, so 0x12345678 becomes 78 56 34 12.
  RawFile& Words(std::initializer_list<DWORD> words) {
    for (DWORD w : words) {
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(w >> (8 * i)));
    }
    return *this;
  }
};

TEST_F(RegUtilTest, ImportRefusesFilesThatLieOrReachOutside) {
  const std::string inside = std::string(kRoot) + "\\Sub";
  struct Case {
    const char* what;
    RawFile file;
    DWORD result;
  };
  // 110 covers broken structure and paths outside the tree, 1013 a path inside it with a name of
  // 300 characters. The root with X appended shows that a matching prefix is not enough: a
  // separator must follow. The length 0xFFFFFFF0 is there for wrapping sums: the value's name
  // starts at byte 63, and 63 + 1 + 0xFFFFFFF0 in 32 bits gives 48, which would seem to lie inside
  // the 67-byte file.
  const Case cases[] = {
      {"unknown first word", RawFile().Words({0x12345678, 0, 0, 0, 0}), 110},
      {"torn header", RawFile().Key(inside).Words({kRawValueMark}), 110},
      {"key longer than the file", RawFile().Key(inside, 4000), 110},
      {"empty key path", RawFile().Key("", 0), 110},
      {"data longer than the file", RawFile().Key(inside).Value("v", "abc", 3, 0x7FFFFFFF), 110},
      {"name and data past the end together",
       RawFile().Key(inside).Value("v", "abc", 3, 0xFFFFFFF0), 110},
      {"value before any key", RawFile().Value("v", "abc"), 110},
      {"key outside the tree", RawFile().Key("SOFTWARE\\Other"), 110},
      {"key beside the tree", RawFile().Key(std::string(kRoot) + "X"), 110},
      {"empty component", RawFile().Key(std::string(kRoot) + "\\\\x"), 110},
      {"key name too long", RawFile().Key(std::string(kRoot) + "\\" + std::string(300, 'n')), 1013},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(File("bad.REG"), c.file.bytes);
    EXPECT_EQ(CRegUtil::ImportRawFile(File("bad.REG"), kRoot), c.result);
    // Checked after each case, since a refusal that came only after the key was created would
    // still have reached outside the tree.
    EXPECT_FALSE(Exists("SOFTWARE\\Other"));
  }
  // 2 is the Windows code for a file that was not found.
  EXPECT_EQ(CRegUtil::ImportRawFile(File("missing.REG"), kRoot), 2u);
}

TEST_F(RegUtilTest, ImportTakesEmptyNamesAndDataAndSkipsWhatTheFilterSkips) {
  const std::string a = std::string(kRoot) + "\\A";
  const std::string b = std::string(kRoot) + "\\B";
  RawFile file;
  file.Key(a).Value("", "x", 1).Value("empty", "").Key(b).Value("skipme", "1").Value("b", "2");
  WriteBytes(File("set.REG"), file.bytes);
  std::vector<std::string> seen;
  // The filter gets a key's full path with null data, or a value's name with its data. The data
  // pointer is not null even for the value without data, as "v:empty" below shows. A result other
  // than 0 skips the key, and the import still succeeds.
  const auto filter = [&](const char* text, const BYTE* data) -> DWORD {
    seen.push_back(std::string(data ? "v:" : "k:") + text);
    return data == nullptr && std::string_view(text) == b ? 1 : 0;
  };
  EXPECT_EQ(CRegUtil::ImportRawFile(File("set.REG"), kRoot, filter), 0u);
  // Nothing follows the key B: once a key is skipped, the filter is not asked about its values.
  EXPECT_EQ(seen, (std::vector<std::string>{"k:" + a, "v:", "v:empty", "k:" + b}));
  auto key = RegistryKey::open(RootKey::LocalMachine, std::string_view(a));
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->value(std::u16string_view(u"")));
  EXPECT_EQ(key->value(std::u16string_view(u"empty"))->data.size(), 0u);
  // Looked up in A, the key before the skipped one, where B's values would land if the import went
  // on writing to the last key it had opened.
  EXPECT_FALSE(key->value(std::u16string_view(u"skipme"))) << "a skipped key's values are skipped";
  EXPECT_FALSE(Exists(b));
}

TEST_F(RegUtilTest, DeleteCopyAndMoveWholeTrees) {
  FillTree();
  const std::string before = Dump(kRoot);
  ASSERT_TRUE(CRegUtil::CopyKey("SOFTWARE\\Test", "Store", "SOFTWARE\\Test", "Copy"));
  EXPECT_EQ(Dump("SOFTWARE\\Test\\Copy"), before);
  // Registry names ignore case, so old and new name mean the same key; copying to the new name and
  // then deleting the old one would lose the tree.
  ASSERT_TRUE(CRegUtil::MoveKey("SOFTWARE\\Test", "Copy", "COPY"));
  EXPECT_EQ(Dump("SOFTWARE\\Test\\COPY"), before) << "a change of case keeps the tree";
  auto parent = RegistryKey::open(RootKey::LocalMachine, std::string_view("SOFTWARE\\Test"));
  EXPECT_EQ(parent->subkeyName(0).valueOr(u""), u"COPY");

  EXPECT_TRUE(CRegUtil::DeleteRegistryKey("SOFTWARE\\Test", "COPY"));
  EXPECT_FALSE(Exists("SOFTWARE\\Test\\COPY"));
  // Deleting a key that is not there counts as success, while a missing parent is a failure.
  EXPECT_TRUE(CRegUtil::DeleteRegistryKey("SOFTWARE\\Test", "NeverThere"));
  EXPECT_FALSE(CRegUtil::DeleteRegistryKey("SOFTWARE\\NoParent", "x"));
  EXPECT_FALSE(CRegUtil::CopyKey("SOFTWARE\\Test", "NeverThere", "SOFTWARE\\Test", "T"));
  // The source tree is unchanged after all the copying, moving and deleting beside it.
  EXPECT_EQ(Dump(kRoot), before);
}

TEST_F(RegUtilTest, HeldKeyReadsLeaveDefinedContentsOnFailure) {
  CRegUtil reg;
  ASSERT_TRUE(reg.CreateKey({}, kRoot));
  ASSERT_TRUE(reg.WriteKey("Word", 0x12345678));
  // The last argument is the number of characters allowed: the five of "hello" just fit, the six
  // of "hello!" do not.
  ASSERT_TRUE(reg.WriteStringW(u"Text", u"hello", 5));
  EXPECT_FALSE(reg.WriteStringW(u"Long", u"hello!", 5)) << "the text must fit its size";
  WORD word = 0;
  // Takes the low 16 bits of the stored DWORD, 0x5678 of 0x12345678.
  EXPECT_TRUE(reg.ReadKeyWord("Word", &word));
  EXPECT_EQ(word, 0x5678);
  DWORD flag = 9;
  // Any value other than 0 reads as 1, not as the stored number.
  EXPECT_TRUE(reg.ReadKeyBool("Word", &flag));
  EXPECT_EQ(flag, 1u);
  flag = 9;
  // A failed ReadKeyBool leaves the caller's value alone, so a default set beforehand stands;
  // ReadKey below sets its number to 0 instead.
  EXPECT_FALSE(reg.ReadKeyBool("Missing", &flag));
  EXPECT_EQ(flag, 9u);
  DWORD number = 5;
  EXPECT_FALSE(reg.ReadKey("Missing", &number));
  EXPECT_EQ(number, 0u);
  WCHAR text[8] = {u'x'};
  EXPECT_TRUE(reg.ReadStringW(u"Text", text, 8));
  EXPECT_EQ(std::u16string_view(text), u"hello");
  // The buffer still holds "hello" from the read before, so the empty text shows that the failed
  // call cleared it.
  EXPECT_FALSE(reg.ReadStringW(u"Missing", text, 8));
  EXPECT_EQ(text[0], 0);
  BYTE buffer[4] = {1, 2, 3, 4};
  DWORD size = sizeof(buffer);
  DWORD type = 0;
  EXPECT_FALSE(reg.ReadKey("Missing", &type, buffer, &size));
  // Even the last byte is cleared, so the failed read wiped the buffer and not just its start.
  EXPECT_EQ(buffer[3], 0);
  EXPECT_FALSE(reg.OpenKey(kRoot, "otherhost")) << "no remote registry without a connector";
  // The local host's name, with leading backslashes, is accepted without a connector.
  EXPECT_TRUE(reg.OpenKey(kRoot, "\\\\localhost"));
}

}  // namespace
}  // namespace vg::infohub
