// Tests of the setting, status, log, list and profile commands through a recording relay: what
// each command sends to which server, and the reply the console gets.
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infohub/console_registry.h"
#include "infohub/data/record_converters.h"
#include "infohub/request_object.h"
#include "infohub/server_connection.h"
#include "infohub/server_status.h"
#include "infohub/tests/client_support.h"
#include "infohub/tests/recording_request.h"
#include "infohub/tests/fake_data_manage.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/system_info.h"
#include "protocol/is_commands.h"
#include "testing/host_root.h"

namespace vg::infohub {
namespace {

using namespace recording;
namespace cmd = protocol;

// The alert library's pager: settings filled with 0x5A, the pager server filled with 0x33 and
// answered with 120.
class ScriptedPager final : public PagerChannel {
 public:
  // Fills 1192 bytes, so the caller's buffer must hold at least that many; the pager settings
  // reply in the tests carries a 668-byte body, which is a different size.
  DWORD GetPagerNotifyConfig(BYTE* config) override {
    std::memset(config, 0x5A, 1192);
    return 0;
  }
  DWORD SetPagerNotifyConfig(const BYTE*) override { return 0; }
  // Both sizes are used as byte counts by memset, and no terminator is written. The nonzero result
  // is deliberate: 120 has to reach the reply's Result together with the data.
  DWORD GetPagerServer(WCHAR* mainServer, DWORD mainSize, WCHAR* backupServer,
                       DWORD backupSize) override {
    std::memset(mainServer, 0x33, mainSize);
    std::memset(backupServer, 0x33, backupSize);
    return 120;
  }
  DWORD SetPagerServer(const WCHAR*, const WCHAR*) override { return 0; }
  BOOL DoPagerNotify() override { return 1; }
};

// Googletest builds a new fixture for every test, so profiles stored by one test do not show in
// another. The local RecordingRequest objects in a test all work against this one installed data
// manager, while each keeps its own list of sent requests.
class RelayCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The profile store has to be initialised before a test adds or counts profiles. ASSERT stops
    // the set-up here, so a failed start is not reported later as a wrong count.
    ASSERT_EQ(m_dataMan.Profiles().InitRegistryKey(false), 1);
    // From here on pager commands handled locally reach the scripted pager, which is how 120 can
    // appear as a result without any relay.
    m_dataMan.Profiles().SetPagerChannel(&m_pager);
  }

  vg::testing::TempHostRoot m_root;
  testing::FakeDataManage m_dataMan;
  // Takes m_dataMan by name in its initialiser, so it must stay declared after it: members are
  // constructed in the order of declaration and destroyed in reverse.
  ScopedDataMan m_installed{m_dataMan};
  ScriptedPager m_pager;
  RecordingRequest m_request;
};

TEST_F(RelayCommandsTest, ASetGoesToEveryTargetAndListsTheFailuresInOrder) {
  // Byte i is 3 + 7 * i modulo 256. As 7 is odd, the values do not repeat within 256 bytes, so a
  // block shifted by a few bytes would not compare equal.
  const auto settings = Pattern(1640, 3);
  // A has no entry here, and RelayCommand answers 0 for a server it does not find, so A succeeds
  // while B and C fail.
  m_request.results = {{"B", err::kAccessDenied}, {"C", err::kRpcServerUnavailable}};
  const Served served = m_request.Serve(
      Request(cmd::CMD_SET_REALTIME_SCAN, {Target("A"), Target("B"), Target("C")}, settings));
  ASSERT_EQ(m_request.sent.size(), 3u);
  for (const Sent& sent : m_request.sent) {
    EXPECT_EQ(sent.code, 0x30004u);
    EXPECT_EQ(sent.block, settings);
  }
  // In the reply to a set, Count is the number of failed targets rather than of targets: three
  // were addressed and two failed. Result holds C's error, the later of the two.
  EXPECT_EQ(served.header().Count, 2u);
  EXPECT_EQ(served.header().Result, err::kRpcServerUnavailable);
  // A failure entry is 56 bytes, with the server name at 0 and its error at 52. Two entries after
  // the 28-byte header make 28 + 2 * 56 = 140 bytes.
  ASSERT_EQ(served.reply.size(), kHeader + 2 * 56);
  EXPECT_STREQ(reinterpret_cast<const char*>(served.reply.data() + kHeader), "B");
  EXPECT_EQ(served.WordAt(kHeader + 52), err::kAccessDenied);
  EXPECT_STREQ(reinterpret_cast<const char*>(served.reply.data() + kHeader + 56), "C");
  EXPECT_EQ(served.WordAt(kHeader + 56 + 52), err::kRpcServerUnavailable);

  // No targets: a set succeeds with nothing sent, a get is a bad request.
  RecordingRequest empty;
  const Served set = empty.Serve(Request(cmd::CMD_SET_NOTIFY_CATEGORY, {}, Word(3)));
  EXPECT_EQ(set.header().Result, 0u);
  EXPECT_EQ(set.header().Count, 0u);
  EXPECT_EQ(set.reply.size(), kHeader);
  const Served get = empty.Serve(Request(cmd::CMD_GET_REALTIME_SCAN, {}));
  EXPECT_EQ(get.header().Result, err::kProductBadRequestFormat);
  EXPECT_TRUE(empty.sent.empty());
}

