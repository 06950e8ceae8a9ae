// The server tree's records, images, settings, selection collections, key lookups and the
// frame's enabling rules.
#include <gtest/gtest.h>

#include <cstring>

#include "console/channel/server_key.h"
#include "console/frame/frame_commands.h"
#include "console/testing/tree_fixture.h"
#include "console/tree/server_selection.h"
#include "console/tree/server_tree.h"
#include "console/tree/tree_settings.h"

namespace vg::console {
namespace {

using testing::sampleInformation;

// Checks the server tree's logic on data built in memory. Table-driven tests feed plain records or
// settings to free functions, while the SmallTree tests walk real nodes. For those, SetUp builds a
// new tree per test: each server gets a record from the tree's own store, filled through
// nameRecord and the sample information, and its node points at that record, so a test that edits
// the record changes what the collections see. The last tests judge frame commands from a
// hand-filled selection state, with no tree involved.
nodelink::structServerName nameRecord(const std::string& name, BYTE type = kServerTypeWindows) {
  nodelink::structServerName record{};
  // Copies at most 52 bytes and adds no terminator. A shorter name ends at the zeroed rest of the
  // record, while a longer one fills all 52 bytes and leaves the ending to the code that reads it.
  std::memcpy(record.szServerName, name.data(), std::min<std::size_t>(name.size(), 52));
  record.ServerType = type;
  return record;
}

// A small tree: IS / DomA (a1, a2 unavailable, a3 other-OS) / DomB (b1) / DomC (unavailable: c1).
class SmallTree : public ::testing::Test {
 protected:
  // Domains come first because each server is inserted under its domain.
  void SetUp() override {
    domA = add(*tree.top(), "DomA", kImageDomain);
    domB = add(*tree.top(), "DomB", kImageDomain);
    domC = add(*tree.top(), "DomC", kImageDomain);
    a1 = server(*domA, "a1", kServerTypeWindows, true);
    a2 = server(*domA, "a2", kServerTypeWindows, false);
    a3 = server(*domA, "a3", kServerTypeTcp, true);
    b1 = server(*domB, "b1", kServerTypeWindows, true);
    c1 = server(*domC, "c1", kServerTypeWindows, true);
    // Only the domain is marked. c1's own record says it answers, so when c1 is left out of a
    // collection the cause is its parent's mark.
    domC->unavailable = true;
  }
  // The position is worked out from the children already present, so siblings stay sorted whatever
  // the order of the calls. Domains pass no record and keep it null.
  ServerNode* add(ServerNode& parent, const std::string& text, int image,
                  structServerNodeInfo* record = nullptr) {
    return tree.insertChild(parent, ServerTree::sortedPosition(parent, text), text, image, record);
  }
  // The record must be filled before serverImage runs, since the image depends on the type and the
  // information in it. The same answers value sets bReachable and the image, which keeps the two
  // in agreement.
  ServerNode* server(ServerNode& domain, const std::string& name, BYTE type, bool answers) {
    structServerNodeInfo& record = tree.allocateRecords(1)[0];
    setRecordName(record, nameRecord(name, type));
    record.info = sampleInformation(false, false, false);
    record.bReachable = answers;
    return add(domain, name, serverImage(answers, record), &record);
  }
  static std::vector<std::string> names(const std::vector<nodelink::structServerName>& records) {
    std::vector<std::string> out;
    for (const auto& record : records) out.emplace_back(fieldText(record.szServerName));
    return out;
  }

