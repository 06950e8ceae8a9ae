// The outcome of scanning one file or buffer, and the limits and choices a scan runs under.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/types.h"

namespace vg::filterdriver {

enum class ScanOutcome {
  Clean,          // nothing found (within the limits)
  Infected,       // at least one detection; names holds them
  LimitExceeded,  // nothing found, but a limit stopped the scan before the whole content was seen
  Error,          // the content could not be scanned; error holds the reason
};

// The limit that stopped a scan.
enum class ScanLimit {
  None,
  ArchiveLayers,  // archives nested deeper than the layers allowed
  FileSize,       // a file or archive member larger than the size limit
  ScanSize,       // more data than the total scan size limit
  FileCount,      // an archive holding more members than the count limit
  ScanTime,       // the scan took longer than its time limit
};

struct ScanVerdict {
  ScanOutcome outcome = ScanOutcome::Clean;
  // Detection names (Infected), clean: no ".UNOFFICIAL" suffix. The first is the main one.
  std::vector<std::string> names;
  // True when every detection comes from the spyware pattern.
  bool spyware = false;
  // The limit met, also beside a detection (Infected) when one was met on the way.
  ScanLimit limit = ScanLimit::None;
  // The scan's time ran out on the way (also when another limit was met first): a scan with more
  // time could see more of the content.
  bool timedOut = false;
  // Error: a code from platform/error.h.
  DWORD error = 0;
  // Bytes the engine looked at, as it counts them: in whole 4 KiB blocks (rounded down, so 0 for a
  // file under 4 KiB), content it reads in two passes (text) counted twice, archive members added.
  std::uint64_t scannedBytes = 0;

  bool infected() const { return outcome == ScanOutcome::Infected; }
};

// The verdict of content that could not be scanned.
ScanVerdict errorVerdict(DWORD error);

// The negative report status that stands for an exceeded limit in scan reports: -76 for sizes,
// -69 for the member count, -1003 (above the allowed layers) for nesting and time.
std::int32_t limitReportStatus(ScanLimit limit);
// The limit named by a heuristic detection ("Heuristics.Limits.Exceeded.MaxRecursion"); None for
// any other name.
ScanLimit limitFromDetectionName(std::string_view name);

// The limits of one scan. 0 means no limit for the sizes, the count and the time.
struct ScanLimits {
  // How many layers of archives and compressed files are opened (a .tar.gz takes two):
  // 0 scans archives as plain files.
  std::uint32_t archiveLayers = 16;
  std::uint64_t maxFileSize = 100ull << 20;  // one file or extracted member
  std::uint64_t maxScanSize = 400ull << 20;  // all data of one scan
  std::uint32_t maxFiles = 10000;            // members of one archive tree
  std::uint32_t maxScanMillis = 120000;      // time of one scan

  auto operator<=>(const ScanLimits&) const = default;
};

// Whether a scan under `inner` stays within `outer` in every limit (0: no limit).
bool limitsCover(const ScanLimits& outer, const ScanLimits& inner);
// The narrowest limits that cover both.
ScanLimits widestLimits(const ScanLimits& a, const ScanLimits& b);

inline constexpr std::uint32_t kMaxArchiveLayers = 64;

// A scan's way to be ended early: the scan ends at its next layer once `*stops` differs from
// `seen` (its verdict is then Error kOperationAborted). No counter: the scan runs to its end.
struct ScanStop {
  const std::atomic<std::uint32_t>* stops = nullptr;
  std::uint32_t seen = 0;
  bool requested() const { return stops && stops->load(std::memory_order_relaxed) != seen; }
};

// What one scan asks for.
struct ScanRequest {
  ScanLimits limits;
  bool spyware = true;      // report detections of the spyware pattern
  bool allMatches = false;  // report every detection, not only the first
  ScanStop stop;
};

}  // namespace vg::filterdriver
