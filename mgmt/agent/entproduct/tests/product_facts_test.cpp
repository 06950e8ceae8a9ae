// Product facts: language codes, OS names, the version text, and the information server's
// service state over the service manager.
#include "mgmt/agent/entproduct/product_facts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/home_key_path.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "platform/service/service_manager.h"
#include "testing/host_root.h"

namespace vg::entproduct {
namespace {

// Checks the product facts reported to management: language codes, operating system names, the
// version text, and whether the information server's service runs. The first three are lookups and
// conversions with fixed fallbacks for unknown input. The service state is tested against a real
// test service installed through the service manager, while a manual clock decides when the cached
// answer expires. Service transitions happen in real time, so the test waits for each one before
// it moves the clock.
TEST(ProductFactsTest, LanguageIdentifiersMapToManagementCodes) {
  struct Case {
    // A language identifier holds the primary language in its low 10 bits and the sublanguage
    // above them: 0x0C09 is language 0x09, sublanguage 3. A known language with an unlisted
    // sublanguage gets the general code with a zero low word; an unknown language gets code 0.
    WORD id;
    std::uint32_t code;
    const char* name;
  } cases[] = {
      {0x0409, 0x656E0348, "SLF_LANGUAGE_ENGLISH_US"},
      {0x0809, 0x656E033A, "SLF_LANGUAGE_ENGLISH_GB"},
      {0x1009, 0x656E007C, "SLF_LANGUAGE_ENGLISH_CA"},
      {0x0C09, 0x656E0000, "SLF_LANGUAGE_ENGLISH"},  // English, sublanguage 3
      {0x0404, 0x7A73009E, "SLF_LANGUAGE_CHINESE_TAIWAN"},
      {0x0804, 0x7A73009C, "SLF_LANGUAGE_CHINESE_CHINA"},
      {0x0C04, 0x7A730000, "SLF_LANGUAGE_CHINESE"},
      {0x0411, 0x6A610188, "SLF_LANGUAGE_JAPANESE_JAPAN"},
      {0x0412, 0x6B6F019A, "SLF_LANGUAGE_KOREAN_KOREA"},
      {0x080A, 0x657301E4, "SLF_LANGUAGE_SPANISH_MEXICO"},
      {0x0C0C, 0x6672007C, "SLF_LANGUAGE_FRENCH_CANADA"},
      {0x0410, 0x6974017C, "SLF_LANGUAGE_ITALIAN_ITALY"},
      {0x0407, 0x64650114, "SLF_LANGUAGE_GERMAN_GERMANY"},
      {0x0419, 0, "SLF_LANGUAGE_UNKNOWN"},  // Russian: not mapped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const ManagementLanguage language = managementLanguage(c.id);
    EXPECT_EQ(language.code, c.code);
    EXPECT_STREQ(language.name, c.name);
  }
  struct Product {
    // The value is matched as a whole, not bit by bit: 3 contains the bit of 2 but still gives
    // 1033, the same fallback as 0 and 1.
    DWORD xw;
    WORD id;
  } products[] = {{2, 1028}, {4, 1041}, {8, 2052}, {16, 1042}, {1, 1033}, {0, 1033}, {3, 1033}};
  for (const Product& p : products) EXPECT_EQ(windowsLanguageOf(p.xw), p.id) << p.xw;
}

TEST(ProductFactsTest, OsNamesAreFilledOnceWithoutReplacingAnEntry) {
  OsNameTable table;
  // A miss must not leave an empty entry behind. Since fill() keeps entries that exist, (5, 2)
  // would otherwise stay empty below.
  EXPECT_EQ(table.lookup(5, 2), u"");
  table.fill();
  table.fill();
  // The second fill adds nothing, so the size is that of a single fill.
  EXPECT_EQ(table.size(), 10u);
  EXPECT_EQ(table.lookup(5, 2), u"Microsoft Windows Server 2003");
  EXPECT_EQ(table.lookup(3, 51), u"Microsoft Windows NT 3.51");
  EXPECT_EQ(table.lookup(6, 1), u"Microsoft Windows Server 2008 R2");
  EXPECT_EQ(table.lookup(10, 0), u"");
}

TEST(ProductFactsTest, TheVersionTextComesFromTheInformationServersProgram) {
  vg::testing::TempHostRoot root;
  ProductVersion version;
  // The initial text is padded with spaces, and the padding is part of what callers get.
  EXPECT_EQ(version.narrow(), "5.80     ");
  // No home folder yet: the text in use stays.
  EXPECT_EQ(version.refreshFromInfohub(), "5.80     ");

  const auto home = root.path() / "home";
  std::filesystem::create_directories(home);
  auto key = platform::RegistryKey::create(platform::RootKey::LocalMachine, common::kHomeKeyPath);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->key.setString(std::string_view("HomeDirectory"), home.string()));
  // A program without version information keeps it too.
  EXPECT_EQ(version.refreshFromInfohub(), "5.80     ");
  std::ofstream(home / "Infohub.ver") << "[Version]\nFileVersion=5.9.3.4\n";
  EXPECT_EQ(version.refreshFromInfohub(), "5.09");
  // The refresh also stores its result, so the wide form changes with it.
  EXPECT_EQ(version.wide(), u"5.09");
}

class ServiceRunStateTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the supervisor is stopped while the temporary host
  // root still exists.
  void TearDown() override { EXPECT_TRUE(platform::shutdownServiceSupervisor()); }

