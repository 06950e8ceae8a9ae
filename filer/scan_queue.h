// Filers' scan requests waiting for a scan thread, and the scan threads' scanning contexts.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/engcore/eng_pattern.h"
#include "platform/core/types.h"
#include "platform/sync/named_objects.h"

namespace vg::filer {

inline constexpr std::size_t kStoredPathChars = 2047;  // a stored path, without its terminator
inline constexpr std::size_t kScanPathChars = 2066;
inline constexpr std::size_t kVirusNameChars = 259;

// One queued request.
struct FilerScanRequest {
  std::u16string filerName;  // the filer object's name
  std::int64_t submitTime = 0;  // seconds since 1970 (clock time)
  DWORD requestId = 0;
  std::u16string path;  // as stored (rewritten by the filer's scan type)
};

// The seconds since 1970 of platform::clock().
std::int64_t nowSeconds();

// A first-in first-out queue of requests with its lock; a push sets the queue's request event
// after the lock is released. No bound on its length.
class ScanQueue {
 public:
  void setEvent(platform::NamedEvent* event) { m_event = event; }
  void push(FilerScanRequest request);
  bool peek(FilerScanRequest& head);
  // Removes the head only when it carries `requestId`.
  bool popIf(DWORD requestId);
  bool isEmpty();
  bool find(DWORD requestId);
  std::size_t size();
  void clear();
  // Drops the requests that waited longer than `timeoutMs` from the head on, calling `dropped`
  // for each under the queue's lock (the request is still the head then).
  void removeTimedOut(DWORD timeoutMs, const std::function<void(const FilerScanRequest&)>& dropped);

 private:
  std::mutex m_lock;
  std::deque<FilerScanRequest> m_requests;
  platform::NamedEvent* m_event = nullptr;
};

// What a filer tells of the user who touched a file (empty when it told nothing).
struct ClientInformation {
  std::u16string sid, address, name, host, virtualServer;
};

// One scan thread's context: the file it scans. The result handler writes the client
// information and virus name without the lock while the scan runs; the scan thread reads them
// only after the scan returned.
class ScanningFile {
 public:
  std::mutex lock;
  DWORD cleaned = 0;
  DWORD ejo = 0;
  ClientInformation client;
  DWORD threadIndex = 0;
  engine::DriverContext scanContext = engine::kNoDriverContext;
  DWORD requestId = 0;
  std::u16string filerName;
  std::u16string path;
  std::u16string virusName;
  std::int64_t submitTime = 0;
  std::int64_t startTime = 0;
  bool active = false;
  bool answered = false;  // the result handler queued the file's completion


  void markActive(const FilerScanRequest& request);
  void markInactive();
  // Ends the file's scan: true when it was still active (nobody cancelled it meanwhile).
  bool finish();
  bool isActive();
  bool isActiveFor(DWORD id);
  bool holds(DWORD id);
  // Whole seconds since the request arrived while active; 0 otherwise.
  std::int64_t elapsed();
};

}  // namespace vg::filer
