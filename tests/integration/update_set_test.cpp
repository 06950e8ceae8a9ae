// The update set the repository's script makes, checked with openssl, and served by python's
// http.server and by nginx to the update library's URL source: fetched and installed, a tampered
// file refused, a missing file, and a server that stops sending.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "filterdriver/testing/test_files.h"
#include "platform/core/error.h"
#include "platform/nvupdate/nv_update.h"
#include "platform/os/module.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/nginx_server.h"
#include "testing/run_program.h"
#include "testing/update_set.h"

namespace vg {
namespace {

using nvupdate::NvuUpdateItem;

// Each test gets a fresh home folder holding the older pattern, with the update library loaded at
// run time. A test normally calls makeSet, puts a web server in front of m_set, then calls
// updateFrom with that server's URL and looks at the returned status, m_result and the files in
// m_target.
class UpdateSetTest : public ::testing::Test {
 protected:
  using UpdateEx = DWORD (*)(NvuUpdateItem*, DWORD, nvupdate::NvuSourceInfo*, DWORD,
                             nvupdate::NvuCallback, const void*, std::uintptr_t);

  void SetUp() override {
    std::filesystem::create_directories(m_target);
    // The older pattern must be in place first: tests check that a refused update leaves it there
    // and that an installed one moves it to NvuRollback.
    std::filesystem::copy_file(filterdriver::test::testPatterns() / "qzx$pat.B23",
                               m_target / "qzx$pat.B23");
    auto module = platform::loadModule((testing::buildBinDir() / "libNvUpdate.so").string());
    ASSERT_TRUE(module) << module.code();
    m_module = *module;
    // The casts are unchecked, so both function types must match what the library exports under
    // these names.
    m_setProperty = reinterpret_cast<nvupdate::NvuSetPropertyExFn>(
        platform::moduleSymbol(m_module, "NvuSetPropertyEx").value());
    m_update = reinterpret_cast<UpdateEx>(platform::moduleSymbol(m_module, "NvuUpdateEx").value());
    // This folder also receives the downloads, in NvuDownload below it, which the stalling test
    // looks into.
    ASSERT_EQ(m_setProperty("PatchWavePath", (m_target / "PT_Wv-Rb.tmp").c_str(), 0), 0u);
  }
  void TearDown() override {
    // TearDown also runs after a fatal failure in SetUp, when the module may never have been
    // loaded.
    if (m_module) (void)platform::freeModule(m_module);
  }

  // The script's set, signed with the key the script makes, whose public half the library is given.
  void makeSet(testing::UpdateSetKind kind = testing::UpdateSetKind::Full) {
    const auto made = testing::makeUpdateSet(filterdriver::test::testPatterns(), m_set, kind);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // Set only after the script has run, since that run provides the key file.
    ASSERT_EQ(m_setProperty("ManifestPublicKey", testing::updateSetKeys().publicKey.c_str(), 0),
              0u);
  }
  // Asks for one pattern item, stated to be at version 112345 whatever the folder holds, and keeps
  // the version the library reports in m_result for the test to compare.
  DWORD updateFrom(const std::string& url) {
    NvuUpdateItem item{};
    item.klass = nvupdate::kClassPattern;
    item.type = 4;
    item.installed.version = 112345;
    // A named string, because the target holds only a raw pointer that must stay valid until
    // m_update returns.
    const std::string folder = m_target.string();
    nvupdate::NvuTargetInfo target{folder.c_str(), nullptr, nullptr, 0, 0};
    nvupdate::setTarget(item, &target);
    nvupdate::NvuSourceInfo source{url.c_str(), nullptr, nullptr, 0, 0};
    m_result = 0;
    const DWORD status = m_update(&item, 1, &source, 2, nullptr, u"", 0);
    m_result = item.result.version;
    return status;
  }
  std::string serve(testing::ChildProgram*& server, std::vector<std::string> arguments,
                    std::uint16_t port) {
    // The vector owns the program through a pointer, so the address handed back in server stays
    // good when the vector grows.
    m_servers.push_back(std::make_unique<testing::ChildProgram>(testing::kPython, arguments));
    server = m_servers.back().get();
    // Without this wait the first fetch could come before the server listens.
    EXPECT_TRUE(server->waitForTcpPort(port));
    return "http://127.0.0.1:" + std::to_string(port);
  }

