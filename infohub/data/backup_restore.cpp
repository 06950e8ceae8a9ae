// Backup of all stores to a share and their restore from it.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/crypt_text.h"
#include "common/home_key_path.h"
#include "infohub/data/data_manage.h"
#include "infohub/data/is_utility.h"
#include "infohub/data/reg_util.h"
#include "infohub/data/wnet_util.h"
#include "infohub/request_object.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/system_info.h"
#include "protocol/is_commands.h"

namespace vg::infohub {
namespace {

// Exports the stores' registry keys to numbered files and copies them to a share, or fetches such
// a set and imports it. Both directions stage the files in the program folder, and hold the store
// locks only while keys are read or replaced, not during the copy over the network. The key
// table's order links file numbers to keys, so raw export and import must use the same one. A
// restore moves the live keys aside first, which lets a failed import be undone. Both directions
// end with an agent log entry carrying the result.
constexpr const char* kBackupStem = "AgentBackUp";
// Must equal the number of entries in RawBackupKeys: RestoreKeys takes one file for each key by
// index.
constexpr std::size_t kBackupFiles = 5;
constexpr std::string_view kOverseerParent = "SOFTWARE\\NorvaleSoft\\NorvaleSoft Overseer Agent";

std::string HomePath() {
  return platform::toUtf8(common::kHomeKeyPath);
}

// `setAside` is the name the live key gets, under the same parent, while a restore imports its
// replacement.
struct BackupKey {
  std::string parent;
  std::string name;
  std::string setAside;
  std::string Path() const { return parent + "\\" + name; }
};

// The raw form's keys in file order.
std::vector<BackupKey> RawBackupKeys() {
  const std::string home = HomePath();
  return {{home, "InformationServer", "BackupIS"},
          {home, "NW", "BackupNW"},
          {home, "Profile", "BackupProfile"},
          {std::string(kOverseerParent), "VGLR", "BackupOVAgent"},
          {home, "Task", "BackupTask"}};
}

std::string BackupFileName(std::size_t number, std::string_view stem = kBackupStem) {
  return std::string(stem) + std::to_string(number) + ".REG";
}

template <typename... Args>
void TraceError(std::string_view format, const Args&... args) {
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError, format, args...);
}

bool KeyExists(const std::string& path) {
  return platform::RegistryKey::open(platform::RootKey::LocalMachine, std::string_view(path)).ok();
}

structServerName ComputerRecord() {
  structServerName record{};
  auto name = platform::computerName();
  platform::copyToField(std::span<char>(record.szServerName),
                        platform::utf8Prefix(name ? *name : std::string(), 51));
  return record;
}

// The share's server of a UNC share name: leading backslashes removed, cut at the last one.
structServerName ShareServerRecord(std::u16string_view share) {
  while (!share.empty() && share.front() == u'\\') share.remove_prefix(1);
  // For example, \\FS1\Backup becomes FS1\Backup and then FS1. A name with no backslash left is
  // taken whole.
  const std::size_t last = share.rfind(u'\\');
  if (last != std::u16string_view::npos) share = share.substr(0, last);
  structServerName record{};
  platform::copyToField(std::span<char>(record.szServerName),
                        platform::utf8Prefix(platform::toUtf8(share), 51));
  return record;
}

void RemoveFiles(const std::filesystem::path& folder, const std::vector<std::string>& files,
                 const char* failureFormat) {
  // Each file is tried even if an earlier one failed, and failures are only traced. A file that
  // does not exist is no error, so names that were listed but never written do no harm.
  for (const std::string& name : files) {
    std::error_code error;
    std::filesystem::remove(folder / name, error);
    if (error) TraceError(failureFormat, name, static_cast<DWORD>(error.value()));
  }
}

// Tests (and so re-pairs) every server whose key record a restore reads.
DWORD RestoreKeyCallback(CDatabaseManage& dataMan, const char* text, const BYTE* data) {
  // Records that carry data are passed over; only those without it can name a server's key.
  if (data != nullptr) return 0;
  const std::string_view record(text);
  const std::size_t store = record.find("InformationServer");
  if (store == std::string_view::npos) return 0;
  const std::size_t last = record.rfind('\\');
  // In the record of the InformationServer key itself the last backslash comes before the store's
  // name, so it is skipped and only keys below it count.
  if (last == std::string_view::npos || last < store) return 0;
  const std::string_view leaf = record.substr(last + 1).substr(0, 52);
  // The last dash divides name and type, so names may contain dashes themselves: a leaf web-01-2
  // gives the name web-01 and type 2.
  const std::size_t dash = leaf.rfind('-');
  if (dash == std::string_view::npos) return 0;
  structServerName server{};
  std::memcpy(server.szServerName, leaf.data(), std::min<std::size_t>(dash, 51));
  // The type is the single digit after the dash, turned into a number; a leaf that ends in the
  // dash gets 0.
  server.ServerType = dash + 1 < leaf.size() ? static_cast<BYTE>(leaf[dash + 1] - '0') : 0;
  (void)dataMan.TestNormalServer(server);
  return 0;
}

}  // namespace

