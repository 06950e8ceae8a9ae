// Log sending through the router client (its recording stand-in here: the real router's runs are
// in the integration tests): the request body and the message parameters of each log kind, the
// one retry after a time-out or a delivery failure, the reply checks that are only logged, and
// the reader of reply bodies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mgmt/agent/common/router_client.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/entutil/library_state.h"
#include "mgmt/agent/entutil/message_document.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/sdk/ent_conf.h"
#include "mgmt/sdk/msgbuf.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::agent {
namespace {

// Sends a prepared event document through the router client and checks what was requested, what
// came back and what was logged. Environment variables choose the fake common library and dictate
// its answers; it records its calls as lines of text, which requests() and count() read back. That
// environment has to be set before the shared client is first used, and the record is cleared
// after set-up so that only a test's own calls count. Two further groups need no router: the
// masking of password values and the reader that takes the document out of a reply body.
constexpr const char* kGuid = "0123456789AB-CDEF0123-4567-89AB-CDEF";
constexpr int kNetApp = 53;

// A file that does not exist gives an empty string, so a record just removed reads as no calls at
// all.
std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Takes two digits per byte, so "4a4b" gives "JK"; an odd digit at the end is ignored. Comparing i
// + 1 with the size also keeps an empty string from underflowing.
std::string bytesOfHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Puts another P before ReturnCode, so the reader has to look the value up by name. The arguments
// are inserted without escaping and must not hold markup characters.
std::string replyDocument(const char* type, const char* returnCode) {
  return std::string("<?xml version=\"1.0\"?><Document><MSG Type=\"") + type +
         "\"><P Name=\"Other\" Value=\"1\"/><P Name=\"ReturnCode\" Value=\"" + returnCode +
         "\"/></MSG></Document>";
}

struct Request {
  std::vector<std::string> words;  // token, type, version, priority, security, time-out
  std::string body;
};

// The router client and the environment outlive a test, so SetUp points them at a new directory
// each time and TearDown removes the answers a test has set.
class LogSendingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VG_BQX_COMMON_PATH", (testing::buildBinDir() / "libFakeBqxCommon.so").c_str(), 1);
    ::setenv("VG_STUB_RECORD", record().c_str(), 1);
    ::setenv("VG_FAKE_TOKEN", "server-token", 1);
    // The host ID and Entity.cfg are written and opened before the client is created and queried,
    // both of which must succeed here.
    const auto khv = m_root.path() / "KHV";
    std::filesystem::create_directories(khv);
    ASSERT_EQ(mgmt::KHV_setCfgDir(khv.c_str()), 0);
    ASSERT_EQ(mgmt::KHV_setCfgData("HostID", "own-host:8080"), 0);
    std::ofstream(m_root.path() / "Entity.cfg") << "DM_Activate=x\n";
    ASSERT_EQ(mgmt::EN_openConfigFile((m_root.path() / "Entity.cfg").c_str()), 0);
    ASSERT_NE(sharedRouterClient(), nullptr);
    ASSERT_EQ(EntUtil_queryNVOV(), 0);
    // Set-up makes router calls of its own; removing the record here keeps them out of the request
    // and token counts.
    std::filesystem::remove(record());
    EN_Logger_setLogFile(debugLog().c_str());
    EN_Logger_setLogLevel(kLogDebug);
    EntUtil_setMaxSecurity(5);
    m_handler = EN_CreateHandlerWithGuid(kNetApp, kGuid);
    // Puts one event message into the handler, and the sending tests reuse it whatever kind they
    // send, as the body does not depend on the kind.
    EN_generateEventLogEX(m_handler, u"filer1", u"6.0", 8, 0, u"now", 0, 0, 1, 0, u"R", 0, 1, u"d",
                          nullptr, nullptr);
    // The name marks this as a password; its seven-character value is what the masking test looks
    // for in the debug log.
    EN_AddLogParameter(m_handler, u"AdminPassword", u"hunter2");
  }
  void TearDown() override {
    EN_FreeHandler(m_handler);
    // The log lies in the temporary directory, so logging is detached from it before that
    // directory goes away.
    EN_Logger_setLogFile(nullptr);
    mgmt::EN_closeConfigFile();
    // The environment belongs to the whole process; an answer left here would change the sends of
    // the next test.
    for (const char* name : {"VG_FAKE_TOKEN", "VG_FAKE_REQUEST_RETURN", "VG_FAKE_REPLY_TYPE",
                             "VG_FAKE_REPLY_SECURITY", "VG_FAKE_REPLY_DOCUMENT"})
      ::unsetenv(name);
  }
  std::filesystem::path record() const { return m_root.path() / "router.txt"; }
  std::filesystem::path debugLog() const { return m_root.path() / "debug.log"; }
  std::vector<Request> requests() const {
    std::vector<Request> all;
    std::istringstream lines(readAll(record()));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string call;
      words >> call;
      if (call != "MR_request") continue;
      Request request;
      for (std::string word; words >> word;) request.words.push_back(word);
      // Six words are the parameters alone, and a seventh is the body in hex. It is decoded and
      // then removed, so words holds only the parameters.
      if (request.words.size() == 7) {
        request.body = bytesOfHex(request.words.back());
        request.words.pop_back();
      }
      all.push_back(request);
    }
    return all;
  }
  int count(const std::string& call) const {
    std::istringstream lines(readAll(record()));
    int n = 0;
    // The trailing space makes this match the whole call name and not just a prefix of a longer
    // one. The comparison gives 0 or 1, which is added to the total.
    for (std::string line; std::getline(lines, line);) n += line.rfind(call + " ", 0) == 0;
    return n;
  }
  // Sets the type, security level and document of the answer for the requests that follow, until
  // the next call or TearDown.
  void reply(int type, int security, const std::string& document) {
    ::setenv("VG_FAKE_REPLY_TYPE", std::to_string(type).c_str(), 1);
    ::setenv("VG_FAKE_REPLY_SECURITY", std::to_string(security).c_str(), 1);
    ::setenv("VG_FAKE_REPLY_DOCUMENT", document.c_str(), 1);
  }
  testing::TempHostRoot m_root;
  EN_LogHandler* m_handler = nullptr;
};

