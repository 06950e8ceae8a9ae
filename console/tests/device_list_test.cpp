// The device list's requests, rows and records against the fake information server's devices:
// the order and form of the requests, both modes, the connector and its interfaces, removal,
// options, and the records the add and logon dialogs build.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/crypt_text.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/devices/device_list.h"
#include "console/devices/filer_logon.h"
#include "console/state/console_state.h"
#include "console/state/profile.h"
#include "console/testing/fake_filers.h"
#include "console/testing/fake_info_server.h"
#include "console/testing/fake_is_channel.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"
#include "testing/host_root.h"

namespace vg::console::devices {
namespace {

using namespace std::string_literals;
using testing::FakeFilerStore;
using testing::FakeInfoServer;

// Tests the layer below the dialogs: parsing the connector's interface text, the selection rule,
// building and reading device records, and the requests a DeviceList sends. Functions without a
// server are checked with tables of cases. The others run on DeviceListTest, where a store
// attached to a fake server answers over a link made in SetUp. There a test seeds the store, opens
// the list, and compares its rows as text and the requests the server logged, whose order is part
// of what is checked.
nodelink::structServerName serverRecord(const char* name) {
  nodelink::structServerName record{};
  std::strncpy(record.szServerName, name, 51);
  return record;
}

// Builds a device record with a default logon, for tests in which the logon does not matter.
structFilerInfo device(const std::u16string& name, const LogonTexts& logon = {u"CORP", u"scan", u"pw"}) {
  structFilerInfo record{};
  EXPECT_TRUE(buildFilerRecord(name, logon, record));
  return record;
}

std::vector<std::string> rowTexts(const DeviceList& list) {
  std::vector<std::string> texts;
  for (const DeviceRow& row : list.rows())
    texts.push_back(std::to_string(static_cast<int>(row.kind)) + "|" + row.name + "|" + row.status +
                    "|" + row.mode);
  return texts;
}

class DeviceListTest : public ::testing::Test {
 protected:
  // The server must be listening before the link connects to its address and port; each ASSERT
  // stops the setup before a later step would rely on a failed one.
  void SetUp() override {
    setProfileFile(m_root.path() / "ADMIN.INI");
    ASSERT_TRUE(m_state.events.create());
    m_fake = std::make_unique<FakeInfoServer>();
    ASSERT_TRUE(m_fake->listening());
    m_link = std::make_unique<testing::FakeIsChannel>(m_state, m_fake->address(), m_fake->port());
    ASSERT_TRUE(m_link->connected());
  }
  // The link is dropped before the server stops, and the store, which refers to the server, goes
  // before the server itself.
  void TearDown() override {
    m_link.reset();
    m_fake->stop();
    m_store.reset();
    m_fake.reset();
  }
  // With multi false the server does not answer the count request, which is what puts a DeviceList
  // into single-device mode.
  FakeFilerStore& store(bool multi = true) {
    m_store = std::make_unique<FakeFilerStore>(*m_fake, multi);
    return *m_store;
  }
  // The codes of the device requests in the order they arrived. Other traffic on the same link
  // lies outside the range 0x1017 to 0x1029 and is left out, so it cannot disturb the comparisons.
  std::vector<DWORD> codes() const {
    std::vector<DWORD> seen;
    for (const auto& request : m_fake->requests())
      if (request.code >= 0x1017 && request.code <= 0x1029) seen.push_back(request.code);
    return seen;
  }

