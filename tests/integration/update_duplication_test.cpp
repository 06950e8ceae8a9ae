// The information server's loader binding the update library from the program's folder and
// duplicating the test update set into "VglrShare": from python's http.server and from smbd,
// with a tampered file, a missing one and a stalled server each leaving the folder as it was,
// and the folder's set answering for itself and checking with openssl.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "filterdriver/testing/test_files.h"
#include "infohub/data/nvu_loader.h"
#include "platform/core/error.h"
#include "platform/core/trace.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/run_program.h"
#include "testing/smb_server.h"
#include "testing/update_set.h"

namespace vg {
namespace {

namespace nvu = infohub::nvu;
using nvupdate::NvuUpdateItem;

std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class UpdateDuplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ensureDirectory(platform::configDir());
    const auto config = platform::productConfigFile();
    for (const auto& [key, value] : {std::pair{"Mask", "0xFFFFFFFF"}, {"Level", "1"},
                                     {"File", "duplication.log"}})
      ASSERT_TRUE(platform::ini::writeString(config, "Trace", key, std::string(value)));
    platform::reloadTraceSettings();
    const auto made = testing::makeUpdateSet(filterdriver::test::testPatterns(), m_set);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    std::filesystem::create_directories(m_vglrShare);
    std::filesystem::copy_file(filterdriver::test::testPatterns() / "qzx$pat.B23",
                               m_vglrShare / "qzx$pat.B23");
    // The libraries' folder of this program (the build's) holds the update library.
    ASSERT_EQ(nvu::NvuLoadLibrary(nullptr), 1);
    ASSERT_EQ(nvu::NvuSetPropertyEx("PatchWavePath", m_home.c_str(), 0), 0u);
  }
  void TearDown() override { nvu::NvuFreeLibrary(); }