TEST_F(LogSendingTest, EachKindSendsItsParametersAndTheBody) {
  struct Kind {
    int (*send)(EN_LogHandler*);
    const char* words;  // type, version, priority, security, time-out
    int replyType;
  };
  // Each reply type is the request type plus one. Event and event tracking logs go at security 5,
  // the other kinds at 3.
  const Kind kinds[] = {{EN_sendStatusLogWithHandle, "1701 1 3 3 300", 1702},
                        {EN_sendEventLogWithHandle, "1501 1 1 5 300", 1502},
                        {EN_sendVirusLogWithHandle, "1703 1 5 3 300", 1704},
                        {EN_sendEventTrackingLogWithHandle, "1503 1 1 5 300", 1504},
                        {EN_sendSecurityLogWithHandle, "1705 1 5 3 300", 1706},
                        {EN_sendWebSecurityLogWithHandle, "1707 1 5 3 300", 1708}};
  const int size = EN_GetMessageSize(m_handler);
  // The extra byte stays on purpose: the body carries the document with its NUL, and so the
  // comparison and the total include it.
  std::string document(static_cast<std::size_t>(size) + 1, '\0');
  EN_RetrieveMessage(m_handler, document.data(), size);
  const std::string product = std::string("SLF_PRODUCT_VIGILOR_NETAPP") + '\0';
  const std::string source = std::string(kGuid) + '\0';
  // The total counts its own four bytes as well. The product name is 26 characters plus NUL and
  // the GUID 36 plus NUL, so it is 4 + 27 + 37 = 68 plus the document with its NUL.
  const std::uint32_t total =
      static_cast<std::uint32_t>(4 + product.size() + source.size() + document.size());
  // Most significant byte first; each cast keeps the low eight bits of the shifted total.
  const std::string length{static_cast<char>(total >> 24), static_cast<char>(total >> 16),
                           static_cast<char>(total >> 8), static_cast<char>(total)};
  for (const Kind& kind : kinds) {
    std::filesystem::remove(record());
    reply(kind.replyType, 5, replyDocument("x", "0"));
    EXPECT_EQ(kind.send(m_handler), 0) << kind.words;
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 1u) << kind.words;
    std::string words;
    // Starts after the token, which is checked on its own, so the joined text has the form of the
    // words in the table.
    for (std::size_t i = 1; i < sent[0].words.size(); ++i)
      words += (i > 1 ? " " : "") + sent[0].words[i];
    EXPECT_EQ(sent[0].words[0], "server-token");
    EXPECT_EQ(words, kind.words);
    EXPECT_EQ(sent[0].body, length + product + source + document) << kind.words;
  }
  std::filesystem::remove(record());
  // The general call takes its parameters from the caller. Type 1801, version 2, priority 4 and
  // security 1 joined together give 1801241.
  EXPECT_EQ(EN_sendLogWithHandle(m_handler, 1801, 2, 4, 1, 1, 1802), 0);
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0].words[1] + requests()[0].words[2] + requests()[0].words[3] +
                requests()[0].words[4],
            "1801241");
}

