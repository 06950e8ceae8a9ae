// Router core: priority-queue put and take, the next-hop decision among 10,000 destinations (with
// its 99th percentile) and a name-cache hit, each beside a plain standard-library peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "mgmt/router/name_cache.h"
#include "mgmt/router/priority_queue.h"
#include "mgmt/router/routing.h"
#include "platform/core/clock.h"
#include "platform/os/resolver.h"

namespace {

using namespace vg::mgmt::router;

// Each pass puts one element and takes it back on a single thread, so the figure is the
// uncontended path through a nearly empty queue.
void BM_PriorityQueuePutGet(benchmark::State& state) {
  PriorityQueue queue;
  std::unique_ptr<PriQueueElement> element;
  for (auto _ : state) {
    // The block is allocated inside the timed loop; the mutex-and-deque peer also allocates one
    // per pass, so both figures carry that cost.
    std::unique_ptr<std::uint8_t[]> message(new std::uint8_t[64]);
    queue.enqueue("10.0.0.1:4343", "10.0.0.1:4343>10.0.0.2:4343", 0, 1, 3, 1, 0, -1, message, 64);
    queue.dequeue(element);
    benchmark::DoNotOptimize(element);
  }
}
BENCHMARK(BM_PriorityQueuePutGet);

// Peer: a mutex-guarded deque of the same payload (a message block and two texts).
void BM_PeerMutexDequePutGet(benchmark::State& state) {
  struct Item {
    std::string route, destination;
    std::unique_ptr<std::uint8_t[]> message;
  };
  std::mutex lock;
  std::deque<Item> items;
  for (auto _ : state) {
    {
      std::lock_guard guard(lock);
      items.push_back({"10.0.0.1:4343", "10.0.0.1:4343>10.0.0.2:4343",
                       std::unique_ptr<std::uint8_t[]>(new std::uint8_t[64])});
    }
    Item item;
    {
      std::lock_guard guard(lock);
      // The queue cannot be empty here, because the same thread pushed an item just above. The
      // front is moved out before pop_front destroys it; the unique_ptr member makes Item
      // move-only.
      item = std::move(items.front());
      items.pop_front();
    }
    benchmark::DoNotOptimize(item);
  }
}
BENCHMARK(BM_PeerMutexDequePutGet);

class NoNames final : public vg::platform::Resolver {
 public:
  vg::Expected<std::vector<vg::platform::SocketAddress>> lookup(std::string_view,
                                                                std::uint16_t port) override {
    return std::vector<vg::platform::SocketAddress>{
        vg::platform::SocketAddress::parse("10.0.0.7", port).value()};
  }
  vg::Expected<std::string> nameOf(const vg::platform::SocketAddress&, bool) override {
    return vg::fail(11001);
  }
  vg::Expected<std::string> hostName() override { return std::string("bench"); }
};

void BM_NextHopDecision_10000Routes(benchmark::State& state) {
  NoNames resolver;
  std::mutex hostLookup;
  // The resolver and the mutex are declared before the cache, so they are destroyed after it.
  NameCache cache(resolver, vg::platform::clock(), hostLookup);
  Routing routing(cache);
  auto settings = std::make_shared<RoutingSettings>();
  settings->hostId = "10.0.0.1:4343>10.0.1.1:4343";
  settings->articulationPoint = "10.0.0.1:4343>";
  settings->articulationPrefix = articulationPrefixOf(settings->hostId, settings->articulationPoint);
  routing.setSettings(settings);
  std::vector<std::string> destinations;
  for (int i = 0; i < 10000; ++i) {
    const std::string leaf = std::to_string(10 + i / 250) + "." + std::to_string(i % 250) + ".0.9:4343";
    destinations.push_back(i % 2 ? settings->hostId + ">10.2." + std::to_string(i % 250) +
                                       ".1:4343>" + leaf
                                 : "10.0.0.1:4343>10.3." + std::to_string(i % 250) + ".1:4343>" +
                                       leaf);
  }
  std::vector<std::int64_t> samples;
  samples.reserve(1 << 20);
  std::size_t next = 0;
  NextHop hop;
  for (auto _ : state) {
    // Both clock reads fall inside the timed loop, so the mean time per pass includes them as well
    // as the decision.
    const auto start = std::chrono::steady_clock::now();
    routing.decide(destinations[next], hop);
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(hop);
    // Samples past the reserved 1,048,576 are dropped, so the vector does not reallocate during
    // the loop and the percentile describes the first ones taken.
    if (samples.size() < samples.capacity())
      samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
    next = (next + 1) % destinations.size();
  }
  std::sort(samples.begin(), samples.end());
  // With 1000 samples the index is 990, the 991st smallest. An empty vector has no such element,
  // hence the check.
  if (!samples.empty())
    state.counters["p99_ns"] = static_cast<double>(samples[samples.size() * 99 / 100]);
}
BENCHMARK(BM_NextHopDecision_10000Routes);

void BM_NameCacheHit(benchmark::State& state) {
  NoNames resolver;
  std::mutex hostLookup;
  NameCache cache(resolver, vg::platform::clock(), hostLookup);
  std::string text;
  // Fills the entry before timing starts, so that the first timed lookup already finds the name.
  cache.lookup("gateway.example", text);
  std::uint64_t lookups = 0;
  for (auto _ : state) {
    // Every 1023 hits the entry is looked up again by design; keep that out of the hit figure.
    if (++lookups % 1000 == 0) {
      // Runs on passes 1000, 2000 and so on, which comes before the 1023 hits named above are used
      // up.
      state.PauseTiming();
      cache.refresh("gateway.example");
      cache.lookup("other.example", text);
      state.ResumeTiming();
    }
    cache.lookup("gateway.example", text);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_NameCacheHit);

// Peer: a hash map lookup and copy of the same text under a mutex.
void BM_PeerMapLookupUnderMutex(benchmark::State& state) {
  std::mutex lock;
  std::unordered_map<std::string, std::string> map{{"gateway.example", "10.0.0.7?"}};
  std::string text;
  const std::string name = "gateway.example";
  for (auto _ : state) {
    std::lock_guard guard(lock);
    // The result of find is used unchecked, which holds because the map is built with this name
    // and nothing removes it.
    text = map.find(name)->second;
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_PeerMapLookupUnderMutex);

}  // namespace
