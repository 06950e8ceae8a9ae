// The information server's log pages from any bytes: each reply's result, handle, count and
// records as they arrive (counts past the slots or the bytes, texts without terminators), read
// through the paged reader with the handle closed once, and every row's texts and orders.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/islog/is_log_reader.h"
#include "console/islog/is_log_rows.h"
#include "protocol/is_commands.h"

namespace {

using namespace vg;
using namespace vg::console;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t offset = 0;
  int closes = 0;
  int requests = 0;
  // Each reply: a result byte (38 ends the log), a length word, then that many page bytes.
  IsLogSend send = [&](const CommandRequest& request) {
    CommandOutcome outcome;
    outcome.exchanged = true;
    if (++requests > 64) {
      outcome.result = 38;
      return outcome;
    }
    if (request.code == protocol::CMD_CLOSE_AGENT_LOG) {
      ++closes;
      outcome.ok = true;
      return outcome;
    }
    if (offset + 3 > size) {
      outcome.result = 10060;
      return outcome;
    }
    const std::uint8_t result = data[offset];
    std::uint16_t length = 0;
    std::memcpy(&length, data + offset + 1, sizeof(length));
    offset += 3;
    const std::size_t taken = std::min<std::size_t>({length, size - offset, request.out1.length});
    std::memcpy(request.out1.data, data + offset, taken);
    offset += taken;
    outcome.result = result % 4 == 0 ? 0 : result % 4 == 1 ? 38 : result;
    outcome.ok = outcome.result == 0;
    outcome.dataBytes = static_cast<DWORD>(taken);
    return outcome;
  };
  std::atomic<bool> closing{false};
  IsLogResultTexts texts;
  std::vector<IsLogRow> all;
  const IsLogReadSummary summary =
      readIsLog(send, closing, texts, [&](std::vector<IsLogRow> rows) {
        for (IsLogRow& row : rows) all.push_back(std::move(row));
      });
  if (closes > 1 || (summary.result != 0 && closes != 0)) std::abort();
  for (const IsLogRow& row : all) {
    if (row.console.size() > 15 * 3 || row.source.size() > 51 || row.target.size() > 51) std::abort();
    (void)isLogRowTexts(row);
    for (int column = 0; column < kIsLogColumnCount; ++column)
      (void)compareIsLogRows(row, all.front(), column);
  }
  return 0;
}