  ServerTree tree;
  // Pointers to nodes inserted in the tree; the fixture does not delete them. One must not be used
  // after its node is removed.
  ServerNode *domA, *domB, *domC, *a1, *a2, *a3, *b1, *c1;
};

TEST(ServerNodeRecordTest, RepliesDecodeWithTheOlderFormZeroExtendedAndShortOnesRefused) {
  ServerInformation full = sampleInformation(true, true, true);
  // Eight bytes of 0xAB follow the structure, so the first decode also shows that a reply longer
  // than expected is accepted and its tail ignored.
  std::vector<unsigned char> bytes(sizeof(full) + 8, 0xAB);
  std::memcpy(bytes.data(), &full, sizeof(full));
  ServerInformation info{};
  ASSERT_TRUE(decodeServerInformation(bytes.data(), bytes.size(), info));
  EXPECT_EQ(std::memcmp(&info, &full, sizeof(info)), 0);

  // info still holds the first decode, so the extension has to be overwritten with zeros here, not
  // merely left alone.
  ASSERT_TRUE(decodeServerInformation(bytes.data(), kServerInformationV1Size, info));
  EXPECT_EQ(info.WinPlatform, 0u);  // the extension of an older reply reads as zero
  EXPECT_EQ(fieldText(info.QEN), "");
  EXPECT_EQ(fieldText(info.Prog), "5.80.0.1200");
  EXPECT_FALSE(decodeServerInformation(bytes.data(), kServerInformationV1Size - 1, info));

  // Unterminated texts stop at the field's end.
  std::memset(info.Ptn, 'x', sizeof(info.Ptn));
  EXPECT_EQ(fieldText(info.Ptn).size(), sizeof(info.Ptn));
}

TEST(ServerNodeRecordTest, ImageRuleAndKinds) {
  struct Case {
    bool answers;
    BYTE type;
    DWORD ldx, platform, inf;
    int image;
  };
  // Columns are answers, type, ldx, platform, inf and the image. No answer gives 6 before anything
  // else counts, then types 3 and 1 give 5 and 9. For type 0 with ldx 0 the image is 3 + platform
  // + 4 * inf, so 0, 1, 1 gives 8; with ldx 1 it is 11 + platform + 2 * inf, so 1, 1, 1 gives 14.
  // An ldx of 2 counts as 0.
  const Case cases[] = {
      {false, 0, 1, 1, 1, 6},  {true, 3, 1, 1, 0, 5},   {true, 1, 0, 0, 1, 9},
      {true, 0, 0, 0, 0, 3},   {true, 0, 0, 1, 0, 4},   {true, 0, 0, 0, 1, 7},
      {true, 0, 0, 1, 1, 8},   {true, 0, 1, 0, 0, 11},  {true, 0, 1, 1, 0, 12},
      {true, 0, 1, 0, 1, 13},  {true, 0, 1, 1, 1, 14},  {true, 0, 2, 0, 0, 3},
  };
  for (const Case& c : cases) {
    structServerNodeInfo record;
    record.ServerName.ServerType = c.type;
    record.info.dwLdxEnable = c.ldx;
    record.info.WinPlatform = c.platform;
    record.info.Inf = c.inf;
    EXPECT_EQ(serverImage(c.answers, record), c.image)
        << c.answers << " type " << int(c.type) << " ldx " << c.ldx;
  }
  // Indexed by image. The images that the rule above gives for platform 1 (4, 8, 12 and 14) are
  // kind 4. If kNodeImageCount grows, the new entries read as 0 until their kinds are added here.
  const int kinds[kNodeImageCount] = {0, 1, 1, 3, 4, 3, 3, 3, 4, 3, 3, 3, 4, 3, 4};
  for (int image = 0; image < kNodeImageCount; ++image)
    EXPECT_EQ(kindOfImage(image), kinds[image]) << image;
}

TEST(ServerNodeRecordTest, CellTexts) {
  structServerNodeInfo record;
  record.info = sampleInformation(true, true, false);
  record.bReachable = true;
  const CellWords words;
  // The second argument is a column's bit, not its index.
  EXPECT_EQ(serverCellText(record, 1, words), "5.80.0.1200");
  EXPECT_EQ(serverCellText(record, 2, words), "NT 6.1");
  EXPECT_EQ(serverCellText(record, 16, words), "Virus Found");
  EXPECT_EQ(serverCellText(record, 32, words), "Incoming + Outgoing");
  EXPECT_FALSE(serverCellText(record, 64, words).empty());
  // A direction outside the known values gives an empty cell instead of a wrong word.
  record.info.RTDir = 7;
  EXPECT_EQ(serverCellText(record, 32, words), "");
  record.info.Inf = 0;
  record.info.Last = 0;
  record.info.RPT[0] = '\0';
  EXPECT_EQ(serverCellText(record, 16, words), "Normal");
  EXPECT_EQ(serverCellText(record, 64, words), "");
  EXPECT_EQ(serverCellText(record, 512, words), "N/A");
  EXPECT_EQ(serverCellText(record, 2048, words), "");
  // Prog is still filled in, yet the cell goes blank: reachability is decided before the stored
  // value.
  record.bReachable = false;
  EXPECT_EQ(serverCellText(record, 1, words), "");
}

TEST(TreeSettingsTest, ShownColumnsAndRemoteSetupTimeOut) {
  struct Case {
    const char* text;
    std::vector<DWORD> bits;
  };
  // Each character is a digit n that stands for bit 1 << n, and the order of the text is kept: 3,
  // a, 2 give 8, 1024, 4. Repeats are dropped, and characters past a are skipped without ending
  // the parse, so bcdef1 still yields 2.
  const Case cases[] = {
      {"", {}},
      {"3a2", {8, 1024, 4}},
      {"3a23", {8, 1024, 4}},
      {"3z2", {8, 4}},
      {"bcdef1", {2}},
      {"0123456789a", {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseShownColumns(c.text), c.bits) << c.text;
  EXPECT_EQ(formatShownColumns({8, 1024, 4}), "3a2");

  // The setting is in minutes. 0 selects 10 minutes, 1 is raised to the minimum of 3, 30 is taken
  // as it is and 500 is cut to 120. A negative value ends at the maximum, not the minimum.
  EXPECT_EQ(remoteSetupTimeOutMs(0), 600000u);
  EXPECT_EQ(remoteSetupTimeOutMs(1), 180000u);
  EXPECT_EQ(remoteSetupTimeOutMs(30), 1800000u);
  EXPECT_EQ(remoteSetupTimeOutMs(500), 7200000u);
  EXPECT_EQ(remoteSetupTimeOutMs(-5), 7200000u);

  // The empty piece between two commas is kept as an entry.
  EXPECT_EQ(splitDomainFilter("a,,b"), (std::vector<std::string>{"a", "", "b"}));
}

TEST_F(SmallTree, CollectionsTakeEachEligibleServerOnceInDisplayOrder) {
  std::vector<nodelink::structServerName> out;
  SelectionFlags flags;
  // A domain selected together with its servers: each server once, the unavailable one left out.
  std::vector<ServerNode*> selected{domA, a1, a3};
  EXPECT_EQ(collectSelectedServers(selected, out, flags), 2);
  EXPECT_EQ(names(out), (std::vector<std::string>{"a1", "a3"}));
  EXPECT_TRUE(flags.m_bHasWindows);
  EXPECT_TRUE(flags.m_bHasOtherOS);
  EXPECT_TRUE(flags.m_bHasCurrentVersion);

  // Two domains in display order; a domain carrying the mark gives nothing.
  out.clear();
  selected = {domA, domB, domC};
  EXPECT_EQ(collectSelectedServers(selected, out, flags), 3);
  EXPECT_EQ(names(out), (std::vector<std::string>{"a1", "a3", "b1"}));

  // The information server collects every eligible server of the tree.
  out.clear();
  selected = {tree.top()};
  // The three are a1, a3 and b1: a2 does not answer and c1 sits under the marked domain.
  EXPECT_EQ(countSelectedServers(selected), 3);

  // Nothing eligible: 0, and the output keeps what it had.
  out.assign(1, nameRecord("kept"));
  selected = {a2};
  EXPECT_EQ(collectSelectedServers(selected, out, flags), 0);
  EXPECT_EQ(names(out), std::vector<std::string>{"kept"});
  EXPECT_EQ(collectSelectedServers({}, out, flags), 0);

  // The 60-byte form carries the bias.
  std::vector<structServerNameEx> ex;
  selected = {b1};
  EXPECT_EQ(collectSelectedServersEx(selected, ex, flags), 1);
  EXPECT_EQ(ex[0].bias, -3600);
}

TEST_F(SmallTree, VersionFlagsLongNamesAndNamesLetterCaseAside) {
  // With the information cleared, the Windows flag can only come from the record's server type,
  // and the version flag only from the Prog text set next.
  a1->record->info = {};
  std::strcpy(a1->record->info.Prog, "5.8.1");
  std::vector<nodelink::structServerName> out;
  SelectionFlags flags;
  std::vector<ServerNode*> selected{a1};
  EXPECT_EQ(collectSelectedServers(selected, out, flags), 1);
  EXPECT_TRUE(flags.m_bHasWindows);
  EXPECT_FALSE(flags.m_bHasCurrentVersion);
  EXPECT_FALSE(flags.m_bHasOtherOS);

  const std::string longName(60, 'L');
  ServerNode* longServer = server(*domB, longName, kServerTypeWindows, true);
  out.clear();
  selected = {longServer};
  // Of the 60 characters, nameRecord keeps 52, and the collected name gives up one more for its
  // terminator, leaving 51.
  ASSERT_EQ(collectSelectedServers(selected, out, flags), 1);
  EXPECT_EQ(fieldText(out[0].szServerName), std::string(51, 'L'));
  EXPECT_EQ(out[0].szServerName[51], '\0');

  ServerNode* upper = server(*domB, "B1", kServerTypeWindows, true);
  std::vector<std::string> found;
  // These are two separate nodes, so the single result shows that names are compared without
  // letter case and that the first one selected is kept.
  selected = {b1, upper};
  collectSelectedServerNames(selected, found, flags);
  EXPECT_EQ(found, std::vector<std::string>{"b1"});
}

TEST_F(SmallTree, LookupsMatchByKeyAndExactNameSoAnagramsStayApart) {
  ServerNode* abc = server(*domB, "abc", kServerTypeWindows, true);
  ServerNode* cba = server(*domB, "cba", kServerTypeWindows, true);
  ASSERT_EQ(GetServerNameSum("abc"), GetServerNameSum("cba"));  // the old key collides
  EXPECT_EQ(tree.findServerByKey(serverKey("cba"), "cba"), cba);
  EXPECT_EQ(tree.findServerByKey(serverKey("abc"), "abc"), abc);
  // The key matches but the name differs in case, so nothing is found. The two text lookups below
  // do ignore case.
  EXPECT_EQ(tree.findServerByKey(serverKey("abc"), "ABC"), nullptr);
  EXPECT_EQ(ServerTree::findTreeNode(tree.top(), "doma", kKindDomain), domA);
  EXPECT_EQ(tree.findServer("A3"), a3);
  EXPECT_TRUE(ServerTree::isNodeUnavailable(c1));
  EXPECT_FALSE(ServerTree::isNodeUnavailable(tree.top()));
  EXPECT_TRUE(ServerTree::isNodeInSubtree(a1, domA));
  EXPECT_FALSE(ServerTree::isNodeInSubtree(domA, a1));

  // Domain images follow their servers; removing a node keeps its record until the release.
  ServerTree::setImage(*a1, kImageServer64Flame);
  // Changing a server's image does not by itself alter its domain's; this call recomputes it from
  // the children.
  EXPECT_TRUE(ServerTree::updateDomainImage(*domA));
  EXPECT_EQ(domA->image, kImageDomainInfected);
  const std::size_t records = tree.records().size();
  // Removal goes by row, and rows shift as siblings are inserted, so the row is asked for at the
  // moment of removal.
  tree.removeChild(*domB, abc->row());
  EXPECT_EQ(tree.records().size(), records);
  tree.releaseRecords();
  EXPECT_TRUE(tree.records().empty());
}

// The command with its rule as it holds once the command is built.
FrameCommand builtCommand(UINT id) {
  const FrameCommand* command = findFrameCommand(id);
  EXPECT_NE(command, nullptr) << id;
  FrameCommand built =
      command ? *command : FrameCommand{id, CommandAction::Frame, 0, -1, EnableRule::Always};
  built.built = true;
  return built;
}

TEST(FrameRulesTest, MenuEnablingOverKindsAvailabilityAndView) {
  struct Case {
    int kind;
    bool unavailable;
    bool treeCommands;
    UINT id;
    bool enabled;
  };
  const Case cases[] = {
      {0, false, true, 32790, true},   {1, false, true, 32790, false},
      {0, false, false, 32790, false}, {1, false, true, 32775, true},
      {1, true, true, 32791, true},    {3, false, true, 32831, true},
      {4, false, true, 32831, true},   {3, true, true, 32831, false},
      {3, true, true, 32840, true},    {4, false, true, 32840, false},
      {3, false, false, 32831, false}, {-1, true, true, 32831, false},
      {3, false, true, 32836, false},  {4, true, true, 32836, true},
      {0, false, true, 32832, true},   {1, false, true, 32832, false},
      {4, false, false, 32832, false}, {1, false, false, 32811, false},
      {-1, true, true, 32811, true},   {3, false, false, 32813, true},
  };
  for (const Case& c : cases) {
    // A new state for each row keeps the fields that the table does not set at their defaults.
    SelectionState state;
    state.kind = c.kind;
    state.unavailable = c.unavailable;
    state.treeCommandsEnabled = c.treeCommands;
    EXPECT_EQ(commandEnabled(builtCommand(c.id), state), c.enabled)
        << c.id << " kind " << c.kind << " unavailable " << c.unavailable;
  }
  // From here one state is carried along and changed step by step, so each expectation depends on
  // the assignments before it.
  SelectionState state;
  state.kind = 1;
  EXPECT_FALSE(commandEnabled(builtCommand(32818), state));  // no Windows server answered
  state.windowsReachable = true;
  EXPECT_TRUE(commandEnabled(builtCommand(32818), state));
  state.kind = 3;
  state.unavailable = false;
  EXPECT_FALSE(commandEnabled(builtCommand(32851), state));  // one domain only
  state.domainCount = 2;
  EXPECT_TRUE(commandEnabled(builtCommand(32851), state));
  EXPECT_TRUE(commandEnabled(builtCommand(32854), state));  // Restart
  state.leafUnavailable = true;
  EXPECT_FALSE(commandEnabled(builtCommand(32854), state));
  EXPECT_FALSE(commandEnabled(builtCommand(33001), SelectionState{true, 3, false}));

  // A command whose operation is not in the console yet is greyed whatever the selection.
  SelectionState domain;
  domain.kind = 1;
  FrameCommand notBuilt = builtCommand(32791);
  notBuilt.built = false;
  EXPECT_FALSE(commandEnabled(notBuilt, domain));
  // Looked up directly, not through builtCommand, so the table's own built flag is what counts.
  EXPECT_TRUE(commandEnabled(*findFrameCommand(32791), domain));  // Delete Domain is built
  EXPECT_TRUE(commandEnabled(*findFrameCommand(32775), domain));   // Rename Domain is built
  EXPECT_TRUE(commandEnabled(*findFrameCommand(32825), domain));  // Find Server is built
}

TEST(FrameRulesTest, RefreshPeriodAndDebounce) {
  // Minutes become milliseconds: 7 gives 420000. Zero and negative values fall back to 5 minutes.
  EXPECT_EQ(refreshPeriodMs(0), 300000u);
  EXPECT_EQ(refreshPeriodMs(-2), 300000u);
  EXPECT_EQ(refreshPeriodMs(7), 420000u);
  RefreshDebounce debounce;
  // Times are in seconds. After 1000 is accepted, calls up to and including 1005 are refused. 1006
  // passes although 1005 was just refused, so the wait runs from the last accepted call and
  // refusals do not extend it.
  EXPECT_TRUE(debounce.accept(1000));  // F5
  EXPECT_FALSE(debounce.accept(1002));  // F5 again
  EXPECT_FALSE(debounce.accept(1005));  // the timer 5 s later
  EXPECT_TRUE(debounce.accept(1006));
}

}  // namespace
}  // namespace vg::console
