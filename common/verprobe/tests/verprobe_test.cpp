// VerProbe loaded by name, asking a second host root behind its own sshd.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/core/error.h"
#include "platform/core/types.h"
#include "platform/service/service_manager.h"
#include "testing/host_root.h"
#include "testing/library_export.h"
#include "testing/logon_accounts.h"
#include "testing/run_program.h"
#include "testing/ssh_server.h"

namespace vg {
namespace {

namespace fs = std::filesystem;
using Probe = LONG (*)(const char*, int*, int*);
using ProductName = LONG (*)(const char*, char*, DWORD*);
using PreFilter = BYTE (*)(const char*, DWORD*);

class VerProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_farRoot);
    m_server.emplace(m_root.path() / "sshd", m_farRoot);
    ASSERT_TRUE(m_server->started());
    m_server->authorise(testing::makeClientKey());
    m_server->mapName("farhost");
    ASSERT_EQ(testing::runBuildProgram("vgremote", {"trust", "farhost"}).exitCode, 0);
    ASSERT_NE(m_probe, nullptr);
    ASSERT_NE(m_productName, nullptr);
    ASSERT_NE(m_preFilter, nullptr);
  }

  void TearDown() override {
    const std::string near = m_root.path().string();
    ::setenv("VIGILOR_ROOT", m_farRoot.c_str(), 1);
    (void)platform::shutdownServiceSupervisor();
    ::setenv("VIGILOR_ROOT", near.c_str(), 1);
    m_server.reset();
  }

  testing::ProgramRun onFarHost(const std::string& program, const std::vector<std::string>& args) {
    testing::RunOptions options;
    options.environment = {{"VIGILOR_ROOT", m_farRoot.string()}};
    return testing::runBuildProgram(program, args, options);
  }

  void setVersion(const std::string& text) {
    ASSERT_EQ(onFarHost("vgreg", {"set", "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                  "CurrentVersion", "REG_SZ", text})
                  .exitCode,
              0);
  }

  void createService(const std::string& name) {
    ASSERT_EQ(onFarHost("vgsc", {"create", name, "binPath=", "/bin/true"}).exitCode, 0);
  }

  testing::TempHostRoot m_root;
  fs::path m_farRoot = m_root.path() / "far";
  std::optional<testing::SshServer> m_server;
  Probe m_probe = testing::libraryExport<Probe>("VerProbe", "VerProbe");
  ProductName m_productName = testing::libraryExport<ProductName>("VerProbe", "GetRemoteProductName");
  PreFilter m_preFilter = testing::libraryExport<PreFilter>("VerProbe", "IsNVPreFltMarkForDeleted");
};

TEST_F(VerProbeTest, VersionsAndNames) {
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
  size = 2;
  EXPECT_EQ(m_productName("farhost", name, &size), static_cast<LONG>(err::kMoreData));

  // Names refused before any network access, and a host that cannot be reached.
  const std::string tooLong(258, 'h');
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
  createService("NVFilter");
  EXPECT_EQ(m_preFilter("farhost", &error), 0);
}

}  // namespace
}  // namespace vg
