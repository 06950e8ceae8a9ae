// The shared library EngCore exports its entry points by name, and nothing else.
#include <gtest/gtest.h>

#include "logstore/tests/home_setting.h"
#include "platform/os/module.h"
#include "testing/host_root.h"

namespace vg::engine {
namespace {

// Loads the library at run time and looks its entry points up as strings, so a missing or renamed
// export fails here by name. The functions are only looked up, not called. A temporary host root
// has to be stored as the home folder before the load, and the symbols have to be read before the
// module is freed. One internal name is also looked up and must not be found.
TEST(EngCoreLibrary, ExportsEveryEntryPoint) {
  // Plain text, so the table does not follow the headers: a new entry point is covered only once
  // its name is added here. A found name says nothing about its signature.
  const char* names[] = {
      "ENG_GetManualScanConfigInfo",       "ENG_SetManualScanConfigInfo",
      "ENG_GetManualScanActionConfigInfo", "ENG_SetManualScanActionConfigInfo",
      "ENG_GetRealTimeScanConfigInfo",     "ENG_SetRealTimeScanConfigInfo",
      "ENG_GetRealTimeScanActionConfigInfo", "ENG_SetRealTimeScanActionConfigInfo",
      "ENG_GetScanGlobalConfigInfo",       "ENG_SetScanGlobalConfigInfo",
      "ENG_GetManualScanTargetFolderListSize", "ENG_GetManualScanTargetFolderList",
      "ENG_SetManualScanTargetFolderList", "ENG_GetLastScanTime",
      "ENG_SetManualScanConfigInfoToKernel", "ENG_GetRemedySetListSize",
      "ENG_GetRemedySetList",              "ENG_GetActiveActionListSize",
      "ENG_GetActiveActionList",           "ENG_AddVirusScanExceptionFolder",
      "ENG_AddVirusScanExceptionFile",     "ENG_AddVirusScanExceptionExtension",
      "ENG_AddNotAllowToWriteFolder",      "ENG_GetVirusScanExceptionFolder",
      "ENG_GetVirusScanExceptionFile",     "ENG_GetVirusScanExceptionExtension",
      "ENG_GetNotAllowToWriteFolder",      "ENG_DeleteVirusScanExceptionFolder",
      "ENG_DeleteVirusScanExceptionFile",  "ENG_DeleteVirusScanExceptionExtension",
      "ENG_DeleteNotAllowToWriteFolder",   "ENG_DeleteAllVirusScanExceptionFolder",
      "ENG_DeleteAllVirusScanExceptionFile", "ENG_DeleteAllVirusScanExceptionExtension",
      "ENG_DeleteAllNotAllowToWriteFolder", "ENG_SetNotAllowToWriteExtList",
      "ENG_GetNotAllowToWriteExtList",     "ENG_SetExceptionVirusPatternList",
      "ENG_GetExceptionVirusPatternListNumber", "ENG_GetExceptionVirusPatternList",
      "ENG_FindFirstFile",                 "ENG_FindNextFile",
      "ENG_FindClose",                     "ENG_MoveLocalFile",
      "ENG_CopyLocalFile",                 "ENG_DeleteLocalFile",
      "ENG_InitialRealTimeScan",           "ENG_DeinitialRealTimeScan",
      "ENG_StopRealTimeScan",              "ENG_ReStartRealTimeScan",
      "ENG_ReStartRealTimeScanEx",         "ENG_ReadRealTimeScanStatus",
      "ENG_GetSpywareFlagSetting",         "ENG_NewManualScan",
      "ENG_TimedNewManualScan",            "ENG_NewManualScanAFolder",
      "ENG_ReadManualScanStatus",          "ENG_StopManualScan",
      "ENG_ResumeManualScan",              "ENG_TerminateManualScan",
      "ENG_TerminateAllManualScan",        "ENG_GetEventHandle",
      "ENG_GetTotalManualScanHandleItemsNumber", "ENG_GetManualScanHandleItems",
      "ENG_StopManualScanAFolder",         "ENG_ResumeManualScanAFolder",
      "ENG_TerminateManualScanAFolder",    "ENG_SetDontScanBackupFolder",
      "ENG_SetDontScanMovedFolder",        "ENG_GetDontScanBackupFolder",
      "ENG_GetDontScanMovedFolder",        "ENG_LibraryStart",
      "ENG_LibraryStop",                   "ENG_PerformTask",
      "ENG_GetNextScheduleTaskHeader",     "ENG_GetTotalWorkingTaskNumber",
      "ENG_GetWorkingTaskList",            "ENG_StopWorkingTask",
      "ENG_GetTaskEventHandle",
  };
  // Loading it loads the log keeper, which opens the log of the host root's home folder.
  vg::testing::TempHostRoot root;
  // An assertion, because going on would let the load run without the temporary home folder. As
  // root is declared before module is loaded, the folder also outlives the freeModule call at the
  // end.
  ASSERT_TRUE(logstore::testing::storeHomeFolder(root.path()));
  auto module = platform::loadModule("EngCore");
  // Stops here on failure, since the lines below dereference module, which then holds an error
  // code and no handle.
  ASSERT_TRUE(module) << module.code();
  // EXPECT keeps the loop going, so one run reports all missing names.
  for (const char* name : names) EXPECT_TRUE(platform::moduleSymbol(*module, name)) << name;
  // A sample of one internal name, not a listing of the symbol table.
  EXPECT_FALSE(platform::moduleSymbol(*module, "IOT_SetScanDirection"))
      << "the driver client stays inside";
  EXPECT_TRUE(platform::freeModule(*module));
}

}  // namespace
}  // namespace vg::engine
