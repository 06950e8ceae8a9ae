// libNvUpdate as its callers load it: every entry point there, an update set fetched through the
// caller or from a folder, checked before anything is installed, the merge rule, and rollback.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/nvupdate/nv_update.h"
#include "platform/core/trace.h"
#include "platform/os/ini.h"
#include "platform/os/module.h"
#include "platform/os/paths.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::nvupdate {
namespace {

// SHA-256 of "abc" and of no bytes.
constexpr char kAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr char kEmpty[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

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
// Ties the list to its expected length, so a name dropped by accident stops the build instead of
// quietly shrinking the export check.
static_assert(std::size(kExports) == 45);

// What the caller's side saw of one run.
struct Caller {
  // The folder callerFetch copies from; SetUp points it at the fixture's share.
  std::filesystem::path share;
  // Names in the order the library asked for them, including requests that then failed.
  std::vector<std::string> requested;
  // For progress codes the callback's parameter is a number carried in the pointer, so it is kept
  // as an integer and not dereferenced.
  std::vector<std::pair<DWORD, std::uintptr_t>> progress;
};
// Global because callerFetch gets only a code and a parameter, with no context pointer through
// which a test could pass its own state. SetUp replaces it, so requests and progress start empty
// in each round.
Caller g_caller;

// Serves file requests from the share folder, as the updater has the information server push
// them; a file the share lacks fails with 3.
BOOL callerFetch(DWORD code, void* parameter) {
  // Every code other than the file request is treated as progress: it is recorded and answered
  // with true so that the update goes on.
  if (code != kCallbackGetFileInfo) {
    g_caller.progress.emplace_back(code, reinterpret_cast<std::uintptr_t>(parameter));
    return kTrue;
  }
  auto* request = static_cast<FileInfoRequest*>(parameter);
  // Recorded before the copy, so a request for a missing file still shows up in the list.
  g_caller.requested.emplace_back(request->source);
  // The error_code overload keeps a failed copy from throwing through the library's call into this
  // callback.
  std::error_code error;
  std::filesystem::copy_file(g_caller.share / request->source, request->destination,
                             std::filesystem::copy_options::overwrite_existing, error);
  if (error) {
    // The library hands this code on as its own result: a missing manifest or component makes the
    // update return kPathNotFound. A missing signature file ends as kStatusVerifyFailed instead.
    setLastError(err::kPathNotFound);
    return kFalse;
  }
  // A served request is reported twice over, by the flag in the request and by the true answer;
  // the failure path sets neither.
  request->done = 1;
  return kTrue;
}

// Reads in binary so the bytes compare exactly. A file that cannot be opened gives an empty
// string, so a comparison with expected text fails instead of throwing.
std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Loads the library, builds a signed update set in a share folder and an installed pattern in a
// target folder, and calls the library through looked-up symbols. Tests spoil one part of the set
// after SetUp and then compare the returned status with the files left in the target. The helpers
// write the manifest in its normalised spelling, so the text that is signed and the text on disk
// are the same unless a test makes them differ.
class NvUpdateLibraryTest : public ::testing::Test {
 protected:
  using UpdateEx = DWORD (*)(NvuUpdateItem*, DWORD, NvuSourceInfo*, DWORD, NvuCallback, const void*,
                             std::uintptr_t);
  using RollbackEx = DWORD (*)(NvuUpdateItem*, DWORD, DWORD, NvuCallback, const void*,
                               std::uintptr_t);
  using RollbackInfoEx = DWORD (*)(NvuUpdateItem*, DWORD, std::uintptr_t);

  // Tests with several cases call this again for each one, so it must work on folders that already
  // exist. It rewrites the share, the manifest and the signature, but does not remove files an
  // earlier round installed in the target; loops whose rounds can install something clear the
  // target themselves.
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
    // The library keeps its download and duplicate folders under this path, which is how tests can
    // check that they are gone afterwards.
    ASSERT_EQ(m_setProperty("PatchWavePath", m_work.c_str(), 0), 0u);
    // Generating RSA keys is slow, so both pairs are made once per test and reused by later
    // rounds. The first public key file stands for both pairs.
    if (!std::filesystem::exists(m_publicKey)) {
      makeKey(m_key, m_publicKey);
      makeKey(m_otherKey, m_root.path() / "other-public.pem");
    }
    // Set again in each round because a case may have cleared the key or allowed unsigned sets,
    // and the setting would otherwise carry over into the next case.
    ASSERT_EQ(m_setProperty("ManifestPublicKey", m_publicKey.c_str(), 0), 0u);
    ASSERT_EQ(m_setProperty("AllowUnsignedFolderSets", "", 0), 0u);
    g_caller = Caller{m_share, {}, {}};
    // The installed pattern and a set with a newer one.
    std::ofstream(m_target / "qzx$pat.B23") << "old";
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // library reads them. They must stay "abc", since kAbc is the digest the manifest gives for
    // this file.
    std::ofstream(m_share / "qzx$pat.B24") << "abc";
    writeManifest(0);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when no module may have been loaded.
    if (m_module) (void)platform::freeModule(m_module);
  }

  template <typename Function>
  Function symbol(const char* name) {
    auto found = platform::moduleSymbol(m_module, name);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a missing symbol is
    // recorded as a failure and comes back as null.
    EXPECT_TRUE(found) << name;
    return found ? reinterpret_cast<Function>(*found) : nullptr;
  }
  static void openssl(const std::vector<std::string>& arguments) {
    const auto done = testing::runProgram("openssl", arguments);
    // A fatal failure here leaves only this helper; the test is marked failed, but its caller runs
    // on.
    ASSERT_EQ(done.exitCode, 0) << done.err;
  }
  // Writes a 2048-bit private key and then its public half as PEM, the form verifySignature reads.
  // Signatures made with such a key are 256 bytes long.
  static void makeKey(const std::filesystem::path& key, const std::filesystem::path& publicKey) {
    openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
             key.string()});
    openssl({"pkey", "-in", key.string(), "-pubout", "-out", publicKey.string()});
  }
  // Uses the same count for the general and the P.4 entry, so 0 gives a full set and 1 an
  // incremental one on base 112345. The text has no spare spaces, blank lines or carriage returns,
  // which makes it equal to its own signed form.
  static std::string manifestText(int mergeCount, const std::string& digest = kAbc) {
    return "[PATTERN]\nMergeCount=" + std::to_string(mergeCount) +
           "\nP.4.MergeCount=" + std::to_string(mergeCount) +
           "\nP.4.MergeBase=112345\n[COMPONENTS]\nC1=3,4,112400,0,0,qzx$pat.B24," + digest + "\n";
  }
  // The signatures of `texts` with `key`, one after the other, as the set's signature file.
  void sign(const std::vector<std::string>& texts, const std::filesystem::path* key = nullptr) {
    std::string signatures;
    for (const std::string& text : texts) {
      // Binary mode keeps the signed bytes identical to the text, without any newline translation.
      std::ofstream(m_root.path() / "signed.txt", std::ios::binary) << text;
      openssl({"dgst", "-sha256", "-sign", (key ? *key : m_key).string(), "-out",
               (m_root.path() / "one.sig").string(), (m_root.path() / "signed.txt").string()});
      // The raw signatures are joined without a separator, because the reader splits the file by
      // key size: two texts signed with a 2048-bit key give 512 bytes.
      signatures += fileText(m_root.path() / "one.sig");
    }
    std::ofstream(m_share / "server.ini.sig", std::ios::binary) << signatures;
  }
  // The manifest of the share's set, signed as published.
  void writeManifest(int mergeCount, const std::string& digest = kAbc) {
    // Manifest and signature come from the same arguments and so agree. Tests that want a mismatch
    // write server.ini alone and leave the signature as it was.
    std::ofstream(m_share / "server.ini") << manifestText(mergeCount, digest);
    sign({manifestText(mergeCount, digest)});
  }
  // The virus pattern item (installed 112345) and a spyware item left alone.
  std::array<NvuUpdateItem, 2> items(DWORD installed = 112345) {
    // Zeroed items carry action 0, which lets the first one be updated; the second is set to
    // kActionLeave and should come back with result version 0.
    std::array<NvuUpdateItem, 2> result{};
    result[0].klass = kClassPattern;
    result[0].type = 4;
    result[0].installed.version = installed;
    result[1].klass = kClassPattern;
    result[1].type = 0x20000400;
    result[1].action = kActionLeave;
    // The items refer to m_targetInfo, which in turn points into m_targetText; both are fixture
    // members and so outlive the returned array.
    for (auto& item : result) setTarget(item, &m_targetInfo);
    return result;
  }
  DWORD update(std::array<NvuUpdateItem, 2>& list, const char* source = "") {
    // Without a named source the library asks callerFetch for its files; with a folder it reads
    // them directly, and g_caller.requested stays empty.
    NvuSourceInfo info{source, nullptr, nullptr, 0, 0};
    return m_update(list.data(), 2, &info, 2, callerFetch, u"10.0.0.1", 0);
  }
  std::vector<std::string> targetFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_target))
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared first because the paths below are initialised from it, and members are destroyed in
  // reverse order, so the root goes after everything that names it.
  testing::TempHostRoot m_root;
  std::filesystem::path m_key = m_root.path() / "key.pem";
  std::filesystem::path m_publicKey = m_root.path() / "public.pem";
  std::filesystem::path m_otherKey = m_root.path() / "other-key.pem";
  std::filesystem::path m_share = m_root.path() / "share";
  std::filesystem::path m_target = m_root.path() / "home";
  std::filesystem::path m_work = m_target / "PT_Wv-Rb.tmp";
  // Owns the characters m_targetInfo points to, so it must be declared before it and must not be
  // changed while items are in use.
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
  // With all arguments zero these answer kStatusLibraryMissing, while the next group checks its
  // arguments and answers kInvalidParameter. The two lists keep unsupported entry points apart
  // from working ones that were called badly.
  for (const char* name : {"NvuRollback", "NvuGetPatternVer", "NvuUnpublished"})
    EXPECT_EQ(symbol<Seven>(name)(0, 0, 0, 0, 0, 0, 0), kStatusLibraryMissing) << name;
  for (const char* name : {"NvuUpdate", "NvuDuplicateEx", "NvuGetUpdateInfo", "NvuIsRollbackable"})
    EXPECT_EQ(symbol<Seven>(name)(0, 0, 0, 0, 0, 0, 0), err::kInvalidParameter) << name;
  auto makeVersion = symbol<NvuMakeVersionBuildFn>("NvuMakeVersionBuild");
  const NvuVersion version = makeVersion("9.8.1001");
  // "9.8.1001" splits into 9 in the top byte, 8 in the byte below it and 1001 as the separate
  // build number.
  EXPECT_EQ(version.version, 0x09080000u);
  EXPECT_EQ(version.build, 1001u);
  using GetProperty = DWORD (*)(const char*, char*, DWORD);
  // Deliberately shorter than the path: eight bytes hold seven characters and the terminator, and
  // the call still answers 0 with the shortened value.
  char value[8];
  EXPECT_EQ(symbol<GetProperty>("NvuGetPropertyEx")("PatchWavePath", value, sizeof value), 0u);
  EXPECT_EQ(std::string(value), m_work.string().substr(0, 7));
}

