// The folder walk of manual scans: which folders and files are visited, counted and scanned, the
// exclusion snapshot, and the engine settings that skip the backup and move folders.
#include <atomic>

#include "engine/engcore/detail/canonical_path.h"
#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/detail/exclusion_lists.h"
#include "engine/engcore/detail/manual_scan.h"
#include "engine/engcore/detail/settings_store.h"
#include "engine/engcore/eng_core.h"
#include "engine/engcore/eng_scan.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

namespace vg::engine {
namespace {

// Walks a folder tree recursively, either counting the files a manual scan would take or adding
// them to the folder's work, with the same filters in both modes so that the count fits the scan.
// Each folder is checked against the record's skip words, the two cached engine settings, the
// kernel's file systems and the exclusion snapshot; files are checked against excluded extensions,
// wanted extensions and excluded paths. The snapshot and the extension tokens must be ready before
// the walk, which only reads them.
constexpr std::size_t kMaxFolderPathChars = 517;
constexpr std::size_t kMaxEntryPathChars = 516;
constexpr DWORD kAttributeDirectory = 0x10;
constexpr DWORD kAttributeReparsePoint = 0x400;
constexpr char16_t kSeparator = u'/';
// Marks a setting as not read yet, so a cache holding this value sends the next getter to the
// store.
constexpr DWORD kNotRead = 0xFFFFFFFF;

std::atomic<DWORD> g_dontScanBackupFolder{kNotRead};
std::atomic<DWORD> g_dontScanMovedFolder{kNotRead};

// The store is read only while the cache holds kNotRead. A missing key or value is cached as 0, so
// a later change made directly in the store stays unseen until storeSetting runs.
DWORD cachedSetting(std::atomic<DWORD>& cache, const char* name) {
  DWORD value = cache.load();
  if (value != kNotRead) return value;
  value = 0;
  if (auto key = openEngineKey()) {
    if (auto stored = key->dwordValue(std::string_view(name))) value = *stored;
  }
  cache.exchange(value);
  return value;
}

// The cache is changed before the key is opened, so the new value applies in this process even
// when storing it fails; the result code tells only about the store.
DWORD storeSetting(std::atomic<DWORD>& cache, const char* name, DWORD value) {
  cache.exchange(value);
  auto key = openEngineKey();
  if (!key) return key.code();
  return key->setDword(std::string_view(name), value).code();
}

// A folder of the record in the form the walk's paths have.
std::u16string recordPath(const WCHAR* field) {
  // Text that has no canonical form is compared as it stands, and an empty field can never match
  // because skipFolder rejects empty paths.
  const std::u16string_view text =
      platform::fieldText(std::span<const char16_t>(field, kRecordPathChars));
  return canonicalPath(text).value_or(std::u16string(text));
}

// Reads a 16-bit word, low byte first, from the rename extension field: index 1 takes bytes 2 and
// 3, and 01 00 gives 1. The BYTE casts keep a negative char from spreading its sign into the other
// half.
WORD skipWord(const STRUCT_NewVirusScanDirectorEx& record, std::size_t index) {
  const char* words = record.structGlobalInfo.sRenameActionExtentionName;
  return static_cast<WORD>(static_cast<BYTE>(words[2 * index]) |
                           (static_cast<BYTE>(words[2 * index + 1]) << 8));
}

// Folders the walk never enters: the kernel's views of processes and devices.
bool isPseudoFileSystem(std::u16string_view path) {
  while (path.size() > 1 && path.back() == kSeparator) path.remove_suffix(1);
  return path == u"/proc" || path == u"/sys";
}

bool skipFolder(const FolderContext& folder, std::u16string_view path,
                const ExclusionSnapshot& snapshot) {
  const auto& global = folder.record.structGlobalInfo;
  const std::u16string backup = recordPath(global.wszCleanBackupFullPath);
  const std::u16string move = recordPath(global.wszMoveActionFullPath);
  auto same = [&](const std::u16string& other) {
    return !other.empty() && platform::equalsNoCase(path, other);
  };
  const WORD mode = skipWord(folder.record, 0);
  const WORD moveSkip = skipWord(folder.record, 1);
  // With the first word 1, the backup folder is skipped, and the move folder too if the second
  // word is 1. With 2, only the move folder can be skipped, again by the second word. Other values
  // leave the choice to the engine settings below.
  if ((mode == 1 || mode == 2) && ((mode == 1 && same(backup)) || (moveSkip == 1 && same(move))))
    return true;
  if (ENG_GetDontScanBackupFolder() != 0 && same(backup)) return true;
  if (ENG_GetDontScanMovedFolder() != 0 && same(move)) return true;
  if (isPseudoFileSystem(path)) return true;
  return snapshot.isExcludedFolder(path);
}

std::vector<std::u16string> readList(ExceptionType type) {
  std::vector<std::u16string> entries;
  if (!readExceptionList(type, entries)) return {};
  for (auto& entry : entries) {
    // Entries are cut to one character less than the limit, so a folder entry keeps at most 259.
    const std::size_t limit = type == ExceptionType::Folder ? 260 : kExceptionItemChars;
    if (entry.size() >= limit) entry.resize(limit - 1);
  }
  return entries;
}

}  // namespace

// Taking the lists once keeps a walk's filters constant while the stored lists change. A list that
// can't be read comes back empty and excludes nothing.
ExclusionSnapshot ExclusionSnapshot::take() {
  ExclusionSnapshot snapshot;
  snapshot.folders = readList(ExceptionType::Folder);
  snapshot.files = readList(ExceptionType::File);
  snapshot.extensions = readList(ExceptionType::Extension);
  return snapshot;
}

bool ExclusionSnapshot::isExcludedFolder(std::u16string_view path) const {
  for (const auto& folder : folders) {
    const std::size_t length = folder.size();
    if (length == 0 || length > path.size()) continue;
    // The match must end at a separator: "/home/a" covers "/home/a/b" but not "/home/ab", where
    // the character at index 7 is "b". Equal lengths skip this test, as there is no character to
    // look at.
    if (length < path.size() && path[length] != kSeparator) continue;
    if (platform::equalsNoCase(path.substr(0, length), folder)) return true;
  }
  return false;
}

bool ExclusionSnapshot::isExcludedFile(std::u16string_view path) const {
  for (const auto& file : files)
    if (platform::equalsNoCase(path, file)) return true;
  return false;
}

bool ExclusionSnapshot::isExcludedExtension(std::u16string_view path) const {
  const std::size_t dot = path.rfind(u'.');
  if (dot == std::u16string_view::npos) return false;
  // The extension keeps its dot here, so list entries match only when they are stored with one,
  // unlike the tokens in isFileToScan.
  const std::u16string_view extension = path.substr(dot);
  for (const auto& entry : extensions)
    if (platform::equalsNoCase(extension, entry)) return true;
  return false;
}

std::vector<std::u16string> extensionTokens(const STRUCT_NewVirusScanDirectorEx& record) {
  std::vector<std::u16string> tokens;
  if (record.bScanAllFileTypes) return tokens;
  const std::u16string_view list =
      platform::fieldText(std::span<const char16_t>(record.sSelectedFileExtentionList));
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t end = list.find_first_of(u".,", at);
    // A separator at the start of a part means the part is empty, so "exe,.dll" gives "exe" and
    // "dll" without an empty token between them.
    if (list[at] != u'.' && list[at] != u',') {
      tokens.emplace_back(list.substr(at, end == std::u16string_view::npos ? end : end - at));
    }
    if (end == std::u16string_view::npos) break;
    at = end + 1;
  }
  return tokens;
}

