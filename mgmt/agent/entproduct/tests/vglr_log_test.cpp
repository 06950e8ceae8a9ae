// The scan servers' product logs: records built byte by byte by python's struct, converted from
// the other-OS form and written as the management server's virus and event logs.
#include "mgmt/agent/entproduct/vglr_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mgmt/agent/entutil/entutil.h"
#include "platform/core/text.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::entproduct {
namespace {

// Prints, as hex, a record packed with struct from the arguments: "ov2" index time computer
// version language bias daylight severity logType code a1 r1 a2 r2 virus engine pattern source
// path name inner description, or "kzdq" index y mo d h mi s bias function severity computer
// source virus action result name path engine pattern inner.
constexpr char kRecordBuilder[] = R"(
import struct, sys
a = sys.argv[1:]
def put(b, off, size, text, wide):
    t = text.encode('utf-16-le' if wide else 'utf-8')[:size - (2 if wide else 1)]
    b[off:off + len(t)] = t
if a[0] == 'ov2':
    b = bytearray(1888)
    struct.pack_into('<Q', b, 0, int(a[1]))
    put(b, 8, 64, a[2], True); put(b, 72, 64, a[3], True); put(b, 136, 16, a[4], True)
    struct.pack_into('<IiIIII', b, 152, *[int(x) for x in a[5:11]])
    if a[22]:
        put(b, 176, 1712, a[22], True)
    else:
        struct.pack_into('<4I', b, 176, *[int(x) for x in a[11:15]])
        for off, size, text in ((192, 48, a[15]), (240, 32, a[16]), (272, 16, a[17]),
                                (288, 64, a[18]), (352, 512, a[19]), (864, 512, a[20]),
                                (1376, 512, a[21])):
            put(b, off, size, text, True)
else:
    b = bytearray(2192)
    struct.pack_into('<Q', b, 0, int(a[1]))
    struct.pack_into('<6H', b, 12, *[int(x) for x in a[2:8]])
    struct.pack_into('<h', b, 24, int(a[8]))
    struct.pack_into('<HH', b, 64, int(a[9]), int(a[10]))
    for off, size, text in ((238, 324, a[11]), (562, 258, a[12]), (820, 48, a[13])):
        put(b, off, size, text, False)
    struct.pack_into('<HH', b, 868, int(a[14]), int(a[15]))
    for off, size, text in ((872, 258, a[16]), (1130, 264, a[17]), (1394, 14, a[18]),
                            (1408, 8, a[19]), (1416, 770, a[20])):
        put(b, off, size, text, False)
print(b.hex())
)";

// Runs the script and copies its hex output into the record byte by byte. The script holds the
// offsets as plain numbers, so a member that moves in the C++ struct makes the field checks fail.
template <typename Record>
Record built(const std::vector<std::string>& args) {
  const auto run = vg::testing::runPython(kRecordBuilder, args);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  Record record{};
  std::string hex = run.out.substr(0, run.out.find('\n'));
  // This check does not stop the function, so the loop below also stops at the end of the record
  // when the output has the wrong length.
  EXPECT_EQ(hex.size(), sizeof(Record) * 2);
  // Two hex digits make one byte, so i / 2 is the byte's offset: digits 16 and 17 fill byte 8.
  for (std::size_t i = 0; i + 1 < hex.size() && i / 2 < sizeof record; i += 2)
    reinterpret_cast<unsigned char*>(&record)[i / 2] =
        static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return record;
}

// The values are strings because they are passed on as script arguments. A test case names just
// the members that differ from these defaults.
struct VirusFields {
  std::string severity = "100", logType = "1", function = "101";
  std::string a1 = "1", r1 = "0", a2 = "0", r2 = "0";
  std::string virus = "Eicar-Test-Signature";
  std::string pattern = "268500";
};