TEST_F(NvUpdateLibraryTest, FetchesThroughTheCallerChecksAndInstallsKeepingThePrevious) {
  auto list = items();
  ASSERT_EQ(update(list), 0u);
  // The order matters: the manifest and its signature come first, and the component is asked for
  // only once they are in hand.
  EXPECT_EQ(g_caller.requested,
            (std::vector<std::string>{"server.ini", "server.ini.sig", "qzx$pat.B24"}));
  EXPECT_EQ(targetFiles(), (std::vector<std::string>{"qzx$pat.B24"}));
  EXPECT_EQ(fileText(m_target / "qzx$pat.B24"), "abc");
  // The replaced file is moved out of the target's top level and not deleted; this copy is what a
  // rollback restores.
  EXPECT_EQ(fileText(m_target / "NvuRollback" / "qzx$pat.B23"), "old");
  EXPECT_EQ(list[0].result.version, 112400u);
  EXPECT_EQ(std::string(list[0].path), (m_target / "qzx$pat.B24").string());
  EXPECT_EQ(list[1].result.version, 0u) << "an item left alone is not touched";
  const std::vector<std::pair<DWORD, std::uintptr_t>> progress = {{4, 1}, {5, 1}};
  EXPECT_EQ(g_caller.progress, progress);
  EXPECT_FALSE(std::filesystem::exists(m_work / "NvuDownload"));

  // The same set again: nothing newer, nothing fetched but the manifest.
  g_caller.requested.clear();
  // The installed version now equals the set's 112400, so there is nothing to fetch, yet the
  // result still reports the current version.
  auto again = items(112400);
  ASSERT_EQ(update(again), 0u);
  EXPECT_EQ(g_caller.requested, (std::vector<std::string>{"server.ini", "server.ini.sig"}));
  EXPECT_EQ(again[0].result.version, 112400u);
}

