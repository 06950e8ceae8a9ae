// The updater's side of the companion exchange and the companion's start rules: callbacks served
// from the block (and answered back into it), a companion that ends without reporting, and the
// rollback information asked where the library does not load.
#include "updater/companion_link.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "testing/host_root.h"
#include "updater/companion/companion.h"

namespace vg::updater {
namespace {

TEST(CompanionLinkTest, CallbacksAreServedFromTheBlockAndAnsweredIntoIt) {
  auto shm = std::make_unique<UpdateShm>();
  std::memset(shm.get(), 'x', sizeof *shm);  // texts without terminators, any words
  struct Seen {
    DWORD code = 0;
    std::string source, destination;
    DWORD word1 = 0, parameter = 0;
    int calls = 0;
  } seen;
  BOOL answer = kFalse;
  const CompanionCallback callback = [&](DWORD code, void* parameter) {
    ++seen.calls;
    seen.code = code;
    if (code == 12) {
      auto* request = static_cast<nvupdate::FileInfoRequest*>(parameter);
      seen.source = request->source;
      seen.destination = request->destination;
      seen.word1 = request->word1;
      request->done = 1;
    } else {
      seen.parameter = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(parameter));
    }
    return answer;
  };

  shm->callbackCode = 12;
  shm->callbackParameter = 1;
  shm->callbackWord1 = 77;
  shm->callbackDone = 0;
  EXPECT_EQ(ReadCommandFromSHM(*shm, callback), kFalse);
  EXPECT_EQ(seen.source, std::string(kShmText, 'x')) << "cut at the end of its field";
  EXPECT_EQ(seen.destination.size(), kShmText);
  EXPECT_EQ(seen.word1, 77u);
  EXPECT_EQ(shm->callbackResult, DWORD{kFalse}) << "a failed request is answered as failed";
  EXPECT_EQ(shm->callbackDone, 1u);

  answer = kTrue;
  shm->callbackCode = 4;
  shm->callbackParameter = 0xDEADBEEF;
  EXPECT_EQ(ReadCommandFromSHM(*shm, callback), kTrue);
  EXPECT_EQ(seen.code, 4u);
  EXPECT_EQ(seen.parameter, 0xDEADBEEFu);
  EXPECT_EQ(shm->callbackResult, DWORD{kTrue});

  shm->callbackCode = 12;
  shm->callbackParameter = 0;
  EXPECT_EQ(ReadCommandFromSHM(*shm, callback), kTrue);
  EXPECT_EQ(seen.calls, 2) << "no request record: the callback is not called";
}

TEST(CompanionTest, EndsAtOnceWithoutItsAskerOrForAnUnknownMode) {
  testing::TempHostRoot root;
  // Started by hand: no event, nothing opened.
  EXPECT_EQ(companion::InitInstance("Update", root.path()), 0);
  auto done = platform::NamedEvent::create(kShmCompanionDoneEvent, platform::ResetMode::Auto);
  auto block = CreateSHM();
  ASSERT_TRUE(done && block);
  for (const char* mode : {"update", "ROLLBACK", "Rollbackinfo", ""}) {
    EXPECT_EQ(companion::InitInstance(mode, root.path()), 0);
    EXPECT_EQ(platform::waitOne(*done, 0), platform::kWaitTimeout) << mode << " is not a mode";
  }
  // A known mode reports its end even when the library is missing.
  shmOf(*block).rollbackPattern = 1234;
  EXPECT_EQ(companion::InitInstance("RollbackInfo", root.path()), 0);
  EXPECT_EQ(platform::waitOne(*done, 0), platform::kWaitObject0);
  EXPECT_EQ(shmOf(*block).rollbackPattern, 0u) << "no stale words";
  EXPECT_EQ(shmOf(*block).rollbackStatus, 53u);
}

TEST(CompanionLinkTest, ACompanionThatEndsWithoutReportingGives53) {
  testing::TempHostRoot root;
  auto block = CreateSHM();
  ASSERT_TRUE(block);
  // The lower-case mode word ends the companion at once, without its event.
  EXPECT_EQ(runCompanion(testing::buildBinDir() / "GdUpdate_32", "update", *block, nullptr),
            nvupdate::kStatusLibraryMissing);
  // No library beside it: the asker sees 53 and no stale words.
  std::filesystem::create_hard_link(testing::buildBinDir() / "GdUpdate_32",
                                    root.path() / "GdUpdate_32");
  shmOf(*block).rollbackEngine = 9;
  const RollbackInfo info = askRollbackInfo(root.path() / "GdUpdate_32", "/home with blanks", 7);
  EXPECT_EQ(info.status, 53u);
  EXPECT_EQ(info.engine, 0u);
}

}  // namespace
}  // namespace vg::updater

