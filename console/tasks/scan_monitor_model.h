// The scan now monitor's rows and rules without widgets: one row per server whose scan started,
// the timer's counting and polling, status replies folded into the row, pause, continue and stop,
// and which buttons the selected row allows.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "console/channel/server_key.h"
#include "engine/engcore/scan_records.h"
#include "protocol/scan_console_records.h"

namespace vg::console {

enum class ScanMonitorState { Scanning = 0, Paused = 1, Ended = 2, ConnectionLost = 3 };

// Row images: scanning, paused, halted by the user, completed, connection lost.
inline constexpr int kMonitorImageScanning = 0;
inline constexpr int kMonitorImagePaused = 1;
inline constexpr int kMonitorImageHalted = 2;
inline constexpr int kMonitorImageCompleted = 3;
inline constexpr int kMonitorImageLost = 4;

// A row's scan is polled after this much scanning time since its last poll.
inline constexpr std::uint64_t kMonitorPollAfterMs = 5000;
// Unreachable polls in a row (over all rows) beyond which a row counts as lost.
inline constexpr int kMonitorMostUnreachable = 3;

struct ScanMonitorRow {
  std::string name;
  ServerKey key = 0;
  LONG nameSum = 0;
  BYTE type = 0;
  int progress = 0;  // percent
  DWORD total = 0;
  DWORD scanned = 0;
  DWORD unable = 0;
  DWORD viruses = 0;
  DWORD spyware = 0;
  std::uint64_t elapsedMs = 0;   // scanning time counted by the monitor
  std::uint64_t lastPollMs = 0;  // elapsed time at the last status request
  int cpu = 0;
  ScanMonitorState state = ScanMonitorState::Scanning;
  protocol::ScanHandle handle = 0;
  int image = kMonitorImageScanning;

  nodelink::structServerName serverRecord() const;
};

// The monitor's commands to the information server (its own connection or the shared one).
class ScanMonitorCommands {
 public:
  virtual ~ScanMonitorCommands() = default;
  virtual DWORD status(const nodelink::structServerName& server, protocol::ScanHandle handle,
                       engine::structVirusScanStatus& status) = 0;
  virtual DWORD pause(const nodelink::structServerName& server, protocol::ScanHandle handle) = 0;
  virtual DWORD resume(const nodelink::structServerName& server, protocol::ScanHandle handle) = 0;
  virtual DWORD stop(const nodelink::structServerName& server, protocol::ScanHandle handle) = 0;
};

// The progress of a row: scanned × 100 / total, in 64 bits, within 0 … 100 (0 for no total).
int scanProgress(DWORD scanned, DWORD total);

class ScanMonitorModel {
 public:
  // A row for every start result of 0, in order; `nowMs` starts the timer's count.
  ScanMonitorModel(std::span<const protocol::ScanNowStartResult> results,
                   ScanMonitorCommands& commands, std::uint64_t nowMs);

  const std::vector<ScanMonitorRow>& rows() const { return m_rows; }
  int selected() const { return m_selected; }
  void select(int row);
  int unreachablePolls() const { return m_unreachable; }

  // One timer tick at `nowMs` (a clock that went backwards counts 0): every scanning row counts
  // the step and is polled when more than 5 s of its scanning time passed since its last poll.
  void onTimer(std::uint64_t nowMs);
  // A pushed scan-progress event: rows of that server (key, confirmed by name) and handle that
  // are scanning or lost are polled at once.
  void onScanStatus(ServerKey key, std::string_view name, protocol::ScanHandle handle);
  void poll(int row);

  // Pause or Continue on the selected row: the command's result (0 also when nothing to do).
  DWORD pauseOrContinue();
  // Stop on the selected row: the command's result; the row ends for success, the unknown
  // handle and the unreachable codes, and keeps its state otherwise.
  DWORD stop();

  bool pauseEnabled() const;
  bool stopEnabled() const;
  bool pauseShowsContinue() const;
  // Every row has ended or is lost.
  bool canClose() const;

  // Called after a row's values or state changed (row index).
  std::function<void(int)> rowChanged;
  // One line per poll, for the trace.
  std::function<void(const std::string&)> trace;

  std::uint64_t pollsSent() const { return m_polls; }

 private:
  void notify(int row);

  ScanMonitorCommands& m_commands;
  std::vector<ScanMonitorRow> m_rows;
  int m_selected = -1;
  int m_unreachable = 0;
  std::uint64_t m_lastTick = 0;
  std::uint64_t m_polls = 0;
};

// Result codes that mean the server or the information server could not be reached.
bool isUnreachableResult(DWORD result);

}  // namespace vg::console