TEST_F(LogSendingTest, RetriesOnceAfterTimeOutOrDeliveryFailureOnly) {
  struct Case {
    const char* code;
    std::size_t attempts;
  };
  // The first two codes are tried twice, the last two once. The fake fails every attempt, so the
  // caller gets the router's own code after the retry too.
  for (const Case& c : {Case{"-100", 2}, Case{"-127", 2}, Case{"-104", 1}, Case{"-109", 1}}) {
    std::filesystem::remove(record());
    ::setenv("VG_FAKE_REQUEST_RETURN", c.code, 1);
    EXPECT_EQ(EN_sendEventLogWithHandle(m_handler), std::stoi(c.code)) << c.code;
    EXPECT_EQ(requests().size(), c.attempts) << c.code;
    // A fresh token is asked for after each failure that is retried.
    EXPECT_EQ(count("MR_queryToken"), c.attempts == 2 ? 2 : 0) << c.code;
  }
  // Searched once over the whole log after the loop, so it shows that the line was written but not
  // for which code.
  EXPECT_NE(readAll(debugLog()).find("Entity in offhour, cannot send any log out"),
            std::string::npos);
}

TEST_F(LogSendingTest, ReplyChecksAreLoggedAndTheSendStillSucceeds) {
  struct Case {
    int (*send)(EN_LogHandler*);
    int replyType;
    int replyLevel;
    std::string document;
    const char* logged;  // nullptr: no check failure
  };
  // An event reply passes at level 3 as well as 5, while a status reply at 5 is reported. The type
  // is checked twice, in the message parameters and in the document's MSG, with different log
  // lines. The last entry is cut-off XML.
  const Case cases[] = {
      {EN_sendEventLogWithHandle, 1502, 5, replyDocument("MU_LOG_EVENT_REPLY", "5"),
       "server send error code [5]"},
      {EN_sendEventLogWithHandle, 1502, 3, replyDocument("MU_LOG_EVENT_REPLY", "0"), nullptr},
      {EN_sendStatusLogWithHandle, 1702, 3, replyDocument("MU_LOG_STATUS_REPLY", "0"), nullptr},
      {EN_sendStatusLogWithHandle, 1702, 5, replyDocument("MU_LOG_STATUS_REPLY", "0"),
       "return message security level error"},
      {EN_sendStatusLogWithHandle, 1502, 3, replyDocument("MU_LOG_STATUS_REPLY", "0"),
       "return message type error"},
      {EN_sendStatusLogWithHandle, 1702, 3, replyDocument("MU_LOG_EVENT_REPLY", "0"),
       "return message type ["},
      {EN_sendStatusLogWithHandle, 1702, 3, "<Document><MSG", "Parsing reply XML From OV"},
  };
  for (const Case& c : cases) {
    // The log grows through all cases, so only what is added after this point belongs to the
    // current send.
    const std::size_t before = readAll(debugLog()).size();
    reply(c.replyType, c.replyLevel, c.document);
    EXPECT_EQ(c.send(m_handler), 0) << c.document;
    const std::string log = readAll(debugLog()).substr(before);
    for (const char* failure : {"server send error code", "return message security level error",
                                "return message type", "Parsing reply XML"}) {
      // The case's log text must begin with the phrase, so "return message type" covers both type
      // errors but not the security one. As each phrase is tested for every case, the other
      // failures must also be absent.
      const bool expected = c.logged && std::string(c.logged).find(failure) == 0;
      EXPECT_EQ(log.find(failure) != std::string::npos, expected)
          << failure << " for " << c.document << " at " << c.replyLevel;
    }
  }
}

TEST_F(LogSendingTest, RefusalsBeforeAnyRequest) {
  EXPECT_EQ(EN_sendStatusLogWithHandle(nullptr), -1);
  EN_LogHandler* unnamed = EN_CreateHandlerWithGuid(kNetApp, kGuid);
  // Changed after creation, because creating a handler for an unknown product is refused and gives
  // no handler to send with.
  unnamed->m_iProductCode = 4242;
  EXPECT_EQ(EN_sendStatusLogWithHandle(unnamed), -1);
  EN_FreeHandler(unnamed);
  EXPECT_EQ(EN_sendLogEX(kNetApp, nullptr, 1701, 1, 3, 3, 3, 1702), -1);
  // This text parses but its root lacks the source attributes that a handler's document has, and
  // it gets a different code from the null text above.
  EXPECT_EQ(EN_sendLogEX(kNetApp, "<Document><MSG/></Document>", 1701, 1, 3, 3, 3, 1702),
            GLED_ERR_INVALID_OBJECT);
  // The record was emptied in SetUp, so this covers all four refusals together.
  EXPECT_TRUE(requests().empty());
}

