// The log generators: every field in its order with the omission rules, codes as vocabulary
// names, the 200-message cap, the callback loop and the agent version from Entity.cfg. The
// documents are checked by xmllint.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/entutil/tests/xml_peers.h"
#include "mgmt/sdk/ent_conf.h"
#include "testing/host_root.h"

namespace vg::agent {
namespace {

// Builds log messages through the EN_generate calls on a handler, reads the document back as text
// and compares its fields, in document order, with a written-out list. The fixture writes and
// opens Entity.cfg, then makes the handler, so the agent version in status logs comes from known
// settings. Several calls on one handler append their messages to one document, which lets a test
// check a full and a reduced form together. The comparison works on raw XML text, so expected
// values hold the escapes as they are written. The remaining tests cover the message cap, the null
// handler and the repeated callback.
constexpr const char* kGuid = "0123456789AB-CDEF0123-4567-89AB-CDEF";
constexpr int kNetApp = 53;
constexpr int kLinux = 8;
// The language goes in as a number and must come out as SLF_LANGUAGE_ENGLISH_US, just as platform
// 8 becomes SLF_PLATFORM_LINUX and product 53 becomes SLF_PRODUCT_VIGILOR_NETAPP.
constexpr int kEnglishUs = 0x656E0348;

using Fields = std::vector<std::pair<std::string, std::string>>;

// Asks for the size first, then fetches into a buffer one byte longer, because the size leaves out
// the closing NUL. The handler must be one whose size call succeeds, as a negative code is not
// handled here.
std::string textOf(EN_LogHandler* handler) {
  const int size = EN_GetMessageSize(handler);
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  EN_RetrieveMessage(handler, text.data(), size);
  // Drops the byte kept for the NUL, so that comparisons and regex searches see only the document.
  text.resize(static_cast<std::size_t>(size));
  return text;
}

// The MSG types and the P fields (group members included) of a document, in document order.
Fields fieldsOf(const std::string& text) {
  // Scans with one regex of three alternatives, so the pairs keep the order of the text. Nesting
  // is lost: a group shows up as a "Group" pair followed by its members. A P element whose first
  // attribute is not Name, such as an engine entry that starts with LastUpdateTime, is not
  // matched.
  Fields fields;
  // Values can be read up to the next double quote because a quote inside a value is written as
  // &quot;. Being static, the expression is compiled once for all calls.
  static const std::regex element(
      R"re(<MSG Type="([^"]*)"|<P Name="([^"]*)" Value="([^"]*)"/>|<Group Type="([^"]*)")re");
  // One hit matches one alternative and so adds one pair. The test is on matched and not on the
  // text being non-empty, which keeps fields such as ELF_ErrorDescription with an empty value in
  // the list.
  for (std::sregex_iterator at(text.begin(), text.end(), element), end; at != end; ++at) {
    if ((*at)[1].matched) fields.emplace_back("MSG", (*at)[1]);
    if ((*at)[2].matched) fields.emplace_back((*at)[2], (*at)[3]);
    if ((*at)[4].matched) fields.emplace_back("Group", (*at)[4]);
  }
  return fields;
}

// Shared by the event, virus, generic, web and security messages here; the status log writes its
// own variant with some SLF_ names. Daylight saving 1 gives EFFECT, while the 0 passed by
// statusLog gives NON_EFFECT.
const Fields kHeader = {{"CLF_ComputerName", "filer1"},
                        {"CLF_ProductVersion", "6.0"},
                        {"CLF_ProductPlatformCode", "SLF_PLATFORM_LINUX"},
                        {"CLF_ProductLanguageCode", "SLF_LANGUAGE_ENGLISH_US"},
                        {"CLF_LogGenerationTime", "2026-12-16 04:00:00"},
                        {"CLF_LogGenerationTimeZone", "-8"},
                        {"CLF_IsDayLightSaving", "EFFECT"}};

// Joins the parts in the order given, so an expected document reads as message type, header and
// body, and shared parts are written once.
Fields concat(std::initializer_list<Fields> parts) {
  Fields all;
  for (const Fields& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Gives each test its own directory, an open Entity.cfg and a handler without messages.
// Configuration is process-wide state, so what SetUp opens TearDown must close before the next
// test opens its own.
class LogDocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stream is a temporary that closes at the end of the statement, so the settings are on
    // disk before the next line opens the file.
    std::ofstream(m_root.path() / "Entity.cfg") << m_settings;
    ASSERT_EQ(mgmt::EN_openConfigFile((m_root.path() / "Entity.cfg").c_str()), 0);
    m_handler = EN_CreateHandlerWithGuid(kNetApp, kGuid);
    ASSERT_NE(m_handler, nullptr);
  }
  void TearDown() override {
    // Runs even when an assertion in SetUp stopped early. A null handler is then answered with an
    // error code and the configuration is still closed.
    EN_FreeHandler(m_handler);
    mgmt::EN_closeConfigFile();
  }
  // The fields of the handler's document, which must be well-formed.
  Fields checkedFields() {
    // The xmllint check does not stop the test, so a malformed document is reported with its text
    // and the field comparison still runs.
    const std::string text = textOf(m_handler);
    EXPECT_EQ(testpeers::xmllintComplaint(m_root.path(), text), "") << text;
    return fieldsOf(text);
  }
  // Varies only the arguments that decide whether a field is written. The defaults of -1 leave out
  // language, country and build, while the pattern number is fixed at 1.234.00 so that the update
  // time alone decides about the pattern fields.
  int statusLog(const char16_t* patternUpdate, int spamRule, const char16_t* spamUpdate,
                int osLanguage = -1, int country = -1, int build = -1) {
    // The null after the OS version is the service pack, which is still written, with an empty
    // value. The last two nulls mean no callback and no user data.
    return EN_generateStatusLogEX(
        m_handler, u"filer1", u"6.0", kLinux, kEnglishUs, u"2026-12-16 04:00:00", -8, 0, 1,
        u"1.234.00", 3, 1, u"2026-01-01", u"Linux", u"6.1", nullptr, osLanguage, country,
        u"127.0.0.1", u"00:11:22:33:44:55", u"corp", build, u"2026-12-16 03:00:00", u"2026-12-01",
        patternUpdate, spamRule, spamUpdate, nullptr, nullptr);
  }
  // Severity 2 is fixed and appears as SLF_SEVCODE_WARNING. The description holds <, >, & and
  // quotes so that the same call also exercises escaping.
  int eventLog(int component, int reasonSource, int eventType) {
    return EN_generateEventLogEX(m_handler, u"filer1", u"6.0", kLinux, kEnglishUs,
                                 u"2026-12-16 04:00:00", -8, 1, 2, component, u"R-7", reasonSource,
                                 eventType, u"disk <full> & \"gone\"", nullptr, nullptr);
  }
  // An empty build counts as 0000, so the default agent version in these tests is 5.80.0000.
  std::string m_settings = "ENTITY_version=5.80\nENTITY_build=\n";
  testing::TempHostRoot m_root;
  EN_LogHandler* m_handler = nullptr;
};

// The order of the fields is not the order of the arguments: the pattern number is passed before
// the virus counts but written near the end. The build 1234 passed here goes to
// SLF_ProductBuildNumber and leaves the agent version, which is read from Entity.cfg, at
// 5.80.0000.
TEST_F(LogDocumentsTest, StatusLogWritesEveryFieldInItsOrder) {
  ASSERT_EQ(statusLog(u"2026-12-15", 42, u"2026-12-14", kEnglishUs, 1, 1234), 0);
  EXPECT_EQ(checkedFields(), (Fields{{"MSG", "SC_LOG_STATUS_REQUEST"},
                                     {"CLF_ComputerName", "filer1"},
                                     {"SLF_ProductName", "SLF_PRODUCT_VIGILOR_NETAPP"},
                                     {"SLF_ProductVersion", "6.0"},
                                     {"CLF_ProductPlatformCode", "SLF_PLATFORM_LINUX"},
                                     {"CLF_ProductLanguageCode", "SLF_LANGUAGE_ENGLISH_US"},
                                     {"CLF_LogGenerationTime", "2026-12-16 04:00:00"},
                                     {"SLF_LogGenerationTimeZone", "-8"},
                                     {"SLF_IsDayLightSaving", "NON_EFFECT"},
                                     {"SLF_RealtimeScan", "RSS_On"},
                                     {"SLF_TotalVirusCount", "3"},
                                     {"SLF_UnhandledVirusCount", "1"},
                                     {"SLF_RecordedSince", "2026-01-01"},
                                     {"SLF_OSName", "Linux"},
                                     {"SLF_OSVersion", "6.1"},
                                     {"SLF_OSServicePackVersion", ""},
                                     {"SLF_OSLanguage", "SLF_LANGUAGE_ENGLISH_US"},
                                     {"SLF_OSCountryCode", "1"},
                                     {"SLF_IPAddressList", "127.0.0.1"},
                                     {"SLF_MACAddressList", "00:11:22:33:44:55"},
                                     {"SLF_DomainName", "corp"},
                                     {"SLF_ProductBuildNumber", "1234"},
                                     {"SLF_LastStartupTime", "2026-12-16 03:00:00"},
                                     {"SLF_RegistrationLastUpdateTime", "2026-12-01"},
                                     {"SLF_PatternNumber", "1.234.00"},
                                     {"SLF_PatternLastUpdateTime", "2026-12-15"},
                                     {"SLF_SPAMRuleNumber", "42"},
                                     {"SLF_SPAMRuleLastUpdateTime", "2026-12-14"},
                                     {"SLF_AgentVersion", "5.80.0000"}}));
}

TEST_F(LogDocumentsTest, StatusLogLeavesOutOptionalFields) {
  // No pattern update time: no pattern fields even with a number; rule -1: only its time; -1
  // language, country and build: left out.
  ASSERT_EQ(statusLog(nullptr, -1, u"2026-12-14"), 0);
  std::vector<std::string> names;
  // Iterating over the returned temporary is fine, since the range-based for keeps it alive until
  // the loop ends.
  for (const auto& [name, value] : checkedFields()) names.push_back(name);
  for (const char* absent : {"SLF_PatternNumber", "SLF_PatternLastUpdateTime", "SLF_SPAMRuleNumber",
                             "SLF_OSLanguage", "SLF_OSCountryCode", "SLF_ProductBuildNumber"})
    EXPECT_EQ(std::count(names.begin(), names.end(), absent), 0) << absent;
  // The agent version closes the message, so the field before it is the last optional one: rule -1
  // drops the number but keeps the update time.
  EXPECT_EQ(names.at(names.size() - 2), "SLF_SPAMRuleLastUpdateTime");
  // The opposite case: rule number 5 without an update time writes neither spam field. The message
  // is appended to the same document, so back() and the field before it belong to this second
  // message.
  ASSERT_EQ(statusLog(nullptr, 5, nullptr), 0);
  const Fields second = fieldsOf(textOf(m_handler));
  EXPECT_EQ(second.back().first, "SLF_AgentVersion");
  EXPECT_EQ(second.at(second.size() - 2).first, "SLF_RegistrationLastUpdateTime");
}

TEST_F(LogDocumentsTest, AgentVersionFollowsEntityCfg) {
  struct Case {
    const char* settings;
    const char* expected;  // nullptr: no field
  };
  // The cases cover a given build, a missing build (0000, like an empty one), an overlong version
  // and a missing version. In the third, the 20 digits are cut to 19 characters and no build
  // follows. In the last, a build alone yields no field at all.
  for (const Case& c :
       {Case{"ENTITY_version=5.80\nENTITY_build=1234\n", "5.80.1234"},
        Case{"ENTITY_version=5.80\n", "5.80.0000"},
        Case{"ENTITY_version=12345678901234567890\nENTITY_build=1\n", "1234567890123456789"},
        Case{"ENTITY_build=1234\n", nullptr}}) {
    // The fixture already has a configuration open, so it is closed before the file is rewritten
    // and opened again with the settings of this case.
    mgmt::EN_closeConfigFile();
    std::ofstream(m_root.path() / "Entity.cfg") << c.settings;
    ASSERT_EQ(mgmt::EN_openConfigFile((m_root.path() / "Entity.cfg").c_str()), 0);
    // Emptying and then freeing a handler is a permitted order. The new handler makes each
    // document hold only the message of its own case.
    EN_CleanHandlerData(m_handler);
    EN_FreeHandler(m_handler);
    m_handler = EN_CreateHandlerWithGuid(kNetApp, kGuid);
    ASSERT_EQ(statusLog(nullptr, -1, nullptr), 0);
    const Fields fields = fieldsOf(textOf(m_handler));
    if (c.expected)
      EXPECT_EQ(fields.back(),
                (std::pair<std::string, std::string>{"SLF_AgentVersion", c.expected}))
          << c.settings;
    else
      EXPECT_NE(fields.back().first, "SLF_AgentVersion") << c.settings;
  }
}

// Zero is treated differently by field: component 0 becomes an empty value, while reason source 0
// becomes SLF_COMP_UNKNOWN. Event types are written as eight hex digits, so 255 gives 0x000000ff
// and -1 gives 0xffffffff.
TEST_F(LogDocumentsTest, EventLogsWriteHexEventTypeAndEmptyComponentZero) {
  ASSERT_EQ(eventLog(0, 1, 255), 0);
  ASSERT_EQ(EN_generateEventTrackingLogEX(
                m_handler, u"filer1", u"6.0", kLinux, kEnglishUs, u"2026-12-16 04:00:00", -8, 1, 2,
                3, u"R-7", 0, -1, nullptr, u"T-1", u"<orig/>", u"CTS_Success", nullptr, nullptr),
            0);
  // Expected values are in escaped form because fieldsOf does not decode them. The > stays as it
  // is, while <, & and the double quote are replaced.
  const Fields continuation = {{"CLF_SeverityCode", "SLF_SEVCODE_WARNING"},
                               {"CLF_ComponentCode", ""},
                               {"CLF_ReasonCode", "R-7"},
                               {"CLF_ReasonCodeSource", "SLF_COMP_QORBE_SCAN_ENGINE"},
                               {"ELF_EventType", "0x000000ff"},
                               {"ELF_ErrorDescription", "disk &lt;full> &amp; &quot;gone&quot;"}};
  // The null description is kept as an empty field, and the three tracking fields follow the
  // fields that a plain event log has.
  const Fields tracking = {{"CLF_SeverityCode", "SLF_SEVCODE_WARNING"},
                           {"CLF_ComponentCode", "SLF_COMP_QORBE_SCAN_PATTERN"},
                           {"CLF_ReasonCode", "R-7"},
                           {"CLF_ReasonCodeSource", "SLF_COMP_UNKNOWN"},
                           {"ELF_EventType", "0xffffffff"},
                           {"ELF_ErrorDescription", ""},
                           {"ELF_TrackingID", "T-1"},
                           {"ELF_OriginalMessage", "&lt;orig/>"},
                           {"ELF_CommandStatusCode", "CTS_Success"}};
  EXPECT_EQ(checkedFields(), concat({{{"MSG", "SC_LOG_EVENT_REQUEST"}},
                                     kHeader,
                                     continuation,
                                     {{"MSG", "SC_LOG_EVENT_TRACKING_ID_REQUEST"}},
                                     kHeader,
                                     tracking}));
}

TEST_F(LogDocumentsTest, VirusLogLeavesOutItsOptionalFields) {
  // Its parameters are the values whose null or zero removes a field; the rest is fixed, so the
  // two calls below differ only in what is optional.
  auto virusLog = [&](const char16_t* reason, int reasonSource, int function, int second,
                      int secondResult, int engine, const char16_t* engineVersion,
                      const char16_t* pattern) {
    return EN_generateVirusLogEX(m_handler, u"filer1", u"6.0", kLinux, kEnglishUs,
                                 u"2026-12-16 04:00:00", -8, 1, 4, 1, reason, reasonSource,
                                 function, 1, u"EICAR", 0, 0, 21, second, secondResult, u"a.com",
                                 u"/vol/a.com", nullptr, u"10.0.0.1", u"/vol", engine,
                                 engineVersion, pattern, nullptr, nullptr);
  };
  // With everything null or zero, the reason, function, second action and engine fields disappear.
  // The first action, also 0, is still written as SLF_SCAN_ACTION_UNKNOWN, so only the second
  // action is optional.
  ASSERT_EQ(virusLog(nullptr, 0, 0, 0, 0, 0, nullptr, nullptr), 0);
  // Fills each optional place: function 11 becomes SLF_FUNCTION_SCAN_REALTIME, second action 3
  // with result 22 becomes DELETE and DELETE_S, and engine 4 becomes ET_QORBE32_NT_I386.
  ASSERT_EQ(virusLog(u"R", 1, 11, 3, 22, 4, u"9.1", u"1.2"), 0);
  const Fields start = {{"CLF_SeverityCode", "SLF_SEVCODE_CRITICAL"},
                        {"CLF_ComponentCode", "SLF_COMP_QORBE_SCAN_ENGINE"}};
  // Split from the start and the file fields because the optional ones are written between these
  // parts, not gathered at the end.
  const Fields common = {{"VLF_VirusLogType", "SLF_FILE_VIRUS"},
                         {"VLF_VirusName", "EICAR"},
                         {"VLF_IsMoreThanOneVirus", "false"},
                         {"VLF_FirstAction", "SLF_SCAN_ACTION_UNKNOWN"},
                         {"VLF_FirstActionResult", "SLF_SCAN_ACTION_RESULT_CLEAN_S"}};
  const Fields files = {{"VLF_FileName", "a.com"},
                        {"VLF_FilePath", "/vol/a.com"},
                        {"VLF_FileNameInCompressedFile", ""},
                        {"VLF_InfectionSource", "10.0.0.1"},
                        {"VLF_InfectionDestination", "/vol"}};
  EXPECT_EQ(checkedFields(),
            concat({{{"MSG", "SC_LOG_VIRUS_REQUEST"}},
                    kHeader,
                    start,
                    common,
                    files,
                    {{"MSG", "SC_LOG_VIRUS_REQUEST"}},
                    kHeader,
                    start,
                    {{"CLF_ReasonCode", "R"},
                     {"CLF_ReasonCodeSource", "SLF_COMP_QORBE_SCAN_ENGINE"},
                     {"VLF_FunctionCode", "SLF_FUNCTION_SCAN_REALTIME"}},
                    common,
                    {{"VLF_SecondAction", "SLF_SCAN_ACTION_DELETE"},
                     {"VLF_SecondActionResult", "SLF_SCAN_ACTION_RESULT_DELETE_S"}},
                    files,
                    {{"VLF_EngineType", "ET_QORBE32_NT_I386"},
                     {"VLF_EngineVersion", "9.1"},
                     {"VLF_PatternNumber", "1.2"}}}));
}

TEST_F(LogDocumentsTest, OtherKindsStartWithTheirOwnFields) {
  ASSERT_EQ(EN_generateGenericLogEX(m_handler, u"SC_LOG_CUSTOM", u"filer1", u"6.0", kLinux,
                                    kEnglishUs, u"2026-12-16 04:00:00", -8, 1, nullptr, nullptr),
            0);
  ASSERT_EQ(EN_generateWebSecurityLogEX(m_handler, u"2", u"filer1", u"6.0", kLinux, kEnglishUs,
                                        u"2026-12-16 04:00:00", -8, 1, 1, 0, u"R", 0, u"SYM",
                                        u"desc", u"B-1", u"http://x/", u"10.0.0.2", u"f.exe", 1,
                                        u"rule", nullptr, nullptr),
            0);
  ASSERT_EQ(EN_generateSecurityLogEX(m_handler, u"filer1", u"6.0", kLinux, kEnglishUs,
                                     u"2026-12-16 04:00:00", -8, 1, 1, 0, u"R", 0, 2, 21, 1, u"f",
                                     u"s", u"r", u"subj", u"/q", u"qe", u"p", u"pc", 1, u"fn",
                                     u"fc", u"v", u"smtp", 12, u"m-1", u"qa", nullptr, nullptr),
            0);
  const Fields fields = checkedFields();
  // The terms follow the three messages: generic 1 + 7 = 8, web security 1 + 1 + 7 + 12 = 21,
  // security 1 + 7 + 4 + 19 = 31, so 60 in all. It must be an assertion, since the fixed indexes
  // below would read past the end of a shorter list.
  ASSERT_EQ(fields.size(), 1 + 7 + 1 + 1 + 7 + 12 + 1 + 7 + 4 + 19u);
  EXPECT_EQ(fields[0], (std::pair<std::string, std::string>{"MSG", "SC_LOG_CUSTOM"}));
  // Index 8 is the web security MSG, so the minor version comes before that message's common
  // header at 10 to 16.
  EXPECT_EQ(fields[9], (std::pair<std::string, std::string>{"CLF_LogMinorVersion", "2"}));
  EXPECT_EQ(fields[27], (std::pair<std::string, std::string>{"SLF_BlockingType",
                                                             "SLF_BLOCKING_TYPE_FILENAME"}));
  EXPECT_EQ(fields[28], (std::pair<std::string, std::string>{"SLF_BlockingRule", "rule"}));
  EXPECT_EQ(fields[29], (std::pair<std::string, std::string>{"MSG", "SC_LOG_SECURITY_REQUEST"}));
  // The security MSG is at 29, its header at 30 to 36 and four general log fields at 37 to 40,
  // which makes 41 the first field particular to this kind.
  EXPECT_EQ(fields[41],
            (std::pair<std::string, std::string>{"SL_FilterAction", "SLF_SCAN_ACTION_CLEAN"}));
  EXPECT_EQ(fields.back(), (std::pair<std::string, std::string>{"SL_QuarantineAreaName", "qa"}));
}

// The web console address, ID and password must follow the Group entry, after the plain
// registration fields. The message type is the caller's own text and is written unchanged.
TEST_F(LogDocumentsTest, RegistrationMessageGroupsTheWebConsoleFields) {
  ASSERT_EQ(EN_generateRegMsgEX(m_handler, u"SC_ENTITY_REG_NVS_REQUEST", u"6.0", u"1.0", kEnglishUs,
                                u"2026-12-01", u"yes", u"https://h/", u"admin", u"s3cret", nullptr,
                                nullptr),
            0);
  EXPECT_EQ(checkedFields(), (Fields{{"MSG", "SC_ENTITY_REG_NVS_REQUEST"},
                                     {"EI_ProductVersion", "6.0"},
                                     {"EI_MenuVersion", "1.0"},
                                     {"EI_ProductLanguage", "SLF_LANGUAGE_ENGLISH_US"},
                                     {"EI_SetupTime", "2026-12-01"},
                                     {"EI_UploadProfile", "yes"},
                                     {"Group", "EI_KZDQ1X_WebUI"},
                                     {"EI_KZDQ1X_ConfigurationURL", "https://h/"},
                                     {"EI_KZDQ1X_AuthID", "admin"},
                                     {"EI_KZDQ1X_AuthPassword", "s3cret"}}));
}

TEST_F(LogDocumentsTest, CapAndNullHandler) {
  EXPECT_EQ(eventLog(0, 0, 0), 0);
  // Starts at 1 because the event log above is already the first message; 199 more bring the
  // document to 200. Null names and times are accepted here.
  for (int i = 1; i < 200; ++i)
    ASSERT_EQ(EN_generateGenericLogEX(m_handler, u"T", nullptr, nullptr, 0, 0, nullptr, 0, 0,
                                      nullptr, nullptr),
              0);
  const std::string before = textOf(m_handler);
  EXPECT_EQ(eventLog(0, 0, 0), GLED_ERR_TOO_MANY_MESSAGES);
  // The refused 201st call must not leave a partly built message, so the whole text is compared
  // and not just the return code.
  EXPECT_EQ(textOf(m_handler), before);
  // The remaining arguments are null or zero as well, which shows that the handler is checked
  // before they matter.
  EXPECT_EQ(EN_generateEventLogEX(nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0, 0, 0, nullptr, 0,
                                  0, nullptr, nullptr, nullptr),
            GLED_ERR_INVALID_OBJECT);
}

TEST_F(LogDocumentsTest, CallbackRunsUntilItAnswersZero) {
  struct Calls {
    int count = 0;
  } calls;
  // A lambda without captures converts to the plain function pointer that the generator takes, so
  // the counter has to travel through the user pointer.
  auto callback = [](EN_LogHandler* handler, void* user) {
    auto* seen = static_cast<Calls*>(user);
    ++seen->count;
    EN_AddEngineInfo(handler, u"ET_QORBE32_NT_I386", u"9.1", u"2026-12-01");
    // A nonzero answer asks for another call. The counts 1 and 2 answer 1 and the count 3 answers
    // 0, which ends the loop after three calls.
    return seen->count < 3 ? 1 : 0;
  };
  ASSERT_EQ(EN_generateGenericLogEX(m_handler, u"T", nullptr, nullptr, 0, 0, nullptr, 0, 0,
                                    callback, &calls),
            0);
  EXPECT_EQ(calls.count, 3);
  const std::string text = textOf(m_handler);
  EXPECT_EQ(testpeers::xmllintComplaint(m_root.path(), text), "");
  // Searches for the version text directly, because fieldsOf does not match engine entries. Three
  // hits show that repeated calls with the same engine each add an entry and do not replace the
  // earlier one.
  const std::regex engine("Value=\"9\\.1\"");
  EXPECT_EQ(
      std::distance(std::sregex_iterator(text.begin(), text.end(), engine), std::sregex_iterator()),
      3);
}

}  // namespace
}  // namespace vg::agent
