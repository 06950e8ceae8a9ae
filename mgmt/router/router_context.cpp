// One router's core objects and their start.
#include "mgmt/router/router_context.h"

#include <arpa/inet.h>

#include <cstdio>

#include "mgmt/router/router_logs.h"
#include "mgmt/router/rsc_layer.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "platform/os/resolver.h"

namespace vg::mgmt::router {

// Builds one router's layers around a shared context, starts them from an ordered table and stops
// them again. Construction follows the order of the members in the class, so the lookup lock
// exists before the name cache that uses it, and several layers receive a context that is still
// being built. start() runs each step in turn and gives up at the first failure; the routing step
// depends on the global settings read before it. stop() is the orderly, logged shutdown, while the
// destructor ends the threads without logging. Name lookups here share one lock with the name
// cache.
RouterContext::RouterContext(ConfigSource& config, platform::Resolver& resolver,
                             platform::Clock& clock)
    : m_resolver(resolver),
      m_config(config),
      m_names(resolver, clock, m_hostLookupLock),
      m_routing(m_names),
      m_e2e(*this),
      m_fragmentation(*this),
      m_transport(std::make_unique<RscLayer>(*this)),
      m_service(*this) {}

// Runs whether or not start() or stop() was called, so the calls below must cope with layers that
// never started and with being repeated after stop().
RouterContext::~RouterContext() {
  // The file transfers send through the layers below: they end first.
  m_service.fileTransfer().stop();
  m_queue.shutdown();
  m_fragmentation.stop();
  m_e2e.stop();
}

void RouterContext::stop() {
  // The exchange lets exactly one caller do the work. A second caller returns at once, possibly
  // while the first is still stopping layers.
  if (m_stopped.exchange(true)) return;
  // __FILE__ and __LINE__ expand inside the lambda, so all "stopped" lines carry this same
  // position; only their text tells the steps apart.
  const auto stopped = [](const char* text) { BQX_writeInfoLog(text, __FILE__, __LINE__); };
  m_service.stop();
  stopped("Service Layer stopped");
  m_transport->stop();
  stopped("RscMgnt Layer stopped");
  m_fragmentation.stop();
  stopped("Fragmentation Layer stopped");
  m_e2e.stop(true);
  stopped("E2E Layer stopped");
  m_queue.shutdown();
  // Adds up all priority classes so that one warning covers them: 2 messages in one class and 3 in
  // another are reported as 5. With nothing waiting, no warning is written.
  std::size_t waiting = 0;
  for (unsigned priorityClass = 0; priorityClass < kPriorityClasses; ++priorityClass)
    waiting += m_queue.size(priorityClass);
  if (waiting != 0) {
    char text[128];
    std::snprintf(text, sizeof text, "UNUSUAL: %d messages for other routers dropped at the stop",
                  static_cast<int>(waiting));
    BQX_writeWarningLog(text, __FILE__, __LINE__);
  }
  stopped("PQ Layer stopped");
}

int RouterContext::start(const StartOptions& options) {
  struct Layer {
    const char* failure;  // printed and recorded when the layer fails to start
    std::function<int()> start;
  };
  // The start order.
  const Layer layers[] = {
      {"Initialize system parameters fail",
       [&] { return readParameterTable(m_config.source(), m_parameters); }},
      {"Initialize E2E layer fail", [&] { return m_e2e.BQX_initE2E(); }},
      {"Initialize Global data fail",
       [&] {
         if (m_config.BQX_initGlobal() != KHV_OK) return KHV_ERROR;
         // Can run only after BQX_initGlobal, which loads the configured maximum; before that the
         // settings hold the built-in 5.
         if (m_messageTypes.BQX_setMaxSecurity(m_config.settings()->maxSecurity) != KHV_OK)
           return recordFailure(KHV_ERROR);
         return KHV_OK;
       }},
      {"Previous instance binding with the same port",
       [&] { return options.portLock ? options.portLock() : KHV_OK; }},
      {"Initialize Routing Layer fail",
       [&] {
         // Needs the host id read by the global step; run earlier, it would hand routing an empty
         // one.
         applyRoutingSettings();
         return KHV_OK;
       }},
      {"Initialize Fragmentation Layer fail", [&] { return m_fragmentation.BQX_initFragmentation(); }},
      {"Initialize PQ Layer fail", [] { return KHV_OK; }},
      {"Initialize RscMgnt Layer fail",
       [&] { return options.transport ? m_transport->BQX_initRscLayer() : KHV_OK; }},
      {"Initialize Service Layer fail",
       [&] {
         if (!options.serviceLayer) return KHV_OK;
         if (m_service.BQX_initSL() != KHV_OK) return KHV_ERROR;
         // Threads start only after BQX_initSL has succeeded, so they don't meet a
         // half-initialized service layer.
         if (options.serviceThreads) m_service.startThreads();
         return KHV_OK;
       }},
  };
  for (const Layer& layer : layers) {
    // Steps run here, not when the table is built. On a failure the layers already started keep
    // running until stop() or the destructor ends them.
    if (layer.start() == KHV_OK) continue;
    std::printf("%s\n", layer.failure);
    std::fflush(stdout);
    setInherentError(KHV_ERROR, (std::string(layer.failure) + ", " + khvHere()).c_str());
    return KHV_ERROR;
  }
  return KHV_OK;
}

void RouterContext::applyRoutingSettings() {
  const auto global = m_config.settings();
  auto settings = std::make_shared<RoutingSettings>();
  settings->hostId = global->hostId;
  settings->outboundPath = global->outboundPath;
  settings->articulationPoint = global->articulationPoint;
  // The prefix is derived from both the host id and the articulation point, so it is rebuilt here
  // whenever either changes. Everything comes from one snapshot and reaches routing as one new
  // object.
  settings->articulationPrefix = articulationPrefixOf(settings->hostId, settings->articulationPoint);
  m_routing.setSettings(std::move(settings));
}

int RouterContext::BQX_getLocalIPList(std::size_t capacity, std::vector<std::uint32_t>& addresses) {
  addresses.clear();
  // Held across both resolver calls. The mutex is not recursive, so a caller must not already hold
  // hostLookupLock().
  std::lock_guard guard(m_hostLookupLock);
  auto name = m_resolver.hostName();
  if (!name) return recordFailure(KHV_ERROR);
  auto found = m_resolver.lookup(*name, 0);
  if (!found) return recordFailure(KHV_ERROR);
  for (const platform::SocketAddress& address : *found) {
    if (address.family() != platform::AddressFamily::Ipv4) continue;
    // Checked before adding, so exactly `capacity` addresses fit without a warning. With a
    // capacity of 2, the third IPv4 address writes the warning and ends the loop, and the first
    // two are still returned with KHV_OK.
    if (addresses.size() == capacity) {
      char text[128];
      std::snprintf(text, sizeof text, "More than %d IP found: %s, %d", static_cast<int>(capacity),
                    __FILE__, __LINE__);
      BQX_writeWarningLog(text, __FILE__, __LINE__);
      break;
    }
    addresses.push_back(htonl(address.ipv4Value()));
  }
  return KHV_OK;
}

}  // namespace vg::mgmt::router
