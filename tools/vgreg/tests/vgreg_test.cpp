// The vgreg program, run as a process: setting, showing, deleting, export and import.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/registry/registry_file.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::tools {
namespace {

using Run = testing::ProgramRun;

// Runs the built vgreg program as its own process and hands back its exit code and captured
// output. Values set here and read through platform::RegistryKey below therefore pass through the
// store shared by both processes, not through memory.
Run vgreg(const std::vector<std::string>& args) {
  return testing::runBuildProgram("vgreg", args);
}

// Each value goes through the tool twice, once to store it and once to print it, so a case checks
// buildData and showData together. The host root is declared first so that it outlives every tool
// run and every key opened in the test.
TEST(VgregTest, SetsShowsAndDeletesValues) {
  testing::TempHostRoot root;
  const std::string key = "HKLM\\SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion";
  struct Case {
    std::vector<std::string> set;
    std::string shown;
  };
  // The arguments after the key, and the exact line query must print for them. Numbers come back
  // in hex whatever base they were given in, so 258 is shown as 0x102. List items are joined by a
  // printed backslash and zero, and @ is shown as (Default).
  const Case cases[] = {
      {{"HomeDirectory", "REG_SZ", "C:\\Vigilor \xc3\xa9"},
       "    HomeDirectory    REG_SZ    C:\\Vigilor \xc3\xa9\n"},
      {{"XwLanguage", "REG_DWORD", "0x1f"}, "    XwLanguage    REG_DWORD    0x1f\n"},
      {{"Big", "REG_DWORD_BIG_ENDIAN", "258"}, "    Big    REG_DWORD_BIG_ENDIAN    0x102\n"},
      {{"Stamp", "REG_QWORD", "18446744073709551615"},
       "    Stamp    REG_QWORD    0xffffffffffffffff\n"},
      {{"List", "REG_MULTI_SZ", "a", "b c"}, "    List    REG_MULTI_SZ    a\\0b c\n"},
      {{"Rec", "REG_BINARY", "01,02,ff"}, "    Rec    REG_BINARY    0102ff\n"},
      {{"@", "REG_EXPAND_SZ", "%HOME%"}, "    (Default)    REG_EXPAND_SZ    %HOME%\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"set", key};
    args.insert(args.end(), c.set.begin(), c.set.end());
    ASSERT_EQ(vgreg(args).exitCode, 0) << c.set[0];
    auto shown = vgreg({"query", key, c.set[0]});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_EQ(shown.out, c.shown);
  }
  // Reads the numbers through the library as well, because a byte order mistake made both when
  // storing and when showing would cancel out in the tool's own output.
  auto stored = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                            "SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion");
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->dwordValue(u"XwLanguage").valueOr(0), 0x1Fu);
  EXPECT_EQ(stored->dwordValue(u"Big").valueOr(0), 258u);

  // The subkey is made in this process and must appear in the tool's listing, which begins with
  // the key exactly as it was typed.
  ASSERT_TRUE(stored->createSubkey(u"Engine").ok());
  auto listing = vgreg({"query", key});
  EXPECT_EQ(listing.exitCode, 0);
  EXPECT_EQ(listing.out.substr(0, key.size() + 1), key + "\n");
  EXPECT_NE(listing.out.find(key + "\\Engine\n"), std::string::npos);

  EXPECT_EQ(vgreg({"delete", key, "Rec"}).exitCode, 0);
  auto missing = vgreg({"query", key, "Rec"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("error 2"), std::string::npos);
  // Deleting the parent takes the whole tree with it, so the key used above can no longer be
  // opened.
  EXPECT_EQ(vgreg({"delete", "HKLM\\SOFTWARE"}).exitCode, 0);
  EXPECT_EQ(vgreg({"query", key}).exitCode, 1);

  // Bad usage in its various forms: no command, no key, an unknown root, a number with trailing
  // text, an unknown type, an odd count of hex digits, and a bare root to delete. All must exit
  // with 2, which keeps them apart from operations that failed with 1.
  for (const auto& bad :
       std::vector<std::vector<std::string>>{{},
                                             {"query"},
                                             {"query", "HKEY_NOWHERE\\X"},
                                             {"set", key, "v", "REG_DWORD", "12x"},
                                             {"set", key, "v", "REG_FOO", "1"},
                                             {"set", key, "v", "REG_BINARY", "123"},
                                             {"delete", "HKLM"}}) {
    EXPECT_EQ(vgreg(bad).exitCode, 2);
  }
}

TEST(VgregTest, ExportImportRoundTrip) {
  testing::TempHostRoot root;
  auto key =
      platform::RegistryKey::create(platform::RootKey::LocalMachine, u"SOFTWARE\\NorvaleSoft")->key;
  // A long binary value, so the round trip covers far more data than a short line of text holds.
  std::vector<BYTE> record(1640, 0xCC);
  ASSERT_TRUE(key.createSubkey(u"Vigilor\\CurrentVersion\\Engine")
                  ->key.setBinary(u"RealTimeScanCfg", record)
                  .ok());
  // The key can be opened here because creating the Engine subkey above also created the keys on
  // the way to it.
  ASSERT_TRUE(
      key.openSubkey(u"Vigilor\\CurrentVersion")->setString(u"HomeDirectory", u"C:\\V").ok());
  // Three bytes cannot be whole UTF-16 units, so this REG_SZ value has no exact form as a quoted
  // string. It must still come back byte for byte.
  const BYTE odd[3] = {'a', 0, 'b'};
  ASSERT_TRUE(key.setValue(u"Odd", platform::kRegSz, odd, 3).ok());
  auto before = platform::exportRegistryText(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\NorvaleSoft");
  ASSERT_TRUE(before.ok());

  const std::string file = (root.path() / "backup.reg").string();
  ASSERT_EQ(vgreg({"export", "HKEY_LOCAL_MACHINE\\SOFTWARE\\NorvaleSoft", file}).exitCode, 0);
  // Binary mode keeps the bytes as written, which the check of the two-byte mark depends on.
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");  // UTF-16LE like the registry editor writes

  // The tree is removed before the import, so whatever the second export finds must have come from
  // the file.
  ASSERT_EQ(vgreg({"delete", "HKEY_LOCAL_MACHINE\\SOFTWARE\\NorvaleSoft"}).exitCode, 0);
  ASSERT_EQ(vgreg({"import", file}).exitCode, 0);
  auto after = platform::exportRegistryText(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\NorvaleSoft");
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after, *before);
  // Compares the raw bytes too, since two equal exports would not reveal a value that both of them
  // render the same way.
  EXPECT_EQ(platform::RegistryKey::open(platform::RootKey::LocalMachine, u"SOFTWARE\\NorvaleSoft")
                ->value(u"Odd")
                ->data,
            std::vector<BYTE>(odd, odd + 3));

  std::ofstream(root.path() / "bad.reg")
      << "Windows Registry Editor Version 5.00\n[HKLM\\X]\n\"v\"=bogus\n";
  auto bad = vgreg({"import", (root.path() / "bad.reg").string()});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("line 3: malformed value data"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace vg::tools
