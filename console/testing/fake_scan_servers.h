// Scan servers behind the fake information server: each keeps its real-time and manual-scan
// records, shared paths, target folders and running scans, answers the scan settings, scan now,
// scan status and profile commands as the information server relays them, acts on infected files
// of their disks and keeps the mails they are asked to send, and can be given a
// fault (a result code) or a delay per command. Scans progress on the process clock.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "console/testing/fake_info_server.h"
#include "engine/engcore/scan_records.h"
#include "platform/core/clock.h"
#include "protocol/exclusion_records.h"
#include "protocol/log_console_records.h"
#include "protocol/scan_console_records.h"

namespace vg::console::testing {

// How a scan started on a server proceeds.
struct FakeScanScript {
  DWORD totalFiles = 1000;
  DWORD filesPerSecond = 100;     // scanned files per second of clock time while not paused
  DWORD countingSeconds = 0;      // the total is final only after this long
  DWORD viruses = 0;              // found in proportion to the files scanned
  DWORD spyware = 0;
  DWORD unable = 0;
  DWORD processorPercent = 25;
};

// A file of a fake server's disk open for a remote-file client (closed with the last holder).
struct FakeOpenFile {
  explicit FakeOpenFile(int descriptor) : fd(descriptor) {}
  FakeOpenFile(const FakeOpenFile&) = delete;
  FakeOpenFile& operator=(const FakeOpenFile&) = delete;
  ~FakeOpenFile();
  int fd = -1;
};

struct FakeScanServer {
  std::string name;
  BYTE type = nodelink::kServerTypeWindows;
  engine::STRUCT_RealTimeConfigInfoEx realtime{};
  engine::STRUCT_NewVirusScanDirectorEx manual{};
  engine::structGlobalInfo global{};
  DWORD dontScan[2] = {0, 0};  // moved-files folder, backup folder
  DWORD folderListBytes = 8 + 528;
  bool filer = false;
  FakeScanScript script;
  std::map<DWORD, DWORD> faults;     // command code → result the server gives
  std::map<DWORD, unsigned> delays;  // command code → milliseconds before the answer
  std::map<DWORD, int> faultAfter;   // command code → remote-file requests served before its fault
  bool shortWrites = false;          // remote-file writes take half the bytes (and say so)
  int sets = 0;                      // records written to it (real time and manual)
  // The 272-byte trace settings record (three masks, then a 260-byte narrow path).
  std::vector<std::byte> trace = std::vector<std::byte>(272);
  // Its disks: "/" is this folder (none when empty); further drives (root, kind) show nothing.
  std::filesystem::path files;
  std::vector<std::pair<std::u16string, DWORD>> extraDrives;
  // Its scan-now target folders (read and written whole).
  std::vector<engine::structTargetFolderItem> scanFolders;
  // The single slot of the old remote-file set, shared by its search and its open file: the
  // search's entries and the next one while a search holds it, or the file.
  std::vector<std::pair<std::u16string, DWORD>> search;
  std::size_t searchAt = 0;
  bool searchInSlot = false;
  std::shared_ptr<FakeOpenFile> slotFile;
  // The _Ex set's open files and searches by handle.
  std::map<std::uint64_t, std::shared_ptr<FakeOpenFile>> openFiles;
  struct Search {
    std::vector<std::pair<std::u16string, DWORD>> entries;
    std::size_t at = 0;
  };
  std::map<std::uint64_t, Search> openSearches;
  std::uint64_t nextHandle = 0x40;
  int remoteFileRequests = 0;
  // Its AutoVerdict list, 32 bytes an entry.
  std::vector<std::byte> autoVerdict;
  // Its exclusion lists (read by index from 1, replaced by delete-all and add) and excluded viruses.
  std::vector<protocol::structExceptionItem> excludedFolders, excludedFiles, excludedExtensions;
  std::vector<std::string> excludedViruses;
  // Its deny-write folders and protected types.
  std::vector<std::u16string> denyWriteFolders;
  // The other-OS servers' deny-write exceptions (folders and files where writing stays allowed).
  std::vector<std::u16string> denyWriteExceptFolders, denyWriteExceptFiles;
  // Its temporary users (name, allowed seconds) and restricted users (name, word).
  std::vector<std::pair<std::string, DWORD>> temporaryUsers, restrictedUsers;
  protocol::structDenyWriteExtList denyWriteTypes{1, {}};
  int listWrites = 0;  // add, delete-all and set commands of the lists it served
  // Actions on infected files that succeeded, and the mails it was asked to send.
  int fileActions = 0;
  std::vector<protocol::SendMailRecord> mails;
};

class FakeScanServers {
 public:
  // Installs the command handlers on `server` (which must outlive this object's use).
  explicit FakeScanServers(FakeInfoServer& server);

