// Decoding a server-information reply of any length and bytes, and every cell text of it.
#include <cstddef>
#include <cstdint>

#include "console/tree/server_node_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vg::console;
  structServerNodeInfo record;
  if (!decodeServerInformation(data, size, record.info)) return 0;
  record.bReachable = true;
  record.ServerName.ServerType = size > 0 ? data[0] : 0;
  const CellWords words;
  std::size_t total = 0;
  for (int number = 0; number <= kStatusColumnCount; ++number)
    total += serverCellText(record, vg::DWORD{1} << number, words).size();
  (void)serverImage(true, record);
  return total > (1u << 20) ? 1 : 0;
}