TEST_F(NvUpdateLibraryTest, ASetThatFailsItsChecksChangesNothing) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
    DWORD status;
  };
  // The tampered file keeps its length, "abd" for "abc", so only the digest can tell. The
  // malformed manifest is signed correctly by writeManifest, so its kInvalidData comes from the
  // parse and not from the signature check.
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
    // Restores the share after the previous case. The target needs no clearing, because a refused
    // set installs nothing.
    SetUp();
    c.spoil();
    auto list = items();
    EXPECT_EQ(update(list), c.status) << c.what;
    EXPECT_EQ(targetFiles(), std::vector<std::string>{"qzx$pat.B23"}) << c.what;
    // The result still gives the installed version, so a caller that reads it after a failure does
    // not take 112400 for installed.
    EXPECT_EQ(list[0].result.version, 112345u) << c.what;
  }
  // The folder source reads the same set.
  SetUp();
  auto list = items();
  EXPECT_EQ(update(list, m_share.c_str()), 0u);
  EXPECT_EQ(targetFiles(), std::vector<std::string>{"qzx$pat.B24"});
  EXPECT_TRUE(g_caller.requested.empty());
}

TEST_F(NvUpdateLibraryTest, ASetIsTakenOnlyWithTheKeysSignatureOverItsWholeManifest) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"no signature", [&] { std::filesystem::remove(m_share / "server.ini.sig"); }},
      {"no key configured", [&] { ASSERT_EQ(m_setProperty("ManifestPublicKey", "", 0), 0u); }},
      {"signed by another key", [&] { sign({manifestText(0)}, &m_otherKey); }},
      // Onto the installed base an incremental set would install: its count is signed too.
      {"merge count changed after signing",
       [&] { std::ofstream(m_share / "server.ini") << manifestText(1); }},
      {"component changed after signing",
       [&] {
         // The file is replaced by an empty one and the manifest gets the matching digest, so the
         // component check alone would pass; only the signature over the manifest reveals the
         // change.
         std::ofstream(m_share / "server.ini") << manifestText(0, kEmpty);
         std::ofstream(m_share / "qzx$pat.B24") << std::string();
       }},
      {"not a whole signature", [&] { std::ofstream(m_share / "server.ini.sig") << "abc"; }},
  };
  for (const Case& c : cases) {
    SetUp();
    c.spoil();
    auto list = items();
    EXPECT_EQ(update(list), kStatusVerifyFailed) << c.what;
    EXPECT_EQ(targetFiles(), std::vector<std::string>{"qzx$pat.B23"}) << c.what;
    EXPECT_EQ(list[0].result.version, 112345u) << c.what;
  }
  // Signed as published: taken, also when the lines are spaced differently.
  SetUp();
  // The signature from SetUp stays in place and was taken over the compact text. Indentation, the
  // carriage return, blank lines and spaces around the equals sign and at line ends drop out
  // before verification, so it still fits.
  std::ofstream(m_share / "server.ini")
      << "\n  [PATTERN]\r\nMergeCount = 0\n\nP.4.MergeCount=0\nP.4.MergeBase = 112345\n"
      << "[COMPONENTS]\nC1=3,4,112400,0,0,qzx$pat.B24," << kAbc << "  \n";
  auto list = items();
  EXPECT_EQ(update(list), 0u);
  EXPECT_EQ(targetFiles(), std::vector<std::string>{"qzx$pat.B24"});
}

