// Routing: the next-hop decision along the tree of host ids (down, up, the outbound path, the
// articulation shortcut) with host names replaced by their addresses from the name cache.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mgmt/router/name_cache.h"

namespace vg::mgmt::router {

// The settings routing reads; replaced whole (a reload swaps the pointer, readers keep theirs).
struct RoutingSettings {
  std::string hostId;
  std::optional<std::string> outboundPath;
  std::optional<std::string> articulationPoint;
  std::optional<std::string> articulationPrefix;  // derived: see articulationPrefixOf
};

// The host id up to and including the first occurrence of the articulation point; none without
// a point or an occurrence.
std::optional<std::string> articulationPrefixOf(std::string_view hostId,
                                                const std::optional<std::string>& point);

struct NextHop {
  bool local = false;   // the destination is this router
  std::string hop;      // otherwise the hop, possibly articulation hop '+' normal hop
};

class Routing {
 public:
  explicit Routing(NameCache& cache);

  void setSettings(std::shared_ptr<const RoutingSettings> settings);
  std::shared_ptr<const RoutingSettings> settings() const;
  // Recomputes the articulation prefix from the current host id and point; hands out the old one.
  int refreshArticulationPrefix(std::optional<std::string>& previous);

  // 0 with the decision; -1 when no hop remains (the outbound path's proxies do not meet the
  // hop's, a hop without hosts), KHV_ERR_NAME_RESOLVE_FAILED, KHV_ERR_ILLEGAL_PARAM.
  int decide(std::string_view destination, NextHop& next) const;
  // Replaces the names of a hop by addresses: the proxy list's when there is one, else the host
  // list's. -1 for a hop without hosts.
  int resolveHop(std::string_view hop, std::string& resolved) const;

 private:
  int resolveList(std::string& list) const;
  int applyOutboundPath(const std::string& outbound, std::string_view hop,
                        std::optional<std::string>& result) const;

  NameCache& m_cache;
  std::atomic<std::shared_ptr<const RoutingSettings>> m_settings;
};

}  // namespace vg::mgmt::router