// Table of single-target requests, checking for each row what was relayed and the size, Result and
// Count of the reply. Rows differ in whether a failing server's data still comes back: an
// infection page with result 38 keeps its 752 bytes, while a failed real-time get shrinks to the
// header.
TEST_F(RelayCommandsTest, GetsRelayTheirRequestAndAnswerInTheirForm) {
  // The name of the machine running the test decides whether a pager request is answered locally
  // or relayed. The row using it sends the name in lower case, so the match must not depend on
  // case.
  const std::string own = platform::computerName().valueOr(std::string("HOST"));
  struct Case {
    const char* name;
    std::vector<BYTE> package;
    DWORD result;  // the server's answer
    DWORD code;    // the request relayed (0: none)
    // Size of the block handed to the relay, which can differ from the reply body: manual scan
    // status relays 36 bytes and returns 32. It is not looked at when code is 0.
    std::size_t sentSize;
    // Whole reply including the 28-byte header, so a bare kHeader means that no body came back.
    std::size_t replySize;
    DWORD replyResult;
    // Usually 1 or 0, but size queries return their answer here: 0x4D is the value the scripted
    // server writes into a 4-byte buffer.
    DWORD replyCount;
  };
  const auto nw = Target("NW", kServerTypeOtherOsTcp);
  // The same command can relay different codes by server type: the extended real-time get asks an
  // other-OS server with 0x30003 and 1640 bytes, but a Windows server with 0x3004F and 1708. Both
  // replies have a 1708-byte body. Rows with code 0 must be answered without any relay.
  const Case cases[] = {
      {"real-time settings", Request(cmd::CMD_GET_REALTIME_SCAN, {Target("A")}), 0, 0x30003, 1640,
       kHeader + 1640, 0, 1},
      {"a failed get is a bare error", Request(cmd::CMD_GET_REALTIME_SCAN, {Target("A")}), 1722,
       0x30003, 1640, kHeader, 1722, 0},
      {"extended real-time, other-OS", Request(cmd::CMD_GET_REALTIME_SCAN_EX, {nw}), 0, 0x30003,
       1640, kHeader + 1708, 0, 1},
      {"extended real-time, Windows", Request(cmd::CMD_GET_REALTIME_SCAN_EX, {Target("A")}), 0,
       0x3004F, 1708, kHeader + 1708, 0, 1},
      {"folder list size in Count", Request(cmd::CMD_GET_SCAN_NOW_DIRECTORY_NUMBER, {Target("A")}),
       0, 0x3000A, 4, kHeader, 0, 0x4D},
      {"active actions in Count", Request(cmd::CMD_GET_ACTIVE_ACTION_LIST_SIZE, {Target("A")}), 0,
       0x30053, 4, kHeader, 0, 0x4D},
      {"spyware days of a new server",
       Request(cmd::CMD_GET_SPYWAREPATTERN_OUTOFDATEDAYS, {Target("NEW1")}), 0, 0x30057, 4,
       kHeader + 4, 0, 1},
      {"manual scan status", Request(cmd::CMD_GET_MANUAL_SCAN_STATUS, {Target("A")}, Word(9)), 0,
       0x3000E, 36, kHeader + 32, 0, 1},
      {"infection page always", Request(cmd::CMD_GET_NEXT_INFECTION_LOG, {Target("A")}, Word(9)),
       38, 0x10004, 752, kHeader + 752, 38, 1},
      {"take action only on success",
       Request(cmd::CMD_TAKE_ACTIOIN_ON_A_FILE, {Target("A")}, Pattern(1056, 1)), 2, 0x30044, 1056,
       kHeader, 2, 1},
      {"restricted user removed by its own request",
       Request(cmd::CMD_DELETE_NOTALLOW_TOWRITE_RESTRICT_USER, {Target("A")}, Pattern(256, 1)), 0,
       0x30242, 256, kHeader, 0, 1},
      {"exception pattern number in Count",
       Request(cmd::CMD_GET_EXCEPTION_PATTERN_LIST_NUMBER, {Target("A")}), 0, 0x3002F, 4, kHeader,
       0, 0x4D},
      {"exception entry returned with the server's error",
       Request(cmd::CMD_GET_VIRUSSCAN_EXCEPTION_FOLDER, {Target("A")}, Word(40)), 259, 0x30024, 532,
       kHeader + 532, 259, 1},
      {"alert settings only on success", Request(cmd::CMD_GET_ALL_NOTIFY_CONFIG, {Target("A")}), 5,
       0x30501, 19436, kHeader, 5, 1},
      {"pager table: length, then the table",
       Request(cmd::CMD_GET_PAGER_AB_TABLE, {Target("A")}, Word(12)), 0, 0x30515, 12,
       kHeader + 4 + 12, 0, 1},
      {"pager server from the store, whatever its result",
       Request(cmd::CMD_GET_PAGER_SERVER, {Target("A")}), 0, 0, 0, kHeader + 196, 120, 1},
      {"pager settings of this information server",
       Request(cmd::CMD_GET_NOTIFY_PAGER_CONFIG,
               {Target(platform::toLower(own), kServerTypeInformationServer)}),
       0, 0, 0, kHeader + 668, 0, 1},
      {"pager settings of another server",
       Request(cmd::CMD_GET_NOTIFY_PAGER_CONFIG, {Target("OTHER", kServerTypeInformationServer)}),
       0, 0x30507, 668, kHeader + 668, 0, 1},
      {"spyware days of an other-OS server",
       Request(cmd::CMD_GET_SPYWAREPATTERN_OUTOFDATEDAYS, {nw}), 0, 0, 0, kHeader + 4, 0, 1},
  };
  for (const Case& c : cases) {
    RecordingRequest request;
    // Applies to server "A" alone; rows aimed at other names get 0 from the relay, which is also
    // what their result column says.
    request.results = {{"A", c.result}};
    // Writes 77 (0x4D) into 4-byte blocks and leaves larger ones as they were, so a size query has
    // a recognisable answer that can be followed into Count or into the body.
    request.answer = [](const Sent&, BYTE* buffer, DWORD size) {
      if (size == 4) std::memcpy(buffer, "\x4D\0\0\0", 4);
    };
    const Served served = request.Serve(c.package);
    if (c.code == 0) {
      EXPECT_TRUE(request.sent.empty()) << c.name;
    } else {
      // ASSERT rather than EXPECT, because the next lines index sent[0], which does not exist if
      // nothing was relayed.
      ASSERT_EQ(request.sent.size(), 1u) << c.name;
      EXPECT_EQ(request.sent[0].code, c.code) << c.name;
      EXPECT_EQ(request.sent[0].block.size(), c.sentSize) << c.name;
    }
    EXPECT_EQ(served.reply.size(), c.replySize) << c.name;
    EXPECT_EQ(served.header().Result, c.replyResult) << c.name;
    EXPECT_EQ(served.header().Count, c.replyCount) << c.name;
  }

  // The extended real-time record of an other-OS server ends in 68 zero bytes.
  RecordingRequest other;
  // Filling with 0xEE separates relayed bytes from added ones. The server supplies 1640 bytes, so
  // body offset 1639 is the last 0xEE and offsets 1640 to 1707 must be zero.
  other.answer = [](const Sent&, BYTE* buffer, DWORD size) { std::memset(buffer, 0xEE, size); };
  const Served extended = other.Serve(Request(cmd::CMD_GET_REALTIME_SCAN_EX, {nw}));
  ASSERT_EQ(extended.reply.size(), kHeader + 1708);
  EXPECT_EQ(extended.reply[kHeader + 1639], 0xEE);
  for (std::size_t i = kHeader + 1640; i < extended.reply.size(); ++i)
    ASSERT_EQ(extended.reply[i], 0);
  const Served days = other.Serve(Request(cmd::CMD_GET_SPYWAREPATTERN_OUTOFDATEDAYS, {nw}));
  // The relay would have filled the word with 0xEE bytes; 7 shows that the value for an other-OS
  // server is supplied without asking it.
  EXPECT_EQ(days.WordAt(kHeader), 7u);
}

