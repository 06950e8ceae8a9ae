// The pattern out-of-date watch: one thread per process that raises the out-of-date event and
// alert of the virus and the spyware pattern once a day while the pattern is older than its limit.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "platform/core/types.h"

namespace vg::engine {

// A pattern's release day in local time.
struct PatternDate {
  int yearSince1900 = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
};

// Where the watch reads the patterns' dates; replaceable (tests). Called on the watch's thread.
class PatternDateSource {
 public:
  virtual ~PatternDateSource() = default;
  // The loaded virus pattern's date (the driver's pattern information); nothing when unknown.
  virtual std::optional<PatternDate> virusPatternDate() = 0;
  // The newest spyware pattern file's date; nothing when there is none.
  virtual std::optional<PatternDate> spywarePatternDate() = 0;
};
// Installs a source (null: the default one). Takes effect at the next start of the watch.
void setPatternDateSource(std::shared_ptr<PatternDateSource> source);

// Log events of an out-of-date pattern.
inline constexpr DWORD kEventVirusPatternOutOfDate = 0x80070034;
inline constexpr DWORD kEventSpywarePatternOutOfDate = 0x80070038;

// Which pattern changed (its limit, or the pattern itself).
enum class WatchedPattern { Virus = 0, Spyware = 1 };

// Starts the watch; true when it runs (also when it already ran).
bool initPatternOOD();
// Stops the watch and waits for its thread to end before its state is freed. Safe when not
// running.
void deinitPatternOOD();
// Makes the watch look at one pattern again at once (nothing when the watch does not run).
void notifyPatternOODChange(WatchedPattern pattern);
// Tests: waits at most `realTimeout` until the watch's thread has ended (true; also when no watch
// was started).
bool waitForPatternWatchEnd(std::chrono::milliseconds realTimeout);

}  // namespace vg::engine
