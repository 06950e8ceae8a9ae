// The update-time values of the Engine key.
#include "updater/update_times.h"

#include <chrono>

#include "common/gdcommon/gdcommon.h"
#include "platform/core/clock.h"
#include "platform/registry/registry.h"

namespace vg::updater {

// Takes one clock reading and walks a fixed table that pairs each result version with its registry
// value names, stamping the rows whose version is not 0.
void WriteUpdateTimes(const UpdateResults& results) {
  platform::RegistryKey key;
  if (DUDU_OpenHomeKey(common::kHomeKeyEngine, &key) != 0) return;
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(platform::clock().now().time_since_epoch())
          .count();
  // Keeps the seconds modulo 2^32 to fit a DWORD value: 4294967301 would be stored as 5.
  const DWORD now = static_cast<DWORD>(static_cast<std::uint64_t>(seconds) & 0xFFFFFFFFu);
  // A null versionName marks a component for which only the time is written here.
  const struct {
    DWORD version;
    const char* timeName;
    const char* versionName;
  } rows[] = {
      {results.scanEngine, "EngineUpdateTime", nullptr},
      {results.virusPattern, "PatternUpdateTime", nullptr},
      {results.cleanupEngine32, "Rpe32UpdateTime", nullptr},
      {results.cleanupEngine64, "Rpe64UpdateTime", nullptr},
      {results.cleanupService, "QenUpdateTime", nullptr},
      {results.cleanupTemplate, "RptUpdateTime", "rptversion"},
      {results.spywarePattern, "SpyUpdateTime", "spywareversion"},
  };
  for (const auto& row : rows) {
    // Version 0 means the component was not renewed, so its earlier time stays as it was.
    if (row.version == 0) continue;
    (void)key.setDword(std::string_view(row.timeName), now);
    if (row.versionName) (void)key.setDword(std::string_view(row.versionName), row.version);
  }
}

}  // namespace vg::updater