  vg::testing::TempHostRoot m_root;
  ConsoleState m_state;
  std::unique_ptr<FakeInfoServer> m_fake;
  std::unique_ptr<FakeFilerStore> m_store;
  std::unique_ptr<testing::FakeIsChannel> m_link;
  const nodelink::structServerName m_server = serverRecord("SCAN-1");
};

TEST(InterfaceTextTest, EntriesBecomeOneRecordEach) {
  // A state is 1 for connected, 0 for disconnected and -1 for other words, and it must match as a
  // whole: "connected" followed by more letters gives -1. Text outside the "vlif:" entries gives
  // no row, and a name of 300 characters is cut to 257.
  const struct {
    // A std::string, because some cases hold zero bytes in the middle that a C string would end
    // at.
    std::string text;
    std::vector<std::string> rows;  // "name|state"
  } cases[] = {
      {"vlif:i=lif1,s=connected,x=1\0vlif:i=lif2,s=disconnected,\0"s,
       {"lif1|1", "lif2|0"}},  // the last entry followed by a zero byte: still two rows
      {"vlif:i=a,s=up,"s, {"a|-1"}},
      {"vlif:i=a,s=connected"s, {"a|1"}},  // the state may end the entry
      {"vlif:i=a,s=connected,;vlif:s=disconnected,;vlif:i=b,;"s,
       {"a|1", "a|1", "b|1"}},  // no name: the entry before whole; no state: the state before
      {"vlif:i=nocomma;"s, {"|-1"}},  // a name without a ',' after it is not taken
      {"junk;vlif:i=x,s=connected,;more"s, {"x|1"}},
      {""s, {}},
      {"no entries here"s, {}},
      {"vlif:i="s + std::string(300, 'n') + ",s=connected,"s, {std::string(257, 'n') + "|1"}},
      {"vlif:i=a,s="s + "connected" + std::string(30, 'x') + ","s, {"a|-1"}},
  };
  for (const auto& each : cases) {
    std::vector<std::string> got;
    for (const CModeLifRecord& record : parseInterfaceText(each.text))
      got.push_back(std::string(record.name) + "|" + std::to_string(record.state));
    EXPECT_EQ(got, each.rows) << each.text;
  }
}

TEST(InterfaceTextTest, TheReturnedSizeStaysInsideTheReply) {
  // A reply is a head of 16 bytes followed by the text, here 24 bytes.
  std::vector<std::byte> reply(16 + 24);
  // The third word claims a size far beyond the 24 bytes present, so the parser has to limit
  // itself to what the reply holds.
  const DWORD head[4] = {24, 0, 0xFFFFFFF0u, 0};
  std::memcpy(reply.data(), head, sizeof head);
  // Exactly 24 bytes: 21 for the entry, one zero byte, and "vl", the start of an entry that is cut
  // off and must give no row.
  const std::string text = "vlif:i=a,s=connected,\0vl"s;
  std::memcpy(reply.data() + 16, text.data(), text.size());
  const auto records = parseInterfaceReply(reply);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_STREQ(records[0].name, "a");
  // Eight bytes do not even hold the head; the result is empty rather than a read beyond the end.
  EXPECT_TRUE(parseInterfaceReply(std::span(reply).first(8)).empty());
}

TEST(SelectionRuleTest, InterfaceAndServerRowsAreNotKeptSelected) {
  using K = RowKind;
  // Two separate questions: the focused row's kind decides whether it is unselected, while the
  // buttons depend on a device or connector being among the selected rows. With a device and a
  // focused interface both are true, as the device stays selected. An empty selection enables
  // nothing, even with a device focused.
  const struct {
    std::vector<K> selected;
    K focused;
    bool unselect;
    bool enable;
  } cases[] = {
      {{}, K::Device, false, false},
      {{K::Device}, K::Device, false, true},
      {{K::Connector}, K::Connector, false, true},
      {{K::Interface}, K::Interface, true, false},
      {{K::Server}, K::Server, true, false},
      {{K::Device, K::Interface}, K::Interface, true, true},
      {{K::Device, K::Device}, K::Device, false, true},
  };
  for (const auto& each : cases) {
    const SelectionRule rule = selectionRule(each.selected, each.focused);
    EXPECT_EQ(rule.unselectFocused, each.unselect) << each.selected.size();
    EXPECT_EQ(rule.enableButtons, each.enable) << each.selected.size();
  }
}

TEST_F(DeviceListTest, MultiDeviceListShowsStatesTheConnectorAndItsInterfaces) {
  auto& devices = store();
  devices.add(device(u"nas1"), 1);
  // Added between the two devices, yet its row is expected after both, with its interfaces behind
  // it.
  devices.add(device(u"127.0.0.1"), 1);
  devices.add(device(u"nas2"), 0);
  devices.setInterfaceText("vlif:i=lif1,s=connected,\0vlif:i=lif2,s=disconnected,\0"s);
  DeviceList list(m_server);
  EXPECT_TRUE(list.open());
  EXPECT_FALSE(list.singleDevice());
  EXPECT_EQ(rowTexts(list), (std::vector<std::string>{
                                "0|SCAN-1||", "1|nas1|online|7-Mode", "1|nas2|offline|7-Mode",
                                "2|127.0.0.1|online|Cluster-Mode AV Connector",
                                "3|lif1|online|C-Mode", "3|lif2|offline|C-Mode"}));
  using namespace protocol;
  // The first count request settles the mode; in single-device mode it is the only one. After the
  // records come three status requests, one for each record including the connector, and then a
  // single interface request for the connector, which is on line.
  EXPECT_EQ(codes(), (std::vector<DWORD>{CMD_GET_FILER_COUNT, CMD_GET_FILER_COUNT,
                                         CMD_GET_ALL_FILER_INFO, CMD_GET_FILER_STATUS,
                                         CMD_GET_FILER_STATUS, CMD_GET_FILER_STATUS,
                                         CMD_GET_C_MODE_FILER_STATUS}));
  // Every request: count 1 and the scan server's name record first.
  for (const auto& request : m_fake->requests()) {
    if (request.code < 0x1017 || request.code > 0x1029) continue;
    EXPECT_EQ(request.count, 1u);
    // Guards the comparison below from reading past a short payload.
    ASSERT_GE(request.payload.size(), sizeof(nodelink::structServerName));
    // Compares the whole record, so unused bytes after the name must match as well.
    EXPECT_EQ(std::memcmp(request.payload.data(), &m_server, sizeof m_server), 0);
  }
  ASSERT_NE(list.recordOf("nas2"), nullptr);
  EXPECT_EQ(list.recordOf("127.0.0.2"), nullptr);
}

TEST_F(DeviceListTest, AConnectorNotOnLineHasNoInterfaceRows) {
  auto& devices = store();
  devices.add(device(u"127.0.0.1"), 0);
  // Interfaces are available at the server, so their absence from the rows comes from the
  // connector's state; the request count below shows that they were not even asked for.
  devices.setInterfaceText("vlif:i=lif1,s=connected,"s);
  DeviceList list(m_server);
  list.open();
  EXPECT_EQ(rowTexts(list), (std::vector<std::string>{
                                "0|SCAN-1||", "2|127.0.0.1|offline|Cluster-Mode AV Connector"}));
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_GET_C_MODE_FILER_STATUS), 0);
}