  // Must stay ahead of m_set and m_target, whose initializers use it. Members are destroyed in
  // reverse order, so the servers go before the root they serve from.
  testing::TempHostRoot m_root;
  std::filesystem::path m_set = m_root.path() / "set";
  std::filesystem::path m_target = m_root.path() / "home";
  platform::ModuleHandle m_module = nullptr;
  nvupdate::NvuSetPropertyExFn m_setProperty = nullptr;
  UpdateEx m_update = nullptr;
  DWORD m_result = 0;
  std::vector<std::unique_ptr<testing::ChildProgram>> m_servers;
};

TEST_F(UpdateSetTest, TheScriptsSetVerifiesWithOpenssl) {
  makeSet();
  std::ifstream manifest(m_set / "server.ini");
  std::string line;
  std::string digest;
  // The digest is the text after the last comma of the C1 line. Without such a line it stays empty
  // and the comparison below fails.
  while (std::getline(manifest, line))
    if (line.rfind("C1=", 0) == 0) digest = line.substr(line.rfind(',') + 1);
  const auto sum =
      testing::runProgram("openssl", {"dgst", "-sha256", "-r", (m_set / "qzx$pat.B24").string()});
  ASSERT_EQ(sum.exitCode, 0);
  // With -r openssl prints the digest first and the file name after it; SHA-256's 32 bytes make 64
  // hex digits.
  EXPECT_EQ(sum.out.substr(0, 64), digest);
  const auto verified = testing::runProgram(
      "openssl", {"dgst", "-sha256", "-verify", testing::updateSetKeys().publicKey.string(),
                  "-signature", (m_set / "server.ini.sig").string(),
                  (m_set / "server.ini").string()});
  EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
  EXPECT_NE(verified.out.find("Verified OK"), std::string::npos);
}

// One server runs throughout and reads the folder at each request, so changing a file on disk
// changes what the next fetch gets. Each step spoils one thing and puts it back before the next,
// so that a refusal has a single cause.
TEST_F(UpdateSetTest, TheUrlSourceFetchesChecksAndInstalls) {
  makeSet();
  testing::ChildProgram* web = nullptr;
  const auto port = testing::freeTcpPort();
  const std::string url = serve(web,
                                {"-m", "http.server", "--bind", "127.0.0.1", "--directory",
                                 m_set.string(), std::to_string(port)},
                                port);

  const auto read = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string good = read(m_set / "qzx$pat.B24");
  const std::string manifest = read(m_set / "server.ini");
  const std::string signature = read(m_set / "server.ini.sig");
  const auto refused = [&](const char* what) {
    EXPECT_EQ(updateFrom(url), nvupdate::kStatusVerifyFailed) << what;
    EXPECT_FALSE(std::filesystem::exists(m_target / "qzx$pat.B24")) << what;
    EXPECT_TRUE(std::filesystem::exists(m_target / "qzx$pat.B23")) << what;
  };
  // A tampered component: refused, nothing installed.
  std::ofstream(m_set / "qzx$pat.B24", std::ios::binary) << good.substr(0, good.size() - 1) << 'X';
  // Only the last byte was replaced, so the file kept its length and a size check alone would not
  // notice.
  refused("tampered component");
  std::ofstream(m_set / "qzx$pat.B24", std::ios::binary) << good;
  // The manifest altered after signing: made incremental onto the installed pattern.
  std::string altered = manifest;
  // Both texts are 12 characters long, so the manifest keeps its size. If the text is not found,
  // replace throws and the test fails instead of serving an unaltered manifest.
  altered.replace(altered.find("MergeCount=0"), 12, "MergeCount=1");
  std::ofstream(m_set / "server.ini", std::ios::binary) << altered;
  refused("manifest altered after signing");
  std::ofstream(m_set / "server.ini", std::ios::binary) << manifest;
  // The set without its signature.
  std::filesystem::remove(m_set / "server.ini.sig");
  // A missing signature counts as a failed verification, whereas the missing pattern below is
  // reported as a file not found.
  refused("unsigned set");
  std::ofstream(m_set / "server.ini.sig", std::ios::binary) << signature;

  // A file the server does not have: 404.
  std::filesystem::remove(m_set / "qzx$pat.B24");
  EXPECT_EQ(updateFrom(url + "/"), err::kFileNotFound);

  std::ofstream(m_set / "qzx$pat.B24", std::ios::binary) << good;
  // Fatal on failure, because file_size below throws when the pattern was not installed.
  ASSERT_EQ(updateFrom(url), 0u);
  EXPECT_EQ(m_result, 112400u);
  EXPECT_EQ(std::filesystem::file_size(m_target / "qzx$pat.B24"), good.size());
  EXPECT_TRUE(std::filesystem::exists(m_target / "NvuRollback" / "qzx$pat.B23"));
}

TEST_F(UpdateSetTest, NginxServesTheSameSet) {
  makeSet();
  const auto port = testing::freeTcpPort();
  const auto prefix = m_root.path() / "nginx";
  const auto nginx = testing::startNginx(
      prefix, "server { listen 127.0.0.1:" + std::to_string(port) + "; root " + m_set.string() + "; }");
  ASSERT_TRUE(nginx->waitForTcpPort(port)) << "nginx (nginx-light) installed?";
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  // A folder that nginx does not have under its root, tried first while the home still holds only
  // the old pattern.
  EXPECT_EQ(updateFrom(url + "/missing"), err::kFileNotFound);
  ASSERT_EQ(updateFrom(url), 0u);
  EXPECT_EQ(m_result, 112400u);
  EXPECT_TRUE(std::filesystem::exists(m_target / "qzx$pat.B24"));
}

TEST_F(UpdateSetTest, AStallingServerEndsTheFetch) {
  ASSERT_EQ(m_setProperty("ManifestPublicKey", "", 0), 0u);
  // One second keeps the test short; the server accepts the connection, so only the stall limit
  // can end the fetch.
  ASSERT_EQ(m_setProperty("StallSeconds", "1", 0), 0u);
  testing::ChildProgram* stalling = nullptr;
  const auto port = testing::freeTcpPort();
  const std::string url =
      serve(stalling, {"-c", testing::kStallingUpdateServer, std::to_string(port)}, port);
  EXPECT_EQ(updateFrom(url), err::kTimeout);
  // The partly received manifest must not stay behind in the download folder.
  EXPECT_FALSE(std::filesystem::exists(m_target / "PT_Wv-Rb.tmp" / "NvuDownload" / "server.ini"));
  ASSERT_EQ(m_setProperty("StallSeconds", "", 0), 0u);
}

}  // namespace
}  // namespace vg
