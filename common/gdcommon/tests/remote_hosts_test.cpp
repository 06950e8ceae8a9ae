// The remote-administration helpers against a second host root behind its own sshd: the
// connection test, a folder copied there with progress, the process and platform checks.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/gdcommon/detail/home.h"
#include "common/gdcommon/detail/remote_admin.h"
#include "common/gdcommon/detail/remote_share.h"
#include "common/gdcommon/gdcommon.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "platform/remote/remote_connections.h"
#include "platform/service/service_manager.h"
#include "testing/far_host.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::common::detail {
namespace {

namespace fs = std::filesystem;

void collect(const WCHAR* text, BYTE percent, void* context) {
  static_cast<std::vector<std::pair<std::u16string, BYTE>>*>(context)->emplace_back(text, percent);
}

void writeVersion(const fs::path& folder, const std::string& version) {
  fs::create_directories(folder);
  std::ofstream(folder / "GdCommon.dll.ver") << "[Version]\nProductVersion=" << version << "\n";
}

class RemoteHostsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_far.started());
    m_far.server().authorise(vg::testing::makeClientKey());
    ASSERT_TRUE(m_far.trust());
    installShareLayer();
  }

  void TearDown() override {
    setShareConnector({});
    platform::setRemoteRegistryConnector({});
    platform::setRemoteServiceConnector({});
  }

  vg::testing::ProgramRun onFarHost(const std::string& program,
                                    const std::vector<std::string>& args) {
    return m_far.run(program, args);
  }

  vg::testing::TempHostRoot m_root;
  vg::testing::FarHost m_far{m_root.path(), "farhost"};
  fs::path m_farRoot = m_far.root();
  fs::path m_farHome = m_farRoot / "home";
};

TEST_F(RemoteHostsTest, ConnectionTestAndInstalledVersion) {
  const std::u16string path = platform::toUtf16((m_farRoot / "install").string());
  // No information server there: the folder is made and written to.
  ASSERT_EQ(DUDU_NetTestConnection(u"farhost", path.c_str(), u"", u""), 0u);
  EXPECT_TRUE(fs::is_directory(m_farRoot / "install"));
  EXPECT_FALSE(fs::exists(m_farRoot / "install" / "VgCreate.dir"));
  EXPECT_EQ(platform::remote::disconnectHost(u"farhost"), err::kNotConnected)
      << "the connection made for the test is cancelled";

  // An information server of another product version. This computer's home folder is this
  // root's: unset, it would be the build folder, which tests running side by side share.
  const fs::path localHome = m_root.path() / "home";
  auto key = createHomeKey(kHomeKeyHome);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->setString(std::u16string_view(u"HomeDirectory"),
                             platform::toUtf16(localHome.string())));
  const auto home = homeDirectory();
  ASSERT_TRUE(home);
  ASSERT_EQ(*home, platform::toUtf16(localHome.string()));
  writeVersion(localHome, "8.0.0.0");
  writeVersion(m_farHome, "7.5.0.0");
  ASSERT_EQ(onFarHost("vgsc", {"create", "InfoHub",
                               "binPath=", "\"" + (m_farHome / "InfoHub").string() + "\" -service"})
                .exitCode,
            0);
  EXPECT_EQ(DUDU_NetTestConnection(u"farhost", path.c_str(), u"", u""), 0x20120301u);
  // The same version: the access test runs on the information server's folder.
  writeVersion(m_farHome, "8.0.1.0");
  EXPECT_EQ(DUDU_NetTestConnection(u"farhost", path.c_str(), u"", u""), 0u);
  // A folder the far account cannot write: a file stands where the folder should be.
  std::ofstream(m_farHome / "InfoHubFolder");
  EXPECT_EQ(checkRemoteDirectoryAccessRight(
                pathOnShare(adminShareName(u"farhost", u""),
                            platform::toUtf16((m_farHome / "InfoHubFolder").string()))),
            err::kAlreadyExists);
}

TEST_F(RemoteHostsTest, FolderCopiedToTheOtherHostWithProgress) {
  const fs::path source = m_root.path() / "set";
  for (int i = 0; i < 4; ++i) {
    fs::create_directories(source / "sub");
    std::ofstream(source / (i < 2 ? "" : "sub") / ("f" + std::to_string(i)))
        << std::string(1000, 'a' + i);
  }
  ASSERT_EQ(DUDU_NetAddConnection2(u"farhost", u"\\\\farhost\\C$", u"", u""), 0u);
  const std::u16string target =
      pathOnShare(u"\\\\farhost\\C$", platform::toUtf16((m_farRoot / "copied").string()));
  std::vector<std::pair<std::u16string, BYTE>> reports;
  ASSERT_EQ(DUDU_CopyAllFiles(platform::toUtf16(source.string()).c_str(), target.c_str(), 1, 4000,
                              20, 60, 1033, collect, &reports),
            0u);
  std::ifstream copied(m_farRoot / "copied" / "sub" / "f3");
  std::string text;
  copied >> text;
  EXPECT_EQ(text, std::string(1000, 'd'));
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0].second, 20);
  for (const auto& report : reports) EXPECT_LE(report.second, 60);

  // A failure on a network target is an error, never a success: a file stands where a folder
  // of the target should be.
  std::ofstream(m_farRoot / "blocked");
  const std::u16string blocked =
      pathOnShare(u"\\\\farhost\\C$", platform::toUtf16((m_farRoot / "blocked" / "in").string()));
  EXPECT_NE(DUDU_CopyAllFiles(platform::toUtf16(source.string()).c_str(), blocked.c_str(), 0, 0, 0,
                              0, 0, nullptr, nullptr),
            0u);
  EXPECT_EQ(platform::remote::disconnectHost(u"farhost"), 0u);
}

TEST_F(RemoteHostsTest, ProcessAndPlatformChecks) {
  EXPECT_EQ(DUDU_IsFoundTask(u"farhost", u"SSHD.EXE"), 1);
  EXPECT_EQ(DUDU_IsFoundTask(u"farhost", u"no-such-program"), 0);
  EXPECT_EQ(isSourceAndTargetCompatible("farhost"), 1);
  ASSERT_EQ(onFarHost("vgreg",
                      {"set", "HKLM\\SYSTEM\\ControlSet001\\Control\\Session Manager\\Environment",
                       "PROCESSOR_ARCHITECTURE", "REG_SZ", "ARM64"})
                .exitCode,
            0);
  EXPECT_EQ(isSourceAndTargetCompatible("farhost"), 0);
  EXPECT_EQ(isSourceAndTargetCompatible(std::string(258, 'h').c_str()), 0);
  EXPECT_TRUE(isWindowsXP());
}

}  // namespace
}  // namespace vg::common::detail