TEST_F(DeviceListTest, ALongInterfaceTextIsFetchedOnceMoreAtMost) {
  std::string text;
  // Ten entries of 34 bytes and two of 35, each with its closing zero, make 410 bytes, more than
  // the 256 that the first request allows for.
  for (int i = 0; i < 12; ++i) text += "vlif:i=lif" + std::to_string(i) + ",s=connected,x=padding" + '\0';
  ASSERT_GT(text.size(), 256u);
  // Lists the capacity named in each interface request, read at offset 56, behind the server's
  // name record. It goes through m_fake at each call, so it follows the server that a restart
  // creates.
  const auto capacities = [&] {
    std::vector<DWORD> asked;
    for (const auto& request : m_fake->requests())
      if (request.code == protocol::CMD_GET_C_MODE_FILER_STATUS) {
        DWORD capacity = 0;
        std::memcpy(&capacity, request.payload.data() + 56, 4);
        asked.push_back(capacity);
      }
    return asked;
  };
  // With the true size the list asks for 256, then 410, and gets all 12 interfaces. With 300
  // named, the second reply is still too small and the list gives up without interfaces. A size
  // over the cap ends it after the first request.
  const struct {
    DWORD named;  // 0: the text's own size
    std::vector<DWORD> asked;
    std::size_t interfaces;
  } cases[] = {
      {0, {256, static_cast<DWORD>(text.size())}, 12},
      {300, {256, 300}, 0},          // named too small: the second reply wants more, no third
      {0x7FFFFFF0u, {256}, 0},       // beyond the cap: not asked again
  };
  for (const auto& each : cases) {
    // Each case needs a server with an empty request log, or the capacities of the case before
    // would be counted too.
    TearDown();
    SetUp();
    auto& devices = store();
    devices.add(device(u"127.0.0.1"), 1);
    devices.setInterfaceText(text, each.named);
    DeviceList list(m_server);
    list.open();
    EXPECT_EQ(capacities(), each.asked) << each.named;
    // The 2 are the server's and the connector's rows, which stay even when no interface text
    // could be had.
    EXPECT_EQ(list.rows().size(), 2 + each.interfaces) << each.named;
  }
}

