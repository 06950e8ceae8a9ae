// The router's name cache: 128 host names with their IPv4 addresses, 32 hash chains and one LRU
// ring; each entry serves at most 1023 further hits within 600 seconds.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace vg::platform {
class Clock;
class Resolver;
}  // namespace vg::platform

namespace vg::mgmt::router {

inline constexpr int kNameCacheEntries = 128;
inline constexpr int kNameCacheChains = 32;
inline constexpr std::int32_t kNameCacheLifetimeSeconds = 600;
inline constexpr std::uint32_t kNameCacheMostUses = 1023;

// The chain of a name: XOR of the sign-extended characters name[len] (the terminator) down to
// name[len - n + 1], n = min(len, 64), low five bits.
unsigned nameCacheHash(std::string_view name);

// One router's cache. Thread-safe: the cache lock is taken before the host-lookup lock.
class NameCache {
 public:
  // `hostLookupLock` is the router's one lock around every system name lookup.
  NameCache(platform::Resolver& resolver, platform::Clock& clock, std::mutex& hostLookupLock);

  // The address text of `name`: its IPv4 addresses, each followed by '?', joined by '|'
  // ("10.0.0.1?|10.0.0.2?"), up to 1000 characters. KHV_ERR_NAME_RESOLVE_FAILED (-340) when the
  // name has no IPv4 address.
  int lookup(std::string_view name, std::string& addressText);
  // Looks a cached name up again (its expiry and use count stay); 0 also when not cached.
  int refresh(std::string_view name);
  // System lookups made so far (tests, status).
  std::uint64_t resolverCalls() const;

 private:
  struct Entry {
    int chain = -1;
    std::string name;
    std::string addresses;
    int chainPrevious = -1;
    int chainNext = -1;
    int ringPrevious = -1;
    int ringNext = -1;
    std::int32_t expiry = -1;
    std::uint32_t uses = 0;
  };

  int resolve(std::string_view name, std::string& addressText);
  std::int32_t nowSeconds() const;
  void unlinkChain(int index);
  void linkChainHead(int index, int chain);
  void unlinkRing(int index);
  void insertMostRecent(int index);
  void insertNextVictim(int index);
  int takeVictim();
  void rebuildRing(const char* where);

  platform::Resolver& m_resolver;
  platform::Clock& m_clock;
  std::mutex& m_hostLookupLock;
  std::mutex m_lock;
  Entry m_entries[kNameCacheEntries];
  int m_chainHeads[kNameCacheChains];
  int m_ringHead = -1;
  std::atomic<std::uint64_t> m_resolverCalls{0};
};

}  // namespace vg::mgmt::router
