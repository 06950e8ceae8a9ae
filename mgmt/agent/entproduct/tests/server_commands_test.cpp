// The scan-server entity's commands against a scripted information server: the requests sent,
// and the outcome judged from the replies.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/home_key_path.h"
#include "engine/engcore/scan_records.h"
#include "mgmt/agent/entproduct/ldx_policy_file.h"
#include "mgmt/agent/entproduct/normal_server.h"
#include "mgmt/agent/entproduct/tests/scripted_peer.h"
#include "platform/os/ini.h"
#include "platform/registry/registry.h"
#include "protocol/is_commands.h"
#include "platform/core/clock.h"
#include "testing/host_root.h"
#include "testing/poll.h"

namespace vg::entproduct {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedPeer;

// Runs the scan-server entity's commands against a scripted peer and checks both the bytes sent
// and the result returned. A test queues the replies first, calls the command, then reads words
// out of the recorded requests at fixed offsets, which must lie within the package. The fixture
// makes a temporary root both the home directory and the current folder, since policy templates
// are looked up there. The last test replaces the clock with one it moves by hand, so that updates
// on several threads meet in a known order.
DWORD wordOf(const std::string& bytes, std::size_t offset) {
  DWORD word = 0;
  std::memcpy(&word, bytes.data() + offset, sizeof word);
  return word;
}

// Size of the package header; the command word is at offset 4 within it and the payload starts
// here.
constexpr std::size_t kHeader = 28;
// Offset of the real-time scan switch inside the configuration record.
constexpr std::size_t kSwitch = 1612;

class ServerCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto home = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                              common::kHomeKeyPath);
    ASSERT_TRUE(home);
    ASSERT_TRUE(home->key.setString(std::string_view("HomeDirectory"), m_root.path().string()));
    // The template is taken from the current folder.
    m_folder = fs::current_path();
    // The current folder belongs to the whole process, so TearDown puts the old one back before
    // m_root is deleted.
    fs::current_path(m_root.path());
  }
  void TearDown() override { fs::current_path(m_folder); }

  // The entity talks to the fixture's peer through its port, so replies must be queued on m_peer
  // before a command is called.
  NormalServer server() {
    nodelink::structServerName record{};
    std::strcpy(record.szServerName, "srv1");
    return NormalServer(record, "Sales", m_peer.port());
  }
  static std::string serverReply(DWORD command, DWORD serverResult) {
    nodelink::structServerName reply{};
    // The scan server's own result travels in this field, while the package header reports result
    // 0. A test can thus let the request succeed and the server still refuse.
    reply.dwServerCount = serverResult;
    return ScriptedPeer::package(command, 0, 1,
                                 std::string(reinterpret_cast<const char*>(&reply), sizeof reply));
  }
  std::vector<DWORD> commandsSent() {
    std::vector<DWORD> commands;
    for (const std::string& request : m_peer.requests()) commands.push_back(wordOf(request, 4));
    return commands;
  }

  vg::testing::TempHostRoot m_root;
  ScriptedPeer m_peer;
  fs::path m_folder;
};

TEST_F(ServerCommandsTest, RealtimeScanningIsSwitchedOnlyFromTheOtherState) {
  struct Case {
    DWORD stored;
    bool on;
    std::size_t requests;
    // Compared only where two requests are expected. With 0 stored, switching on reads the
    // configuration and writes 1; with 1 stored it stops after the read. With 2 stored, neither
    // direction writes.
    DWORD written;
  } cases[] = {{0, true, 2, 1}, {1, false, 2, 0}, {1, true, 1, 0}, {2, true, 1, 0},
               {2, false, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.stored << " " << c.on);
    // A peer for each case keeps the request count starting at zero and drops a set reply that was
    // not used.
    ScriptedPeer peer;
    nodelink::structServerName record{};
    std::strcpy(record.szServerName, "srv1");
    NormalServer target(record, "Sales", peer.port());
    std::string config(sizeof(engine::STRUCT_RealTimeConfigInfoEx), '\0');
    std::memcpy(config.data() + kSwitch, &c.stored, sizeof c.stored);
    peer.reply(ScriptedPeer::package(protocol::CMD_GET_REALTIME_SCAN_EX, 0, 1, config));
    peer.reply(ScriptedPeer::package(protocol::CMD_SET_REALTIME_SCAN_EX, 0, 1, std::string(56, 0)));
    const int done = c.on ? target.DoStartRealtimeScanCmd(u"T") : target.DoStopRealtimeScanCmd(u"T");
    // Finding nothing to switch also counts as success, so the result is 1 in all five cases.
    EXPECT_EQ(done, 1);
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), c.requests);
    if (c.requests == 2) {
      EXPECT_EQ(wordOf(requests[1], 4), protocol::CMD_SET_REALTIME_SCAN_EX);
      // The set request carries the 56-byte server record ahead of the configuration, so the
      // switch is at 28 + 56 + 1612 = 1696.
      EXPECT_EQ(wordOf(requests[1], kHeader + 56 + kSwitch), c.written);
    }
  }
}

