// Fuzz target: file names from consoles never lead out of the home folder, and the statistics
// report is built from any stored item and any statistics record without reading past a field.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engcore/detail/task_performer.h"

using namespace vg;
using namespace vg::engine;

namespace {

// Follows the name's parts from the folder: false when it climbs above it.
bool staysInside(const std::u16string& name) {
  if (name.empty() || name[0] == u'/' || name.find(u'\\') != std::u16string::npos) return false;
  if (name.size() >= 2 && name[1] == u':') return false;
  int depth = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find(u'/', start);
    if (end == std::u16string::npos) end = name.size();
    const std::u16string part = name.substr(start, end - start);
    if (part == u"..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != u".") {
      ++depth;
    }
    start = end + 1;
  }
  return depth > 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string name(size / 2, u'\0');
  std::memcpy(name.data(), data, name.size() * 2);
  if (const auto relative = homeRelativeName(name); relative && !staysInside(*relative))
    std::abort();

  std::vector<BYTE> itemBytes(sizeof(common::structOutputTaskRunStatisticInfo));
  std::vector<BYTE> statisticBytes(sizeof(LogStatistics));
  std::memcpy(itemBytes.data(), data, std::min(size, itemBytes.size()));
  if (size > itemBytes.size())
    std::memcpy(statisticBytes.data(), data + itemBytes.size(),
                std::min(size - itemBytes.size(), statisticBytes.size()));
  common::structOutputTaskRunStatisticInfo item;
  LogStatistics statistics;
  std::memcpy(&item, itemBytes.data(), sizeof item);
  std::memcpy(&statistics, statisticBytes.data(), sizeof statistics);
  item.dwFromDaysAgo &= 0xFFFF;  // periods the C library can take apart
  const auto rows = statisticRows(item, statistics, u"host", 1000000, 2000000);
  if (rows.size() != 9) std::abort();
  (void)statisticCsv(rows);
  return 0;
}
