// EntSetupPanel, the infrastructure family: a product installer (or EN_Setup_Dialog) sets up the
// message router's KHV.cfg as the agent package ("AGENT_PACK") or the management server's package
// ("SERVER_PACK"): KHVUI_Init, one page export per group of settings, then Save_KHV_Config.
// Page results: 1 next, 12 back, -3 the user left setup, 2 cancel (write-at-once mode), -1 the
// page could not be shown or ended otherwise. Texts are 8-bit (UTF-8); one setup per process.
#pragma once

#include "platform/core/export.h"

namespace vg::mgmt {

extern "C" {

// Resets the setup (all but the dispatcher keys) for `setupType`: 1, or 0 for an unknown type or
// "SERVER_PACK" without a product ID (the setup is then left as it was). With `writeAtOnce` 1
// each page export writes its keys when its page ends with 1, and Cancel needs no confirmation.
VG_EXPORT int KHVUI_Init(const void* parentWindow, const char* settingsFile, const char* setupType,
                         const char* productId, const char* homeFolder, const char* virtualFolder,
                         int writeAtOnce);
// Writes the collected settings into the settings file (made 0600): 1, or -2008 (nothing
// written) when a text typed into a page holds a line break or a "=" where it would be stored
// as it is.
VG_EXPORT int Save_KHV_Config();
// Copies the setup type into `buffer` (at least 1024 bytes): 1, or -1 for a null buffer.
VG_EXPORT int Get_Setup_Type(char* buffer);
// KHV_createResponseFile on the path when one is given: 1.
VG_EXPORT int Create_Response_File(const char* path);
// Creates the data manager's database and tables through ODBC (the driver chosen on the
// database page, "SQL Server" by default) and stores CFG_DM_DB_DSN, CFG_DM_DB_ID and
// CFG_DM_DB_PWD (enciphered) into `settingsFile`: 1; 0 after a "Setup Error" box with the
// database's message. Server and database holding ";" or braces are refused.
VG_EXPORT int Create_DM_Table(const char* settingsFile, const char* server, const char* database,
                              const char* userId, const char* password, int passThrough);
// KHV_getInstallStatus's result.
VG_EXPORT int Get_Install_Status();
// HomeDirectory of the settings file into `buffer` (1024 bytes; cut to fit): 1.
VG_EXPORT int Get_KHV_InstallPath(char* buffer);

// The page exports. `agentFolder` ends in a separator.
VG_EXPORT int Setup_KHV_BQX_Config(const char* agentFolder);
VG_EXPORT int Setup_KHV_BQX_OutboundConfig();
VG_EXPORT int Setup_KHV_BQX_E2E_AuthConfig();  // always 12, nothing shown
VG_EXPORT int Setup_KHV_BQX_Slave_E2E_AuthConfig();
VG_EXPORT int Setup_KHV_BQX_Server_AuthConfig();
VG_EXPORT int Setup_KHV_DM_SuperUser_Config();
VG_EXPORT int Setup_KHV_DM_UI_Config();
// -2 when the database or its tables cannot be made.
VG_EXPORT int Setup_KHV_DM_DBConfig(int passThrough);
VG_EXPORT int Setup_KHV_DM_DebugConfig();
VG_EXPORT int Setup_KHV_DM_AdvConfig();
VG_EXPORT int Setup_KHV_DM_AuthConfig();
VG_EXPORT int Setup_KHV_ProductConfig();
// `setupType` (1024 bytes): in, the current type; out, the chosen one. -1 for a null buffer.
VG_EXPORT int Select_Setup_Type(char* setupType);

}  // extern "C"

}  // namespace vg::mgmt
