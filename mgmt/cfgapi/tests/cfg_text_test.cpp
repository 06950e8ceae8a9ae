// The KHV.cfg line rules: a table of lines, whole texts, rewrites.
#include "mgmt/cfgapi/cfg_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vg::mgmt::cfg {
namespace {

// Checks the rules for KHV.cfg on strings alone, without a file. Each row of the table goes
// through cutLineEnd and then parseCfgLine, and its key and value count only where isSetting is
// true. The other tests cover whole texts, the rewriting and appending of a key, and the keys and
// values that may be stored.
struct LineCase {
  const char* line;  // as read, line end included
  bool isSetting;
  const char* key;
  const char* value;
};

TEST(CfgText, LinesAreSplitByTheFileRules) {
  const LineCase cases[] = {
      {"Key=Value\r\n", true, "Key", "Value"},
      {"Key=Value\n", true, "Key", "Value"},
      {"Key=Value", true, "Key", "Value"},
      {"   Indented=1\n", true, "Indented", "1"},
      {"\tTabbed=1\n", true, "\tTabbed", "1"},  // only the space counts as leading blank
      {"Blank =x\n", true, "Blank ", "x"},
      {"Pad= x \n", true, "Pad", " x "},
      {"a=b=c\n", true, "a", "b=c"},
      {"=empty key\n", true, "", "empty key"},
      {"# comment=1\n", false, "", ""},
      {"  # indented comment=1\n", false, "", ""},
      {"no equals sign\n", false, "", ""},
      {"\r\n", false, "", ""},
      {"", false, "", ""},
      {"x=1\r\r\n", true, "x", "1\r"},  // only the last two characters are cleared
  };
  for (const LineCase& c : cases) {
    // All rows share the same checks, so the raw line is added to a failure message to tell them
    // apart.
    SCOPED_TRACE(c.line);
    const auto line = parseCfgLine(cutLineEnd(c.line));
    ASSERT_EQ(line.has_value(), c.isSetting);
    if (!line) continue;
    EXPECT_EQ(line->key, c.key);
    EXPECT_EQ(line->value, c.value);
  }
}

TEST(CfgText, WholeTextsReadOrFail) {
  std::vector<CfgEntry> entries;
  ASSERT_TRUE(parseCfgText("# head\r\nA=1\r\n\r\nB=2 \t\nC=3", entries));
  ASSERT_EQ(entries.size(), 3u);
  // Parsing keeps the blanks at the end; only fetchedValue takes them off.
  EXPECT_EQ(entries[1].value, "2 \t");
  EXPECT_EQ(fetchedValue(entries[1].value), "2");
  // A repeated key, even after indentation, makes the whole text unreadable.
  EXPECT_FALSE(parseCfgText("A=1\n  A=2\n", entries));
  // The failed parse also dropped the three entries of the first call, so no half-read text is
  // left behind.
  EXPECT_TRUE(entries.empty());
  // Exactly 1024 characters pass on either side of '='; one more fails the text.
  EXPECT_TRUE(parseCfgText(std::string(1024, 'k') + "=" + std::string(1024, 'v'), entries));
  EXPECT_FALSE(parseCfgText(std::string(1025, 'k') + "=v", entries));
  EXPECT_FALSE(parseCfgText("k=" + std::string(1025, 'v'), entries));
  // Long comments and lines without '=' are no keys.
  EXPECT_TRUE(parseCfgText("#" + std::string(5000, 'c') + "\n" + std::string(3000, 'x'), entries));
}

TEST(CfgText, RewriteReplacesOnlyTheKeyLine) {
  std::string out;
  ASSERT_TRUE(rewriteCfgText("#c\r\n  A=1\r\nB=2\nnoise", "A", "9", out));
  // The indented key is found and loses its indentation, CRLF becomes a bare line feed, and the
  // unended last line gains one.
  EXPECT_EQ(out, "#c\nA=9\nB=2\nnoise\n");
  EXPECT_EQ(appendCfgText("A=1\n", "N", "v"), "A=1\n\nN=v\n");
  // The line for A is fine, but a text that cannot be read as a whole is not rewritten.
  EXPECT_FALSE(rewriteCfgText(std::string(1025, 'k') + "=1\nA=1\n", "A", "2", out));
}

// A key is refused if its line would read back differently; a blank inside a key or '=' inside a
// value does no harm.
TEST(CfgText, StorableKeysAndValuesReadBackUnchanged) {
  EXPECT_TRUE(isStorableKey("HostID"));
  EXPECT_TRUE(isStorableKey("Key with inner blank"));
  for (const char* bad : {"a=b", "a\nb", "a\rb", " lead", "#hash"}) EXPECT_FALSE(isStorableKey(bad));
  EXPECT_FALSE(isStorableKey(std::string(1025, 'k')));
  EXPECT_TRUE(isStorableValue("a=b|c:80&"));
  EXPECT_FALSE(isStorableValue("1\nInjected=1"));
  EXPECT_FALSE(isStorableValue(std::string(1025, 'v')));
}

}  // namespace
}  // namespace vg::mgmt::cfg
