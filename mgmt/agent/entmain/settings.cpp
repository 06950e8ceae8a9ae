// Reading and normalising the agent program's settings.
#include "mgmt/agent/entmain/settings.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>

#include "mgmt/agent/entmain/agent_links.h"
#include "mgmt/agent/entmain/agent_log.h"
#include "mgmt/agent/entmain/agent_state.h"
#include "mgmt/agent/entmain/command_queue.h"
#include "mgmt/agent/entmain/instance_lock.h"
#include "mgmt/agent/common/khv_config.h"
#include "mgmt/agent/entmain/support_list.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/agent/sendlog/send_log.h"
#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/sdk/ent_conf.h"

namespace vg::agent {
namespace {

// Reads the agent's settings at start, replaces unusable values by defaults and puts the results
// into the shared AgentState. The ...Of functions turn one raw value into a usable number without
// touching any state. checkCMDQueueSetting applies them and writes the results back, so the
// settings file shows what is in effect. initialSystemParameter drives the whole start: working
// folder, settings file, log, pid, host ID, port, security level and finally the command settings.
// The settings file has to be open before any entityValue call, which fixes much of that order.
constexpr const char* kDefaultSupportList = "1101;1103;1104;1105";
constexpr const char* kDefaultLogFile = "Agent_debug.log";
constexpr int kKhvBuffer = 1024;

// A number outside the range is not moved to the nearest limit but replaced by `otherwise`; both
// limits themselves are accepted.
int inRangeOr(const SettingValue& value, int low, int high, int otherwise) {
  if (!value) return otherwise;
  const int number = settingNumber(*value);
  return number >= low && number <= high ? number : otherwise;
}

std::string currentFolder() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

}  // namespace

// Returns the code of EN_setConfigData. Only the pid write acts on it; the command settings are
// written back without a check.
int writeEntityValue(const char* key, int value) {
  return mgmt::EN_setConfigData(key, std::to_string(value).c_str());
}

// Takes the leading decimal number: "12abc" gives 12, while "abc" and an empty text give 0.
// Numbers beyond int end at its limits, so "99999999999" becomes INT_MAX instead of wrapping to an
// unrelated value.
int settingNumber(const std::string& value) {
  const long long number = std::strtoll(value.c_str(), nullptr, 10);
  if (number > INT_MAX) return INT_MAX;
  if (number < INT_MIN) return INT_MIN;
  return static_cast<int>(number);
}

// Below 30 the default applies, not 30 itself; 30 is the smallest value kept. Text without a
// number counts as 0 and gets the default too.
int loginRetryDelayOf(const SettingValue& value) {
  if (!value) return kDefaultLoginRetryDelay;
  const int number = settingNumber(*value);
  return number < 30 ? kDefaultLoginRetryDelay : number;
}

int concurrentCommandsOf(const SettingValue& value) {
  // No permits would switch the handler limit off: any value that gives none runs with 25.
  if (!value) return kDefaultConcurrentCommands;
  const int number = settingNumber(*value);
  return number <= 0 ? kDefaultConcurrentCommands : number;
}

// The fallback 1 lies below the accepted minimum: "2" and "3601" both give 1, while "3" stays 3.
// The 1 that is written back is out of range at the next start and gives 1 again, so the setting
// is stable.
int queueDelayOf(const SettingValue& value) {
  return inRangeOr(value, 3, 3600, 1);
}

// Here the fallback equals the lower limit, so "2" gives 3, but "4000" also gives 3 and not 3600.
int monitorDelayOf(const SettingValue& value) {
  return inRangeOr(value, 3, 3600, 3);
}

// "24" is kept; "0" and "25" both give 8.
int retryHourOf(const SettingValue& value) {
  return inRangeOr(value, 1, 24, 8);
}

// 0 stands for no queue. A missing, empty, negative or non-numeric value ends there.
int commandQueueSizeOf(const SettingValue& value) {
  if (!value || value->empty()) return 0;
  const int number = settingNumber(*value);
  return number > 0 ? number : 0;
}

// An empty result means that the read failed, while a present but empty setting comes back as an
// empty string; several callers treat the two differently.
SettingValue entityValue(const char* key) {
  std::string value(mgmt::kEntConfMaxValue + 1, '\0');
  int size = static_cast<int>(value.size());
  if (mgmt::EN_copyConfigData(key, value.data(), &size) != 0) return std::nullopt;
  // The buffer was made at full size, so the string is cut at the first NUL; otherwise comparisons
  // and empty() would see the padding.
  value.resize(std::char_traits<char>::length(value.c_str()));
  return value;
}

SettingValue khvValue(const char* key) {
  char buffer[kKhvBuffer] = {};
  unsigned short size = kKhvBuffer;
  if (mgmt::KHV_getCfgItem(key, buffer, &size) != 0) return std::nullopt;
  // The length comes from `size` as it stands after the call, not from a search for a NUL.
  return std::string(buffer, size & 0xFFFF);
}

// Settles the command settings one at a time: read, normalise, store in the state, write back.
// Returns -1 only when ENTITY_max_num_of_cmd_queue could not be read; the other settings are still
// processed and the state is complete in both cases.
int checkCMDQueueSetting() {
  AgentState& state = agentState();
  debugLog(kLogDebug, __LINE__, "checkCMDQueueSetting", "call-in", 0);

  state.maxConcurrentCommands =
      concurrentCommandsOf(entityValue("ENTITY_max_num_of_concurrent_cmd"));
  writeEntityValue("ENTITY_max_num_of_concurrent_cmd", state.maxConcurrentCommands);
  debugLog(kLogDebug, __LINE__, "checkCMDQueueSetting",
           formatText("g_iMaxNumOfConcurrentCMD=%d, g_iMaxNumOfCMDQueue=%d",
                      state.maxConcurrentCommands, 0),
           state.maxConcurrentCommands);

  state.queueDelay = queueDelayOf(entityValue("ENTITY_queue_delay"));
  writeEntityValue("ENTITY_queue_delay", state.queueDelay);

  std::set<int> supported;
  const SettingValue list = entityValue("ENTITY_list_of_support_cmd_queue");
  // Only a list that cannot be read is replaced by the default and saved. A list that is present
  // but empty is respected and leaves the set of queued commands empty.
  if (!list) {
    state.queuedCommandList = kDefaultSupportList;
    const int count = supportlist(state.queuedCommandList, supported);
    debugLog(kLogDebug, __LINE__, "checkCMDQueueSetting",
             formatText("Default total support command count is %d", count), count);
    mgmt::EN_setConfigData("ENTITY_list_of_support_cmd_queue", kDefaultSupportList);
  } else {
    state.queuedCommandList = *list;
    const int count = list->empty() ? 0 : supportlist(*list, supported);
    debugLog(kLogDebug, __LINE__, "checkCMDQueueSetting",
             formatText("Total support command count is %d", count), count);
  }

  const SettingValue queueSize = entityValue("ENTITY_max_num_of_cmd_queue");
  state.maxCommandQueue = commandQueueSizeOf(queueSize);
  // The queue is on only with a positive size, whatever the command list says. The capacity of the
  // queue object is set from the same number, so the two agree.
  state.queueOn = state.maxCommandQueue > 0;
  state.queuedCommands = supported;
  commandQueue().setCapacity(state.maxCommandQueue);
  // After a failed read this stores 0, so a later start can find the setting and get 0 as the
  // return value while the queue stays off.
  writeEntityValue("ENTITY_max_num_of_cmd_queue", state.maxCommandQueue);
  debugLog(kLogDebug, __LINE__, "checkCMDQueueSetting",
           state.queueOn ? "Support command QUEUE!!!" : "Do not support command QUEUE!!!",
           state.maxCommandQueue);

  state.monitorDelay = monitorDelayOf(entityValue("ENTITY_monitor_delay"));
  writeEntityValue("ENTITY_monitor_delay", state.monitorDelay);
  state.retryHour = retryHourOf(entityValue("ENTITY_retry_hour"));
  writeEntityValue("ENTITY_retry_hour", state.retryHour);
  // An existing timeout is taken without a range check and is not written back; 900 is used and
  // saved only when the setting cannot be read.
  if (const SettingValue timeout = entityValue("ENTITY_try_websrv_timeout")) {
    state.webServerTimeout = settingNumber(*timeout);
  } else {
    state.webServerTimeout = 900;
    writeEntityValue("ENTITY_try_websrv_timeout", state.webServerTimeout);
  }
  state.sendProfileText = entityValue("ENTITY_SendPrfileString").value_or("send profile");

  debugLog(kLogDebug, __LINE__, "checkCMDQueueSetting", "call-out", 0);
  return queueSize ? 0 : -1;
}

// Returns 0, or the first failing step's code, and leaves the later settings unread in that case.
// The settings file has to be readable and writable, and a host ID, DM_Activate and InnerPort must
// exist; the other settings have fallbacks.
int initialSystemParameter(const char* path, UtilityLibrary& utility, RouterClient& router) {
  AgentState& state = agentState();
  const char* environment = std::getenv("ENTITY_PATH");
  debugLog(kLogDebug, __LINE__, "initialSystemParameter",
           formatText("Current systen environment %s path=%s", "ENTITY_PATH",
                      environment ? environment : ""),
           0);
  // A given path wins even when it is empty, in which case the folder is not changed. ENTITY_PATH
  // counts only for a null path, which real_main never passes.
  const char* folder = path ? path : environment;
  if (folder && *folder) {
    // A failed change of folder is only logged; the start continues in the current folder.
    if (::chdir(folder) != 0)
      debugLog(kLogFatal, __LINE__, "initialSystemParameter",
               formatText("SetCurrentDirectory(%s) failed", folder), errno);
    else
      debugLog(kLogDebug, __LINE__, "initialSystemParameter",
               formatText("SetCurrentDirectory(%s)", folder), 0);
  }
  const std::string current = currentFolder();
  debugLog(kLogDebug, __LINE__, "initialSystemParameter",
           formatText("Current working path=%s", current.c_str()), 0);

  const std::string base = folder ? folder : "";
  const std::string configFile = workingFile(base, "Entity.cfg");
  debugLog(kLogDebug, __LINE__, "initialSystemParameter",
           formatText("Try to open %s\\Entity.cfg", base.c_str()), 0);
  int result = mgmt::EN_openConfigFile(configFile.c_str());
  if (result != 0) {
    // The configured log name is in the file that just failed to open, so the default name is set
    // first to give the messages below a place to go.
    EN_Logger_setLogFile(kDefaultLogFile);
    debugLog(kLogFatal, __LINE__, "initialSystemParameter", configFile, result);
    debugLog(kLogFatal, __LINE__, "initialSystemParameter",
             "Cannot load Agent conf. Stop execution.", result);
    startupLog("Cannot load Agent conf(%s). Stop execution.", configFile.c_str());
    return result;
  }

  const std::string logFolder = khvValue("DebugLogPath").value_or(".");
  SettingValue logName = entityValue("LOG_filename");
  // An empty name is treated like a missing one, since the folder alone would be no usable file.
  if (!logName || logName->empty()) logName = kDefaultLogFile;
  const bool folderEndsWithSeparator =
      !logFolder.empty() && (logFolder.back() == '/' || logFolder.back() == '\\');
  // Adds a slash only when the folder does not end in one: "logs/" and "a.log" give "logs/a.log",
  // and the default folder gives "./Agent_debug.log".
  const std::string logFile = (folderEndsWithSeparator ? logFolder : logFolder + "/") + *logName;
  EN_Logger_setLogFile(logFile.c_str());
  // An empty level means 3; a level that cannot be read leaves the logger's own setting as it is.
  if (const SettingValue level = entityValue("LOG_level"))
    EN_Logger_setLogLevel(level->empty() ? 3 : settingNumber(*level));

  const int pid = static_cast<int>(::getpid());
  // This is the first write to the settings file, and the start ends here if it fails.
  result = writeEntityValue("ENTITY_pid", pid);
  if (result != 0) {
    debugLog(kLogFatal, __LINE__, "initialSystemParameter", "Write pid to config file error",
             result);
    startupLog("Write pid(%d) to config file error. Stop execution.", pid);
    return result;
  }
  debugLog(kLogDebug, __LINE__, "initialSystemParameter", "Write pid to config file success", pid);
  debugLog(kLogDebug, __LINE__, "initialSystemParameter",
           formatText("[EntMainPath=%s],[%s=%s]", state.entMainPath.c_str(), "Entity.cfg",
                      configFile.c_str()),
           0);

  const SettingValue keys = khvValue("E2EPublicKey");
  // Chooses where the host ID comes from. With a key list it is taken from entry 1 of that list;
  // with a missing or empty list it is this machine's own HostID. Either source is mandatory once
  // chosen: a failure in the first does not fall back to the second.
  if (keys && !keys->empty()) {
    debugLog(kLogDebug, __LINE__, "initialSystemParameter",
             formatText("Found\n%s=[%s|%d]", "E2EPublicKey", keys->c_str(),
                        static_cast<int>(keys->size())),
             0);
    char serverGuid[kServerGuidSize] = {};
    char hostId[kHostIdSize] = {};
    char keyFile[kKeyFileSize] = {};
    result = KHV_getCfgListEntry(1, serverGuid, hostId, keyFile, keys->c_str());
    if (result != 0) {
      debugLog(kLogFatal, __LINE__, "initialSystemParameter",
               "Cannot load HostID from KHV.cfg of E2EPublicKey key", result);
      return result;
    }
    state.dmHost = hostId;
    debugLog(kLogDebug, __LINE__, "initialSystemParameter",
             formatText("Found\nDM_host=%s\nServerGUID=%s\nFileName=%s", hostId, serverGuid,
                        keyFile),
             0);
  } else {
    debugLog(kLogInfo, __LINE__, "initialSystemParameter",
             "Can not found E2EPublicKey in KHV.cfg. Current OV and Agent setup in the same "
             "machine.",
             0);
    char hostId[kHostIdSize] = {};
    unsigned short size = kHostIdSize;
    result = mgmt::KHV_getCfgItem("HostID", hostId, &size);
    if (result != 0) {
      debugLog(kLogFatal, __LINE__, "initialSystemParameter",
               "Cannot load HostID from KHV.cfg of HostID", result);
      return result;
    }
    state.dmHost = hostId;
    debugLog(kLogDebug, __LINE__, "initialSystemParameter",
             formatText("Get %s=%s", "HostID", hostId), 0);
  }
  // The send-log library and the utility library each get the host here, so this has to follow
  // both branches above.
  EN_SENDLOG_setDMhost(state.dmHost.c_str());
  utility.setDMhost(state.dmHost.c_str());

  // Only the presence of the setting is tested; its value is not looked at.
  result = entityValue("DM_Activate") ? 0 : -1;
  if (result != 0) {
    debugLog(kLogFatal, __LINE__, "initialSystemParameter", "Cannot load conf item: DM_Activate",
             result);
    return result;
  }

  char port[kKhvBuffer] = {};
  unsigned short portSize = kKhvBuffer;
  result = mgmt::KHV_getCfgItem("InnerPort", port, &portSize);
  if (result != 0) {
    debugLog(kLogFatal, __LINE__, "initialSystemParameter", "Cannot load conf item: BQX_port",
             result);
    return result;
  }
  state.routerPort = static_cast<std::uint16_t>(settingNumber(port));

  const SettingValue security = khvValue("MaxSecurity");
  // A missing level is no error, unlike the port above. The same number then goes to the send-log
  // library, the utility library and, if it offers the function, the router client, which keeps
  // them in step.
  state.maxSecurity = security ? settingNumber(*security) : kDefaultMaxSecurity;
  EN_SENDLOG_setMaxSecurity(state.maxSecurity);
  utility.setMaxSecurity(state.maxSecurity);
  if (router.setMaxSecurity) router.setMaxSecurity(static_cast<std::uint16_t>(state.maxSecurity));

  state.loginRetryDelay = loginRetryDelayOf(entityValue("ENTITY_login_retry_delay"));
  // The result is dropped on purpose of the flow here: an unreadable queue size turns the queue
  // off but does not stop the start.
  checkCMDQueueSetting();
  return 0;
}

}  // namespace vg::agent
