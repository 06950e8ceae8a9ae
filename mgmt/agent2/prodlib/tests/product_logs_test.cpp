// The scan servers' log records as the product library's virus and event messages, read back by
// the fake management server's decoder.
#include "mgmt/agent2/prodlib/product_logs.h"

#include <cstring>
#include <fstream>
#include <span>

#include "mgmt/agent/entproduct/vglr_log.h"
#include "mgmt/agent2/prodlib/tests/sdk_fixture.h"
#include "mgmt/agent2/testing/fake_ov_server.h"
#include "platform/core/text.h"
#include "testing/run_program.h"

namespace vg::prodlib {
namespace {

constexpr const char* kGuid = "11111111-2222-4333-8444-555555555555";

// One caught send: the message's items and the two numbers passed along with it, which are 0 and
// 11 for an event and 1 and 7 for a virus record.
struct Sent {
  agent2::ItemList items;
  int first = 0;
  int second = 0;
};
// The list is shared by the whole process because keepSend is a plain function pointer and cannot
// reach the fixture. SetUp clears it, and so does each case before it sends.
std::vector<Sent>& sentLogs() {
  static std::vector<Sent> sent;
  return sent;
}
// What keepSend answers. A test sets it to play a failing send, and SetUp puts it back to 0.
int g_sendResult = 0;
// Reads the items out during the call, so the checks made later do not depend on the message
// handle still being alive.
int keepSend(agent2::EnHandle, agent2::EnHandle message, int first, int second) {
  sentLogs().push_back({testing::itemsOf(message), first, second});
  return g_sendResult;
}

void put(std::span<char16_t> field, std::u16string_view text) {
  (void)platform::copyToField(field, text);
}
void put(std::span<char> field, std::string_view text) { (void)platform::copyToField(field, text); }

class ProductLogsTest : public testing::SdkFixture {
 protected:
  // The base class prepares the SDK table first; msgSend is then replaced in it before useSdk puts
  // the table into use.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SdkFixture::SetUp());
    m_catching.msgSend = &keepSend;
    useSdk(m_catching, 0);
    sentLogs().clear();
    g_sendResult = 0;
  }

  // A Windows scan server's record of the given type and code (scan function or event code).
  static protocol::ManagementLogEntry record(DWORD logType, DWORD code) {
    // Zeroed first, so fields not set here are empty. The values reappear as items: the bias of
    // -28800 seconds as -480 minutes, and severity 200 as level 2.
    protocol::ManagementLogEntry entry{};
    put(entry.generationTime, u"2026-3-4 5:6:7");
    put(entry.computerName, u"SCAN1");
    put(entry.productVersion, u"5.80");
    entry.language = 0x0409;
    entry.bias = -480 * 60;
    entry.daylight = 0;
    entry.severity = 200;
    entry.logType = logType;
    entry.functionOrEvent = code;
    return entry;
  }

  // The record sent through a log of the entity: the send's result.
  static int send(const protocol::ManagementLogEntry& entry) {
    entproduct::VglrLog log(nodelink::structServerName{}, kGuid, 0);
    // Replaces the whole record of the log. The GUID is held outside the record, so the one given
    // to the constructor still ends up in item 1001.
    log.Record() = entry;
    return SendLogToOV(log);
  }

  // The decoder's items of a sent message (checked against `kind`'s layout): "" when they do not
  // match.
  std::string decoded(const agent2::ItemList& items, const char* kind) {
    const auto file = m_root.path() / "message.bin";
    {
      // The decoder reads one JSON line naming the layout, then the encoded items. The inner block
      // closes the stream so that everything is on disk before the script runs.
      std::ofstream out(file, std::ios::binary);
      out << R"({"kind": ")" << kind << "\"}\n" << items.encode();
    }
    const auto script = agent2::testing::fakeServerScript().parent_path() / "ov_messages.py";
    const auto run =
        vg::testing::runProgram(vg::testing::kPython, {script.string(), "check", file.string()});
    const auto lines = vg::testing::outputLines(run.out);
    EXPECT_EQ(lines.size(), 2u) << run.out << run.err;
    // EXPECT_EQ does not leave the function, so this return keeps front() and back() away from an
    // empty output.
    if (lines.size() != 2) return "";
    EXPECT_EQ(lines.back(), "ok") << lines.front();
    return lines.back() == "ok" ? lines.front() : "";
  }
};

