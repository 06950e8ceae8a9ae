// The agent vocabulary: name counts per table, the edge cases of the lookups, and every name
// turning into its value and back.
#include "mgmt/agent/vocabulary/vocabulary.h"
#include "mgmt/agent/vocabulary/command_reply.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::agent {
namespace {

// Checks the vocabulary tables through kVocabularyLookups, which gives each enumeration's name
// count, rows and lookup functions, and through single lookups called directly. The counts and the
// round trip cover the tables as a whole, while the case lists cover gaps, aliases and near
// misses. The last two tests check the rule that pairs a request with its reply and the symbols of
// the built agent program.
TEST(Vocabulary, NameCountsOfEveryTable) {
  const std::map<std::string, int> expected = {
      {"EN_CommandID", 209}, {"EN_EventType", 89}, {"EN_Boolean", 2},
      {"EN_EnumeratedField", 12}, {"EN_FilterCondition", 4}, {"EN_SizeFilterOperand", 4},
      {"EN_SizeFilterComparison", 4}, {"EN_PerformanceMetric", 7}, {"EN_CommandStatus", 17},
      {"EN_SeverityCode", 5}, {"EN_LogMessageType", 10}, {"EN_FileAttribute", 7},
      {"EN_ScanFunction", 5}, {"EN_FileLocationType", 12}, {"EN_FlowDirection", 6},
      {"EN_ScanDirection", 6}, {"EN_StorageType", 7}, {"EN_BlockingType", 19},
      {"EN_BlockingRule", 6}, {"EN_FileType", 101}, {"EN_FilterType", 9}, {"EN_ThreatType", 4},
      {"EN_VirusLogType", 8}, {"EN_ScanOption", 5}, {"EN_ScanAction", 13}, {"EN_Cleanable", 2},
      {"EN_RpsTrigger", 2}, {"EN_AutoRemove", 2}, {"EN_MessageAction", 11},
      {"EN_BeaconAction", 2}, {"EN_ScanActionResult", 33}, {"EN_ProductCode", 9},
      {"EN_ProductCategory", 6}, {"EN_LanguageCode", 24}, {"EN_PlatformCode", 17},
      {"EN_ComponentType", 55}, {"EN_EngineType", 28}, {"EN_ReportFrequency", 5},
      {"EN_ReportGenerateAt", 2}, {"EN_ReportFormat", 5}, {"EN_Weekday", 7},
      {"EN_DayOfMonth", 3}, {"EN_ScheduleFrequency", 11}, {"EN_DeployComponent", 5},
      {"EN_DeployComponentSet", 7}, {"EN_DeployOption", 3}, {"EN_PostAction", 4},
      {"EN_PostActionOption", 6}, {"EN_UpdateSource", 4}, {"EN_SSTCode", 3}, {"EN_RSSCode", 3},
      {"EN_NodeType", 4}, {"EN_CascadeState", 4}, {"EN_EntityState", 3}, {"EN_ReceiverID", 2},
      {"EN_TTCode", 2}, {"EN_CallMode", 2}, {"EN_Effect", 2}, {"EN_AccountPrivilege", 3},
      {"EN_ErrorPage", 5}, {"EN_PriorityClass", 4},
  };
  // Both sides are maps keyed by enumeration, so the order of the tables does not matter. A
  // missing table, an extra one and a wrong count each make the comparison fail.
  std::map<std::string, int> generated;
  for (const VocabularyLookups& lookups : kVocabularyLookups)
    generated[lookups.enumeration] = lookups.names;
  EXPECT_EQ(generated, expected);
}

// Looks for values that a careless search would name: those just past a range, in a gap, or below
// zero. The expected result there is a null pointer, not an empty text.
TEST(Vocabulary, ValueToNameEdgeCases) {
  struct Case {
    // A plain function pointer lets one list mix the lookups of many enumerations, since they
    // share this signature.
    const char* (*lookup)(std::int32_t);
    std::int32_t value;
    const char* name;  // nullptr: no name
  };
  // Several rows come in pairs around an edge: event type 0x4000033 has a name and 0x4000034 has
  // none. 65536 + 1701 has the same low 16 bits as 1701, so a search that compared only those
  // would wrongly find a name. Where names share a value the first row wins: engine type 8 gives
  // "ET_QORBE32_NT_ALPHA", although "ET_HUX_NT" also turns into 8.
  const Case cases[] = {
      {EN_commandIDToName, 0, nullptr},
      {EN_commandIDToName, -1701, nullptr},
      {EN_commandIDToName, 1015, nullptr},
      {EN_commandIDToName, 1022, "SC_CMD_DISABLE_ENTITY_REPLY"},
      {EN_commandIDToName, 2002, "ID_EVENT_OUTBREAK_ALERT_NOTIFICATION"},
      {EN_commandIDToName, 5002, "SC_CAS_ENABLE_CHILD_OV_REPLY"},
      {EN_commandIDToName, 6002, "EN_CMD_RPS_CLEAN_REPLY"},
      {EN_commandIDToName, 65536 + 1701, nullptr},
      {EN_commandIDToName, 1217, nullptr},
      {EN_commandIDToName, 1701, "SC_LOG_STATUS_REQUEST"},
      {EN_eventTypeToName, 0x4000033, "SLF_ACTIVITY_EVT_CGI"},
      {EN_eventTypeToName, 0x4000034, nullptr},
      {EN_eventTypeToName, 10, nullptr},
      {EN_eventTypeToName, 0x3FFFFFD, nullptr},
      {EN_eventTypeToName, 0, "SLF_INCIDENT_EVT_UNKNOWN_DEFAULT"},
      {EN_commandStatusToName, 111, nullptr},
      {EN_commandStatusToName, 1000, nullptr},
      {EN_commandStatusToName, 430, "CTS_Acceped"},
      {EN_fileAttributeToName, 3, nullptr},
      {EN_fileAttributeToName, 0, "FA_Unknown"},
      {EN_fileTypeToName, 28, "VSDT_TEXT"},
      {EN_fileTypeToName, 29, nullptr},
      {EN_fileTypeToName, 50, nullptr},
      {EN_fileTypeToName, 123, nullptr},
      {EN_booleanToName, 1, "true"},
      {EN_booleanToName, 2, nullptr},
      {EN_booleanToName, -1, nullptr},
      {EN_scanActionResultToName, 38, "SLF_SCAN_ACTION_RESULT_UPLOAD_S"},
      {EN_scanActionResultToName, 31, nullptr},
      {EN_enumeratedFieldToName, 0, nullptr},
      {EN_productCodeToName, 53, "SLF_PRODUCT_VIGILOR_NETAPP"},
      {EN_productCodeToName, 20, "SLF_PRODUCT_KZDQ"},
      {EN_productCodeToName, 0, "SLF_PRODUCT_UNKNOWN"},
      {EN_productCodeToName, 17, nullptr},
      {EN_productCodeToName, 101, nullptr},
      {EN_languageCodeToName, 0x656E0348, "SLF_LANGUAGE_ENGLISH_US"},
      {EN_languageCodeToName, 0x656E0000, "SLF_LANGUAGE_ENGLISH"},
      {EN_languageCodeToName, 0x656E0000 + 276, nullptr},
      {EN_languageCodeToName, 0x7A680000, nullptr},  // "zh"
      {EN_languageCodeToName, 0x7A73009C, "SLF_LANGUAGE_CHINESE_CHINA"},
      {EN_priorityClassToName, 0, nullptr},
      {EN_priorityClassToName, 0x8000, nullptr},
      {EN_dayOfMonthToName, 32, "ID_LASTDAY_OF_MONTH"},
      {EN_dayOfMonthToName, 31, nullptr},
      {EN_postActionOptionToName, 255, "ID_POSTACTION_OPTION_KEEP_ALL_SETTING"},
      {EN_postActionOptionToName, 3, nullptr},
      {EN_engineTypeToName, 8, "ET_QORBE32_NT_ALPHA"},
      {EN_engineTypeToName, 0x10000080, "ET_ENGINE2_2500_LINUX"},
      {EN_engineTypeToName, 0x10000000, nullptr},
      {EN_logMessageTypeToName, 1701, "1701"},
      {EN_logMessageTypeToName, 1702, nullptr},
  };
  for (const Case& c : cases) {
    const char* name = c.lookup(c.value);
    // The two cases need different checks: a null result is compared as a pointer, a name by its
    // text. The first message streams the name only after a failure, when it is not null.
    if (c.name == nullptr)
      EXPECT_EQ(name, nullptr) << c.value << " gave " << name;
    else
      EXPECT_STREQ(name, c.name) << c.value;
  }
  // The same storage every call; the wide form holds the same text.
  EXPECT_EQ(EN_commandIDToName(1701), EN_commandIDToName(1701));
  // Wrapping the result in a string compares the text; two bare char16_t pointers would be
  // compared by address.
  EXPECT_EQ(std::u16string(EN_commandIDToNameW(1701)), u"SC_LOG_STATUS_REQUEST");
  EXPECT_EQ(EN_commandIDToNameW(1015), nullptr);
}

// Names must match byte for byte, so case, a trailing space or a missing ending makes them
// unknown. The answer for an unknown name depends on the table: -1 in most of these rows, but 0
// for priority classes.
TEST(Vocabulary, NameToValueEdgeCases) {
  struct Case {
    std::int32_t (*lookup)(const char*);
    const char* name;
    std::int32_t value;
  };
  // A name made of digits is still text: "1701" is found and "01701" is not. 0 can also be a real
  // answer, as for "SLF_INCIDENT_EVT_UNKNOWN_DEFAULT".
  const Case cases[] = {
      {EN_nameToCommandID, "SC_LOG_STATUS_REQUEST", 1701},
      {EN_nameToCommandID, "sc_log_status_request", -1},
      {EN_nameToCommandID, "SC_LOG_STATUS_REQUEST ", -1},
      {EN_nameToCommandID, "SC_LOG_STATUS", -1},
      {EN_nameToCommandID, "", -1},
      {EN_nameToBoolean, "false", 0},
      {EN_nameToBoolean, "true", 1},
      {EN_nameToBoolean, "TRUE", -1},
      {EN_nameToBoolean, "1", -1},
      {EN_nameToLogMessageType, "1701", 1701},
      {EN_nameToLogMessageType, "01701", -1},
      {EN_nameToLanguageCode, "SLF_LANGUAGE_CHINESE_SIMPLIFIED", 0x7A73009C},
      {EN_nameToLanguageCode, "SLF_LANGUAGE_CHINESE_TRADITIONAL", 0x7A73009E},
      {EN_nameToProductCode, "SLF_PRODUCT_VIGILOR_NETAPP", 53},
      {EN_nameToProductCode, "SLF_PRODUCT_VIGILOR", -1},
      {EN_nameToProductCode, "", -1},
      {EN_nameToPriorityClass, "REALTIME_PRIORITY_CLASS", 256},
      {EN_nameToPriorityClass, "realtime_priority_class", 0},
      {EN_nameToPriorityClass, "", 0},
      {EN_nameToEventType, "SLF_INCIDENT_EVT_UNKNOWN_DEFAULT", 0},
      {EN_nameToFilterCondition, "CFC_ExactMatch", 3},
      {EN_nameToEngineType, "ET_HUX_NT", 8},
      {EN_nameToCommandID, nullptr, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.lookup(c.name), c.value) << (c.name ? c.name : "(null)");
  // An alias turns into a value whose name is another: there and back changes the name.
  EXPECT_STREQ(EN_languageCodeToName(EN_nameToLanguageCode("SLF_LANGUAGE_CHINESE_SIMPLIFIED")),
               "SLF_LANGUAGE_CHINESE_CHINA");
  // "CFC_ExactMatch" turns into 3 as well, yet 3 turns back into "CFC_NoneOf". The std::string on
  // the right makes this a comparison of text, not of addresses.
  EXPECT_EQ(EN_filterConditionToName(3), std::string("CFC_NoneOf"));
}

// Every name turns into its value and that value into the same name, in both widths.
TEST(Vocabulary, EveryNameRoundTrips) {
  // Counts the rows visited, so that an empty list of tables cannot pass unnoticed.
  int names = 0;
  for (const VocabularyLookups& lookups : kVocabularyLookups) {
    // The rows walked here must be names that win for their value. An alias among them would turn
    // into its value and come back as another name, failing the text comparison below.
    for (int row = 0; row < lookups.names; ++row) {
      const VocabularyEntry& entry = lookups.rows[row];
      EXPECT_EQ(lookups.nameTo(entry.name), entry.value) << entry.name;
      const char* name = lookups.toName(entry.value);
      // Ends the test on a null name, because the widening loop below reads through the pointer.
      ASSERT_NE(name, nullptr) << entry.name;
      EXPECT_STREQ(name, entry.name) << lookups.enumeration;
      std::u16string wide;
      // Widening one byte to one UTF-16 unit is right only for ASCII names; a name with other
      // characters would need a real conversion here.
      for (const char* c = name; *c; ++c) wide += static_cast<char16_t>(*c);
      EXPECT_EQ(std::u16string(lookups.toNameW(entry.value)), wide);
      ++names;
    }
  }
  // The total is the sum of the counts in NameCountsOfEveryTable, so adding a name means changing
  // both places.
  EXPECT_EQ(names, 861);
}

}  // namespace
}  // namespace vg::agent

