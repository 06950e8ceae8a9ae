// The information server's data manager (g_DataMan): its stores, its server-wide operations
// (store keys, log-on password, backup and restore) and the values the core keeps in it.
//
// The core calls the stores only through these interfaces; the store implementations are the
// data layer's. Every operation returns 0 or an error code (Win32 numbers and the product's
// store codes of platform/core/error.h) unless said otherwise, never throws, and may be called
// from any thread: each store serialises itself under its own lock. "or none" arguments are
// pointers that may be null. Names are ANSI (UTF-8) unless the argument is wide.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "infohub/console_registry.h"
#include "infohub/data/records.h"
#include "platform/core/types.h"
#include "platform/nvupdate/nv_update.h"
#include "platform/os/file_find.h"

namespace vg::infohub {

class ShareConnector;

// Domains and their scan servers (the store's key "InformationServer").
class CInformationServer {
 public:
  virtual ~CInformationServer() = default;
  // With no buffer the number of domains in *count; with one, at most *count domain records
  // (name, server count) and *count set to the real number. 234 when the capacity was too small.
  virtual DWORD GetAllDomainName(structServerName* domains, DWORD* count) = 0;
  // The same for the servers of one domain (type byte at 52).
  virtual DWORD GetAllServerInDomain(const structServerName& domain, structServerName* servers,
                                     DWORD* count) = 0;
  // All servers of all domains.
  virtual DWORD GetAllServer(structServerName* servers, DWORD* count) = 0;
  // The server's domain into domainOut (52 bytes) when given; also found by converting between
  // name and address. 0x201204B3 not held, 0x201204B4 store key missing.
  virtual DWORD FindServerDomain(const structServerName& server, char* domainOut) = 0;
  // 0 and the type of a server held under that name (types tried 0, 1, 3); -1 when none.
  virtual DWORD FindServerType(const char* serverName, BYTE* typeOut) = 0;
  virtual bool DomainExists(const structServerName& domain) = 0;
  virtual DWORD CreateDomain(const structServerName& domain) = 0;
  virtual DWORD DeleteDomain(const structServerName& domain) = 0;
  virtual DWORD RenameDomain(const structServerName& oldName, const structServerName& newName) = 0;
  virtual DWORD MoveServer(const structServerName& server, const structServerName& source,
                           const structServerName& target) = 0;
  // Tests the server (and pairs it), gives it the default tasks, stores it in the domain.
  virtual DWORD AddServerToDomain(const structServerName& domain, const structServerName& server,
                                  bool createDomain, bool storeTcpAddress,
                                  const structVglwAddress* tcpAddress) = 0;
  // The same for a server given with its pairing key; moves it from another domain.
  virtual DWORD AddServerToDomainEx(const structServerName& domain,
                                    const structServerNameKey& server, bool createDomain) = 0;
  // Stores a tested server and its key without touching tasks or other domains.
  virtual DWORD SaveServerToDomainEx(const structServerName& domain,
                                     const structServerNameKey& server, bool createDomain) = 0;
  virtual DWORD DeleteServer(const structServerName& domain, const structServerName& server) = 0;
  virtual DWORD RemoveServer(const structServerName& server) = 0;
  // Reconciles a reporting server's stored key with its identity and the name it reports now
  // (see the store); 0 found, 0x201204B3 not found, 0x201204B4.
  virtual DWORD CheckNSServerName(structServerName* server, const BYTE nsId[16],
                                  const char* reportedName, char* domainOut, DWORD* renamed,
                                  DWORD* keyUpdated, DWORD* usesAddress,
                                  const char* replacement) = 0;
};

// Other-OS servers: addresses and dead flags (the store's key "NW").
class CVglwManage {
 public:
  virtual ~CVglwManage() = default;
  virtual DWORD SetDeadFlag(const char* serverName, DWORD flag) = 0;
  virtual DWORD SetDeadFlagW(const WCHAR* serverName, DWORD flag) = 0;
  // The stored flag; the server is tested when none is stored.
  virtual DWORD GetDeadFlag(const char* serverName, BYTE serverType, DWORD* flag) = 0;
  virtual DWORD GetDeadFlagW(const WCHAR* serverName, BYTE serverType, DWORD* flag) = 0;
  virtual DWORD DeleteServer(const char* serverName) = 0;
  virtual DWORD SetServerAddrTCP(const char* serverName, const structVglwAddress* address) = 0;
  virtual DWORD SetServerPort(const WCHAR* serverName, DWORD port) = 0;
  // Port 9921 when none is stored.
  virtual DWORD GetServerAddrTCP(const char* serverName, structVglwAddress* address) = 0;
  virtual DWORD SetServerAddrIPX(const char* serverName, IpxAddress* address) = 0;
  virtual DWORD GetServerAddrIPX(const char* serverName, IpxAddress* address) = 0;
};

// Other-OS servers' alert settings, kept and acted on by the information server.
class CVglwNotifyManage {
 public:
  virtual ~CVglwNotifyManage() = default;
  // Serves the alert requests 0x30500 to 0x30520 of an other-OS server (0x20120403 for others).
  virtual DWORD CommandDispatcher(const structServerName& server, DWORD code, BYTE* buffer,
                                  DWORD size) = 0;
  virtual DWORD SetInitValue(const char* serverName) = 0;
  virtual DWORD PerformOutbreakAlert(const VglwOutbreakReport& report) = 0;
  // Serves 0x30047 (a 2340-byte mail request).
  virtual DWORD SendEMail(const structServerName& server, BYTE* request, DWORD size) = 0;
};

// Tasks known to the consoles with their apply servers, and the default-task copies.
class CTaskManage {
 public:
  virtual ~CTaskManage() = default;
  // Task headers (or their count without a buffer); optionFilter -1 for any. 234 when full.
  virtual DWORD GetTaskList(structTaskHeader* tasks, DWORD* count, DWORD optionFilter) = 0;
  // The apply servers as 56-byte records (or their count); typeMask 15 for any type. 234 when
  // the buffer was too small (the count covers all).
  virtual DWORD GetApplyServerList(const WCHAR* taskName, structServerName* servers, DWORD* count,
                                   DWORD typeMask) = 0;
  // 0x201204BE when it exists; a default task (option flag 0) is also copied to DefaultTask.
  virtual DWORD NewTask(const structTaskHeader& task) = 0;
  virtual DWORD DeleteTask(const structTaskHeader& task, bool alsoDefaultCopy) = 0;
  virtual DWORD AddApplyServer(const WCHAR* taskName, const structServerName& server) = 0;
  // Removing the last one deletes the task.
  virtual DWORD RemoveApplyServer(const WCHAR* taskName, const structServerName& server) = 0;
  virtual DWORD DelServerFromAllTask(const structServerName& server, bool deleteOnServer,
                                     const char* serverGuid) = 0;
  virtual DWORD AddDefaultTaskToServer(const structServerName& server, const char* serverGuid) = 0;
  // list: capacity in / count out, then capacity names of 48 wide characters.
  virtual DWORD FindTasksOfServer(const structServerName& server, BYTE* list) = 0;
  virtual DWORD SetReportString(const structOutputTaskRunStatisticInfo& report) = 0;
  virtual DWORD GetReportString(structOutputTaskRunStatisticInfo* report) = 0;
  virtual DWORD InitialSetupDefaultTask() = 0;
  // Mirrors of one part of a default task into DefaultTask (nothing for other tasks): true when
  // done or not needed. Items are the bytes after the task header of the console's request.
  virtual bool SetDefaultTaskSchedule(const structTaskHeader& task,
                                      const structTaskScheduleInfo& schedule) = 0;
  virtual bool AddDefaultTaskSetRealTimeScanCfgItem(const structTaskHeader& task,
                                                    std::span<const BYTE> item) = 0;
  virtual bool AddDefaultTaskSetRealTimeScanCfgItemEx(const structTaskHeader& task,
                                                      std::span<const BYTE> item) = 0;
  virtual bool AddDefaultTaskScanNowItemEx(const structTaskHeader& task, std::span<const BYTE> item,
                                           std::span<const BYTE> folderList) = 0;
  virtual bool AddDefaultTaskTimedScanNowItem(const structTaskHeader& task,
                                              std::span<const BYTE> item,
                                              std::span<const BYTE> folderList) = 0;
  virtual bool AddDefaultTaskVirusPatternUpdateItem(const structTaskHeader& task,
                                                    std::span<const BYTE> item) = 0;
  virtual bool AddDefaultTaskPurgeLogItem(const structTaskHeader& task,
                                          std::span<const BYTE> item) = 0;
  virtual bool AddDefaultTaskExportLogItem(const structTaskHeader& task, std::span<const BYTE> item,
                                           std::span<const BYTE> fileName) = 0;
  virtual bool AddDefaultTaskPrintLogItem(const structTaskHeader& task, std::span<const BYTE> item,
                                          std::span<const BYTE> printSettings) = 0;
  virtual bool AddDefaultTaskRunStatisticItem(const structTaskHeader& task,
                                              std::span<const BYTE> item) = 0;
};

// Scan, update and pager profiles of the information server.
class CProfileManage {
 public:
  virtual ~CProfileManage() = default;
  // Records (or their count without a buffer); *count is the capacity in, the records filled out.
  virtual DWORD GetScanNowProfileList(structScanNowProfile* profiles, DWORD* count) = 0;
  virtual DWORD GetRealtimeScanProfileList(structRealtimeProfile* profiles, DWORD* count) = 0;
  virtual DWORD GetScanNowProfile(const WCHAR* name, structScanNowProfile* profile) = 0;
  virtual DWORD GetRealtimeScanProfile(const WCHAR* name, structRealtimeProfile* profile) = 0;
  virtual DWORD AddScanNowProfile(const structScanNowProfile& profile) = 0;
  virtual DWORD AddRealtimeScanProfile(const structRealtimeProfile& profile) = 0;
  virtual DWORD DeleteScanNowProfile(const WCHAR* name) = 0;
  virtual DWORD DeleteRealtimeScanProfile(const WCHAR* name) = 0;
  // The password fields of the record are cleared on return.
  virtual DWORD SetPtWvProfile(structPtWvProfile* profile) = 0;
  virtual DWORD GetPtWvProfile(structPtWvProfile* profile) = 0;
  virtual DWORD SetPtWvSchedule(const structScheduleSetting& schedule) = 0;
  virtual DWORD GetPtWvSchedule(structScheduleSetting* schedule) = 0;
  virtual DWORD SetPtWvLastPerformTime(DWORD time) = 0;
  virtual DWORD SetPtWvOption(const structPtWvOption& option) = 0;
  virtual DWORD GetPtWvOption(structPtWvOption* option) = 0;
  virtual DWORD SetNotifyPagerConfig(const structPagerConfig& config) = 0;
  virtual DWORD GetNotifyPagerConfig(structPagerConfig* config) = 0;
  virtual DWORD SetPagerServer(const structPagerServer& server) = 0;
  virtual DWORD GetPagerServer(structPagerServer* server) = 0;
  // Sends the pending pager alert; a second caller while one runs returns 0 at once.
  virtual DWORD DoPager() = 0;
};

// The information server's own event log.
class CAgentLog {
 public:
  virtual ~CAgentLog() = default;
  // Sets size and time in the record and appends it.
  virtual DWORD Add(AgentLogRecord* record) = 0;
  virtual DWORD FindFirstLog(AgentLogPage* page) = 0;
  // The reader handle in the page's first word. 6 unknown handle, 38 end of the log.
  virtual DWORD FindNextLog(AgentLogPage* page) = 0;
  virtual DWORD CloseLog(DWORD handle) = 0;
  // Deletes the log and writes the purge record (code 0x11) itself.
  virtual DWORD PurgeAll(const WCHAR* consoleName) = 0;
  virtual DWORD SetLogBound(DWORD lower, DWORD upper) = 0;
  // Drops idle reader handles and trims the log when it grew past its bound.
  virtual DWORD DoGarbageCollector() = 0;
};

// Drives and file searches on the information server's own machine.
class COS {
 public:
  virtual ~COS() = default;
  // With no entries the number of drives; with entries at most *count of them.
  virtual DWORD GetDriveList(DriveRecord* entries, DWORD* count) = 0;
  // filter: attributes the entries must have, 0xFFFFFFFF for any.
  virtual DWORD FindFirstEntry(DWORD* handle, const WCHAR* pattern, DWORD filter,
                               platform::FindData* data) = 0;
  virtual DWORD FindNextEntry(DWORD handle, DWORD filter, platform::FindData* data) = 0;
  virtual DWORD CloseFind(DWORD handle) = 0;
  virtual DWORD DoGarbageCollector() = 0;
};

// The information server's own pending update: the console that asked for it, the component
// bits (1 pattern, 2 engine, 4 program; 0 when none is pending), update or rollback, and the
// number of scan-server updates it waits for.
class CPatchWave {
 public:
  virtual ~CPatchWave() = default;
  // One scan-server update started (a negative count becomes 1) or finished (a negative count
  // becomes 0).
  virtual void IncPTWVServerNum() = 0;
  virtual void DecPTWVServerNum() = 0;
  // Records the requesting console and ORs the bits into the pending ones; selector 1 update,
  // 0 rollback.
  virtual void PTWVAgent(const char* console, DWORD port, WORD bits, DWORD selector) = 0;
  // Runs the pending update when it is due (no scan-server update running, or six idle
  // minutes): 0 when nothing was due, else its result.
  virtual DWORD DoPatchWave() = 0;

