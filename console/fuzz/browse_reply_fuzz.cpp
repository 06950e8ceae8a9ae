// Reading browse reply records of any bytes with any record count, and checking NetWare
// addresses of any text.
//   input: u32 count, u8 address type, u8 address length, the address (UTF-16), the records
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "console/tree/network_browse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vg::console;
  if (size < 6) return 0;
  std::uint32_t count = 0;
  std::memcpy(&count, data, 4);
  const int type = data[4] % 3;
  const std::size_t addressBytes = std::min<std::size_t>(data[5] * 2u, size - 6) & ~std::size_t{1};
  std::u16string address(addressBytes / 2, u'\0');
  std::memcpy(address.data(), data + 6, addressBytes);
  IpxAddressBlock block;
  const vg::DWORD checked = parseNetWareAddress(type, address, &block);
  if (checked != 0 && checked != kBadAddressMessage) __builtin_trap();
  if (block.family != 6 || block.socket != 0) __builtin_trap();

  const auto* rest = reinterpret_cast<const std::byte*>(data + 6 + addressBytes);
  const std::span<const std::byte> records(rest, size - 6 - addressBytes);
  const auto read = readBrowseRecords(records, count);
  if (read.size() > count || read.size() * sizeof(vg::protocol::NetBrowseRecord) > records.size())
    __builtin_trap();
  for (const auto& record : read)
    if (record.RemoteName[255] != 0) __builtin_trap();
  return 0;
}
