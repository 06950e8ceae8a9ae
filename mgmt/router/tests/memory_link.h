// An in-memory link between two routers of one process in place of the transport (tests and
// benchmarks).
#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include "mgmt/router/fragmentation.h"
#include "mgmt/router/router_context.h"
#include "mgmt/sdk/err_trace.h"

namespace vg::mgmt::router {

// Pumps `from`'s priority queue into `to` until `from`'s queue shuts down.
class MemoryLink {
 public:
  struct Faults {
    double loss = 0;
    double duplicate = 0;
    double reorder = 0;
  };
  MemoryLink(RouterContext& from, RouterContext& to, Faults faults, unsigned seed)
      : m_from(from), m_to(to), m_faults(faults), m_random(seed), m_thread([this] { pump(); }) {}
  ~MemoryLink() {
    m_from.queue().shutdown();
    m_thread.join();
  }
  std::size_t dataSegments() const { return m_data.load(); }
  std::size_t dropped() const { return m_dropped.load(); }

 private:
  void pump() {
    std::unique_ptr<PriQueueElement> held;  // one element kept back to be passed later
    std::uniform_real_distribution<double> chance(0, 1);
    for (;;) {
      std::unique_ptr<PriQueueElement> element;
      if (m_from.queue().dequeue(element) != 0) return;
      const int type = element->length >= 22 ? element->message[4] << 8 | element->message[5] : 0;
      if (type == kSegData) ++m_data;
      // Faults hit the segments of windows, which recover from them; a whole message in one
      // segment has no retries (the transport carries it over a connection that does not lose).
      if (type < kSegBegin || type > kSegFinishAck) {
        deliver(*element, false);
        continue;
      }
      if (chance(m_random) < m_faults.loss) {
        ++m_dropped;
        continue;
      }
      if (chance(m_random) < m_faults.duplicate) deliver(*element, true);
      if (!held && chance(m_random) < m_faults.reorder) {
        held = std::move(element);
        continue;
      }
      deliver(*element, false);
      if (held) {
        deliver(*held, false);
        held.reset();
      }
    }
  }
  void deliver(PriQueueElement& element, bool copy) {
    RoutedMessage message;
    message.destination = element.destination;
    message.securityLevel = element.securityLevel;
    message.length = element.length;
    if (copy) {
      message.bytes = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(element.length));
      std::memcpy(message.bytes.get(), element.message.get(), static_cast<std::size_t>(element.length));
    } else {
      message.bytes = std::move(element.message);
    }
    if (m_to.routing().route(message, m_to.fragmentation()) != 0) clearErrStack();
  }

  RouterContext& m_from;
  RouterContext& m_to;
  Faults m_faults;
  std::mt19937 m_random;
  std::atomic<std::size_t> m_data{0};
  std::atomic<std::size_t> m_dropped{0};
  std::thread m_thread;
};

}  // namespace vg::mgmt::router
