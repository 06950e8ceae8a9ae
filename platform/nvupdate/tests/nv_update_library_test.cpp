// libNvUpdate as its callers load it: every entry point there, an update set fetched through the
// caller or from a folder, checked before anything is installed, the merge rule, and rollback.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/nvupdate/nv_update.h"
#include "platform/os/module.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::nvupdate {
namespace {

// SHA-256 of "abc" and of "abd".
constexpr char kAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

constexpr const char* kExports[] = {"NvuGetVersion",          "NvuUpdate",
                                    "NvuDuplicate",           "NvuRollback",
                                    "NvuIsRollbackable",      "NvuGetErrorString",
                                    "NvuSetProperty",         "NvuSetConfig",
                                    "NvuGetConfig",           "NvuGetRollbackInfo",
                                    "NvuGetServer",           "NvuGetPatchInfo",
                                    "NvuMakeVersionString",   "NvuMakeVersion",
                                    "NvuClearCache",          "NvuGetPatternVer",
                                    "NvuGetPatternVerEx",     "NvuGetEngineVer",
                                    "NvuGetEngineVerEx",      "CreateServerIni",
                                    "SetImpersonateHandle",   "NvuCreateContext",
                                    "NvuReleaseContext",      "NvuMakeVersionBuildString",
                                    "NvuMakeVersionBuild",    "NvuUpdateEx",
                                    "NvuGetRollbackInfoEx",   "NvuRollbackEx",
                                    "NvuGetPatchInfoEx",      "NvuSetPropertyEx",
                                    "NvuGetPropertyEx",       "NvuAddTrusted",
                                    "NvuDelTrusted",          "NvuEnumTrustedInfo",
                                    "NvuDmpTrusted",          "NvuClearCacheEx",
                                    "NvuGetLastError",        "NvuDuplicateEx",
                                    "NvuGetUpdateInfo",       "NvuGetServerInfo",
                                    "NvuMakeQorbePtnVersion", "NvuMakeQorbePtnVersionString",
                                    "NvuReloadSetting",       "NvuGetIncrementalInfo",
                                    "NvuUnpublished"};
static_assert(std::size(kExports) == 45);

// What the caller's side saw of one run.
struct Caller {
  std::filesystem::path share;
  std::vector<std::string> requested;
  std::vector<std::pair<DWORD, std::uintptr_t>> progress;
};
Caller g_caller;

// Serves file requests from the share folder, as the updater has the information server push
// them; a file the share lacks fails with 3.
BOOL callerFetch(DWORD code, void* parameter) {
  if (code != kCallbackGetFileInfo) {
    g_caller.progress.emplace_back(code, reinterpret_cast<std::uintptr_t>(parameter));
    return kTrue;
  }
  auto* request = static_cast<FileInfoRequest*>(parameter);
  g_caller.requested.emplace_back(request->source);
  std::error_code error;
  std::filesystem::copy_file(g_caller.share / request->source, request->destination,
                             std::filesystem::copy_options::overwrite_existing, error);
  if (error) {
    setLastError(err::kPathNotFound);
    return kFalse;
  }
  request->done = 1;
  return kTrue;
}

std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class NvUpdateLibraryTest : public ::testing::Test {
 protected:
  using UpdateEx = DWORD (*)(NvuUpdateItem*, DWORD, NvuSourceInfo*, DWORD, NvuCallback, const void*,
                             std::uintptr_t);
  using RollbackEx = DWORD (*)(NvuUpdateItem*, DWORD, DWORD, NvuCallback, const void*,
                               std::uintptr_t);
  using RollbackInfoEx = DWORD (*)(NvuUpdateItem*, DWORD, std::uintptr_t);

  void SetUp() override {
    auto module = platform::loadModule((testing::buildBinDir() / "libNvUpdate.so").string());
    ASSERT_TRUE(module) << module.code();
    m_module = *module;
    m_setProperty = symbol<NvuSetPropertyExFn>("NvuSetPropertyEx");
    m_update = symbol<UpdateEx>("NvuUpdateEx");
    m_rollback = symbol<RollbackEx>("NvuRollbackEx");
    m_rollbackInfo = symbol<RollbackInfoEx>("NvuGetRollbackInfoEx");
    for (const auto& folder : {m_share, m_target, m_work})
      std::filesystem::create_directories(folder);
    ASSERT_EQ(m_setProperty("PatchWavePath", m_work.c_str(), 0), 0u);
    ASSERT_EQ(m_setProperty("ManifestPublicKey", "", 0), 0u);
    g_caller = Caller{m_share, {}, {}};
    // The installed pattern and a set with a newer one.
    std::ofstream(m_target / "qzx$pat.B23") << "old";
    std::ofstream(m_share / "qzx$pat.B24") << "abc";
    writeManifest(0);
  }
  void TearDown() override {
    if (m_module) (void)platform::freeModule(m_module);
  }

  template <typename Function>
  Function symbol(const char* name) {
    auto found = platform::moduleSymbol(m_module, name);
    EXPECT_TRUE(found) << name;
    return found ? reinterpret_cast<Function>(*found) : nullptr;
  }
  void writeManifest(int mergeCount, const std::string& digest = kAbc) {
    std::ofstream(m_share / "server.ini")
        << "[PATTERN]\nMergeCount=" << mergeCount << "\nP.4.MergeCount=" << mergeCount
        << "\nP.4.MergeBase=112345\n[COMPONENTS]\nC1=3,4,112400,0,0,qzx$pat.B24," << digest << "\n";
  }
  // The virus pattern item (installed 112345) and a spyware item left alone.
  std::array<NvuUpdateItem, 2> items(DWORD installed = 112345) {
    std::array<NvuUpdateItem, 2> result{};
    result[0].klass = kClassPattern;
    result[0].type = 4;
    result[0].installed.version = installed;
    result[1].klass = kClassPattern;
    result[1].type = 0x20000400;
    result[1].action = kActionLeave;
    for (auto& item : result) setTarget(item, &m_targetInfo);
    return result;
  }
  DWORD update(std::array<NvuUpdateItem, 2>& list, const char* source = "") {
    NvuSourceInfo info{source, nullptr, nullptr, 0, 0};
    return m_update(list.data(), 2, &info, 2, callerFetch, u"10.0.0.1", 0);
  }
  std::vector<std::string> targetFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_target))
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempHostRoot m_root;
  std::filesystem::path m_share = m_root.path() / "share";
  std::filesystem::path m_target = m_root.path() / "home";
  std::filesystem::path m_work = m_target / "PT_Wv-Rb.tmp";
  std::string m_targetText = m_target.string();
  NvuTargetInfo m_targetInfo{m_targetText.c_str(), nullptr, nullptr, 0, 0};
  platform::ModuleHandle m_module = nullptr;
  NvuSetPropertyExFn m_setProperty = nullptr;
  UpdateEx m_update = nullptr;
  RollbackEx m_rollback = nullptr;
  RollbackInfoEx m_rollbackInfo = nullptr;
};

