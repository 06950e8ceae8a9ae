// The log viewer's reply decoding from any bytes: event batches whose count disagrees with what
// arrived, the rows' texts and orders, and the statistics of several servers merged and shown
// (names that fill their field without a terminator).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "console/tasks/log_rows.h"
#include "console/tasks/log_statistics.h"

namespace {

using namespace vg;
using namespace vg::console;
using namespace vg::protocol;

void batch(const std::uint8_t* data, std::size_t size) {
  LogBatchBlock block{};
  std::memcpy(&block, data, std::min(size, sizeof(block)));
  const auto count = batchRecordCount(block.dwCount, static_cast<DWORD>(size), sizeof(LogEventRecord));
  if (!count) return;
  ServerNameRule rule("SERVER");
  for (DWORD i = 0; i < *count; ++i) {
    LogEventRecord& record = block.records[i];
    rule.apply(record);
    for (int column = 0; column < kLogColumnCount; ++column) {
      (void)logColumnText(record, column, 0);
      (void)compareLogRows(record, block.records[0], column);
    }
    LogEventRecordEx detail{};
    detail.event = record;
    std::memcpy(detail.levelText, data, std::min(size, sizeof(detail.levelText)));
    (void)logPrintTexts(detail, 0);
  }
}

void statistics(const std::uint8_t* data, std::size_t size) {
  std::vector<LogStatistics> servers((size + sizeof(LogStatistics) - 1) / sizeof(LogStatistics));
  if (!servers.empty()) std::memcpy(servers.data(), data, size);
  const LogStatistics merged = mergeStatistics(servers);
  const auto values = statisticsValues(merged, {"A", "B"}, 0, 0x7FFFFFFF, "All dates");
  (void)statisticsRows({}, values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the decoder.
  if (data[0] & 1)
    batch(data + 1, size - 1);
  else
    statistics(data + 1, size - 1);
  return 0;
}