// Each refused request must end in a bare header with nothing relayed. A count or length taken
// from the package is therefore checked before it sizes a buffer, both against a limit and against
// the bytes that really arrived.
TEST_F(RelayCommandsTest, CountsFromRequestsAreBoundedBeforeTheySizeAnything) {
  struct Case {
    const char* name;
    std::vector<BYTE> package;
    DWORD result;
  };
  std::vector<BYTE> pageAsk(36, 0);
  // 0x10000000 is 2^28, chosen large enough to overflow 32-bit sizes: times a 740-byte scan-now
  // profile the true size is far above 4 GB, and a DWORD product would be left with 0x40000000.
  const DWORD huge = 0x10000000;
  // Writes the number of entries at offset 4 of the shared 36-byte request and returns a copy, so
  // a later call does not alter the rows already built.
  auto page = [&](DWORD entries) {
    std::memcpy(pageAsk.data() + 4, &entries, 4);
    return pageAsk;
  };
  // The payload of the scan handle request: a server name at 0 and the number of handles at 56,
  // here far more than the 60 bytes could describe.
  std::vector<BYTE> handles(60, 0);
  std::memcpy(handles.data(), "A", 1);
  std::memcpy(handles.data() + 56, &huge, 4);
  // Declares 100 in the first word of an 8-byte prefix but carries 10 bytes after it, so trusting
  // the declared length would read past the package.
  std::vector<BYTE> folderList = Word(100, 8);
  folderList.resize(8 + 10);
  // The same mismatch with a 4-byte prefix: 100 declared, 10 present.
  std::vector<BYTE> pagerTable = Word(100);
  pagerTable.resize(4 + 10);
  // Zero and excessive counts give different errors, empty list and out of memory; a profile list
  // of none is instead a bad request. For the pager length 0xFFFFFFF0, adding the 4-byte length
  // word and the 28-byte header would wrap a 32-bit size to 16. The target list row declares Count
  // 2 with one record present.
  const Case cases[] = {
      {"virus page of no entries", Request(0x201D, {Target("A")}, page(0)), err::kProductEmptyList},
      {"virus page too large", Request(0x201E, {Target("A")}, page(huge)),
       err::kProductOutOfMemory},
      {"scan handles too many", Request(0x2022, {Target("A")}, handles), err::kProductOutOfMemory},
      {"folder list longer than the request", Request(0x2011, {Target("A")}, folderList),
       err::kProductBadRequestFormat},
      {"pager table of length 0", Request(0x3014, {Target("A")}, Word(0)), err::kProductEmptyList},
      {"pager table too long", Request(0x3014, {Target("A")}, Word(0xFFFFFFF0)),
       err::kProductOutOfMemory},
      {"pager table shorter than said", Request(0x3015, {Target("A")}, pagerTable),
       err::kProductBadRequestFormat},
      {"exception patterns: none", Request(0x1000D, {Target("A")}, Word(0)),
       err::kProductEmptyList},
      {"exception patterns: too many", Request(0x1000D, {Target("A")}, Word(huge)),
       err::kProductOutOfMemory},
      {"profile list of none", testing::Package(0xA032, Word(0)), err::kProductBadRequestFormat},
      {"scan-now profiles too many", testing::Package(0xA032, Word(huge)),
       err::kProductOutOfMemory},
      {"real-time profiles too many", testing::Package(0xA036, Word(huge)),
       err::kProductOutOfMemory},
      {"a set whose payload is short", Request(0x2002, {Target("A")}, Pattern(100, 0)),
       err::kProductBadRequestFormat},
      {"a target list shorter than Count", Request(0x2001, {Target("A")}, {}, 2),
       err::kProductBadRequestFormat},
      {"log request without its record", testing::Package(0x6008), err::kProductBadRequestFormat},
      {"unknown scan code", Request(0x2005, {Target("A")}), err::kProductUnrecognisedCommand},
      {"unknown alert code", Request(0x3022, {Target("A")}), err::kProductUnrecognisedCommand},
      {"unused group", Request(0x4001, {Target("A")}), err::kProductUnrecognisedCommand},
      {"unknown log code", Request(0x600B, {Target("A")}), err::kProductUnrecognisedCommand},
      {"unknown status code", Request(0x5003, {Target("A")}), err::kProductUnrecognisedCommand},
      {"unknown list code", Request(0x10027, {Target("A")}), err::kProductUnrecognisedCommand},
      {"unknown profile code", testing::Package(0xA039), err::kProductUnrecognisedCommand},
  };
  for (const Case& c : cases) {
    RecordingRequest request;
    const Served served = request.Serve(c.package);
    EXPECT_EQ(served.header().Result, c.result) << c.name;
    EXPECT_EQ(served.reply.size(), kHeader) << c.name;
    EXPECT_TRUE(request.sent.empty()) << c.name;
  }
  // One command from each of five groups, sent by a console that is not registered. Every one must
  // fail on the registration itself, before anything is relayed.
  for (DWORD command : {0x2001u, 0x3001u, 0x5001u, 0x6008u, 0x10007u}) {
    RecordingRequest request;
    request.registered = false;
    // Zero bytes behind the target, as many as the 160-byte log block, so that a missing payload
    // is not what gets the request refused.
    std::vector<BYTE> payload(160, 0);
    const Served served = request.Serve(Request(command, {Target("A")}, payload));
    EXPECT_EQ(served.header().Result, err::kProductConsoleNotRegistered) << command;
    EXPECT_TRUE(request.sent.empty()) << command;
  }
}