TEST_F(NvUpdateLibraryTest, ExportsEveryEntryPointAndAnswersForFeaturesItLacks) {
  for (const char* name : kExports) EXPECT_TRUE(platform::moduleSymbol(m_module, name)) << name;
  using Seven = DWORD (*)(std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t,
                          std::uintptr_t, std::uintptr_t, std::uintptr_t);
  for (const char* name : {"NvuUpdate", "NvuDuplicateEx", "NvuGetUpdateInfo", "NvuRollback",
                           "NvuGetPatternVer", "NvuUnpublished"})
    EXPECT_EQ(symbol<Seven>(name)(0, 0, 0, 0, 0, 0, 0), kStatusLibraryMissing) << name;
  auto makeVersion = symbol<NvuMakeVersionBuildFn>("NvuMakeVersionBuild");
  const NvuVersion version = makeVersion("9.8.1001");
  EXPECT_EQ(version.version, 0x09080000u);
  EXPECT_EQ(version.build, 1001u);
  using GetProperty = DWORD (*)(const char*, char*, DWORD);
  char value[8];
  EXPECT_EQ(symbol<GetProperty>("NvuGetPropertyEx")("PatchWavePath", value, sizeof value), 0u);
  EXPECT_EQ(std::string(value), m_work.string().substr(0, 7));
}

TEST_F(NvUpdateLibraryTest, FetchesThroughTheCallerChecksAndInstallsKeepingThePrevious) {
  auto list = items();
  ASSERT_EQ(update(list), 0u);
  EXPECT_EQ(g_caller.requested, (std::vector<std::string>{"server.ini", "qzx$pat.B24"}));
  EXPECT_EQ(targetFiles(), (std::vector<std::string>{"qzx$pat.B24"}));
  EXPECT_EQ(fileText(m_target / "qzx$pat.B24"), "abc");
  EXPECT_EQ(fileText(m_target / "NvuRollback" / "qzx$pat.B23"), "old");
  EXPECT_EQ(list[0].result.version, 112400u);
  EXPECT_EQ(std::string(list[0].path), (m_target / "qzx$pat.B24").string());
  EXPECT_EQ(list[1].result.version, 0u) << "an item left alone is not touched";
  const std::vector<std::pair<DWORD, std::uintptr_t>> progress = {{4, 1}, {5, 1}};
  EXPECT_EQ(g_caller.progress, progress);
  EXPECT_FALSE(std::filesystem::exists(m_work / "NvuDownload"));

  // The same set again: nothing newer, nothing fetched but the manifest.
  g_caller.requested.clear();
  auto again = items(112400);
  ASSERT_EQ(update(again), 0u);
  EXPECT_EQ(g_caller.requested, std::vector<std::string>{"server.ini"});
  EXPECT_EQ(again[0].result.version, 112400u);
}