TEST_F(NvUpdateLibraryTest, AMergeRetryIsTakenOnlyWhenThePublisherSignedItsForm) {
  for (const bool retrySigned : {true, false}) {
    SetUp();
    // Replaces only the manifest; the signatures are written next and differ between the two
    // rounds.
    std::ofstream(m_share / "server.ini") << manifestText(1);
    if (retrySigned) {
      // The signature file holds both forms one after the other, and one match is enough: the
      // first covers the set as published, the second the set with its counts reset to 0.
      sign({manifestText(1), manifestText(0)});
    } else {
      sign({manifestText(1)});
    }
    auto other = items(112300);
    // The installed 112300 is not the merge base 112345, so the incremental set cannot be applied
    // and the caller is told to retry with a full one.
    ASSERT_EQ(update(other), kStatusMergeRetry);
    // The caller's retry: both counts of the next manifest reset with the profile functions.
    for (const char* key : {"MergeCount", "P.4.MergeCount"})
      ASSERT_TRUE(platform::ini::writeString(m_share / "server.ini", "PATTERN", key, "0"));
    auto retry = items(112300);
    // After the reset the manifest equals manifestText(0). It is accepted only if that text was
    // signed as well; with the single signature over manifestText(1) it is refused.
    EXPECT_EQ(update(retry), retrySigned ? 0u : kStatusVerifyFailed) << retrySigned;
    EXPECT_EQ(targetFiles(), std::vector<std::string>{retrySigned ? "qzx$pat.B24" : "qzx$pat.B23"});
    // The signed round installs the new pattern, which would otherwise still be there when the
    // unsigned round lists the target. This also removes the work folder, which SetUp creates
    // again.
    std::filesystem::remove_all(m_target);
    std::filesystem::create_directories(m_target);
    std::ofstream(m_target / "qzx$pat.B23") << "old";
  }
}

