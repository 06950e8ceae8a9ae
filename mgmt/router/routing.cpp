// The next-hop decision and hop resolution.
#include "mgmt/router/routing.h"

#include <vector>

#include "mgmt/router/host_string.h"
#include "mgmt/router/router_logs.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"

namespace vg::mgmt::router {

namespace {

// Decides where a message goes next and turns the host names in that hop into addresses. route()
// asks decide() for the hop and gives the message to one of two targets: reassembly when the
// destination is this router, otherwise the way out to the next hop. decide() works on
// '>'-separated host ids, may pass the hop through the outbound path, and resolves names through
// the cache. Settings are an immutable snapshot behind an atomic pointer, so one decision sees a
// single consistent set even while a reload swaps them.
std::vector<std::string_view> elementsOf(std::string_view list) {
  std::vector<std::string_view> elements;
  for (;;) {
    const std::size_t bar = list.find('|');
    // Without a bar, find gives npos and substr takes the whole rest. Empty elements are kept:
    // "a||b" yields three, and an empty list yields one. The views point into the caller's text
    // and die with it.
    elements.push_back(list.substr(0, bar));
    if (bar == std::string_view::npos) return elements;
    list.remove_prefix(bar + 1);
  }
}

bool namesAHost(std::string_view element) {
  for (const char c : element.substr(0, element.find(':'))) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_') return true;
  }
  return false;
}

std::string_view firstHop(std::string_view text) { return text.substr(0, text.find('>')); }

}  // namespace

std::optional<std::string> articulationPrefixOf(std::string_view hostId,
                                                const std::optional<std::string>& point) {
  if (!point || point->empty()) return std::nullopt;
  const std::size_t at = hostId.find(*point);
  if (at == std::string_view::npos) return std::nullopt;
  // The point itself stays in the prefix: host id "east>hub>leaf" with point "hub>" gives
  // "east>hub>".
  return std::string(hostId.substr(0, at + point->size()));
}

Routing::Routing(NameCache& cache) : m_cache(cache), m_settings(std::make_shared<RoutingSettings>()) {}

void Routing::setSettings(std::shared_ptr<const RoutingSettings> settings) {
  m_settings.store(std::move(settings));
}

std::shared_ptr<const RoutingSettings> Routing::settings() const { return m_settings.load(); }

int Routing::refreshArticulationPrefix(std::optional<std::string>& previous) {
  auto current = m_settings.load();
  // Readers may still hold the current snapshot, so the change is made on a copy that is then
  // published.
  auto updated = std::make_shared<RoutingSettings>(*current);
  updated->articulationPrefix = articulationPrefixOf(updated->hostId, updated->articulationPoint);
  previous = current->articulationPrefix;
  m_settings.store(std::move(updated));
  return KHV_OK;
}

int Routing::resolveList(std::string& list) const {
  // Names are replaced one at a time; after each replacement the list is looked at anew.
  for (bool changed = true; changed;) {
    changed = false;
    const auto elements = elementsOf(list);
    std::size_t offset = 0;
    for (const std::string_view element : elements) {
      if (namesAHost(element)) {
        const std::size_t colon = element.find(':');
        const std::string_view suffix =
            colon == std::string_view::npos ? std::string_view() : element.substr(colon);
        std::string addresses;
        if (const int result = m_cache.lookup(element.substr(0, colon), addresses);
            result != KHV_OK) {
          setInherentError(result, khvHere().c_str());
          return result;
        }
        std::string replaced;
        replaced.reserve(addresses.size() + 8 * suffix.size());
        for (const char c : addresses) {
          if (c == '?') {
            replaced.append(suffix);
          } else {
            replaced.push_back(c);
          }
        }
        list.replace(offset, element.size(), replaced);
        changed = true;
        // The replacement invalidates the views in elements and shifts the later offsets, so the
        // scan has to start over from a fresh split.
        break;
      }
      // The extra 1 steps over the '|' between two elements.
      offset += element.size() + 1;
    }
  }
  return KHV_OK;
}

int Routing::resolveHop(std::string_view hop, std::string& resolved) const {
  std::optional<std::string> proxyList;
  std::string hostList;
  if (BQX_parseCompoundHost(hop, proxyList, hostList) != KHV_OK || hostList.empty())
    return recordFailure(KHV_ERROR);
  if (proxyList) {
    if (const int result = resolveList(*proxyList); result != KHV_OK) return result;
    // With proxies present the host list keeps its names; just the proxies are resolved here. No
    // separator is added, so it must already be part of one of the two texts.
    resolved = *proxyList + hostList;
  } else {
    if (const int result = resolveList(hostList); result != KHV_OK) return result;
    resolved = std::move(hostList);
  }
  return KHV_OK;
}

