// One router's core: its settings, message-type table, priority queue, name cache and routing,
// owned together so that several routers can run in one process (tests) with their own clock,
// resolver and configuration.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "mgmt/router/e2e.h"
#include "mgmt/router/fragmentation.h"
#include "mgmt/router/msg_table.h"
#include "mgmt/router/name_cache.h"
#include "mgmt/router/priority_queue.h"
#include "mgmt/router/router_config.h"
#include "mgmt/router/routing.h"
#include "mgmt/router/service_layer.h"

namespace vg::platform {
class Clock;
class Resolver;
}  // namespace vg::platform

namespace vg::mgmt::router {

class RscLayer;

class RouterContext {
 public:
  RouterContext(ConfigSource& config, platform::Resolver& resolver, platform::Clock& clock);
  // Stops the window and end-to-end threads before the layers they call go away.
  ~RouterContext();
  RouterContext(const RouterContext&) = delete;
  RouterContext& operator=(const RouterContext&) = delete;

  struct StartOptions {
    // The router's port lock, taken after the global settings; 0 or -1 (start fails).
    std::function<int()> portLock;
    // Whether the service layer starts (the daemon); tests of the core leave it out.
    bool serviceLayer = false;
    // Whether the service layer's threads (the SDK channel on InnerPort) start with it.
    bool serviceThreads = false;
    // Whether the router-to-router transport starts (the daemon): TLS contexts, the connection
    // table, the reader hand-off and the acceptor on OuterPort.
    bool transport = false;
  };
  // Starts the layers in their fixed order (one table in router_context.cpp): the parameter
  // table, the end-to-end layer with its receiver threads, the global settings (with the message-type table's maximum security), the port lock,
  // routing, fragmentation with its two threads, the priority queue, the transport, the service
  // layer. A failing layer prints
  // "Initialize <layer> fail" and records it; 0 or -1.
  int start(const StartOptions& options);
  int start() { return start(StartOptions{}); }
  // The orderly stop, in the reverse of the start: the service layer (no more local programs;
  // data files closed), the transport (no more accepts; connections closed), fragmentation, the end-to-end layer after the envelopes it received are
  // delivered, the priority queue (what still waits for another router is dropped and counted in
  // the warning log). Each step writes "<layer> stopped" to the info log. Once; later calls and
  // the destructor do nothing more.
  void stop();
  // Hands the current host id, outbound path and articulation point to routing (after start and
  // after a reload of one of them).
  void applyRoutingSettings();

  ParameterTable& parameters() { return m_parameters; }
  RouterConfig& config() { return m_config; }
  MessageTypeTable& messageTypes() { return m_messageTypes; }
  PriorityQueue& queue() { return m_queue; }
  NameCache& names() { return m_names; }
  Routing& routing() { return m_routing; }
  E2ELayer& e2e() { return m_e2e; }
  Fragmentation& fragmentation() { return m_fragmentation; }
  ServiceLayer& service() { return m_service; }
  // The transport; exists from the constructor on, running once start() passed its step.
  RscLayer& transport() { return *m_transport; }
  platform::Resolver& resolver() { return m_resolver; }
  std::mutex& hostLookupLock() { return m_hostLookupLock; }

  // This host's IPv4 addresses (network byte order), at most `capacity`; more are cut with a
  // warning line. 0, or -1 when the host's own name does not resolve.
  int BQX_getLocalIPList(std::size_t capacity, std::vector<std::uint32_t>& addresses);

 private:
  platform::Resolver& m_resolver;
  std::mutex m_hostLookupLock;  // around every system name lookup of this router
  ParameterTable m_parameters;
  RouterConfig m_config;
  MessageTypeTable m_messageTypes;
  PriorityQueue m_queue;
  NameCache m_names;
  Routing m_routing;
  E2ELayer m_e2e;
  Fragmentation m_fragmentation;
  std::unique_ptr<RscLayer> m_transport;
  ServiceLayer m_service;  // goes first: its connection threads send through the layers above
  std::atomic<bool> m_stopped{false};
};

}  // namespace vg::mgmt::router
