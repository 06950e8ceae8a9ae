// The shared library GdCommon exports its entry points by name.
#include <gtest/gtest.h>

#include "platform/os/module.h"

namespace vg::common {
namespace {

// Loads the built library at run time and looks up each listed name in it, so an entry point that
// was renamed, dropped or given C++ linkage shows up as a missing symbol. The names are plain and
// unmangled, which is how functions with C linkage appear. One mangled name is then looked up the
// other way round and must be absent, and the library is released at the end.
TEST(GdCommonLibrary, ExportsEveryEntryPoint) {
  // Lookup goes by exact spelling, so odd spellings such as GenareteGUID are part of the
  // interface. The test knows only the names in this list: a new entry point is covered once it is
  // added here.
  const char* names[] = {"DUDU_GetHomeKeyNameW",
                         "DUDU_GetHomeKeyNameA",
                         "DUDU_OpenHomeKey",
                         "DUDU_DeleteHomeDirectory",
                         "DUDU_GetHomeDirectoryW",
                         "DUDU_GetHomeDirectoryA",
                         "DUDU_GetXwLanguage",
                         "DUDU_VerifyProduceVersion",
                         "SetUninstallInfo",
                         "DUDU_GetShareDllRefcount",
                         "DUDU_RegisterShareDll",
                         "DUDU_UnregisterShareDll",
                         "DUDU_GenareteGUID",
                         "DUDU_IsValidGUID",
                         "ChangeBytes2String",
                         "ChangeString2Bytes",
                         "DUDU_GetLocalNSKey",
                         "DUDU_SetLocalNSKey",
                         "DUDU_GetLocalISKey",
                         "DUDU_SetLocalISKey",
                         "DUDU_GetAgentGUID",
                         "DUDU_SetAgentGUID",
                         "DUDU_GetRemoteISKey",
                         "DUDU_GetRemoteNSKey",
                         "DUDU_NetAddConnection2",
                         "DUDU_NetTestConnection",
                         "DUDU_CopyAllFiles",
                         "DUDU_IsFoundTask",
                         "DUDU_GetNSKeyFromIS",
                         "DUDU_SetNSKeyFromIS",
                         "DUDU_IsOldRpcUsed",
                         "DUDU_DisableOldRpc",
                         "DUDU_IsOldRpcDisabled",
                         "DUDU_GetAgentName",
                         "DUDU_GetAgentAddress",
                         "DUDU_SetAgentName",
                         "DUDU_SetAgentAddress",
                         "SetUserInformationKey",
                         "DUDU_RegGetUserNamePassword",
                         "DUDU_SetSvcImpersonateUser",
                         "DUDU_SvcImpersonateUser",
                         "DUDU_SvcRevertToSelf",
                         "DUDU_SvcCheckImpersonateUser",
                         "DUDU_CleanVglrUser",
                         "DUDU_AddRightOnFolder",
                         "DUDU_GetProcessUserSid",
                         "DUDU_GetUserNameFromSID",
                         "DUDU_Report2NtEventLog",
                         "DUDU_FormatMessageW",
                         "DUDU_FormatMessageA",
                         "DUDU_CreateDirectoryW",
                         "DUDU_CreateDirectoryA",
                         "DUDU_DeleteTree",
                         "DUDU_GetTimeZoneInformation",
                         "DUDU_GetQorbeVersion",
                         "DUDU_GetQorbeVersionStringW",
                         "DUDU_GetQorbeVersionStringA",
                         "DUDU_PatchWave",
                         "DUDU_PatchWaveRollback",
                         "DUDU_HotFix",
                         "DUDU_LaunchRSX",
                         "DUDU_LOCKRPE",
                         "DUDU_UNLOCKRPE",
                         "DUDU_GetExceptModuleBase",
                         "DUDU_SetScanNowDefaultEnhanceSetting",
                         "DUDU_IsEMCScanner",
                         "DUDU_GetComputerIP",
                         "DUDU_GetProcessorTime"};
  auto module = platform::loadModule("GdCommon");
  // A failed load ends the test here, because the loop below dereferences the module.
  ASSERT_TRUE(module) << module.code();
  // EXPECT instead of ASSERT keeps the loop going, so one run reports every missing name; the name
  // is printed because the failing expression reads the same in each round.
  for (const char* name : names) EXPECT_TRUE(platform::moduleSymbol(*module, name)) << name;
  // This is the mangled form of vg::common::detail::homeDirectory() without parameters. It must be
  // kept in step with that function's name, namespace and parameters, since the lookup matches
  // only this exact text.
  EXPECT_FALSE(platform::moduleSymbol(*module, "_ZN2vg6common6detail13homeDirectoryEv"))
      << "internals stay hidden";
  EXPECT_TRUE(platform::freeModule(*module));
}

}  // namespace
}  // namespace vg::common
