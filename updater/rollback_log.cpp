// Version texts of a rollback and their events.
#include "updater/rollback_log.h"

#include "common/gdcommon/gdcommon.h"
#include "filterdriver/engine_pattern_files.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "updater/trace_components.h"
#include "updater/update_events.h"
#include "updater/version_forms.h"

namespace vg::updater {
namespace {

// Turns the versions a rollback went back to into texts and logs one event for each.
// rollbackLogEntries builds the list and takes two callbacks for texts that only the engine can
// give; WriteRollbackLog passes in the helpers that query the engine and logs the entries in list
// order. The caller's engine build travels by reference and is cleared once an engine text has
// used it. The cap here keeps the first part of a pattern text at two digits: 9999999 gives
// "99.999.99".
constexpr DWORD kLargestPattern = 9999999;
constexpr DWORD kEngineTextChars = 32;

// The size passed in includes the terminator's place, matching the array. A code other than 0
// becomes no text, so the caller falls back to the numbers.
std::optional<std::u16string> installedEngineText() {
  WCHAR buffer[kEngineTextChars + 1] = {};
  DWORD size = kEngineTextChars + 1;
  if (DUDU_GetQorbeVersionStringW(buffer, &size) != 0) return std::nullopt;
  return std::u16string(platform::fieldText(std::span<const char16_t>(buffer)));
}

std::optional<std::u16string> enginePatternText(DWORD pattern) {
  char16_t buffer[16] = {};
  if (filterdriver::QorbePatternVersionText(pattern, buffer, 16) != 0) return std::nullopt;
  return std::u16string(buffer);
}

}  // namespace

std::vector<std::pair<DWORD, std::u16string>> rollbackLogEntries(
    const RollbackResults& results, DWORD& engineBuild, const PatternVersionText& patternText,
    const EngineVersionText& engineText) {
  std::vector<std::pair<DWORD, std::u16string>> entries;
  if (DWORD pattern = results.pattern; pattern != 0) {
    std::u16string text;
    if (pattern >= 1000) {
      if (pattern > kLargestPattern) {
        platform::tracePrintf(kUpdaterTraceComponent, platform::kTraceLevelInfo,
                              "GdUpdate WriteUpdateLog(): too large pattern [%d] set to [%d]",
                              pattern, kLargestPattern);
        pattern = kLargestPattern;
      }
      // 112400 becomes "1.124.00": 112400 / 100000 is 1, 1124 mod 1000 is 124, and the remainder
      // of 100 is 0.
      text = platform::formatWide(u"%d.%03d.%02d", pattern / 100000, pattern / 100 % 1000,
                                  pattern % 100);
    } else {
      // Calling an empty std::function throws, so it is tested first; without a text the decimal
      // is used.
      auto engine = patternText ? patternText(pattern) : std::nullopt;
      text = engine ? *engine : platform::formatWide(u"%d", pattern);
    }
    entries.emplace_back(kEventPatternRolledBack, std::move(text));
  }
  if (results.engine != 0) {
    const DWORD v = UnpackVersion3(results.engine);
    std::u16string text;
    if (engineBuild != 0) {
      text = platform::formatWide(u"%u.%03u-%u", v >> 16, v & 0xFFFF, engineBuild);
      // Clearing the caller's build keeps a later rollback from showing it again; that one asks
      // for the installed engine's text instead.
      engineBuild = 0;
    } else {
      auto installed = engineText ? engineText() : std::nullopt;
      text = installed ? *installed : platform::formatWide(u"%u.%03u", v >> 16, v & 0xFFFF);
    }
    entries.emplace_back(kEventEngineRolledBack, std::move(text));
  }
  if (results.product != 0) {
    const DWORD v = UnpackVersion2(results.product);
    entries.emplace_back(kEventProductRolledBack,
                         platform::formatWide(u"%u.%02u", v >> 16, v & 0xFFFF));
  }
  return entries;
}

void WriteRollbackLog(const RollbackResults& results, DWORD& engineBuild) {
  for (const auto& [event, text] :
       rollbackLogEntries(results, engineBuild, enginePatternText, installedEngineText))
    logRolledBack(event, text);
}

}  // namespace vg::updater
