// The filter driver's request handling: sessions of client processes, scan contexts and their
// settings, the scan reports each client pumps, real-time scanning and pattern loads. The driver
// program (vgfilterd) serves it over its device socket; tests also run it in-process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filterdriver/device_handler.h"
#include "filterdriver/device_wire.h"
#include "filterdriver/manual_scan_cache.h"
#include "filterdriver/scanner.h"
#include "filterdriver/verdict_cache.h"

namespace vg::filterdriver {

class RealtimeWatcher;

struct DriverOptions {
  // Folders that real-time scanning watches (the mounts that hold them are marked).
  std::vector<std::filesystem::path> watchFolders;
  bool wholeFileSystem = false;
  unsigned realtimeWorkers = 4;
  // Every request but the pump's is appended here as one text line (empty: not recorded).
  std::filesystem::path requestLog;
  ScannerOptions scanner;
  // File actions asked for by a client (0x121, 0x1A7) answer failure without touching the file:
  // how tests reach what a client does when the driver cannot act.
  bool refuseFileActions = false;
  // Files changed more recently than this are scanned again by the next scan on request (see
  // VerdictCache).
  std::uint32_t manualCacheSettleMillis = VerdictCache::kDefaultSettleMillis;
};

// Thread-safe: requests of many sessions are handled at once.
class DriverCore : public DeviceHandler {
 public:
  explicit DriverCore(DriverOptions options);
  ~DriverCore();
  DriverCore(const DriverCore&) = delete;
  DriverCore& operator=(const DriverCore&) = delete;

  // One request of a session. A code the driver does not know fails with kInvalidFunction.
  WireReply handle(const SessionKey& session, const WireRequest& request) override;
  // The session's device was closed: its contexts and its report pump end.
  void endSession(const SessionKey& session) override;

  const Scanner& scanner() const;
  // Real-time counters and state, for tests and benchmarks.
  bool realtimeRunning() const;
  // Whether real-time scanning looks at this file under the settings pushed so far.
  bool selectsForRealtime(std::string_view path) const;
  RealtimeWatcher& watcher();
  // Files scanned on request and files found in the clean-verdict cache instead.
  ManualScanCache::Counts manualScanCounts() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace vg::filterdriver
