// The entity base: default command answers and the command-result sender.
#include "mgmt/agent/entproduct/ov_entity.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "mgmt/agent/entproduct/product_facts.h"
#include "mgmt/agent/entproduct/product_trace.h"
#include "mgmt/agent/entproduct/product_state.h"
#include "mgmt/agent/entutil/entutil.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"

namespace vg::entproduct {
namespace {

// Characters GetEntityName may fill; TrackingLog keeps one more for the terminator.
constexpr int kEntityNameChars = 16;

// Common default answer to a command: reports success to the management server without carrying
// anything out. The empty description is replaced by the "requested" text in TrackingLog. The
// result is that of SendTrackingLog, so 0 means the answer was sent.
int answerReceived(const char* operation, OVEntity& entity, const char16_t* trackingId,
                   const char16_t* command, int eventCode) {
  traceLine(kTraceInfo, __LINE__, operation, "start of function");
  return entity.SendTrackingLog(trackingId, command, kCommandSuccess, eventCode, u"", u"", 0);
}

}  // namespace

// Without a trace function in the rules the line goes to standard output, where puts adds the line
// break.
void sayLifecycle(const TreeRules& rules, const char* line) {
  if (rules.answers.trace != nullptr) {
    rules.answers.trace(line);
  } else {
    std::puts(line);
  }
}

// Folds A to Z only, independent of the locale, so bytes of multi-byte UTF-8 characters stay
// intact. "Server-A" becomes "server-a". Lookups and insertions must both use this key, or names
// differing in case would miss each other.
std::string treeKey(const TreeRules& rules, const std::string& name) {
  if (!rules.foldNames) return name;
  std::string folded = name;
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

OVEntity::~OVEntity() {
  std::lock_guard lock(m_identityLock);
  m_guid.clear();
}

// Default answer for entities without tracking logs: nothing is sent, and the given value is
// returned as the command's result.
int OVEntity::Answered(const char* operation, int done) const {
  if (m_answers.trace != nullptr) {
    const std::string line = std::string("OVEntity.") + operation + "(), start of function";
    m_answers.trace(line.c_str());
  }
  return done;
}

// A null guid is stored as an empty one. The inner block releases the lock before tracing, so the
// trace function may call back into the entity's getters without a deadlock.
void OVEntity::SetEntityGuid(const char* guid) {
  {
    std::lock_guard lock(m_identityLock);
    m_guid = guid ? guid : "";
  }
  if (!m_answers.trackingLogs) {
    if (m_answers.trace != nullptr) m_answers.trace("OVEntity.SetEntityGuid(),begin of function");
    return;
  }
  EP_TRACE(kTraceInfo, "OVEntity.SetEntityGuid()", 0);
}

// Returns a copy made under the lock; a reference could change while the caller reads it. Code
// that takes c_str() from the result must use it within the same expression or keep the copy.
std::string OVEntity::EntityGuid() const {
  std::lock_guard lock(m_identityLock);
  return m_guid;
}

std::string OVEntity::EntityCertificate() const {
  std::lock_guard lock(m_identityLock);
  return m_certificate;
}

void OVEntity::SetEntityCertificateText(const std::string& certificate) {
  std::lock_guard lock(m_identityLock);
  m_certificate = certificate;
}

// Sets both values under one lock, so no reader can get in between the two assignments. The
// getters lock separately, however, so two successive calls may still straddle a change.
void OVEntity::SetIdentity(const std::string& guid, const std::string& certificate) {
  std::lock_guard lock(m_identityLock);
  m_guid = guid;
  m_certificate = certificate;
}

// The base has no name and returns an empty text. An override must stay within capacity, which
// TrackingLog sets to 16.
void OVEntity::GetEntityName(char16_t* name, int capacity) {
  if (name && capacity > 0) name[0] = 0;
}

// This and the following command defaults share one pattern: without tracking logs a fixed result
// is returned, otherwise a success answer is sent with the command's name and event code. An
// entity that really carries out a command has to override its method.
int OVEntity::DoScanNowCmd(const char16_t* trackingId) {
  if (!m_answers.trackingLogs) return Answered("DoScanNowCmd", 1);
  return answerReceived("OVEntity.DoScanNowCmd()", *this, trackingId,
                        u"EN_CMD_START_SCAN_NOW_REQUEST", 0x4000003);
}
int OVEntity::DoStopScanNowCmd(const char16_t* trackingId) {
  if (!m_answers.trackingLogs) return Answered("DoStopScanNowCmd", 1);
  return answerReceived("OVEntity.DoStopScanNowCmd()", *this, trackingId,
                        u"EN_CMD_STOP_SCAN_NOW_REQUEST", 0x4000004);
}
// The three update commands return 0 from Answered, where the scan, blocking and beacon commands
// return 1.
int OVEntity::DoUpdatePatternCmd(const char16_t* trackingId) {
  if (!m_answers.trackingLogs) return Answered("DoUpdatePatternCmd", 0);
  return answerReceived("OVEntity.DoUpdatePatternCmd()", *this, trackingId,
                        u"MU_CMD_DEPLOY_AV_PATTERN_REQUEST", 0x4000001);
}
int OVEntity::DoUpdateEngineCmd(const char16_t* trackingId) {
  if (!m_answers.trackingLogs) return Answered("DoUpdateEngineCmd", 0);
  return answerReceived("OVEntity.DoUpdateEngineCmd()", *this, trackingId,
                        u"MU_CMD_DEPLOY_AV_ENGINE_REQUEST", 0x4000001);
}
int OVEntity::DoUpdateProductCmd(const char16_t* trackingId) {
  if (!m_answers.trackingLogs) return Answered("DoUpdateProductCmd", 0);
  return answerReceived("OVEntity.DoUpdateProductCmd()", *this, trackingId,
                        u"MU_CMD_DEPLOY_PROGRAM_REQUEST", 0x4000001);
}
int OVEntity::DoStartRealtimeScanCmd(const char16_t* trackingId) {
  if (!m_answers.trackingLogs) return Answered("DoStartRealtimeScanCmd", 1);
  return answerReceived("OVEntity.DoStartRealtimeScanCmd()", *this, trackingId,
                        u"EN_CMD_START_REALTIME_SCAN_REQUEST", 0x400000E);
}
int OVEntity::DoStopRealtimeScanCmd(const char16_t* trackingId) {
  if (!m_answers.trackingLogs) return Answered("DoStopRealtimeScanCmd", 1);
  return answerReceived("OVEntity.DoStopRealtimeScanCmd()", *this, trackingId,
                        u"EN_CMD_STOP_REALTIME_SCAN_REQUEST", 0x400000F);
}
// The settings text is unnamed because the default answer does not use it.
int OVEntity::DoSetBlockConfPair(const char16_t* trackingId, const char*) {
  if (!m_answers.trackingLogs) return Answered("DoSetBlockConfPair", 1);
  return answerReceived("OVEntity.DoSetBlockConfPair()", *this, trackingId,
                        u"EN_CMD_START_BLOCKING_NOW_REQUEST", 0x4000010);
}
int OVEntity::DoStartBeaconCmd(const char16_t* trackingId) {
  if (!m_answers.trackingLogs) return Answered("DoStartBeaconCmd", 1);
  return answerReceived("OVEntity.DoStartBeaconCmd()", *this, trackingId,
                        u"EN_CMD_START_BEACON_ALERT_REQUEST", 0x20000003);
}
int OVEntity::DoStopBeaconCmd(const char16_t* trackingId) {
  if (!m_answers.trackingLogs) return Answered("DoStopBeaconCmd", 1);
  return answerReceived("OVEntity.DoStopBeaconCmd()", *this, trackingId,
                        u"EN_CMD_STOP_BEACON_ALERT_REQUEST", 0x20000003);
}

// The three update commands share event code 0x4000001, so the command name has to separate them:
// pattern gives 3, engine gives 1, and the product update falls through to 10 like the remaining
// commands.
int trackingComponent(int eventCode, const std::u16string& command) {
  if (eventCode == 0x400000F) return 0;
  if (eventCode == 0x4000001) {
    if (command == u"MU_CMD_DEPLOY_AV_PATTERN_REQUEST") return 3;
    if (command == u"MU_CMD_DEPLOY_AV_ENGINE_REQUEST") return 1;
  }
  return 10;
}

// Collects the fields of a tracking log without sending it. Null texts become empty ones, so
// SendTrackingLog can take c_str() of the fields freely.
TrackingLogFields OVEntity::TrackingLog(const char16_t* trackingId, const char16_t* command,
                                        const char16_t* status, int eventCode,
                                        const char16_t* description, const char16_t* reason,
                                        int reasonSource) {
  TrackingLogFields fields;
  fields.trackingId = trackingId ? trackingId : u"";
  fields.command = command ? command : u"";
  fields.status = status ? status : u"";
  fields.eventCode = eventCode;
  fields.reason = reason ? reason : u"";
  fields.reasonSource = reasonSource;
  fields.description = description ? description : u"";
  // A description given by the caller wins. An empty one is filled in for the success and failure
  // statuses; with another status it stays empty.
  if (fields.description.empty()) {
    if (fields.status == kCommandSuccess) fields.description = platform::toUtf16(kDescriptionRequested);
    if (fields.status == kCommandFailure)
      fields.description = platform::toUtf16(kDescriptionNotRequested);
  }
  fields.component = trackingComponent(eventCode, fields.command);

  const std::time_t now = std::chrono::system_clock::to_time_t(platform::clock().now());
  std::tm local{};
  ::localtime_r(&now, &local);
  char time[80];
  std::strftime(time, sizeof time, "%Y-%m-%d %X", &local);
  fields.generationTime = platform::toUtf16(time);
  // Minutes west of UTC, as the Windows bias counts them; daylight time is a negative bias.
  fields.timeZone = static_cast<int>(-local.tm_gmtoff / 60);
  // tm_isdst is negative when the system does not know; that counts as no daylight time.
  fields.daylightSaving = local.tm_isdst > 0 ? 1 : 0;

  // The array starts zeroed and is one longer than the capacity passed on. Setting the last
  // element again ends the text even if an override fills all 16 characters without a terminator.
  char16_t name[kEntityNameChars + 1] = {};
  GetEntityName(name, kEntityNameChars);
  name[kEntityNameChars] = 0;
  fields.computerName = name;
  fields.productVersion = productVersion().wide();
  return fields;
}

// Builds the fields, turns them into a message and sends it. The result is 0 on success,
// GLED_ERR_INVALID_OBJECT without a handle, or else the code of the step that failed.
int OVEntity::SendTrackingLog(const char16_t* trackingId, const char16_t* command,
                              const char16_t* status, int eventCode,
                              const char16_t* description, const char16_t* reason,
                              int reasonSource) {
  const TrackingLogFields fields =
      TrackingLog(trackingId, command, status, eventCode, description, reason, reasonSource);
  agent::EN_LogHandler* handler =
      agent::EN_CreateHandlerWithGuid(kProductCode, EntityGuid().c_str());
  if (!handler) {
    EP_TRACE(kTraceError, "cannot create a message handler", 0);
    return agent::GLED_ERR_INVALID_OBJECT;
  }
  int result = agent::EN_generateEventTrackingLogEX(
      handler, fields.computerName.c_str(), fields.productVersion.c_str(), fields.platformCode,
      fields.languageCode, fields.generationTime.c_str(), fields.timeZone, fields.daylightSaving,
      fields.severity, fields.component, fields.reason.c_str(), fields.reasonSource,
      fields.eventCode, fields.description.c_str(), fields.trackingId.c_str(),
      fields.command.c_str(), fields.status.c_str(), nullptr, nullptr);
  // A message that could not be generated is not sent, and its error code is kept as the result.
  if (result == 0) result = agent::EN_sendEventTrackingLogWithHandle(handler);
  // Reached after success and failure alike, so the handle is released once on both paths.
  agent::EN_FreeHandler(handler);
  return result;
}

}  // namespace vg::entproduct
