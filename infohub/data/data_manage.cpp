// The information server's data manager: stores, store keys, log-on password, backup settings
// and profile files. Backup and restore are in backup_restore.cpp.
#include "infohub/data/data_manage.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "common/event_source.h"
#include "common/home_key_path.h"
#include "infohub/common_exports.h"
#include "infohub/data/is_utility.h"
#include "infohub/data/patch_info.h"
#include "infohub/data/reg_util.h"
#include "infohub/home_key.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/eventlog/event_log.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/system_info.h"

namespace vg::infohub {
namespace {

// Keeps the information server's settings in the registry below the home key and mirrors the
// log-on name and password into a profile file. InitRegistryKeys creates or removes the store keys
// and loads the automatic-backup flag. InitLogBound or UseSetupIniProfile must choose the profile
// file before WriteAgentProfile has any effect. Password, profile path and backup state share the
// data manager's own lock, which has to be recursive because LoginAgent calls GetAgentPassword
// while holding it. Patch queries are matched against a component table, answered by the patch
// cache and turned into paths below the shared update folder.
constexpr std::u16string_view kAgentKey = u"Agent";
constexpr std::u16string_view kPasswordValue = u"AgentPassword";
// The stored CryptText of a password: at most 127 characters.
constexpr std::size_t kMaxStoredPassword = 127;
// "No log-on password is set ..." in the event-message catalogue.
constexpr DWORD kNoPasswordEvent = 0x80080001;

// The stores' keys below HomeKey that the data manager creates and removes for stores that are
// not built yet: other-OS servers.
constexpr std::u16string_view kNwKey = u"NW";

// The results are dropped on purpose: a key that cannot be created or removed does not stop
// InitRegistryKeys from handling the other stores.
void CreateOrDelete(const platform::RegistryKey& home, std::u16string_view key, bool remove) {
  if (remove) {
    (void)home.deleteTree(key);
  } else {
    (void)home.createSubkey(key);
  }
}

}  // namespace

// Starts from the platform's own folders, then lets a non-empty HomeDirectory value below the home
// key replace the home folder. A missing key or an empty value leaves the platform's answer in
// place, so the home folder is not blanked by a bad setting.
DataManagePaths DataManagePaths::ForThisProgram() {
  DataManagePaths paths;
  paths.programFolder = platform::executableDir();
  paths.homeFolder = platform::homeDir();
  if (auto home = OpenHomeKey()) {
    if (auto stored = home->stringValue(std::u16string_view(u"HomeDirectory"));
        stored && !stored->empty()) {
      paths.homeFolder = platform::toUtf8(*stored);
    }
  }
  return paths;
}

// Members are built in the order of their declaration, and m_paths is declared before the stores.
// The initializers therefore read m_paths and not the parameter, which has already been moved
// from. The stores receive *this while the later members do not exist yet, so their constructors
// must not call back into those members.
DataManage::DataManage(DataManagePaths paths)
    : m_paths(std::move(paths)),
      m_NW(*this),
      m_NWNotify(*this, m_paths.programFolder, m_paths.homeFolder),
      m_IS(*this),
      m_Task(*this),
      m_AgentLog(m_paths.programFolder / "ISLog") {}

DataManage::~DataManage() = default;

// The two flags are separate because the Agent key also holds the log-on password and the log
// bounds: with removeStores alone, these survive. Failures of single steps are ignored and the
// call returns success, even when the home key cannot be opened.
DWORD DataManage::InitRegistryKeys(bool removeStores, bool removeAgentKey) {
  auto home = OpenHomeKey();
  if (home) {
    if (removeAgentKey) {
      (void)home->deleteTree(kAgentKey);
    } else {
      (void)home->createSubkey(kAgentKey);
    }
    CreateOrDelete(*home, kNwKey, removeStores);
  }
  (void)m_IS.InitRegistryKey(removeStores);
  (void)m_Task.InitTaskKey(removeStores);
  (void)m_Profile.InitRegistryKey(removeStores);
  AgentBackupRecord settings{};
  // If the settings cannot be read, m_bBackupAuto keeps its former value. GetAgentBackupInfo takes
  // the lock itself, so the lock is needed here just for the assignment.
  if (GetAgentBackupInfo(&settings) == err::kSuccess) {
    std::lock_guard lock(*this);
    m_bBackupAuto = settings.bBackupAuto;
  }
  return err::kSuccess;
}

DWORD DataManage::ReportNoPassword() {
  // Called under the data manager's lock.
  if (!m_reportedNoPassword) {
    // Set before the event source is registered, so a failed registration is not tried again and
    // repeated log-ons cannot fill the event log.
    m_reportedNoPassword = true;
    platform::trace(kTraceInfoHub, platform::kTraceLevelError,
                    "CDatabaseManage::LoginAgent no log-on password is stored");
    if (auto source = platform::EventSource::registerSource(common::kEventSourceName)) {
      (void)source->report(platform::eventTypeFromId(kNoPasswordEvent), 0, kNoPasswordEvent, {},
                           {});
    }
  }
  return err::kProductWrongPassword;
}

// A null password asks for no comparison and succeeds. Otherwise the text must equal the stored
// one exactly, including case; a wrong password and a missing one give the caller the same code.
DWORD DataManage::LoginAgent(const WCHAR* password) {
  std::lock_guard lock(*this);
  // One element more than the longest password, for the terminator: 128 elements hold 127
  // characters.
  WCHAR stored[kMaxStoredPassword + 1] = {};
  if (GetAgentPassword(stored, static_cast<DWORD>(std::size(stored))) != err::kSuccess) {
    const DWORD refused = ReportNoPassword();
    return password == nullptr ? DWORD{err::kSuccess} : refused;
  }
  if (password == nullptr) return err::kSuccess;
  return std::u16string_view(stored) == std::u16string_view(password)
             ? DWORD{err::kSuccess}
             : DWORD{err::kProductWrongPassword};
}

DWORD DataManage::SetAgentPassword(const WCHAR* password) {
  if (password == nullptr || *password == u'\0') return err::kInvalidParameter;
  const std::u16string_view text(password);
  // GetAgentPassword cuts what it reads at 127 characters, so a longer password would be stored
  // but could not match at log-on. 127 characters pass, 128 are refused before anything is
  // written.
  if (text.size() > kMaxStoredPassword) return err::kInvalidParameter;
  {
    std::lock_guard lock(*this);
    auto home = OpenHomeKey();
    if (!home) return err::kProductNoAgentPassword;
    auto agent = home->createSubkey(kAgentKey);
    // The registry value is the one LoginAgent checks, so failing to write it fails the call. The
    // profile copy written afterwards is secondary and its result is ignored.
    if (!agent || !agent->key.setString(kPasswordValue, text)) {
      return err::kProductNoAgentPassword;
    }
  }
  (void)WriteAgentProfile(password, false);
  return err::kSuccess;
}

// The buffer is emptied first, so the caller finds an empty string after a failure. The stored
// value is looked up before the buffer is checked: a null buffer gives kProductNoAgentPassword
// when nothing is stored and kInvalidParameter when a password exists.
DWORD DataManage::GetAgentPassword(WCHAR* buffer, DWORD chars) {
  if (buffer != nullptr && chars > 0) buffer[0] = u'\0';
  std::lock_guard lock(*this);
  auto home = OpenHomeKey();
  if (!home) return err::kProductNoAgentPassword;
  auto agent = home->openSubkey(kAgentKey);
  if (!agent) return err::kProductNoAgentPassword;
  auto stored = agent->stringValue(kPasswordValue);
  // An empty value counts as no password, matching SetAgentPassword, which refuses empty text.
  if (!stored || stored->empty()) return err::kProductNoAgentPassword;
  if (buffer == nullptr || chars == 0) return err::kInvalidParameter;
  platform::copyToField(std::span<char16_t>(buffer, chars),
                        std::u16string_view(*stored).substr(0, kMaxStoredPassword));
  return err::kSuccess;
}

// Also selects Infohub.ini as the profile file, and does so before the registry is opened, so the
// choice holds even when this call returns an error.
DWORD DataManage::InitLogBound() {
  DWORD lower = kDefaultLogLowBound;
  DWORD upper = kDefaultLogUpBound;
  {
    std::lock_guard lock(*this);
    m_profileFile = m_paths.programFolder / "Infohub.ini";
    auto home = OpenHomeKey();
    if (!home) return home.code();
    auto agent = home->createSubkey(kAgentKey);
    if (!agent) return agent.code();
    // A bound that cannot be read is written back with its default, so the registry then shows the
    // value in use. The two bounds are treated independently: with just LogUpBound present, that
    // value is kept and the default is stored for LogLowBound.
    if (auto read = agent->key.dwordValue(std::u16string_view(u"LogUpBound"))) {
      upper = *read;
    } else {
      (void)agent->key.setDword(std::u16string_view(u"LogUpBound"), upper);
    }
    if (auto read = agent->key.dwordValue(std::u16string_view(u"LogLowBound"))) {
      lower = *read;
    } else {
      (void)agent->key.setDword(std::u16string_view(u"LogLowBound"), lower);
    }
  }
  (void)AgentLog().SetLogBound(lower, upper);
  return err::kSuccess;
}

// Has to come after InitLogBound to last, because InitLogBound sets the profile file back to
// Infohub.ini.
void DataManage::UseSetupIniProfile() {
  std::lock_guard lock(*this);
  m_profileFile = m_paths.programFolder / "SMS" / "Setup.ini";
}

// Does nothing and reports success while no profile file has been chosen. The path is copied under
// the lock and the file is written after it is released, so slow disk access does not hold up
// other callers.
DWORD DataManage::WriteAgentProfile(const WCHAR* password, bool writeName) {
  std::filesystem::path file;
  {
    std::lock_guard lock(*this);
    file = m_profileFile;
  }
  if (file.empty()) return err::kSuccess;
  (void)platform::ensureDirectory(file.parent_path());
  // Name and password are written independently: SetAgentPassword passes false and leaves the name
  // as it is. If the computer name cannot be found, an empty AgentName is written.
  if (writeName) {
    auto name = platform::computerName();
    const std::string text(platform::utf8Prefix(name ? *name : std::string(), 32));
    (void)platform::ini::writeString(file, "InformationServer", "AgentName", text);
  }
  // Null means leave the password entry alone, not clear it.
  if (password != nullptr) {
    (void)platform::ini::writeString(file, "InformationServer", "AgentPassword",
                                     platform::toUtf8(password));
  }
  return err::kSuccess;
}

DWORD DataManage::GetAgentProfile(std::u16string* name, std::u16string* password) {
  std::filesystem::path file;
  {
    std::lock_guard lock(*this);
    file = m_profileFile;
  }
  *name = platform::toUtf16(platform::ini::readString(file, "InformationServer", "AgentName", ""));
  *password =
      platform::toUtf16(platform::ini::readString(file, "InformationServer", "AgentPassword", ""));
  return err::kSuccess;
}

// Clears the record first and ignores the result of each single read, so a value missing from the
// registry does not fail the call. The one error is a key that cannot be opened, and the record is
// then all zero.
DWORD DataManage::GetAgentBackupInfo(AgentBackupRecord* settings) {
  std::lock_guard lock(*this);
  *settings = {};
  CRegUtil reg;
  if (!reg.OpenKey(InformationServerKeyPath())) return err::kStoreKeyNotOpened;
  structScheduleSetting& schedule = settings->Schedule;
  (void)reg.ReadKeyBool("Enable", &schedule.Enable);
  (void)reg.ReadKeyWord("Frequency", &schedule.Frequency);
  (void)reg.ReadKeyWord("WeekDay", &schedule.WeekDay);
  (void)reg.ReadKeyWord("Date", &schedule.Date);
  (void)reg.ReadKeyWord("Hour", &schedule.Hour);
  (void)reg.ReadKeyWord("Minute", &schedule.Minute);
  (void)reg.ReadStringW(u"BackupShareUser", settings->wszShareUser, 128);
  (void)reg.ReadStringW(u"BackupPassword", settings->wszSharePassword, 128);
  (void)reg.ReadStringW(u"BackupShareName", settings->wszShareName, 260);
  (void)reg.ReadKeyBool("BackupAuto", &settings->bBackupAuto);
  return err::kSuccess;
}

DWORD DataManage::SetAgentBackupInfo(const AgentBackupRecord& settings) {
  DWORD result = err::kSuccess;
  {
    std::lock_guard lock(*this);
    CRegUtil reg;
    if (!reg.OpenKey(InformationServerKeyPath())) {
      result = err::kStoreKeyNotOpened;
    } else {
      const structScheduleSetting& schedule = settings.Schedule;
      // The span limits the read to the array's declared length, so a text that fills its field
      // without a terminator is not read past the end.
      const auto field = [](const WCHAR* text, std::size_t chars) {
        return platform::fieldText(std::span<const char16_t>(text, chars));
      };
      // The chain stops at the first value that fails. Values written before it stay in the
      // registry, so after kStoreProfileValueFailed the key can hold a mix of new and old
      // settings.
      const bool written =
          reg.WriteKey("Enable", schedule.Enable) && reg.WriteKey("Frequency", schedule.Frequency) &&
          reg.WriteKey("WeekDay", schedule.WeekDay) && reg.WriteKey("Date", schedule.Date) &&
          reg.WriteKey("Hour", schedule.Hour) && reg.WriteKey("Minute", schedule.Minute) &&
          reg.WriteStringW(u"BackupShareUser", field(settings.wszShareUser, 128), 128 * 3) &&
          reg.WriteStringW(u"BackupPassword", field(settings.wszSharePassword, 128), 128 * 3) &&
          reg.WriteStringW(u"BackupShareName", field(settings.wszShareName, 260), 260 * 3) &&
          reg.WriteKey("BackupAuto", settings.bBackupAuto);
      if (!written) result = err::kStoreProfileValueFailed;
    }
    // Flag and change mark are set under one lock, so whoever takes the change mark also finds the
    // new BackupAuto value.
    m_bBackupAuto = settings.bBackupAuto;
    m_scheduleChanged = true;
  }
  return result;
}

bool DataManage::BackupAuto() const {
  // Locking changes the object, hence the cast in a const method.
  std::lock_guard lock(const_cast<DataManage&>(*this));
  return m_bBackupAuto != 0;
}

// Reads and clears in one locked step, so a change made in between is not lost. Two changes before
// one call are reported as one.
bool DataManage::TakeBackupScheduleChanged() {
  std::lock_guard lock(*this);
  const bool changed = m_scheduleChanged;
  m_scheduleChanged = false;
  return changed;
}

// A missing file or entry yields the default 0 and so false; no value but 1 selects the registry
// editor format.
bool DataManage::IsBackupToRegeditFormat() const {
  const std::filesystem::path option = m_paths.homeFolder / "VGISOPT.DAT";
  if (m_paths.homeFolder.empty() || option.native().size() > 260) {
    platform::trace(kTraceInfoHub, platform::kTraceLevelError,
                    "IsBackupToRegeditFormat cannot get VGLR hone Directory  ");
    return false;
  }
  return platform::ini::readInt(option, "OPTION", "BackupToRegeditFormat", 0) == 1;
}

DWORD DataManage::GetPatchInfo(std::span<PatchInfoEntry> entries) {
  return SharedFolderPatchInfo(m_PatchWave, entries);
}

// Works in two passes: every entry is first matched to a full key, then the cache is asked once
// for the whole batch. An unknown component or a cache error returns before any entry is changed.
DWORD SharedFolderPatchInfo(CPatchWave& patchWave, std::span<PatchInfoEntry> entries) {
  // The cache is asked by its whole key: the rest of each component's key comes from the table
  // of the components the information server describes.
  std::vector<PatchInfo> known(kPatchInfoComponents);
  FillPatchInfoKeys(known.data(), known.size());
  std::vector<PatchInfo> asked;
  asked.reserve(entries.size());
  for (const PatchInfoEntry& entry : entries) {
    const auto found = std::find_if(known.begin(), known.end(), [&](const PatchInfo& key) {
      return key.Type == entry.Type && key.ProductID == entry.ProductID;
    });
    if (found == known.end()) return kPatchInfoMissing;
    // Keys are added in the order of the entries, so asked[i] answers entries[i] below. An entry
    // named twice simply gets two keys.
    asked.push_back(*found);
  }
  // With no entries there is nothing to ask, and the cache is not called.
  if (asked.empty()) return err::kSuccess;
  const DWORD result = patchWave.GetPatchInfo(asked.data(), static_cast<DWORD>(asked.size()));
  if (result != err::kSuccess) return result;
  const std::filesystem::path shared = common_exports::SharedUpdateFolder();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const PatchInfo& answer = asked[i];
    PatchInfoEntry& entry = entries[i];
    entry.Present = answer.present != 0;
    // strnlen copes with a version that has no terminator, and the limit of one less than
    // szVersion leaves the last byte zero after the memset.
    const std::size_t length =
        std::min(::strnlen(answer.version, sizeof answer.version), sizeof entry.szVersion - 1);
    std::memset(entry.szVersion, 0, sizeof entry.szVersion);
    std::memcpy(entry.szVersion, answer.version, length);
    // The library reports full paths; the commands want the file below the shared folder.
    const std::filesystem::path full(
        std::string(answer.FullPath, ::strnlen(answer.FullPath, sizeof answer.FullPath)));
    // With shared folder /upd, the full path /upd/a/b.zip becomes a/b.zip. A file outside, such as
    // /other/b.zip, gives ../other/b.zip, and a path with a different root gives an empty result;
    // both keep the full path. The comparison is purely textual and does not touch the disk.
    const std::filesystem::path below = full.lexically_relative(shared);
    entry.Path = !below.empty() && *below.begin() != ".." ? below.generic_string()
                                                          : full.generic_string();
  }
  return err::kSuccess;
}

DWORD DataManage::GetPatternNumber(DWORD* number) {
  if (number == nullptr) return err::kInvalidParameter;
  *number = m_PatchWave.GetPatternVersion();
  return err::kSuccess;
}

DWORD DataManage::CheckAgentLanguageWithServer(const std::u16string& server,
                                               const std::u16string& user,
                                               const std::u16string& password) {
  return CUtility::CheckAgentLanguageWithServer(server, user, password, m_shares);
}

}  // namespace vg::infohub
