// The agent SDK's exports bound by ordinal, as the service host and the product library bind
// them: from the library loaded by name (the host) or already in the process (the product
// library, which the SDK loaded).
#pragma once

#include "mgmt/agent2/sdk/ov_agent_sdk.h"
#include "platform/core/expected.h"
#include "platform/os/module.h"

namespace vg::agent2 {

inline constexpr const char* kSdkLibraryName = "OVAgentSDK";

struct SdkApi {
  decltype(&En_DebugLog_Open) debugLogOpen = nullptr;
  decltype(&En_DebugLog_SetLevel) debugLogSetLevel = nullptr;
  decltype(&En_Agent_Init) agentInit = nullptr;
  decltype(&En_Agent_Uninit) agentUninit = nullptr;
  decltype(&En_Agent_GetInfo) agentGetInfo = nullptr;
  decltype(&En_Agent_SetInfo) agentSetInfo = nullptr;
  decltype(&En_Agent_DoAction) agentDoAction = nullptr;
  decltype(&En_OvInfo_Create) ovInfoCreate = nullptr;
  decltype(&En_OvInfo_Set) ovInfoSet = nullptr;
  decltype(&En_OvInfo_Free) ovInfoFree = nullptr;
  decltype(&En_Msg_Create) msgCreate = nullptr;
  decltype(&En_Msg_Free) msgFree = nullptr;
  decltype(&En_Msg_PushTyped) msgPushTyped = nullptr;
  decltype(&En_Msg_PushWString) msgPushWString = nullptr;
  decltype(&En_Msg_PushByte) msgPushByte = nullptr;
  decltype(&En_Msg_PushInt16) msgPushInt16 = nullptr;
  decltype(&En_Msg_PushUInt16) msgPushUInt16 = nullptr;
  decltype(&En_Msg_PushUInt32) msgPushUInt32 = nullptr;
  decltype(&En_Msg_PushGroup) msgPushGroup = nullptr;
  decltype(&En_Msg_Pop) msgPop = nullptr;
  decltype(&En_Msg_Send) msgSend = nullptr;
  decltype(&En_Get_Private_Profile_String) profileString = nullptr;
  decltype(&En_Get_Private_Profile_Int) profileInt = nullptr;
  decltype(&En_Write_Private_Profile_Int) writeProfileInt = nullptr;
  decltype(&En_IsOvAvailWithTimeout) isOvAvailable = nullptr;
  decltype(&En_Guid_Create) guidCreate = nullptr;
  decltype(&En_MultiMsg_Create) multiMsgCreate = nullptr;
  decltype(&En_MultiMsg_Add) multiMsgAdd = nullptr;
  decltype(&En_EncryptString) encryptString = nullptr;
  decltype(&En_Logon_Entity) logonEntity = nullptr;
  decltype(&En_Unreg_Entity) unregEntity = nullptr;
};

// Binds every member of SdkApi in `module`: kProcNotFound when one is missing.
Expected<SdkApi> bindSdk(platform::ModuleHandle module);

}  // namespace vg::agent2
