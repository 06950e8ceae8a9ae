// The command processor: the dispatch table, the agent-level commands, the command log's masked
// passwords and the tracking-ID log's items.
#include "mgmt/agent2/prodlib/command_processor.h"

#include <fstream>
#include <sstream>

#include "mgmt/agent2/log/ovagent_log.h"
#include "mgmt/agent2/prodlib/tests/sdk_fixture.h"
#include "platform/core/text.h"

namespace vg::prodlib {
namespace {

// Records which operation the dispatcher called.
class RecordingProcessor : public CommandProcessorEx {
 public:
  // Stays empty until the dispatcher runs an operation, so an id that is routed nowhere fails the
  // comparison instead of passing by chance.
  std::string called;
  // Filled by one override alone, the pattern and rule deployment, because that operation serves
  // two ids and is handed the id it was called for.
  int id = 0;
// The operation's name is turned into the recorded text, so the two cannot drift apart, and
// `override` makes a renamed base operation a compile error. The 1 returned is what the dispatch
// test expects to get back through ProcessCommand.
#define VG_RECORD(op)         \
  int op(EnHandle) override { \
    called = #op;             \
    return 1;                 \
  }
  VG_RECORD(OnDeployAVEngine)
  VG_RECORD(OnDeployProgram)
  VG_RECORD(OnRealtimeScanConfiguration)
  VG_RECORD(OnScanNowConfiguration)
  VG_RECORD(OnScanOptionConfig)
  VG_RECORD(OnStartRealtimeScan)
  VG_RECORD(OnStopRealtimeScan)
  VG_RECORD(OnStartBlockingNow)
  VG_RECORD(OnStartBeacon)
  VG_RECORD(OnStopBeacon)
  VG_RECORD(OnGetData)
  VG_RECORD(OnSetRealtimeData)
  VG_RECORD(OnSetData)
  VG_RECORD(OnDebugLogFileNotification)
  VG_RECORD(OnStartScanNow)
  VG_RECORD(OnStopScanNow)
  VG_RECORD(Logoff)
  VG_RECORD(OnUnregiser)
  VG_RECORD(OnSetFolderPath)
  VG_RECORD(OnChangeServer)
  VG_RECORD(OnCurrentNvOvCfg)
  VG_RECORD(OnCommand4001)
  VG_RECORD(OnCommand4002)
  VG_RECORD(OnAfterFirstLogon)
  VG_RECORD(OnDefaultAction)
#undef VG_RECORD
  int OnDeployAVPatternAndSpamRule(EnHandle, int commandId) override {
    called = "OnDeployAVPatternAndSpamRule";
    id = commandId;
    return 1;
  }
  // Written out by hand, like OnRegisterRequest below, because the macro's signature has room for
  // a single handle and these two operations take a second one.
  int OnRequestSuspiciousFile(EnHandle, EnHandle) override {
    called = "OnRequestSuspiciousFile";
    return 1;
  }
  int OnRegisterRequest(EnHandle, EnHandle) override {
    called = "OnRegisterRequest";
    return 1;
  }
};

// Ids 1101 and 1107 share one operation. The last three rows (1200, 0 and -1) show that an id
// without an operation of its own, zero and negative ones included, ends in OnDefaultAction.
TEST(CommandDispatchTest, EveryIdReachesItsOperation) {
  const std::pair<int, const char*> table[] = {
      {1001, "OnStartScanNow"},
      {1003, "OnStopScanNow"},
      {1005, "OnStartRealtimeScan"},
      {1007, "OnStopRealtimeScan"},
      {1009, "OnStartBlockingNow"},
      {1011, "OnScanNowConfiguration"},
      {1013, "OnRealtimeScanConfiguration"},
      {1015, "OnScanOptionConfig"},
      {1101, "OnDeployAVPatternAndSpamRule"},
      {1107, "OnDeployAVPatternAndSpamRule"},
      {1103, "OnDeployAVEngine"},
      {1105, "OnDeployProgram"},
      {2001, "OnRegisterRequest"},
      {2002, "Logoff"},
      {2003, "OnUnregiser"},
      {2005, "OnSetFolderPath"},
      {2006, "OnChangeServer"},
      {2007, "OnCurrentNvOvCfg"},
      {2105, "OnGetData"},
      {2107, "OnSetData"},
      {2111, "OnStartBeacon"},
      {2113, "OnStopBeacon"},
      {2119, "OnRequestSuspiciousFile"},
      {2503, "OnDebugLogFileNotification"},
      {4001, "OnCommand4001"},
      {4002, "OnCommand4002"},
      {4003, "OnAfterFirstLogon"},
      {7505, "OnSetRealtimeData"},
      {1200, "OnDefaultAction"},
      {0, "OnDefaultAction"},
      {-1, "OnDefaultAction"},
  };
  for (const auto& [id, operation] : table) {
    // A fresh processor for each row, since a name left over from the row before could otherwise
    // satisfy this one.
    RecordingProcessor processor;
    EXPECT_EQ(processor.ProcessCommand(id, 0, 0), 1);
    EXPECT_EQ(processor.called, operation) << id;
    if (processor.called == "OnDeployAVPatternAndSpamRule") {
      // The operation's name alone cannot tell 1101 from 1107, so the id passed along is compared
      // too.
      EXPECT_EQ(processor.id, id);
    }
  }
}

constexpr char16_t kAgentGuid[] = u"0F0E0D0C-0B0A-4908-8706-050403020100";

// Answers the GUID item only. On entry `*size` is the buffer's capacity in bytes, on return the
// bytes written with the terminator: 36 characters and the zero make 37 * 2 = 74. A smaller buffer
// is refused before anything is copied.
int agentGuidInfo(agent2::EnHandle, int item, void* buffer, std::uint32_t* size) {
  if (item != agent2::kInfoAgentGuid || *size < sizeof kAgentGuid)
    return agent2::kEnInvalidParameter;
  std::memcpy(buffer, kAgentGuid, sizeof kAgentGuid);
  *size = sizeof kAgentGuid;
  return 0;
}

class CommandProcessorTest : public testing::SdkFixture {};

TEST_F(CommandProcessorTest, AgentLevelResults) {
  // The stub goes into the table before useSdk is given it, because the answers to 2002 and 2003
  // carry the agent's GUID.
  m_catching.agentGetInfo = &agentGuidInfo;
  useSdk(m_catching, 0);
  for (const int id : {2002, 2003}) {
    const EnHandle message = newMessage();
    ASSERT_EQ(m_api.msgPushWString(message, 12, u"track"), 0);
    EXPECT_EQ(CmdHandlerEntry(id, message, 0), agent2::kCommandCompleted);
    const auto items = testing::itemsOf(message).items();
    // The answer is added to the command's own message: the tracking ID pushed above stays first
    // and the GUID follows it as item 1001. The size must be asserted, since items[1] is read
    // next.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].id, 1001u);
    EXPECT_EQ(agent2::wideText(items[1]), kAgentGuid);
  }
  // Pairs of command id and expected result, each run with an empty message. The unlisted 1200
  // shows that the default action answers 0.
  const std::pair<int, int> results[] = {{2005, 3001}, {2006, 3001}, {2007, 3001},
                                         {7505, 0},    {2503, 0},    {4001, 0},
                                         {4002, 0},    {4003, 0},    {1200, 0}};
  for (const auto& [id, result] : results) {
    EXPECT_EQ(CmdHandlerEntry(id, newMessage(), 0), result) << id;
  }
  // A registration request with no entity tree to describe fails.
  EXPECT_EQ(CmdHandlerEntry(2001, newMessage(), 0), agent2::kCommandFailed);
}

TEST_F(CommandProcessorTest, TheCommandLogMasksPasswords) {
  const auto log = m_root.path() / "ovagent.log";
  ASSERT_EQ(OVAgentLogOpen(log.c_str(), 0, 0), 0);
  ASSERT_EQ(OVAgentLogSetLevel(1, 3), 0);
  const EnHandle message = newMessage();
  ASSERT_EQ(m_api.msgPushUInt16(message, 9501, 2), 0);
  ASSERT_EQ(m_api.msgPushWString(message, 9502, u"ov.example"), 0);
  ASSERT_EQ(m_api.msgPushUInt32(message, 9503, 443), 0);
  ASSERT_EQ(m_api.msgPushWString(message, 9504, u"admin"), 0);
  // Both passwords contain "Secret", so one search of the log covers this one and the one in item
  // 9511.
  ASSERT_EQ(m_api.msgPushWString(message, 9505, u"ServerSecret1"), 0);
  ASSERT_EQ(m_api.msgPushWString(message, 9511, u"ProxySecret2"), 0);
  EXPECT_EQ(CmdHandlerEntry(2007, message, 0), agent2::kCommandCompleted);
  (void)OVAgentLogSetLevel(0, 0);
  std::stringstream text;
  text << std::ifstream(log).rdbuf();
  // The mask has eight asterisks although "ServerSecret1" has 13 characters, so the log does not
  // give away the length either.
  EXPECT_NE(text.str().find("server=[ov.example] port=[443] user=[admin] password=[********]"),
            std::string::npos)
      << text.str();
  // This check means something only together with the one before it: an empty log would contain no
  // "Secret" either.
  EXPECT_EQ(text.str().find("Secret"), std::string::npos);
}

TEST_F(CommandProcessorTest, TrackingLogItemsInOrder) {
  TrackRecord record;
  record.entityGuid = u"entity";
  record.trackingId = u"T-1";
  record.parameter = u"param";
  record.commandId = 1103;
  record.success = true;
  record.commandClass = kClassEngineDeployment;
  record.deploy = true;
  record.category = 7;
  record.outcome = u"done";
  EXPECT_EQ(SendTrackIDLog(record), 0);
  const auto sent = this->sent();
  ASSERT_EQ(sent.size(), 1u);
  // Pairs of item id and item type, compared by position, so moving an item within the log fails
  // the test even when its content is right.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> layout = {
      {11, 5},   {1001, 2}, {2021, 4}, {2055, 2}, {2008, 2}, {2014, 2}, {2056, 4},
      {2057, 7}, {2058, 4}, {2059, 4}, {2001, 2}, {2002, 4}, {2060, 4}, {2061, 2},
      {2062, 4}, {2063, 7}, {2064, 2}, {1005, 2}, {2065, 4}, {2066, 4}, {2067, 3}};
  const auto& items = sent[0].items();
  // Has to stop the test on a mismatch, because the loop and the fixed positions below index
  // straight into the list.
  ASSERT_EQ(items.size(), layout.size());
  for (std::size_t i = 0; i < layout.size(); ++i) {
    EXPECT_EQ(items[i].id, layout[i].first) << i;
    EXPECT_EQ(items[i].type, layout[i].second) << items[i].id;
  }
  // Copies the payload into a zeroed 64-bit value, which on a little-endian host puts a shorter
  // number in the low bytes: DF 05 becomes 0x05DF, 1503. Two-byte values are narrowed again so
  // that a negative one keeps its sign. It suits number items only, as a payload over eight bytes
  // would overrun `value`.
  const auto number = [&](std::size_t i) {
    std::int64_t value = 0;
    std::memcpy(&value, items[i].value.data(), items[i].value.size());
    return items[i].value.size() == 2 ? static_cast<std::int16_t>(value) : value;
  };
  EXPECT_EQ(number(0), 1503);
  EXPECT_EQ(agent2::wideText(items[1]), u"entity");
  EXPECT_EQ(agent2::wideText(items[3]), u"T-1");
  // Positions follow `layout`: 8 is item 2058, the success flag as a number, and 9 is item 2059,
  // the command class.
  EXPECT_EQ(number(8), 1);
  EXPECT_EQ(number(9), 1);
  EXPECT_EQ(agent2::wideText(items[13]), u"command tracking");
  EXPECT_EQ(number(14), 10);
  EXPECT_EQ(number(15), 7);
  EXPECT_EQ(agent2::wideText(items[17]), u"param");
  EXPECT_EQ(number(18), 1103);
  // Item 2066 is 110 here, for a record marked as successful.
  EXPECT_EQ(number(19), 110);

  // A send the SDK refuses (the real one: no agent runs here) changes nothing for the caller.
  useSdk(m_api, 0);
  record.success = false;
  // The result is 0 as it was for the delivered log, so a caller cannot learn from it whether the
  // log went out.
  EXPECT_EQ(SendTrackIDLog(record), 0);
}

}  // namespace
}  // namespace vg::prodlib
