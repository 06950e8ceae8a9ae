// DUDU_GetComputerIP: a host's dotted IPv4 addresses.
#include <algorithm>
#include <cstring>

#include "nodelink/detail/socket_io.h"
#include "nodelink/node_link.h"

using vg::DWORD;
namespace nl = vg::nodelink;

namespace {

void putAddress(char* addresses, int index, std::uint32_t address) {
  const std::string text = nl::detail::dottedText(address);
  char* entry = addresses + index * nl::kComputerAddressSize;
  std::memcpy(entry, text.data(), std::min<std::size_t>(text.size(), nl::kComputerAddressSize - 1));
}

}  // namespace

VG_EXTERN_C_EXPORT int DUDU_GetComputerIP(const char* host, char* addresses, DWORD* count) {
  if (!addresses || !count) return -1;
  std::memset(addresses, 0, nl::kMaxComputerAddresses * nl::kComputerAddressSize);
  *count = 0;
  if (!host) return -1;
  std::uint32_t address = 0;
  if (nl::detail::parseDottedIpv4(host, &address)) {
    putAddress(addresses, 0, address);
    *count = 1;
    return 0;
  }
  // Names the resolver does not know would be asked of NetBIOS on a Windows network; there is no
  // NetBIOS name service here, so they count as a failed NetBIOS lookup.
  const auto found = nl::detail::lookupIpv4(host);
  if (!found) return -1;
  const int filled =
      static_cast<int>(std::min<std::size_t>(found->size(), nl::kMaxComputerAddresses));
  for (int i = 0; i < filled; ++i) putAddress(addresses, i, (*found)[i]);
  *count = static_cast<DWORD>(filled);
  return 0;
}
