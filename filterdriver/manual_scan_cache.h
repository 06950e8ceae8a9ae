// Scans of files on request (manual and single-file scans) in front of a cache of verdicts: a file
// unchanged since it was found clean, or since its scan met a size, count or nesting limit with
// nothing found, under the same patterns and settings is not scanned again.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "filterdriver/scan_verdict.h"
#include "filterdriver/scanner.h"
#include "filterdriver/verdict_cache.h"
#include "platform/core/types.h"

namespace vg::filterdriver {

// Everything of a context's settings that changes a verdict.
struct VerdictSettings {
  ScanRequest request;
  std::set<DWORD> disabledSignatures;  // detection list indexes not reported

  auto operator<=>(const VerdictSettings& other) const {
    return std::tie(request.limits, request.spyware, request.allMatches, disabledSignatures) <=>
           std::tie(other.request.limits, other.request.spyware, other.request.allMatches,
                    other.disabledSignatures);
  }
  bool operator==(const VerdictSettings& other) const { return (*this <=> other) == 0; }
};

// Thread-safe.
class ManualScanCache {
 public:
  // Files remembered at most; a walk of more files than this finds the first ones forgotten.
  static constexpr std::size_t kCapacity = 262144;

  ManualScanCache(const Scanner& scanner, std::uint32_t settleMillis);

  // Scans a regular file (others: Error kInvalidParameter), with disabled detections left out of
  // the verdict. A pattern load or other settings make every remembered verdict unknown.
  ScanVerdict scanFile(const std::filesystem::path& file, const VerdictSettings& settings);

  struct Counts {
    std::uint64_t scanned = 0;    // files the engine scanned
    std::uint64_t cacheHits = 0;  // files whose verdict was known, not scanned
  };
  Counts counts() const;

 private:
  std::uint64_t settingsNumber(const VerdictSettings& settings);

  const Scanner& m_scanner;
  VerdictCache m_cache;
  std::mutex m_mutex;
  std::map<VerdictSettings, std::uint64_t> m_settings;  // under m_mutex
  std::uint64_t m_nextSettings = 1;                     // under m_mutex; never reused
  std::atomic<std::uint64_t> m_scanned{0};
  std::atomic<std::uint64_t> m_cacheHits{0};
};

}  // namespace vg::filterdriver