protocol::ManagementLogEntry virusRecord(const VirusFields& f) {
  // The order must match the script's argument list. The empty last argument selects the branch
  // that writes actions, names and paths; a description would take the same bytes from 176 on.
  return built<protocol::ManagementLogEntry>(
      {"ov2", "4096", "2026-12-16 10:11:12", "SCAN1", "5.80", "1041", "-19800", "0", f.severity,
       f.logType, f.function, f.a1, f.r1, f.a2, f.r2, f.virus, "9.205.1002", f.pattern,
       "ALICE", "/srv/share/in", "eicar.com", "inner.txt", ""});
}

// The description fills bytes 176 to 1887, where a virus record keeps its actions and texts, so
// those arguments are placeholders the script ignores.
protocol::ManagementLogEntry eventRecord(const std::string& logType, const std::string& code) {
  return built<protocol::ManagementLogEntry>({"ov2", "8192", "2026-12-16 10:11:12", "SCAN1",
                                              "5.80", "1033", "3600", "1", "200", logType, code,
                                              "0", "0", "0", "0", "", "", "", "", "", "", "",
                                              "The pattern was updated."});
}

// The document a generator wrote, and its parameters by name.
class Document {
 public:
  // Takes a document through its whole life: create a handler, let the generator fill it, ask for
  // the size, copy the text out and free the handler. The text stays usable because it is copied
  // before the free.
  template <typename Generate>
  explicit Document(Generate generate) {
    agent::EN_LogHandler* handler = agent::EN_CreateHandlerWithGuid(53, "GUID-SCAN1");
    EXPECT_NE(handler, nullptr);
    // Without this return a null handler would reach the generator, as the check above does not
    // end the constructor.
    if (handler == nullptr) return;
    EXPECT_EQ(generate(handler), 0);
    const int size = agent::EN_GetMessageSize(handler);
    std::vector<char> text(static_cast<std::size_t>(size) + 1);
    EXPECT_EQ(agent::EN_RetrieveMessage(handler, text.data(), size), size);
    m_text.assign(text.data(), static_cast<std::size_t>(size));
    agent::EN_FreeHandler(handler);
  }
  // The parameter's value, or "<none>".
  std::string operator[](const char16_t* name) const {
    // The marker separates a parameter that is absent from one that is present but empty; the
    // event log test relies on that difference for the component code.
    char16_t value[1024] = {};
    std::uint32_t length = 1024;
    if (agent::EN_LookUpParameter(m_text.c_str(), name, value, &length) != 0) return "<none>";
    return platform::toUtf8(value);
  }
  const std::string& text() const { return m_text; }

 private:
  std::string m_text;
};

// The zeroed record and the copy limit of one byte less than the field guarantee a terminating
// NUL. Type 0 stands for a server with the management form, type 1 for an other-OS server.
nodelink::structServerName serverNamed(const char* name, BYTE type) {
  nodelink::structServerName server{};
  std::strncpy(server.szServerName, name, sizeof server.szServerName - 1);
  server.ServerType = type;
  return server;
}

