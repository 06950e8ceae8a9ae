// The agent family: version checks, the defaults written, the package check of a library copy
// with its KHV/PackVersion.ini, the page sequence of the agent setup (pages answered by a
// script), and the product checks.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "mgmt/cfgapi/cfg_file_store.h"
#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/cfgapi/tests/test_files.h"
#include "mgmt/entsetuppanel/agent_config.h"
#include "mgmt/entsetuppanel/entsetuppanel.h"
#include "mgmt/entsetuppanel/product_check.h"
#include "platform/os/system_info.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"
#include "testing/run_program.h"
#include "testing/scoped_env.h"
#include "testing/scripted_prompter.h"

namespace vg::mgmt {
namespace {

namespace fs = std::filesystem;

using testfiles::writeFile;

// Splits each line at its first '=' without trimming, so blanks stay part of the key or value. A
// later line of the same key replaces an earlier one. Callers look keys up with operator[], so a
// missing key reads as an empty text and not as an error.
std::map<std::string, std::string> settingsOf(const fs::path& file) {
  std::map<std::string, std::string> values;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

class AgentSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The default settings file is remembered for the whole process. Forgetting it before and
    // after each test keeps one test from reading a file in another test's folder.
    cfg::forgetDefaultFile();
    fs::create_directories(m_khv);
    ASSERT_EQ(KHV_setCfgDir(m_khv.c_str()), 0);
    platform::setUserPrompter(&m_prompter);
  }
  void TearDown() override {
    // The prompter is a member of the fixture, so the process-wide pointer to it has to be cleared
    // before the fixture is destroyed.
    platform::setUserPrompter(nullptr);
    cfg::forgetDefaultFile();
  }

  // A copy of the shipped library in a folder of its own, with its package version file (no
  // file when version is null), loaded.
  template <typename Function>
  Function libraryExport(const char* name) {
    // Loaded at the first request and then reused within the test. Because every fixture copies
    // the library to a path of its own, dlopen loads a new instance with fresh statics; without
    // that, package texts read in one test would still be in force in the next.
    if (!m_library) {
      const fs::path folder = m_root.path() / "package";
      fs::create_directories(folder / "KHV");
      fs::copy_file(testing::buildBinDir() / "libEntSetupPanel.so", folder / "libEntSetupPanel.so");
      m_library = ::dlopen((folder / "libEntSetupPanel.so").c_str(), RTLD_NOW | RTLD_LOCAL);
      EXPECT_NE(m_library, nullptr) << ::dlerror();
    }
    return reinterpret_cast<Function>(::dlsym(m_library, name));
  }
  // The package check looks for this file beside the library copy. libraryExport creates the
  // package folder, which is why the tests call it before this, even when they do not need the
  // export it returns.
  void setPackage(const std::string& version, const std::string& build) {
    writeFile(m_root.path() / "package" / "KHV" / "PackVersion.ini",
              "[KHV_VERSION]\nVersion=" + version + "\nBuild=" + build + "\n");
  }
  // The installed product: its folder in the product key and its program's version.
  void installProduct(const std::string& productVersion) {
    fs::create_directories(m_product);
    // The program itself is an empty file and its version comes from the .ver file next to it.
    // Both are needed: with InfoHub removed, the product check gives -1 although the version is
    // still there.
    writeFile(m_product / "InfoHub", "");
    writeFile(m_product / "InfoHub.ver", "[Version]\nProductVersion=" + productVersion + "\n");
    auto key = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                             "SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->key.setString(std::string_view("HomeDirectory"), m_product.string()).ok());
  }
  void installInfrastructure(const char* version, const char* build) {
    ASSERT_EQ(KHV_setCfgData("KHVVersion", version), 0);
    ASSERT_EQ(KHV_setCfgData("BuildNo", build), 0);
  }
  int setupDialog(const char* folder, int skip) {
    auto run = libraryExport<int (*)(const char*, int)>("EN_Setup_Dialog");
    // No test expects -999, so a library that lacks the export shows up as a plain mismatch
    // instead of a call through a null pointer.
    return run ? run(folder, skip) : -999;
  }

