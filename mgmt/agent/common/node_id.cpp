// This host's node id from its network adapters.
#include "mgmt/agent/common/node_id.h"

#include <cstring>

#include "mgmt/agent/common/random_source.h"
#include "platform/os/system_info.h"

namespace vg::agent {

void randomNodeId(std::uint8_t* nodeId) {
  for (int pair = 0; pair < 3; ++pair) {
    const std::uint16_t draw = EN_rand16();
    nodeId[2 * pair] = static_cast<std::uint8_t>(draw >> 8);
    nodeId[2 * pair + 1] = static_cast<std::uint8_t>(draw & 0xFF);
  }
  nodeId[0] = 'T';
  nodeId[1] = 'Z';
}

int EN_getNodeId(std::uint8_t* nodeId) {
  if (!nodeId) return 1;
  const auto addresses = platform::hardwareAddresses();
  if (addresses && !addresses->empty()) {
    std::memcpy(nodeId, addresses->front().data(), 6);
    return 1;
  }
  randomNodeId(nodeId);
  return 1;
}

}  // namespace vg::agent
