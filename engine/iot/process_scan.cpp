// IOT_ScanProcesses: the image and modules of every running process, scanned in one manual scan
// context, with the driver-communication library's process snapshot when its driver serves.
//
// Linux only: open(2) flags for the module check.
#include "engine/iot/process_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>

#include "engine/iot/iot.h"
#include "engine/iot/iot_channel.h"
#include "engine/iot/name_cache.h"
#include "engine/nvtapi/nvtapi.h"
#include "engine/nvtapi/snapshots.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/process_modules.h"

namespace vg::engine {
namespace {

using filterdriver::IotRequest;

constexpr std::size_t kNameCacheEntries = 4096;
constexpr std::uint64_t kProcessScanBracket = 0xFF000008;
// PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ.
constexpr DWORD kDriverOpenAccess = 0x1010;
constexpr DWORD kWalkedList = filterdriver::comm::kProcessMethodChildLinks;
constexpr std::u16string_view kDeletedEnding = u" (deleted)";
// How long a scan waits for the callbacks of a file's reports before it asks whether it goes on.
constexpr DWORD kReportWaitMs = 30000;

// A process-scan request: false when it could not be sent or the driver refused it.
bool sendRequest(DWORD function, IotRequest& block) {
  if (!iot::sendOnChannel(function, &block, sizeof(block), &block, sizeof(block))) return false;
  return static_cast<std::int32_t>(block.slot[0]) == 0;
}

void sendSimple(DWORD function, IotContext context, std::uint64_t slot1, std::uint64_t slot3) {
  IotRequest block{};
  block.slot[1] = slot1;
  block.slot[2] = context;
  block.slot[3] = slot3;
  (void)sendRequest(function, block);
}

// 0x1CE: the process now scanned (0 and no path to clear it).
void nameProcess(IotContext context, DWORD processId, const std::u16string* image) {
  IotRequest block{};
  block.slot[1] = processId;
  block.slot[2] = context;
  block.slot[6] = image ? reinterpret_cast<std::uintptr_t>(image->c_str()) : 0;
  (void)sendRequest(0x1CE, block);
}

// 0x1CF: false when the request fails or the driver says the scan has ended.
bool scanGoesOn(IotContext context) {
  IotRequest block{};
  block.slot[2] = context;
  return sendRequest(0x1CF, block) && block.slot[3] == 0;
}

// Switching a privilege on: this host's processes have none to switch. Reports the previous
// state (none) and that nothing changed, so there is nothing to restore.
bool enablePrivilege(const char16_t* /*name*/, DWORD* previous) {
  *previous = 0;
  return false;
}

struct Walk {
  IotContext context = 0;
  BYTE flag = 0;
  IotNameCache* cache = nullptr;
  int infected = 0;
  bool ended = false;
};

// Scans one file: its verdict counted, a clean file remembered. A file that was reported has its
// report handled before the walk goes on, so that a callback that stops the context ends the walk
// right after this file.
void scanFileOf(Walk& walk, const std::u16string& path) {
  const int result = IOT_ScanAFileEx(walk.context, path.c_str(), -1, walk.flag);
  if (result > 0) ++walk.infected;
  if (result == 0 && walk.cache) (void)walk.cache->add(path);
  if (result != 0) (void)IOT_WaitForContextReports(walk.context, kReportWaitMs);
}

// The modules of one process, or its image alone when its module list cannot be read.
void scanModules(Walk& walk, DWORD processId, std::u16string image) {
  image = normaliseProcessPath(image);
  auto modules = processId != 0 ? platform::processModules(processId)
                                : Expected<std::vector<std::filesystem::path>>(
                                      fail(err::kInvalidParameter));
  if (!modules) {
    if (image.empty()) return;
    nameProcess(walk.context, processId, &image);
    if (scannableModule(image) && !(walk.cache && walk.cache->lookUp(image, true)))
      scanFileOf(walk, image);
    nameProcess(walk.context, 0, nullptr);
    return;
  }
  nameProcess(walk.context, processId, &image);
  for (const auto& module : *modules) {
    const std::u16string path = normaliseProcessPath(platform::toUtf16(module.string()));
    if (path.empty()) continue;
    if (walk.cache && walk.cache->lookUp(path, true)) continue;
    if (scannableModule(path)) scanFileOf(walk, path);
    if (!scanGoesOn(walk.context)) {
      walk.ended = true;
      break;
    }
  }
  nameProcess(walk.context, 0, nullptr);
}

// One process of a walk: opened (through the driver while that works, else here), scanned.
void scanProcess(Walk& walk, DWORD processId, const std::u16string& listedImage,
                 bool* driverOpens) {
  if (driverOpens && *driverOpens) {
    const std::intptr_t handle = nvtapi::NVTAPI_OpenProcess(kDriverOpenAccess, 0, processId);
    if (handle != 0) {
      ::close(static_cast<int>(handle));
    } else {
      *driverOpens = false;
    }
  }
  auto process = platform::Process::open(processId);
  if (!process) return;  // a process that cannot be opened is skipped
  auto image = platform::processImagePath(processId);
  scanModules(walk, processId, image ? platform::toUtf16(image->string()) : listedImage);
}

void driverWalk(Walk& walk) {
  const nvtapi::SnapshotHandle snapshot = nvtapi::NVTAPI_CreateProcessSnapshot(-1);
  if (snapshot != nvtapi::noSnapshot()) {
    bool driverOpens = true;
    nvtapi::ProcessEntry entry;
    for (BOOL more = nvtapi::NVTAPI_ProcessFirst(snapshot, &entry, kWalkedList); more && !walk.ended;
         more = nvtapi::NVTAPI_ProcessNext(snapshot, &entry, kWalkedList)) {
      scanProcess(walk, entry.words[1], entry.path, &driverOpens);
      if (!walk.ended && !scanGoesOn(walk.context)) walk.ended = true;
    }
    (void)nvtapi::NVTAPI_CloseSnapshot(snapshot);
  }
  sendSimple(0x1D1, walk.context, 0, 0);
}

void systemWalk(Walk& walk) {
  for (platform::ProcessId id : platform::runningProcesses()) {
    if (walk.ended) break;
    auto name = platform::processImageName(id);
    scanProcess(walk, id, name ? platform::toUtf16(*name) : std::u16string(), nullptr);
    if (!walk.ended && !scanGoesOn(walk.context)) walk.ended = true;
  }
  sendSimple(0x1D1, walk.context, 0, 0);
}

bool fileExists(const std::u16string& path) {
  struct stat st {};
  return !path.empty() && ::stat(platform::toUtf8(path).c_str(), &st) == 0;
}

}  // namespace

std::u16string normaliseProcessPath(std::u16string_view path) {
  if (path.size() > 3 && (path.starts_with(u"\\??\\") || path.starts_with(u"\\\\?\\")))
    path.remove_prefix(4);
  if (path.size() > 2 && path[0] == u'\\') {
    const auto end = path.find(u'\\', 1);
    if (end != std::u16string_view::npos && end > 1) {
      const std::string name = platform::toUtf8(path.substr(1, end - 1));
      if (const char* value = std::getenv(name.c_str())) {
        std::u16string expanded = platform::toUtf16(value);
        while (!expanded.empty() && (expanded.back() == u'\\' || expanded.back() == u'/'))
          expanded.pop_back();
        std::u16string rest(path.substr(end));
        for (auto& c : rest) {
          if (c == u'\\') c = u'/';
        }
        expanded += rest;
        if (fileExists(expanded)) return expanded;
        return std::u16string(path);
      }
    }
  }
  return std::u16string(path);
}

bool scannableModule(const std::u16string& path) {
  if (path.empty() || path.ends_with(kDeletedEnding)) return false;
  const int descriptor =
      ::open(platform::toUtf8(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return false;
  struct stat st {};
  const bool regular = ::fstat(descriptor, &st) == 0 && S_ISREG(st.st_mode);
  ::close(descriptor);
  return regular;
}

int IOT_ScanProcesses(IotContext context, BYTE flag) {
  // Without the cache every file is scanned in every process.
  std::unique_ptr<IotNameCache> cache(new (std::nothrow) IotNameCache(kNameCacheEntries));
  if (context == 0) {
    setLastError(kIotNoContext);
    return -1;
  }
  sendSimple(0x1D0, context, 0, 0);
  sendSimple(0x800, context, kProcessScanBracket, 1);
  DWORD previous = 0;
  const bool changed = enablePrivilege(u"SeDebugPrivilege", &previous);
  Walk walk;
  walk.context = context;
  walk.flag = flag;
  walk.cache = cache.get();
  if (nvtapi::NVTAPI_Initialize()) {
    driverWalk(walk);
    nvtapi::NVTAPI_Uninitialize();
  } else {
    systemWalk(walk);
  }
  if (changed) (void)enablePrivilege(nullptr, &previous);
  sendSimple(0x800, context, kProcessScanBracket, 0);
  setLastError(0);
  return walk.infected;
}

}  // namespace vg::engine