  // ---- The shared update folder, for the update commands
  // A console's duplication of `request` (the 3160-byte duplication request; its item count and
  // option bits are written back), progress sent to the console's address and callback port,
  // logged with `consoleName`. The library's result, 258 when another duplication held on.
  virtual DWORD Duplicate(BYTE* request, const WCHAR* consoleAddress, DWORD callbackPort,
                          const WCHAR* consoleName) = 0;
  // One duplication with the stored update profile, without progress.
  virtual DWORD DuplicateNow() = 0;
  // Stops the running duplication at its next progress report.
  virtual void CancelDuplicate() = 0;
  // Fills each entry by its key (PatchInfo's first five words) from a fresh reading of the
  // folder: 0, or 13 at the first key without an answer.
  virtual DWORD GetPatchInfo(PatchInfo* entries, DWORD count) = 0;
  // The pattern version the last reading reported (0 before any).
  virtual DWORD GetPatternVersion() = 0;

  // ---- The update library, for the update commands
  // NvuUpdate with a console's 3476-byte update block (its texts ended within their fields by
  // the caller); progress goes to the console's address and callback port. The library's result
  // (the result area at 3176 is filled by the library).
  virtual DWORD UpdateWithBlock(BYTE* block, const WCHAR* consoleAddress, DWORD callbackPort) = 0;
  // Whether the component has a rollback version (MyNvuIsRollbackable).
  virtual DWORD IsRollbackable(const nvupdate::NvuRollbackQuery& query, DWORD word) = 0;
  // Sends each configured update server to the console's callback listener (MyNvuGetServer).
  virtual void SendUpdateServers(const WCHAR* consoleAddress, DWORD callbackPort) = 0;
  // This machine's rollback information (MyNvuGetRollbackInfoEx over the program's folder, which
  // goes to *folder): the call's result.
  virtual DWORD GetRollbackInfo(nvupdate::NvuResultRecord* result, std::string* folder) = 0;
};

// One component asked of the patch-information cache: the selector in, the answer out.
struct PatchInfoEntry {
  DWORD Type = 0;
  DWORD ProductID = 0;
  bool Present = false;      // the component's file is in the shared update folder
  char szVersion[32] = {};   // its version text
  std::string Path;          // its file below the program's folder ('/' or '\\' separated)
};

// The core's server test: tests a scan server and pairs it with this information server (fixes
// its keys, connects, sends this server's name, address and key). 0 or an error.
class ServerPairing {
 public:
  virtual ~ServerPairing() = default;
  virtual DWORD TestNormalServer(const structServerName& server) = 0;
  // With the server's pairing key; among its errors 0x20120306, 0x20120424 and 0x20120425.
  virtual DWORD TestNormalServerEx(const structServerNameKey& server) = 0;
};

// The data manager. One per process (g_DataMan); the data layer derives the real one with its
// stores, tests a fake. It owns the console registry (constructed with it) and the values the
// core sets at start-up.
class CDatabaseManage : public CMemCritical {
 public:
  CDatabaseManage();
  ~CDatabaseManage() override;

