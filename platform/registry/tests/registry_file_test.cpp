// Registry editor text: the export form, exact round trips and rejected input.
#include "platform/registry/registry_file.h"

#include <pthread.h>
#include <sqlite3.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/core/text.h"
#include "platform/registry/key_names.h"
#include "testing/host_root.h"

namespace vg::platform {
namespace {

// Checks the registry's text form against the store it is read from and written to. Keys are made
// through RegistryKey in a temporary host root, and the round-trip tests export them, delete the
// tree, import the text again and compare. Rejected input must give a result code and a line
// number and leave the store as it was. One test writes rows with SQLite instead, to get a tree
// deeper than the key calls allow. The helpers build byte data, flatten a key tree into strings
// and make deep paths.
std::vector<BYTE> bytes(std::initializer_list<int> list) {
  std::vector<BYTE> out;
  for (int b : list) out.push_back(static_cast<BYTE>(b));
  return out;
}

// Every value of a key tree, for byte-exact comparison.
std::vector<std::string> snapshot(const RegistryKey& key, const std::string& path = "") {
  // Values come first and subkeys after them, both in enumeration order, so comparing two
  // snapshots also compares the order. The data is copied by length, which keeps zero bytes inside
  // it.
  std::vector<std::string> out;
  for (DWORD i = 0;; ++i) {
    auto entry = key.valueAt(i);
    if (!entry.ok()) break;
    out.push_back(path + "|" + toUtf8(entry->name) + "|" + std::to_string(entry->type) + "|" +
                  std::string(entry->data.begin(), entry->data.end()));
  }
  for (DWORD i = 0;; ++i) {
    auto name = key.subkeyName(i);
    if (!name.ok()) break;
    // The subkey gets a line of its own, so a key without values or subkeys still shows up in the
    // comparison.
    out.push_back(path + "\\" + toUtf8(*name));
    auto sub = snapshot(*key.openSubkey(*name), path + "\\" + toUtf8(*name));
    out.insert(out.end(), sub.begin(), sub.end());
  }
  return out;
}

// "\k" `levels` times.
std::u16string deep(std::size_t levels) {
  // The leading backslash lets the result be appended straight to a key name: deep(2) is "\k\k",
  // and deep(0) is empty.
  std::u16string path;
  for (std::size_t i = 0; i < levels; ++i) path += u"\\k";
  return path;
}

class RegistryFileTest : public ::testing::Test {
 protected:
  // As a fixture member it is built before the test body runs and outlives the key handles local
  // to that body.
  testing::TempHostRoot root;
};

TEST_F(RegistryFileTest, ExportsTheEditorForm) {
  auto key = RegistryKey::create(RootKey::LocalMachine, u"SOFTWARE\\V")->key;
  // The empty name is the key's default value, which the text writes as "@" without quotes.
  ASSERT_TRUE(key.setString(u"", u"default").ok());
  ASSERT_TRUE(key.setString(u"Home \"dir\"", u"C:\\Vigilor").ok());
  ASSERT_TRUE(key.setDword(u"XwLanguage", 0x1A).ok());
  // A string type other than kRegSz is written as raw bytes. "%A%" and its terminator are four
  // UTF-16 units, so eight bytes, low byte first.
  ASSERT_TRUE(key.setString(u"Path", u"%A%", kRegExpandSz).ok());
  // Six bytes come out: two for "a", two for its terminator and two more that end the list.
  ASSERT_TRUE(key.setMultiString(u"List", {u"a"}).ok());
  ASSERT_TRUE(key.setQword(u"Q", 1).ok());
  const auto record = bytes({1, 2, 3});
  ASSERT_TRUE(key.setBinary(u"Rec", record).ok());
  // A key without values still gets its bracketed line, otherwise an import could not bring it
  // back.
  ASSERT_TRUE(key.createSubkey(u"Engine").ok());

  // The short root name is written out in full, while the rest of the path keeps the caller's
  // spelling: "software\v", not the stored "SOFTWARE\V".
  auto text = exportRegistryText(u"HKLM\\software\\v");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(toUtf8(*text),
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\software\\v]\r\n"
            "@=\"default\"\r\n"
            "\"Home \\\"dir\\\"\"=\"C:\\\\Vigilor\"\r\n"
            "\"XwLanguage\"=dword:0000001a\r\n"
            "\"Path\"=hex(2):25,00,41,00,25,00,00,00\r\n"
            "\"List\"=hex(7):61,00,00,00,00,00\r\n"
            "\"Q\"=hex(b):01,00,00,00,00,00,00,00\r\n"
            "\"Rec\"=hex:01,02,03\r\n"
            "\r\n"
            "[HKEY_LOCAL_MACHINE\\software\\v\\Engine]\r\n"
            "\r\n");
  // A known root with a missing key and an unknown root name are told apart by their codes.
  EXPECT_EQ(exportRegistryText(u"HKLM\\SOFTWARE\\Missing").code(), err::kFileNotFound);
  EXPECT_EQ(exportRegistryText(u"HKEY_NOWHERE\\X").code(), err::kInvalidParameter);
}

TEST_F(RegistryFileTest, RoundTripIsByteExact) {
  auto key = RegistryKey::create(RootKey::LocalMachine, u"SOFTWARE\\NorvaleSoft\\Vigilor")->key;
  std::vector<BYTE> longRecord(1688);
  // The pattern wraps at 256, so byte 37 is 259 - 256 = 3. As 7 is odd, any 256 bytes in a row
  // hold each byte value once.
  for (std::size_t i = 0; i < longRecord.size(); ++i) longRecord[i] = static_cast<BYTE>(i * 7);
  struct Case {
    std::u16string name;
    DWORD type;
    std::vector<BYTE> data;
  };
  // Many of these values break the rules of their own type: strings without a terminator, with an
  // odd byte count or with zeros inside, and a three-byte dword. A quoted string or a dword number
  // could not carry them exactly, so they show whether the export keeps the bytes rather than the
  // meaning.
  const Case cases[] = {
      {u"RealTimeScanCfg", kRegBinary, longRecord},
      {u"Empty", kRegBinary, {}},
      {u"NoTerminator", kRegSz, bytes({'a', 0, 'b', 0})},
      {u"OddLength", kRegSz, bytes({'a', 0, 'b'})},
      {u"InnerZero", kRegSz, bytes({'a', 0, 0, 0, 'b', 0, 0, 0})},
      {u"Lines", kRegSz, bytes({'a', 0, '\n', 0, 0, 0})},
      {u"LoneSurrogate", kRegSz, bytes({0x00, 0xD8, 0, 0})},
      {u"EmptyString", kRegSz, bytes({0, 0})},
      {u"ShortDword", kRegDword, bytes({1, 2, 3})},
      {u"Big", kRegDwordBigEndian, bytes({0, 0, 0, 1})},
      {u"None", kRegNone, {}},
      {u"Odd type", 0x12345678, bytes({9})},
      {u"name with \\ and \" and = and ]", kRegSz, bytes({'x', 0, 0, 0})},
      {u"\u4e2d\u6587", kRegSz, bytes({0x2d, 0x4e, 0x3d, 0xd8, 0x00, 0xde, 0, 0})},
  };
  // setValue stores the bytes as given. The typed setters would add terminators and hide the odd
  // cases.
  for (const auto& c : cases) {
    ASSERT_TRUE(
        key.setValue(c.name, c.type, c.data.data(), static_cast<DWORD>(c.data.size())).ok());
  }
  // The missing parents are made on the way, so A has neither a value nor a default, B gets one
  // below, and C stays empty.
  ASSERT_TRUE(key.createSubkey(u"A\\B\\C").ok());
  ASSERT_TRUE(key.openSubkey(u"A\\B")->setDword(u"Deep", 5).ok());
  // The bracket inside the name must not be taken for the end of the key line.
  ASSERT_TRUE(key.createSubkey(u"Z [x]").ok());
  const auto before = snapshot(key);

  const auto file = root.path() / "backup.reg";
  ASSERT_TRUE(exportRegistryFile(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\NorvaleSoft\\Vigilor", file).ok());
  auto firstText = exportRegistryText(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\NorvaleSoft\\Vigilor");
  // The parent goes too, so the import has to make the whole path again. The handle in key is dead
  // from here on, which is why the result is opened anew.
  ASSERT_TRUE(RegistryKey::root(RootKey::LocalMachine).deleteTree(u"SOFTWARE\\NorvaleSoft").ok());

  ImportProblem problem;
  ASSERT_TRUE(importRegistryFile(file, &problem).ok()) << problem.line << " " << problem.reason;
  auto restored = RegistryKey::open(RootKey::LocalMachine, u"SOFTWARE\\NorvaleSoft\\Vigilor");
  ASSERT_TRUE(restored.ok());
  EXPECT_EQ(snapshot(*restored), before);
  // Exporting again must give the same text, which also covers the order of keys and values.
  EXPECT_EQ(*exportRegistryText(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\NorvaleSoft\\Vigilor"), *firstText);
}

TEST_F(RegistryFileTest, ImportAppliesDeletionsAndReadsUtf8) {
  auto key = RegistryKey::create(RootKey::LocalMachine, u"SOFTWARE\\V")->key;
  ASSERT_TRUE(key.setDword(u"Gone", 1).ok());
  ASSERT_TRUE(key.createSubkey(u"Old\\Deeper").ok());
  // A minus after the bracket deletes a key with what is below it, and a minus as the data deletes
  // one value. Deleting NeverWas, which does not exist, is no failure. A backslash at a line's end
  // continues the hex list, and blanks between bytes are skipped, so three lines give the four
  // bytes 1 to 4.
  const std::u16string text =
      u"\uFEFFWindows Registry Editor Version 5.00\n"
      u"; a comment\n"
      u"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\V\\Old]\n"
      u"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\V\\NeverWas]\n"
      u"[hklm\\SOFTWARE\\V]\n"
      u"\"Gone\"=-\n"
      u"\"Bin\"=hex:01, 02,\\\n"
      u"   03,\\\n"
      u"  04\n"
      u"@=\"d\"\n"
      u"\"Dw\"=dword:ffffffff\n";
  ASSERT_TRUE(importRegistryText(text).ok());
  // The handle in key still works because V itself was not deleted.
  EXPECT_EQ(key.openSubkey(u"Old").code(), err::kFileNotFound);
  EXPECT_EQ(key.value(u"Gone").code(), err::kFileNotFound);
  EXPECT_EQ(key.value(u"Bin")->data, bytes({1, 2, 3, 4}));
  EXPECT_EQ(key.stringValue(u"").valueOr(u""), u"d");
  EXPECT_EQ(key.dwordValue(u"Dw").valueOr(0), 0xFFFFFFFFu);
}

TEST_F(RegistryFileTest, MalformedTextChangesNothing) {
  // The line is counted from 1 and names the place where the import must report the problem.
  struct Case {
    std::u16string text;
    DWORD code;
    std::size_t line;
  };
  const std::u16string header = u"Windows Registry Editor Version 5.00\r\n";
  // A wrong or missing header is kBadFormat, and trouble after a good header is kInvalidData. The
  // nine digits of 123456789 are too many for a dword. In the deep case X and 512 levels below it
  // make 513, one over the limit.
  const Case cases[] = {
      {u"REGEDIT5\r\n[HKEY_LOCAL_MACHINE\\X]\r\n", err::kBadFormat, 1},
      {u"", err::kBadFormat, 1},
      {header + u"\"v\"=dword:1\r\n", err::kInvalidData, 2},  // a value before any key
      {header + u"[HKEY_LOCAL_MACHINE\\X]\r\n\"v\"=dword:123456789\r\n", err::kInvalidData, 3},
      {header + u"[HKEY_LOCAL_MACHINE\\X]\r\n\"v\"=hex:1,zz\r\n", err::kInvalidData, 3},
      {header + u"[HKEY_LOCAL_MACHINE\\X]\r\n\"v\"=hex:01,\\", err::kInvalidData, 3},
      {header + u"[HKEY_LOCAL_MACHINE\\X]\r\n\"v=\"x\"\r\n", err::kInvalidData, 3},
      {header + u"[HKEY_LOCAL_MACHINE\\X]\r\n\"v\"=\"x\r\n", err::kInvalidData, 3},
      {header + u"[HKEY_LOCAL_MACHINE\\X]\r\n\"v\"=text\r\n", err::kInvalidData, 3},
      {header + u"[HKEY_NOWHERE\\X]\r\n", err::kInvalidData, 2},
      {header + u"[-HKEY_LOCAL_MACHINE]\r\n", err::kInvalidData, 2},
      {header + u"[-HKEY_LOCAL_MACHINE\\X]\r\n\"v\"=dword:1\r\n", err::kInvalidData, 3},
      // Text after a key line's "]"; a bare CR would hide the value behind it.
      {header + u"[HKEY_LOCAL_MACHINE\\X] extra\r\n", err::kInvalidData, 2},
      {header + u"[HKEY_LOCAL_MACHINE\\X]\r\"v\"=\"x\"\r\n", err::kInvalidData, 2},
      {header + u"; note\r\"v\"=\"x\"\r\n", err::kInvalidData, 2},
      // Names and depth the store refuses fail the file before anything of it is written.
      {header + u"[HKEY_LOCAL_MACHINE\\X]\r\n\"v\"=dword:1\r\n[HKEY_LOCAL_MACHINE\\X\\" +
           std::u16string(256, u'k') + u"]\r\n",
       err::kInvalidData, 4},
      {header + u"[HKEY_LOCAL_MACHINE\\X]\r\n\"" + std::u16string(16384, u'n') + u"\"=dword:1\r\n",
       err::kInvalidData, 3},
      {header + u"[HKEY_LOCAL_MACHINE\\X]\r\n[HKEY_LOCAL_MACHINE\\X" + deep(512) + u"]\r\n",
       err::kInvalidData, 3},
  };
  for (const auto& c : cases) {
    ImportProblem problem;
    EXPECT_EQ(importRegistryText(c.text, &problem).code(), c.code) << toUtf8(c.text);
    EXPECT_EQ(problem.line, c.line) << toUtf8(c.text);
    EXPECT_FALSE(problem.reason.empty());
    // Several cases have a good line for X before the bad one, so X would exist if lines were
    // applied as they were read. The cases share one store, so a leftover X would also fail the
    // later ones.
    EXPECT_EQ(RegistryKey::open(RootKey::LocalMachine, u"X").code(), err::kFileNotFound)
        << toUtf8(c.text);
  }
  EXPECT_EQ(importRegistryFile(root.path() / "missing.reg").code(), err::kFileNotFound);

  // A UTF-16 file cut in the middle of a character.
  std::string cut = "\xFF\xFE";
  // Each unit goes out low byte first, to match the FF FE mark: "W" becomes 57 00.
  for (char16_t c : header + u"[HKEY_LOCAL_MACHINE\\X]\r\n") {
    cut.push_back(static_cast<char>(c & 0xFF));
    cut.push_back(static_cast<char>(c >> 8));
  }
  // Half a unit, which makes the number of bytes odd.
  cut.push_back('\x22');
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the import reads the file.
  std::ofstream(root.path() / "cut.reg", std::ios::binary) << cut;
  ImportProblem problem;
  EXPECT_EQ(importRegistryFile(root.path() / "cut.reg", &problem).code(), err::kInvalidData);
  // The reason must name the odd length, which shows that the import stopped there and not at a
  // parse error.
  EXPECT_NE(problem.reason.find("odd"), std::string::npos) << problem.reason;
  EXPECT_EQ(RegistryKey::open(RootKey::LocalMachine, u"X").code(), err::kFileNotFound);
}

TEST_F(RegistryFileTest, DeepestKeysRoundTrip) {
  // X and 511 levels below it make 512, exactly the limit.
  const std::u16string path = u"HKEY_LOCAL_MACHINE\\X" + deep(511);
  ASSERT_TRUE(importRegistryText(u"Windows Registry Editor Version 5.00\r\n[" + path +
                                 u"]\r\n\"v\"=dword:7\r\n")
                  .ok());
  auto text = exportRegistryText(u"HKEY_LOCAL_MACHINE\\X");
  ASSERT_TRUE(text.ok());
  ASSERT_TRUE(RegistryKey::root(RootKey::LocalMachine).deleteTree(u"X").ok());
  ASSERT_TRUE(importRegistryText(*text).ok());
  // Cuts off "HKEY_LOCAL_MACHINE\", which is 18 characters and a backslash.
  EXPECT_EQ(RegistryKey::open(RootKey::LocalMachine, path.substr(19))->dwordValue(u"v").valueOr(0),
            7u);
}

// A tree deeper than keys may be made now (a store written before the limit): the export walks
// it on a small stack, without a call per level.
TEST_F(RegistryFileTest, ExportNeedsNoStackPerLevel) {
  constexpr int kLevels = 3000;
  // Makes the store file and the row for X that the inserted chain hangs from.
  ASSERT_TRUE(RegistryKey::create(RootKey::LocalMachine, u"X").ok());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((root.path() / "data" / "registry.db").c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 60000);
  // Row i gets the id 1000000 + i and the row before it as parent: row 2 is 1000002 under 1000001.
  // Row 1 hangs from X, found by its folded name. The name is stored low byte first (6b 00 for
  // "k"), the fold in upper case and high byte first (00 4b for "K").
  const std::string insert =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(kLevels) +
      ") INSERT INTO keys(id, parent, name, fold) SELECT 1000000 + i, CASE i WHEN 1 THEN"
      " (SELECT id FROM keys WHERE parent = 1 AND fold = x'0058') ELSE 1000000 + i - 1 END,"
      " x'6b00', x'004b' FROM n";
  ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);

  struct Run {
    // Starts as a failure, so a thread that stored no result cannot pass for a good export.
    Expected<std::u16string> text = fail(err::kGenFailure);
  } run;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // 256 KB over 3000 levels is about 87 bytes a level, too little for a nested call at each one.
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* argument) -> void* {
                  static_cast<Run*>(argument)->text = exportRegistryText(u"HKEY_LOCAL_MACHINE\\X");
                  return nullptr;
                },
                &run),
            0);
  // The result may be read only after the join, and run must stay in scope until then because the
  // thread writes into it.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  ASSERT_TRUE(run.text.ok()) << run.text.code();
  // Finding the key line of the last level shows that the walk reached the bottom.
  const std::u16string deepest = u"[HKEY_LOCAL_MACHINE\\X" + deep(kLevels) + u"]\r\n";
  EXPECT_NE(run.text->find(deepest), std::u16string::npos);
}

}  // namespace
}  // namespace vg::platform
