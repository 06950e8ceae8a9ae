// Scan now monitor rows and rules.
#include "console/tasks/scan_monitor_model.h"

#include <algorithm>
#include <cstring>

#include "platform/core/text.h"

namespace vg::console {

// Keeps one row per started scan and moves it between scanning, paused, ended and lost. Timer
// ticks and pushed events both lead to poll, which asks the server for counts, folds the reply
// into the row and then reports the change through rowChanged. Pause, continue and stop act on the
// selected row and change its state from the command's result. The count of unreachable polls is
// shared by all rows. Rows are added in the constructor alone, so indexes and references to them
// stay valid.
nodelink::structServerName ScanMonitorRow::serverRecord() const {
  nodelink::structServerName record{};
  // A name longer than 51 bytes is cut; for a shorter one the minimum keeps the copy from reading
  // past the string.
  std::memcpy(record.szServerName, name.data(), std::min<std::size_t>(name.size(), 51));
  record.ServerType = type;
  return record;
}

bool isUnreachableResult(DWORD result) {
  return result == 1717 || result == 1722 || result == 0xFFFFFFFFu;
}

// Rounds down, so 999 of 1000 files gives 99 and 100 needs scanned to reach total. 50,000,000
// files times 100 would already overflow a DWORD.
int scanProgress(DWORD scanned, DWORD total) {
  if (total == 0) return 0;
  const std::uint64_t percent = std::uint64_t{scanned} * 100 / total;
  return static_cast<int>(std::min<std::uint64_t>(percent, 100));
}

// The commands object is kept by reference and must outlive the model.
ScanMonitorModel::ScanMonitorModel(std::span<const protocol::ScanNowStartResult> results,
                                   ScanMonitorCommands& commands, std::uint64_t nowMs)
    : m_commands(commands), m_lastTick(nowMs) {
  for (const auto& result : results) {
    if (result.nResult != 0) continue;
    ScanMonitorRow row;
    row.name = std::string(serverRecordName(result.Server));
    row.key = serverKey(row.name);
    row.nameSum = GetServerNameSum(row.name.c_str());
    row.type = result.Server.ServerType;
    row.handle = result.hScan;
    m_rows.push_back(std::move(row));
  }
  if (!m_rows.empty()) m_selected = 0;
}

// An index out of range leaves the selection as it was, so -1 cannot clear it.
void ScanMonitorModel::select(int row) {
  if (row >= 0 && row < static_cast<int>(m_rows.size())) m_selected = row;
}

void ScanMonitorModel::notify(int row) {
  if (rowChanged) rowChanged(row);
}

void ScanMonitorModel::onTimer(std::uint64_t nowMs) {
  const std::uint64_t step = nowMs >= m_lastTick ? nowMs - m_lastTick : 0;
  // Moves on even when no row is scanning; otherwise a continued row would be charged for the time
  // it was paused.
  m_lastTick = nowMs;
  for (std::size_t i = 0; i < m_rows.size(); ++i) {
    ScanMonitorRow& row = m_rows[i];
    if (row.state != ScanMonitorState::Scanning) continue;
    row.elapsedMs += step;
    // The comparison is strict: with ticks of 1000 ms a row stands at 5000 after the fifth and is
    // polled on the sixth.
    if (row.elapsedMs - row.lastPollMs > kMonitorPollAfterMs) poll(static_cast<int>(i));
  }
}

// The event carries no counts, so a match triggers a poll to fetch them. This is also how a lost
// row can recover, since onTimer skips it.
void ScanMonitorModel::onScanStatus(ServerKey key, std::string_view name,
                                    protocol::ScanHandle handle) {
  for (std::size_t i = 0; i < m_rows.size(); ++i) {
    const ScanMonitorRow& row = m_rows[i];
    if (row.key != key || row.handle != handle || !sameServerName(row.name, name)) continue;
    if (row.state == ScanMonitorState::Scanning || row.state == ScanMonitorState::ConnectionLost)
      poll(static_cast<int>(i));
  }
}

void ScanMonitorModel::poll(int index) {
  if (index < 0 || index >= static_cast<int>(m_rows.size())) return;
  ScanMonitorRow& row = m_rows[index];
  // Set before the request, so a failed poll also waits the full interval before the timer tries
  // again.
  row.lastPollMs = row.elapsedMs;
  engine::structVirusScanStatus status{};
  ++m_polls;
  const DWORD result = m_commands.status(row.serverRecord(), row.handle, status);
  const bool ok = result == 0;
  if (ok) {
    // Without a valid total the last percentage stays.
    if (status.bValid_dwTotalFilesNeedScanCounter != 0)
      row.progress = scanProgress(status.dwFilesScanned, status.dwTotalFilesNeedScanCounter);
    row.scanned = status.dwFilesScanned;
    // Keeps total from falling below scanned: 120 scanned with a reported total of 0 gives 120.
    row.total = std::max(status.dwTotalFilesNeedScanCounter, row.scanned);
    row.unable = std::min(status.dwFilesNotScanned, row.scanned);
    row.viruses = std::min(status.dwVirusFound, row.scanned);
    row.spyware = status.dwSpywareFound;
    // Viruses and spyware together may not exceed scanned: with 10 scanned, 3 viruses and 9
    // spyware, spyware becomes 7. Viruses were capped first, so the subtraction cannot wrap.
    if (std::uint64_t{row.viruses} + row.spyware > row.scanned) row.spyware = row.scanned - row.viruses;
    row.cpu = static_cast<int>(std::min<DWORD>(status.dwProcessorTime, 100));
    if (row.state == ScanMonitorState::ConnectionLost) {
      row.state = ScanMonitorState::Scanning;
      row.image = kMonitorImageScanning;
    }
    m_unreachable = 0;
  } else if (isUnreachableResult(result)) {
    // The fourth unreachable poll in a row marks the row being polled as lost, even if the earlier
    // three were for other rows. Any other answer restarts the count.
    if (++m_unreachable > kMonitorMostUnreachable) {
      row.state = ScanMonitorState::ConnectionLost;
      row.image = kMonitorImageLost;
      m_unreachable = 0;
    }
  } else {
    m_unreachable = 0;
  }
  // Compares the reply's own numbers, because row.total was raised to at least row.scanned and
  // could look complete too early.
  const bool completed = ok && status.bValid_dwTotalFilesNeedScanCounter != 0 &&
                         status.dwFilesScanned == status.dwTotalFilesNeedScanCounter;
  // A handle the server no longer knows counts as a finished scan; the row then keeps the totals
  // of its last good reply.
  if (completed || result == protocol::kScanHandleUnknown) {
    row.scanned = row.total;
    row.state = ScanMonitorState::Ended;
    row.progress = 100;
    row.image = kMonitorImageCompleted;
  }
  if (trace)
    trace(platform::formatNarrow("CScanNowMonitorDlg::UpdateScanStatus =[%u][%d]-[%u][%d][%d]",
                                 ok ? 1u : 0u, static_cast<LONG>(result),
                                 status.bValid_dwTotalFilesNeedScanCounter,
                                 static_cast<LONG>(status.dwFilesScanned),
                                 static_cast<LONG>(status.dwTotalFilesNeedScanCounter)));
  notify(index);
}

// The row changes state only once the server has accepted the command; after a failure it stays as
// it was and the caller gets the code.
DWORD ScanMonitorModel::pauseOrContinue() {
  if (m_selected < 0) return 0;
  ScanMonitorRow& row = m_rows[m_selected];
  if (row.state == ScanMonitorState::Scanning) {
    const DWORD result = m_commands.pause(row.serverRecord(), row.handle);
    if (result == 0) {
      row.state = ScanMonitorState::Paused;
      row.image = kMonitorImagePaused;
      notify(m_selected);
    }
    return result;
  }
  if (row.state == ScanMonitorState::Paused) {
    const DWORD result = m_commands.resume(row.serverRecord(), row.handle);
    if (result == 0) {
      row.state = ScanMonitorState::Scanning;
      row.image = kMonitorImageScanning;
      notify(m_selected);
    }
    return result;
  }
  return 0;
}

DWORD ScanMonitorModel::stop() {
  if (m_selected < 0) return 0;
  ScanMonitorRow& row = m_rows[m_selected];
  const DWORD result = m_commands.stop(row.serverRecord(), row.handle);
  // An unknown handle means there is nothing left to stop, so the row ends as for success, with
  // the halted image and its progress unchanged.
  if (result == 0 || result == protocol::kScanHandleUnknown) {
    row.state = ScanMonitorState::Ended;
    row.image = kMonitorImageHalted;
  } else if (isUnreachableResult(result)) {
    // A single unreachable answer is enough here, unlike in poll.
    row.state = ScanMonitorState::ConnectionLost;
    row.image = kMonitorImageLost;
  }
  notify(m_selected);
  return result;
}

bool ScanMonitorModel::pauseEnabled() const {
  if (m_selected < 0) return false;
  const ScanMonitorState state = m_rows[m_selected].state;
  return state == ScanMonitorState::Scanning || state == ScanMonitorState::Paused;
}

bool ScanMonitorModel::stopEnabled() const {
  return pauseEnabled();
}

bool ScanMonitorModel::pauseShowsContinue() const {
  return m_selected >= 0 && m_rows[m_selected].state == ScanMonitorState::Paused;
}

// A paused row blocks closing just as a scanning one does; a model without rows can close.
bool ScanMonitorModel::canClose() const {
  return std::all_of(m_rows.begin(), m_rows.end(), [](const ScanMonitorRow& row) {
    return row.state == ScanMonitorState::Ended || row.state == ScanMonitorState::ConnectionLost;
  });
}

}  // namespace vg::console