TEST_F(NvUpdateLibraryTest, AnUnsignedSetIsTakenOnlyFromALocalFolderTheSettingsAllow) {
  // The trace goes to a file for this test so that the warning can be read back; the old settings
  // are put back at the end.
  const platform::TraceSettings saved = platform::traceSettings();
  platform::setTraceSettings(
      {platform::kTraceToFile, platform::kTraceComponentPlatform, platform::kTraceLevelInfo,
       "nvu.log"});
  // The cases keep pointers into this string, so it has to outlive the table.
  const std::string folder = m_share.string();
  struct Case {
    const char* what;
    const char* allowProperty;
    const char* allowConfigured;
    const char* source;
    DWORD status;
  };
  // A property of "1" or "0" outranks the configuration: one row allows although the configuration
  // says 0, another forbids although it says 1. A set fetched through the caller is refused even
  // when both allow it.
  const Case cases[] = {
      {"folder, not allowed", "", "0", folder.c_str(), kStatusVerifyFailed},
      {"folder, allowed by the configuration", "", "1", folder.c_str(), 0},
      {"folder, allowed by the property", "1", "0", folder.c_str(), 0},
      {"folder, the property forbids", "0", "1", folder.c_str(), kStatusVerifyFailed},
      {"through the caller, allowed", "1", "1", "", kStatusVerifyFailed},
  };
  for (const Case& c : cases) {
    SetUp();
    std::filesystem::remove(m_share / "server.ini.sig");
    ASSERT_EQ(m_setProperty("AllowUnsignedFolderSets", c.allowProperty, 0), 0u);
    std::filesystem::create_directories(platform::configDir());
    ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "CodeSigning",
                                           "AllowUnsignedFolderSets", c.allowConfigured));
    auto list = items();
    EXPECT_EQ(update(list, c.source), c.status) << c.what;
    EXPECT_EQ(targetFiles(),
              std::vector<std::string>{c.status == 0 ? "qzx$pat.B24" : "qzx$pat.B23"})
        << c.what;
    // Rows that succeed leave the new pattern and a kept version behind, so the target is rebuilt
    // before the next row lists it.
    std::filesystem::remove_all(m_target);
    std::filesystem::create_directories(m_target);
    std::ofstream(m_target / "qzx$pat.B23") << "old";
  }
  const std::string trace = fileText(platform::logDir() / "nvu.log");
  EXPECT_NE(trace.find("warning: the update set is not signed"), std::string::npos) << trace;
  // A signature that does not verify is never passed over, even where unsigned sets are allowed.
  SetUp();
  // This set does carry a signature, only one by the wrong key. Permission for unsigned sets
  // covers an absent signature, not one that fails to verify.
  sign({manifestText(0)}, &m_otherKey);
  ASSERT_EQ(m_setProperty("AllowUnsignedFolderSets", "1", 0), 0u);
  auto list = items();
  EXPECT_EQ(update(list, folder.c_str()), kStatusVerifyFailed);
  platform::setTraceSettings(saved);
}

TEST_F(NvUpdateLibraryTest, AnIncrementalSetTakesOnlyItsBasePattern) {
  writeManifest(1);
  auto other = items(112300);
  EXPECT_EQ(update(other), kStatusMergeRetry);
  // The merge rule is decided from the manifest alone, so no component is fetched for a set that
  // cannot be applied.
  EXPECT_EQ(g_caller.requested, (std::vector<std::string>{"server.ini", "server.ini.sig"}));
  EXPECT_EQ(targetFiles(), std::vector<std::string>{"qzx$pat.B23"});

  // Onto its base it merges, and says so.
  auto base = items(112345);
  ASSERT_EQ(update(base), 0u);
  // The fetch reports 4 and 5 as for a full set; the merge then adds 16, 18 with 100, and 19, in
  // that order.
  const std::vector<std::pair<DWORD, std::uintptr_t>> progress = {
      {4, 1}, {5, 1}, {16, 1}, {18, 100}, {19, 1}};
  EXPECT_EQ(g_caller.progress, progress);
  EXPECT_EQ(base[0].result.version, 112400u);
}

TEST_F(NvUpdateLibraryTest, RollbackBringsThePreviousFileBack) {
  auto none = items();
  // Before any update there is no kept version, so the query fails instead of answering with the
  // installed one.
  EXPECT_EQ(m_rollbackInfo(&none[0], 1, 0), err::kFileNotFound);
  auto list = items();
  ASSERT_EQ(update(list), 0u);

  auto asked = items(112400);
  ASSERT_EQ(m_rollbackInfo(&asked[0], 1, 0), 0u);
  EXPECT_EQ(asked[0].result.version, 112345u);
  // The second item was left alone by the update, so nothing was kept for it.
  EXPECT_EQ(m_rollbackInfo(&asked[1], 1, 0), err::kFileNotFound);

  auto back = items(112400);
  ASSERT_EQ(m_rollback(back.data(), 2, 2, nullptr, u"", 0), 0u);
  EXPECT_EQ(back[0].result.version, 112345u);
  EXPECT_EQ(targetFiles(), std::vector<std::string>{"qzx$pat.B23"});
  EXPECT_EQ(fileText(m_target / "qzx$pat.B23"), "old");
  // The rollback uses up the kept version, so a second one has nothing to go back to.
  EXPECT_EQ(m_rollbackInfo(&back[0], 1, 0), err::kFileNotFound) << "one kept version";
}

// What a duplication's progress callback saw; `stopAt` answers false to that command.
struct Progress {
  std::vector<std::pair<DWORD, DWORD>> seen;
  // The commands the tests see start at 4, so the default 0 matches none of them and the run is
  // not stopped.
  DWORD stopAt = 0;
};
// Here the parameter points to a number, unlike in callerFetch, where the number is the parameter
// itself. The command is recorded before the answer, so a stopping step is seen too.
BOOL duplicationProgress(DWORD command, DWORD* parameter, void* data) {
  auto* progress = static_cast<Progress*>(data);
  progress->seen.emplace_back(command, *parameter);
  return command == progress->stopAt ? kFalse : kTrue;
}