TEST(VglrLogTables, EventCodesMapAsTheTableSays) {
  // The size counts product codes, not table rows, so widening a run changes it as well.
  EXPECT_EQ(eventCodeMapSize(), 97u);
  // The cases take the edges of several runs, such as 2 and 9 or 10, and codes outside them. 1,
  // 100, 999 and 40011 are in no run and come back unchanged.
  const std::pair<DWORD, DWORD> cases[] = {
      {2, 0x4000001},   {9, 0x4000001},    {10, 0x400000E},    {12, 0x400000F},
      {52, 0x4000014},  {79, 0xC000000},   {101, 1},           {211, 0xFFFFFFF},
      {219, 0x4000018}, {317, 0x4000025},  {505, 0x4000011},   {40010, 0x4000025},
      {1, 1},           {999, 999},        {40011, 40011},     {100, 100}};
  for (const auto& [product, management] : cases)
    EXPECT_EQ(managementEventCode(product), management) << product;
  // Components and command states by management code and log type.
  EXPECT_EQ(eventComponent(1, 12, 0x400000F), 0);
  // For log type 3 the product code decides: 5 gives 1, 3 gives 3 and another code gives 0.
  EXPECT_EQ(eventComponent(3, 5, 5), 1);
  EXPECT_EQ(eventComponent(3, 3, 3), 3);
  EXPECT_EQ(eventComponent(3, 4, 4), 0);
  EXPECT_EQ(eventComponent(8, 999, 999), 20);
  EXPECT_EQ(eventComponent(9, 999, 999), 1003);
  EXPECT_EQ(eventComponent(11, 999, 999), 0);
  // Wrapping the result in a string compares the characters; two bare pointers would be compared
  // by address.
  EXPECT_EQ(std::u16string(eventCommandStatus(0x4000001)), u"CTS_Failure");
  EXPECT_EQ(std::u16string(eventCommandStatus(0x4000014)), u"CTS_Success");
  // Null tells the event log to leave the status parameter out.
  EXPECT_EQ(eventCommandStatus(999), nullptr);
  EXPECT_TRUE(isVirusLog(10, false));
  EXPECT_FALSE(isVirusLog(2, false));
  // Type 2 is an event for a server with the management form but a virus log for an other-OS
  // server.
  EXPECT_TRUE(isVirusLog(2, true));
}

TEST(VglrLogDocuments, AVirusRecordBecomesAVirusLog) {
  // The second row traces the tables: first result 6 becomes 121, second action 1 becomes 2 and
  // second result 4 becomes 24, each shown under its name. Function 104 is outside 101 to 103, so
  // its field is absent. The third row has an unmapped severity and the blank virus name, which is
  // sent as one space.
  struct Case {
    VirusFields fields;
    std::string firstResult, secondAction, secondResult, function, severity, spyware, virus,
        pattern;
  } cases[] = {
      {{}, "SLF_SCAN_ACTION_RESULT_NA", "<none>", "<none>", "SLF_FUNCTION_SCAN_REALTIME",
       "SLF_SEVCODE_INFORMATION", "<none>", "Eicar-Test-Signature", "685"},
      {{.severity = "300", .logType = "10", .function = "104", .a1 = "2", .r1 = "6", .a2 = "1",
        .r2 = "4", .pattern = "999"},
       "SLF_SCAN_ACTION_RESULT_CLEAN_F", "SLF_SCAN_ACTION_CLEAN", "SLF_SCAN_ACTION_RESULT_RENAME_S",
       "<none>", "SLF_SEVCODE_ERROR", "ID_SPYWARE", "Eicar-Test-Signature", "999"},
      {{.severity = "7", .virus = "(See View Log)"}, "SLF_SCAN_ACTION_RESULT_NA", "<none>",
       "<none>", "SLF_FUNCTION_SCAN_REALTIME", "UNKNOWN", "<none>", " ", "685"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields.virus + "/" + c.fields.logType);
    VglrLog log(serverNamed("SCAN1", 0), "GUID-SCAN1", 0);
    // Writing through Record() takes the place of a fetch, so no information server is needed.
    log.Record() = virusRecord(c.fields);
    EXPECT_EQ(log.Record().nextIndex, 4096u);
    const Document document([&](agent::EN_LogHandler* h) { return log.GenerateVirusLog(h); });
    EXPECT_NE(document.text().find("SC_LOG_VIRUS_REQUEST"), std::string::npos);
    EXPECT_EQ(document[u"CLF_ComputerName"], "SCAN1");
    // The record's bias is in seconds and the document's in minutes: -19800 / 60 = -330.
    EXPECT_EQ(document[u"CLF_LogGenerationTimeZone"], "-330");
    EXPECT_EQ(document[u"CLF_SeverityCode"], c.severity);
    EXPECT_EQ(document[u"VLF_FunctionCode"], c.function);
    EXPECT_EQ(document[u"VLF_VirusName"], c.virus);
    EXPECT_EQ(document[u"VLF_FirstActionResult"], c.firstResult);
    EXPECT_EQ(document[u"VLF_SecondAction"], c.secondAction);
    EXPECT_EQ(document[u"VLF_SecondActionResult"], c.secondResult);
    EXPECT_EQ(document[u"VLF_FilePath"], "/srv/share/in");
    EXPECT_EQ(document[u"VLF_FileName"], "eicar.com");
    EXPECT_EQ(document[u"VLF_FileNameInCompressedFile"], "inner.txt");
    EXPECT_EQ(document[u"VLF_InfectionSource"], "ALICE");
    // The scanning computer is also given as the destination of the infection.
    EXPECT_EQ(document[u"VLF_InfectionDestination"], "SCAN1");
    EXPECT_EQ(document[u"VLF_EngineVersion"], "9.205.1002");
    // The formatted number goes into both pattern parameters: 268500 is sent as 685, while 999
    // stays as it is.
    EXPECT_EQ(document[u"VLF_PatternNumber"], c.pattern);
    EXPECT_EQ(document[u"VLF_InternalPatternNumber"], c.pattern);
    EXPECT_EQ(document[u"MAJOR_VIRUS_TYPE"], c.spyware);
  }
}

