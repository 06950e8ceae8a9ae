// The housekeeping thread.
#include "infohub/garbage_collector.h"

#include <cstring>

#include "infohub/data/data_manager.h"
#include "infohub/home_key.h"
#include "infohub/hot_fix.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/trace.h"
#include "rpc/client/gd_rpc_client.h"

namespace vg::infohub {
namespace {

// Shorter than a minute, so that while the work of a round stays brief each clock minute is looked
// at once or twice. The fired marks absorb the second look.
constexpr DWORD kPeriodMs = 35000;
constexpr DWORD kStepPauseMs = 30;
// Counts the terminator, so a name keeps at most 259 bytes.
constexpr std::size_t kMostGoodServerBytes = 260;

std::tm LocalNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(platform::clock().now());
  std::tm local{};
  (void)localtime_r(&now, &local);
  return local;
}

// Fires once while `matches` holds; clears the mark when it does not.
bool FireOnce(bool matches, bool& fired) {
  // For a 10:05 schedule, a look at 10:05:05 fires, one at 10:05:40 is held back by the mark, and
  // one at 10:06:15 clears it for the next time.
  if (!matches) {
    fired = false;
    return false;
  }
  if (fired) return false;
  fired = true;
  return true;
}

}  // namespace

std::atomic<bool> g_updateScheduleChanged{false};

// Frequency 0 is hourly at Minute, 1 daily, 2 weekly and 3 monthly; other values are never due.
// WeekDay counts from 0 for Sunday and Date from 1, as in std::tm. On a wrong day the mark is left
// as it was, and a look at another minute of a matching day clears it.
bool IsScheduleDue(const structScheduleSetting& schedule, bool& fired, const std::tm& now) {
  const bool atTime = now.tm_hour == schedule.Hour && now.tm_min == schedule.Minute;
  switch (schedule.Frequency) {
    case 0:
      return FireOnce(now.tm_min == schedule.Minute, fired);
    case 1:
      return FireOnce(atTime, fired);
    case 2:
      if (now.tm_wday != schedule.WeekDay) return false;
      return FireOnce(atTime, fired);
    case 3:
      if (now.tm_mday != schedule.Date) return false;
      return FireOnce(atTime, fired);
    default:
      return false;
  }
}

CGarbageCollector::CGarbageCollector(std::shared_ptr<const platform::StopEvent> stopEvent,
                                     Hooks hooks)
    : CBaseThread(std::move(stopEvent)), m_hooks(std::move(hooks)) {}

// Returns 0 both when no name is stored and when the binding call itself gives 0, so the result
// alone does not tell them apart. The binding is only tried and then freed.
DWORD CGarbageCollector::TestGoodRpcServer() {
  auto home = OpenHomeKey();
  if (!home) return 0;
  auto key = home->openSubkey(std::u16string_view(u"InformationServer"));
  if (!key) return 0;
  auto name = key->stringValue(std::string_view("GoodRpcServer"));
  if (!name || name->empty()) return 0;
  if (name->size() >= kMostGoodServerBytes) name->resize(kMostGoodServerBytes - 1);
  CGdRpcClient client;
  const INT result = client.CreateBinding(name->c_str(), 0, 1);
  IsTrace(platform::kTraceLevelInfo, "TestGoodRpcServer(%s)=[%d]", *name, result);
  (void)client.BindingFree();
  return static_cast<DWORD>(result);
}

// An empty name leaves the stored one in place. The key is created if absent, whereas
// TestGoodRpcServer only opens it.
void CGarbageCollector::WriteGoodRpcServer(std::string_view serverName) {
  if (serverName.empty()) return;
  auto home = OpenHomeKey();
  if (!home) return;
  auto key = home->createSubkey(std::u16string_view(u"InformationServer"));
  if (!key) return;
  (void)key->key.setString(std::string_view("GoodRpcServer"),
                           serverName.substr(0, kMostGoodServerBytes - 1));
}

