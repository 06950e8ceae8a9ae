// EntUtil's state and helpers: start and stop with the login text, versions, time text, the
// character check, XML escaping read back by xmllint, unit copies and the export table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/entutil/library_state.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/sdk/ent_conf.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::agent {
namespace {

std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Enciphers the text with the build's own cryptext program. The line end it prints must go, or it
// would become part of the Entity.cfg value.
std::string cipherOf(const std::string& plain) {
  testing::RunOptions options;
  options.input = plain;
  const auto run = testing::runBuildProgram("cryptext", {"encrypt", "salted"}, options);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::string text = run.out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

class LibraryStateTest : public ::testing::Test {
 protected:
  void TearDown() override {
    mgmt::EN_closeConfigFile();
    EN_Logger_setLogFile(nullptr);
  }
  // Opens an Entity.cfg holding `content`, and a debug log at level 0.
  void open(const std::string& content) {
    // A test may call this several times, so the configuration opened before is closed first.
    mgmt::EN_closeConfigFile();
    const auto file = m_root.path() / "Entity.cfg";
    std::ofstream(file) << content;
    // A failed ASSERT leaves this helper only; the test that called it goes on.
    ASSERT_EQ(mgmt::EN_openConfigFile(file.c_str()), 0);
    EN_Logger_setLogFile((m_root.path() / "debug.log").c_str());
    EN_Logger_setLogLevel(kLogDebug);
  }
  std::string log() const { return readAll(m_root.path() / "debug.log"); }
  testing::TempHostRoot m_root;
};

TEST_F(LibraryStateTest, StartDecipheresTheLoginAndNeverLogsIt) {
  open("NOTHING=1\n");
  EXPECT_EQ(EN_Internal_Initial(), -1);  // no DM_Activate: no lock
  // The locks belong to the process and outlive a stop, so this holds only if no start has
  // succeeded earlier in the same process.
  EXPECT_EQ(entUtilLocks().dmHost, nullptr);
  EXPECT_NE(log().find("Cannot load conf item: DM_Activate"), std::string::npos);

  struct Case {
    std::string value;
    std::string login;
  };
  // The last character takes two bytes. The length in the log counts bytes: 12 and 2 make 14.
  const std::string secret = "agent-login-\xC3\xA9";
  const Case cases[] = {
      {cipherOf(secret), secret},
      {"plain text", ""},                                // not cipher text
      {"!CRYPT!" + std::string(1100, 'A'), ""},          // too long: refused, not cut
  };
  for (const Case& c : cases) {
    open("DM_Activate=" + c.value + "\n");
    // A value that can't be deciphered doesn't fail the start; it leaves the login text empty.
    EXPECT_EQ(EN_Internal_Initial(), 0);
    EXPECT_EQ(std::string(loginText()), c.login);
    const std::string text = log();
    // The log may show the length of the login, which is 0 for the two refused values, but not the
    // text.
    EXPECT_NE(text.find("[login token='***(len=" + std::to_string(c.login.size()) + ")']"),
              std::string::npos);
    // An empty text is found in any string, so the check makes sense only for a login that isn't
    // empty.
    if (!c.login.empty()) {
      EXPECT_EQ(text.find(c.login), std::string::npos);
    }
  }
  EXPECT_NE(log().find("DM_Activate is longer than 1023 characters"), std::string::npos);

  // Stop keeps the locks: a plug-in thread holding one keeps a valid lock.
  EntUtilLocks& locks = entUtilLocks();
  const mgmt::BQX_Handle host = locks.dmHost;
  ASSERT_NE(host, nullptr);
  ASSERT_NE(locks.version, nullptr);
  {
    // Stops the library while the version lock is held. The guard releases it after the stop,
    // which needs the lock to exist still.
    StateLock held(locks.version);
    EXPECT_EQ(EN_Internal_Deinitial(), 0);
  }
  EXPECT_EQ(locks.dmHost, host);
  EXPECT_EQ(EN_SetCurrVer("2.0", "5.80"), 0);
  EXPECT_EQ(EN_Internal_Initial(), 0);  // no new lock is made
  EXPECT_EQ(locks.dmHost, host);
}

TEST_F(LibraryStateTest, VersionTexts) {
  EXPECT_EQ(EN_SetCurrVer(nullptr, "1"), -1);
  ASSERT_EQ(EN_SetCurrVer("2.0", "5.80.1234567890"), 0);
  char menu[12] = {}, product[12] = {};
  int menuLength = 12, productLength = 12;
  // Success here is 12, not 0, so a caller must not test the result against zero.
  EXPECT_EQ(EN_GetCurrVer(menu, &menuLength, product, &productLength), 12);
  EXPECT_STREQ(menu, "2.0");
  EXPECT_STREQ(product, "5.80.123456");  // cut to 11
  EXPECT_EQ(productLength, 12);

  char small[10] = "untouched";
  // "2.0" would fit into ten bytes, yet the call refuses: it asks for 11 in both lengths, lowering
  // the product's from 12, and writes nothing to the menu buffer.
  menuLength = 10;
  productLength = 12;
  EXPECT_EQ(EN_GetCurrVer(small, &menuLength, product, &productLength), 11);
  EXPECT_EQ(menuLength, 11);
  EXPECT_EQ(productLength, 11);
  EXPECT_STREQ(small, "untouched");
}

TEST_F(LibraryStateTest, CurrentTimeAndCharacterCheck) {
  char text[80];
  // 80 bytes are demanded although the text itself has only 19 characters.
  int length = 79;
  EXPECT_EQ(EN_GetCurrentTime(text, &length), GLED_ERR_BUFFER_SIZE_TOO_SMALL);
  EXPECT_EQ(length, 80);
  EXPECT_EQ(EN_GetCurrentTime(nullptr, &length), GLED_ERR_INVALID_BUFFER);
  ASSERT_EQ(EN_GetCurrentTime(text, &length), 0);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << text;

  struct Case {
    const char* text;
    int result;
  };
  // Letters, digits, dots, blanks and hyphens pass; underscore, slash and bytes outside ASCII do
  // not.
  const Case cases[] = {{"5.80", 1}, {"5_80", 0}, {"a b-c.D9", 1}, {"x/y", 0}, {"\xC3\xA9", 0}};
  for (const Case& c : cases) {
    // The size passed is the whole 256 bytes, so the zeros after the text must not count as bad
    // characters.
    char buffer[256] = {};
    std::strcpy(buffer, c.text);
    EXPECT_EQ(EN_isValidString(buffer, sizeof buffer), c.result) << c.text;
  }
  // With length 0 no character is looked at, so even a slash passes.
  EXPECT_EQ(EN_isValidString("/", 0), 1);
}

TEST_F(LibraryStateTest, EscapedTextReadsBackFromAnAttribute) {
  // Each character is replaced once: the ampersands that the replacements bring in are not escaped
  // again.
  EXPECT_EQ(EN_escapeXMLText("<&\"\""), "&lt;&amp;&quot;&quot;");
  EXPECT_EQ(EN_escapeXMLText("plain"), "plain");
  EXPECT_EQ(EN_escapeXMLText(nullptr), "");
  const std::string inputs[] = {"a\"b'c&d<e>f", "caf\xC3\xA9 \xE2\x82\xAC", "''\"\"&&"};
  for (const std::string& input : inputs) {
    // xmllint undoes the escaping on its own, so the check doesn't rest on a matching unescape
    // function. The attribute is in double quotes, so a quote left unescaped would end it early.
    const auto file = m_root.path() / "attribute.xml";
    std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a v=\""
                        << EN_escapeXMLText(input.c_str()) << "\"/>";
    const auto run = testing::runProgram("xmllint", {"--xpath", "string(/a/@v)", file.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, input + "\n");  // xmllint ends its output with a line feed
  }
}

TEST_F(LibraryStateTest, UnitCopies) {
  // Six units for a limit of five: the limit doesn't count the terminating NUL.
  char16_t target[6];
  EXPECT_EQ(EN_copyUnits(u"abcdefgh", target, 5), 0);
  EXPECT_EQ(std::u16string(target), u"abcde");
  EXPECT_EQ(EN_copyUnits(u"ab", target, 5), 0);
  EXPECT_EQ(std::u16string(target), u"ab");
  // A null source fails but still empties the target, so the "ab" of the call before doesn't
  // survive.
  EXPECT_EQ(EN_copyUnits(nullptr, target, 5), -1);
  EXPECT_EQ(target[0], 0);
}

TEST(EntUtilExports, TheLibraryExportsExactlyTheReadyRows) {
  std::set<std::string> ready;
  std::stringstream names(VG_ENTUTIL_READY_EXPORTS);
  for (std::string name; std::getline(names, name, ',');) ready.insert(name);
  // The set would hide a name listed twice; the count shows it.
  EXPECT_EQ(ready.size(), 81u);
  const auto run = testing::runProgram(
      "nm", {"-D", "--defined-only", (testing::buildBinDir() / "libEntUtil.so").string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::set<std::string> exported;
  for (const std::string& line : testing::outputLines(run.out)) {
    // nm puts the name last on the line, after the address and the type.
    std::string name = line.substr(line.rfind(' ') + 1);
    name = name.substr(0, name.find('@'));  // the version node ("@@EntUtil")
    // The version node itself is listed as a symbol too and is not an export.
    if (name != "EntUtil") exported.insert(name);
  }
  // Equal sets catch both a ready function that isn't exported and a symbol that slipped out
  // unlisted.
  EXPECT_EQ(exported, ready);
  // Every exported name has its ordinal in the table.
  std::set<std::string> tableNames;
  for (const auto& entry : kEntUtilOrdinals) tableNames.insert(entry.name);
  for (const std::string& name : exported) EXPECT_TRUE(tableNames.count(name)) << name;
  // The table holds all 81 exported names and has 81 rows, so it has neither a duplicate nor a
  // name that isn't exported.
  EXPECT_EQ(std::size(kEntUtilOrdinals), 81u);
}

}  // namespace
}  // namespace vg::agent