int Routing::applyOutboundPath(const std::string& outbound, std::string_view hop,
                               std::optional<std::string>& result) const {
  result.reset();
  std::optional<std::string> outboundProxies, relay;
  if (const int parsed = BQX_parseOutboundPath(outbound, outboundProxies, relay); parsed != KHV_OK)
    return parsed;
  std::optional<std::string> hopProxies;
  std::string hopHosts;
  if (const int parsed = BQX_parseCompoundHost(hop, hopProxies, hopHosts); parsed != KHV_OK)
    return parsed;
  if (outboundProxies && !relay && hopProxies) {
    // The hop keeps its own proxies only when they share one with the outbound path.
    for (const std::string_view mine : elementsOf(*outboundProxies)) {
      for (const std::string_view theirs : elementsOf(*hopProxies)) {
        if (mine == theirs) {
          result = std::string(hop);
          return KHV_OK;
        }
      }
    }
    // KHV_OK with an empty result means that no normal hop remains. That is not yet a failure:
    // decide() can still use the articulation shortcut.
    return KHV_OK;
  }
  // The joined text is cut at its first '>': "gate>" before "core" leaves "gate" as the hop, while
  // a path without '>' stays in front of the hop.
  const std::string joined = outbound + std::string(hop);
  result = std::string(firstHop(joined));
  return KHV_OK;
}

int Routing::decide(std::string_view destination, NextHop& next) const {
  next = NextHop{};
  if (destination.empty()) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  const std::shared_ptr<const RoutingSettings> settings = m_settings.load();
  const std::string& hostId = settings->hostId;
  if (destination == hostId) {
    next.local = true;
    return KHV_OK;
  }
  // The '>' check keeps "core>a1" from passing as a child of "core>a". For "core>a>b>c" the hop is
  // "b".
  if (destination.size() > hostId.size() && destination.starts_with(hostId) &&
      destination[hostId.size()] == '>') {
    return resolveHop(firstHop(destination.substr(hostId.size() + 1)), next.hop);
  }
  std::optional<std::string> hop = std::string(firstHop(destination));
  if (settings->outboundPath) {
    // applyOutboundPath resets its result before it reads the hop, so the text is moved out of the
    // optional it writes to.
    const std::string upward = std::move(*hop);
    if (const int result = applyOutboundPath(*settings->outboundPath, upward, hop);
        result != KHV_OK)
      return result;
  }
  std::optional<std::string> normal;
  if (hop) {
    std::string resolved;
    if (const int result = resolveHop(*hop, resolved); result != KHV_OK) return result;
    normal = std::move(resolved);
  }
  const auto& prefix = settings->articulationPrefix;
  // With prefix "east>hub>" the destination "east>hub>other>x" has the shortcut "other". It is put
  // before the normal hop, joined by '+', or stands alone when there is none. The normal hop was
  // resolved first, so a failed lookup there ends the decision even when a shortcut exists.
  if (prefix && destination.starts_with(*prefix)) {
    std::string shortcut;
    if (const int result = resolveHop(firstHop(destination.substr(prefix->size())), shortcut);
        result != KHV_OK)
      return result;
    next.hop = normal ? shortcut + "+" + *normal : shortcut;
    return KHV_OK;
  }
  if (!normal) return recordFailure(KHV_ERROR);
  next.hop = std::move(*normal);
  return KHV_OK;
}

int Routing::route(RoutedMessage& message, RouteTargets& targets) const {
  if (message.destination.empty() || !message.bytes) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  NextHop next;
  if (const int result = decide(message.destination, next); result != KHV_OK) {
    setInherentError(result, khvHere().c_str());
    return result;
  }
  if (next.local) {
    BQX_writeInfoLog("BQX_route: got a message for local, call BQX_assemble", __FILE__, __LINE__);
    // On success the target owns the message, so it is not touched after this call.
    const int result = targets.BQX_assemble(message);
    if (result != KHV_OK) {
      setInherentError(result, khvHere().c_str());
      return result;
    }
    BQX_writeInfoLog("BQX_route: got a message for local, BQX_assemble return", __FILE__,
                     __LINE__);
    return KHV_OK;
  }
  if (BQX_infoLogOpen()) {
    const std::string line = "BQX_route: call BQX_disassemble, next_hop = " + next.hop;
    BQX_writeInfoLog(line.c_str(), __FILE__, __LINE__);
  }
  const int result = targets.BQX_disassemble(next.hop, message);
  if (result != KHV_OK) {
    setInherentError(result, khvHere().c_str());
    return result;
  }
  BQX_writeInfoLog("BQX_route: BQX_disassemble return", __FILE__, __LINE__);
  return KHV_OK;
}

}  // namespace vg::mgmt::router