// Holds the locks of the stores whose keys a backup reads or a restore replaces, taken in the
// data manager's order and released in reverse.
class DataManage::StoreLocks {
 public:
  explicit StoreLocks(DataManage& dataMan) : m_locks{&dataMan.m_NW, &dataMan.m_NWNotify, &dataMan.m_IS,
                                                         &dataMan.m_Profile, &dataMan.m_Task} {
    // All code that takes several of these locks must follow this one order, or two threads could
    // each wait for a lock the other holds.
    for (CMemCritical* lock : m_locks) lock->Lock();
  }
  ~StoreLocks() {
    for (auto it = m_locks.rbegin(); it != m_locks.rend(); ++it) (*it)->Unlock();
  }
  StoreLocks(const StoreLocks&) = delete;
  StoreLocks& operator=(const StoreLocks&) = delete;

 private:
  std::vector<CMemCritical*> m_locks;
};

DWORD DataManage::BackUpRegistry(std::vector<std::string>* files) {
  return BackUpRegistryTo(m_paths.programFolder, kBackupStem, files);
}

DWORD DataManage::BackUpInitialSet(const std::filesystem::path& folder,
                                   std::vector<std::string>* files) {
  // The different stem gives Initial0.REG and so on, which keeps this set apart from the files of
  // an ordinary backup.
  return BackUpRegistryTo(folder, "Initial", files);
}

DWORD DataManage::BackUpRegistryTo(const std::filesystem::path& folder, std::string_view stem,
                                   std::vector<std::string>* files) {
  const auto keys = RawBackupKeys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string name = BackupFileName(i, stem);
    // Listed before the export runs, so that DoBackupAgent also removes a file left half written
    // by a failure.
    files->push_back(name);
    const std::string file = (folder / name).string();
    DWORD result;
    if (KeyExists(keys[i].Path())) {
      result = CRegUtil::ExportRawFile(keys[i].Path(), file);
    } else {
      // A store key that is not there (no central-management agent on this machine) gives an
      // empty file, so that every set has its five files.
      std::FILE* empty = std::fopen(file.c_str(), "wb");
      // The close counts as part of the result, because buffered output can still fail there.
      result = empty != nullptr && std::fclose(empty) == 0 ? DWORD{err::kSuccess}
                                                          : DWORD{kFileErrorGeneric};
    }
    // The first failure ends the raw export; the names collected so far stay in the list.
    if (result != err::kSuccess) return result;
  }
  return err::kSuccess;
}

DWORD DataManage::BackUpRegistryUsingRegedit(std::vector<std::string>* files) {
  const auto keys = RawBackupKeys();
  DWORD result = err::kSuccess;
  // Counted apart from the key index so that the numbers have no gap: in this form Task, the fifth
  // key, gets number 3.
  std::size_t number = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].name == "VGLR") continue;  // the editor form has no central-management key
    const std::string name = BackupFileName(number++);
    files->push_back(name);
    const DWORD exported =
        CRegUtil::ExportKeyWithRegedit(keys[i].Path(), (m_paths.programFolder / name).string());
    // Unlike the raw export this goes on after a failure and returns the code of the last one that
    // failed.
    if (exported != err::kSuccess) result = exported;
  }
  return result;
}

