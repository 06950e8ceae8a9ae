// Real-time scanning: files in the watched folders are scanned when they are opened and after
// they are written; an infected file's open is refused, the configured action taken and a report
// queued.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "filterdriver/file_actions.h"
#include "filterdriver/scan_report.h"
#include "filterdriver/scan_verdict.h"
#include "filterdriver/verdict_cache.h"
#include "platform/core/expected.h"

namespace vg::filterdriver {

class Scanner;
class IgnoreMarks;

// Which files real-time scanning looks at (false: let through unscanned); empty: every file.
using FileSelector = std::function<bool(const std::filesystem::path& file)>;

// What real-time scanning applies to each file; changed while it runs with updatePolicy.
struct RealtimePolicy {
  ScanRequest request;
  ActionSettings actions;
  FileSelector selects;
};

struct RealtimeSettings {
  // Folders watched, with everything below them. The whole file system mount holding each folder
  // is watched in the kernel; accesses outside the folders are let through at once.
  std::vector<std::filesystem::path> folders;
  bool scanOnOpen = true;      // outgoing: scan at open, refuse infected files
  bool scanAfterWrite = true;  // incoming: scan when a writer closes the file
  // Watch the whole file system of each folder rather than its mount.
  bool wholeFileSystem = false;
  // Processes whose accesses are never scanned (the watcher's own process always is exempt).
  std::vector<std::int32_t> trustedProcesses;
  ScanRequest request;
  ActionSettings actions;
  unsigned workers = 4;
  // Files changed more recently are scanned again at their next open (see VerdictCache).
  std::uint32_t cacheSettleMillis = VerdictCache::kDefaultSettleMillis;
  FileSelector selects;
  // Clean files get a kernel ignore mark, so that their next opens do not wait for this process;
  // the kernel drops the mark when the file is modified. At most this many marks are held (the
  // least recently marked are removed first); 0 turns them off.
  std::size_t ignoreMarkLimit = 16384;
};

struct RealtimeCounters {
  std::uint64_t scanned = 0;
  std::uint64_t cacheHits = 0;
  std::uint64_t denied = 0;
  std::uint64_t exempt = 0;
  std::uint64_t ignoreMarks = 0;  // marks held now
};

// Needs the right to watch file systems (root). Thread-safe.
class RealtimeWatcher {
 public:
  // The scanner and the queue must outlive the watcher.
  RealtimeWatcher(const Scanner& scanner, ReportQueue& reports);
  ~RealtimeWatcher();
  RealtimeWatcher(const RealtimeWatcher&) = delete;
  RealtimeWatcher& operator=(const RealtimeWatcher&) = delete;

  // Errors: kAlreadyExists (running), kInvalidParameter (no folder, no direction, no worker),
  // kNotReady (no pattern loaded), kPathNotFound (a folder), kAccessDenied / kPrivilegeNotHeld /
  // kNotSupported (the kernel refused to watch).
  Status start(const RealtimeSettings& settings);
  // Lets every waiting open through and ends the threads. Nothing is left waiting in the kernel.
  void stop();
  bool running() const;

  void setTrustedProcesses(const std::vector<std::int32_t>& processIds);
  RealtimeCounters counters() const;
  // Drops every remembered clean file and every ignore mark (call after a pattern load: the
  // engine generation makes cached verdicts stale by itself, but not the kernel's marks).
  void clearCache();
  // Changes limits, actions and file selection of a running watcher; clears the cache.
  void updatePolicy(RealtimePolicy policy);

 private:
  struct Event {
    int fd;
    std::uint64_t mask;
    std::int32_t pid;
  };
  void readLoop();
  void workLoop();
  void handle(const Event& event);
  void answer(int fd, bool allow);
  bool inFolders(const std::filesystem::path& path) const;
  std::shared_ptr<const RealtimePolicy> policy() const;
  bool isExempt(std::int32_t pid) const;

  const Scanner& m_scanner;
  ReportQueue& m_reports;
  VerdictCache m_cache;
  RealtimeSettings m_settings;
  int m_fanotify = -1;
  int m_wake = -1;
  std::atomic<bool> m_running{false};
  std::thread m_reader;
  std::vector<std::thread> m_workers;

  mutable std::mutex m_queueMutex;
  std::condition_variable m_queueReady;
  std::condition_variable m_queueRoom;
  std::deque<Event> m_queue;
  bool m_stopping = false;

  mutable std::mutex m_policyMutex;
  std::shared_ptr<const RealtimePolicy> m_policy;
  std::unique_ptr<IgnoreMarks> m_marks;

  mutable std::mutex m_trustMutex;
  std::set<std::int32_t> m_trusted;

  std::atomic<std::uint64_t> m_scanned{0};
  std::atomic<std::uint64_t> m_cacheHits{0};
  std::atomic<std::uint64_t> m_denied{0};
  std::atomic<std::uint64_t> m_exempt{0};
};

}  // namespace vg::filterdriver
