// Copying folders and listed files to this or another host with progress, the copy that
// replaces a file in use at the next start, and the sizes that set the progress bands.
#include <algorithm>
#include <filesystem>

#include "common/gdcommon/detail/remote_admin.h"
#include "common/gdcommon/detail/trace_lines.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/files.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/pending_renames.h"
#include "platform/os/process.h"
#include "platform/registry/registry.h"
#include "platform/remote/remote_files.h"
#include "platform/smb/share_files.h"

using namespace vg;
using namespace vg::common;

namespace vg::common::detail {
namespace {

// Copies folders or listed files to local folders and shares, makes missing folders on the way,
// and turns a locked local file into a replacement at the next start. DUDU_CopyAllFiles walks a
// folder with copyFolder; copyByList works from the list in the source folder and falls back to
// the walk when that list is unusable. Both send a file through copyFileMakingPath and then
// afterFailedCopy, which decides whether a failure ends the run. CopyProgress carries the callback
// and a percentage band, scaled by a byte total that the caller must supply beforehand.
constexpr DWORD kMappedSectionInUse = 1224;
constexpr std::u16string_view kFileList = u"VG5NSLst.ini";
constexpr std::u16string_view kVirusPattern = u"qzx$pat.";
constexpr std::u16string_view kSpywarePattern = u"spwpat.";

bool isNetworkPath(std::u16string_view path) {
  // One leading backslash is enough to count as network here; drive paths and paths with forward
  // slashes count as local.
  return path.starts_with(u'\\');
}

std::u16string joined(std::u16string_view folder, std::u16string_view name) {
  return platform::joinPath(folder, name);
}

// Makes a folder with its missing parents, local or on a share.
DWORD makeFolders(std::u16string_view folder) {
  if (platform::remote::isAdminShare(folder)) return platform::remote::createRemoteFolders(folder);
  if (!platform::isUncPath(folder))
    return DUDU_CreateDirectoryW(std::u16string(folder).c_str(), nullptr);
  // Another share: each level below the share's root in turn.
  const std::size_t root = platform::uncRoot(folder).size();
  // Each separator past the root, and the end of the text, closes one level: "a\b" below the root
  // makes "a" and then "a\b". A folder that is only the root makes nothing.
  for (std::size_t at = root + 1; at <= folder.size(); ++at) {
    if (at < folder.size() && folder[at] != u'\\' && folder[at] != u'/') continue;
    const Status made = platform::shares::createFolder(folder.substr(0, at));
    // A level that already exists is expected on the way down, so that code doesn't stop the loop.
    if (!made && made.code() != err::kAlreadyExists) return made.code();
  }
  return err::kSuccess;
}

DWORD copyOnce(std::u16string_view source, std::u16string_view target) {
  // Tested before the general share case, because an admin share is a UNC path as well and would
  // otherwise take that route.
  if (platform::remote::isAdminShare(target)) {
    return platform::remote::copyFileToRemote(platform::toUtf8(platform::nativePath(source)),
                                              target);
  }
  if (platform::isUncPath(target) || platform::isUncPath(source)) {
    return platform::shares::copyFile(source, target, false).code();
  }
  // A file another process holds open is locked where the product comes from.
  const std::filesystem::path local(platform::toUtf8(platform::nativePath(target)));
  std::error_code error;
  if (std::filesystem::is_regular_file(local, error) &&
      !platform::processesUsingFile(local).empty()) {
    // For a local target this code leads afterFailedCopy to copyAtRestart.
    return err::kSharingViolation;
  }
  return platform::copyFile(source, target, false).code();
}

std::uint64_t sizeOf(std::u16string_view file) {
  auto info = platform::shares::fileInfo(file);
  // The low 32 bits are what folderSize and copyFolder count as well, so totals and progress
  // agree. A file that can't be looked up counts as 0.
  return info ? (info->size & 0xFFFFFFFFu) : 0;
}

bool startsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() &&
         platform::equalsNoCase(text.substr(0, prefix.size()), prefix);
}

// The error rules after a failed copy: in-use files of local targets are replaced at the next
// start; 1224 on a local target counts as copied; anything else (network targets included)
// stands.
DWORD afterFailedCopy(DWORD result, std::u16string_view source, std::u16string_view target) {
  if (result == err::kSuccess || isNetworkPath(target)) return result;
  if (result == kMappedSectionInUse) return err::kSuccess;
  if (result == err::kSharingViolation) return copyAtRestart(source, target);
  return result;
}

// Goes depth first in listing order and stops at the first failure, leaving what was already
// copied. Target folders are not made here: they appear when copying a file into them first
// reports a missing path.
DWORD copyFolder(std::u16string_view source, std::u16string_view target, bool recurse,
                 CopyProgress& progress) {
  auto entries = platform::shares::listFolder(source);
  if (!entries) return entries.code();
  for (const auto& entry : *entries) {
    const std::u16string from = joined(source, entry.name);
    const std::u16string to = joined(target, entry.name);
    if ((entry.attributes & platform::kFileAttributeDirectory) != 0) {
      // The dot test drops "." and "..", which would recurse without end, and other dot-named
      // folders too; folderSize applies the same test.
      if (!recurse || entry.name.starts_with(u'.')) continue;
      // The sub-folder works on its own copy, so its files spread over its part of the parent's
      // band.
      CopyProgress band = progress;
      if (progress.callback != nullptr) {
        std::uint64_t size = 0;
        (void)folderSize(from, true, size);
        const std::uint64_t span = progress.toPercent - progress.fromPercent;
        // Gives the sub-folder a part of the band by its size: with a band of 0 to 80, 1000 bytes
        // in all, 20 reached and 250 bytes in the sub-folder, it ends at 20 + 80 * 250 / 1000 =
        // 40.
        const std::uint64_t end = progress.totalBytes == 0
                                      ? progress.currentPercent
                                      : progress.currentPercent + span * size / progress.totalBytes;
        band.totalBytes = static_cast<DWORD>(std::min<std::uint64_t>(size, 0xFFFFFFFFu));
        band.fromPercent = progress.currentPercent;
        band.toPercent = static_cast<BYTE>(std::min<std::uint64_t>(end, progress.toPercent));
        band.currentPercent = band.fromPercent;
        band.bytesDone = 0;
        // An empty sub-folder has nothing to copy (and no bytes to divide by).
        if (size == 0) continue;
        const DWORD copied = copyFolder(from, to, true, band);
        if (copied != err::kSuccess) return copied;
        // The copied band counted these bytes for itself only; without adding them here, the
        // parent's later files would be placed too low.
        progress.bytesDone += size;
        progress.currentPercent = std::max(progress.currentPercent, band.toPercent);
        continue;
      }
      // Without a callback no percentages are needed, so the sizing pass is saved.
      const DWORD copied = copyFolder(from, to, true, band);
      if (copied != err::kSuccess) return copied;
      continue;
    }
    // Reported before the copy, so the percentage shown covers the files before this one.
    progress.reportFile(entry.name);
    const DWORD copied = afterFailedCopy(copyFileMakingPath(from, to), from, to);
    if (copied != err::kSuccess) {
      traceError("DUDU_CopyAllFiles: %s -> %s failed: %u", platform::toUtf8(from),
                 platform::toUtf8(to), copied);
      return copied;
    }
    progress.advance(entry.size & 0xFFFFFFFFu);
  }
  return err::kSuccess;
}

// The first two files of the folder (in listing order) whose names begin with the prefix.
std::vector<std::u16string> firstTwo(const std::vector<platform::FindEntry>& entries,
                                     std::u16string_view prefix) {
  std::vector<std::u16string> names;
  for (const auto& entry : entries) {
    if ((entry.attributes & platform::kFileAttributeDirectory) != 0) continue;
    if (!startsWithNoCase(entry.name, prefix)) continue;
    names.push_back(entry.name);
    if (names.size() == 2) break;
  }
  return names;
}

// When usable is false, callers work on the whole source folder instead. It can be true while
// names holds empty entries, which they skip.
struct FileList {
  std::vector<std::u16string> names;
  bool usable = false;
};

FileList readFileList(std::u16string_view source) {
  FileList list;
  const std::filesystem::path file(
      platform::toUtf8(platform::nativePath(joined(source, kFileList))));
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return list;
  const int count = platform::ini::readInt(file, "Normal Server", "FileCount", 0);
  if (count <= 0) return list;
  list.usable = true;
  // Entries count from zero: a FileCount of 2 reads File0 and File1. A missing entry gives an
  // empty name.
  for (int i = 0; i < count; ++i) {
    std::string name =
        platform::ini::readString(file, "Normal Server", "File" + std::to_string(i), "");
    if (name.size() > 259) name.resize(259);
    list.names.push_back(platform::toUtf16(name));
  }
  return list;
}

}  // namespace

