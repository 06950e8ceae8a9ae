// The log of what a rollback went back to: one event per rolled-back component with its version
// text.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "updater/status_records.h"

namespace vg::updater {

// The engine's text of a pattern version below 1000, or none.
using PatternVersionText = std::function<std::optional<std::u16string>(DWORD pattern)>;
// The installed engine's version text, or none.
using EngineVersionText = std::function<std::optional<std::u16string>()>;

// The events of a rollback, in order (pattern, engine, product; only those not 0):
// - pattern P ≥ 1000: "%d.%03d.%02d" of P / 100000, (P / 100) mod 1000, P mod 100, with P capped
//   at 9999999; below 1000 the engine's text, else the decimal P;
// - engine: with v = UnpackVersion3, "%u.%03u-%u" of v >> 16, v & 0xFFFF and the rolled-back
//   build when there is one (the build is then used up), else the installed engine's text, else
//   "%u.%03u";
// - product: with v = UnpackVersion2, "%u.%02u" of v >> 16, v & 0xFFFF.
std::vector<std::pair<DWORD, std::u16string>> rollbackLogEntries(
    const RollbackResults& results, DWORD& engineBuild, const PatternVersionText& patternText,
    const EngineVersionText& engineText);

// Logs them (add to the system's log as well), small pattern versions in the engine's text.
void WriteRollbackLog(const RollbackResults& results, DWORD& engineBuild);

}  // namespace vg::updater
