// The command queue: its capacity, its order and the clean-up of what a record owns.
#include "mgmt/agent/entmain/command_queue.h"

#include <gtest/gtest.h>

#include "mgmt/agent/entutil/entutil.h"

namespace vg::agent {
namespace {

// Each text is a separate copy because the record owns it: push takes it over, and cleanCmdParms
// releases it after a pop.
cmdParms patternUpdate(const char* trackingId) {
  cmdParms record;
  record.CommandID = 1101;
  record.TrackingID = copyCommandText(trackingId);
  record.WaitingTime = 30;
  record.PackageUrl = copyCommandText("http://updates/");
  record.PatternNumber = copyCommandText("1234");
  return record;
}

TEST(CommandQueue, CapacityTwoHoldsThreeInOrderAndCleansTheRefused) {
  CommandQueue queue;
  queue.setCapacity(2);
  // Stores a document per tracking id, the fourth included, so that the lookups below can tell
  // whether clean-up reached it.
  for (const char* id : {"T1", "T2", "T3", "T4"}) ASSERT_EQ(EN_SaveCommandXML(id, "<MSG/>"), 0);
  // Pushes at sizes 0, 1 and 2 succeed and the one at size 3 is refused, so a capacity of 2 holds
  // three records.
  for (const char* id : {"T1", "T2", "T3"}) {
    cmdParms record = patternUpdate(id);
    EXPECT_EQ(queue.push(record), 0) << id;
    EXPECT_EQ(record.TrackingID, nullptr);  // the queue owns it now
  }
  cmdParms fourth = patternUpdate("T4");
  // A refused push still consumes the record: it is cleaned and its id reset to 0, so the caller
  // has nothing left to release.
  EXPECT_EQ(queue.push(fourth), kQueueFull);
  EXPECT_EQ(fourth.CommandID, 0u);
  int length = 0;
  EXPECT_EQ(EN_GetCommandXML("T4", nullptr, &length), -1);  // its document is erased
  EXPECT_EQ(queue.size(), 3);

  for (const char* id : {"T1", "T2", "T3"}) {
    cmdParms record;
    ASSERT_EQ(queue.pop(record), 0);
    EXPECT_STREQ(record.TrackingID, id);
    EXPECT_STREQ(record.PatternNumber, "1234");
    length = 0;
    // With no buffer, -2301 shows the document is still stored and -1 that it is gone: pop leaves
    // it alone, cleanCmdParms erases it.
    EXPECT_EQ(EN_GetCommandXML(id, nullptr, &length), -2301);
    EXPECT_EQ(cleanCmdParms(record), 0);
    EXPECT_EQ(EN_GetCommandXML(id, nullptr, &length), -1);
  }
  cmdParms untouched;
  // A marker value: popping from an empty queue must not write to the caller's record.
  untouched.WaitingTime = 7;
  EXPECT_EQ(queue.pop(untouched), kQueueEmpty);
  EXPECT_EQ(untouched.WaitingTime, 7);
}

TEST(CommandQueue, CleanReleasesListsAndSkipsEmptyRecords) {
  cmdParms record;
  record.CommandID = 1103;
  record.TotalEngineCount = 2;
  // The clean-up frees the array as well as the texts inside it, so the count has to match the
  // number of elements allocated.
  record.TotalEngineInfo = new EngineInfo[2];
  record.TotalEngineInfo[0].EngineVersion = copyCommandText("9.1");
  record.TotalEngineInfo[1].EngineVersion = copyCommandText("9.2");
  record.TotalConfCount = 1;
  record.ConfInfoList = new ConfInfo[1];
  record.ConfInfoList[0].Name = copyCommandText("Action");
  record.ConfInfoList[0].Value = copyCommandText("Clean");
  EXPECT_EQ(cleanCmdParms(record), 0);  // the sanitizers find what is left
  EXPECT_EQ(record.TotalEngineInfo, nullptr);
  EXPECT_EQ(record.TotalEngineCount, 0);

  cmdParms empty;
  EXPECT_EQ(cleanCmdParms(empty), 0);
  // A count without its list is not followed.
  cmdParms noList;
  // The id is set so that the record does not pass as an empty one; its count of 5 has no array
  // behind it.
  noList.CommandID = 1103;
  noList.TotalEngineCount = 5;
  EXPECT_EQ(cleanCmdParms(noList), 0);
}

}  // namespace
}  // namespace vg::agent
