// The management command exports' own work: the target entity by DstID, one duplication at a
// time, the duplication request's layout and the exports that answer without an entity.
#include "mgmt/agent/entproduct/command_exports.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mgmt/agent/entproduct/domain_server.h"
#include "mgmt/agent/entproduct/info_server.h"
#include "mgmt/agent/entproduct/tree_guard.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "platform/core/clock.h"
#include "platform/registry/registry.h"
#include "testing/file_text.h"
#include "testing/host_root.h"
#include "testing/poll.h"

namespace vg::entproduct {
namespace {

namespace fs = std::filesystem;

// Runs the command exports against a temporary root that each test gets for itself. The fixture
// makes that root the current directory, so files written by the exports under relative names land
// there, and points the logger at a file in it. The log is also how the tests look inside: it
// shows which entity method a command reached and how many callers wait at a duplication gate. On
// a failure the log is printed before the root goes away.
class CommandExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    agent::EN_Logger_setLogFile(m_log.c_str());
    agent::EN_Logger_setLogLevel(agent::kLogDebug);
    m_previous = fs::current_path();
    fs::current_path(m_root.path());
  }
  void TearDown() override {
    // Leaves the temporary root before the fixture's members, m_root among them, are destroyed.
    fs::current_path(m_previous);
    agent::EN_Logger_setLogFile(nullptr);
    if (HasFailure()) std::printf("--- log ---\n%s", testing::fileText(m_log).c_str());
  }
  std::string log() const { return testing::fileText(m_log); }
  // The callers that waited at a duplication gate so far.
  std::size_t waits() const {
    const std::string text = log();
    std::size_t count = 0;
    for (auto at = text.find("wait for completion"); at != std::string::npos;
         at = text.find("wait for completion", at + 1))
      ++count;
    return count;
  }

  // Must stay ahead of m_log, whose initialiser already uses the root's path.
  vg::testing::TempHostRoot m_root;
  fs::path m_log = m_root.path() / "agent.log";
  fs::path m_previous;
};

// Only the target varies. The message type is the same for each command in these tests, so the
// EntityCommand argument, not this document, decides which method of the entity runs.
std::string commandDocument(const std::string& target) {
  return "<?xml version='1.0'?><Document DstID='" + target +
         "'><MSG Type='EN_CMD_START_SCAN_NOW_REQUEST'><P Name='ELF_TrackingID' "
         "Value='T-beacon'/></MSG></Document>";
}

TEST_F(CommandExportsTest, ACommandReachesTheEntityItsDocumentNames) {
  // The key has to exist before the InfoServer is built, because the tree takes its domains from
  // the store. Looking up "sales" for the key "Sales" also shows that case does not matter.
  auto domainKey = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                                 domainKeyPath("Sales"));
  ASSERT_TRUE(domainKey);
  InfoServer tree("127.0.0.1", 5005);
  tree.LookupDomainByName("sales")->SetEntityGuid("DOMAIN-GUID");
  EntityTreeGuard guard;
  ASSERT_TRUE(guard.create());

  // The scan commands below get an ID under which a document was saved beforehand. "T-none" is
  // deliberately never saved, to cover the case without a document.
  ASSERT_EQ(agent::EN_SaveCommandXML("T-1", commandDocument("DOMAIN-GUID").c_str()), 0);
  ASSERT_EQ(agent::EN_SaveCommandXML("T-2", commandDocument("NOBODY").c_str()), 0);
  EXPECT_EQ(runEntityCommand(tree, guard, EntityCommand::ScanNow, "T-1", nullptr), 0);
  EXPECT_NE(log().find("OVEntity.DoScanNowCmd()"), std::string::npos);
  // No entity, no document: dropped (the block policy says so with -1).
  EXPECT_EQ(runEntityCommand(tree, guard, EntityCommand::StopScanNow, "T-2", nullptr), 0);
  EXPECT_NE(log().find("no entity bears the target NOBODY"), std::string::npos);
  EXPECT_EQ(runEntityCommand(tree, guard, EntityCommand::StopScanNow, "T-none", nullptr), 0);
  EXPECT_EQ(runEntityCommand(tree, guard, EntityCommand::SetBlockConfPair, "T-none", nullptr), -1);
  // Neither of the two dropped stop commands may have reached the domain entity.
  EXPECT_EQ(log().find("OVEntity.DoStopScanNowCmd()"), std::string::npos);
  // Beacon commands bring their document and its tracking ID.
  EXPECT_EQ(runEntityCommand(tree, guard, EntityCommand::StopBeacon,
                             commandDocument("DOMAIN-GUID").c_str(), nullptr),
            0);
  EXPECT_NE(log().find("OVEntity.DoStopBeaconCmd()"), std::string::npos);

  // A guard that cannot be had drops the command with -1 (its 10 s pass a hundred times faster).
  platform::ScaledClock fast(100.0);
  platform::ScopedClock scoped(fast);
  ASSERT_TRUE(guard.WaitToWrite(1));
  // Runs on a second thread so that the command competes with the write hold taken by this one.
  std::thread([&] {
    EXPECT_EQ(runEntityCommand(tree, guard, EntityCommand::StartBeacon,
                               commandDocument("DOMAIN-GUID").c_str(), nullptr),
              -1);
  }).join();
  guard.Release();
  for (const char* id : {"T-1", "T-2"}) agent::EN_EraseCommandXML(id);
}