namespace vg::agent {
namespace {

// A request with a reply gives its ID plus one; everything else gives -1. A reply is not itself a
// request, so 1701 gives 1702 but 1702 gives -1.
TEST(Vocabulary, ReplyRule) {
  // 2220 with its reply 2221 shows that a request may have an even ID, so the rule cannot rest on
  // odd numbers. INT32_MAX is not in the request list and gives -1 without the addition, which
  // would overflow.
  const std::pair<std::int32_t, std::int32_t> cases[] = {
      {1701, 1702}, {1021, 1022}, {6001, 6002}, {6003, 6004}, {2001, -1}, {2002, -1},
      {2003, -1},   {2501, -1},   {2503, -1},   {2601, -1},   {2603, -1}, {1015, -1},
      {0, -1},      {INT32_MAX, -1}, {1217, -1}, {1702, -1}, {2220, 2221}, {1022, -1},
  };
  for (const auto& [request, reply] : cases) EXPECT_EQ(replyCommandID(request), reply) << request;
}

// The agent program carries its own copy of the lookups: none of them is exported from it.
TEST(Vocabulary, TheProgramExportsNoLookup) {
  // The -D option lists the dynamic symbols and --defined-only leaves out those the program merely
  // imports. The test needs nm on the machine and EntMain already built.
  const auto run = testing::runProgram(
      "nm", {"-D", "--defined-only", (testing::buildBinDir() / "EntMain").string()});
  // Checked first and fatal, because a failed run with empty output would satisfy both searches
  // below.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The two fragments cover both directions: "ToName" is part of EN_commandIDToName and of its
  // wide form, "nameTo" part of EN_nameToCommandID. A symbol whose name is decorated by the
  // compiler still contains them.
  EXPECT_EQ(run.out.find("ToName"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("nameTo"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace vg::agent