TEST_F(DeviceListTest, TheServersCountIsCappedAndAnEmptyListForgetsItsRecords) {
  auto& devices = store();
  devices.add(device(u"nas1"));
  // The server claims 268,435,456 devices while it holds one.
  devices.setCountWord(0x10000000u);
  DeviceList list(m_server);
  list.open();
  DWORD asked = 0;
  for (const auto& request : m_fake->requests())
    if (request.code == protocol::CMD_GET_ALL_FILER_INFO) std::memcpy(&asked, request.payload.data() + 56, 4);
  // The request is limited to 1 MiB of records of 1136 bytes: 1,048,576 / 1136 gives 923.
  EXPECT_EQ(asked, (1u << 20) / 1136);
  EXPECT_EQ(rowTexts(list), (std::vector<std::string>{"0|SCAN-1||", "1|nas1|online|7-Mode"}))
      << "only the records the reply held";
  // The last device removed: the server counts 0 and the list is empty again.
  devices.setCountWord(0);
  // Loading again must drop the records of the load before, not just skip the new ones.
  list.load();
  EXPECT_TRUE(list.records().empty());
  EXPECT_EQ(rowTexts(list), (std::vector<std::string>{"0|SCAN-1||"}));
}

TEST_F(DeviceListTest, AServerWithoutTheCountRequestShowsItsOneDevice) {
  auto& devices = store(false);
  devices.add(device(u"filer7"));
  DeviceList list(m_server);
  // false reports that the count request went unanswered; the list is filled all the same, through
  // the request for a single device.
  EXPECT_FALSE(list.open());
  EXPECT_TRUE(list.singleDevice());
  EXPECT_EQ(rowTexts(list),
            (std::vector<std::string>{"0|SCAN-1||", "1|filer7|unknown|7-Mode"}));
  EXPECT_EQ(codes(), (std::vector<DWORD>{protocol::CMD_GET_FILER_COUNT, protocol::CMD_GET_FILER_INFO}));
}

TEST_F(DeviceListTest, RemovingSeveralRowsGoesOnAfterAFailureAndNamesEachFailure) {
  auto& devices = store();
  for (auto name : {u"nas1", u"nas2", u"nas3", u"127.0.0.1"}) devices.add(device(name));
  devices.setInterfaceText("vlif:i=lif1,s=connected,"s);
  // The failures sit first and third, so the second and fourth removals show that the loop goes on
  // after each of them.
  devices.failRemove(u"nas1", 5);
  devices.failRemove(u"nas3", 1722);
  DeviceList list(m_server);
  list.open();
  std::vector<DeviceRow> selected;
  for (const DeviceRow& row : list.rows())
    if (row.kind != RowKind::Server) selected.push_back(row);
  ASSERT_EQ(selected.size(), 5u);  // three devices, the connector, one interface
  const RemoveOutcome outcome = removeDevices(list, selected);
  EXPECT_TRUE(outcome.several);
  // Failures are named in the order of the selection.
  EXPECT_EQ(outcome.failed, (std::vector<std::string>{"nas1", "nas3"}));
  // Three devices and the connector make four requests, although five rows were passed.
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_REMOVE_FILER), 4) << "the interface row is skipped";
  // With the connector gone, the new load has no interface row either.
  list.load();
  EXPECT_EQ(rowTexts(list), (std::vector<std::string>{"0|SCAN-1||", "1|nas1|online|7-Mode",
                                                      "1|nas3|online|7-Mode"}));
  // One row: its result.
  const RemoveOutcome one = removeDevices(list, std::vector<DeviceRow>{list.rows()[1]});
  // With a single row the outcome carries the server's code instead of a list of names, here the 5
  // set for nas1.
  EXPECT_FALSE(one.several);
  EXPECT_EQ(one.code, 5u);
}