namespace vg::updater {
namespace {

TEST(CompanionTest, InstalledFileVersionsForTheLibrary) {
  testing::TempHostRoot root;
  const auto sidecar = [&](const char* file, const char* version) {
    std::ofstream(root.path() / (std::string(file) + ".ver"))
        << "[StringFileInfo]\nFileVersion=" << version << "\n";
  };
  sidecar("QorbeNT.sys", "9.800.1001.7");
  sidecar("rsx.exe", "3.5.260.1234");
  sidecar("rsx64.exe", "300.5.1.70000");
  EXPECT_EQ(companion::CompanionFileVersion(root.path(), "QorbeNT.sys"), "9.800.1001.7");
  EXPECT_EQ(companion::CompanionFileVersion(root.path(), "rsx.exe"), "3.5.1234");
  EXPECT_EQ(companion::CompanionFileVersion(root.path(), "rsx64.exe"), "44.5.4464")
      << "each part cut to its width";
  EXPECT_EQ(companion::CompanionFileVersion(root.path(), "missing.exe"), "");
}

}  // namespace
}  // namespace vg::updater

namespace vg::updater {
namespace {

// Three candidates, only the second (the scan engine) with a kept version, in a home folder with
// blanks: its results land in slot 1 and the count becomes 1.
TEST(CompanionTest, RollbackResultsLandInTheSlotOfTheirItem) {
  testing::TempHostRoot root;
  const auto home = root.path() / "home with blanks";
  std::filesystem::create_directories(home / "NvuRollback");
  std::ofstream(home / "QorbeNT.sys") << "new";
  std::ofstream(home / "NvuRollback" / "QorbeNT.sys") << "old";
  std::ofstream(home / "NvuRollback" / "rollback.ini")
      << "[2.4096]\nInstalledFile=QorbeNT.sys\nPreviousFile=QorbeNT.sys\nPreviousVersion=9700\n"
         "PreviousBuild=1000\nPreviousThird=0\n";
  auto block = CreateSHM();
  ASSERT_TRUE(block);
  UpdateShm& shm = shmOf(*block);
  const DWORD candidates[3][2] = {{1, 470}, {2, 4096}, {3, 4}};
  for (int i = 0; i < 3; ++i) {
    shm.items[i].klass = candidates[i][0];
    shm.items[i].identifier = candidates[i][1];
    putShmText(shm.items[i].destination, home.c_str());
  }
  shm.count = 3;
  EXPECT_EQ(runCompanion(testing::buildBinDir() / "GdUpdate_32", kCompanionRollback, *block,
                         nullptr),
            0u);
  EXPECT_EQ(shm.count, 1);
  EXPECT_EQ(shm.items[1].newVersion, 9700u);
  EXPECT_EQ(shm.items[1].newBuild, 1000u);
  EXPECT_EQ(shm.items[0].newVersion, 0u);
  EXPECT_EQ(shm.items[2].newVersion, 0u);
  std::ifstream restored(home / "QorbeNT.sys");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(restored), {}), "old");
}

}  // namespace
}  // namespace vg::updater
