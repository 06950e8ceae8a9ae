// The plug-in's entities report command results to a management server through a running
// router: the event-tracking log of each base answer arrives with its fields, and xmllint accepts
// every document.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/crypt_text.h"
#include "mgmt/agent/entproduct/ov_entity.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/sdk/ent_conf.h"
#include "testing/run_program.h"
#include "tests/integration/bqx_fixture.h"

namespace vg::mgmt {
namespace {

using namespace vg::agent;

// Drives one domain entity through three command results and checks what the management server
// received. The fixture writes a configuration file, opens it, starts the agent library and
// connects it before the test sends anything. The test scripts the server's replies, sends the
// results, then reads the server's log back from disk. Documents come back in arrival order, so
// each index matches the call that produced it.
constexpr const char* kAgentGuid = "0A0B0C0D0E0F-11223344-5566-7788-99AA";
constexpr const char* kDomainGuid = "1A0B0C0D0E0F-11223344-5566-7788-0002";

struct EntProductTrackingLogTest : ManagementServerTest {
  fs::path config = root.path() / "Entity.cfg";

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ManagementServerTest::SetUp());
    // The stored login must be encrypted, so it is built before the configuration text.
    char login[256] = {};
    ASSERT_GT(common::EncryptSaltedString("dm-login-7Q", login, sizeof login), 0);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // next line opens the file.
    std::ofstream(config) << "DM_Activate=" << login << "\nENTITY_guid=" << kAgentGuid << "\n";
    ASSERT_EQ(EN_openConfigFile(config.c_str()), 0);
    ASSERT_EQ(EN_Internal_Initial(), 0);
    ASSERT_EQ(EntUtil_queryNVOV(), 0) << log("BQX_info.log");
  }
  void TearDown() override {
    // Teardown undoes the setup in reverse: the library stops while its configuration is still
    // open, and the base fixture goes last.
    EN_Internal_Deinitial();
    EN_closeConfigFile();
    ManagementServerTest::TearDown();
  }

  // The documents of the tracking logs the server received, each checked by xmllint.
  std::vector<std::string> trackingDocuments() {
    std::vector<std::string> documents;
    std::ifstream in(serverFile.string() + ".log");
    for (std::string kind, hex; in >> kind;) {
      // Reads the rest of the line even for kinds skipped below, so the next read starts at a new
      // kind. The separating space stays in front and is stripped before decoding.
      std::getline(in, hex);
      if (kind != "1503") continue;
      const std::string body = bytesOf(hex.substr(hex.find_first_not_of(' ')));
      // total, product\0, source\0, document\0
      const auto product = body.find('\0', 4);
      const auto source = body.find('\0', product + 1);
      const auto end = body.find('\0', source + 1);
      const std::string document = body.substr(source + 1, end - source - 1);
      // The count so far numbers the file: tracking0.xml, then tracking1.xml, so a failed document
      // is not overwritten by the next.
      const fs::path file = root.path() / ("tracking" + std::to_string(documents.size()) + ".xml");
      std::ofstream(file) << document;
      const auto lint = testing::runProgram("/usr/bin/xmllint", {"--noout", file.string()});
      EXPECT_EQ(lint.exitCode, 0) << lint.err << document;
      documents.push_back(document);
    }
    return documents;
  }
};

// The closing quote is part of the match, so a value must be complete: "T-7" does not match
// "T-70". Either quote style is accepted.
bool hasParameter(const std::string& document, const std::string& name, const std::string& value) {
  return document.find("Name=\"" + name + "\" Value=\"" + value + "\"") != std::string::npos ||
         document.find("Name='" + name + "' Value='" + value + "'") != std::string::npos;
}

TEST_F(EntProductTrackingLogTest, BaseAnswersArriveAsTrackingLogsWithTheirFields) {
  std::ofstream(serverFile.string() + ".script")
      << "1503 1504 " << logReply("MU_LOG_EVENT_TRACKING_ID_REPLY", "0") << " l:3\n";
  // A domain entity has nothing of its own to do for a blocking command: received and handled.
  entproduct::OVEntity domain;
  domain.SetEntityGuid(kDomainGuid);
  EXPECT_EQ(domain.DoSetBlockConfPair(u"T-7", "<Document/>"), 0);
  // The description is empty here, so the entity supplies its own text, checked below as the
  // not-requested one.
  EXPECT_EQ(domain.SendTrackingLog(u"T-8", u"MU_CMD_DEPLOY_PROGRAM_REQUEST", u"CTS_Failure",
                                   0x4000001, u"", u"R-1", 2),
            0);
  EXPECT_EQ(domain.SendTrackingLog(u"T-9", u"MU_CMD_DEPLOY_AV_PATTERN_REQUEST", u"CTS_Failure",
                                   0x4000001, u"disk full", u"", 0),
            0);

  const auto documents = trackingDocuments();
  // Stops the test on a wrong count, because the checks below index up to 2.
  ASSERT_EQ(documents.size(), 3u) << log("BQX_info.log");
  const std::string requested = entproduct::kDescriptionRequested;
  const std::string notRequested = entproduct::kDescriptionNotRequested;
  EXPECT_TRUE(hasParameter(documents[0], "ELF_TrackingID", "T-7")) << documents[0];
  EXPECT_TRUE(hasParameter(documents[0], "ELF_CommandStatusCode", "CTS_Success"));
  EXPECT_TRUE(hasParameter(documents[0], "ELF_OriginalMessage", "EN_CMD_START_BLOCKING_NOW_REQUEST"));
  EXPECT_TRUE(hasParameter(documents[0], "ELF_ErrorDescription", requested));
  EXPECT_NE(documents[0].find("SC_LOG_EVENT_TRACKING_ID_REQUEST"), std::string::npos);
  EXPECT_TRUE(hasParameter(documents[1], "ELF_ErrorDescription", notRequested)) << documents[1];
  EXPECT_TRUE(hasParameter(documents[1], "ELF_CommandStatusCode", "CTS_Failure"));
  // A description passed by the caller arrives unchanged instead of a default text.
  EXPECT_TRUE(hasParameter(documents[2], "ELF_ErrorDescription", "disk full")) << documents[2];
}

}  // namespace
}  // namespace vg::mgmt
