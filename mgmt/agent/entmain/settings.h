// The agent program's settings from Entity.cfg and KHV.cfg: read at start, normalised, and the
// normalised values written back so that the file shows the values in force.
#pragma once

#include <optional>
#include <string>

namespace vg::agent {

class UtilityLibrary;
struct RouterClient;

// Setting values as read: nullopt when the key is absent.
using SettingValue = std::optional<std::string>;

// The decimal number at the start of a value (blanks and a sign accepted; none gives 0).
int settingNumber(const std::string& value);

// The rules of each setting (values in force for a value as read).
int loginRetryDelayOf(const SettingValue& value);      // absent or below 30: 20
int concurrentCommandsOf(const SettingValue& value);   // absent, empty or 0 and below: 25
int queueDelayOf(const SettingValue& value);           // 3 to 3600, else 1
int monitorDelayOf(const SettingValue& value);         // 3 to 3600, else 3
int retryHourOf(const SettingValue& value);            // 1 to 24, else 8
int commandQueueSizeOf(const SettingValue& value);     // above 0, else 0

// Entity.cfg "Entity.cfg" values: copied out of the open settings file.
SettingValue entityValue(const char* key);
// Writes a number to Entity.cfg: the write's code.
int writeEntityValue(const char* key, int value);
// KHV.cfg values (at most 1023 characters).
SettingValue khvValue(const char* key);

// Makes `path` (or $ENTITY_PATH when null) the current folder, opens Entity.cfg there, opens the
// debug log and reads every setting into agentState(), handing the management host and the
// highest security level to the send-log library, the utility library and the router client.
// 0, or the code of the failing read or write.
int initialSystemParameter(const char* path, UtilityLibrary& utility, RouterClient& router);

// Reads and writes back the concurrency, queue, monitor and retry settings. Returns the read
// result of ENTITY_max_num_of_cmd_queue (0 or -1).
int checkCMDQueueSetting();

}  // namespace vg::agent
