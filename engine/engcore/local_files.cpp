// Local file listings, moves, copies and deletes.
#include <atomic>
#include <cstring>
#include <string>

#include "engine/engcore/detail/canonical_path.h"
#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/detail/local_files.h"
#include "engine/engcore/detail/settings_store.h"
#include "engine/engcore/eng_core.h"
#include "engine/iot/iot.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

using namespace vg;
using namespace vg::engine;

namespace vg::engine {
namespace {

// Searches, moves, copies and deletes on local paths are handed to the driver through the IOT
// calls, after driverPath has turned the caller's path into canonical form. Searches have a second
// route, the platform's own listing, picked by a stored switch that is read on first use and then
// cached. Find, next and close each ask that switch again, so a search handle belongs to the route
// that opened it, and the switch has to keep its value while a search is open.
constexpr int kSwitchUnread = -1;
// Holds -1 until a search reads the setting, then 0 for the driver or 1 for the system listing.
// Two threads may both find -1; each reads the setting and stores its own result, so no lock is
// taken.
std::atomic<int> g_systemListing{kSwitchUnread};

// Splits the 64-bit time into its low half, then its high half: 0x01D9000012345678 becomes
// 0x12345678 and 0x01D90000.
platform::FileTime fileTime(std::uint64_t value) {
  return {static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

void fillFromDriver(const filterdriver::IotFindRecord& record, FindData& data) {
  // Fields the driver's record has no value for stay 0 instead of keeping what the caller's buffer
  // held.
  std::memset(&data, 0, sizeof(data));
  data.dwFileAttributes = record.attributes;
  data.ftCreationTime = fileTime(record.creationTime);
  data.ftLastAccessTime = fileTime(record.lastAccessTime);
  data.ftLastWriteTime = fileTime(record.lastWriteTime);
  // A size of 0x100000005 bytes is stored as high 1 and low 5.
  data.nFileSizeHigh = static_cast<DWORD>(record.fileSize >> 32);
  data.nFileSizeLow = static_cast<DWORD>(record.fileSize);
  platform::copyToField(std::span(data.cFileName),
                        platform::fieldText(std::span<const char16_t>(record.fileName)));
}

// The caller's path as the driver gets it; nothing (with 0xF02B) for a null or relative one.
std::optional<std::u16string> driverPath(const WCHAR* path) {
  if (path) {
    if (auto canonical = canonicalPath(path)) return canonical;
  }
  setLastError(kIotInvalidArgument);
  return std::nullopt;
}

}  // namespace

bool findWithSystemListing() {
  int value = g_systemListing.load();
  if (value == kSwitchUnread) {
    // A missing key or value leaves 0, so the driver route is the default; any nonzero stored
    // number counts as 1.
    value = 0;
    if (auto key = openEngineKey()) {
      if (auto stored = key->dwordValue(u"FindFileWithWinAPI")) value = *stored != 0 ? 1 : 0;
    }
    g_systemListing.exchange(value);
  }
  return value != 0;
}

void resetFindListingSwitch() {
  g_systemListing.exchange(kSwitchUnread);
}

}  // namespace vg::engine

FindHandle ENG_FindFirstFile(const WCHAR* pattern, FindData* data) {
  engineTrace("> ENG_FindFirstFile, lpFileName[%s]", pattern ? std::u16string_view(pattern) : u"");
  FindHandle handle = kInvalidFindHandle;
  if (findWithSystemListing()) {
    if (!pattern) {
      setLastError(err::kInvalidParameter);
    } else {
      handle = platform::findFirstFile(pattern, data);
    }
  } else if (auto path = driverPath(pattern)) {
    filterdriver::IotFindRecord record{};
    if (!data) {
      setLastError(kIotInvalidArgument);
    } else {
      handle = IOT_FindFirstFile(path->c_str(), &record);
      // On this route the caller's data is written only after a hit, so a failed search leaves it
      // as it was.
      if (handle != kInvalidFindHandle) fillFromDriver(record, *data);
    }
  }
  engineTrace("< ENG_FindFirstFile, HANDLE[%I64x]", handle);
  return handle;
}

BOOL ENG_FindNextFile(FindHandle handle, FindData* data) {
  bool found = false;
  if (findWithSystemListing()) {
    found = platform::findNextFile(handle, data);
  } else if (!data) {
    setLastError(kIotInvalidArgument);
  } else {
    filterdriver::IotFindRecord record{};
    found = IOT_FindNextFile(handle, &record) != 0;
    if (found) fillFromDriver(record, *data);
  }
  // The name is read only when a file was found, because data may be null after a failure.
  engineTrace("< ENG_FindNextFile, FindData.wszFileName[%s], fSuccess[%d]",
              found ? std::u16string_view(data->cFileName) : u"", found ? 1 : 0);
  return found ? kTrue : kFalse;
}

BOOL ENG_FindClose(FindHandle handle) {
  if (findWithSystemListing()) return platform::findClose(handle) ? kTrue : kFalse;
  return IOT_FindClose(handle);
}

BOOL ENG_MoveLocalFile(const WCHAR* source, const WCHAR* target) {
  engineTrace("> ENG_MoveLocalFile, [%s] -> [%s]", source ? std::u16string_view(source) : u"",
              target ? std::u16string_view(target) : u"");
  auto from = driverPath(source);
  // The target is looked at only once the source has passed, so one refusal is enough to end the
  // call before the driver is asked.
  auto to = from ? driverPath(target) : std::nullopt;
  if (!from || !to) return kFalse;
  return IOT_MoveFile(0, from->c_str(), to->c_str());
}

BOOL ENG_CopyLocalFile(const WCHAR* source, const WCHAR* target) {
  engineTrace("> ENG_CopyLocalFile, [%s] -> [%s]", source ? std::u16string_view(source) : u"",
              target ? std::u16string_view(target) : u"");
  auto from = driverPath(source);
  auto to = from ? driverPath(target) : std::nullopt;
  if (!from || !to) return kFalse;
  return IOT_CopyFile(0, from->c_str(), to->c_str());
}

BOOL ENG_DeleteLocalFile(const WCHAR* path) {
  engineTrace("> ENG_DeleteLocalFile, [%s]", path ? std::u16string_view(path) : u"");
  auto file = driverPath(path);
  if (!file) return kFalse;
  return IOT_DeleteFile(0, file->c_str());
}
