// EntUtil against a management server through a running router: the agent entity registered,
// logged on and unregistered through libBQX_Entity, each log kind sent and its reply checked,
// account and domain entities registered, status reports, and the server's failures worded in
// Entity.cfg. The test management server (bqx_sdk_peer ms) answers per script and records every
// body; entutil_server_check.py decodes them with struct and has xmllint check each document.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/crypt_text.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/bqxcommon/bqx_common.h"
#include "mgmt/bqxentity/bqx_entity.h"
#include "mgmt/sdk/ent_conf.h"
#include "testing/run_program.h"
#include "tests/integration/bqx_fixture.h"

namespace vg::mgmt {
namespace {

using namespace vg::agent;

// Each GUID holds 32 hex digits and four hyphens. This dashed form is what the EN_ calls take and
// what the decoded log lines show, while reply scripts and the guid= fields use the digits alone,
// so the tests convert with plainGuid.
constexpr const char* kAgentGuid = "0A0B0C0D0E0F-11223344-5566-7788-99AA";
constexpr const char* kAccountGuid = "1A0B0C0D0E0F-11223344-5566-7788-0001";
constexpr const char* kDomainGuid = "1A0B0C0D0E0F-11223344-5566-7788-0002";
constexpr const char* kLogin = "dm-login-7Q";
// The markup characters would break an XML document if written raw, so finding this exact text in
// the decoded registration shows that it was escaped and restored.
constexpr const char* kPassword = "pw<&>Secret9";
constexpr const char* kCertificate = "CERT-77f1c0de";
constexpr int kNetApp = 53;
constexpr int kEnglishUs = 0x656E0348;

// Drops the hyphens and keeps case and order: the 36 characters of kAgentGuid become
// 0A0B0C0D0E0F112233445566778899AA, which is 32.
std::string plainGuid(const char* text) {
  std::string hex = text;
  hex.erase(std::remove(hex.begin(), hex.end(), '-'), hex.end());
  return hex;
}

// Gives each test an open Entity.cfg with a known login and agent GUID, a debug log at full
// detail, an initialised library and a token already fetched. Tests then set replies with
// script(), call the library, and read back either Entity.cfg through entityValue or the server's
// record through received.
struct EntUtilManagementTest : ManagementServerTest {
  fs::path config = root.path() / "Entity.cfg";
  fs::path debugLog = root.path() / "agent-debug.log";