TEST_F(CommandExportsTest, TrackingIdsKeep1023Characters) {
  const std::string exact(1023, 'x');
  // The limit itself passes whole, 1025 characters are cut to 1023, and null gives an empty text.
  EXPECT_EQ(wideTrackingId(exact.c_str()).size(), 1023u);
  EXPECT_EQ(wideTrackingId((exact + "yz").c_str()).size(), 1023u);
  EXPECT_EQ(wideTrackingId(nullptr), u"");
}

TEST_F(CommandExportsTest, OneDuplicationRunsAndTheOthersWaitForItsResult) {
  DuplicateGate gate;
  std::atomic<int> runs{0};
  // Starts as true while the running duplication returns false, so only the shared result can turn
  // it false. If the second caller's own function ran instead, it would return true and raise
  // `runs` to 2.
  std::atomic<bool> second{true};
  std::thread other;
  // The second caller is started from inside the first one's duplication, which then stays open
  // until the log shows the other waiting. That fixes the order without relying on timing.
  const bool first = gate.Pass(UpdateKind::Engine, [&](UpdateKinds) {
    ++runs;
    other = std::thread(
        [&] { second = gate.Pass(UpdateKind::Engine, [&](UpdateKinds) { return ++runs > 0; }); });
    // The other caller is waiting before this duplication ends.
    EXPECT_TRUE(vg::testing::becomes(
        [&] { return log().find("wait for completion") != std::string::npos; },
        std::chrono::seconds(20)));
    return false;
  });
  other.join();
  EXPECT_FALSE(first);
  EXPECT_FALSE(second);
  EXPECT_EQ(runs, 1);
  // The next one after the end runs again.
  EXPECT_TRUE(gate.Pass(UpdateKind::Engine, [&](UpdateKinds) { return ++runs == 2; }));
}

