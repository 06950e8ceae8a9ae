// The command processor: Cmd_Handler's processor classes, the dispatch table from command ID to
// operation, the agent-level commands and the tracking-ID log.
#pragma once

#include <cstdint>
#include <string>

#include "mgmt/agent2/sdk/ov_agent_sdk.h"

namespace vg::prodlib {

using agent2::EnHandle;

// The operations in slot order.
class CommandProcessor {
 public:
  virtual ~CommandProcessor() = default;
  virtual int OnDeployAVEngine(EnHandle message) = 0;
  virtual int OnDeployAVPatternAndSpamRule(EnHandle message, int commandId) = 0;
  virtual int OnDeployProgram(EnHandle message) = 0;
  virtual int OnRealtimeScanConfiguration(EnHandle message) = 0;
  virtual int OnScanNowConfiguration(EnHandle message) = 0;
  virtual int OnScanOptionConfig(EnHandle message) = 0;
  virtual int OnStartRealtimeScan(EnHandle message) = 0;
  virtual int OnStopRealtimeScan(EnHandle message) = 0;
  virtual int OnStartBlockingNow(EnHandle message) = 0;
  virtual int OnStartBeacon(EnHandle message) = 0;
  virtual int OnStopBeacon(EnHandle message) = 0;
  virtual int OnGetData(EnHandle message) = 0;
  virtual int OnSetRealtimeData(EnHandle message) = 0;
  virtual int OnSetData(EnHandle message) = 0;
  virtual int OnDebugLogFileNotification(EnHandle message) = 0;
  virtual int OnStartScanNow(EnHandle message) = 0;
  virtual int OnStopScanNow(EnHandle message) = 0;
  virtual int OnRequestSuspiciousFile(EnHandle message, EnHandle second) = 0;
  virtual int OnRegisterRequest(EnHandle message, EnHandle second) = 0;
  virtual int Logoff(EnHandle message) = 0;
  virtual int OnUnregiser(EnHandle message) = 0;
  virtual int OnSetFolderPath(EnHandle message) = 0;
  virtual int OnChangeServer(EnHandle message) = 0;
  virtual int OnCurrentNvOvCfg(EnHandle message) = 0;
  virtual int OnCommand4001(EnHandle message) = 0;
  virtual int OnCommand4002(EnHandle message) = 0;
  virtual int OnAfterFirstLogon(EnHandle message) = 0;
  virtual int OnDefaultAction(EnHandle message) = 0;

  // Traces the command ID and dispatches it.
  int ProcessCommand(int commandId, EnHandle message, EnHandle second);
  // The dispatch table: the operation's result; an ID missing from it reaches OnDefaultAction.
  static int CmdDispatcher(int commandId, CommandProcessor& processor, EnHandle message,
                           EnHandle second);
};

// The library's processor. The entity commands and the data commands are in entity_commands.cpp
// and data_commands.cpp.
class CommandProcessorEx : public CommandProcessor {
 public:
  int OnDeployAVEngine(EnHandle message) override;
  int OnDeployAVPatternAndSpamRule(EnHandle message, int commandId) override;
  int OnDeployProgram(EnHandle message) override;
  int OnRealtimeScanConfiguration(EnHandle message) override;
  int OnScanNowConfiguration(EnHandle message) override;
  int OnScanOptionConfig(EnHandle message) override;
  int OnStartRealtimeScan(EnHandle message) override;
  int OnStopRealtimeScan(EnHandle message) override;
  int OnStartBlockingNow(EnHandle message) override;
  int OnStartBeacon(EnHandle message) override;
  int OnStopBeacon(EnHandle message) override;
  int OnGetData(EnHandle message) override;
  int OnSetRealtimeData(EnHandle message) override;
  int OnSetData(EnHandle message) override;
  int OnDebugLogFileNotification(EnHandle message) override;
  int OnStartScanNow(EnHandle message) override;
  int OnStopScanNow(EnHandle message) override;
  int OnRequestSuspiciousFile(EnHandle message, EnHandle second) override;
  int OnRegisterRequest(EnHandle message, EnHandle second) override;
  int Logoff(EnHandle message) override;
  int OnUnregiser(EnHandle message) override;
  int OnSetFolderPath(EnHandle message) override;
  int OnChangeServer(EnHandle message) override;
  int OnCurrentNvOvCfg(EnHandle message) override;
  int OnCommand4001(EnHandle message) override;
  int OnCommand4002(EnHandle message) override;
  int OnAfterFirstLogon(EnHandle message) override;
  int OnDefaultAction(EnHandle message) override;
};

// The command-class values of item 2059.
inline constexpr std::int16_t kClassEngineDeployment = 1;
inline constexpr std::int16_t kClassPatternDeployment = 3;
inline constexpr std::int16_t kClassProgramDeployment = 9;
inline constexpr std::int16_t kClassOther = 10;

// One tracking-ID log: what the handler knows of the command and its outcome.
struct TrackRecord {
  std::u16string entityGuid;  // the command's item 1001
  std::u16string trackingId;  // the command's item 12
  std::u16string parameter;   // the command's item 1005, echoed
  int commandId = 0;
  bool success = false;
  std::int16_t commandClass = kClassOther;
  bool deploy = false;           // "command tracking" in 2061
  bool realtimeOrStop = false;   // 2062 = 0
  bool withProductFacts = true;  // 2014 the product version, 2056 4, 2057 the language code
  std::uint32_t category = 0;
  std::u16string outcome;
};

// Builds the tracking-ID log (kind 1503) and sends it. Always 0: a refused send is traced only.
int SendTrackIDLog(const TrackRecord& record);

// The command entry handed to the SDK.
int CmdHandlerEntry(int commandId, EnHandle message, EnHandle second);

}  // namespace vg::prodlib