// One 1688-byte settings record is sent in three layouts. A current Windows server gets it whole,
// an older one gets 1684 bytes without the word at 1620, and an other-OS server gets the first
// 1620 bytes. RecordingRequest treats Windows servers whose names begin with "NEW" as current.
TEST_F(RelayCommandsTest, ManualScanSettingsTravelInEachServersGeneration) {
  const auto settings = Pattern(1688, 9);
  const Served set = m_request.Serve(
      Request(cmd::CMD_SET_SCAN_NOW_EX,
              {Target("NEW1"), Target("OLD1"), Target("NW1", kServerTypeOtherOsSpx)}, settings));
  // Count 0 means that no target failed, although the three blocks differ in size.
  EXPECT_EQ(set.header().Count, 0u);
  ASSERT_EQ(m_request.sent.size(), 3u);
  EXPECT_EQ(m_request.sent[0].block, settings);
  const std::vector<BYTE>& old = m_request.sent[1].block;
  ASSERT_EQ(old.size(), 1684u);
  EXPECT_TRUE(std::equal(old.begin(), old.begin() + 1620, settings.begin()));
  // With bytes 1620 to 1623 left out, the last 64 bytes move down by four: offset 1624 of the
  // settings arrives at 1620.
  EXPECT_TRUE(std::equal(old.begin() + 1620, old.end(), settings.begin() + 1624));
  EXPECT_EQ(m_request.sent[2].block, std::vector<BYTE>(settings.begin(), settings.begin() + 1620));

  // An older server's 1684 bytes come back widened: a zero word at 1620.
  RecordingRequest get;
  const auto stored = Pattern(1684, 4);
  get.answer = [&](const Sent&, BYTE* buffer, DWORD size) {
    // The older server must be asked with its own size. Passing 1688 would not match the layout it
    // stores, and the copy below relies on the size being that of stored.
    ASSERT_EQ(size, 1684u);
    std::memcpy(buffer, stored.data(), size);
  };
  const Served widened = get.Serve(Request(cmd::CMD_GET_SCAN_NOW_EX, {Target("OLD1")}));
  ASSERT_EQ(widened.reply.size(), kHeader + 1688);
  EXPECT_EQ(widened.WordAt(kHeader + 1620), 0u);
  // The tail moves the other way on a get: stored byte 1620 comes back at 1624, behind the
  // inserted word.
  EXPECT_TRUE(
      std::equal(stored.begin() + 1620, stored.end(), widened.reply.begin() + kHeader + 1624));

  // The spyware threshold goes to current Windows servers only; the others are no failure.
  RecordingRequest spyware;
  const Served days = spyware.Serve(
      Request(cmd::CMD_SET_SPYWAREPATTERN_OUTOFDATEDAYS,
              {Target("OLD1"), Target("NEW1"), Target("NW1", kServerTypeOtherOsTcp)}, Word(30)));
  // Skipped servers leave no failure entry, so Count stays 0 even though one of the three targets
  // was sent the threshold.
  EXPECT_EQ(days.header().Count, 0u);
  ASSERT_EQ(spyware.sent.size(), 1u);
  EXPECT_EQ(spyware.sent[0].server, "NEW1");

  // Converting to the older form and back leaves a zero word at 1620 and the rest as it was.
  auto record = settings;
  ConvertManualScanConfigToOldNT(record.data());
  ConvertManualScanConfigFromOldNT(record.data());
  EXPECT_EQ(std::vector<BYTE>(record.begin() + 1620, record.begin() + 1624),
            std::vector<BYTE>(4, 0));
  EXPECT_TRUE(std::equal(record.begin(), record.begin() + 1620, settings.begin()));
  EXPECT_TRUE(std::equal(record.begin() + 1624, record.end(), settings.begin() + 1624));
}