  void SetUp() override {
    // A fatal failure inside the base SetUp only returns from that function; the wrapper makes
    // this one stop as well.
    ASSERT_NO_FATAL_FAILURE(ManagementServerTest::SetUp());
    char login[256] = {};
    // The login goes into the file encrypted, yet the register lines are expected to show kLogin
    // in the clear, so the library has to decrypt it on the way.
    ASSERT_GT(common::EncryptSaltedString(kLogin, login, sizeof login), 0);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before EN_openConfigFile reads it.
    std::ofstream(config) << "DM_Activate=" << login << "\nENTITY_guid=" << kAgentGuid
                          << "\nENTITY_version=5.80\nENTITY_build=0042\n";
    ASSERT_EQ(EN_openConfigFile(config.c_str()), 0);
    EN_Logger_setLogFile(debugLog.c_str());
    EN_Logger_setLogLevel(kLogDebug);
    ASSERT_EQ(EN_Internal_Initial(), 0);
    // Comes last because the token is recorded in the open Entity.cfg, and the sends in the tests
    // go out with that token.
    ASSERT_EQ(EntUtil_queryNVOV(), 0) << log("BQX_info.log");
  }
  // Runs even when SetUp stopped early. The logs are printed first, while the files under root
  // still exist, and the library is shut down before its log and configuration are closed.
  void TearDown() override {
    if (HasFailure())
      std::printf("--- agent debug log ---\n%s--- router info log ---\n%s",
                  readFile(debugLog).c_str(), log("BQX_info.log").c_str());
    EN_Internal_Deinitial();
    EN_Logger_setLogFile(nullptr);
    EN_closeConfigFile();
    ManagementServerTest::TearDown();
  }
  // The "<missing>" marker keeps an absent key apart from one stored empty; the tests need both,
  // since EN_reg_result is expected to be "" after success.
  std::string entityValue(const char* key) {
    char value[4097];
    int size = sizeof value;
    return EN_copyConfigData(key, value, &size) == 0 ? value : "<missing>";
  }
  // What the management server received, decoded and checked; one line per request.
  std::vector<std::string> received() {
    const auto run = testing::runProgram("/usr/bin/python3",
                                         {VG_ENTUTIL_SERVER_CHECK, serverFile.string() + ".log"});
    // EXPECT is used because the ASSERT macros cannot return from a function that yields a value;
    // the lines are handed back even if the checker fails.
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    return testing::outputLines(run.out);
  }
  // rfind with position 0 matches only at the start of a line, so the prefix "register " does not
  // also count "unregister " lines.
  static std::size_t count(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(),
                      [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
  }
};

// Engine callback whose counter lives with the caller. Starting from 5 it returns 1 four times and
// then 0, so a caller that stops at 0 has added five engines.
int addEngines(EN_LogHandler* handler, void* user) {
  int& left = *static_cast<int*>(user);
  EN_AddEngineInfo(handler, u"ET_QORBE32_NT_I386", u"9.1", u"2026-12-01");
  return --left > 0 ? 1 : 0;
}

// Replies are scripted first, then every library call runs, and only at the end is the server's
// record decoded and compared. The order of the calls therefore matters: expectedStart and
// statuses list the requests in the order they are made here.
TEST_F(EntUtilManagementTest, AgentEntityLivesItsWholeLifeThroughTheRouter) {
  const std::string guid = plainGuid(kAgentGuid);
  ASSERT_EQ(guid.size(), 32u);
  // Each entry pairs a request number with the reply number and the reply's fields, and serves
  // every request of that number: the single 220 entry gives the agent and both sub-entities the
  // same certificate. The 1503 reply carries 5 instead of 0, and the 1501 in the 224 reply must
  // turn up in the debug log as the first emergency message.
  script({"220 221 i:0 u:2 x:6869 s:" + std::string(kCertificate),
          "224 225 i:0 h:1 u:30 h:0 h:0 h:0 h:0 h:0 h:0 h:65001 h:1 h:1501 h:65002 h:0",
          "1701 1702 " + logReply("MU_LOG_STATUS_REPLY", "0") + " l:3",
          "1501 1502 " + logReply("MU_LOG_EVENT_REPLY", "0") + " l:5",
          "1703 1704 " + logReply("MU_LOG_VIRUS_REPLY", "0") + " l:3",
          "1503 1504 " + logReply("MU_LOG_EVENT_TRACKING_ID_REPLY", "5") + " l:5",
          "1705 1706 " + logReply("MU_LOG_SECURITY_REPLY", "0") + " l:3",
          "1707 1708 " + logReply("MU_LOG_WEB_SECURITY_REPLY", "0") + " l:3",
          "667 668 i:0 i:1 x:" + plainGuid(kAccountGuid) + " i:0"});

  const int registered =
      EN_registerEntity("https://filer1:8443/console?a=1&b=2", "admin", kPassword, "1.0<b>",
                        kNetApp, "6.0", kEnglishUs, "2026-12-01 10:00:00");
  // Registered and logged on; the result is the router's answer to heartbeat mode 1 (-1 from a
  // router that does not keep heartbeat modes).
  unsigned char guidBytes[16];
  // Two hex digits make one byte: i = 0 reads "0A" as 10 and i = 15 reads "AA" as 170. The size
  // check above keeps substr within the string.
  for (int i = 0; i < 16; ++i)
    guidBytes[i] = static_cast<unsigned char>(std::stoul(guid.substr(2 * i, 2), nullptr, 16));
  std::int32_t heartbeat = -1;
  ASSERT_EQ(MR_EN_setHeartbeatMode(guidBytes, 1, 0, &heartbeat), 0);
  ASSERT_EQ(registered, heartbeat);
  // The certificate must be stored whichever heartbeat answer the router gave; only the wording in
  // EN_reg_result depends on it.
  EXPECT_EQ(entityValue("ENTITY_certificate"), kCertificate);
  EXPECT_EQ(entityValue("EN_reg_result"), heartbeat == 0 ? "" : "Server registration error");
  EXPECT_NE(entityValue("ENTITY_last_registration_time"), "<missing>");

  // Each log kind, through the server's token.
  EN_LogHandler* handler = EN_CreateHandler(kNetApp);
  ASSERT_NE(handler, nullptr);
  // Passed by address to addEngines as its countdown, so it has to stay alive until the generate
  // call returns.
  int engines = 5;
  ASSERT_EQ(
      EN_generateStatusLogEX(handler, u"filer1", u"6.0", 8, kEnglishUs, u"now", -8, 0, 1, u"1.2", 0,
                             0, u"then", u"Linux", u"6.1", u"", -1, -1, u"127.0.0.1", u"", u"corp",
                             12, u"start", u"reg", u"pat", 3, nullptr, addEngines, &engines),
      0);
  EXPECT_EQ(EN_sendStatusLogWithHandle(handler), 0);
  EN_FreeHandler(handler);
  // Pairs a generator with its sender. The members are plain function pointers, to which a lambda
  // converts only if it captures nothing, so each lambda takes the handler as its argument.
  struct Kind {
    int (*send)(EN_LogHandler*);
    int (*generate)(EN_LogHandler*);
  };
  const Kind kinds[] = {
      {EN_sendEventLogWithHandle,
       [](EN_LogHandler* h) {
         return EN_generateEventLogEX(h, u"filer1", u"6.0", 8, kEnglishUs, u"now", -8, 0, 1, 0,
                                      u"R", 0, 255, u"disk", nullptr, nullptr);
       }},
      {EN_sendVirusLogWithHandle,
       [](EN_LogHandler* h) {
         return EN_generateVirusLogEX(h, u"filer1", u"6.0", 8, kEnglishUs, u"now", -8, 0, 4, 1,
                                      nullptr, 0, 11, 1, u"EICAR", 0, 2, 21, 0, 0, u"a.com",
                                      u"/vol/a.com", nullptr, u"10.0.0.1", u"/vol", 0, nullptr,
                                      nullptr, nullptr, nullptr);
       }},
      {EN_sendEventTrackingLogWithHandle,
       [](EN_LogHandler* h) {
         return EN_generateEventTrackingLogEX(h, u"filer1", u"6.0", 8, kEnglishUs, u"now", -8, 0, 1,
                                              0, u"R", 0, 1, u"", u"T-1", u"orig", u"CTS_Success",
                                              nullptr, nullptr);
       }},
      {EN_sendSecurityLogWithHandle,
       [](EN_LogHandler* h) {
         return EN_generateSecurityLogEX(h, u"filer1", u"6.0", 8, kEnglishUs, u"now", -8, 0, 1, 0,
                                         u"R", 0, 2, 21, 1, u"f", u"s", u"r", u"subj", u"/q", u"qe",
                                         u"p", u"pc", 1, u"fn", u"fc", u"v", u"smtp", 12, u"m-1",
                                         u"qa", nullptr, nullptr);
       }},
      {EN_sendWebSecurityLogWithHandle,
       [](EN_LogHandler* h) {
         return EN_generateWebSecurityLogEX(h, u"2", u"filer1", u"6.0", 8, kEnglishUs, u"now", -8,
                                            0, 1, 0, u"R", 0, u"SYM", u"desc", u"B-1", u"http://x/",
                                            u"10.0.0.2", u"f.exe", 1, u"rule", nullptr, nullptr);
       }},
  };
  // Every log gets a fresh handler, freed after sending. The array order gives the 1501, 1703,
  // 1503, 1705, 1707 sequence in expectedStart. The tracking log still has to return 0 although
  // its reply carries 5: that code is only logged, not returned.
  for (const Kind& kind : kinds) {
    handler = EN_CreateHandler(kNetApp);
    ASSERT_EQ(kind.generate(handler), 0);
    EXPECT_EQ(kind.send(handler), 0);
    EN_FreeHandler(handler);
  }

  // Sub-entities under the agent's entity, with the documents the plug-in builds.
  struct Sub {
    const char* guidText;
    const char* name;
    int (*registerSub)(const char*, const char*, char**, const char*, const char*, EN_LogHandler*);
  };
  for (const Sub& sub : {Sub{kAccountGuid, "account one", EN_registerAccountEntity},
                         Sub{kDomainGuid, "domain one", EN_registerDomainEntity}}) {
    const auto& [guidText, name, registerSub] = sub;
    handler = EN_CreateHandlerWithGuid(kNetApp, guidText);
    ASSERT_EQ(EN_generateRegMsgEX(handler, u"SC_ENTITY_REG_NVS_REQUEST", u"6.0", u"1.0", kEnglishUs,
                                  u"2026-12-01", u"", u"https://filer1/", u"admin", u"sub-Secret5",
                                  nullptr, nullptr),
              0);
    // The library allocates the certificate and the caller releases it with EN_KHV_Free. The null
    // argument after the name leaves the language out, and the server is still expected to see
    // language=en_US.
    char* certificate = nullptr;
    EXPECT_EQ(registerSub(kAgentGuid, guidText, &certificate, name, nullptr, handler), 0);
    ASSERT_NE(certificate, nullptr);
    EXPECT_STREQ(certificate, kCertificate);
    EN_KHV_Free(certificate);
    EN_FreeHandler(handler);
  }
  // These five calls produce the five entries of statuses in turn. A logon is reported as status
  // 100 and a logoff as 101, and giving an icon name changes the mask from 0x4000 to 0xc000,
  // adding the bit 0x8000.
  EXPECT_EQ(EN_logonAccountEntity(kAccountGuid), 0);
  EXPECT_EQ(EN_logonAccountEntityWithIconName(kAccountGuid, "disk.ico"), 0);
  EXPECT_EQ(EN_EntityStatusUpdate(kAgentGuid, 100), 0);
  EXPECT_EQ(EN_logoffAccountEntity(kAccountGuid), 0);
  EXPECT_EQ(EN_EntityStatusUpdate(kAgentGuid, 101), 0);
  EXPECT_EQ(EN_unregisterAccountEntity(kAccountGuid, nullptr), 0);
  EXPECT_EQ(EN_unregisterDomainEntity(kDomainGuid, nullptr), 0);
  EXPECT_EQ(EN_unregisterEntity(), 0);

  const std::vector<std::string> all = received();
  // Exactly one 224 is expected because the account logons travel as status reports instead.
  EXPECT_EQ(count(all, "other 224"), 1u);  // the logon
  std::vector<std::string> lines;  // the router's own requests (its host's registration) aside
  std::copy_if(all.begin(), all.end(), std::back_inserter(lines),
               [](const std::string& line) { return line.rfind("other ", 0) != 0; });
  // Type 1 with an all-zero parent marks the agent as the top entity; the account and domain
  // follow as types 2 and 3 with the agent as parent. The versions are those passed to
  // EN_registerEntity, not the 5.80 written in Entity.cfg.
  const std::vector<std::string> expectedStart = {
      "register login=" + std::string(kLogin) +
          " SLF_PRODUCT_KZDQ SLF_PRODUCT_VIGILOR_NETAPP guid=" + guid +
          " type=1 parent=00000000000000000000000000000000 name=SLF_PRODUCT_VIGILOR_NETAPP"
          " versions=6.0/1.0<b> language=en_US msg=SC_ENTITY_REG_NVS_REQUEST "
          "EI_ProductVersion=6.0,EI_ProductLanguage=SLF_LANGUAGE_ENGLISH_US,"
          "EI_SetupTime=2026-12-01 10:00:00,EI_MenuVersion=1.0<b>,"
          "EI_KZDQ1X_ConfigurationURL=https://filer1:8443/console?a=1&b=2,EI_KZDQ1X_AuthID=admin,"
          "EI_KZDQ1X_AuthPassword=" +
          std::string(kPassword),
      "log 1701 SLF_PRODUCT_VIGILOR_NETAPP " + std::string(kAgentGuid) + " SC_LOG_STATUS_REQUEST",
      "log 1501 SLF_PRODUCT_VIGILOR_NETAPP " + std::string(kAgentGuid) + " SC_LOG_EVENT_REQUEST",
      "log 1703 SLF_PRODUCT_VIGILOR_NETAPP " + std::string(kAgentGuid) + " SC_LOG_VIRUS_REQUEST",
      "log 1503 SLF_PRODUCT_VIGILOR_NETAPP " + std::string(kAgentGuid) +
          " SC_LOG_EVENT_TRACKING_ID_REQUEST",
      "log 1705 SLF_PRODUCT_VIGILOR_NETAPP " + std::string(kAgentGuid) + " SC_LOG_SECURITY_REQUEST",
      "log 1707 SLF_PRODUCT_VIGILOR_NETAPP " + std::string(kAgentGuid) +
          " SC_LOG_WEB_SECURITY_REQUEST"};
  // Must be fatal, since the range built next would run past the end of a shorter vector.
  ASSERT_GE(lines.size(), expectedStart.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expectedStart.size()),
            expectedStart);
  const std::string subRegistration = "register login=" + std::string(kLogin) +
                                      " SLF_PRODUCT_KZDQ SLF_PRODUCT_VIGILOR_NETAPP guid=";
  // Only the start of the line is matched, so the sub-entity's document is left out of the
  // comparison. The version shown is the agent's 1.0<b>, not the 1.0 given to the document
  // generator.
  EXPECT_EQ(count(lines, subRegistration + plainGuid(kAccountGuid) + " type=2 parent=" + guid +
                             " name=account one versions=6.0/1.0<b> language=en_US"),
            1u);
  EXPECT_EQ(count(lines, subRegistration + plainGuid(kDomainGuid) + " type=3 parent=" + guid +
                             " name=domain one versions=6.0/1.0<b> language=en_US"),
            1u);
  const std::vector<std::string> statuses = {
      "status mask=0x4000 guid=" + plainGuid(kAccountGuid) + " status=100",
      "status mask=0xc000 guid=" + plainGuid(kAccountGuid) + " status=100 icon=disk.ico",
      "status mask=0x4000 guid=" + guid + " status=100",
      "status mask=0x4000 guid=" + plainGuid(kAccountGuid) + " status=101",
      "status mask=0x4000 guid=" + guid + " status=101"};
  std::vector<std::string> seen;
  for (const std::string& line : lines)
    if (line.rfind("status ", 0) == 0) seen.push_back(line);
  EXPECT_EQ(seen, statuses);
  // One unregister call puts two requests on the wire for its entity, hence the count of 2.
  for (const char* unregistered : {kAccountGuid, kDomainGuid, kAgentGuid})
    EXPECT_EQ(count(lines, "unregister login=" + std::string(kLogin) +
                               " SLF_PRODUCT_KZDQ guid=" + plainGuid(unregistered) +
                               " src=" + unregistered + " msg=DM_ENTITY_UNREG_REQUEST"),
              2u)
        << unregistered;