void CopyProgress::reportFile(std::u16string_view name) const {
  if (callback == nullptr) return;
  const std::u16string text = progressText(9003, language, name);
  callback(text.c_str(), currentPercent, context);
}

void CopyProgress::advance(std::uint64_t size) {
  if (callback == nullptr) return;
  bytesDone += size;
  // An empty band or a zero total leaves the percentage where it is and keeps the zero out of the
  // division.
  if (totalBytes == 0 || toPercent <= fromPercent) return;
  const std::uint64_t span = toPercent - fromPercent;
  // With a band of 10 to 60 and 100 of 200 bytes done this gives 10 + 50 * 100 / 200 = 35.
  const std::uint64_t reached = fromPercent + span * bytesDone / totalBytes;
  const std::uint64_t capped = std::min<std::uint64_t>(reached, toPercent);
  // Capped at the end of the band, and kept from falling below what was already shown.
  currentPercent = static_cast<BYTE>(std::max<std::uint64_t>(currentPercent, capped));
}

// Makes at most two attempts. The second follows a repair chosen by the first error: the target's
// folder is made for a missing path, the read-only mark is cleared for a denied local target.
// Other errors return at once.
DWORD copyFileMakingPath(std::u16string_view source, std::u16string_view target) {
  DWORD result = copyOnce(source, target);
  // A share answers a missing folder of the target as a missing file (2): with the source there,
  // that is the target's folder.
  if (result == err::kFileNotFound && platform::shares::fileInfo(source)) {
    result = err::kPathNotFound;
  }
  if (result == err::kPathNotFound) {
    const std::u16string_view folder = platform::folderPart(target);
    if (!folder.empty()) {
      const DWORD made = makeFolders(folder);
      // If the folder can't be made, the copy's own error is returned, not the folder's.
      if (made != err::kSuccess && made != err::kAlreadyExists) return result;
    }
    result = copyOnce(source, target);
  } else if (result == err::kAccessDenied && !platform::isUncPath(target)) {
    (void)platform::setReadOnly(target, false);
    // The outcome of clearing the mark is not checked, since this second copy shows whether it
    // helped.
    result = copyOnce(source, target);
  }
  return result;
}

