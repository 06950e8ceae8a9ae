// Limits met by a scan: the heuristic names that announce them and their report statuses.
#include "filterdriver/scan_verdict.h"

#include <array>
#include <utility>

namespace vg::filterdriver {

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
  for (const auto& [text, limit] : kNames) {
    if (name.starts_with(text)) return limit;
  }
  return ScanLimit::ScanSize;  // any further limit of the engine's is one of size
}

}  // namespace vg::filterdriver