TEST_F(DeviceListTest, OptionsAndFqdnSupport) {
  auto& devices = store();
  // A start value the option does not have, so the 1 below must come from the server.
  DWORD value = 7;
  EXPECT_EQ(readDeviceOption(m_server, value), 0u);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(writeDeviceOption(m_server, 0), 0u);
  EXPECT_EQ(devices.option(), 0u);
  EXPECT_TRUE(fqdnSupported(m_server));
  devices.setFqdnSupport(false);
  EXPECT_FALSE(fqdnSupported(m_server));
}

TEST(FilerRecordTest, LogonFieldsAreCryptTextAndReadBack) {
  // Long values on purpose: 15 characters for the domain and 32 each for user and password must
  // survive enciphering and the record's fixed fields.
  const LogonTexts logon{u"ABCDEFGHIJKLMNO", std::u16string(32, u'u'), std::u16string(32, u'p')};
  structFilerInfo record{};
  ASSERT_TRUE(buildFilerRecord(u"nas.example.com", logon, record)) << "15-character domain fits";
  // Reads a field up to its first zero.
  const auto field = [](const WCHAR* chars) { return std::u16string(reinterpret_cast<const char16_t*>(chars)); };
  EXPECT_EQ(field(record.wszFilerName), u"nas.example.com");
  EXPECT_TRUE(field(record.wszLogonDomain).starts_with(u"!CRYPT!"));
  // The enciphered domain is longer than the typed one, so its length is what limits the domain;
  // at 15 characters it must remain under 53.
  EXPECT_LT(field(record.wszLogonDomain).size(), 53u);
  EXPECT_TRUE(field(record.wszLogonPassword).starts_with(u"!CRYPT!"));
  const LogonTexts read = readLogon(record);
  EXPECT_EQ(read.domain, logon.domain);
  EXPECT_EQ(read.user, logon.user);
  EXPECT_EQ(read.password, logon.password);
  // The name is cut at 256 characters.
  ASSERT_TRUE(buildFilerRecord(std::u16string(300, u'n'), logon, record));
  EXPECT_EQ(field(record.wszFilerName).size(), 256u);
}

TEST(FilerRecordTest, ThePlaceholderKeepsTheStoredPasswordAndIsNeverStored) {
  EXPECT_EQ(chosenPassword(kPasswordPlaceholder, u"old"), u"old");
  // With no stored password the result is empty, so the asterisks do not become the password.
  EXPECT_EQ(chosenPassword(kPasswordPlaceholder, u""), u"");
  EXPECT_EQ(chosenPassword(u"new", u"old"), u"new");
  // Only the exact placeholder is special; asterisks of another length are a password someone
  // typed.
  EXPECT_EQ(chosenPassword(u"*************", u"old"), u"*************");
  std::u16string secret = u"typed";
  wipe(secret);
  EXPECT_TRUE(secret.empty());
}