// Puts the new file beside the target under a held name, then queues the swap for the next start.
// Failures come back as a sharing violation, the error that led here.
DWORD copyAtRestart(std::u16string_view source, std::u16string_view target) {
  const std::u16string_view extension = platform::extensionPart(target);
  // The extension includes its dot, so one to three characters after it are accepted.
  if (extension.size() < 2 || extension.size() > 4) return err::kSharingViolation;
  std::u16string held(target);
  // The + 1 spares the dot: "scan.dll" is held as "scan.XXX".
  std::fill(held.end() - static_cast<std::ptrdiff_t>(extension.size()) + 1, held.end(), u'X');
  if (copyFileMakingPath(source, held) != err::kSuccess) return err::kSharingViolation;
  const std::string finalName = platform::toUtf8(platform::nativePath(target));
  const std::string heldName = platform::toUtf8(platform::nativePath(held));
  for (const auto& item : platform::pendingRenames()) {
    // Held over before: the fresh copy under the held name replaces the file all the same.
    if (item.from == heldName && item.to == finalName) return err::kSuccess;
  }
  // The deletion is queued first so that the final name is free when the rename's turn comes.
  if (!platform::deleteAtRestart(finalName) || !platform::renameAtRestart(heldName, finalName)) {
    return err::kSharingViolation;
  }
  traceInfo("%s is in use: copied as %s, replaced at the next start", finalName, heldName);
  return err::kSuccess;
}

