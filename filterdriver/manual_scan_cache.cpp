// Scans on request with clean verdicts remembered.
// Linux calls: open, close.
#include "filterdriver/manual_scan_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/error.h"

namespace vg::filterdriver {
namespace {

// Distinct settings remembered before the numbering starts again (and the cache with it).
constexpr std::size_t kSettingsKept = 256;

}  // namespace

ManualScanCache::ManualScanCache(const Scanner& scanner, std::uint32_t settleMillis)
    : m_scanner(scanner), m_cache(kCapacity, settleMillis) {}

std::uint64_t ManualScanCache::settingsNumber(const VerdictSettings& settings) {
  std::lock_guard lock(m_mutex);
  if (auto it = m_settings.find(settings); it != m_settings.end()) return it->second;
  if (m_settings.size() >= kSettingsKept) {
    m_settings.clear();
    m_cache.clear();
  }
  return m_settings.emplace(settings, m_nextSettings++).first->second;
}

ScanVerdict ManualScanCache::scanFile(const std::filesystem::path& file,
                                      const VerdictSettings& settings) {
  auto pinned = m_scanner.engineFor(settings.request.limits);
  if (!pinned) return errorVerdict(pinned.code());
  // Non-blocking so that a named pipe never holds the scan.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errorVerdict(err::fromErrno(errno));
  const auto identity = identityOfDescriptor(fd);
  if (!identity) {
    ::close(fd);
    return errorVerdict(err::kInvalidParameter);
  }
  const std::uint64_t number = settingsNumber(settings);
  if (const auto known = m_cache.knownVerdict(*identity, pinned->generation, number)) {
    ::close(fd);
    ++m_cacheHits;
    ScanVerdict verdict;
    if (*known != ScanLimit::None) {
      verdict.outcome = ScanOutcome::LimitExceeded;
      verdict.limit = *known;
    }
    return verdict;
  }
  ScanVerdict verdict = pinned->engine->scanDescriptor(fd, settings.request);
  ::close(fd);
  ++m_scanned;
  if (verdict.infected() && !settings.disabledSignatures.empty()) {
    const auto& list = *pinned->engine->detections();
    std::erase_if(verdict.names, [&](const std::string& name) {
      for (const DWORD index : settings.disabledSignatures) {
        if (index < list.size() && list[index].name == name) return true;
      }
      return false;
    });
    if (verdict.names.empty()) verdict.outcome = ScanOutcome::Clean;
  }
  // A limit met by size, count or nesting is met again by the same content; one met by time may
  // not be.
  if (verdict.outcome == ScanOutcome::Clean) {
    m_cache.rememberClean(*identity, pinned->generation, number);
  } else if (verdict.outcome == ScanOutcome::LimitExceeded && !verdict.timedOut) {
    m_cache.remember(*identity, pinned->generation, number, verdict.limit);
  }
  return verdict;
}

ManualScanCache::Counts ManualScanCache::counts() const {
  return {m_scanned.load(), m_cacheHits.load()};
}

}  // namespace vg::filterdriver
