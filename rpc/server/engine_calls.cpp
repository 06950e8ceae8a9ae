// Engine calls shared by the request groups.
#include "rpc/server/engine_calls.h"

#include <cstring>

namespace vg::rpc {
namespace {

constexpr std::size_t kRealTimeRecordBytes = 1708;
constexpr std::size_t kDirectionInForceOffset = 1612;
constexpr std::size_t kDirectionOffset = 1616;

}  // namespace

DWORD currentPatternVersion() {
  auto version = engineLibrary().find<DWORD (*)()>("ENG_GetCurrentPatternVersionNew");
  return version ? (*version)() : 0;
}

std::optional<WORD> realTimeDirectionWord() {
  auto read = engineLibrary().find<BOOL (*)(void*)>("ENG_GetRealTimeScanConfigInfo");
  if (!read) return std::nullopt;
  BYTE record[kRealTimeRecordBytes] = {};
  if (!(*read)(record)) return std::nullopt;
  DWORD inForce = 0;
  WORD direction = 0;
  std::memcpy(&inForce, record + kDirectionInForceOffset, sizeof inForce);
  std::memcpy(&direction, record + kDirectionOffset, sizeof direction);
  if (inForce == 0) return std::nullopt;
  return direction;
}

const platform::SyncHandle* engineTaskEvent() {
  auto event =
      engineLibrary().find<const platform::SyncHandle* (*)()>("ENG_GetTaskEventHandle");
  if (!event) return nullptr;
  return (*event)();
}

const platform::SyncHandle* engineScanEvent(EngineHandle scan) {
  auto event = engineLibrary().find<const platform::SyncHandle* (*)(EngineHandle)>(
      "ENG_GetEventHandle");
  if (!event) return nullptr;
  return (*event)(scan);
}

}  // namespace vg::rpc