  // Must stay the first member: the initialisers of m_temp, m_khv and m_product use its path, and
  // being destroyed last it outlives them.
  testing::TempHostRoot m_root;
  // The product check writes its log into the folder "temp" names (this machine's /tmp without it).
  testing::ScopedEnv m_temp{"temp", m_root.path().c_str()};
  fs::path m_khv = m_root.path() / "KHV";
  fs::path m_product = m_root.path() / "product";
  testing::ScriptedPrompter m_prompter;
  void* m_library = nullptr;  // stays loaded: its process-wide state lives until exit
};

TEST_F(AgentSetup, EntityVersionsCompareAsNumbers) {
  struct Case {
    const char* settings;
    int expected;
  };
  // 110 means that version or build is missing, 111 older than 5.80 build 1075, 112 equal or
  // newer. The version is compared as one decimal number, so 5.9 is above 5.80. The build counts
  // only between equal versions: 5.79 with build 2000 is still 111, and 5.9 with build 1 is 112.
  const Case cases[] = {
      {"ENTITY_version=5.80\nENTITY_build=1074\n", 111},
      {"ENTITY_version=5.80\nENTITY_build=1075\n", 112},
      {"ENTITY_version=5.80\nENTITY_build=1076\n", 112},
      {"ENTITY_version=5.9\nENTITY_build=1\n", 112},
      {"ENTITY_version=5.80\n", 110},
      {"ENTITY_build=1075\n", 110},
      {"", 110},
      {"ENTITY_version=10.0\nENTITY_build=1\n", 112},  // a text comparison would call it older
      {"ENTITY_version=5.79\nENTITY_build=2000\n", 111},
      {"ENTITY_version=5.80\nENTITY_build=999\n", 111},  // and build 999 newer than 1075
  };
  const fs::path file = m_root.path() / "Entity.cfg";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    writeFile(file, c.settings);
    EXPECT_EQ(EN_checkEntityVersion(file.c_str()), c.expected);
  }
  // A file that does not exist gives the same answer as an empty one.
  EXPECT_EQ(EN_checkEntityVersion((m_root.path() / "none").c_str()), 110);
}

TEST_F(AgentSetup, DefaultsReplaceLocalhostAndKeepWhatIsSet) {
  const auto computer = platform::computerName();
  ASSERT_TRUE(computer);
  const fs::path file = m_root.path() / "Entity.cfg";
  // Two rules meet here: the name localhost counts as not set and is replaced, while version and
  // build are written whatever the file held, so 5.70 becomes 5.80.
  writeFile(file, "ENTITY_name=localhost\nENTITY_version=5.70\n");
  ASSERT_EQ(EN_setEntityDefaultConfig(file.c_str()), 0);
  auto settings = settingsOf(file);
  EXPECT_EQ(settings["ENTITY_name"], *computer + "_VGLRF");
  EXPECT_EQ(settings["ENTITY_version"], "5.80");
  EXPECT_EQ(settings["ENTITY_build"], "1075");
  EXPECT_EQ(settings["ENTITY_name_codepage"], entsetup::localeName());
  EXPECT_EQ(settings["LOG_filename"], "Agent_VGLR.log");
  EXPECT_EQ(settings["LOG_level"], "2");

  // The name and the two log settings are kept once they have a value, even a log level of 0,
  // which must not be taken for a missing one.
  writeFile(file, "ENTITY_name=mine\nLOG_filename=other.log\nLOG_level=0\n");
  ASSERT_EQ(EN_setEntityDefaultConfig(file.c_str()), 0);
  settings = settingsOf(file);
  EXPECT_EQ(settings["ENTITY_name"], "mine");
  EXPECT_EQ(settings["LOG_filename"], "other.log");
  EXPECT_EQ(settings["LOG_level"], "0");

  writeFile(file, "ENTITY_version=1\n");
  EXPECT_EQ(EN_updateBuildVersion(file.c_str()), 0);
  EXPECT_EQ(settingsOf(file)["ENTITY_version"], "5.80");
  // The folder "no" does not exist, so the file cannot be written, and this has its own code, -2.
  EXPECT_EQ(EN_updateBuildVersion((m_root.path() / "no" / "Entity.cfg").c_str()), -2);

  // The agent page's writer: the user ID enciphered, the rest in its order.
  ASSERT_EQ(entsetup::saveEntityConfig(file.string(), "entity1", "admin"), 0);
  settings = settingsOf(file);
  EXPECT_EQ(settings["ENTITY_name"], "entity1");
  // rfind with position 0 matches only at the start, so this is a prefix test. The next check
  // makes sure that the plain user ID does not follow the prefix.
  EXPECT_EQ(settings["DM_Activate"].rfind("!CRYPT!", 0), 0u) << settings["DM_Activate"];
  EXPECT_EQ(settings["DM_Activate"].find("admin"), std::string::npos);
}

