// The information server's task store: below HomeKey\Task one key per task known to the consoles
// ("TaskOwner", "TaskOptionFlag") with one empty subkey "<server>-<type>" per scan server the task
// applies to; the default tasks' full copies (default_task.h); giving a scan server added to a
// domain the default tasks; the statistics report captions under HomeKey\Agent.
#pragma once

#include <string>

#include "infohub/data/data_manager.h"
#include "infohub/data/reg_manage.h"

namespace vg::infohub {

// Creates the three default tasks DEPLOY, SCAN and STATISTIC in DefaultTask and in the task store.
// A task that cannot be built is traced and the next one follows. 0.
DWORD SetUpDefaultTasks(CTaskManage& tasks);

// Every operation but AddDefaultTaskToServer (and DelServerFromAllTask's talk with the server)
// runs under the store's lock. Names that become key names are refused with 0x20120401 when
// empty or holding "\", "/" or "..". The automatic backup runs without the lock held.
class TaskManage : public CTaskManage, public CRegManage {
 public:
  explicit TaskManage(CDatabaseManage& dataMan) : m_dataMan(dataMan) {}

  DWORD GetTaskList(structTaskHeader* tasks, DWORD* count, DWORD optionFilter) override;
  DWORD GetApplyServerList(const WCHAR* taskName, structServerName* servers, DWORD* count,
                           DWORD typeMask) override;
  DWORD NewTask(const structTaskHeader& task) override;
  DWORD DeleteTask(const structTaskHeader& task, bool alsoDefaultCopy) override;
  DWORD AddApplyServer(const WCHAR* taskName, const structServerName& server) override;
  DWORD RemoveApplyServer(const WCHAR* taskName, const structServerName& server) override;
  DWORD DelServerFromAllTask(const structServerName& server, bool deleteOnServer,
                             const char* serverGuid) override;
  // Deletes nothing on the server itself (DelServerFromAllTask does): creates every default task
  // on it with its schedule and items, and lists the server as the tasks' apply server. Returns
  // the last request's result, or the connection's error.
  DWORD AddDefaultTaskToServer(const structServerName& server, const char* serverGuid) override;
  DWORD FindTasksOfServer(const structServerName& server, BYTE* list) override;
  DWORD SetReportString(const structOutputTaskRunStatisticInfo& report) override;
  // The stored captions, or all the English ones when any is missing. Always 0.
  DWORD GetReportString(structOutputTaskRunStatisticInfo* report) override;
  DWORD InitialSetupDefaultTask() override;
  bool SetDefaultTaskSchedule(const structTaskHeader& task,
                              const structTaskScheduleInfo& schedule) override;
  bool AddDefaultTaskSetRealTimeScanCfgItem(const structTaskHeader& task,
                                            std::span<const BYTE> item) override;
  bool AddDefaultTaskSetRealTimeScanCfgItemEx(const structTaskHeader& task,
                                              std::span<const BYTE> item) override;
  bool AddDefaultTaskScanNowItemEx(const structTaskHeader& task, std::span<const BYTE> item,
                                   std::span<const BYTE> folderList) override;
  bool AddDefaultTaskTimedScanNowItem(const structTaskHeader& task, std::span<const BYTE> item,
                                      std::span<const BYTE> folderList) override;
  bool AddDefaultTaskVirusPatternUpdateItem(const structTaskHeader& task,
                                            std::span<const BYTE> item) override;
  bool AddDefaultTaskPurgeLogItem(const structTaskHeader& task,
                                  std::span<const BYTE> item) override;
  bool AddDefaultTaskExportLogItem(const structTaskHeader& task, std::span<const BYTE> item,
                                   std::span<const BYTE> fileName) override;
  bool AddDefaultTaskPrintLogItem(const structTaskHeader& task, std::span<const BYTE> item,
                                  std::span<const BYTE> printSettings) override;
  bool AddDefaultTaskRunStatisticItem(const structTaskHeader& task,
                                      std::span<const BYTE> item) override;

  // Creates HomeKey\Task, or with `remove` deletes it with everything below. 1 / 0.
  BOOL InitTaskKey(bool remove);
  bool TaskExists(const WCHAR* taskName);
  bool ApplyServerExists(const WCHAR* taskName, const structServerName& server);

 private:
  void AutoBackup();
  DWORD DeleteTaskLocked(const structTaskHeader& task, bool alsoDefaultCopy);
  DWORD RemoveApplyServerLocked(const WCHAR* taskName, const structServerName& server,
                                bool* taskDeleted);

  CDatabaseManage& m_dataMan;
};

}  // namespace vg::infohub
