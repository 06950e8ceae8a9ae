// The parts of entity registration that need no management server: new entity GUIDs, the
// server's error texts with their Entity.cfg wording, the print of a logon result, and the
// refusals made before any request. Registration itself runs against the real router and entity
// library in the integration tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mgmt/agent/common/guid_text.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/entutil/library_state.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/sdk/ent_conf.h"
#include "mgmt/sdk/msgbuf.h"
#include "testing/host_root.h"

namespace vg::agent {
namespace {

// A file that can't be opened gives an empty text, not an error.
std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class EntityRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before EN_openConfigFile reads it. One error text is given a wording and another
    // is present but empty.
    std::ofstream(config()) << "DM_Activate=x\nMSG_DM_ERR_NO_PRIVILEGE=Ask the administrator\n"
                               "MSG_KHV_ERR_TIMEOUT=\n";
    ASSERT_EQ(mgmt::EN_openConfigFile(config().c_str()), 0);
    EN_Logger_setLogFile(debugLog().c_str());
    // The tests below look for printed lines in the log, so it has to take debug output.
    EN_Logger_setLogLevel(kLogDebug);
  }
  // The log file and the open configuration belong to the process, not to the fixture. Both are
  // let go here, while the temporary directory still exists, so that the next test can open its
  // own.
  void TearDown() override {
    EN_Logger_setLogFile(nullptr);
    mgmt::EN_closeConfigFile();
  }
  std::filesystem::path config() const { return m_root.path() / "Entity.cfg"; }
  std::filesystem::path debugLog() const { return m_root.path() / "debug.log"; }
  testing::TempHostRoot m_root;
};

TEST_F(EntityRegistrationTest, ErrorTextsComeFromEntityCfgOrTheBuiltInTable) {
  // Entity.cfg has a line for this code, and its wording wins over the built-in one. The next two
  // codes have no line there and get the built-in text.
  EXPECT_STREQ(EN_regErrorText(-526), "Ask the administrator");
  EXPECT_STREQ(EN_regErrorText(-299), "can't find agent guid of this entity");
  EXPECT_STREQ(EN_regErrorText(-120), "unable to connect to server");
  EXPECT_STREQ(EN_regErrorText(-100), "");  // present, though empty
  // A code with no text of its own gets the general one, and 0 is no exception.
  EXPECT_STREQ(EN_regErrorText(-1), "Server registration error");
  EXPECT_STREQ(EN_regErrorText(0), "Server registration error");
}

TEST_F(EntityRegistrationTest, CreateGuidSizesAndNumbersItsGuids) {
  int length = 40;
  // A null buffer is a size query even though length claims 40 bytes: 36 characters and the NUL
  // make 37. A buffer of 36 gets the same answer below.
  EXPECT_EQ(EN_createGUID(nullptr, &length), -2301);
  EXPECT_EQ(length, 37);
  char text[37];
  length = 36;
  EXPECT_EQ(EN_createGUID(text, &length), -2301);
  EXPECT_EQ(length, 37);

  // Two threads at once get different sequence numbers (the record's last four digits).
  std::vector<std::string> made[2];
  std::vector<std::thread> threads;
  for (auto& list : made)
    threads.emplace_back([&list] {
      for (int i = 0; i < 200; ++i) {
        char guid[40];
        int size = sizeof guid;
        // A failed call adds nothing, so the check for 200 entries catches it later.
        if (EN_createGUID(guid, &size) == 0) list.push_back(guid);
      }
    });
  for (auto& thread : threads) thread.join();
  std::set<std::string> sequences;
  for (const auto& list : made) {
    ASSERT_EQ(list.size(), 200u);
    for (const std::string& guid : list) {
      ASSERT_EQ(guid.size(), 36u);
      unsigned char bytes[16];
      EXPECT_EQ(parseGuidText(guid.c_str(), bytes), 1) << guid;
      sequences.insert(guid.substr(32));
    }
  }
  // The set drops duplicates, so 400 entries mean that none of the 2 x 200 numbers came up twice,
  // within a thread or across the two.
  EXPECT_EQ(sequences.size(), 400u);
}

// Builds a logon result field by field in the order the print reads it. The caller frees the
// block.
mgmt::KHV_MsgbufDesc* logonResult(std::uint16_t emergencyCount, std::uint16_t normalCount) {
  mgmt::KHV_MsgbufDesc* block = nullptr;
  mgmt::KHV_allocMsgbuf(&block, 0);
  mgmt::KHV_putBufUint2(2, block);
  mgmt::KHV_putBufUint4(45, block);
  for (std::uint16_t hour : {60, 120, 0, 0, 0, 7}) mgmt::KHV_putBufUint2(hour, block);
  mgmt::KHV_putBufUint2(65001, block);
  mgmt::KHV_putBufUint2(emergencyCount, block);
  // At most three items are written whatever the count says. A count of 1000 thus claims far more
  // than the block holds, which is the case that ends in a null list.
  for (std::uint16_t i = 0; i < std::min<std::uint16_t>(emergencyCount, 3); ++i)
    mgmt::KHV_putBufUint2(static_cast<std::uint16_t>(1501 + i), block);
  mgmt::KHV_putBufUint2(65002, block);
  mgmt::KHV_putBufUint2(normalCount, block);
  mgmt::KHV_putBufUint2(1701, block);
  mgmt::KHV_resetMsgbufDesc(block);
  return block;
}

