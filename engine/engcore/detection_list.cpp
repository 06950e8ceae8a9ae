// The list of detections the loaded patterns know, read through a driver scan context.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "engine/engcore/eng_pattern.h"
#include "engine/iot/iot.h"
#include "platform/core/error.h"

namespace vg::engine {

struct DetectableVirusesList {
  IotContext context = kIotInvalidContext;
  DWORD next = 0;  // the number of the next entry read
};

namespace {

// Lists handed out and not closed: a handle is used only while it is here.
std::mutex g_mutex;
std::map<const DetectableVirusesList*, std::shared_ptr<DetectableVirusesList>> g_lists;

std::shared_ptr<DetectableVirusesList> liveList(const DetectableVirusesList* handle) {
  std::lock_guard lock(g_mutex);
  const auto it = g_lists.find(handle);
  if (it == g_lists.end()) return nullptr;
  return it->second;
}

// Reads entries into the array, the first through `first`, the next ones through the next-entry
// request, until the driver has no more or the array is full.
DWORD readEntries(const DetectableVirusesList* handle, structDetectableVirusInfo* entries,
                  DWORD capacity, bool fromFirst) {
  const auto list = liveList(handle);
  if (!list || !entries || capacity == 0) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  DWORD copied = 0;
  filterdriver::IotDetectableVirus entry{};
  BOOL read = fromFirst ? IOT_ReadFirstDetectableVirus(list->context, &entry)
                        : IOT_ReadNextDetectableVirus(list->context, &entry);
  while (read) {
    structDetectableVirusInfo& out = entries[copied];
    out = {};
    std::memcpy(out.sVirusName, entry.name, sizeof out.sVirusName - 1);
    out.dwVirusType = entry.type;
    out.dwVirusNumber = list->next++;
    if (++copied == capacity) break;
    read = IOT_ReadNextDetectableVirus(list->context, &entry);
  }
  return copied;
}

// Reports of the list's context carry nothing for the engine.
void ignoreReport(void*, void*) {}

}  // namespace
}  // namespace vg::engine

using namespace vg;
using namespace vg::engine;

DetectableVirusesList* ENG_OpenDetectableVirusesList() {
  auto list = std::make_shared<DetectableVirusesList>();
  list->context = IOT_InitializeManualScanContext(&ignoreReport, nullptr);
  if (list->context == kIotInvalidContext) return nullptr;
  std::lock_guard lock(g_mutex);
  g_lists.emplace(list.get(), list);
  return list.get();
}

BOOL ENG_CloseDetectableVirusesList(DetectableVirusesList* handle) {
  std::shared_ptr<DetectableVirusesList> list;
  {
    std::lock_guard lock(g_mutex);
    const auto it = g_lists.find(handle);
    if (it == g_lists.end()) {
      setLastError(err::kInvalidHandle);
      return kFalse;
    }
    list = std::move(it->second);
    g_lists.erase(it);
  }
  return IOT_DeInitializeManualScanContext(list->context);
}

DWORD ENG_ReadFromFirstDetectableVirusInfos(DetectableVirusesList* list,
                                            structDetectableVirusInfo* entries, DWORD capacity) {
  return readEntries(list, entries, capacity, true);
}

DWORD ENG_ReadNextDetectableVirusInfos(DetectableVirusesList* list,
                                       structDetectableVirusInfo* entries, DWORD capacity) {
  return readEntries(list, entries, capacity, false);
}
