// Routing: the next-hop decision along the tree of host ids (down, up, the outbound path, the
// articulation shortcut) with host names replaced by their addresses from the name cache.
#pragma once

#include <atomic>
#include <cstdint>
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

// One message handed to routing, and where it goes next: reassembly for this router, or
// fragmentation and the priority queue for the next hop. A target that returns 0 owns the
// message; otherwise it stays the caller's.
struct RoutedMessage {
  std::string destination;
  std::uint16_t securityLevel = 0;
  std::int32_t fragmentFlag = 0;
  std::int32_t segmentHeaderFlag = 0;
  std::int32_t originated = 0;
  unsigned priorityClass = 5;
  std::uint16_t transportClass = 1;
  std::int32_t sendTime = 0;
  std::int32_t lifetime = -1;
  std::unique_ptr<std::uint8_t[]> bytes;
  std::int32_t length = 0;
  // Where the body starts: after the hop header of a message that came from another router
  // (relayed, it travels on with that header, which the writer rewrites).
  std::int32_t bodyOffset = 0;
};

class RouteTargets {
 public:
  virtual ~RouteTargets() = default;
  virtual int BQX_assemble(RoutedMessage& message) = 0;
  virtual int BQX_disassemble(const std::string& nextHop, RoutedMessage& message) = 0;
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
  // BQX_route: decides and hands the message on, writing the info-log lines. The next hop's
  // text is the target's to copy. KHV_ERR_ILLEGAL_PARAM without a destination or message.
  int route(RoutedMessage& message, RouteTargets& targets) const;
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