// Covers three log behaviours: where the payload starts when Count is larger than the number of
// records, how an other-OS infection page is rearranged, and the registration reply for an
// unreachable server.
TEST_F(RelayCommandsTest, LogCommandsUseTheOneRecordAfterTheHeaderAndConvertOtherOsEntries) {
  // Count 3 in the header, one record: the handle after it is the payload.
  const Served next =
      m_request.Serve(Request(cmd::CMD_GET_NEXT_EVENT_LOG, {Target("SCAN1")}, Word(0x1234), 3));
  ASSERT_EQ(m_request.sent.size(), 1u);
  EXPECT_EQ(m_request.sent[0].server, "SCAN1");
  // The 4-byte handle is relayed in a 160-byte block whose remaining bytes must be zero. If Count
  // were used to skip three records, the handle would not be found.
  EXPECT_EQ(m_request.sent[0].block, [] {
    auto block = Word(0x1234);
    block.resize(160);
    return block;
  }());
  EXPECT_EQ(next.reply.size(), kHeader + 160);

  // An other-OS page: the level moves from 742 to 740 of each entry counted.
  for (DWORD count : {2u, 0u}) {
    RecordingRequest request;
    request.answer = [count](const Sent&, BYTE* buffer, DWORD) {
      std::memcpy(buffer + 4, &count, 4);
      // All 30 entries are filled whatever the count says, so data appearing beyond the count
      // would be noticed. An entry is 744 bytes and the first starts at offset 8.
      for (int i = 0; i < 30; ++i) {
        BYTE* entry = buffer + 8 + i * 744;
        std::memcpy(entry + 10, "user", 5);
        std::memcpy(entry + 52, "EICAR", 6);
        entry[742] = 3;
      }
    };
    const Served page = request.Serve(Request(cmd::CMD_FIND_NEXT_30_INFECTIONLOG,
                                              {Target("NW", kServerTypeOtherOsTcp)}, Word(5)));
    // 8 bytes in front plus 30 entries of 744 bytes is 22328. The page keeps this full size
    // whatever the count.
    ASSERT_EQ(page.reply.size(), kHeader + 22328u);
    EXPECT_EQ(request.sent[0].block.size(), 22328u);
    EXPECT_EQ(page.WordAt(kHeader + 4), count);
    const BYTE* first = page.reply.data() + kHeader + 8;
    // With count 2 the level 3 written at 742 is read at 740 and 742 is cleared; with count 0 the
    // whole entry stays empty, its text at 52 included.
    EXPECT_EQ(first[740], count ? 3 : 0) << count;
    EXPECT_EQ(first[742], 0) << count;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first + 52)), count ? "EICAR" : "");
    // Entry 2 is the third one, the first that a count of 2 leaves out.
    EXPECT_EQ(page.reply[kHeader + 8 + 2 * 744 + 740], 0) << "beyond the count";
  }

  // The older console's registration record: Result 0 and the three names even when the server
  // cannot be reached.
  RecordingRequest legacy;
  legacy.results = {{"SCAN1", err::kRpcServerUnavailable}};
  const Served registration = legacy.Serve(Request(cmd::CMD_GET_KZDQ_REG_INFO, {Target("SCAN1")}));
  ASSERT_EQ(registration.reply.size(), kHeader + 568);
  EXPECT_EQ(registration.header().Result, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(registration.reply.data() + kHeader + 40)),
            "SCAN1");
  // Offset 80 names the machine running the test, while offset 40 repeats the requested target.
  // Neither needs an answer from the server.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(registration.reply.data() + kHeader + 80)),
            platform::computerName().valueOr(std::string()));
}