TEST_F(NvUpdateLibraryTest, ASetThatFailsItsChecksChangesNothing) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
    DWORD status;
  };
  const Case cases[] = {
      {"tampered file", [&] { std::ofstream(m_share / "qzx$pat.B24") << "abd"; },
       kStatusVerifyFailed},
      {"missing file", [&] { std::filesystem::remove(m_share / "qzx$pat.B24"); },
       err::kPathNotFound},
      {"missing manifest", [&] { std::filesystem::remove(m_share / "server.ini"); },
       err::kPathNotFound},
      {"malformed manifest", [&] { writeManifest(0, "xyz"); }, err::kInvalidData},
  };
  for (const Case& c : cases) {
    SetUp();
    c.spoil();
    auto list = items();
    EXPECT_EQ(update(list), c.status) << c.what;
    EXPECT_EQ(targetFiles(), std::vector<std::string>{"qzx$pat.B23"}) << c.what;
    EXPECT_EQ(list[0].result.version, 112345u) << c.what;
  }
  // The folder source reads the same set.
  SetUp();
  auto list = items();
  EXPECT_EQ(update(list, m_share.c_str()), 0u);
  EXPECT_EQ(targetFiles(), std::vector<std::string>{"qzx$pat.B24"});
  EXPECT_TRUE(g_caller.requested.empty());
}

TEST_F(NvUpdateLibraryTest, TheManifestMustCarryTheConfiguredKeysSignature) {
  const auto run = [&](std::vector<std::string> args) {
    const auto done = testing::runProgram("openssl", args);
    ASSERT_EQ(done.exitCode, 0) << done.err;
  };
  const auto key = m_root.path() / "key.pem";
  const auto publicKey = m_root.path() / "public.pem";
  run({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key.string()});
  run({"pkey", "-in", key.string(), "-pubout", "-out", publicKey.string()});
  ASSERT_EQ(m_setProperty("ManifestPublicKey", publicKey.c_str(), 0), 0u);
  const auto sign = [&](const std::string& signedText) {
    std::ofstream(m_root.path() / "signed.txt", std::ios::binary) << signedText;
    run({"dgst", "-sha256", "-sign", key.string(), "-out", (m_share / "server.ini.sig").string(),
         (m_root.path() / "signed.txt").string()});
  };

  auto list = items();
  EXPECT_EQ(update(list), err::kPathNotFound) << "no signature in the set";
  sign("[PATTERN]\nP.4.MergeBase=112345\n[COMPONENTS]\nC1=3,4,112400,0,0,qzx$pat.B24,0000\n");
  EXPECT_EQ(update(list), kStatusVerifyFailed) << "a signature of other components";
  EXPECT_EQ(targetFiles(), std::vector<std::string>{"qzx$pat.B23"});
  sign(
      std::string("[PATTERN]\nP.4.MergeBase=112345\n[COMPONENTS]\nC1=3,4,112400,0,0,qzx$pat.B24,") +
      kAbc + "\n");
  writeManifest(1);  // incremental, onto the installed pattern: the merge counts are not signed
  EXPECT_EQ(update(list), 0u);
  EXPECT_EQ(targetFiles(), std::vector<std::string>{"qzx$pat.B24"});
}

TEST_F(NvUpdateLibraryTest, AnIncrementalSetTakesOnlyItsBasePattern) {
  writeManifest(1);
  auto other = items(112300);
  EXPECT_EQ(update(other), kStatusMergeRetry);
  EXPECT_EQ(g_caller.requested, std::vector<std::string>{"server.ini"});
  EXPECT_EQ(targetFiles(), std::vector<std::string>{"qzx$pat.B23"});

  // Onto its base it merges, and says so.
  auto base = items(112345);
  ASSERT_EQ(update(base), 0u);
  const std::vector<std::pair<DWORD, std::uintptr_t>> progress = {
      {4, 1}, {5, 1}, {16, 1}, {18, 100}, {19, 1}};
  EXPECT_EQ(g_caller.progress, progress);
  EXPECT_EQ(base[0].result.version, 112400u);
}

TEST_F(NvUpdateLibraryTest, RollbackBringsThePreviousFileBack) {
  auto none = items();
  EXPECT_EQ(m_rollbackInfo(&none[0], 1, 0), err::kFileNotFound);
  auto list = items();
  ASSERT_EQ(update(list), 0u);

  auto asked = items(112400);
  ASSERT_EQ(m_rollbackInfo(&asked[0], 1, 0), 0u);
  EXPECT_EQ(asked[0].result.version, 112345u);
  EXPECT_EQ(m_rollbackInfo(&asked[1], 1, 0), err::kFileNotFound);

  auto back = items(112400);
  ASSERT_EQ(m_rollback(back.data(), 2, 2, nullptr, u"", 0), 0u);
  EXPECT_EQ(back[0].result.version, 112345u);
  EXPECT_EQ(targetFiles(), std::vector<std::string>{"qzx$pat.B23"});
  EXPECT_EQ(fileText(m_target / "qzx$pat.B23"), "old");
  EXPECT_EQ(m_rollbackInfo(&back[0], 1, 0), err::kFileNotFound) << "one kept version";
}

}  // namespace
}  // namespace vg::nvupdate