  // ---- Server-wide operations
  // Creates (or with removeAgentKey deletes) HomeKey\Agent, and creates (or with removeStores
  // deletes) the key of every store.
  virtual DWORD InitRegistryKeys(bool removeStores, bool removeAgentKey) = 0;
  // Compares a log-on password (CryptText form, as consoles send it) with the stored one:
  // 0 or 0x20120414. With none given it only prepares the store (the start-up's call).
  virtual DWORD LoginAgent(const WCHAR* password) = 0;
  virtual DWORD SetAgentPassword(const WCHAR* password) = 0;
  // At most `chars` − 1 characters; 0x20120412 when none is stored.
  virtual DWORD GetAgentPassword(WCHAR* buffer, DWORD chars) = 0;
  virtual DWORD InitLogBound() = 0;
  virtual void UseSetupIniProfile() = 0;
  virtual DWORD WriteAgentProfile(const WCHAR* password, bool writeName) = 0;
  virtual DWORD GetAgentBackupInfo(AgentBackupRecord* settings) = 0;
  virtual DWORD SetAgentBackupInfo(const AgentBackupRecord& settings) = 0;
  // Backs the stores up to the configured share; with `automatic` only when BackupAuto is on.
  virtual DWORD DoBackupAgent(const WCHAR* consoleName, DWORD overwrite, bool automatic) = 0;
  // The logon record's password is deciphered in place.
  virtual DWORD DoRestoreAgent(AgentRestoreLogon* logon, const AgentRestorePath& path,
                               const WCHAR* consoleName) = 0;
  // Writes the stores in the raw backup form as "Initial0.REG" to "Initial4.REG" into
  // `folder` (the set a moved information server starts from), naming each file in *files as
  // it is begun: 0 or the first error. 120 where the stores cannot be written out.
  virtual DWORD BackUpInitialSet(const std::filesystem::path& folder,
                                 std::vector<std::string>* files);

