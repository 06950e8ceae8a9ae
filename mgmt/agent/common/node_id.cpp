// This host's node id from its network adapters.
#include "mgmt/agent/common/node_id.h"

#include <chrono>
#include <cstring>
#include <mutex>

#include "mgmt/agent/common/random_source.h"
#include "platform/core/clock.h"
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

namespace {

// The node id found last and the second it was found in: the interface list is asked at most
// once a second.
struct NodeIdCache {
  std::mutex lock;
  bool valid = false;
  std::int64_t second = 0;
  std::uint8_t nodeId[6] = {};
};

NodeIdCache& cache() {
  static NodeIdCache* instance = new NodeIdCache();
  return *instance;
}

}  // namespace

int EN_getNodeId(std::uint8_t* nodeId) {
  if (!nodeId) return 1;
  const std::int64_t second = std::chrono::duration_cast<std::chrono::seconds>(
                                  platform::clock().now().time_since_epoch())
                                  .count();
  NodeIdCache& cached = cache();
  std::lock_guard guard(cached.lock);
  if (!cached.valid || cached.second != second) {
    const auto addresses = platform::hardwareAddresses();
    if (addresses && !addresses->empty())
      std::memcpy(cached.nodeId, addresses->front().data(), 6);
    else
      randomNodeId(cached.nodeId);
    cached.valid = true;
    cached.second = second;
  }
  std::memcpy(nodeId, cached.nodeId, 6);
  return 1;
}

}  // namespace vg::agent