TEST_F(ServerCommandsTest, APolicyIsComposedAndAppliedAndJudgedByTheServersResult) {
  // Without the template in the current folder the policy could not be composed and no request
  // would be sent.
  fs::copy_file(fs::path(VG_ENTPRODUCT_SOURCE_DIR) / kLdxTemplateFileName,
                m_root.path() / kLdxTemplateFileName);
  const std::string document =
      "<Document Version='2'><MSG><P Name='BeaconID' Value='B-1'/></MSG></Document>";
  NormalServer target = server();
  m_peer.reply(serverReply(protocol::CMD_LDX_APPLY, 0));
  EXPECT_EQ(target.DoSetBlockConfPair(u"T-1", document.c_str()), 1);
  const fs::path policy = m_root.path() / kLdxPolicyFileName;
  // The parameter's name in the document becomes the key in the policy file and its value the
  // entry.
  EXPECT_EQ(platform::ini::readString(policy, kLdxSection, "BeaconID", ""), "B-1");
  EXPECT_TRUE(fs::exists(m_root.path() / "NvLdxPolicyReceived.xml"));
  const auto requests = m_peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(wordOf(requests[0], 4), protocol::CMD_LDX_APPLY);
  EXPECT_EQ(wordOf(requests[0], kHeader + 56), 0u);  // the word 0 after the server record

  // The scan server could not apply it.
  m_peer.reply(serverReply(protocol::CMD_LDX_APPLY, 5));
  EXPECT_EQ(target.DoSetBlockConfPair(u"T-2", document.c_str()), 0);

  // Stopping the beacon turns the policy off, keeps its checksum right and, now, reads the scan
  // server's result like the policy command does.
  m_peer.reply(serverReply(protocol::CMD_LDX_APPLY, 5));
  EXPECT_EQ(target.DoStopBeaconCmd(u"T-3"), 0);
  EXPECT_EQ(platform::ini::readString(policy, kLdxSection, "Enable", ""), "0");
  // Changing Enable alters the checksummed section, so the stored checksum must have been renewed
  // along with it.
  EXPECT_EQ(verifyIniSectionChecksum(policy, kLdxSection, kLdxChecksumKey,
                                     iniChecksumKeysSetting()),
            kIniChecksumDone);
  m_peer.reply(serverReply(protocol::CMD_LDX_APPLY, 0));
  EXPECT_EQ(target.DoStopBeaconCmd(u"T-4"), 1);
}

TEST_F(ServerCommandsTest, APolicyThatCannotBeComposedIsNeverApplied) {
  // No template in the current folder: nothing is sent, and the lock is free for the next one.
  NormalServer target = server();
  EXPECT_EQ(target.DoSetBlockConfPair(u"T-1", "<Document/>"), 0);
  EXPECT_FALSE(fs::exists(m_root.path() / kLdxPolicyFileName));
  EXPECT_TRUE(m_peer.requests().empty());
  m_peer.reply(serverReply(protocol::CMD_LDX_APPLY, 0));
  // Runs on the same entity, so it would hang or fail if the refused policy had kept the lock.
  EXPECT_EQ(target.DoStopBeaconCmd(u"T-2"), 1);
  // Comparing the whole list shows that the refused policy sent nothing and the beacon command
  // sent exactly one request.
  EXPECT_EQ(commandsSent(), std::vector<DWORD>{protocol::CMD_LDX_APPLY});
}

TEST_F(ServerCommandsTest, ScanAndBeaconCommandsSendTheirRequests) {
  NormalServer target = server();
  m_peer.reply(ScriptedPeer::package(protocol::CMD_PERFORM_SCAN_NOW, 0, 1, std::string(64, 0)));
  // Return values differ between commands: the two scan commands return 0 here for a reply with
  // result 0, while starting the beacon returns 1 for it.
  EXPECT_EQ(target.DoScanNowCmd(u"T"), 0);
  m_peer.reply(ScriptedPeer::package(protocol::CMD_TERMINATE_ALL_SCAN_NOW, 0, 0, ""));
  EXPECT_EQ(target.DoStopScanNowCmd(u"T"), 0);
  m_peer.reply(ScriptedPeer::package(protocol::CMD_PING_NS, 0, 0, ""));
  EXPECT_EQ(target.DoStartBeaconCmd(u"T"), 1);
  m_peer.reply(ScriptedPeer::package(protocol::CMD_PING_NS, 53, 0, ""));
  // The ping is judged by the header's result, so 53 means the beacon did not start.
  EXPECT_EQ(target.DoStartBeaconCmd(u"T"), 0);
  EXPECT_EQ(commandsSent(),
            (std::vector<DWORD>{protocol::CMD_PERFORM_SCAN_NOW, protocol::CMD_TERMINATE_ALL_SCAN_NOW,
                                protocol::CMD_PING_NS, protocol::CMD_PING_NS}));
  const auto requests = m_peer.requests();
  // The server record follows the header directly and begins with the zero-terminated name.
  EXPECT_STREQ(requests[0].data() + kHeader, "srv1");
}