DWORD DataManage::DoBackupAgent(const WCHAR* consoleName, DWORD overwrite, bool automatic) {
  // An automatic run with automatic backup switched off counts as success and leaves no agent log
  // entry.
  if (automatic && !BackupAuto()) {
    platform::trace(kTraceInfoHub, platform::kTraceLevelInfo,
                    "CDatabaseManage::DoBackupAgent dose not Auto backup Agent");
    return err::kSuccess;
  }
  AgentBackupRecord settings{};
  DWORD result = GetAgentBackupInfo(&settings);
  const structServerName own = ComputerRecord();
  const structServerName shareServer = ShareServerRecord(
      platform::fieldText(std::span<const char16_t>(settings.wszShareName)));
  WCHAR password[common::kWidePlainSize + 2] = {};
  if (settings.wszSharePassword[0] != 0) common::DecryptStringW(settings.wszSharePassword, password);

  std::vector<std::string> files;
  bool written = false;
  if (result == err::kSuccess) {
    // The locks end with this block, before the share is contacted, so a slow network does not
    // hold up the stores.
    StoreLocks locks(*this);
    result = IsBackupToRegeditFormat() ? BackUpRegistryUsingRegedit(&files)
                                       : BackUpRegistry(&files);
    written = result == err::kSuccess;
  }
  if (written) {
    UncPath share;
    const std::u16string shareName(
        platform::fieldText(std::span<const char16_t>(settings.wszShareName)));
    if (!ParseUncPath(shareName, &share)) {
      result = err::kBadNetPath;
    } else {
      ScopedShareConnection connection(
          m_shares, share.server, share.share,
          platform::fieldText(std::span<const char16_t>(settings.wszShareUser)), password);
      result = connection.Result();
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                            "Call WNetUtil.AddConnection(%s, %s) ==> %d", shareName,
                            std::u16string_view(settings.wszShareUser), result);
      if (result == err::kSuccess) {
        auto folder = CWNetUtil(m_shares).Folder(share);
        // The last argument is the reverse of `overwrite`: 0 passes true, any other value false.
        // The trace below prints the value as passed.
        result = folder ? CUtility::CopyFiles(platform::toUtf16(m_paths.programFolder.string()),
                                              files, *folder, overwrite == 0)
                        : folder.code();
        platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                              "Call Util.CopyFiles(%s, %s, %d) ==> %d",
                              m_paths.programFolder.string(), shareName, overwrite == 0 ? 1 : 0,
                              result);
      }
    }
  }
  // Wiped once the connection object, which was given this buffer, has gone out of scope.
  std::memset(password, 0, sizeof(password));
  // Done on success and failure alike, so the exported keys do not stay in the program folder.
  if (!files.empty()) {
    RemoveFiles(m_paths.programFolder, files, "CMD_AGENT_BACKUP %s Remove Failed [%ld]");
  }
  (void)WriteAgentLog(consoleName, &own, &shareServer, protocol::CMD_DO_AGENT_BACKUP, result,
                      nullptr, 0);
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "CDatabaseManage::DoBackupAgent Stop[%ld]", result);
  return result;
}

DWORD DataManage::ImportRestoreFile(std::size_t index, const std::filesystem::path& file) {
  const auto keys = RawBackupKeys();
  if (index >= keys.size()) return err::kInvalidParameter;
  const DWORD result = CRegUtil::ImportRawFile(file.string(), keys[index].Path());
  // Reloaded whatever the result, since an import that failed may already have changed part of the
  // key. This path imports straight into the live key, without setting it aside as RestoreKeys
  // does.
  m_IS.ReloadKeys();
  return result;
}