  // A duplication as the information server runs one: program, pattern and engine items.
  DWORD duplicate(const std::string& from, const char* user = nullptr,
                  const char* password = nullptr) {
    const std::string folder = m_vglrShare.string();
    nvupdate::NvuTargetInfo target{folder.c_str(), nullptr, nullptr, 0, 0};
    const DWORD kinds[][2] = {{1, 470}, {1, 2}, {1, 21}, {1, 186}, {3, 4}, {3, 2048},
                              {3, 0x20000400}, {2, 16}, {2, 4096}, {2, 0x21080000},
                              {2, 0x21100000}, {2, 0x21000080}, {2, 32}};
    std::vector<NvuUpdateItem> items(std::size(kinds));
    for (std::size_t i = 0; i < items.size(); ++i) {
      items[i].klass = kinds[i][0];
      items[i].type = kinds[i][1];
      nvupdate::setTarget(items[i], &target);
    }
    nvupdate::NvuSourceInfo source{};
    source.folder = from.c_str();
    source.user = user;
    source.password = password;
    const auto context = nvu::NvuCreateContext(0);
    const DWORD result = nvu::NvuDuplicateEx(items.data(), static_cast<DWORD>(items.size()),
                                             &source, 0x82 | 0x400, nullptr, nullptr, context, 0);
    (void)nvu::NvuClearCacheEx(context);
    nvu::NvuReleaseContext(context);
    return result;
  }
  std::vector<std::string> shared() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_vglrShare))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The folder's set: what it answers, and openssl agreeing with its manifest and signature.
  void expectDuplicated() {
    EXPECT_EQ(shared(), (std::vector<std::string>{"qzx$pat.B24", "server.ini", "server.ini.sig"}));
    NvuUpdateItem item{};
    item.klass = nvupdate::kClassPattern;
    item.type = 4;
    item.action = nvupdate::kActionLeave;
    const std::string folder = m_vglrShare.string();
    nvupdate::NvuSourceInfo source{};
    source.folder = folder.c_str();
    ASSERT_EQ(nvu::NvuGetUpdateInfo(&item, 1, &source, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(item.result.version, 112400u);
    EXPECT_EQ(std::string(item.path), (m_vglrShare / "qzx$pat.B24").string());
    char text[259] = {};
    nvu::NvuMakeVersionBuildString(nvu::NvuMakeVersionBuild("1.124.0"), text, sizeof text);
    EXPECT_STREQ(text, "1.124.0");

    const std::string manifest = fileText(m_vglrShare / "server.ini");
    const auto sum = testing::runProgram(
        "openssl", {"dgst", "-sha256", "-r", (m_vglrShare / "qzx$pat.B24").string()});
    ASSERT_EQ(sum.exitCode, 0);
    EXPECT_NE(manifest.find(sum.out.substr(0, 64)), std::string::npos);
    const auto verified = testing::runProgram(
        "openssl", {"dgst", "-sha256", "-verify", testing::updateSetKeys().publicKey.string(),
                    "-signature", (m_vglrShare / "server.ini.sig").string(),
                    (m_vglrShare / "server.ini").string()});
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
  }
  std::string serve(const std::vector<std::string>& arguments, std::uint16_t port) {
    m_servers.push_back(std::make_unique<testing::ChildProgram>(testing::kPython, arguments));
    EXPECT_TRUE(m_servers.back()->waitForTcpPort(port));
    return "http://127.0.0.1:" + std::to_string(port);
  }
  std::string traced() const { return fileText(platform::logDir() / "duplication.log"); }

  testing::TempHostRoot m_root;
  std::filesystem::path m_set = m_root.path() / "set";
  std::filesystem::path m_home = m_root.path() / "home";
  std::filesystem::path m_vglrShare = m_home / "VglrShare";
  std::vector<std::unique_ptr<testing::ChildProgram>> m_servers;
};

TEST_F(UpdateDuplicationTest, FromAWebServer) {
  const auto port = testing::freeTcpPort();
  const std::string url = serve({"-m", "http.server", "--bind", "127.0.0.1", "--directory",
                                 m_set.string(), std::to_string(port)},
                                port);
  const std::vector<std::string> before = shared();
  const std::string good = fileText(m_set / "qzx$pat.B24");
  std::ofstream(m_set / "qzx$pat.B24", std::ios::binary) << good.substr(1) << 'X';
  EXPECT_EQ(duplicate(url), nvupdate::kStatusVerifyFailed);
  EXPECT_EQ(shared(), before);
  std::filesystem::remove(m_set / "qzx$pat.B24");
  EXPECT_EQ(duplicate(url), err::kFileNotFound);
  EXPECT_EQ(shared(), before);
  std::ofstream(m_set / "qzx$pat.B24", std::ios::binary) << good;

  // A web server's account written into the address stays out of the trace.
  ASSERT_EQ(duplicate("http://reader:Url-Secret7@127.0.0.1:" + std::to_string(port)), 0u);
  EXPECT_TRUE(std::filesystem::exists(m_vglrShare / "qzx$pat.B24"));
  std::filesystem::remove(m_vglrShare / "qzx$pat.B23");
  expectDuplicated();
  const std::string trace = traced();
  EXPECT_NE(trace.find("duplication from http://127.0.0.1:"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("Url-Secret7"), std::string::npos);
}

// A component far larger than one transfer's piece (and than the share's reads kept ahead): the
// digest taken as it arrives covers every piece, so a byte changed in the middle is caught as
// surely as one at the end, and the good copy lands byte for byte; from a web server and a share.
TEST_F(UpdateDuplicationTest, ALargeFileIsCheckedWhole) {
  const auto component = m_set / "qzx$pat.B24";
  const auto digestOf = [](const std::filesystem::path& file) {
    const auto sum = testing::runProgram("openssl", {"dgst", "-sha256", "-r", file.string()});
    EXPECT_EQ(sum.exitCode, 0);
    return sum.out.substr(0, 64);
  };
  const std::string oldDigest = digestOf(component);
  std::string large((13u << 20) + 5, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 4099);
  std::ofstream(component, std::ios::binary) << large;
  std::string manifest = fileText(m_set / "server.ini");
  const auto at = manifest.find(oldDigest);
  ASSERT_NE(at, std::string::npos);
  manifest.replace(at, oldDigest.size(), digestOf(component));
  std::ofstream(m_set / "server.ini", std::ios::binary) << manifest;
  ASSERT_EQ(testing::signManifest(m_set / "server.ini").exitCode, 0);

  const auto port = testing::freeTcpPort();
  const std::string url = serve({"-m", "http.server", "--bind", "127.0.0.1", "--directory",
                                 m_set.string(), std::to_string(port)},
                                port);
  testing::SmbServer server(m_root.path() / "smb", {"updates"});
  ASSERT_TRUE(server.started());
  const auto shareFolder = server.shareFolder("updates");
  for (const char* name : {"server.ini", "server.ini.sig"})
    std::filesystem::copy_file(m_set / name, shareFolder / name);
  const std::string unc = platform::toUtf8(server.unc("updates"));
  const std::string user = server.user();
  const std::string password = testing::SmbServer::password();

  struct Source {
    std::filesystem::path folder;
    std::string where;
    const char* user;
    const char* password;
  };
  for (const Source& source : {Source{m_set, url, nullptr, nullptr},
                               Source{shareFolder, unc, user.c_str(), password.c_str()}}) {
    SCOPED_TRACE(source.where);
    const std::vector<std::string> before = shared();
    std::string tampered = large;
    tampered[large.size() / 2] ^= 1;
    std::ofstream(source.folder / "qzx$pat.B24", std::ios::binary) << tampered;
    EXPECT_EQ(duplicate(source.where, source.user, source.password), nvupdate::kStatusVerifyFailed);
    EXPECT_EQ(shared(), before);

    std::ofstream(source.folder / "qzx$pat.B24", std::ios::binary) << large;
    ASSERT_EQ(duplicate(source.where, source.user, source.password), 0u);
    EXPECT_TRUE(fileText(m_vglrShare / "qzx$pat.B24") == large);
    std::filesystem::remove(m_vglrShare / "qzx$pat.B24");
  }
}

TEST_F(UpdateDuplicationTest, AStalledServerLeavesTheFolder) {
  ASSERT_EQ(nvu::NvuSetPropertyEx("StallSeconds", "1", 0), 0u);
  const auto port = testing::freeTcpPort();
  const std::string url = serve({"-c", testing::kStallingUpdateServer, std::to_string(port)}, port);
  const std::vector<std::string> before = shared();
  EXPECT_EQ(duplicate(url), err::kTimeout);
  EXPECT_EQ(shared(), before);
}

TEST_F(UpdateDuplicationTest, FromAShare) {
  testing::SmbServer server(m_root.path() / "smb", {"updates"});
  ASSERT_TRUE(server.started());
  for (const char* name : {"qzx$pat.B24", "server.ini", "server.ini.sig"})
    std::filesystem::copy_file(m_set / name, server.shareFolder("updates") / name);
  const std::string unc = platform::toUtf8(server.unc("updates"));
  const std::vector<std::string> before = shared();
  EXPECT_NE(duplicate(unc, server.user().c_str(), "Wrong-Secret9"), 0u);
  EXPECT_EQ(shared(), before);
  ASSERT_EQ(duplicate(unc, server.user().c_str(), testing::SmbServer::password().c_str()), 0u);
  std::filesystem::remove(m_vglrShare / "qzx$pat.B23");
  expectDuplicated();
  const std::string trace = traced();
  EXPECT_NE(trace.find("duplication from"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("Wrong-Secret9"), std::string::npos);
  EXPECT_EQ(trace.find(testing::SmbServer::password()), std::string::npos);
}

}  // namespace
}  // namespace vg
