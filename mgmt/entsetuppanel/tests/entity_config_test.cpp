// Entity.cfg through the library's reader and writer: what each set leaves (checked by Python's
// configparser and by diff against the expected file), what a get finds, failures that leave the
// file whole, and several processes setting keys at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "mgmt/cfgapi/tests/test_files.h"
#include "mgmt/entsetuppanel/entsetuppanel.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::mgmt {
namespace {

namespace fs = std::filesystem;

using testfiles::readFile;
using testfiles::writeFile;

// configparser reads the file under a section header and prints the key's value.
std::string parsedValue(const fs::path& file, const std::string& key) {
  // The added [s] line is needed because configparser rejects keys outside a section. optionxform
  // keeps the case of the keys, strict=False allows repeated ones, and without interpolation a '%'
  // stays as it is. The empty end makes the output exactly the value.
  const auto run = testing::runPython(
      "import configparser, sys\n"
      "p = configparser.ConfigParser(interpolation=None, strict=False)\n"
      "p.optionxform = str\n"
      "p.read_string('[s]\\n' + open(sys.argv[1]).read())\n"
      "print(p['s'][sys.argv[2]], end='')\n",
      {file.string(), key});
  // Also fails when the key is absent, since Python then ends with a KeyError.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return run.out;
}

class EntityConfig : public ::testing::Test {
 protected:
  testing::TempHostRoot m_root;
  fs::path m_file = m_root.path() / "Entity.cfg";
};

TEST_F(EntityConfig, SetLeavesOneLineOfTheKeyLastAndNoBlankLines) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file
    const char* key;
    const char* value;
    const char* after;
  };
  // In the second case both LOG_level lines and the blank line go, the last line gets the newline
  // it lacked, and the new LOG_level=3 is appended. Lines of a single character, "x" or a lone
  // carriage return, are dropped just like empty ones.
  const Case cases[] = {
      {"missing file", nullptr, "LOG_level", "2", "LOG_level=2\n"},
      {"two lines of the key and a blank line",
       "LOG_level=0\n\nENTITY_name=h\nLOG_level=1\nLOG_filename=a.log", "LOG_level", "3",
       "ENTITY_name=h\nLOG_filename=a.log\nLOG_level=3\n"},
      {"a longer key that begins with the key stays", "LOG_level_max=9\nLOG_level=1\n",
       "LOG_level", "2", "LOG_level_max=9\nLOG_level=2\n"},
      {"lines with blanks are not the key", "  LOG_level=1\nLOG_level =4\n", "LOG_level", "2",
       "  LOG_level=1\nLOG_level =4\nLOG_level=2\n"},
      {"comments and one-character lines", "# agent\nx\n\r\nDM_Activate=!CRYPT!A\n", "ENTITY_build",
       "1075", "# agent\nDM_Activate=!CRYPT!A\nENTITY_build=1075\n"},
      {"empty value", "ENTITY_name=h\n", "ENTITY_name", "", "ENTITY_name=\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's file, so that the case without a file really starts with none.
    fs::remove(m_file);
    if (c.before) writeFile(m_file, c.before);
    ASSERT_EQ(EN_setConfigData(m_file.c_str(), c.key, c.value), 0);
    const fs::path expected = m_root.path() / "expected.cfg";
    writeFile(expected, c.after);
    const auto diff = testing::runProgram("/usr/bin/diff", {expected.string(), m_file.string()});
    EXPECT_EQ(diff.exitCode, 0) << diff.out;
    // configparser strips the blanks around a key, while the library takes such lines for
    // something else. The case with indented lines is therefore judged by diff alone.
    if (std::string(c.before ? c.before : "").find("  ") == std::string::npos) {
      EXPECT_EQ(parsedValue(m_file, c.key), c.value);
    }
  }
  // The file keeps its permissions; nothing but the file and its lock is left beside it.
  ::chmod(m_file.c_str(), 0640);
  ASSERT_EQ(EN_setConfigData(m_file.c_str(), "LOG_level", "1"), 0);
  struct stat info {};
  ASSERT_EQ(::stat(m_file.c_str(), &info), 0);
  // The mode must survive a set that rewrites an existing file, or an Entity.cfg closed to other
  // users would become readable to them.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(m_root.path())) {
    const std::string name = entry.path().filename();
    // Counts by prefix, so a temporary file left under a name beginning with Entity.cfg would be
    // noticed, while expected.cfg does not count.
    entries += name.rfind("Entity.cfg", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(entries, 2u);  // Entity.cfg and Entity.cfg.lock
}

TEST_F(EntityConfig, SetRefusesWhatWouldForgeLinesAndLeavesTheFileWhole) {
  writeFile(m_file, "LOG_level=1\n");
  // Written as given, this value would add a second line that sets DM_Activate. A key with '='
  // would likewise be read back as another key: A=B with value 1 is the line A=B=1, key A.
  EXPECT_EQ(EN_setConfigData(m_file.c_str(), "LOG_level", "2\nDM_Activate=x"), -1);
  EXPECT_EQ(EN_setConfigData(m_file.c_str(), "A=B", "1"), -1);
  EXPECT_EQ(EN_setConfigData(m_file.c_str(), "", "1"), -1);
  EXPECT_EQ(EN_setConfigData(nullptr, "LOG_level", "1"), -1);
  // A folder it cannot write into: the old file stays as it was.
  const fs::path locked = m_root.path() / "locked";
  fs::create_directories(locked);
  writeFile(locked / "Entity.cfg", "LOG_level=1\n");
  // The lock file is already there, so the set cannot fail merely because it is unable to create
  // one.
  writeFile(locked / "Entity.cfg.lock", "");
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  // Root is not held back by permission bits, so for root the call would succeed and the
  // expectation would be wrong.
  if (::geteuid() != 0) {
    EXPECT_EQ(EN_setConfigData((locked / "Entity.cfg").c_str(), "LOG_level", "2"), -1);
  }
  EXPECT_EQ(readFile(locked / "Entity.cfg"), "LOG_level=1\n");
  // Gives the write permission back, without which the temporary folder's content could not be
  // deleted.
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_EQ(EN_setConfigData(m_root.path().c_str(), "LOG_level", "2"), -1);  // a folder
  EXPECT_FALSE(fs::exists(m_root.path().string() + ".lock")) << "no lock beside the folder";
  char value[8];
  EXPECT_EQ(EN_getConfigData(m_root.path().c_str(), "LOG_level", value, sizeof value), -1);
  EXPECT_EQ(readFile(m_file), "LOG_level=1\n");
}

TEST_F(EntityConfig, GetFindsOnlyTheKeyAtTheStartOfALine) {
  // The first three lines do not count, because of the indent, the blank before '=' and the '#'.
  // Of the two proper LOG_level lines the first wins, giving 2. The carriage return is not part of
  // the value, and LOG does not match a longer key.
  writeFile(m_file, "  LOG_level=1\nLOG_level =4\n#LOG_level=5\nLOG_filename=Agent_VGLR.log\r\n"
                    "ENTITY_name=\nLOG_level=2\nLOG_level=3\n");
  struct Case {
    const char* key;
    int result;
    const char* value;
  };
  const Case cases[] = {
      {"LOG_level", 0, "2"},         {"LOG_filename", 0, "Agent_VGLR.log"},
      {"ENTITY_name", 0, ""},        {"ENTITY_build", -1, ""},
      {"LOG", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    char buffer[80] = "untouched";
    EXPECT_EQ(EN_getConfigData(m_file.c_str(), c.key, buffer, sizeof buffer), c.result);
    // After a failure the buffer's content is left open; only the result is checked.
    if (c.result == 0) {
      EXPECT_STREQ(buffer, c.value);
    }
  }
  // A value that does not fit is cut, terminated, and the size it needs is returned.
  char small[8];
  // Filled with x so that the terminator found below must have been written by the call.
  std::memset(small, 'x', sizeof small);
  // Agent_VGLR.log has 14 characters and needs 15 with its terminator; the 8 bytes take 7 of them,
  // Agent_V. A positive result therefore means a cut value, and -1 a failure.
  EXPECT_EQ(EN_getConfigData(m_file.c_str(), "LOG_filename", small, sizeof small), 15);
  EXPECT_STREQ(small, "Agent_V");
  char buffer[8];
  EXPECT_EQ(EN_getConfigData((m_root.path() / "none.cfg").c_str(), "LOG_level", buffer, 8), -1);
  EXPECT_EQ(EN_getConfigData(m_file.c_str(), "LOG_level", buffer, 0), -1);
}

// Eight processes setting 200 keys each into one file lose none of them.
TEST_F(EntityConfig, ConcurrentProcessesLoseNothing) {
  writeFile(m_file, "DM_Activate=x\n");
  constexpr int kProcesses = 8;
  constexpr int kKeys = 200;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child only counts its failures and leaves through _exit, so it runs neither the
    // remaining tests nor the fixture's destructor, which would work on the folder the parent
    // still uses.
    if (child == 0) {
      int failures = 0;
      for (int k = 0; k < kKeys; ++k) {
        // No two processes share a key, so no set replaces another's line. A missing line can only
        // mean that one process wrote back a file it had read before another's change.
        const std::string key = "KEY_" + std::to_string(p) + "_" + std::to_string(k);
        failures += EN_setConfigData(m_file.c_str(), key.c_str(), std::to_string(k).c_str()) != 0;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string content = readFile(m_file);
  std::size_t lines = 0;
  for (const char c : content) lines += c == '\n';
  // The DM_Activate line written first and 8 * 200 keys, 1601 lines in all.
  EXPECT_EQ(lines, 1u + kProcesses * kKeys);
  for (int p = 0; p < kProcesses; ++p) {
    char value[8];
    // Spot check of each process's last key, for example KEY_7_199: the count above shows how many
    // lines there are, this that they can be read by key.
    const std::string key = "KEY_" + std::to_string(p) + "_" + std::to_string(kKeys - 1);
    EXPECT_EQ(EN_getConfigData(m_file.c_str(), key.c_str(), value, sizeof value), 0) << key;
  }
}

}  // namespace
}  // namespace vg::mgmt