TEST_F(AgentSetup, LocaleNames) {
  struct Case {
    const char* lang;
    const char* expected;
  };
  // LC_ALL overrides the other locale variables, so the cases do not depend on the machine's own
  // settings. Codeset and modifier are dropped (de_DE.UTF-8 gives de_DE, sr_RS@latin gives sr_RS),
  // "C" falls back to en_US, and a name without a country part gives an empty text.
  for (const Case& c : {Case{"de_DE.UTF-8", "de_DE"}, Case{"C", "en_US"}, Case{"ja_JP", "ja_JP"},
                        Case{"sr_RS@latin", "sr_RS"}, Case{"english", ""}}) {
    ::setenv("LC_ALL", c.lang, 1);
    EXPECT_EQ(entsetup::localeName(), c.expected) << c.lang;
  }
  ::unsetenv("LC_ALL");
}

TEST_F(AgentSetup, PackageVersionAgainstTheInstalledInfrastructure) {
  auto check = libraryExport<int (*)()>("EN_checkKHVVersion");
  ASSERT_TRUE(check);
  // The two failing calls must leave nothing behind: the same loaded library finds the complete
  // file written after them and answers 113. Only texts that were read successfully are kept.
  EXPECT_EQ(check(), -1);  // no PackVersion.ini beside the library
  setPackage("1.12", "");
  EXPECT_EQ(check(), -1);  // empty build
  setPackage("1.12", "1161");
  EXPECT_EQ(check(), 113);  // nothing installed
  // 114 stands for an older installation: 1.10 is below 1.12, and its higher build 2000 does not
  // make up for that. Equal or newer gives 115, and 10.0 with build 1 shows that the versions are
  // not compared as text.
  installInfrastructure("1.10", "2000");
  EXPECT_EQ(check(), 114);
  installInfrastructure("1.12", "1161");
  EXPECT_EQ(check(), 115);
  installInfrastructure("10.0", "1");
  EXPECT_EQ(check(), 115);
  // Once read, the package's texts stay for the process.
  setPackage("", "");
  EXPECT_EQ(check(), 115);
}

TEST_F(AgentSetup, SkipFlagShowsLocalhostAndRunsTheInfrastructurePages) {
  const std::string folder = (m_root.path() / "agent").string() + "/";
  fs::create_directories(folder);
  m_prompter.playPage("AgentPage", {testing::ScriptedPrompter::set(1260, "admin"), testing::ScriptedPrompter::press(1)});
  // One answer for each of the two infrastructure pages. With both at 1 the dialog saves and
  // returns the agent's status, 110, because the skip flag made the agent count as not installed.
  m_prompter.answerPages({1, 1});
  EXPECT_EQ(setupDialog(folder.c_str(), 1), 110);
  const auto lines = m_prompter.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "page AgentPage");
  EXPECT_EQ(lines[1], "page RoutingPage");
  EXPECT_EQ(lines[2], "page PublicKeyPage");
  // The dialog prepares the computer's name with its suffix, but with the skip flag the agent page
  // offers localhost, and what the page holds is what gets written.
  EXPECT_EQ(settingsOf(folder + "Entity.cfg")["ENTITY_name"], "localhost");
  EXPECT_EQ(settingsOf(folder + "KHV.cfg")["TypeInstalled"], "AGENT_PACK");
}

