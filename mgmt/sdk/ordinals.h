// The ordinals by which the agent stack binds the management libraries' exports.
// On Linux the libraries export by name; an ordinal-bound call resolves through these tables.
#pragma once

#include <span>

namespace vg::mgmt {

// Pairs ordinals with export names in constant tables, one for each library, so that a call bound
// by number can be served by a library that exports by name. A caller hands the table of a
// library, together with the dlopen handle of that same library, to resolveOrdinal, which finds
// the name through ordinalName and looks it up. Ordinals have meaning only inside their own table:
// 1 is BQX_event_destroy in kDataMarshalOrdinals but EN_openConfigFile in kEntConfOrdinals.
// Nothing ties a handle to its table, so the caller must keep the two matched. The tables are
// read-only and need no locking.
struct OrdinalExport {
  // The search key, compared for equality; the position in the table plays no part. Some tables
  // have gaps, so an ordinal must not be used as an index: in kBqxCommonOrdinals the entry after 7
  // is 16, which puts ordinal 16 at index 7. Asking that table for 8 runs through to the end and
  // gives nullptr. Keep each number unique within its table, because the scan stops at the first
  // match and a second entry with the same number would never be reached.
  int ordinal;
  // Handed to dlsym as it stands, so it must match the exported symbol letter for letter, and the
  // export needs C linkage to keep its plain name. Ordinal 2 of kDataMarshalOrdinals, for example,
  // gives "BQX_event_init", which sync.cpp defines inside extern "C". Renaming a function without
  // changing its entry here still compiles; the mismatch shows only at run time, as a nullptr from
  // resolveOrdinal. The tables hold string literals, which last as long as the module that
  // contains them, so callers of ordinalName must not free the result.
  const char* name;
};

// libKHV_DataMarshal: ordinals 1 to 105.
inline constexpr OrdinalExport kDataMarshalOrdinals[] = {
    {1, "BQX_event_destroy"},
    {2, "BQX_event_init"},
    {3, "BQX_event_lock"},
    {4, "BQX_event_wait_unlock"},
    {5, "BQX_event_wakeup_unlock"},
    {6, "BQX_getMsgQueue"},
    {7, "BQX_initMsgQueue"},
    {8, "BQX_isThreadAlive"},
    {9, "BQX_mutex_destroy"},
    {10, "BQX_mutex_init"},
    {11, "BQX_mutex_lock"},
    {12, "BQX_mutex_unlock"},
    {13, "BQX_putMsgQueue"},
    {14, "BQX_setMsgQueueCmpFunc"},
    {15, "BQX_setMsgQueueDropFunc"},
    {16, "BQX_setMsgQueueDropObj"},
    {17, "BQX_thread_create"},
    {18, "BQX_thread_exit"},
    {19, "BQX_thread_self"},
    {20, "BQX_timed_mutex_destroy"},
    {21, "BQX_timed_mutex_init"},
    {22, "BQX_timed_mutex_lock"},
    {23, "BQX_timed_mutex_unlock"},
    {24, "BQX_timed_pv_destroy"},
    {25, "BQX_timed_pv_init"},
    {26, "BQX_timed_pv_p2_unlock"},
    {27, "BQX_timed_pv_p_lock"},
    {28, "BQX_timed_pv_p_unlock"},
    {29, "BQX_timed_pv_r_destroy"},
    {30, "BQX_timed_pv_r_init"},
    {31, "BQX_timed_pv_rp2_unlock"},
    {32, "BQX_timed_pv_rp_lock"},
    {33, "BQX_timed_pv_rp_unlock"},
    {34, "BQX_timed_pv_rv2_unlock"},
    {35, "BQX_timed_pv_rv_lock"},
    {36, "BQX_timed_pv_rv_unlock"},
    {37, "BQX_timed_pv_v2_unlock"},
    {38, "BQX_timed_pv_v_lock"},
    {39, "BQX_timed_pv_v_unlock"},
    {40, "KHV_allocMsgbuf"},
    {41, "KHV_attachMsgbufDesc"},
    {42, "KHV_clearBuf"},
    {43, "KHV_copyBufString"},
    {44, "KHV_copyBufStringL"},
    {45, "KHV_copyBufStringN"},
    {46, "KHV_copyBufUnicodeString"},
    {47, "KHV_copyBufUnicodeStringN"},
    {48, "KHV_detachMsgbufDesc"},
    {49, "KHV_freeMsgbuf"},
    {50, "KHV_getBufAddr"},
    {51, "KHV_getBufChar1"},
    {52, "KHV_getBufCurAddr"},
    {53, "KHV_getBufFloat4"},
    {54, "KHV_getBufFloat8"},
    {55, "KHV_getBufInt2"},
    {56, "KHV_getBufInt4"},
    {57, "KHV_getBufLen"},
    {58, "KHV_getBufString"},
    {59, "KHV_getBufStringL"},
    {60, "KHV_getBufStringN"},
    {61, "KHV_getBufUchar1"},
    {62, "KHV_getBufUint2"},
    {63, "KHV_getBufUint4"},
    {64, "KHV_getBufUnicode"},
    {65, "KHV_getBufUnicodeString"},
    {66, "KHV_getBufUnicodeStringN"},
    {67, "KHV_getStringLen"},
    {68, "KHV_getUnicodeStringLen"},
    {69, "KHV_putBufChar1"},
    {70, "KHV_putBufFloat4"},
    {71, "KHV_putBufFloat8"},
    {72, "KHV_putBufInt2"},
    {73, "KHV_putBufInt4"},
    {74, "KHV_putBufString"},
    {75, "KHV_putBufStringL"},
    {76, "KHV_putBufStringLRA"},
    {77, "KHV_putBufUchar1"},
    {78, "KHV_putBufUint2"},
    {79, "KHV_putBufUint2RA"},
    {80, "KHV_putBufUint4"},
    {81, "KHV_putBufUint4RA"},
    {82, "KHV_putBufUnicode"},
    {83, "KHV_putBufUnicodeString"},
    {84, "KHV_resetMsgbufDesc"},
    {85, "KHV_skipBuf"},
    {86, "clearErrStack"},
    {87, "closeErrLog"},
    {88, "closeErrTrace"},
    {89, "freeErrStackNode"},
    {90, "getTopError"},
    {91, "getTopErrorCode"},
    {92, "initErrTrace"},
    {93, "openErrLog"},
    {94, "printAllErrStack"},
    {95, "printErrStack"},
    {96, "printErrThrID"},
    {97, "printTopError"},
    {98, "setInherentError"},
    {99, "setInitialError"},
    {100, "nv_mp_free"},
    {101, "nv_mp_malloc"},
    {102, "nv_mp_realloc"},
    {103, "LoggerCreate"},
    {104, "LoggerDestroy"},
    {105, "LoggerWrite"},
};

// LibEntConf: ordinals 1 to 4.
inline constexpr OrdinalExport kEntConfOrdinals[] = {
    {1, "EN_openConfigFile"},
    {2, "EN_closeConfigFile"},
    {3, "EN_getConfigData"},
    {4, "EN_setConfigData"},
};

// EntBlobUtil: ordinals 1 to 29.
inline constexpr OrdinalExport kEntBlobUtilOrdinals[] = {
    {1, "En_Msg_CreateHandle"}, {2, "En_Msg_CloseHandle"},   {3, "En_Msg_Begin"},
    {4, "En_Msg_Push_Blob"},    {5, "En_Msg_Push_String"},   {6, "En_Msg_Push_WString"},
    {7, "En_Msg_Push_Byte"},    {8, "En_Msg_Push_Int16"},    {9, "En_Msg_Push_UInt16"},
    {10, "En_Msg_Push_Int32"},  {11, "En_Msg_Push_UInt32"},  {12, "En_Msg_PushGroup"},
    {13, "En_Msg_Pop_String"},  {14, "En_Msg_Pop_WString"},  {15, "En_Msg_Pop_Byte"},
    {16, "En_Msg_Pop_Int16"},   {17, "En_Msg_Pop_UInt16"},   {18, "En_Msg_Pop_Int32"},
    {19, "En_Msg_Pop_UInt32"},  {20, "En_Msg_PopGroup"},     {21, "En_Msg_BytesUsed"},
    {22, "En_Msg_PutBuffer"},   {23, "En_Msg_GetBuffer"},    {24, "En_Msg_ResetBuffer"},
    {25, "En_Msg_FreeBuffer"},  {26, "Push_BLOB_by_Format"}, {27, "En_Msg_Prepare_Log_Header"},
    {28, "En_Msg_GetContent"},  {29, "En_Msg_FreeContent"},
};

// KHVCfgApi: ordinals 1 to 56. The router binds 1, 2, 15, 16, 22 to 25, 27, 29 and 48.
inline constexpr OrdinalExport kKhvCfgApiOrdinals[] = {
    {1, "KHV_setCfgData"}, {2, "KHV_getCfgData"}, {3, "KHV_setCfgDataToFile"},
    {4, "KHV_getCfgDataFromFile"}, {5, "KHV_exportCfgFile"}, {6, "KHV_importCfgFile"},
    {7, "KHV_openCfgErrorLog"}, {8, "KHV_checkDiskSpace"}, {9, "KHV_makeDirectory"},
    {10, "KHV_setCfgDir"}, {11, "KHV_addProxyInfo"}, {12, "KHV_removeProxyInfo"},
    {13, "KHV_findProxyInfo"}, {14, "KHV_makeHostID"}, {15, "KHV_countProxyInfo"},
    {16, "KHV_getProxyInfo"}, {17, "KHV_parseHostID"}, {18, "KHV_makeOutboundPath"},
    {19, "KHV_parseOutboundPath"}, {20, "KHV_makeOutboundHop"}, {21, "KHV_parseOutboundHop"},
    {22, "KHV_addE2EPublicKey"}, {23, "KHV_removeE2EPublicKey"}, {24, "KHV_countE2EPublicKeys"},
    {25, "KHV_getE2EPublicKey"}, {26, "KHV_makeE2EPrivateKey"}, {27, "KHV_parseE2EPrivateKey"},
    {28, "KHV_makeSSLPrivateKey"}, {29, "KHV_parseSSLPrivateKey"}, {30, "KHV_mergeE2EPublicKey"},
    {31, "KHV_makePairEntry"}, {32, "KHV_parsePairEntry"}, {33, "KHV_addHost"},
    {34, "KHV_removeHost"}, {35, "KHV_countHosts"}, {36, "KHV_getHost"}, {37, "KHV_addProxyHost"},
    {38, "KHV_removeProxyHost"}, {39, "KHV_countProxyHosts"}, {40, "KHV_getProxyHost"},
    {41, "OV_addProductInfo"}, {42, "OV_removeProductInfo"}, {43, "OV_countProductInfo"},
    {44, "OV_getProductInfo"}, {45, "OV_findProductInfo"}, {46, "OV_encryptIDPW"},
    {47, "OV_encryptDigest"}, {48, "OV_decryptIDPW"}, {49, "OV_checkEncryptDigest"},
    {50, "KHV_exportPublicKeyFile"}, {51, "KHV_importPublicKeyFile"}, {52, "KHV_getCfgItem"},
    {53, "KHV_getCfgListEntry"}, {54, "KHV_splitHostString"}, {55, "KHV_getHostCount"},
    {56, "KHV_getHostItem"},
};

// libBQX_Common: the ordinals the SDK libraries bind (functions and shared values).
inline constexpr OrdinalExport kBqxCommonOrdinals[] = {
    {1, "MR_clearErrTrace"},      {2, "MR_getRouterHandle"},   {3, "MR_buildTokenText"},
    {4, "MR_connect"},            {5, "MR_disconnect"},        {6, "MR_releaseHandle"},
    {7, "MR_getServerHandle"},    {16, "MR_attached"},         {18, "MR_heartbeatLock"},
    {19, "MR_heartbeatInterval"}, {20, "MR_heartbeatMode"},    {21, "MR_hostRecords"},
    {22, "MR_hostRecordCount"},   {23, "MR_hostGuid"},         {26, "MR_lastEntityGuid"},
    {27, "MR_ownToken"},          {28, "MR_ownTokenText"},     {29, "MR_textDiffers"},
    {30, "MR_ovDeclared"},        {31, "MR_sendRequest"},      {33, "MR_sendOneWay"},
    {34, "MR_isHostID"},          {35, "MR_isToken"},          {36, "MR_setMaxSecurity"},
    {37, "MR_getMsgPriority"},    {38, "MR_getMsgSecurity"},   {39, "MR_checkReply"},
    {40, "MR_routerAddress"},     {41, "MR_tokenLock"},        {42, "MR_handleLock"},
};

// libBQX_Entity: ordinals 1 to 7.
inline constexpr OrdinalExport kBqxEntityOrdinals[] = {
    {1, "MR_EN_sendHeartbeat"},          {2, "MR_EN_setHeartbeatMode"},
    {3, "KHV_EN_logoffEntity"},          {4, "KHV_EN_logonEntity"},
    {5, "KHV_EN_queryManagementSystem"}, {6, "KHV_EN_registerEntity"},
    {7, "KHV_EN_unregisterEntity"},
};

// libBQX_OV: ordinals 1 to 4.
inline constexpr OrdinalExport kBqxOvOrdinals[] = {
    {1, "KHV_OV_declareOV"},
    {2, "KHV_OV_getOVToken"},
    {3, "KHV_OV_checkOVToken"},
    {4, "KHV_OV_checkLocalToken"},
};

// libOVAgentSDK (the second-generation agent SDK): the ordinals its callers bind.
inline constexpr OrdinalExport kOVAgentSdkOrdinals[] = {
    {1, "En_DebugLog_Open"},
    {2, "En_DebugLog_SetLevel"},
    {3, "En_Agent_Init"},
    {4, "En_Agent_Uninit"},
    {5, "En_Agent_GetInfo"},
    {6, "En_Agent_SetInfo"},
    {7, "En_Agent_DoAction"},
    {8, "En_OvInfo_Create"},
    {10, "En_OvInfo_Set"},
    {12, "En_OvInfo_Free"},
    {14, "En_Msg_Create"},
    {15, "En_Msg_Free"},
    {17, "En_Msg_PushTyped"},
    {19, "En_Msg_PushWString"},
    {20, "En_Msg_PushByte"},
    {21, "En_Msg_PushInt16"},
    {22, "En_Msg_PushUInt16"},
    {24, "En_Msg_PushUInt32"},
    {25, "En_Msg_PushGroup"},
    {26, "En_Msg_Pop"},
    {40, "En_Msg_Send"},
    {44, "En_Guid_Create"},
    {45, "En_Get_Private_Profile_String"},
    {46, "En_Get_Private_Profile_Int"},
    {48, "En_Write_Private_Profile_Int"},
    {49, "En_MultiMsg_Create"},
    {50, "En_MultiMsg_Add"},
    {55, "En_EncryptString"},
    {70, "En_IsOvAvailWithTimeout"},
    {72, "En_Logon_Entity"},
    {74, "En_Unreg_Entity"},
};

// The export name of `ordinal` in `table`, or nullptr.
const char* ordinalName(std::span<const OrdinalExport> table, int ordinal);

// The address of the export bound to `ordinal` in a loaded library (a handle from dlopen), or
// nullptr when the table has no such ordinal or the library lacks the export.
void* resolveOrdinal(void* library, std::span<const OrdinalExport> table, int ordinal);

}  // namespace vg::mgmt
