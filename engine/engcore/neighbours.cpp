// The table of neighbour calls.
#include "engine/engcore/detail/neighbours.h"

#include <mutex>

namespace vg::engine {
namespace {

std::mutex g_mutex;
NeighbourCalls g_calls;

}  // namespace

void setNeighbourCalls(const NeighbourCalls& calls) {
  std::lock_guard lock(g_mutex);
  g_calls = calls;
}

NeighbourCalls neighbourCalls() {
  std::lock_guard lock(g_mutex);
  return g_calls;
}

}  // namespace vg::engine
