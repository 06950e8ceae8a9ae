// Limits met by a scan: the heuristic names that announce them and their report statuses.
#include "filterdriver/scan_verdict.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vg::filterdriver {

// Turns the engine's limit names into ScanLimit values and those into report statuses, and
// compares or merges whole limit sets. In the set functions 0 is the widest value for sizes, count
// and time, but the narrowest for archiveLayers, which is therefore compared as a plain number.
// Nothing here keeps state between calls.
ScanVerdict errorVerdict(DWORD error) {
  ScanVerdict verdict;
  verdict.outcome = ScanOutcome::Error;
  verdict.error = error;
  return verdict;
}

std::int32_t limitReportStatus(ScanLimit limit) {
  switch (limit) {
    case ScanLimit::FileSize:
    case ScanLimit::ScanSize:
      return -76;
    case ScanLimit::FileCount:
      return -69;
    case ScanLimit::ArchiveLayers:
    case ScanLimit::ScanTime:
      return -1003;
    case ScanLimit::None:
      break;
  }
  return 0;
}

ScanLimit limitFromDetectionName(std::string_view name) {
  static constexpr std::string_view kPrefix = "Heuristics.Limits.Exceeded.";
  static constexpr std::array<std::pair<std::string_view, ScanLimit>, 5> kNames = {{
      {"MaxRecursion", ScanLimit::ArchiveLayers},
      {"MaxFileSize", ScanLimit::FileSize},
      {"MaxScanSize", ScanLimit::ScanSize},
      {"MaxFiles", ScanLimit::FileCount},
      {"MaxScanTime", ScanLimit::ScanTime},
  }};
  if (!name.starts_with(kPrefix)) return ScanLimit::None;
  name.remove_prefix(kPrefix.size());
  // Text after a matched name is ignored. No entry is a prefix of another (MaxFileSize and
  // MaxFiles differ in the case of the s), so table order does not matter.
  for (const auto& [text, limit] : kNames) {
    if (name.starts_with(text)) return limit;
  }
  return ScanLimit::ScanSize;  // any further limit of the engine's is one of size
}

namespace {

// 0 is no limit: wider than any number.
template <typename T>
bool sizeCovers(T outer, T inner) {
  // An outer limit of 100 covers 50 but not 0, because an unlimited inner scan could exceed it.
  return outer == 0 || (inner != 0 && inner <= outer);
}

template <typename T>
T widerSize(T a, T b) {
  // A plain maximum of 0 and 100 would give 100 and lose the unlimited side.
  return (a == 0 || b == 0) ? T{0} : std::max(a, b);
}

}  // namespace

bool limitsCover(const ScanLimits& outer, const ScanLimits& inner) {
  return inner.archiveLayers <= outer.archiveLayers &&
         sizeCovers(outer.maxFileSize, inner.maxFileSize) &&
         sizeCovers(outer.maxScanSize, inner.maxScanSize) &&
         sizeCovers(outer.maxFiles, inner.maxFiles) &&
         sizeCovers(outer.maxScanMillis, inner.maxScanMillis);
}

// Fields widen independently, so the result may equal neither input: 16 layers with size 0 and 64
// layers with size 100 give 64 layers with size 0.
ScanLimits widestLimits(const ScanLimits& a, const ScanLimits& b) {
  ScanLimits wide;
  wide.archiveLayers = std::max(a.archiveLayers, b.archiveLayers);
  wide.maxFileSize = widerSize(a.maxFileSize, b.maxFileSize);
  wide.maxScanSize = widerSize(a.maxScanSize, b.maxScanSize);
  wide.maxFiles = widerSize(a.maxFiles, b.maxFiles);
  wide.maxScanMillis = widerSize(a.maxScanMillis, b.maxScanMillis);
  return wide;
}

}  // namespace vg::filterdriver