// Adds to size without clearing it, so the caller starts it at zero or keeps a running sum. An
// unreadable folder is reported only at the top level; one further down just adds what could be
// counted.
DWORD folderSize(std::u16string_view folder, bool recurse, std::uint64_t& size) {
  auto entries = platform::shares::listFolder(folder);
  if (!entries) return entries.code();
  for (const auto& entry : *entries) {
    if ((entry.attributes & platform::kFileAttributeDirectory) != 0) {
      if (recurse && !entry.name.starts_with(u'.')) {
        (void)folderSize(joined(folder, entry.name), true, size);
      }
      continue;
    }
    size += entry.size & 0xFFFFFFFFu;
  }
  return err::kSuccess;
}

namespace {

// The number a virus pattern's extension carries: digits, or from version 1000 on a letter for
// the hundreds followed by two digits ("A05" is 1005); -1 for any other extension.
long long patternNumber(std::u16string_view extension) {
  const auto digits = [](std::u16string_view text) {
    return !text.empty() && text.find_first_not_of(u"0123456789") == std::u16string_view::npos;
  };
  // Takes a letter with two digits: "B12" is 11 * 100 + 12 = 1112, and lower case counts alike.
  // All-digit text such as "123" also enters but falls through to the plain reading below.
  if (extension.size() == 3 && digits(extension.substr(1))) {
    char16_t first = extension[0];
    if (first >= u'a' && first <= u'z') first = static_cast<char16_t>(first - u'a' + u'A');
    if (first >= u'A' && first <= u'Z') {
      return (first - u'A' + 10) * 100 + (extension[1] - u'0') * 10 + (extension[2] - u'0');
    }
  }
  // Nine digits at most keep the conversion well inside the range of long long, so stoll can't
  // throw for size.
  if (!digits(extension) || extension.size() > 9) return -1;
  return std::stoll(platform::toUtf8(extension));
}

}  // namespace

// Prefers the pattern the filter driver names in the registry, and otherwise takes the
// highest-numbered one in the source folder. The driver's key depends on what isWindowsXP reports.
Expected<std::u16string> currentPatternFile(std::u16string_view sourceFolder) {
  const std::u16string key = std::u16string(u"SYSTEM\\CurrentControlSet\\Services\\") +
                             (isWindowsXP() ? u"RiRARaz" : u"NVFilter");
  if (auto driver = platform::RegistryKey::open(platform::RootKey::LocalMachine, key)) {
    if (auto name = driver->stringValue(u"CurrentPatternName")) {
      std::error_code error;
      // The registered name counts only while its file exists; a stale entry falls through to the
      // folder search.
      if (!name->empty() &&
          std::filesystem::is_regular_file(platform::toUtf8(platform::nativePath(*name)), error)) {
        return *name;
      }
    }
  }
  auto entries = platform::shares::listFolder(sourceFolder);
  if (!entries) return fail(err::kFileNotFound);
  std::u16string best;
  long long bestNumber = -1;
  for (const auto& entry : *entries) {
    if ((entry.attributes & platform::kFileAttributeDirectory) != 0) continue;
    if (!startsWithNoCase(entry.name, kVirusPattern)) continue;
    const long long value =
        patternNumber(std::u16string_view(entry.name).substr(kVirusPattern.size()));
    if (value < 0) continue;
    // Being strictly greater, the test keeps the first listed of two files with equal numbers.
    if (value > bestNumber) {
      bestNumber = value;
      best = joined(sourceFolder, entry.name);
    }
  }
  if (bestNumber < 0) return fail(err::kFileNotFound);
  return best;
}