TEST(FilerRecordTest, AddChecksAndFailureKinds) {
  // The flag tells whether the connector kind was chosen. The connector's name is refused without
  // it and accepted with it, and a blank name or user is reported as a blank field.
  EXPECT_EQ(checkAddition(u"127.0.0.1", false, u"u"), AddCheck::ConnectorAsSevenMode);
  EXPECT_EQ(checkAddition(u"127.0.0.1", true, u"u"), AddCheck::Ok);
  EXPECT_EQ(checkAddition(u"", false, u"u"), AddCheck::BlankField);
  EXPECT_EQ(checkAddition(u"nas", false, u""), AddCheck::BlankField);
  // The code alone is not enough: 1722 means an unavailable connector only for the connector's
  // name, and is an ordinary failure for "nas".
  const struct {
    DWORD code;
    const char* name;
    AddFailure kind;
  } cases[] = {{51, "nas", AddFailure::InvalidName},
               {85, "nas", AddFailure::InvalidName},
               {52, "nas", AddFailure::AlreadyRegistered},
               {1722, "127.0.0.1", AddFailure::ConnectorUnavailable},
               {1722, "nas", AddFailure::Other},
               {5, "nas", AddFailure::Other}};
  for (const auto& each : cases)
    EXPECT_EQ(addFailureKind(each.code, each.name), each.kind) << each.code << each.name;
}

TEST_F(DeviceListTest, AnUnchangedLogonSendsNothingAndAChangedOneIsStored) {
  auto& devices = store();
  devices.add(device(u"nas1", {u"CORP", u"scan", u"pw"}));
  DeviceList list(m_server);
  list.open();
  // Points to the list's own copy. The list is not loaded again, so it keeps the first logon and
  // both changes below are compared with that.
  const structFilerInfo* old = list.recordOf("nas1");
  ASSERT_NE(old, nullptr);
  const LogonTexts held = readLogon(*old);
  // The boxes as the dialog filled them, the password box still showing the placeholder.
  ChangeOutcome same = changeLogon(m_server, *old, {held.domain, held.user,
                                                    chosenPassword(kPasswordPlaceholder, held.password)});
  // The placeholder resolves to the held password, so all three fields equal the record and no
  // request goes out.
  EXPECT_FALSE(same.sent);
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_CHANGE_FILER_LOGON_INFO), 0);
  ChangeOutcome changed = changeLogon(m_server, *old, {u"LAB", u"scan2", u"new-pw"});
  EXPECT_TRUE(changed.sent);
  EXPECT_EQ(changed.code, 0u);
  const LogonTexts stored = readLogon(devices.records().at(0));
  EXPECT_EQ(stored.domain, u"LAB");
  EXPECT_EQ(stored.user, u"scan2");
  EXPECT_EQ(stored.password, u"new-pw");
  // Single-device mode: 0x1018 only over a held record that differs.
  EXPECT_FALSE(setSingleDevice(m_server, nullptr, devices.records().at(0)).sent);
  // A copy identical to the record sent, so the call has a held record but no difference to store.
  // The call before it has no held record at all.
  const structFilerInfo current = devices.records().at(0);
  EXPECT_FALSE(setSingleDevice(m_server, &current, current).sent);
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_SET_FILER_INFO), 0);
}

TEST_F(DeviceListTest, AnFqdnResolvesToItsAddressesAndAnAddedDeviceIsKept) {
  auto& devices = store();
  devices.setResolved(u"nas.corp.example", {u"192.0.2.10", u"192.0.2.11", u"192.0.2.12"});
  std::vector<std::u16string> addresses;
  EXPECT_EQ(resolveFqdn(m_server, u"nas.corp.example", addresses), 0u);
  EXPECT_EQ(addresses, (std::vector<std::u16string>{u"192.0.2.10", u"192.0.2.11", u"192.0.2.12"}));
  // A failed lookup also empties the vector, which still held the three addresses of the call
  // before.
  EXPECT_EQ(resolveFqdn(m_server, u"unknown.example", addresses), 11001u);
  EXPECT_TRUE(addresses.empty());
  EXPECT_EQ(addDevice(m_server, device(u"192.0.2.11")), 0u);
  // The same name again is refused with 52 and must not create a second record.
  EXPECT_EQ(addDevice(m_server, device(u"192.0.2.11")), 52u);
  devices.failNextAdd(1722);
  EXPECT_EQ(addDevice(m_server, device(u"127.0.0.1")), 1722u);
  // Neither the duplicate nor the failed connector left a record behind; only the first add
  // counts.
  ASSERT_EQ(devices.records().size(), 1u);
}

}  // namespace
}  // namespace vg::console::devices