// A schedule that can't be read becomes all zeros, and its zero Enable switches that job off.
void CGarbageCollector::ReadSchedules() {
  if (g_DataMan->Profile().GetPtWvSchedule(&m_update) != err::kSuccess) m_update = {};
  AgentBackupRecord backup{};
  m_backup = g_DataMan->GetAgentBackupInfo(&backup) == err::kSuccess ? backup.Schedule
                                                                     : structScheduleSetting{};
  std::memset(&backup, 0, sizeof(backup));
}

// The results are dropped, so a step that reports failure does not keep the later ones from
// running.
void CGarbageCollector::Housekeeping() {
  (void)g_DataMan->PatchWave().DoPatchWave();
  (void)g_DataMan->AgentLog().DoGarbageCollector();
  (void)g_DataMan->OS().DoGarbageCollector();
  (void)g_DataMan->Console().DoGarbageCollector();
  HotFixState().DoHotFix();
}

void CGarbageCollector::ScheduledUpdate(const std::tm& now) {
  // The flag is taken and cleared in one step before the read, so a change signalled during the
  // read is picked up next round.
  if (g_updateScheduleChanged.exchange(false)) {
    if (g_DataMan->Profile().GetPtWvSchedule(&m_update) != err::kSuccess) m_update = {};
  }
  // Dropping the mark lets a schedule that is enabled again fire even within the minute it last
  // fired in.
  if (m_update.Enable == 0) {
    m_updateFired = false;
    return;
  }
  // The mark is set here, before the start is tried, so a start that fails is not repeated in the
  // same minute.
  if (!IsScheduleDue(m_update, m_updateFired, now)) return;
  if (!m_hooks.startScheduledUpdate) {
    IsTrace(platform::kTraceLevelError,
            "CGarbageCollector::DoAgentConnect CPatchWaveThread not available [%ld]",
            err::kProductNotAvailable);
    return;
  }
  if (const DWORD started = m_hooks.startScheduledUpdate(); started != err::kSuccess) {
    IsTrace(platform::kTraceLevelError,
            "CGarbageCollector::DoAgentConnect Create CPatchWaveThread Failed [%ld]", started);
    return;
  }
  IsTrace(platform::kTraceLevelInfo, "CGarbageCollector::DoAgentConnect Create CPatchWaveThread Success");
}

void CGarbageCollector::ScheduledBackup(const std::tm& now) {
  // Without this hook the schedule stays as ReadSchedules loaded it at thread start.
  if (m_hooks.backupScheduleChanged && m_hooks.backupScheduleChanged()) {
    AgentBackupRecord backup{};
    m_backup = g_DataMan->GetAgentBackupInfo(&backup) == err::kSuccess ? backup.Schedule
                                                                       : structScheduleSetting{};
    std::memset(&backup, 0, sizeof(backup));
  }
  if (m_backup.Enable == 0) {
    m_backupFired = false;
    return;
  }
  if (IsScheduleDue(m_backup, m_backupFired, now)) (void)g_DataMan->DoBackupAgent(nullptr, 1, false);
}

DWORD CGarbageCollector::Run() {
  IsTrace(platform::kTraceLevelInfo, "CGarbageCollector start");
  ReadSchedules();
  m_updateFired = m_backupFired = false;
  (void)TestGoodRpcServer();
  // The wait comes first, so the first round runs one period after the start. The short waits
  // between steps let a stop request end the thread without finishing the round.
  while (!IsTerminate(kPeriodMs)) {
    Housekeeping();
    if (IsTerminate(kStepPauseMs)) break;
    // The time is read afresh for each schedule, because the step before may have taken long
    // enough to reach another minute.
    ScheduledUpdate(LocalNow());
    if (IsTerminate(kStepPauseMs)) break;
    ScheduledBackup(LocalNow());
    if (IsTerminate(kStepPauseMs)) break;
  }
  IsTrace(platform::kTraceLevelInfo, "CGarbageCollector Stop");
  return 0;
}

}  // namespace vg::infohub