TEST_F(EntityRegistrationTest, LogonResultPrintStopsAtANullList) {
  struct Case {
    std::uint16_t emergency, normal;
    std::vector<std::string> lines;  // the values printed, in order
  };
  const std::vector<std::string> head = {"ui2HBMode=2",
                                         "ui4HBInterval=45",
                                         "ui2WorkHourPolicy[0]=60",
                                         "ui2WorkHourPolicy[1]=120",
                                         "ui2WorkHourPolicy[2]=0",
                                         "ui2WorkHourPolicy[3]=0",
                                         "ui2WorkHourPolicy[4]=0",
                                         "ui2WorkHourPolicy[5]=7"};
  // Appends to a copy, so head stays the same for every case.
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  // A null list ends the print. With an emergency count of 1000 neither that count nor anything
  // about the normal list appears; with 0 the count is printed without items and the print goes on
  // to the normal list.
  const Case cases[] = {
      {2, 1,
       with({"ui2EmergencyMsgNum=2", "ui2EmergencyMsgList[0]=1501", "ui2EmergencyMsgList[1]=1502",
             "ui2NormalMsgNum=1", "ui2NormalMsgList[0]=1701"})},
      {1000, 1, with({"ui2EmergencyMsgList is null list"})},
      {0, 1000, with({"ui2EmergencyMsgNum=0", "ui2NormalMsgList is null list"})},
  };
  for (const Case& c : cases) {
    // The cases share one log that keeps growing, so only what lies beyond this size belongs to
    // the current case.
    const std::size_t before = readAll(debugLog()).size();
    mgmt::KHV_MsgbufDesc* block = logonResult(c.emergency, c.normal);
    EN_DebugLogonResultData(block);
    mgmt::KHV_freeMsgbuf(block);
    std::vector<std::string> printed;
    std::istringstream lines(readAll(debugLog()).substr(before));
    for (std::string line; std::getline(lines, line);) {
      const auto at = line.find("debug_logon_result_data: ");
      if (at == std::string::npos) continue;
      // 25 is the length of the marker searched for above, with its colon and blank.
      std::string text = line.substr(at + 25);
      // Cuts off the bracketed ending of the log line. The search includes the blank, so the
      // bracket in "ui2WorkHourPolicy[0]" is not taken for it.
      printed.push_back(text.substr(0, text.rfind(" [")));
    }
    EXPECT_EQ(printed, c.lines) << c.emergency << " " << c.normal;
  }
  // A short block prints zeros for what is missing.
  mgmt::KHV_MsgbufDesc* empty = nullptr;
  mgmt::KHV_allocMsgbuf(&empty, 0);
  mgmt::KHV_resetMsgbufDesc(empty);
  EN_DebugLogonResultData(empty);
  EN_DebugLogonResultData(nullptr);
  mgmt::KHV_freeMsgbuf(empty);
  // The whole log may be searched: the cases above print a normal count of 1 or none, so a 0 can
  // only come from the empty block.
  EXPECT_NE(readAll(debugLog()).find("ui2NormalMsgNum=0"), std::string::npos);
}

TEST_F(EntityRegistrationTest, RefusalsBeforeAnyRequest) {
  EXPECT_EQ(EN_registerEntity(nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr), -1);
  // No ENTITY_guid in Entity.cfg.
  EXPECT_EQ(EN_registerEntity("u", "id", "pw", "1.0", 53, "6.0", 0, "t"), -1);
  EXPECT_EQ(EN_unregisterEntity(), -1);
  // The refusals are met one at a time: first no GUID, then a text that is no GUID, then a good
  // GUID with a document too long.
  ASSERT_EQ(mgmt::EN_setConfigData("ENTITY_guid", "not a guid"), 0);
  EXPECT_EQ(EN_registerEntity("u", "id", "pw", "1.0", 53, "6.0", 0, "t"), -1);
  // A document that would not fit 40960 bytes is not sent cut: it is refused.
  ASSERT_EQ(mgmt::EN_setConfigData("ENTITY_guid", "0123456789AB-CDEF0123-4567-89AB-CDEF"), 0);
  const std::string url(41000, 'u');
  EXPECT_EQ(EN_registerEntity(url.c_str(), "id", "pw", "1.0", 53, "6.0", 0, "t"), -1);
  // Every refusal returns -1, so the log line is what proves that the length was the reason.
  EXPECT_NE(readAll(debugLog()).find("longer than 40959 characters"), std::string::npos);
  // Texts that are no GUID, and a null handler.
  EXPECT_EQ(EN_EntityStatusUpdate("abc", 100), -1);
  EXPECT_EQ(EN_logonAccountEntity(nullptr), -1);
  EXPECT_EQ(EN_unregisterAccountEntity("abc", nullptr), -1);
  // Both GUIDs are well formed, which leaves the null handler as the reason. The pointer must
  // still be null afterwards, so a refused caller has nothing to free.
  char* certificate = nullptr;
  EXPECT_EQ(EN_registerAccountEntity("0123456789AB-CDEF0123-4567-89AB-CDEF",
                                     "0123456789AB-CDEF0123-4567-89AB-CDE0", &certificate, "a",
                                     nullptr, nullptr),
            -1);
  EXPECT_EQ(certificate, nullptr);
}

}  // namespace
}  // namespace vg::agent