bool isFileToScan(std::u16string_view name, const FolderContext& folder) {
  if (platform::equalsNoCase(name, u"pagefile.sys")) return false;
  if (folder.record.bScanAllFileTypes) return true;
  const std::size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) {
    // A name without a dot is scanned only if some token starts with two double quotes, the list's
    // mark for files without an extension.
    for (const auto& token : folder.extensionTokens)
      if (token.rfind(u"\"\"", 0) == 0) return true;
    return false;
  }
  const std::u16string extension = platform::toUpper(name.substr(dot + 1));
  for (const auto& token : folder.extensionTokens)
    if (platform::toUpper(token) == extension) return true;
  return false;
}

// Returns false when the folder was not listed: path too long, skipped or not openable. A walk
// that was stopped midway still returns true, and the recursive call ignores the result, so one
// unreadable subfolder doesn't end its parent's walk.
bool scanFolder(FolderContext& folder, const std::u16string& path, const ExclusionSnapshot& snapshot,
                bool counting) {
  if (path.size() >= kMaxFolderPathChars) {
    engineTraceError("> ScanFolder: path too long [%d]", static_cast<int>(path.size()));
    return false;
  }
  if (skipFolder(folder, path, snapshot)) return false;
  const std::u16string prefix =
      (!path.empty() && path.back() == kSeparator) ? path : path + kSeparator;
  const std::u16string pattern = prefix + u"*.*";
  FindData data{};
  const FindHandle find = ENG_FindFirstFile(pattern.c_str(), &data);
  if (find == kInvalidFindHandle) return false;
  // Ending or terminating the scan stops both passes, while countingStop stops only the counting
  // one.
  auto stopped = [&] {
    const StepFlag step = folder.currentStep();
    return step == StepFlag::End || step == StepFlag::Terminate ||
           (counting && folder.countingStop.load());
  };
  do {
    // A pause holds only the scanning pass; counting runs on. The wait ends on any step other than
    // Stop, so End and Terminate also wake it and are caught by the test that follows.
    if (!counting && folder.currentStep() == StepFlag::Stop) {
      std::unique_lock lock(folder.stateMutex);
      folder.stateChanged.wait(lock, [&] { return folder.step.load() != StepFlag::Stop; });
    }
    if (stopped()) break;
    const std::u16string_view name =
        platform::fieldText(std::span<const char16_t>(data.cFileName));
    // The pattern's "*.*" is part of the sum, so the longest full path accepted is 512 characters:
    // 515 less those three.
    if (pattern.size() + name.size() >= kMaxEntryPathChars) {
      engineTraceError("> ScanFolder: entry path too long [%d][%d]",
                       static_cast<int>(pattern.size()), static_cast<int>(name.size()));
      // In a do-while loop this jumps to the condition, so the next entry is still fetched.
      continue;
    }
    const std::u16string full = prefix + std::u16string(name);
    if (data.dwFileAttributes & kAttributeReparsePoint) {
      // Links are neither followed nor scanned: their targets are scanned where they lie.
    } else if (data.dwFileAttributes & kAttributeDirectory) {
      // The "." and ".." entries must be left out, or the recursion would re-enter the same folder
      // or climb out of the tree.
      if (folder.scanSubFolder && name != u"." && name != u"..")
        scanFolder(folder, full, snapshot, counting);
    } else if (!snapshot.isExcludedExtension(full) && isFileToScan(name, folder) &&
               !snapshot.isExcludedFile(full) && folder.counters) {
      if (counting) {
        folder.writeCounting([](ScanAFolderCounters& counters) {
          std::atomic_ref<DWORD>(counters.dwFilesToScan).fetch_add(1);
        });
      } else if (!folder.work->add(full)) {
        break;  // the folder ended: what waits is dropped
      }
    }
    // Tested again because the step may have changed during a nested walk; each level then leaves
    // its loop and closes its own find handle.
    if (stopped()) break;
  } while (ENG_FindNextFile(find, &data));
  ENG_FindClose(find);
  return true;
}

}  // namespace vg::engine

using namespace vg;
using namespace vg::engine;

DWORD ENG_SetDontScanBackupFolder(DWORD value) {
  return storeSetting(g_dontScanBackupFolder, "DontScanBackupFolder", value);
}

DWORD ENG_SetDontScanMovedFolder(DWORD value) {
  return storeSetting(g_dontScanMovedFolder, "DontScanMovedFolder", value);
}

DWORD ENG_GetDontScanBackupFolder() {
  return cachedSetting(g_dontScanBackupFolder, "DontScanBackupFolder");
}

DWORD ENG_GetDontScanMovedFolder() {
  return cachedSetting(g_dontScanMovedFolder, "DontScanMovedFolder");
}
