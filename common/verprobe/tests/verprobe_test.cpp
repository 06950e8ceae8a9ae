// VerProbe loaded by name, asking a second host root behind its own sshd.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/core/error.h"
#include "platform/core/types.h"
#include "platform/service/service_manager.h"
#include "testing/far_host.h"
#include "testing/host_root.h"
#include "testing/library_export.h"
#include "testing/logon_accounts.h"
#include "testing/run_program.h"

namespace vg {
namespace {

namespace fs = std::filesystem;
using Probe = LONG (*)(const char*, int*, int*);
using ProductName = LONG (*)(const char*, char*, DWORD*);
using PreFilter = BYTE (*)(const char*, DWORD*);

// Loads the three VerProbe exports by name and points them at "farhost", a second host root built
// inside the test's own one. The tests change that host by running vgreg and vgsc on it, then
// check what the exports report back. SetUp has to authorise the key and trust the host before the
// first question is asked.
class VerProbeTest : public ::testing::Test {
 protected:
  // The pointer checks come last but matter most to the tests: a missing export would otherwise be
  // called through null.
  void SetUp() override {
    ASSERT_TRUE(m_far.started());
    m_far.server().authorise(testing::makeClientKey());
    ASSERT_TRUE(m_far.trust());
    ASSERT_NE(m_probe, nullptr);
    ASSERT_NE(m_productName, nullptr);
    ASSERT_NE(m_preFilter, nullptr);
  }

  testing::ProgramRun onFarHost(const std::string& program, const std::vector<std::string>& args) {
    return m_far.run(program, args);
  }

  // An ASSERT in a helper leaves only the helper, so after a failure here the calling test is
  // marked failed but runs on.
  void setVersion(const std::string& text) {
    ASSERT_EQ(onFarHost("vgreg", {"set", "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                  "CurrentVersion", "REG_SZ", text})
                  .exitCode,
              0);
  }

  void createService(const std::string& name) {
    ASSERT_EQ(onFarHost("vgsc", {"create", name, "binPath=", "/bin/true"}).exitCode, 0);
  }

  // Declared ahead of m_far, which is built from its path and must be destroyed before it.
  testing::TempHostRoot m_root;
  testing::FarHost m_far{m_root.path(), "farhost"};
  Probe m_probe = testing::libraryExport<Probe>("VerProbe", "VerProbe");
  ProductName m_productName =
      testing::libraryExport<ProductName>("VerProbe", "GetRemoteProductName");
  PreFilter m_preFilter = testing::libraryExport<PreFilter>("VerProbe", "IsNVPreFltMarkForDeleted");
};

TEST_F(VerProbeTest, VersionsAndNames) {
  // Start values no case expects, so a result that was never written shows up.
  int major = 9;
  int minor = 9;
  // The far host writes its facts at its first start: the default compatibility version.
  ASSERT_EQ(m_probe("farhost", &major, &minor), 0);
  EXPECT_EQ(major, 6);
  EXPECT_EQ(minor, 1);
  struct Case {
    std::string text;
    int major;
    int minor;
  };
  // "7" has no dot and must give minor 0; "10.0" needs both digits of the major number.
  for (const Case& item : {Case{"5.2", 5, 2}, Case{"7", 7, 0}, Case{"10.0", 10, 0}}) {
    setVersion(item.text);
    ASSERT_EQ(m_probe("farhost", &major, &minor), 0) << item.text;
    EXPECT_EQ(major, item.major) << item.text;
    EXPECT_EQ(minor, item.minor) << item.text;
  }
  char name[256];
  DWORD size = sizeof(name);
  ASSERT_EQ(m_productName("farhost", name, &size), 0);
  EXPECT_GT(std::string(name).size(), 0u);
  // The size is read and written by the call, so it is set again; two bytes cannot hold the name.
  size = 2;
  EXPECT_EQ(m_productName("farhost", name, &size), static_cast<LONG>(err::kMoreData));

  // Names refused before any network access, and a host that cannot be reached.
  const std::string tooLong(258, 'h');
  // 258 characters is one over the limit. Major is set to 5 before each call, so reading 0 proves
  // the outputs are cleared even for a refused name.
  for (const char* bad : {static_cast<const char*>(nullptr), "", tooLong.c_str()}) {
    major = 5;
    EXPECT_EQ(m_probe(bad, &major, &minor), -1);
    EXPECT_EQ(major, 0);
  }
  EXPECT_EQ(m_probe("nohost.invalid", &major, &minor), static_cast<LONG>(err::kBadNetPath));
}

TEST_F(VerProbeTest, PreFilterLeftWithoutItsFilter) {
  DWORD error = 0;
  EXPECT_EQ(m_preFilter("farhost", &error), 0);
  EXPECT_EQ(error, err::kServiceDoesNotExist);
  createService("NVPreFlt");
  EXPECT_EQ(m_preFilter("farhost", &error), 1);
  EXPECT_EQ(error, 0u);
  // With a filter service present the answer turns back to 0, although NVPreFlt still exists.
  createService("NVFilter");
  EXPECT_EQ(m_preFilter("farhost", &error), 0);
}

}  // namespace
}  // namespace vg