// A command never shares a duplication that did not copy its kind: those waiting for another
// kind get one more duplication of all their kinds, and its result.
TEST_F(CommandExportsTest, WaitingKindsTheRunningDuplicationLacksGetTheNextOneTogether) {
  const UpdateKinds program = kindBit(UpdateKind::Program);
  const UpdateKinds pattern = kindBit(UpdateKind::Pattern);
  const UpdateKinds engine = kindBit(UpdateKind::Engine);
  // In the first case the program runs alone, so both waiters need a second run of all three
  // kinds. In the second, the engine run includes the program and covers that waiter, leaving the
  // pattern, again with the program. In the third, the pattern run already covers both waiters and
  // no second run follows.
  struct Case {
    UpdateKind first;
    std::vector<UpdateKind> waiting;
    std::vector<UpdateKinds> runs;  // the kinds of each duplication, in order
  } cases[] = {
      {UpdateKind::Program, {UpdateKind::Pattern, UpdateKind::Engine},
       {program, program | pattern | engine}},
      {UpdateKind::Engine, {UpdateKind::Pattern, UpdateKind::Program},
       {program | engine, program | pattern}},
      {UpdateKind::Pattern, {UpdateKind::Pattern, UpdateKind::Program}, {program | pattern}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.first));
    // The log keeps growing over the cases of this loop, so the waits of earlier cases are
    // subtracted.
    const std::size_t waitsBefore = waits();
    DuplicateGate gate;
    std::mutex lock;
    std::vector<UpdateKinds> runs;
    // The first duplication fails, the next succeeds: each caller gets the result of the one
    // that covered its kind.
    const auto duplicate = [&](UpdateKinds kinds) {
      std::lock_guard hold(lock);
      runs.push_back(kinds);
      return runs.size() > 1;
    };
    std::vector<std::thread> waiting;
    // Each result has its own allocation: an atomic cannot be moved, and the threads keep
    // references that must stay valid while the vector grows. A value left at -1 would mean that
    // the caller never got a result.
    std::vector<std::unique_ptr<std::atomic<int>>> results;
    const bool first = gate.Pass(c.first, [&](UpdateKinds kinds) {
      for (UpdateKind kind : c.waiting) {
        auto& result = *results.emplace_back(std::make_unique<std::atomic<int>>(-1));
        waiting.emplace_back([&gate, &duplicate, &result, kind] {
          result = gate.Pass(kind, duplicate) ? 1 : 0;
        });
      }
      // The first duplication may end only when all others wait. One that came later would start a
      // duplication of its own and change the list of runs.
      EXPECT_TRUE(vg::testing::becomes(
          [&] { return waits() - waitsBefore == c.waiting.size(); }, std::chrono::seconds(20)));
      return duplicate(kinds);
    });
    for (std::thread& thread : waiting) thread.join();
    EXPECT_FALSE(first);
    EXPECT_EQ(runs, c.runs);
    for (std::size_t i = 0; i < c.waiting.size(); ++i) {
      // A kind within the first run shares its failure, 0; the others get the success of the
      // second, 1. In the second case the program waiter therefore expects 0 and the pattern
      // waiter 1.
      const bool covered = (c.runs.front() & kindBit(c.waiting[i])) != 0;
      EXPECT_EQ(*results[i], covered ? 0 : 1) << i;
    }
  }
}

TEST_F(CommandExportsTest, TheDuplicationRequestCarriesTheUrlAndTheKindsMasks) {
  BYTE source[kSourceInfoSize];
  // The filler byte tells what the request keeps of the source from what it overwrites.
  std::memset(source, 'S', sizeof source);
  const auto words = [](const DuplicationRequest& r, std::size_t offset) {
    DWORD value;
    std::memcpy(&value, r.data() + offset, sizeof value);
    return value;
  };
  // A kind that is not asked for leaves its mask at zero. The program has neither mask, so alone
  // it gives two zeros.
  struct Case {
    UpdateKinds kinds;
    DWORD pattern;
    DWORD engine;
  } cases[] = {{kindBit(UpdateKind::Engine), 0, 0x211800B0u},
               {kindBit(UpdateKind::Pattern), 0x20000C04u, 0},
               {kindBit(UpdateKind::Program), 0, 0},
               {kindBit(UpdateKind::Program) | kindBit(UpdateKind::Pattern) |
                    kindBit(UpdateKind::Engine),
                0x20000C04u, 0x211800B0u}};
  for (const Case& c : cases) {
    const DuplicationRequest r = duplicationRequest(source, "http://u/p.zip", c.kinds, 4, 0x10);
    EXPECT_STREQ(reinterpret_cast<const char*>(r.data()), "http://u/p.zip");
    // These checks probe the borders of the layout: the URL field ends at byte 1023, source bytes
    // remain from 1024 to 2343, zeros reach up to 3131, and the 32-bit words follow from 3132,
    // four bytes apart.
    EXPECT_EQ(r[1023], 0);
    EXPECT_EQ(r[1024], 'S');  // the rest of the source stays
    EXPECT_EQ(r[2343], 'S');
    EXPECT_EQ(r[2344], 0);
    EXPECT_EQ(r[3131], 0);
    EXPECT_EQ(words(r, 3132), 470u);
    EXPECT_EQ(words(r, 3136), 4u);
    EXPECT_EQ(words(r, 3140), 5121u);
    EXPECT_EQ(words(r, 3144), 1u);
    // The last argument, 0x10, comes back here as 0x12.
    EXPECT_EQ(words(r, 3148), 0x12u);
    EXPECT_EQ(words(r, 3152), c.pattern);
    EXPECT_EQ(words(r, 3156), c.engine);
  }
  const DuplicationRequest cut =
      duplicationRequest(source, std::string(2000, 'u'), kindBit(UpdateKind::Engine), 1, 0);
  // Of 2000 characters 1023 remain, since the field's last byte is kept for the terminator.
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(cut.data())), 1023u);
}