// Checks the two ways a status record is made: locally when the target is this information server,
// and by converting a shorter record when it is an other-OS server.
TEST_F(RelayCommandsTest, TheInformationServersOwnStatusIsBuiltWithoutTheNetwork) {
  const std::string own = platform::computerName().valueOr(std::string("HOST"));
  const Served served = m_request.Serve(
      Request(cmd::CMD_GET_SERVER_STATUS_INFO, {Target(own, kServerTypeInformationServer)}));
  EXPECT_TRUE(m_request.sent.empty());
  ASSERT_EQ(served.reply.size(), kHeader + sizeof(ServerStatusRecord));
  EXPECT_EQ(served.header().Result, 0u);
  ServerStatusRecord record{};
  std::memcpy(&record, served.reply.data() + kHeader, sizeof(record));
  EXPECT_EQ(platform::fieldText(std::span<const char16_t>(record.wszProductVersion)), u"5.80");
  EXPECT_EQ(record.dwBuild, 1200u);
  EXPECT_EQ(record.dwLanguage, 1033u);
  EXPECT_EQ(platform::fieldText(std::span<const char16_t>(record.wszPatternVersion)), u"0");
  // The name is compared up to 31 characters, so a longer machine name is expected to arrive cut:
  // a 40-character name would lose its last nine.
  EXPECT_EQ(
      platform::toUtf8(platform::fieldText(std::span<const char16_t>(record.wszComputerName))),
      own.substr(0, 31));

  // An other-OS server's 668-byte record becomes the status record.
  RecordingRequest other;
  // Stands in for the other-OS server: the pattern version is at 4, the product version at 24, the
  // engine version at 52 and the time zone at 660. The text lengths given to memcpy include the
  // terminator.
  other.answer = [](const Sent& sent, BYTE* buffer, DWORD size) {
    ASSERT_EQ(sent.code, 0xA0006u);
    ASSERT_EQ(size, 668u);
    std::memcpy(buffer + 4, "1234567", 8);
    std::memcpy(buffer + 24, "5.80.0.1234", 12);
    std::memcpy(buffer + 52, "9.100", 6);
    const LONG zone = -3600;
    std::memcpy(buffer + 660, &zone, 4);
  };
  const Served nw =
      other.Serve(Request(cmd::CMD_GET_SERVER_STATUS_INFO, {Target("NW", kServerTypeOtherOsSpx)}));
  ASSERT_EQ(nw.reply.size(), kHeader + sizeof(ServerStatusRecord));
  // Overwrites the whole record from the first half of the test, so no earlier value can satisfy
  // the checks below.
  std::memcpy(&record, nw.reply.data() + kHeader, sizeof(record));
  EXPECT_EQ(platform::fieldText(std::span<const char16_t>(record.wszProductVersion)), u"5.80");
  // "5.80.0.1234" is split: the first two parts become the product version 5.80 and the last one
  // the build number 1234.
  EXPECT_EQ(record.dwBuild, 1234u);
  // A negative zone checks that the sign survives the conversion.
  EXPECT_EQ(record.lTimeZone, -3600);
  EXPECT_EQ(platform::fieldText(std::span<const char16_t>(record.wszPatternVersion)), u"1234567");
  EXPECT_EQ(platform::fieldText(std::span<const char16_t>(record.wszEngineVersion)), u"9.100");
}

