// The information server's data manager: its stores in their order, the log-on password, the
// store keys, the backup settings, backup and restore of all stores, and the profile files.
#pragma once

#include <filesystem>
#include <string>

#include "infohub/data/agent_log.h"
#include "infohub/data/data_manager.h"
#include "infohub/data/information_server_store.h"
#include "infohub/data/os_store.h"
#include "infohub/data/profile_manage.h"
#include "infohub/data/self_update.h"
#include "infohub/data/task_manage.h"
#include "infohub/data/vglw_manage.h"
#include "infohub/data/vglw_notify_manage.h"
#include "infohub/data/wnet_util.h"

namespace vg::infohub {

// Where the data manager keeps its files: the program's folder (backup sets and the initial
// settings files, "SMS\Setup.ini", "Infohub.ini") and the home folder ("VGISOPT.DAT").
struct DataManagePaths {
  std::filesystem::path programFolder;
  std::filesystem::path homeFolder;
  // The program's folder and the product's home folder.
  static DataManagePaths ForThisProgram();
};

class DataManage final : public CDatabaseManage {
 public:
  explicit DataManage(DataManagePaths paths = DataManagePaths::ForThisProgram());
  ~DataManage() override;

  DWORD InitRegistryKeys(bool removeStores, bool removeAgentKey) override;
  // No built-in password: with none stored, log-ons get 0x20120414 and an event says how to set
  // one (the start-up's call without a password succeeds and reports the same event).
  DWORD LoginAgent(const WCHAR* password) override;
  // 87 for no or empty text and for a text of 128 characters or more.
  DWORD SetAgentPassword(const WCHAR* password) override;
  DWORD GetAgentPassword(WCHAR* buffer, DWORD chars) override;
  DWORD InitLogBound() override;
  void UseSetupIniProfile() override;
  DWORD WriteAgentProfile(const WCHAR* password, bool writeName) override;
  // Reads the name and password back from the current profile file.
  DWORD GetAgentProfile(std::u16string* name, std::u16string* password);
  DWORD GetAgentBackupInfo(AgentBackupRecord* settings) override;
  DWORD SetAgentBackupInfo(const AgentBackupRecord& settings) override;
  DWORD DoBackupAgent(const WCHAR* consoleName, DWORD overwrite, bool automatic) override;
  DWORD DoRestoreAgent(AgentRestoreLogon* logon, const AgentRestorePath& path,
                       const WCHAR* consoleName) override;

  DWORD CheckAgentLanguageWithServer(const std::u16string& server, const std::u16string& user,
                                     const std::u16string& password) override;
  // From the patch-information cache of the shared update folder (read anew for each call).
  DWORD GetPatchInfo(std::span<PatchInfoEntry> entries) override;
  DWORD GetPatternNumber(DWORD* number) override;

  CVglwManage& NW() override { return m_NW; }
  CVglwNotifyManage& NWNotify() override { return m_NWNotify; }
  VglwNotifyManage& NWAlerts() { return m_NWNotify; }
  CInformationServer& IS() override { return m_IS; }
  InformationServerStore& ISStore() { return m_IS; }
  CProfileManage& Profile() override { return m_Profile; }
  ProfileManage& Profiles() { return m_Profile; }
  CTaskManage& Task() override { return m_Task; }
  TaskManage& Tasks() { return m_Task; }
  CAgentLog& AgentLog() override { return m_AgentLog; }
  AgentLogStore& AgentLogFile() { return m_AgentLog; }
  COS& OS() override { return m_OS; }
  CPatchWave& PatchWave() override { return m_PatchWave; }

  bool BackupAuto() const;
  // The schedule was changed since the scheduler read it last (cleared by the read).
  bool TakeBackupScheduleChanged();
  // The share connections of backup and restore (default: CWNetUtil's own).
  void SetShareConnector(ShareConnector* connector) {
    m_shares = connector;
    CDatabaseManage::SetShareConnector(connector);
  }
  const DataManagePaths& Paths() const { return m_paths; }
  // Imports restore file `index` (0 to 4, the backup's order) into its store key: 0 or the error.
  DWORD BackUpInitialSet(const std::filesystem::path& folder,
                         std::vector<std::string>* files) override;
  DWORD ImportRestoreFile(std::size_t index, const std::filesystem::path& file);

 private:
  // Locks of the stores whose keys backup and restore read and replace, in the data manager's
  // order (the order of construction).
  class StoreLocks;

  DWORD ReportNoPassword();
  bool IsBackupToRegeditFormat() const;
  DWORD BackUpRegistry(std::vector<std::string>* files);
  DWORD BackUpRegistryTo(const std::filesystem::path& folder, std::string_view stem,
                         std::vector<std::string>* files);
  DWORD BackUpRegistryUsingRegedit(std::vector<std::string>* files);
  DWORD RestoreKeys(const std::vector<std::filesystem::path>& files);

  DataManagePaths m_paths;
  ShareConnector* m_shares = nullptr;
  std::filesystem::path m_profileFile;
  DWORD m_bBackupAuto = 0;
  bool m_scheduleChanged = false;
  bool m_reportedNoPassword = false;  // the event is written once per data manager

  VglwManage m_NW;
  VglwNotifyManage m_NWNotify;
  InformationServerStore m_IS;
  ProfileManage m_Profile;
  TaskManage m_Task;
  PatchWaveState m_PatchWave;
  AgentLogStore m_AgentLog;
  OsStore m_OS;
};

// The components of the shared update folder that `entries` name (by Type and ProductID), as
// the patch-information cache of `patchWave` describes them, their paths below the folder.
DWORD SharedFolderPatchInfo(CPatchWave& patchWave, std::span<PatchInfoEntry> entries);

}  // namespace vg::infohub
