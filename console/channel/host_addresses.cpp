// Address lookup through DUDU_GetComputerIP.
#include "console/channel/host_addresses.h"

#include <string.h>
#include <unistd.h>

#include "nodelink/node_link.h"

namespace vg::console {

// Collects the addresses the node link reports for a host and reads the local host name from the
// system; a failure in either gives an empty result, not an error.
std::vector<std::string> hostAddresses(const std::string& host) {
  char addresses[nodelink::kMaxComputerAddresses * nodelink::kComputerAddressSize] = {};
  DWORD count = 0;
  std::vector<std::string> found;
  if (DUDU_GetComputerIP(host.c_str(), addresses, &count) != 0) return found;
  for (DWORD i = 0; i < count && i < static_cast<DWORD>(nodelink::kMaxComputerAddresses); ++i) {
    const char* text = addresses + i * nodelink::kComputerAddressSize;
    // A slot filled to its last byte has no terminator, so the slot size bounds the length.
    found.emplace_back(text, strnlen(text, nodelink::kComputerAddressSize));
  }
  return found;
}

std::string localHostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0) return {};
  return name;
}

}  // namespace vg::console
