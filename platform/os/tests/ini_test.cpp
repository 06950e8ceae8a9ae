// INI profile files: lookup rules, buffer forms, edits that keep the rest, and locked writes.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/core/error.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "testing/host_root.h"

// Exercises INI reads and writes on real files in a temporary folder. Many tests put one fixed
// sample on disk, call the read or write functions, then compare the returned values or the raw
// bytes left behind. The locking test works differently: it starts this same binary twice more
// with two environment variables set, and a namespace-scope initializer turns those copies into
// writers that exit before main. The parent writes to the same file meanwhile, waits for both
// copies, and then counts the keys. The spawning code reads environ to pass the parent's
// environment on.
extern char** environ;

namespace vg::platform::ini {
namespace {

// A file that cannot be opened gives an empty string, not a failure, so tests that care whether
// the file exists ask the file system separately.
std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class IniTest : public ::testing::Test {
 protected:
  // The temporary stream truncates the file and closes at the end of the statement, so the content
  // is on disk before the next call reads it.
  void put(std::string_view content) { std::ofstream(m_file, std::ios::binary) << content; }

  // Must stay declared before m_file, whose initializer calls m_root.path(); members are
  // initialized in declaration order.
  testing::TempHostRoot m_root;
  std::filesystem::path m_file = m_root.path() / "ADMIN.INI";
};

// The oddities are deliberate: Dup and dup differ in case alone, a second [adminserver] repeats
// the first section, and the blank line before [UI] shows where a new key is inserted. Changing an
// entry shifts the counts and byte comparisons in the tests below.
constexpr std::string_view kSample =
    "; console settings\r\n"
    "[ADMINServer]\r\n"
    "  VigilorRefreshPeriod = 7  \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Half=\"open\r\n"
    "Empty=\r\n"
    "Hex=0x1F\r\n"
    "Neg=-12abc\r\n"
    "Word=abc\r\n"
    "Dup=first\r\n"
    "dup=second\r\n"
    "\r\n"
    "[UI]\r\n"
    "DomainDistinguishName=1\r\n"
    "[adminserver]\r\n"
    "Later=ignored\r\n";

TEST_F(IniTest, ReadsWithProfileRules) {
  put(kSample);
  struct Case {
    std::string_view section;
    std::string_view key;
    std::string_view expected;
  };
  const Case cases[] = {
      {"ADMINServer", "VigilorRefreshPeriod", "7"},  // names and values trimmed
      {"adminSERVER", "vigilorrefreshperiod", "7"},  // names compare without case
      {"ADMINServer", "Quoted", "  spaced  "},       // matching quotes removed, inside kept
      {"ADMINServer", "Single", "x"},
      {"ADMINServer", "Half", "\"open"},
      {"ADMINServer", "Empty", ""},
      {"ADMINServer", "Dup", "first"},      // the first key wins
      {"ADMINServer", "Later", "default"},  // the first section wins
      {"ADMINServer", "Missing", "default"},
      {"NoSuch", "Key", "default"},
      {"UI", "DomainDistinguishName", "1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(readString(m_file, c.section, c.key, "default"), c.expected) << c.key;
  // A missing file is no error for a reader; it gives the default, just as a missing key does.
  EXPECT_EQ(readString(m_root.path() / "absent.ini", "A", "B", "dflt"), "dflt");
  EXPECT_EQ(readString(m_file, u"adminserver", u"Word", u""), u"abc");
}

TEST_F(IniTest, ReadsIntegersLikeProfiles) {
  put(kSample);
  struct Case {
    std::string_view key;
    int expected;
  };
  // The number ends at the first character that does not fit: 0x1F is 16 + 15 = 31 and -12abc is
  // -12. Text without a leading number gives 0, while an empty or missing value gives the default,
  // -1 here.
  const Case cases[] = {
      {"VigilorRefreshPeriod", 7},
      {"Hex", 31},
      {"Neg", -12},
      {"Word", 0},
      {"Empty", -1},
      {"Missing", -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(readInt(m_file, "ADMINServer", c.key, -1), c.expected) << c.key;
  EXPECT_EQ(readInt(m_file, u"UI", u"DomainDistinguishName", 0), 1);
}

TEST_F(IniTest, BufferFormsReturnProfileCounts) {
  put(kSample);
  char buffer[8];
  EXPECT_EQ(getString(m_file, "UI", "DomainDistinguishName", "", buffer), 1u);
  EXPECT_STREQ(buffer, "1");
  // The value is 10 characters long and the buffer holds 8, so 7 are copied and the terminator
  // takes the last place.
  EXPECT_EQ(getString(m_file, "ADMINServer", "Quoted", "", buffer), 7u);  // cut: size − 1
  EXPECT_EQ(std::string(buffer), "  space");
  EXPECT_EQ(getString(m_file, "UI", "Missing", "dflt   ", buffer),
            4u);  // default without trailing blanks
  EXPECT_STREQ(buffer, "dflt");
  EXPECT_EQ(getString(m_file, "UI", "Missing", "", std::span<char>()), 0u);

  char names[64];
  // The names form a list, each ended by a NUL, with one more NUL closing it. The count leaves out
  // that closing NUL: 12 + 3 + 12 = 27, hence the comparison of n + 1 = 28 bytes. The repeated
  // section is listed too, although lookups stop at the first copy.
  const DWORD n = getString(m_file, std::nullopt, std::nullopt, "", names);
  EXPECT_EQ(std::string(names, n + 1), std::string("ADMINServer\0UI\0adminserver\0\0", 28));
  char shortList[10];
  // A cut list still needs both closing NULs, so 10 bytes leave room for 8 characters of names.
  EXPECT_EQ(getString(m_file, std::nullopt, std::nullopt, "", shortList), 8u);  // cut: size − 2
  EXPECT_EQ(std::string(shortList, 10), std::string("ADMINSer\0\0", 10));
  EXPECT_EQ(getString(m_file, "UI", std::nullopt, "", names), 22u);
  EXPECT_EQ(std::string(names, 23), std::string("DomainDistinguishName\0\0", 23));
  EXPECT_EQ(getString(m_file, "NoSuch", std::nullopt, "", names), 0u);
  EXPECT_EQ(names[0], '\0');
  EXPECT_EQ(names[1], '\0');

  // Exactly large enough for [UI]: 23 characters of text, the NUL ending the entry and the NUL
  // ending the list make 25.
  char section[25];
  EXPECT_EQ(getSection(m_file, "UI", section), 24u);
  EXPECT_EQ(std::string(section, 25), std::string("DomainDistinguishName=1\0\0", 25));
  EXPECT_EQ(getSection(m_file, "ADMINServer", section), 23u);  // does not fit: size − 2

  // Wide forms count UTF-16 units and keep surrogate pairs whole.
  ASSERT_TRUE(writeString(m_file, u"W", u"K", u"ab\U0001F600"));
  char16_t wide[4];
  // The value is 4 units, of which 3 would fit beside the terminator. The third is the first half
  // of a surrogate pair, so it is dropped: the count says 3 but the text is just "ab".
  EXPECT_EQ(getString(m_file, u"W", u"K", u"", wide), 3u);
  EXPECT_EQ(std::u16string(wide), u"ab");
  char16_t wideNames[8];
  EXPECT_EQ(getString(m_file, u"W", std::nullopt, u"", wideNames), 2u);
  EXPECT_EQ(std::u16string(wideNames, 3), std::u16string(u"K\0\0", 3));
}

TEST_F(IniTest, WritesKeepTheRestOfTheFile) {
  put(kSample);
  // The key keeps the spelling already in the file, but the line is written anew, so its
  // indentation and the blanks around the equals sign go.
  ASSERT_TRUE(writeString(m_file, "adminserver", "VIGILORREFRESHPERIOD", "10"));
  ASSERT_TRUE(writeString(m_file, "ADMINServer", "NewKey", " v "));
  ASSERT_TRUE(writeString(m_file, "UI", "Word", std::nullopt));  // absent key: nothing to do
  ASSERT_TRUE(writeString(m_file, "ADMINServer", "Word", std::nullopt));
  ASSERT_TRUE(writeString(m_file, "New Section", "A", "1"));
  const std::string text = slurp(m_file);
  EXPECT_NE(text.find("; console settings\r\n[ADMINServer]\r\nVigilorRefreshPeriod=10\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("dup=second\r\nNewKey=v\r\n\r\n[UI]"), std::string::npos)
      << text;  // after the last entry
  EXPECT_EQ(text.find("Word="), std::string::npos);
  EXPECT_NE(text.find("[New Section]\r\nA=1\r\n"), std::string::npos);
  EXPECT_EQ(readString(m_file, "ADMINServer", "vigilorrefreshperiod", ""), "10");

  // A null key deletes the section, every copy of it.
  ASSERT_TRUE(writeString(m_file, "ADMINSERVER", std::nullopt, std::nullopt));
  // Both the first section and its later copy in another case must be gone; removing just the
  // first would let Later come into force.
  EXPECT_EQ(sectionNames(m_file), (std::vector<std::string>{"UI", "New Section"}));
  EXPECT_EQ(keyNames(m_file, "ui"), (std::vector<std::string>{"DomainDistinguishName"}));
}

TEST_F(IniTest, SeveralKeysWrittenAtOnceLeaveTheFileOfSingleWrites) {
  // New1 comes twice, so the second value must replace the line the first one added. The other
  // entries mix replaced keys, appended keys, an empty value and values that need trimming.
  const std::vector<Entry> entries = {{"vigilorrefreshperiod", "9"}, {"New1", " a "},
                                      {"Quoted", ""},          {"DUP", "third"},
                                      {"New2", "b"},                  {"New1", "c"}};
  const auto single = m_root.path() / "single.ini";
  std::ofstream(single, std::ios::binary) << kSample;
  for (const auto& entry : entries)
    ASSERT_TRUE(writeString(single, "AdminServer", entry.key, entry.value));
  put(kSample);
  ASSERT_TRUE(writeKeys(m_file, "AdminServer", entries));
  // Comparing whole files also pins down the order of the appended keys and the line endings,
  // which reading the values back would not show.
  EXPECT_EQ(slurp(m_file), slurp(single));
  ASSERT_TRUE(writeKeys(m_file, "Fresh", std::vector<Entry>{{"K0", "x"}, {"K1", ""}}));
  EXPECT_NE(slurp(m_file).find("Later=ignored\r\n[Fresh]\r\nK0=x\r\nK1=\r\n"),
            std::string::npos);

  // One bad entry refuses them all; nothing to write creates no file.
  const std::string before = slurp(m_file);
  // The valid A=1 comes before the bad key, so the unchanged file below shows that entries are
  // checked before anything is written.
  EXPECT_EQ(writeKeys(m_file, "UI", std::vector<Entry>{{"A", "1"}, {"B=", "2"}}).code(),
            err::kInvalidParameter);
  EXPECT_EQ(writeKeys(m_file, "UI", std::vector<Entry>{{"A", "1\nC=3"}}).code(),
            err::kInvalidParameter);
  EXPECT_EQ(slurp(m_file), before);
  ASSERT_TRUE(writeKeys(m_root.path() / "none.ini", "S", {}));
  EXPECT_FALSE(std::filesystem::exists(m_root.path() / "none.ini"));
}

TEST_F(IniTest, SectionValuesReadAsSingleReadsGiveThem) {
  put(kSample);
  const auto values = readValues(m_file, "adminserver");
  // The section has ten lines, but dup repeats Dup, so nine entries remain, each with the value a
  // single read would find.
  ASSERT_EQ(values.size(), 9u);
  for (const auto& entry : values)
    EXPECT_EQ(entry.value, readString(m_file, "ADMINServer", entry.key, "?")) << entry.key;
  EXPECT_EQ(values[1].value, "  spaced  ");
  EXPECT_EQ(values[8].key, "Dup");
  EXPECT_EQ(values[8].value, "first");
  EXPECT_TRUE(readValues(m_file, "Missing").empty());
}

TEST_F(IniTest, CreatesFilesAndRefusesForgedLines) {
  const auto file = m_root.path() / "new.ini";
  ASSERT_TRUE(writeString(file, "S", "K", std::nullopt));  // deleting from a missing file
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_TRUE(writeString(file, u"S\u00e9", u"Cl\u00e9", u"\u00e9t\u00e9"));
  // A new file gets plain LF line ends and UTF-8 text, even when the wide form wrote it.
  EXPECT_EQ(slurp(file), "[S\xc3\xa9]\nCl\xc3\xa9=\xc3\xa9t\xc3\xa9\n");
  // Names compare without case beyond ASCII too: the capital É finds the é in the file.
  EXPECT_EQ(readString(file, u"S\u00c9", u"CL\u00c9", u""), u"\u00e9t\u00e9");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  ::chmod(file.c_str(), 0600);
  ASSERT_TRUE(writeString(file, "S", "K2", "v"));
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);  // a rewrite keeps the permissions

  const std::string before = slurp(file);
  struct Bad {
    std::string_view section;
    std::optional<std::string_view> key;
    std::optional<std::string_view> value;
  };
  // Each row would change the structure of the file if written as it is: a bracket or line break
  // in the section name ends the header early, a key starting with [ or ; reads back as a header
  // or comment, and a line break in a value adds a line of its own.
  const Bad bad[] = {
      {"", "K", "v"},       {"  ", "K", "v"},     {"A]B", "K", "v"}, {"S\n[X]", "K", "v"},
      {"S", "", "v"},       {"S", "K=1", "v"},    {"S", "[X]", "v"}, {"S", ";c", "v"},
      {"S", "K", "v\nX=1"}, {"S", "K", "v\rX=1"},
  };
  for (const auto& b : bad) {
    EXPECT_EQ(writeString(file, b.section, b.key, b.value).code(), err::kInvalidParameter)
        << b.section;
  }
  EXPECT_EQ(slurp(file), before);
  // Missing parent folders are reported, not created.
  EXPECT_EQ(writeString(m_root.path() / "no" / "such" / "dir.ini", "S", "K", "v").code(),
            err::kPathNotFound);
}

TEST_F(IniTest, WriteThroughSymbolicLinkKeepsTheLink) {
  const auto target = m_root.path() / "real.ini";
  const auto link = m_root.path() / "link.ini";
  put("[S]\nK=1\n");
  std::filesystem::rename(m_file, target);
  std::filesystem::create_symlink(target, link);
  // Putting a new file in place of the link's own path would leave a plain file there and the old
  // value in the target; the two checks below catch either.
  ASSERT_TRUE(writeString(link, "S", "K", "2"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readString(target, "S", "K", ""), "2");
}

// Child side of the cross-process test: this binary started with VG_INI_CHILD_FILE writes its own
// keys, one write at a time, and exits before any test runs.
constexpr int kWritesPerProcess = 60;

// Returns 0 in an ordinary run, where the variables are not set. In a writer it does not return:
// _Exit ends the process without running destructors or exit handlers, and status 1 tells the
// parent that a write failed.
int runWriterChildIfAsked() {
  const char* file = std::getenv("VG_INI_CHILD_FILE");
  const char* tag = std::getenv("VG_INI_CHILD_TAG");
  if (!file || !tag) return 0;
  for (int i = 0; i < kWritesPerProcess; ++i) {
    const std::string key = std::string(tag) + std::to_string(i);
    if (!writeString(file, "Shared", key, std::to_string(i * 7))) std::_Exit(1);
  }
  std::_Exit(0);
}
// The variable exists for its initializer, which runs before main and therefore before any test
// can start in a writer copy.
const int kWriterChild = runWriterChildIfAsked();

pid_t startWriter(const std::filesystem::path& file, const std::string& tag) {
  const std::string self = executablePath().string();
  std::vector<std::string> args = {self};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("VG_INI_CHILD_FILE=" + file.string());
  env.push_back("VG_INI_CHILD_TAG=" + tag);
  std::vector<char*> argv;
  // Pointers are taken once the string vectors are complete, since a later push_back could move
  // the strings and leave the pointers dangling. Both arrays must end in a null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns an error number instead of setting errno; the caller sees -1, which its
  // ASSERT_GT turns into a failure.
  if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

TEST(IniLockTest, ConcurrentProcessesLoseNoWrite) {
  const testing::TempHostRoot root;
  const auto file = root.path() / "VGNSOPT.DAT";
  const pid_t a = startWriter(file, "A");
  const pid_t b = startWriter(file, "B");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  // This process writes too, so three writers race on one file.
  for (int i = 0; i < kWritesPerProcess; ++i)
    ASSERT_TRUE(writeString(file, "Shared", "C" + std::to_string(i), "x"));
  int statusA = 0;
  int statusB = 0;
  // Both writers must have ended before the keys are counted, or the total could be read too
  // early.
  ASSERT_EQ(::waitpid(a, &statusA, 0), a);
  ASSERT_EQ(::waitpid(b, &statusB, 0), b);
  EXPECT_TRUE(WIFEXITED(statusA) && WEXITSTATUS(statusA) == 0);
  EXPECT_TRUE(WIFEXITED(statusB) && WEXITSTATUS(statusB) == 0);
  // Each process uses its own key prefix, so no write replaces another and 3 × 60 = 180 keys must
  // remain. A write based on stale content would drop somebody's key and lower the count.
  EXPECT_EQ(keyNames(file, "Shared").size(), 3u * kWritesPerProcess);
  for (int i = 0; i < kWritesPerProcess; ++i) {
    EXPECT_EQ(readInt(file, "Shared", "A" + std::to_string(i), -1), i * 7);
    EXPECT_EQ(readInt(file, "Shared", "B" + std::to_string(i), -1), i * 7);
  }
}

}  // namespace
}  // namespace vg::platform::ini