DWORD listSize(std::u16string_view source, std::uint64_t& size) {
  const FileList list = readFileList(source);
  // Sub-folders are left out, as in copyByList's own fallback, which passes 0 for recurse.
  if (!list.usable) return folderSize(source, false, size);
  if (auto pattern = currentPatternFile(source)) size += sizeOf(*pattern);
  for (const auto& name : list.names) {
    if (!name.empty()) size += sizeOf(joined(source, name));
  }
  return err::kSuccess;
}

DWORD copyByList(std::u16string_view source, std::u16string_view target, CopyProgress& progress) {
  const FileList list = readFileList(source);
  if (!list.usable) {
    // The call builds its own CopyProgress from these values, so the caller's object is not moved
    // on by the fallback.
    return DUDU_CopyAllFiles(std::u16string(source).c_str(), std::u16string(target).c_str(), 0,
                             progress.totalBytes, progress.fromPercent, progress.toPercent,
                             progress.language, progress.callback, progress.context);
  }
  auto entries = platform::shares::listFolder(source);
  std::vector<std::u16string> names;
  for (const auto& name : list.names) {
    if (!name.empty()) names.push_back(name);
  }
  // A source that can't be listed is no error here: the pattern files are left out and the listed
  // names are still tried.
  if (entries) {
    for (auto& name : firstTwo(*entries, kVirusPattern)) names.push_back(std::move(name));
    for (auto& name : firstTwo(*entries, kSpywarePattern)) names.push_back(std::move(name));
  }
  for (const auto& name : names) {
    const std::u16string from = joined(source, name);
    if (!platform::shares::fileInfo(from)) continue;  // listed but not shipped
    const std::u16string to = joined(target, name);
    progress.reportFile(name);
    DWORD copied = copyFileMakingPath(from, to);
    if (copied != err::kSuccess) {
      // One more try after a second lets a brief hold on the file pass before the failure rules
      // apply.
      platform::clock().sleepFor(std::chrono::milliseconds(1000));
      copied = copyFileMakingPath(from, to);
    }
    copied = afterFailedCopy(copied, from, to);
    if (copied != err::kSuccess) return copied;
    progress.advance(sizeOf(from));
  }
  return err::kSuccess;
}

}  // namespace vg::common::detail

using namespace vg::common::detail;

DWORD DUDU_CopyAllFiles(const WCHAR* source, const WCHAR* target, BOOL recurse, DWORD totalBytes,
                        BYTE fromPercent, BYTE toPercent, WORD language,
                        DUDU_ProgressCallback callback, void* context) {
  if (source == nullptr || target == nullptr) return err::kInvalidParameter;
  // With a callback, a zero total is taken as nothing to copy. Without one the total plays no
  // part, so the copy goes ahead.
  if (callback != nullptr && totalBytes == 0) return err::kSuccess;
  CopyProgress progress;
  progress.totalBytes = totalBytes;
  progress.fromPercent = std::min<BYTE>(fromPercent, 100);
  // Forces the band into order within 100: from 120 to 50 becomes 100 to 100, which leaves the
  // percentage fixed.
  progress.toPercent = std::min<BYTE>(std::max(toPercent, progress.fromPercent), 100);
  progress.currentPercent = progress.fromPercent;
  progress.language = language;
  progress.callback = callback;
  progress.context = context;
  return copyFolder(source, target, recurse != 0, progress);
}