// Adds a second component and a shared folder to the base fixture, and drives duplication, set
// queries and the older block interface. The base SetUp must run first, since it loads the module
// and makes the keys; the two-component manifest then replaces the one it wrote.
class NvUpdateDuplicationTest : public NvUpdateLibraryTest {
 protected:
  using DuplicateEx = DWORD (*)(NvuUpdateItem*, DWORD, NvuSourceInfo*, DWORD, NvuProgressCallback,
                                void*, std::uintptr_t, std::uintptr_t);
  using GetUpdateInfo = DWORD (*)(NvuUpdateItem*, DWORD, NvuSourceInfo*, std::uintptr_t,
                                  std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t);

  void SetUp() override {
    NvUpdateLibraryTest::SetUp();
    m_duplicate = symbol<DuplicateEx>("NvuDuplicateEx");
    std::filesystem::create_directories(m_vglrShare);
    // The set: the pattern ("abc") and a program file (no bytes).
    std::ofstream(m_share / "vgprog.bin");
    // C2 describes vgprog.bin, created just before with no content, so kEmpty is its true digest.
    // The text is kept in a member so that tests can edit it and sign it again.
    m_manifest = manifestText(0) + "C2=1,470,5,0,0,vgprog.bin," + kEmpty + "\n";
    std::ofstream(m_share / "server.ini") << m_manifest;
    sign({m_manifest});
  }
  // The pattern and program items, targeted at the shared folder.
  std::array<NvuUpdateItem, 2> duplicationItems() {
    std::array<NvuUpdateItem, 2> list{};
    list[0].klass = kClassPattern;
    list[0].type = 4;
    list[1].klass = kClassProduct;
    list[1].type = 470;
    for (auto& item : list) setTarget(item, &m_shareInfo);
    return list;
  }
  DWORD duplicate(std::array<NvuUpdateItem, 2>& list, DWORD options, Progress* progress = nullptr,
                  const std::string& source = {}) {
    // A local copy holds the path for the length of the call, because info.folder is only a
    // pointer into it.
    const std::string from = source.empty() ? m_share.string() : source;
    NvuSourceInfo info{};
    info.folder = from.c_str();
    return m_duplicate(list.data(), 2, &info, options, progress ? duplicationProgress : nullptr,
                       progress, 1, 0);
  }
  std::vector<std::string> sharedFiles() {
    std::vector<std::string> names;
    // Lists subfolders as well, unlike targetFiles, so anything left behind in the shared folder
    // would show up.
    for (const auto& entry : std::filesystem::directory_iterator(m_vglrShare))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path m_vglrShare = m_root.path() / "is-home" / "VglrShare";
  std::string m_vglrShareText = m_vglrShare.string();
  NvuTargetInfo m_shareInfo{m_vglrShareText.c_str(), nullptr, nullptr, 0, 0};
  std::string m_manifest;
  DuplicateEx m_duplicate = nullptr;
};

TEST_F(NvUpdateDuplicationTest, CopiesTheChosenComponentsWithTheManifestLast) {
  auto list = duplicationItems();
  Progress progress;
  ASSERT_EQ(duplicate(list, 0, &progress), 0u);
  EXPECT_EQ(sharedFiles(),
            (std::vector<std::string>{"qzx$pat.B24", "server.ini", "server.ini.sig", "vgprog.bin"}));
  EXPECT_EQ(fileText(m_vglrShare / "server.ini"), m_manifest);
  EXPECT_EQ(list[0].result.version, 112400u);
  EXPECT_EQ(std::string(list[0].path), (m_vglrShare / "qzx$pat.B24").string());
  EXPECT_EQ(list[1].result.version, 5u);
  // Command 4 carries the number of files to fetch, 5 counts them as they pass, and 6 closes the
  // run. Here that is 2, then 1 and 2; the repeat below reports 0 because both files already match
  // their digests.
  EXPECT_EQ(progress.seen,
            (std::vector<std::pair<DWORD, DWORD>>{{4, 2}, {5, 1}, {5, 2}, {6, 0}}));
  EXPECT_FALSE(std::filesystem::exists(m_work / "NvuDuplicate"));

  // Files already there with the manifest's digest are not fetched again, unless asked.
  progress = {};
  ASSERT_EQ(duplicate(list, 0, &progress), 0u);
  EXPECT_EQ(progress.seen, (std::vector<std::pair<DWORD, DWORD>>{{4, 0}, {6, 0}}));
  progress = {};
  ASSERT_EQ(duplicate(list, kDuplicateNoCache, &progress), 0u);
  EXPECT_EQ(progress.seen.front(), (std::pair<DWORD, DWORD>{4, 2}));

  // The set in the shared folder answers for itself.
  auto asked = duplicationItems();
  // Even items marked to be left alone are answered, since this call only reads the set's versions
  // and paths.
  for (auto& item : asked) item.action = kActionLeave;
  NvuSourceInfo info{};
  info.folder = m_vglrShareText.c_str();
  ASSERT_EQ(symbol<GetUpdateInfo>("NvuGetUpdateInfo")(asked.data(), 2, &info, 0, 0, 0, 1, 0), 0u);
  EXPECT_EQ(asked[0].result.version, 112400u);
  EXPECT_EQ(asked[1].result.version, 5u);
  EXPECT_EQ(std::string(asked[1].path), (m_vglrShare / "vgprog.bin").string());
  std::filesystem::create_directories(m_root.path() / "empty");
  const std::string empty = (m_root.path() / "empty").string();
  info.folder = empty.c_str();
  // A folder without a manifest is an error, not a set with no components.
  EXPECT_EQ(symbol<GetUpdateInfo>("NvuGetUpdateInfo")(asked.data(), 2, &info, 0, 0, 0, 1, 0),
            err::kFileNotFound);
}

TEST_F(NvUpdateDuplicationTest, OptionsLeaveOutProgramsAndBringUncoveredPatterns) {
  auto list = duplicationItems();
  ASSERT_EQ(duplicate(list, kDuplicateNoProduct), 0u);
  EXPECT_FALSE(std::filesystem::exists(m_vglrShare / "vgprog.bin"));
  // The component left out by the option keeps result version 0, so the caller can tell it was not
  // copied.
  EXPECT_EQ(list[1].result.version, 0u);

  // A pattern no item names comes only with kDuplicateUncovered.
  std::ofstream(m_share / "qzx$spy.B03") << "abc";
  m_manifest += std::string("C3=3,2048,3,0,0,qzx$spy.B03,") + kAbc + "\n";
  std::ofstream(m_share / "server.ini") << m_manifest;
  sign({m_manifest});
  // Fresh items, because the earlier call wrote its results into the old ones.
  list = duplicationItems();
  ASSERT_EQ(duplicate(list, kDuplicateNoProduct), 0u);
  EXPECT_FALSE(std::filesystem::exists(m_vglrShare / "qzx$spy.B03"));
  ASSERT_EQ(duplicate(list, kDuplicateNoProduct | kDuplicateUncovered), 0u);
  EXPECT_TRUE(std::filesystem::exists(m_vglrShare / "qzx$spy.B03"));
}

TEST_F(NvUpdateDuplicationTest, KeepsEarlierPatternsOnlyForAnItemThatAsks) {
  for (const char* name : {"qzx$pat.B20", "qzx$pat.B21", "qzx$pat.B22", "qzx$pat.B23"})
    std::ofstream(m_vglrShare / name) << name;
  ASSERT_EQ(m_setProperty("KeptPatternMaxCount", "3", 0), 0u);
  // An incremental set: kept patterns report the merge steps.
  m_manifest.replace(m_manifest.find("MergeCount=0"), 12, "MergeCount=1");
  // Changing the count alters the signed text, so the manifest must be written and signed again
  // before it can be used.
  std::ofstream(m_share / "server.ini") << m_manifest;
  sign({m_manifest});
  auto list = duplicationItems();
  list[0].action = kActionKeepPatterns;
  Progress progress;
  ASSERT_EQ(duplicate(list, kDuplicateNoProduct, &progress), 0u);
  // The limit of 3 includes the new pattern: B24 arrives, B23 and B22 stay, and B21 and B20 are
  // removed.
  EXPECT_EQ(sharedFiles(), (std::vector<std::string>{"qzx$pat.B22", "qzx$pat.B23", "qzx$pat.B24",
                                                     "server.ini", "server.ini.sig"}));
  EXPECT_EQ(std::vector(progress.seen.end() - 4, progress.seen.end()),
            (std::vector<std::pair<DWORD, DWORD>>{{16, 1}, {18, 100}, {19, 1}, {6, 0}}));
  // Without the keep action the limit has no effect, and the earlier patterns are removed even
  // though it is still set to 3.
  list[0].action = 0;
  ASSERT_EQ(duplicate(list, kDuplicateNoProduct), 0u);
  EXPECT_EQ(sharedFiles(),
            (std::vector<std::string>{"qzx$pat.B24", "server.ini", "server.ini.sig"}));
  // SetUp does not reset this property, so the test does it itself.
  ASSERT_EQ(m_setProperty("KeptPatternMaxCount", "", 0), 0u);
}

TEST_F(NvUpdateDuplicationTest, AFailedCheckOrAStopLeavesTheFolderAsItWas) {
  std::ofstream(m_vglrShare / "qzx$pat.B23") << "old";
  const auto before = sharedFiles();
  auto list = duplicationItems();
  // A stop at any progress step.
  for (const DWORD stopAt : {4u, 5u}) {
    Progress progress;
    progress.stopAt = stopAt;
    EXPECT_EQ(duplicate(list, 0, &progress), err::kCancelled) << stopAt;
    EXPECT_EQ(sharedFiles(), before) << stopAt;
  }
  // A tampered component.
  std::ofstream(m_share / "qzx$pat.B24") << "abd";
  EXPECT_EQ(duplicate(list, 0), kStatusVerifyFailed);
  EXPECT_EQ(sharedFiles(), before);
  std::ofstream(m_share / "qzx$pat.B24") << "abc";
  // A manifest signed by another key.
  sign({m_manifest}, &m_otherKey);
  EXPECT_EQ(duplicate(list, 0), kStatusVerifyFailed);
  EXPECT_EQ(sharedFiles(), before);
  // A missing file.
  sign({m_manifest});
  std::filesystem::remove(m_share / "vgprog.bin");
  // The pattern is listed first and is intact, yet it must not appear either: the set is copied
  // whole or not at all. Reading from a folder gives kFileNotFound, whereas callerFetch sets
  // kPathNotFound.
  EXPECT_EQ(duplicate(list, 0), err::kFileNotFound);
  EXPECT_EQ(sharedFiles(), before);
  EXPECT_FALSE(std::filesystem::exists(m_work / "NvuDuplicate"));
}

TEST_F(NvUpdateDuplicationTest, AnswersRollbackServersAndTheUpdateBlock) {
  // NvuUpdate: the block's source and folder; the result area tells what changed.
  std::vector<BYTE> block(3476);
  const std::string source = m_share.string();
  // The block starts zeroed, so the copied text is terminated without adding a null. Source,
  // folder, installed version and selection go to fixed byte offsets, which have to match the
  // layout the library reads.
  std::memcpy(block.data() + 40, source.data(), source.size());
  std::memcpy(block.data() + 2384, m_targetText.data(), m_targetText.size());
  const DWORD installedPattern = 112345;
  const DWORD patternOnly = 4;
  std::memcpy(block.data() + 3164, &installedPattern, 4);
  std::memcpy(block.data() + 3172, &patternOnly, 4);
  using Update = DWORD (*)(BYTE*, const char*, DWORD, NvuProgressCallback, void*, std::uintptr_t,
                           std::uintptr_t);
  Progress progress;
  ASSERT_EQ(symbol<Update>("NvuUpdate")(block.data(), "10.0.0.1", 1234, duplicationProgress,
                                        &progress, 1, 0),
            0u);
  NvuResultRecord result;
  // Copied out into a typed record because the block is plain bytes; the result area begins right
  // after the selection field, at 3172 + 4 = 3176.
  std::memcpy(&result, block.data() + 3176, sizeof result);
  EXPECT_EQ(result.patternVersion, 112400u);
  EXPECT_EQ(result.programVersion, 0u);
  EXPECT_EQ(result.result, 0u);
  EXPECT_EQ(fileText(m_target / "qzx$pat.B24"), "abc");
  EXPECT_FALSE(std::filesystem::exists(m_target / "vgprog.bin"));
  // The manifest names two components, but the selection leaves only the pattern, so the announced
  // count is 1.
  EXPECT_EQ(progress.seen.front(), (std::pair<DWORD, DWORD>{4, 1}));

  // The updated pattern has a kept version; the program none.
  using IsRollbackable = DWORD (*)(const NvuRollbackQuery*, DWORD);
  NvuRollbackQuery query{};
  std::memcpy(query.folder, m_targetText.data(), m_targetText.size());
  query.klass = kClassPattern;
  query.type = 4;
  EXPECT_EQ(symbol<IsRollbackable>("NvuIsRollbackable")(&query, 0), 0u);
  query.klass = kClassProduct;
  query.type = 470;
  EXPECT_EQ(symbol<IsRollbackable>("NvuIsRollbackable")(&query, 0), err::kFileNotFound);

  // One callback per configured server, until one answers false.
  platform::ensureDirectory(platform::configDir());
  // Three servers are configured so that the early stop is visible: the callback answers false
  // once it holds two, and the third must not be reported.
  std::ofstream(platform::productConfigFile())
      << "[NvUpdate]\nServer1=http://a.example/set\nServer2=\\\\b\\set\nServer3=c\n";
  using GetServer = void (*)(NvuServerCallback, void*);
  std::vector<std::string> servers;
  symbol<GetServer>("NvuGetServer")(
      [](const char* server, void* data) -> BOOL {
        // A lambda without captures can be passed as a plain function pointer, so the list travels
        // through the data argument.
        auto* list = static_cast<std::vector<std::string>*>(data);
        list->emplace_back(server);
        return list->size() < 2 ? kTrue : kFalse;
      },
      &servers);
  EXPECT_EQ(servers, (std::vector<std::string>{"http://a.example/set", "\\\\b\\set"}));
}

}  // namespace
}  // namespace vg::nvupdate