TEST_F(AgentSetup, PageResultsSteerTheSequence) {
  const std::string folder = (m_root.path() / "agent").string() + "/";
  struct Case {
    const char* name;
    std::deque<int> answers;
    int expected;
    std::size_t pages;
  };
  // In the first case the agent page answers 1, the first infrastructure page 12, the agent page
  // again 1, and the two infrastructure pages 1 each: five pages, then the status 110. In the last
  // case the 2 comes from the first infrastructure page, so the second is never shown.
  const Case cases[] = {
      {"back from the infrastructure to the agent page", {1, 12, 1, 1, 1}, 110, 5},
      {"back from the agent page", {12}, 12, 1},
      {"left setup on the agent page", {-3}, -3, 1},
      {"cancel on the infrastructure pages", {1, 2}, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A prompter for each case, so that lines() counts that case's pages alone. The library stays
    // the same, and with it the agent page's state from the case before.
    testing::ScriptedPrompter prompter;
    platform::setUserPrompter(&prompter);
    prompter.answerPages(c.answers);
    EXPECT_EQ(setupDialog(folder.c_str(), 1), c.expected);
    EXPECT_EQ(prompter.lines().size(), c.pages);
  }
}

TEST_F(AgentSetup, InstalledAgentAndInfrastructureShowNothing) {
  installProduct("5.80.0.0");
  writeFile(m_product / "Entity.cfg", "ENTITY_version=5.80\nENTITY_build=1075\n");
  installInfrastructure("1.12", "1161");
  (void)libraryExport<void*>("EN_Setup_Dialog");
  setPackage("1.12", "1161");
  // The installed agent gives 112 and the installed infrastructure 115, so the loop returns in its
  // first round. No page runs, so nothing is written to the folder passed in.
  EXPECT_EQ(setupDialog("/agent/", 0), 112);
  EXPECT_TRUE(m_prompter.lines().empty());
}

TEST_F(AgentSetup, ProductAndPackageChecksStopTheSetup) {
  (void)libraryExport<void*>("EN_Setup_Dialog");
  // The checks run in the order product, agent, package, and the first failure ends the setup. The
  // product failures return without a message box; only the corrupt package shows one.
  EXPECT_EQ(setupDialog("/agent/", 0), -1);  // no product at all
  installProduct("5.49.0.0");
  EXPECT_EQ(setupDialog("/agent/", 0), -702);
  EXPECT_EQ(entsetup::checkProductVersion(""), -702);
  // The lowest version accepted: 5.49 is refused with -702 and 5.50 passes.
  installProduct("5.50.0.0");
  EXPECT_EQ(entsetup::checkProductVersion(""), 0);
  EXPECT_TRUE(m_prompter.lines().empty());
  // No package version file: the package is corrupt.
  EXPECT_EQ(setupDialog("/agent/", 0), -1);
  const auto lines = m_prompter.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "box Error: Corvex Package|Invalid Corvex package. The file is corrupted.|ok");
  fs::remove(m_product / "InfoHub");  // the version sidecar alone is no program
  EXPECT_EQ(entsetup::checkProductVersion(""), -1);
}

TEST_F(AgentSetup, RemoteCheckNeedsATargetName) {
  const char* pairs[][2] = {{"AgentVersion", "5.80"}, {"Language", "en"}};
  char message[64];
  EXPECT_EQ(EN_CheckProductStatus(pairs, 2, message, sizeof message), -2);
  EXPECT_STREQ(message, "Can't find target server name.");
  // Six bytes hold the five characters of "Can't" and the terminator: a message that is too long
  // is cut to the buffer and still ended, and the result stays -2.
  char tiny[6];
  EXPECT_EQ(EN_CheckProductStatus(pairs, 0, tiny, sizeof tiny), -2);
  EXPECT_STREQ(tiny, "Can't");
}

TEST(ProductHome, TheTargetReplacesTheHostOfTheUncPath) {
  using entsetup::withTargetHost;
  // The host is what stands between the two leading backslashes and the next one. Without these (a
  // drive path) or without a share after the host, the path comes back unchanged.
  EXPECT_EQ(withTargetHost("\\\\old\\C$\\Program Files\\Vigilor", "target"),
            "\\\\target\\C$\\Program Files\\Vigilor");
  EXPECT_EQ(withTargetHost("C:\\Vigilor", "target"), "C:\\Vigilor");
  EXPECT_EQ(withTargetHost("\\\\hostonly", "target"), "\\\\hostonly");
  // Text in front of the double backslash is dropped, so the result begins with the UNC path.
  EXPECT_EQ(withTargetHost("x\\\\old\\D$", "t"), "\\\\t\\D$");
  const std::string longName(1020, 'n');
  // With this name the result would have 2 + 1020 + 5 = 1027 characters; a path that long is not
  // built, and the old one is returned.
  EXPECT_EQ(withTargetHost("\\\\a\\C$\\b", longName), "\\\\a\\C$\\b");
}

}  // namespace
}  // namespace vg::mgmt