// Logical time moves only when the test moves it; sleepers look again every real millisecond.
class ManualClock final : public platform::Clock {
 public:
  platform::WallTime now() const override { return platform::WallTime(offset()); }
  platform::MonoTime monotonic() const override { return platform::MonoTime(offset()); }
  // The time asked for is ignored: a sleeper wakes after 1 ms of real time and checks the logical
  // time again, so it notices an advance quickly.
  platform::Nanos realSlice(platform::MonoTime) const override {
    return std::chrono::milliseconds(1);
  }
  void advance(std::chrono::seconds by) {
    // The test thread advances the time while command threads read it, so both sides take the
    // lock.
    std::lock_guard lock(m_lock);
    m_offset += by;
  }

 private:
  platform::Nanos offset() const {
    std::lock_guard lock(m_lock);
    return m_offset;
  }
  mutable std::mutex m_lock;
  platform::Nanos m_offset{std::chrono::hours(1)};
};

TEST_F(ServerCommandsTest, UpdatesWithinFiveSecondsGoOutAsOneRequestAndALateOneAsItsOwn) {
  using std::chrono::seconds;
  ManualClock clock;
  platform::setClock(&clock);
  NormalServer target = server();
  m_peer.reply(serverReply(protocol::CMD_PTWV_DO_UPDATE, 0));
  m_peer.reply(ScriptedPeer::package(protocol::CMD_PING_NS, 0, 0, ""));
  m_peer.reply(ScriptedPeer::package(protocol::CMD_PING_NS, 0, 0, ""));
  // Replies are used in the order they are queued, which has to match the order of requests: the
  // joint update, two pings, then the late update.
  m_peer.reply(serverReply(protocol::CMD_PTWV_DO_UPDATE, 0));

  std::thread pattern([&] { target.DoUpdatePatternCmd(u"P"); });
  // Waiting for bit 1 makes sure the pattern update is first and becomes the one that sends. The
  // 120 seconds are only an upper limit for slow machines.
  ASSERT_TRUE(vg::testing::becomes([&] { return target.UpdateOptions() == 1; }, seconds(120)));
  std::thread engine([&] { target.DoUpdateEngineCmd(u"E"); });
  std::thread program([&] { target.DoUpdateProductCmd(u"R"); });
  // 7 is 1 + 2 + 4: all three updates have registered. Moving the clock earlier could leave one of
  // them out of the joint request.
  ASSERT_TRUE(vg::testing::becomes([&] { return target.UpdateOptions() == 7; }, seconds(120)));
  // Logical time is now 5 s after the start, which ends the gathering period.
  clock.advance(seconds(5));
  // The first sends all three bits and the word is free again.
  ASSERT_TRUE(vg::testing::becomes([&] { return m_peer.requests().size() == 1; }, seconds(120)));
  pattern.join();
  EXPECT_EQ(target.UpdateOptions(), 0u);
  // An update arriving now gathers a request of its own.
  std::thread late([&] { target.DoUpdateProductCmd(u"L"); });
  // The late update has to register while the clock stands at 5 s, so that its own gathering
  // period ends at 10 s.
  ASSERT_TRUE(vg::testing::becomes([&] { return target.UpdateOptions() == 4; }, seconds(120)));
  // The two that joined report after 8 s by the server's ping.
  clock.advance(seconds(3));
  // At 8 s both joined commands ping the server and finish; the late one is still gathering, so
  // its request comes last.
  engine.join();
  program.join();
  // Brings the time to 10 s, five seconds after the late update registered.
  clock.advance(seconds(2));
  late.join();
  // Reset only after all threads have ended, because they use the clock, and before the local
  // clock object goes out of scope.
  platform::setClock(nullptr);

  const auto requests = m_peer.requests();
  ASSERT_EQ(requests.size(), 4u);
  // The update bits are a 16-bit word directly after the 56-byte server record.
  const auto optionsOf = [](const std::string& request) {
    std::uint16_t bits = 0;
    std::memcpy(&bits, request.data() + kHeader + 56, sizeof bits);
    return bits;
  };
  EXPECT_EQ(wordOf(requests[0], 4), protocol::CMD_PTWV_DO_UPDATE);
  EXPECT_EQ(optionsOf(requests[0]), 7);
  EXPECT_EQ(wordOf(requests[1], 4), protocol::CMD_PING_NS);
  EXPECT_EQ(wordOf(requests[2], 4), protocol::CMD_PING_NS);
  EXPECT_EQ(wordOf(requests[3], 4), protocol::CMD_PTWV_DO_UPDATE);
  // Only the late program update's bit is set, so nothing from the first request was carried over.
  EXPECT_EQ(optionsOf(requests[3]), 4);
}

}  // namespace
}  // namespace vg::entproduct
