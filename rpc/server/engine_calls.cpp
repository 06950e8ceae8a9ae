// Engine calls shared by the request groups.
#include "rpc/server/engine_calls.h"

#include <cstring>

namespace vg::rpc {
namespace {

// These helpers look an engine export up by name and fold a failed lookup into the empty value of
// their result: 0, no value or null. The direction is read from the settings record by byte
// offset.
constexpr std::size_t kDirectionInForceOffset = 1612;
constexpr std::size_t kDirectionOffset = 1616;

}  // namespace

DWORD currentPatternVersion() {
  return engineValue(VG_ENGINE_EXPORT(ENG_GetCurrentPatternVersionNew)).valueOr(0);
}

std::optional<WORD> realTimeDirectionWord() {
  engine::STRUCT_RealTimeConfigInfoEx record{};
  if (engineStatus(VG_ENGINE_EXPORT(ENG_GetRealTimeScanConfigInfo), &record) != err::kSuccess)
    return std::nullopt;
  const auto* bytes = reinterpret_cast<const BYTE*>(&record);
  DWORD inForce = 0;
  WORD direction = 0;
  std::memcpy(&inForce, bytes + kDirectionInForceOffset, sizeof inForce);
  std::memcpy(&direction, bytes + kDirectionOffset, sizeof direction);
  // A direction not in force gives the same empty result as a failed read, so callers cannot tell
  // the two apart.
  if (inForce == 0) return std::nullopt;
  return direction;
}

const platform::SyncHandle* engineTaskEvent() {
  return engineValue(VG_ENGINE_EXPORT(ENG_GetTaskEventHandle)).valueOr(nullptr);
}

const platform::SyncHandle* engineScanEvent(EngineHandle scan) {
  return engineValue(VG_ENGINE_EXPORT(ENG_GetEventHandle), scan).valueOr(nullptr);
}

}  // namespace vg::rpc
