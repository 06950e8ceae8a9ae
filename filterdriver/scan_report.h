// Scan reports of real-time scanning and the queue that hands them to their reader.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>

#include "filterdriver/file_actions.h"
#include "filterdriver/scan_verdict.h"
#include "platform/core/types.h"

namespace vg::filterdriver {

enum class ScanTrigger {
  Open,        // the file was opened (outgoing): an infected file's open is denied
  CloseWrite,  // the file was closed after a write (incoming)
};

struct ScanReport {
  std::filesystem::path file;
  ScanVerdict verdict;
  ScanTrigger trigger = ScanTrigger::Open;
  std::int32_t processId = 0;  // the process whose access caused the scan
  std::uint32_t userId = 0;    // that process's user, when known
  bool denied = false;         // its open was refused
  ActionResult action;         // what was done to an infected file
  std::uint64_t generation = 0;
};

// First in, first out. Writers never wait: while `shedLimit` or more reports wait, reports that
// carry no detection are dropped (and counted); detections are always queued. Thread-safe.
class ReportQueue {
 public:
  explicit ReportQueue(std::size_t shedLimit = 2048) : m_shedLimit(shedLimit) {}

  void push(ScanReport report);
  // Waits up to `timeoutMs` of the clock's time (kInfinite: until a report arrives or close()).
  std::optional<ScanReport> pop(DWORD timeoutMs);
  // Wakes waiting readers; later pops return what is left, then nothing at once.
  void close();
  std::size_t size() const;
  std::uint64_t dropped() const;

 private:
  std::size_t m_shedLimit;
  mutable std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<ScanReport> m_reports;
  std::uint64_t m_dropped = 0;
  bool m_closed = false;
};

}  // namespace vg::filterdriver