TEST_F(CommandExportsTest, DataRequestsAnswerWithoutAnEntity) {
  struct Case {
    const char* id;
    const char* text;
  } cases[] = {{"get_config_datablob", "This is BLOB message, can store product information"},
               {"ID_GetConfiguration", "This is configuration."},
               {"OTHER", nullptr}};
  for (const Case& c : cases) {
    // A start value that no answer gives, so the unknown ID can be seen to leave both outputs
    // untouched.
    std::uint32_t length = 77;
    void* data = nullptr;
    getDataRequest(c.id, &length, &data);
    if (c.text == nullptr) {
      EXPECT_EQ(length, 77u);
      EXPECT_EQ(data, nullptr);
      continue;
    }
    ASSERT_NE(data, nullptr) << c.id;
    // The length includes the terminating zero: "This is configuration." has 22 characters and
    // answers 23.
    EXPECT_EQ(length, std::strlen(c.text) + 1);
    EXPECT_STREQ(static_cast<const char*>(data), c.text);
    // The buffer belongs to the caller, who releases it with free.
    std::free(data);
  }
  // Unlike an unknown ID, a null ID sets the length to 0.
  std::uint32_t length = 5;
  getDataRequest(nullptr, &length, nullptr);
  EXPECT_EQ(length, 0u);
  getDataRequest("GET_CONFIG_DATABLOB", nullptr, nullptr);  // nothing to write to

  // A length of 0 writes no file. This is checked first, while no earlier call can have made one.
  setDataRequest("NEW_CONFIG_DATABLOB", 0, "x");
  EXPECT_FALSE(fs::exists("outBlob.ini"));
  // The zero byte in the middle shows that the given length, not a terminator, decides how much is
  // written.
  setDataRequest("NEW_CONFIG_DATABLOB", 3, "a\0b");
  EXPECT_EQ(testing::fileText("outBlob.ini"), std::string("a\0b", 3));
  setDataRequest("ID_SetConfiguration", 2, "cf");
  EXPECT_EQ(testing::fileText("outConfig.ini"), "cf");

  // The ID that must write nothing comes first, because the file made by the second command would
  // hide a mistake.
  handleGenericCommand(
      "<Document><MSG Type='EN_CMD_GENERIC'><P Name='ID' Value='Other'/></MSG></Document>");
  EXPECT_FALSE(fs::exists("GenericCommand.txt"));
  handleGenericCommand(
      "<Document><MSG Type='EN_CMD_GENERIC'><P Name='ID' Value='Test_Command'/></MSG></Document>");
  EXPECT_EQ(testing::fileText("GenericCommand.txt"), "Test_Command");
}

}  // namespace
}  // namespace vg::entproduct