  // The reply checks were logged; the secrets never were.
  const std::string debug = readFile(debugLog);
  EXPECT_NE(debug.find("server send error code [5]"), std::string::npos);
  EXPECT_EQ(debug.find("return message security level error"), std::string::npos);
  EXPECT_NE(debug.find("ui2EmergencyMsgList[0]=1501"), std::string::npos);
  // The password is searched by its tail, which has no markup characters, so an escaped copy in
  // the log would be found too.
  for (const char* secret : {kLogin, "Secret9", "Secret5", kCertificate})
    EXPECT_EQ(debug.find(secret), std::string::npos) << secret;
}

// With -299 as the answer to every 220, the retry fails as well, so the code comes back to the
// caller after two register requests. The four unregister requests amount to two rounds at two
// requests each.
TEST_F(EntUtilManagementTest, ForgottenEntityIsUnregisteredAndRegisteredOnceMore) {
  script({"220 221 i:-299 u:2 x:6869"});
  EXPECT_EQ(EN_registerEntity("u", "admin", "pw", "1.0", kNetApp, "6.0", kEnglishUs, "t"), -299);
  const std::vector<std::string> lines = received();
  EXPECT_EQ(count(lines, "register "), 2u);
  EXPECT_EQ(count(lines, "unregister "), 4u);
  // The Entity.cfg written by SetUp holds no message keys, so this wording is the library's own.
  EXPECT_EQ(entityValue("EN_reg_result"), "can't find agent guid of this entity");
  EXPECT_EQ(entityValue("ENTITY_certificate"), "<missing>");

  // A server refusal, worded by Entity.cfg.
  ASSERT_EQ(EN_setConfigData("MSG_DM_ERR_NO_PRIVILEGE", "Ask the console administrator"), 0);
  script({"220 221 i:-526 u:2 x:6869"});
  EXPECT_EQ(EN_registerEntity("u", "admin", "pw", "1.0", kNetApp, "6.0", kEnglishUs, "t"), -526);
  EXPECT_EQ(entityValue("EN_reg_result"), "Ask the console administrator");

  // A sub-entity the server no longer knows: its code, and no wording.
  EN_LogHandler* handler = EN_CreateHandlerWithGuid(kNetApp, kAccountGuid);
  EN_generateRegMsgEX(handler, u"SC_ENTITY_REG_NVS_REQUEST", u"6.0", u"1.0", kEnglishUs, u"", u"",
                      u"", u"", u"", nullptr, nullptr);
  script({"220 221 i:-299 u:2 x:6869"});
  char* certificate = nullptr;
  EXPECT_EQ(EN_registerAccountEntity(kAgentGuid, kAccountGuid, &certificate, "a", "de_DE", handler),
            -299);
  EN_KHV_Free(certificate);
  EN_FreeHandler(handler);
  // The empty value also shows that the administrator text left by the -526 refusal has been
  // cleared.
  EXPECT_EQ(entityValue("EN_reg_result"), "");
}

TEST_F(EntUtilManagementTest, StatusReplyOfAnotherTypeOrListingTwoEntities) {
  // The reply has an overall code of 0, then two entities with codes 0 and -7. Expecting -7 shows
  // that a failure in the second entry is not hidden by the zeros before it.
  script({"667 668 i:0 i:2 x:" + plainGuid(kAccountGuid) + " i:0 x:" + plainGuid(kDomainGuid) +
          " i:-7"});
  EXPECT_EQ(EN_logonAccountEntity(kAccountGuid), -7);
  // Reply number 669 does not match the 668 expected for request 667, so the call gives -1 even
  // though the body says 0.
  script({"667 669 i:0"});
  EXPECT_EQ(EN_EntityStatusUpdate(kAgentGuid, 100), -1);
  // A negative overall code is returned as it stands, with no entity list following it.
  script({"667 668 i:-3"});
  EXPECT_EQ(EN_logoffAccountEntity(kAccountGuid), -3);
}

}  // namespace
}  // namespace vg::mgmt