// Profile commands work on the data manager's store, so what one request adds is seen by the next.
// The counts below depend on this order: two added, one deleted, one left.
TEST_F(RelayCommandsTest, ProfilesAreListedAddedAndDeletedInTheStore) {
  for (const char16_t* name : {u"daily", u"weekly"}) {
    structScanNowProfile profile{};
    // Copies the characters without a terminator, two bytes each; the value-initialised profile
    // supplies the zeros after them. "daily" takes 10 bytes.
    std::memcpy(profile.Bytes, name, std::char_traits<char16_t>::length(name) * 2);
    const Served added =
        m_request.Serve(testing::PackageOf(cmd::CMD_ADD_SCAN_NOW_PROFILE, profile));
    EXPECT_EQ(added.header().Result, 0u);
  }
  const Served size = m_request.Serve(testing::Package(cmd::CMD_GET_SCAN_NOW_PROFILE_LIST_SIZE));
  EXPECT_EQ(size.header().Count, 2u);
  // Asks for up to 5 profiles when 2 are stored. Count and the body follow the number found,
  // giving 2 * 740 bytes rather than 5 * 740.
  const Served list =
      m_request.Serve(testing::Package(cmd::CMD_GET_SCAN_NOW_PROFILE_LIST, Word(5)));
  EXPECT_EQ(list.header().Count, 2u);
  ASSERT_EQ(list.reply.size(), kHeader + 2 * 740);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(list.reply.data() + kHeader + 740)),
            u"weekly");

  // Deleting a name that was not stored must report an error rather than succeed silently. This
  // goes to the real-time profiles, to which the test has added nothing.
  structRealtimeProfile unknown{};
  std::memcpy(unknown.Bytes, u"nothing", 14);
  const Served deleted =
      m_request.Serve(testing::PackageOf(cmd::CMD_DELETE_REALTIME_SCAN_PROFILE, unknown));
  EXPECT_EQ(deleted.header().Result, err::kStoreProfileDeleteFailed);
  structScanNowProfile daily{};
  std::memcpy(daily.Bytes, u"daily", 10);
  const Served dropped =
      m_request.Serve(testing::PackageOf(cmd::CMD_DELETE_SCAN_NOW_PROFILE, daily));
  EXPECT_EQ(dropped.header().Result, 0u);
  // The size is asked for again because Result 0 alone would not show that the profile is gone
  // from the store.
  EXPECT_EQ(m_request.Serve(testing::Package(cmd::CMD_GET_SCAN_NOW_PROFILE_LIST_SIZE)).header().Count,
            1u);
  // Covers all the profile requests above, since they went through the same request object.
  EXPECT_TRUE(m_request.sent.empty());
}

}  // namespace
}  // namespace vg::infohub
