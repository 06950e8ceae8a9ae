// The command queue's support list.
#include "mgmt/agent/entmain/support_list.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mgmt/agent/entmain/agent_log.h"
#include "mgmt/agent/logger/ent_logger.h"

namespace vg::agent {

int supportlist(std::string_view list, std::set<int>& ids) {
  debugLog(kLogDebug, __LINE__, "supportlist", "call-in", static_cast<int>(ids.size()));
  ids.clear();
  std::size_t start = 0;
  // The `<=` allows a last pass with start at the size, as after a trailing ";": that piece is
  // empty and skipped. Capping end at the size then puts start at size + 1, which ends the loop.
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(';', start), list.size());
    const std::string piece(list.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;
    const long value = std::strtol(piece.c_str(), nullptr, 10);
    // A number outside the int range is stored as 0, not cut to its low bits, so "99999999999"
    // adds ID 0.
    const int id = value > INT32_MAX || value < INT32_MIN ? 0 : static_cast<int>(value);
    ids.insert(id);
    debugLog(kLogDebug, __LINE__, "supportlist", formatText("Support command id[%d] = %d", id, 1),
             id);
  }
  debugLog(kLogDebug, __LINE__, "supportlist", "call-out", static_cast<int>(ids.size()));
  return static_cast<int>(ids.size());
}

}  // namespace vg::agent
