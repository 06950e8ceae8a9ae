// The scan views' reply decoding from any bytes: start-result lists whose count disagrees with
// the records, real-time and manual-scan records turned into controls and profiles, and status
// records folded into a monitor row.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "console/fuzz/record_of.h"
#include "console/settings/extension_list.h"
#include "console/settings/realtime_settings.h"
#include "console/settings/scan_commands.h"
#include "console/tasks/scan_monitor_model.h"
#include "console/tasks/scan_now_settings.h"

namespace {

using namespace vg;
using namespace vg::console;

using fuzz::recordOf;

// Stands in for the server's status calls by replaying the fuzz input, so the monitor model can be
// polled with no connection. It keeps a pointer into the input and copies nothing, so it must not
// outlive the call that supplied the data.
class ReplayedStatus final : public ScanMonitorCommands {
 public:
  ReplayedStatus(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  // Each call moves on 7 bytes, and one byte serves twice: it starts the status record and, when
  // odd, is also the returned error code. A byte of 5 there gives error 5, a byte of 4 gives
  // success. Past the end of the input the status is all zeros with success, so polling can go on
  // for any number of calls.
  DWORD status(const nodelink::structServerName&, protocol::ScanHandle,
               engine::structVirusScanStatus& status) override {
    const std::size_t at = std::min(m_offset, m_size);
    status = at < m_size ? recordOf<engine::structVirusScanStatus>(m_data + at, m_size - at)
                         : engine::structVirusScanStatus{};
    m_offset += 7;
    return at < m_size && (m_data[at] & 1) ? m_data[at] : 0;
  }
  DWORD pause(const nodelink::structServerName&, protocol::ScanHandle) override { return 0; }
  DWORD resume(const nodelink::structServerName&, protocol::ScanHandle) override { return 0; }
  DWORD stop(const nodelink::structServerName&, protocol::ScanHandle) override { return 0; }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_offset = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A start reply for three servers: the first word is the reply's count, the rest its records.
  std::vector<nodelink::structServerName> servers(3);
  for (int i = 0; i < 3; ++i) {
    servers[i].szServerName[0] = 'S';
    servers[i].szServerName[1] = static_cast<char>('0' + i);
  }
  DWORD count = 0;
  if (size >= 4) std::memcpy(&count, data, 4);
  const std::size_t records = size > 4 ? (size - 4) / sizeof(protocol::ScanNowStartResult) : 0;
  // The records are capped at the three servers, while the count keeps whatever the first word
  // said. With a count of 1000 and bytes for two records, startResultsOf sees two records and must
  // not trust the count.
  std::vector<protocol::ScanNowStartResult> reply(std::min<std::size_t>(records, 3));
  if (!reply.empty()) std::memcpy(reply.data(), data + 4, reply.size() * sizeof(reply[0]));
  const auto results = startResultsOf(servers, reply, count);
  std::size_t started = 0;
  for (const auto& result : results) started += result.nResult == 0 ? 1 : 0;

  auto realtime = recordOf<engine::STRUCT_RealTimeConfigInfoEx>(data, size);
  const RealtimeControls controls = realtimeControlsFrom(realtime);
  // Writes the controls back into the record they came from, so the profile below is built from
  // the changed record.
  applyRealtimeControls(controls, realtime);
  (void)buildRealtimeProfile(u"fuzz", controls, realtime);
  (void)splitExtensionList(controls.extensions);

  auto manual = recordOf<engine::STRUCT_NewVirusScanDirectorEx>(data, size);
  const ScanNowControls manualControls = scanNowControlsFrom(manual);
  applyScanNowControls(manualControls, manual);
  (void)buildScanNowProfile(u"fuzz", manualControls, manual);

  ReplayedStatus statuses(data, size);
  ScanMonitorModel model(results, statuses, 0);
  // Goes round the rows in turn. The row count is read again before each poll, so an empty model
  // ends the loop before the modulo could divide by zero.
  for (int poll = 0; poll < 8 && !model.rows().empty(); ++poll)
    model.poll(poll % static_cast<int>(model.rows().size()));
  // With 10 scanned and 4 viruses, 6 spyware passes and 7 traps, as 11 is over 10. When spyware
  // exceeds scanned, viruses must be 0. The sum is taken in 64 bits so that it cannot wrap and
  // hide a bad row.
  for (const auto& row : model.rows())
    if (row.progress < 0 || row.progress > 100 || row.viruses > row.scanned ||
        std::uint64_t{row.viruses} + row.spyware > std::max<std::uint64_t>(row.scanned, row.spyware))
      __builtin_trap();
  return started > 3 ? 1 : 0;
}