  // Adds a server with a plausible stored state (real-time scanning on, both directions, the
  // default extension list, its own paths).
  FakeScanServer& add(const std::string& name, BYTE type = nodelink::kServerTypeWindows);
  // Runs `change` on a server's state under the lock (false when there is no such server).
  bool change(const std::string& name, const std::function<void(FakeScanServer&)>& change);
  FakeScanServer snapshot(const std::string& name) const;

  // Running scans, by server and handle.
  struct Scan {
    std::string server;
    protocol::ScanHandle handle = 0;
    FakeScanScript script;
    platform::MonoTime started{};
    platform::Nanos pausedFor{0};
    platform::MonoTime pausedAt{};
    bool paused = false;
    bool stopped = false;
    bool forgotten = false;  // the server no longer knows the handle
    bool overridden = false;
    engine::structVirusScanStatus fixed{};
  };
  std::vector<Scan> scans() const;
  // Makes the scan's status this record from now on.
  void setScanStatus(const std::string& server, protocol::ScanHandle handle,
                     const engine::structVirusScanStatus& status);
  // The server forgets the scan (its status and controls answer kScanHandleUnknown).
  void forgetScan(const std::string& server, protocol::ScanHandle handle);
  // The status the server reports now.
  engine::structVirusScanStatus statusOf(const Scan& scan) const;

  // Pushes the scan-progress event of a scan to a console's callback listener.
  bool pushScanStatus(int consolePort, const std::string& server, protocol::ScanHandle handle);

  // Stored profiles (whole records) of each kind.
  std::vector<std::vector<std::byte>> profiles(bool realTime) const;

 private:
  FakeReply onGetRecord(const FakeRequest& request);
  FakeReply onSetRecords(const FakeRequest& request);
  FakeReply onPerform(const FakeRequest& request);
  FakeReply onScanControl(const FakeRequest& request);
  FakeReply onProfiles(const FakeRequest& request);
  FakeReply onTrace(const FakeRequest& request);
  FakeReply onRemoteFile(const FakeRequest& request);
  FakeReply onScanFolders(const FakeRequest& request);
  FakeReply onActions(const FakeRequest& request);
  FakeReply onLists(const FakeRequest& request);
  FakeReply onFileAction(const FakeRequest& request);
  // The server named by the request's first record, or null (unknown server).
  FakeScanServer* target(const FakeRequest& request, std::size_t index = 0);
  void delay(const FakeScanServer& server, DWORD code);

  FakeInfoServer& m_server;
  mutable std::mutex m_mutex;
  std::map<std::string, FakeScanServer> m_servers;  // by lower-cased name
  std::vector<Scan> m_scans;
  protocol::ScanHandle m_nextHandle = 0x100;
  std::vector<std::vector<std::byte>> m_profiles[2];  // scan now, real time
};

// A server record of a name and type.
nodelink::structServerName serverRecord(const std::string& name,
                                        BYTE type = nodelink::kServerTypeWindows);

}  // namespace vg::console::testing