TEST(VglrLogDocuments, AnEventRecordBecomesAnEventLog) {
  // The event type is the mapped code in eight hex digits: product code 12 maps to 0x400000F, and
  // 999 is in no run and stays 0x3e7. The component column is a prefix, or empty when the
  // parameter must be present without text.
  struct Case {
    std::string logType, code, eventType, component, status;
  } cases[] = {
      {"2", "12", "0x0400000f", "", "CTS_Success"},
      {"2", "999", "0x000003e7", "SLF_COMP_", "<none>"},
      {"4", "2", "0x04000001", "SLF_COMP_", "CTS_Failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    VglrLog log(serverNamed("SCAN1", 0), "GUID-SCAN1", 0);
    log.Record() = eventRecord(c.logType, c.code);
    const Document document([&](agent::EN_LogHandler* h) { return log.GenerateEventLog(h); });
    EXPECT_NE(document.text().find("SC_LOG_EVENT_REQUEST"), std::string::npos);
    EXPECT_EQ(document[u"ELF_EventType"], c.eventType);
    EXPECT_EQ(document[u"ELF_CommandStatusCode"], c.status);
    EXPECT_EQ(document[u"ELF_ErrorDescription"], "The pattern was updated.");
    EXPECT_EQ(document[u"CLF_SeverityCode"], "SLF_SEVCODE_WARNING");
    // 3600 seconds of bias are sent as 60 minutes.
    EXPECT_EQ(document[u"CLF_LogGenerationTimeZone"], "60");
    // Searching backwards from position 0 can match at the start alone, which makes the second
    // branch a prefix test.
    if (c.component.empty())
      EXPECT_EQ(document[u"CLF_ComponentCode"], "");
    else
      EXPECT_EQ(document[u"CLF_ComponentCode"].rfind(c.component, 0), 0u)
          << document[u"CLF_ComponentCode"];
  }
}

TEST(VglrLogConversion, OtherOsRecordsTakeTheManagementForm) {
  // Result 4 is within 10 and stays the first result. Result 12 turns into first result 6, second
  // action 2 and second result 12. Result 19 is above 10 too but has no second action, so that
  // parameter is absent from the document.
  struct Case {
    std::string severity, result;
    DWORD firstResult, secondAction, secondResult;
    std::string sentFirst, sentSecond, sentSeverity;
  } cases[] = {
      {"300", "4", 4, 0, 0, "SLF_SCAN_ACTION_RESULT_RENAME_S", "<none>", "SLF_SEVCODE_ERROR"},
      {"200", "12", 6, 2, 12, "SLF_SCAN_ACTION_RESULT_CLEAN_F", "SLF_SCAN_ACTION_DELETE",
       "SLF_SEVCODE_WARNING"},
      {"100", "17", 6, 4, 17, "SLF_SCAN_ACTION_RESULT_CLEAN_F", "SLF_SCAN_ACTION_RENAME",
       "SLF_SEVCODE_INFORMATION"},
      {"100", "19", 6, 0, 19, "SLF_SCAN_ACTION_RESULT_CLEAN_F", "<none>",
       "SLF_SEVCODE_INFORMATION"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    const auto older = built<protocol::OtherOsLogEntry>(
        {"kzdq", "777", "2026", "3", "4", "5", "6", "7", "-300", "102", c.severity, "NWSRV1",
         "bob", "Eicar-Test-Signature", "1", c.result, "EICAR.COM", "SYS:/PUBLIC", "4.1",
         "2685", "inner.txt"});
    EXPECT_EQ(older.nextIndex, 777u);
    // The record starts zeroed because the conversion leaves some members alone, the log type
    // among them.
    protocol::ManagementLogEntry record{};
    ConvertKZDQtoOV(older, record);
    // Date and time parts are written without leading zeros.
    EXPECT_EQ(std::u16string(record.generationTime), u"2026-3-4 5:6:7");
    EXPECT_EQ(std::u16string(record.computerName), u"NWSRV1");
    // The version is a constant of the conversion; the older record has no such field.
    EXPECT_EQ(std::u16string(record.productVersion), u"5.7");
    EXPECT_EQ(record.bias, -300);
    EXPECT_EQ(record.daylight, 1u);
    EXPECT_EQ(record.functionOrEvent, 102u);
    EXPECT_EQ(record.actions.firstAction, 1u);
    EXPECT_EQ(record.actions.firstActionResult, c.firstResult);
    EXPECT_EQ(record.actions.secondAction, c.secondAction);
    EXPECT_EQ(record.actions.secondActionResult, c.secondResult);
    EXPECT_EQ(std::u16string(record.virusName), u"Eicar-Test-Signature");
    EXPECT_EQ(std::u16string(record.filePath), u"SYS:/PUBLIC");
    EXPECT_EQ(std::u16string(record.patternNumber), u"2685");

    // Sent as a virus log (an other-OS server's records all are), the severity mapped once.
    VglrLog log(serverNamed("NWSRV1", 1), "GUID-NW", 0);
    log.Record() = record;
    // The log type is still 0 here, so it is the server's type that makes this a virus log.
    EXPECT_TRUE(isVirusLog(log.Record().logType, log.OtherOs()));
    const Document document([&](agent::EN_LogHandler* h) { return log.GenerateVirusLog(h); });
    EXPECT_EQ(document[u"CLF_SeverityCode"], c.sentSeverity);
    EXPECT_EQ(document[u"VLF_FirstAction"], "SLF_SCAN_ACTION_CLEAN");
    EXPECT_EQ(document[u"VLF_FirstActionResult"], c.sentFirst);
    EXPECT_EQ(document[u"VLF_SecondAction"], c.sentSecond);
    EXPECT_EQ(document[u"VLF_FunctionCode"], "SLF_FUNCTION_SCAN_MANUAL");
    // 2685 is sent as 26, whereas the six digits 268500 gave 685 above.
    EXPECT_EQ(document[u"VLF_PatternNumber"], "26");
  }
  // Texts longer than their fields are cut to the field; a scan function outside 101-103 is 0.
  const auto longer = built<protocol::OtherOsLogEntry>(
      {"kzdq", "1", "2026", "1", "1", "0", "0", "0", "0", "99", "100", std::string(300, 'c'), "",
       std::string(47, 'v'), "0", "0", "", "", "", "", ""});
  protocol::ManagementLogEntry cut{};
  ConvertKZDQtoOV(longer, cut);
  // The computer field has 64 bytes, that is 32 units, and keeps 31 characters and a terminator.
  // The virus field has 24 units and keeps 23 of the 47 characters.
  EXPECT_EQ(std::u16string(cut.computerName).size(), 31u);
  EXPECT_EQ(std::u16string(cut.virusName).size(), 23u);
  EXPECT_EQ(cut.functionOrEvent, 0u);
}

}  // namespace
}  // namespace vg::entproduct