TEST_F(LogSendingTest, PasswordValuesNeverReachTheDebugLog) {
  reply(1502, 5, replyDocument("MU_LOG_EVENT_REPLY", "0"));
  ASSERT_EQ(EN_sendEventLogWithHandle(m_handler), 0);
  const std::string log = readAll(debugLog());
  EXPECT_EQ(log.find("hunter2"), std::string::npos);
  // The mask must be present too; without this line the test would also pass if the document were
  // not logged at all.
  EXPECT_NE(log.find("***(len=7)"), std::string::npos);
}

TEST(MaskedDocument, HidesPasswordValuesOnly) {
  // Covers both quote styles and Value standing before Name. The length counts the text as
  // written, so a&amp;b is 7 and not 3.
  EXPECT_EQ(maskedDocument("<P Name='EI_KZDQ1X_AuthPassword' Value='a&amp;b'/>"
                           "<P Name=\"User\" Value=\"u\"/><P Value=\"pw\" Name=\"Password\"/>"),
            "<P Name='EI_KZDQ1X_AuthPassword' Value='***(len=7)'/>"
            "<P Name=\"User\" Value=\"u\"/><P Value=\"***(len=2)\" Name=\"Password\"/>");
  // A tag cut short and an empty text come back unchanged.
  EXPECT_EQ(maskedDocument("<P Name='Password'"), "<P Name='Password'");
  EXPECT_EQ(maskedDocument(""), "");
}

// A log reply body: total, product type, source ID and document, each text with its NUL.
mgmt::KHV_MsgbufDesc* replyBody(const std::string& product, const std::string& source,
                                const std::string& document) {
  mgmt::KHV_MsgbufDesc* body = nullptr;
  mgmt::KHV_allocMsgbuf(&body, 0);
  // The 7 is the four bytes of the total itself plus one NUL for each of the three texts.
  // "SLF_PRODUCT_KZDQ" and "server" therefore give 7 + 16 + 6 = 29 plus the document's length.
  mgmt::KHV_putBufUint4(
      static_cast<std::uint32_t>(7 + product.size() + source.size() + document.size()), body);
  mgmt::KHV_putBufString(product.c_str(), body);
  mgmt::KHV_putBufString(source.c_str(), body);
  mgmt::KHV_putBufString(document.c_str(), body);
  // Brings the descriptor back to the start, so that the reader begins with the total. The caller
  // frees the body.
  mgmt::KHV_resetMsgbufDesc(body);
  return body;
}

TEST(RemoveXmlHeader, CopiesOnlyWhatFitsItsFields) {
  struct Case {
    std::string product, source, document;
    int result;
  };
  const std::string document = replyDocument("MU_LOG_EVENT_REPLY", "0");
  // Pairs of lengths on each side of a limit: 79 characters fit a product or source field and 80
  // do not, 40959 fit the document and 40960 do not, as the NUL needs a place as well.
  const Case cases[] = {{"SLF_PRODUCT_KZDQ", "server", document, 0},
                        {std::string(79, 'p'), std::string(79, 's'), document, 0},
                        {std::string(80, 'p'), "server", document, -1},
                        {"SLF_PRODUCT_KZDQ", std::string(200, 's'), document, -1},
                        {"SLF_PRODUCT_KZDQ", "server", std::string(40959, 'd'), 0},
                        {"SLF_PRODUCT_KZDQ", "server", std::string(40960, 'd'), -1}};
  // One buffer serves all cases, first filled with x. A refused body must leave an empty string,
  // so neither the filling nor the document of an earlier case may show through.
  std::string out(kReplyTextSize, 'x');
  for (const Case& c : cases) {
    mgmt::KHV_MsgbufDesc* body = replyBody(c.product, c.source, c.document);
    EXPECT_EQ(EN_removeXMLHeader(out.data(), body), c.result)
        << c.product.size() << " " << c.source.size();
    EXPECT_EQ(std::string(out.c_str()), c.result == 0 ? c.document : "");
    mgmt::KHV_freeMsgbuf(body);
  }
  // A body cut short: the read's failure.
  mgmt::KHV_MsgbufDesc* cut = nullptr;
  // Announces nine bytes but holds six, and the text "ab" has no NUL, so the first string cannot
  // be read to its end.
  unsigned char bytes[] = {0, 0, 0, 9, 'a', 'b'};
  ASSERT_EQ(mgmt::KHV_attachMsgbufDesc(&cut, bytes, sizeof bytes), 0);
  EXPECT_LT(EN_removeXMLHeader(out.data(), cut), 0);
  void* address = nullptr;
  std::uint32_t size = 0;
  // The descriptor was attached to a local array, so it is detached and not freed with the bytes.
  mgmt::KHV_detachMsgbufDesc(cut, &address, &size);
}

}  // namespace
}  // namespace vg::agent