TEST_F(ProductLogsTest, EventRecordsCarryTheLibrarysCodeAndComponent) {
  // Each row follows one record from its log type and product code to the code and component sent.
  // For example, log type 3 with code 5 gives 67108865, which is 0x4000001, with component 1.
  struct Case {
    DWORD logType, productCode;
    const char* code;       // item 2063 as the decoder shows it
    const char* component;  // item 2059
  } cases[] = {
      {3, 1, "[2063, 7, 67108862]", "[2059, 4, 0]"},          // below 2: 0x3FFFFFE
      {3, 40011, "[2063, 7, 67108862]", "[2059, 4, 0]"},      // above 40010
      {3, 40010, "[2063, 7, 67108901]", "[2059, 4, 0]"},      // the map's last code: 0x4000025
      {4, 12, "[2063, 7, 67108879]", "[2059, 4, -1]"},        // 0x400000F: no component
      {2, 52, "[2063, 7, 67108884]", "[2059, 4, -1]"},        // 0x4000014
      {4, 999, "[2063, 7, 999]", "[2059, 4, 20]"},            // not mapped: sent as it is
      {3, 5, "[2063, 7, 67108865]", "[2059, 4, 1]"},          // the table by log type
      {7, 301, "[2063, 7, 67108873]", "[2059, 4, 1003]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.productCode);
    sentLogs().clear();
    protocol::ManagementLogEntry entry = record(c.logType, c.productCode);
    // The description runs from offset 176 over the fields after it.
    const std::u16string description = u"Pattern update done, a text longer than its field";
    // Must come after record() has filled the entry, because the text overwrites the fields behind
    // offset 176. It is 49 characters long, so 100 bytes are copied with the terminator.
    std::memcpy(reinterpret_cast<char*>(&entry) + 176, description.c_str(),
                (description.size() + 1) * sizeof(char16_t));
    ASSERT_EQ(send(entry), 0);
    ASSERT_EQ(sentLogs().size(), 1u);
    EXPECT_EQ(sentLogs()[0].first, 0);
    EXPECT_EQ(sentLogs()[0].second, 11);
    const std::string items = decoded(sentLogs()[0].items, "event");
    // Each wanted item is looked for as a piece of the decoder's line, so the order of the items
    // is not checked here.
    for (const std::string& want :
         {std::string(c.code), std::string(c.component),
          std::string(R"([1001, 2, ")") + kGuid + "\"]", std::string(R"([2055, 2, "2.3"])"),
          std::string(R"([2008, 2, "SCAN1"])"), std::string(R"([2058, 4, 2])"),
          std::string(R"([2002, 4, -480])"), std::string(R"([2061, 2, "Scan Status"])"),
          std::string(R"([2064, 2, "Pattern update done, a text longer than its field"])"), std::string("[2066, 4, 110]")})
      EXPECT_NE(items.find(want), std::string::npos) << want << " in " << items;
  }
  // A management code of 0x4000041 has no component either (no product code maps to it).
  EXPECT_EQ(libraryEventComponent(1, 0, 0x4000041), -1);
  // The neighbouring code 0x4000040 still has a component, so the exception does not reach below
  // 0x4000041.
  EXPECT_EQ(libraryEventComponent(1, 0, 0x4000040), 9);
}

TEST_F(ProductLogsTest, VirusRecordsCarryTheLibrarysTablesAndBlankNamesRules) {
  // The first action is 2 in each row; the log type, the name, the first result and the second
  // pair vary. The name "(See View Log)" must arrive as a single blank.
  struct Case {
    DWORD logType;
    std::u16string_view name;
    DWORD firstResult, secondAction, secondResult;
    std::vector<std::string> want;
  } cases[] = {
      {1, u"Vigilor.Test", 15, 0, 0,
       {R"([1133, 2, "Vigilor.Test"])", "[2120, 4, 125]", "[1012, 4, 1]", "[2121, 4, 1]",
        "[2137, 4, 3]", "[2138, 4, 13]", "[2118, 4, 12]"}},
      {10, u"(See View Log)", 18, 3, 12,
       {R"([1133, 2, " "])", "[2120, 4, 123]", "[1012, 4, 4]", "[2121, 4, 22]",
        "[2137, 4, 1]", "[2138, 4, 5]"}},
      {5, u"x", 19, 6, 6, {"[2120, 4, 0]", "[1012, 4, 0]", "[2121, 4, 121]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logType);
    sentLogs().clear();
    protocol::ManagementLogEntry entry = record(c.logType, 102);
    put(entry.virusName, c.name);
    put(entry.fileName, u"clam.exe");
    put(entry.filePath, u"/srv/watched");
    put(entry.patternNumber, u"123456");
    entry.actions = {2, c.firstResult, c.secondAction, c.secondResult};
    ASSERT_EQ(send(entry), 0);
    ASSERT_EQ(sentLogs().size(), 1u);
    EXPECT_EQ(sentLogs()[0].first, 1);
    EXPECT_EQ(sentLogs()[0].second, 7);
    const std::string items = decoded(sentLogs()[0].items, "virus");
    // The row's own items are joined with those that are the same for each virus record, such as
    // file, path, pattern and computer name.
    std::vector<std::string> want = c.want;
    want.insert(want.end(), {R"([1066, 2, "clam.exe"])", R"([2122, 2, "/srv/watched"])",
                             R"([2028, 2, "123456"])", R"([2124, 2, "SCAN1"])", "[1011, 4, 3]",
                             "[2058, 4, 2]", "[2059, 4, 9]", "[2076, 7, 16]"});
    for (const std::string& w : want)
      EXPECT_NE(items.find(w), std::string::npos) << w << " in " << items;
  }
  // "N/A" in any case is left out with 0, nothing sent.
  for (std::u16string_view name : {u"N/A", u"n/a"}) {
    sentLogs().clear();
    protocol::ManagementLogEntry entry = record(1, 101);
    put(entry.virusName, name);
    EXPECT_EQ(send(entry), 0);
    EXPECT_TRUE(sentLogs().empty());
  }
  // The send's failure is the result.
  g_sendResult = -1009;
  // This record has an empty virus name and is still sent, since the result is the one keepSend
  // gives. Only "N/A" is held back. The next line shows that event records pass the failure on as
  // well.
  EXPECT_EQ(send(record(1, 101)), -1009);
  EXPECT_EQ(send(record(3, 5)), -1009);
}

TEST_F(ProductLogsTest, OlderFormatRecordsConvertForThisLibrary) {
  // The scan function alone chooses the kind of message. With 1, the action result selects the
  // action items; with another value, the scan function is taken as the event code, so 5 gives
  // 0x4000001, 101 gives 1, and 0 falls under the rule for codes below 2.
  struct Case {
    WORD scanFunction, actionResult;
    const char* kind;
    std::vector<std::string> want;
  } cases[] = {
      // Scan function 1: a virus record.
      {1, 15, "virus",
       {R"([2014, 2, "5.8"])", "[2120, 4, 121]", "[1012, 4, 6]", "[2121, 4, 125]",
        R"([1133, 2, "EICAR"])", "[2118, 4, 0]"}},
      {1, 4, "virus", {"[2120, 4, 24]", "[1012, 4, 1]", "[2121, 4, 1]"}},
      // Any other: an event record whose code is that field.
      {5, 0, "event", {R"([2014, 2, "5.8"])", "[2063, 7, 67108865]"}},
      {101, 0, "event", {"[2063, 7, 1]"}},
      {0, 0, "event", {"[2063, 7, 67108862]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scanFunction);
    sentLogs().clear();
    // Only the year, scan function, severity, result and two names are set; the rest stays zero.
    // The names are single-byte text here and wide text in the converted entry.
    protocol::OtherOsLogEntry older{};
    older.time[0] = 2026;
    older.scanFunction = c.scanFunction;
    older.severity = 300;
    older.actionResult = c.actionResult;
    put(older.virusName, "EICAR");
    put(older.computerName, "NW1");
    protocol::ManagementLogEntry entry{};
    // The converted entry goes through the same send as a Windows server's record, so its kind
    // must already be settled by the conversion.
    ConvertKZDQtoOV(older, entry);
    EXPECT_EQ(isLibraryVirusLog(entry), std::string(c.kind) == "virus");
    ASSERT_EQ(send(entry), 0);
    ASSERT_EQ(sentLogs().size(), 1u);
    const std::string items = decoded(sentLogs()[0].items, c.kind);
    for (const std::string& w : c.want)
      EXPECT_NE(items.find(w), std::string::npos) << w << " in " << items;
    EXPECT_NE(items.find("[2058, 4, 3]"), std::string::npos) << items;  // severity 300 once
  }
}

}  // namespace
}  // namespace vg::prodlib