// Works in three steps: set the live keys aside, import each file, then delete what was set aside.
// `files` needs one entry for each key in table order, and DoRestoreAgent holds the store locks
// around the call.
DWORD DataManage::RestoreKeys(const std::vector<std::filesystem::path>& files) {
  const auto keys = RawBackupKeys();
  // Left-overs of an earlier restore would merge into what is set aside now.
  for (const auto& key : keys) (void)CRegUtil::DeleteRegistryKey(key.parent, key.setAside);
  // Records which keys existed at the start; only those have something to move back or to delete
  // at the end.
  std::vector<bool> setAside(keys.size(), false);
  // Undoes the first `count` keys. What an import left under the real name is deleted before the
  // old key moves back, so the two do not mix; a key that did not exist before ends up absent
  // again.
  const auto putBack = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      (void)CRegUtil::DeleteRegistryKey(keys[i].parent, keys[i].name);
      if (setAside[i]) (void)CRegUtil::MoveKey(keys[i].parent, keys[i].setAside, keys[i].name);
    }
  };
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!KeyExists(keys[i].Path())) continue;
    if (!CRegUtil::MoveKey(keys[i].parent, keys[i].name, keys[i].setAside)) {
      // If key 2 cannot be moved, keys 0 and 1 are put back. Key 2 is left out because putBack
      // would first delete it, and it is still the live key.
      putBack(i);
      return err::kStoreKeyMissing;
    }
    setAside[i] = true;
  }
  DWORD result = err::kSuccess;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    RawRegistryCallback callback;
    // Only file 0, the InformationServer key, holds server records, so the other imports run with
    // an empty callback.
    if (i == 0) {
      callback = [this](const char* text, const BYTE* data) {
        return RestoreKeyCallback(*this, text, data);
      };
    }
    result = CRegUtil::ImportRawFile(files[i].string(), keys[i].Path(), callback);
    if (result != err::kSuccess) {
      TraceError("CMD_AGENT_RESTORE %s Failed [%ld]", files[i].string(), result);
      // All keys are put back, not just those up to the failed one, because the later ones were
      // set aside as well.
      putBack(keys.size());
      return result;
    }
  }
  // Reached only when every import succeeded; from here on the old keys cannot be brought back.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (setAside[i]) (void)CRegUtil::DeleteRegistryKey(keys[i].parent, keys[i].setAside);
  }
  return err::kSuccess;
}

DWORD DataManage::DoRestoreAgent(AgentRestoreLogon* logon, const AgentRestorePath& path,
                                 const WCHAR* consoleName) {
  const std::u16string shareName(platform::fieldText(std::span<const char16_t>(path.wszPath)));
  const structServerName own = ComputerRecord();
  const structServerName shareServer = ShareServerRecord(shareName);
  // The password is decrypted in place: the caller's structure then holds the plain form, which
  // the connection below reads. An empty password is left as it is.
  if (logon->wszPassword[0] != 0) {
    WCHAR plain[common::kWidePlainSize + 2] = {};
    common::DecryptStringW(logon->wszPassword, plain);
    platform::copyToField(std::span<char16_t>(logon->wszPassword),
                          std::u16string_view(plain));
    std::memset(plain, 0, sizeof(plain));
  }
  std::vector<std::string> names;
  std::vector<std::filesystem::path> files;
  for (std::size_t i = 0; i < kBackupFiles; ++i) {
    names.push_back(BackupFileName(i));
    files.push_back(m_paths.programFolder / names.back());
  }
  DWORD result;
  UncPath share;
  bool copied = false;
  if (!ParseUncPath(shareName, &share)) {
    result = err::kBadNetPath;
  } else {
    ScopedShareConnection connection(
        m_shares, share.server, share.share,
        platform::fieldText(std::span<const char16_t>(logon->wszUser)),
        platform::fieldText(std::span<const char16_t>(logon->wszPassword)));
    result = connection.Result();
    if (result == err::kSuccess) {
      auto folder = CWNetUtil(m_shares).Folder(share);
      result = folder ? CUtility::CopyFiles(*folder, names,
                                            platform::toUtf16(m_paths.programFolder.string()), false)
                      : folder.code();
      // Set even when the copy failed, since some files may have arrived. Without a connection it
      // stays false and the removal is skipped.
      copied = true;
    }
  }
  if (result == err::kSuccess) {
    StoreLocks locks(*this);
    result = RestoreKeys(files);
    // Needed after a failed restore too, because putBack has then replaced the keys once more.
    m_IS.ReloadKeys();
    if (result == err::kSuccess) {
      AgentBackupRecord settings{};
      // The restored settings may differ from those in force, so the flag that is kept in memory
      // is read again from the new keys.
      if (GetAgentBackupInfo(&settings) == err::kSuccess) {
        std::lock_guard lock(*this);
        m_bBackupAuto = settings.bBackupAuto;
      }
    }
  }
  // The set holds secrets: it never stays in the program's folder, also after a failed copy.
  if (copied) RemoveFiles(m_paths.programFolder, names, "CMD_AGENT_RESTORE Remove %s Failed [%ld]");
  (void)WriteAgentLog(consoleName, &own, &shareServer, protocol::CMD_DO_AGENT_RESTORE, result,
                      nullptr, 0);
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "CDatabaseManage::DoRestoreAgent [%ld]", result);
  return result;
}

}  // namespace vg::infohub
