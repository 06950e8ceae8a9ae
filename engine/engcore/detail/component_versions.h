// Versions of the components around the engine (cleanup template and tool, the communication
// driver's service, the spyware pattern), the pattern version's text and the pattern limits.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engcore/detail/pattern_watch.h"
#include "platform/core/types.h"

namespace vg::engine {

// "a.b.c" → (a & 0xFF) << 24 | (b & 0xFF) << 16 | (c & 0xFFFF); a missing number counts as 0.
DWORD makeVersion(std::string_view text);
// V as text: "%d" up to 1000, else (capped at 9999999) "%d.%d.%02d" — 1234567 gives 12.345.67.
std::string formatPatternVersionText(DWORD version);

// The cleanup tool's own version reads; the default goes through the cleanup-tool control
// library (the template) and the tool's version information (the program). Replaceable (tests).
class CleanupToolVersions {
 public:
  virtual ~CleanupToolVersions() = default;
  // The cleanup template's version number; 0 when it cannot be read.
  virtual DWORD templateVersion(const std::u16string& homeFolder) = 0;
  // The cleanup tool program's product version as "%01d.%01d.%04d"; nothing when unknown.
  virtual std::optional<std::string> programVersion(const std::u16string& homeFolder) = 0;
};
void setCleanupToolVersions(std::shared_ptr<CleanupToolVersions> versions);

// Each answers 0 for anything missing.
DWORD getRptVersion();    // engine value "rptversion", else the cleanup template
DWORD getRpe32Version();  // the cleanup tool program
DWORD getQenVersion();    // "Version" of the communication driver's service key
DWORD getSpyVersion();    // engine value "spywareversion", else the newest spyware pattern file
// The spyware pattern version as text; nothing when it is 0.
std::optional<std::u16string> taskGetSpywarePatternVersion();
// The newest spyware pattern file of the home folder; nothing when there is none.
std::optional<std::u16string> taskGetNewSpywarePatternPath();
// The newest spyware pattern file's date (its modification day, local time).
std::optional<PatternDate> getSpyDateTime();

// The out-of-date limit of a pattern in days; false when it cannot be read or stored (a limit
// never stored reads as the default and is stored).
bool readOutOfDateDays(WatchedPattern pattern, DWORD& days);

}  // namespace vg::engine