  platform::Service install() {
    auto manager = platform::ServiceManager::open();
    EXPECT_TRUE(manager);
    platform::ServiceConfig config;
    // The program path is quoted because the build folder's path may contain spaces.
    config.binaryPathName =
        platform::toUtf16("\"" + (vg::testing::buildBinDir() / "vg_test_service").string() + "\"");
    auto service = manager->createService(u"InfoHub", config);
    EXPECT_TRUE(service) << service.code();
    return *service;
  }
  // Polls up to 1000 times, 10 ms apart, so for about 10 seconds of real time. The sleep uses the
  // thread's own timer, so it still ends while the manual clock stands still.
  static void waitForState(const platform::Service& service, DWORD state) {
    for (int i = 0; i < 1000; ++i) {
      auto status = service.queryStatus();
      if (status && status->currentState == state) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the service did not reach state " << state;
  }

  vg::testing::TempHostRoot m_root;
  // Kept in the fixture so that it outlives the scoped clock in the test body that refers to it.
  platform::ManualClock m_clock;
};

TEST_F(ServiceRunStateTest, FollowsTheServiceWithAFiveSecondCache) {
  ServiceRunState state;  // "Infohub": found without regard to case
  const platform::Service service = install();
  platform::ScopedClock scoped(m_clock);

  // Installed, not started.
  EXPECT_EQ(state.status(), -1);
  // The query counter separates a fresh answer from a cached one, which the status alone cannot
  // do.
  EXPECT_EQ(state.queries(), 1u);
  ASSERT_TRUE(service.start());
  waitForState(service, platform::kServiceRunning);
  // Within five seconds the stored answer stands.
  m_clock.advance(std::chrono::seconds(5));
  // An answer exactly 5 seconds old still counts as fresh, although the service is running by now.
  // One second later, at age 6, the manager is asked again and the counter goes to 2.
  EXPECT_EQ(state.status(), -1);
  EXPECT_EQ(state.queries(), 1u);
  m_clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(state.status(), 0);
  EXPECT_EQ(state.queries(), 2u);

  ASSERT_TRUE(service.control(platform::kServiceControlStop));
  waitForState(service, platform::kServiceStopped);
  // The service has stopped, but the answer just fetched is still within its five seconds.
  EXPECT_EQ(state.status(), 0);
  m_clock.advance(std::chrono::seconds(6));
  EXPECT_EQ(state.status(), -1);

  // The announcements set it directly; the next query due corrects them.
  state.set(true);
  // The announced state is reported although the service is stopped; it lasts only until the cache
  // expires.
  EXPECT_EQ(state.status(), 0);
  m_clock.advance(std::chrono::seconds(6));
  EXPECT_EQ(state.status(), -1);

  // A service removed meanwhile does not run.
  ASSERT_TRUE(service.remove());
  state.set(true);
  m_clock.advance(std::chrono::seconds(6));
  // The service can no longer be queried, and that counts as not running, even after an
  // announcement said otherwise.
  EXPECT_EQ(state.status(), -1);
}

}  // namespace
}  // namespace vg::entproduct