  // Answers the entries from the patch-information cache of the shared update folder: 0, or the
  // cache's error (120 while no cache is installed).
  virtual DWORD GetPatchInfo(std::span<PatchInfoEntry> entries);
  // The virus pattern number of the shared update folder: 0, or the error (120 without a cache).
  virtual DWORD GetPatternNumber(DWORD* number);
  // Compares the language of this computer and of the server reached with the account (plain
  // password): 0, 0x20120418 when they differ, or the error of reaching it.
  virtual DWORD CheckAgentLanguageWithServer(const std::u16string& server,
                                             const std::u16string& user,
                                             const std::u16string& password);
  // The share account that scan servers use to read the shared update folder: the user name and
  // the password (plain). The password is made at random once per installation and kept
  // enciphered. 0 or the error.
  virtual DWORD GetUpdateShareAccount(std::u16string* user, std::u16string* password);
  // The layer that connects other machines' shares (IPC$ before their registry is read); null
  // when none is installed (every share then answers 53).
  ShareConnector* Shares() const { return m_shareConnector; }
  void SetShareConnector(ShareConnector* connector) { m_shareConnector = connector; }

  // ---- Stores
  virtual CVglwManage& NW() = 0;
  virtual CVglwNotifyManage& NWNotify() = 0;
  virtual CInformationServer& IS() = 0;
  virtual CProfileManage& Profile() = 0;
  virtual CTaskManage& Task() = 0;
  virtual CAgentLog& AgentLog() = 0;
  virtual COS& OS() = 0;
  virtual CPatchWave& PatchWave() = 0;
  CConsoleManage& Console() { return *m_Console; }

