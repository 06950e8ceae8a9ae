// The agent message document's handler: golden texts, the builders' codes in their order of
// checks, group selection, the text taken once per serialisation, emptying, and the handler made
// from this entity's GUID. Every text is checked by xmllint and read back by xml.etree.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/entutil/library_state.h"
#include "mgmt/agent/entutil/tests/xml_peers.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/sdk/ent_conf.h"
#include "testing/golden.h"
#include "testing/host_root.h"
#include "testing/library_export.h"

namespace vg::agent {
namespace {

// Builds documents through the handler functions and compares the complete text, including
// attribute order and line ends, so a change in serialisation shows up here. A handler goes from
// creation through adding a message and then its parameters and groups to size and retrieval;
// calls out of that order return their own codes. The size call keeps a serialised text that the
// next successful retrieval hands out and uses up. Outside readers confirm that the text is
// well-formed and that values survive escaping. The last tests cover creation: refused arguments,
// the GUID taken from the configuration and equality with a template-written document.
constexpr const char* kGuid = "0123456789AB-CDEF0123-4567-89AB-CDEF";
constexpr const char* kDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
// Attributes are expected in alphabetical order, DstID to Version, whatever order they were set
// in. The source pair comes from the GUID and product 53 given at creation.
constexpr const char* kRootAttributes =
    " DstID=\"000000000000-00000000-0000-0000-0000\" DstType=\"SLF_PRODUCT_KZDQ\""
    " SrcID=\"0123456789AB-CDEF0123-4567-89AB-CDEF\" SrcType=\"SLF_PRODUCT_VIGILOR_NETAPP\""
    " Version=\"2.0\"";

// The whole text of a handler, through EN_GetMessageSize and EN_RetrieveMessage.
std::string textOf(EN_LogHandler* handler) {
  const int size = EN_GetMessageSize(handler);
  // Failures are returned as text, so a comparison in a test prints the code instead of an empty
  // string.
  if (size < 0) return "size failed " + std::to_string(size);
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  const int copied = EN_RetrieveMessage(handler, text.data(), size);
  if (copied != size) return "retrieve failed " + std::to_string(copied);
  // The size excludes the NUL that retrieval writes, hence the extra byte above and its removal
  // here.
  text.resize(static_cast<std::size_t>(size));
  return text;
}

// The handler is made without any configuration file, since the GUID is passed in directly.
class MessageDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override { m_handler = EN_CreateHandlerWithGuid(53, kGuid); }
  void TearDown() override { EN_FreeHandler(m_handler); }
  // The handler's text, which must be well-formed.
  std::string checkedText() {
    const std::string text = textOf(m_handler);
    EXPECT_EQ(testpeers::xmllintComplaint(m_root.path(), text), "") << text;
    return text;
  }
  testing::TempHostRoot m_root;
  EN_LogHandler* m_handler = nullptr;
};

TEST_F(MessageDocumentTest, AnEmptyHandlerIsTheDeclarationAndAnEmptyRoot) {
  ASSERT_NE(m_handler, nullptr);
  // Without messages the root closes itself; the declaration ends in CR LF and nothing follows the
  // root.
  EXPECT_EQ(checkedText(), std::string(kDeclaration) + "<Document" + kRootAttributes + "/>");
}

// The calls of the product plug-in, made on the library as the plug-in loads it.
TEST_F(MessageDocumentTest, ThePlugInsCallsGiveTheGoldenText) {
  using Create = EN_LogHandler* (*)(int, const char*);
  using Type = int (*)(EN_LogHandler*, const char16_t*);
  using Parameter = int (*)(EN_LogHandler*, const char16_t*, const char16_t*);
  using Engine = int (*)(EN_LogHandler*, const char16_t*, const char16_t*, const char16_t*);
  using Size = int (*)(EN_LogHandler*);
  using Retrieve = int (*)(EN_LogHandler*, char*, int);
  // Functions are looked up by name at run time, so the compiler cannot check these types against
  // the library; a changed signature has to be changed here as well.
  const auto create = testing::libraryExport<Create>("EntUtil", "EN_CreateHandlerWithGuid");
  const auto addType = testing::libraryExport<Type>("EntUtil", "EN_AddLogType");
  const auto addParameter = testing::libraryExport<Parameter>("EntUtil", "EN_AddLogParameter");
  const auto addEngine = testing::libraryExport<Engine>("EntUtil", "EN_AddEngineInfo");
  const auto size = testing::libraryExport<Size>("EntUtil", "EN_GetMessageSize");
  const auto retrieve = testing::libraryExport<Retrieve>("EntUtil", "EN_RetrieveMessage");
  // Reuses the Size type because freeing also takes a handler and returns an int.
  const auto free = testing::libraryExport<Size>("EntUtil", "EN_FreeHandler");
  ASSERT_TRUE(create && addType && addParameter && addEngine && size && retrieve && free);

  EN_LogHandler* handler = create(53, kGuid);
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(addType(handler, u"SC_LOG_STATUS_REQUEST"), 0);
  EXPECT_EQ(addParameter(handler, u"CLF_ComputerName", u"filer-01"), 0);
  EXPECT_EQ(addEngine(handler, u"VSAPI", u"9.700.1001", u"2024-05-01 10:00:00"), 0);
  // A null value is accepted and written as an empty Value, unlike a null name, which is refused.
  EXPECT_EQ(addParameter(handler, u"VLF_VirusName", nullptr), 0);
  // Added after another parameter, yet it joins the ScanEngineInfo group begun earlier. That is
  // why both engine entries stand before VLF_VirusName in the expected text.
  EXPECT_EQ(addEngine(handler, u"Pattern", u"19.301.00", u""), 0);
  const std::string golden =
      std::string(kDeclaration) + "<Document" + kRootAttributes +
      "><MSG Type=\"SC_LOG_STATUS_REQUEST\"><P Name=\"CLF_ComputerName\" Value=\"filer-01\"/>"
      "<Group Type=\"ScanEngineInfo\">"
      "<P LastUpdateTime=\"2024-05-01 10:00:00\" Name=\"VSAPI\" Value=\"9.700.1001\"/>"
      "<P LastUpdateTime=\"\" Name=\"Pattern\" Value=\"19.301.00\"/></Group>"
      "<P Name=\"VLF_VirusName\" Value=\"\"/></MSG></Document>";
  const int length = size(handler);
  ASSERT_EQ(length, static_cast<int>(golden.size()));

  // The buffer holds length + 1 bytes; one byte less is refused and leaves the kept text.
  std::vector<char> buffer(golden.size() + 2, '#');
  // A length too small by one gives -1009 without touching the buffer, so a caller can come back
  // with a larger one.
  EXPECT_EQ(retrieve(handler, buffer.data(), length - 1), -1009);
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(retrieve(handler, buffer.data(), length), length);
  // Compares text, NUL and guard together. The temporary string that data() points into lives
  // until the end of the whole expression.
  EXPECT_TRUE(testing::bytesEqual(
      {reinterpret_cast<const std::uint8_t*>(buffer.data()), golden.size() + 2},
      {reinterpret_cast<const std::uint8_t*>((golden + '\0' + '#').data()), golden.size() + 2}));
  EXPECT_EQ(free(handler), 0);
  EXPECT_EQ(testpeers::xmllintComplaint(m_root.path(), golden), "");
}

TEST_F(MessageDocumentTest, BuildersCheckInTheirOrder) {
  struct Case {
    const char* what;
    int (*call)(EN_LogHandler*);
    int expected;
  };
  // The handler is checked first: the call that also lacks a name answers -1000 and not the -1018
  // for a missing name.
  const Case noHandler[] = {
      {"type", [](EN_LogHandler* h) { return EN_AddLogType(h, u"T"); }, -1000},
      {"command", [](EN_LogHandler* h) { return EN_AddCmdID(h, u"1"); }, -1000},
      {"parameter with no name",
       [](EN_LogHandler* h) { return EN_AddLogParameter(h, nullptr, u"v"); }, -1000},
      {"group", [](EN_LogHandler* h) { return EN_AddLogGroupParameter(h, u"G", u"n", u"v"); },
       -1000},
      {"size", [](EN_LogHandler* h) { return EN_GetMessageSize(h); }, -1000},
      {"clean", [](EN_LogHandler* h) { return EN_CleanHandlerData(h); }, -1000},
      {"free", [](EN_LogHandler* h) { return EN_FreeHandler(h); }, -1000},
  };
  for (const Case& c : noHandler) EXPECT_EQ(c.call(nullptr), c.expected) << c.what;
  char byte;
  EXPECT_EQ(EN_RetrieveMessage(nullptr, &byte, 1), -1000);
  EXPECT_EQ(EN_RetrieveMessage(m_handler, nullptr, 1000), -1016);

  // Before any MSG; the name is checked before the message.
  const Case noMessage[] = {
      {"parameter", [](EN_LogHandler* h) { return EN_AddLogParameter(h, u"n", u"v"); }, -1004},
      {"no name", [](EN_LogHandler* h) { return EN_AddLogParameter(h, nullptr, u"v"); }, -1018},
      {"group", [](EN_LogHandler* h) { return EN_AddLogGroupParameter(h, u"G", u"n", u"v"); },
       -1004},
      {"engine", [](EN_LogHandler* h) { return EN_AddEngineInfo(h, u"E", u"1", u"t"); }, -1004},
      {"registration", [](EN_LogHandler* h) { return EN_AddRegistrationInfo(h, u"n", u"v"); },
       -1004},
      {"private", [](EN_LogHandler* h) { return EN_AddPrivateAttribute(h, u"n", u"v"); }, -1004},
      {"group type", [](EN_LogHandler* h) { return EN_AddCmdGroupType(h, u"G"); }, -1004},
      {"command parameter", [](EN_LogHandler* h) { return EN_AddCmdParameter(h, u"n", u"v"); },
       -1004},
  };
  for (const Case& c : noMessage) EXPECT_EQ(c.call(m_handler), c.expected) << c.what;

  // A generic command takes parameters in a group only once one is chosen.
  EXPECT_EQ(EN_AddCmdID(m_handler, u"CMD-7"), 0);
  // The message exists but has no chosen group, hence -1005. EN_AddCmdGroupType then makes the
  // next parameter succeed.
  EXPECT_EQ(EN_AddCmdParameter(m_handler, u"n", u"v"), -1005);
  EXPECT_EQ(EN_AddCmdGroupType(m_handler, u"SLF_PRODUCT_VIGILOR_NETAPP"), 0);
  EXPECT_EQ(EN_AddCmdParameter(m_handler, u"Path", u"/vol/a"), 0);
  EXPECT_EQ(EN_AddLogType(m_handler, nullptr), 0);  // empty Type
  EXPECT_EQ(EN_AddCmdParameter(m_handler, u"n", u"v"), -1005);  // a new MSG has no group
  // The refused parameters must leave no trace: neither n="v" appears. EN_AddCmdID fills in the
  // generic request type by itself, and the null log type still starts a message, with an empty
  // Type.
  EXPECT_EQ(checkedText(),
            std::string(kDeclaration) + "<Document" + kRootAttributes +
                "><MSG ID=\"CMD-7\" Type=\"EN_CMD_GENERIC_COMMAND_REQUEST\">"
                "<Group Type=\"SLF_PRODUCT_VIGILOR_NETAPP\"><P Name=\"Path\" Value=\"/vol/a\"/>"
                "</Group></MSG><MSG Type=\"\"/></Document>");

  // An emptied handler: every builder finds no root.
  EXPECT_EQ(EN_CleanHandlerData(m_handler), 0);
  // Once emptied, the handler still exists but has no root, so builders answer -1003. The size is
  // 0 and not an error, while retrieving gives -1010.
  const Case cleaned[] = {
      {"type", [](EN_LogHandler* h) { return EN_AddLogType(h, u"T"); }, -1003},
      {"command", [](EN_LogHandler* h) { return EN_AddCmdID(h, u"1"); }, -1003},
      {"parameter", [](EN_LogHandler* h) { return EN_AddLogParameter(h, u"n", u"v"); }, -1003},
      {"engine", [](EN_LogHandler* h) { return EN_AddEngineInfo(h, u"E", u"1", u"t"); }, -1003},
      {"size", [](EN_LogHandler* h) { return EN_GetMessageSize(h); }, 0},
  };
  for (const Case& c : cleaned) EXPECT_EQ(c.call(m_handler), c.expected) << c.what;
  std::vector<char> buffer(100);
  EXPECT_EQ(EN_RetrieveMessage(m_handler, buffer.data(), 99), -1010);
}

TEST_F(MessageDocumentTest, GroupsOfATypeAreFoundAgain) {
  ASSERT_EQ(EN_AddLogType(m_handler, u"EN_CMD_REGISTER_REQUEST"), 0);
  EXPECT_EQ(EN_AddRegistrationInfo(m_handler, u"a", u"1"), 0);
  // Placed between two registration entries to show that the second one returns to the earlier
  // group and does not open a new one after the engine group.
  EXPECT_EQ(EN_AddEngineInfo(m_handler, u"E", u"2", u"t"), 0);
  EXPECT_EQ(EN_AddRegistrationInfo(m_handler, u"b", u"3"), 0);
  // Here a null name is accepted and both attributes are written empty, whereas EN_AddLogParameter
  // refuses it.
  EXPECT_EQ(EN_AddPrivateAttribute(m_handler, nullptr, nullptr), 0);
  EXPECT_EQ(EN_AddLogGroupParameter(m_handler, u"EI_KZDQ1X_WebUI", u"c", u"4"), 0);
  // Naming the type by hand finds the same group that EN_AddRegistrationInfo uses, so d is placed
  // after a and b.
  EXPECT_EQ(EN_AddLogGroupParameter(m_handler, u"RegistrationInfo", u"d", u"5"), 0);
  // A new message gets groups of its own.
  ASSERT_EQ(EN_AddLogType(m_handler, u"SECOND"), 0);
  // The search for a group stays within the current message, so e starts a second RegistrationInfo
  // group.
  EXPECT_EQ(EN_AddRegistrationInfo(m_handler, u"e", u"6"), 0);
  EXPECT_EQ(checkedText(),
            std::string(kDeclaration) + "<Document" + kRootAttributes +
                "><MSG Type=\"EN_CMD_REGISTER_REQUEST\"><Group Type=\"RegistrationInfo\">"
                "<P Name=\"a\" Value=\"1\"/><P Name=\"b\" Value=\"3\"/>"
                "<P Name=\"d\" Value=\"5\"/></Group>"
                "<Group Type=\"ScanEngineInfo\"><P LastUpdateTime=\"t\" Name=\"E\" Value=\"2\"/>"
                "</Group><Group Type=\"PrivateAttribute\"><P Name=\"\" Value=\"\"/></Group>"
                "<Group Type=\"EI_KZDQ1X_WebUI\"><P Name=\"c\" Value=\"4\"/></Group></MSG>"
                "<MSG Type=\"SECOND\"><Group Type=\"RegistrationInfo\">"
                "<P Name=\"e\" Value=\"6\"/></Group></MSG></Document>");
}

TEST_F(MessageDocumentTest, ValuesAreEscapedAndReadBackWhole) {
  // Besides the markup characters it holds characters that take two, three and four bytes in
  // UTF-8, the last of them a surrogate pair in UTF-16.
  const char16_t* value = u"a&b<c\"d>e'f \u00e9\u4e2d\U0001F600 g";
  ASSERT_EQ(EN_AddLogType(m_handler, u"T"), 0);
  ASSERT_EQ(EN_AddLogParameter(m_handler, u"N", value), 0);
  const std::string text = checkedText();
  // Only &, < and the double quote are replaced. The > and the apostrophe may stand as they are in
  // a double-quoted attribute.
  EXPECT_NE(text.find("Value=\"a&amp;b&lt;c&quot;d>e'f \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80 g\""),
            std::string::npos)
      << text;
  // Reads the value with a separate parser, which shows that the escapes decode to the original
  // text.
  EXPECT_EQ(testpeers::etreeValue(m_root.path(), text,
                                  "    return root.find('MSG/P').get('Value')"),
            "a&b<c\"d>e'f \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80 g");
}

// Texts from scan servers may hold UTF-16 halves without their partner (a cut or damaged name):
// each is written as U+FFFD and the rest of the text stays, wherever the half stands.
TEST_F(MessageDocumentTest, UnpairedSurrogateHalvesBecomeReplacementCharacters) {
  ASSERT_EQ(EN_AddLogType(m_handler, u"T"), 0);
  // A half at the end, one at the start, two halves apart, and a valid pair followed by a lone
  // half. Literals are split before b and c because a hex escape would otherwise take those
  // letters as further digits.
  const struct {
    std::u16string value;
    const char* expected;
  } cases[] = {
      {u"end\xD800", "end\xEF\xBF\xBD"},
      {u"\xDC00start", "\xEF\xBF\xBDstart"},
      {u"a\xD83D" u"b\xDE00" u"c", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c"},
      {u"\xD83D\xDE00\xD83D", "\xF0\x9F\x98\x80\xEF\xBF\xBD"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Names the parameters N0 to N3 so each result can be found by itself. One digit is added,
    // which holds for up to ten cases.
    const std::u16string name = u"N" + std::u16string(1, static_cast<char16_t>(u'0' + i));
    ASSERT_EQ(EN_AddLogParameter(m_handler, name.c_str(), cases[i].value.c_str()), 0);
  }
  const std::string text = checkedText();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_NE(text.find("Name=\"N" + std::to_string(i) + "\" Value=\"" + cases[i].expected + "\""),
              std::string::npos)
        << i << ": " << text;
  }
}

TEST_F(MessageDocumentTest, TheTextIsSerialisedOncePerRetrieval) {
  ASSERT_EQ(EN_AddLogType(m_handler, u"T"), 0);
  // The size call is what makes and keeps the text. The refused retrieval after it must not
  // discard that text.
  const int length = EN_GetMessageSize(m_handler);
  std::vector<char> small(static_cast<std::size_t>(length));
  EXPECT_EQ(EN_RetrieveMessage(m_handler, small.data(), length - 1), -1009);
  // Added after the text was kept: the retry still gives the kept text.
  ASSERT_EQ(EN_AddLogParameter(m_handler, u"late", u"1"), 0);
  std::vector<char> buffer(static_cast<std::size_t>(length) + 100);
  EXPECT_EQ(EN_RetrieveMessage(m_handler, buffer.data(), length + 99), length);
  EXPECT_EQ(std::string(buffer.data()).find("late"), std::string::npos);
  // The next retrieval serialises again, and the document is unchanged by being taken.
  const int longer = EN_RetrieveMessage(m_handler, buffer.data(), length + 99);
  EXPECT_GT(longer, length);
  EXPECT_NE(std::string(buffer.data()).find("<P Name=\"late\" Value=\"1\"/>"), std::string::npos);
  // The same length again shows that taking the text neither empties nor changes the document.
  EXPECT_EQ(EN_RetrieveMessage(m_handler, buffer.data(), length + 99), longer);
}

TEST(MessageDocumentHandlers, UnknownProductsAndNullGuidsAreRefusedAndLogged) {
  testing::TempHostRoot root;
  // Logging is directed to a file here because a refused creation returns only null; the reason
  // for the test is the line it leaves.
  EN_Logger_setLogFile((root.path() / "debug.log").c_str());
  EXPECT_EQ(EN_CreateHandlerWithGuid(53, nullptr), nullptr);
  EXPECT_EQ(EN_CreateHandlerWithGuid(999999, kGuid), nullptr);
  EN_Logger_setLogFile(nullptr);
  std::ifstream in(root.path() / "debug.log");
  const std::string log(std::istreambuf_iterator<char>(in), {});
  std::size_t lines = 0;
  // Moving on by one character after each hit finds the next line and ends the loop. Both refusals
  // must have logged, so two are expected.
  for (std::size_t at = 0; (at = log.find("[Cann't create the log handle]pHandler=", at)) !=
                           std::string::npos;
       ++at) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u) << log;
}

TEST(MessageDocumentHandlers, TheEntityGuidIsReadAtEachCreation) {
  testing::TempHostRoot root;
  EntUtilLocks& locks = entUtilLocks();
  const mgmt::BQX_Handle saved = locks.token;
  // Without the library's token, creation returns null. The token is shared by the whole process,
  // so it is put back before anything else runs.
  locks.token = nullptr;  // before the library's start
  EXPECT_EQ(EN_CreateHandler(53), nullptr);
  locks.token = saved;

  const auto file = root.path() / "Entity.cfg";
  std::ofstream(file) << "DM_Activate=x\nENTITY_guid=11111111AAAA-BBBBBBBB-CCCC-DDDD-EEEE\n";
  ASSERT_EQ(mgmt::EN_openConfigFile(file.c_str()), 0);
  ASSERT_EQ(EN_Internal_Initial(), 0);
  // Takes over the handler and frees it once its text is copied, then reads SrcID from that text.
  // A failed lookup gives an empty string, which no expected GUID equals.
  const auto sourceOf = [](EN_LogHandler* handler) {
    std::u16string source(64, u'\0');
    std::uint32_t length = 64;
    const std::string text = textOf(handler);
    EN_FreeHandler(handler);
    if (EN_Get_Msg_AttW(text.c_str(), u"SrcID", source.data(), &length) != 0) return std::string();
    // Each UTF-16 unit is narrowed to one char, which suffices because the GUIDs used here are
    // plain ASCII.
    return std::string(source.begin(), source.begin() + std::char_traits<char16_t>::length(
                                                               source.c_str()));
  };
  EXPECT_EQ(sourceOf(EN_CreateHandler(53)), "11111111AAAA-BBBBBBBB-CCCC-DDDD-EEEE");
  // Changed in the open configuration without another initialisation, so the second handler proves
  // that the GUID is not kept from the first.
  ASSERT_EQ(mgmt::EN_setConfigData("ENTITY_guid", "22222222AAAA-BBBBBBBB-CCCC-DDDD-EEEE"), 0);
  EXPECT_EQ(sourceOf(EN_CreateHandler(53)), "22222222AAAA-BBBBBBBB-CCCC-DDDD-EEEE");
  mgmt::EN_closeConfigFile();
  // The configuration is closed before the file is replaced. Without an ENTITY_guid entry,
  // creation returns null even though the library has been started.
  std::ofstream(file) << "DM_Activate=x\n";
  ASSERT_EQ(mgmt::EN_openConfigFile(file.c_str()), 0);
  EXPECT_EQ(EN_CreateHandler(53), nullptr);
  mgmt::EN_closeConfigFile();
}

TEST(MessageDocumentHandlers, DomAndTemplateFormsCarryTheSameContent) {
  testing::TempHostRoot root;
  EN_LogHandler* handler = EN_CreateHandlerWithGuid(53, kGuid);
  ASSERT_EQ(EN_AddLogType(handler, u"SC_LOG_EVENT_REQUEST"), 0);
  ASSERT_EQ(EN_AddLogParameter(handler, u"ELF_Description", u"a<b & \"c\" 'd' >"), 0);
  const std::string dom = textOf(handler);
  EN_FreeHandler(handler);
  // Differs from the handler's text in quotes, attribute order, line breaks and the extra escapes
  // &apos; and &gt;. None of these changes the content, so both must have the same canonical form.
  const std::string templateForm =
      "<?xml version='1.0' encoding='UTF-8'?>\n"
      "<Document SrcType='SLF_PRODUCT_VIGILOR_NETAPP' SrcID='0123456789AB-CDEF0123-4567-89AB-CDEF'"
      " DstType='SLF_PRODUCT_KZDQ' DstID='000000000000-00000000-0000-0000-0000' Version='2.0'>\n"
      "<MSG Type='SC_LOG_EVENT_REQUEST'>\n"
      "<P Name='ELF_Description' Value='a&lt;b &amp; &quot;c&quot; &apos;d&apos; &gt;'/>\n"
      "</MSG>\n</Document>\n";
  EXPECT_EQ(testpeers::canonicalForm(root.path(), dom),
            testpeers::canonicalForm(root.path(), templateForm));
}

}  // namespace
}  // namespace vg::agent