  // ---- The core's server test, used by the stores (not owned; installed before the first
  // request). Without one every test answers 120.
  void SetServerPairing(ServerPairing* pairing);
  DWORD TestNormalServer(const structServerName& server);
  DWORD TestNormalServerEx(const structServerNameKey& server);

  // ---- Values the core sets at start-up (read by any thread afterwards)
  // This computer's dotted address chosen at start-up (at most 15 characters).
  std::string OwnAddressText() const;
  void SetOwnAddressText(std::string_view address);
  // The console listener's port, stored under "Agent" and announced to consoles.
  DWORD ListenPort() const;
  void SetListenPort(DWORD port);
  // The IPX address of the other-OS IPX listener (zero until it started).
  IpxAddress OwnIpxAddress() const;
  void SetOwnIpxAddress(const IpxAddress& address);
  // This computer's IPv4 socket address (family 2, port 0).
  SocketAddressIn OwnTcpAddress() const;
  void SetOwnTcpAddress(const SocketAddressIn& address);
  // The "MultipleAccess" setting read at start-up.
  bool MultipleAccess() const;
  void SetMultipleAccess(bool allowed);

 private:
  mutable std::mutex m_valuesLock;
  char m_szOwnAddress[16] = {};
  DWORD m_dwListenPort = 0;
  IpxAddress m_OwnIpxAddress = {};
  SocketAddressIn m_OwnTcpAddress = {};
  bool m_bMultipleAccess = false;
  ServerPairing* m_pairing = nullptr;
  ShareConnector* m_shareConnector = nullptr;
  std::unique_ptr<CConsoleManage> m_Console;
};

// The process's data manager. The program installs it before the first request is served and
// keeps it until the last one ended; tests install theirs for the life of a scope.
class DataManSlot {
 public:
  CDatabaseManage* operator->() const { return m_dataMan; }
  CDatabaseManage& operator*() const { return *m_dataMan; }
  CDatabaseManage* get() const { return m_dataMan; }
  void Install(CDatabaseManage* dataMan) { m_dataMan = dataMan; }

 private:
  CDatabaseManage* m_dataMan = nullptr;
};
extern DataManSlot g_DataMan;

class ScopedDataMan {
 public:
  explicit ScopedDataMan(CDatabaseManage& dataMan) : m_previous(g_DataMan.get()) {
    g_DataMan.Install(&dataMan);
  }
  ~ScopedDataMan() { g_DataMan.Install(m_previous); }
  ScopedDataMan(const ScopedDataMan&) = delete;
  ScopedDataMan& operator=(const ScopedDataMan&) = delete;

 private:
  CDatabaseManage* m_previous;
};

}  // namespace vg::infohub
