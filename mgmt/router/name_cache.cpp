// The name cache: chains and the LRU ring as index links over a fixed array of entries.
#include "mgmt/router/name_cache.h"

#include <chrono>

#include "mgmt/router/router_logs.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "platform/core/clock.h"
#include "platform/os/resolver.h"

namespace vg::mgmt::router {

namespace {
// Caches name lookups in a fixed array whose entries are linked by index into hash chains and one
// ring. The ring holds free and used entries alike, and its head is the next to be reused. A
// lookup walks one chain, drops stale entries on the way, and serves a hit or takes the ring's
// head and asks the resolver. The link helpers take no lock themselves: lookup and refresh hold
// m_lock around them, also while the resolver runs, so a slow name holds up other callers.
constexpr std::size_t kLongestAddressText = 1000;
}  // namespace

unsigned nameCacheHash(std::string_view name) {
  const std::size_t length = name.size();
  // The terminator counts as one of the characters, so at most 63 real ones are mixed in, from the
  // end backwards. In names shorter than 64 the first character is left out: "ab" hashes only 'b',
  // 98, whose low five bits give chain 2.
  const std::size_t count = length < 64 ? length : 64;
  std::uint16_t hash = 0;  // name[len] is the terminator: 0
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const auto c = static_cast<signed char>(name[length - 1 - i]);
    hash ^= static_cast<std::uint16_t>(static_cast<std::int16_t>(c));
  }
  return hash & 31u;
}

NameCache::NameCache(platform::Resolver& resolver, platform::Clock& clock,
                     std::mutex& hostLookupLock)
    : m_resolver(resolver), m_clock(clock), m_hostLookupLock(hostLookupLock) {
  for (int& head : m_chainHeads) head = -1;
  for (int i = 0; i < kNameCacheEntries; ++i) insertMostRecent(i);
}

std::int32_t NameCache::nowSeconds() const {
  // The monotonic clock keeps expiry times unaffected by changes to the wall clock.
  return static_cast<std::int32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(m_clock.monotonic().time_since_epoch())
          .count());
}

void NameCache::unlinkChain(int index) {
  Entry& entry = m_entries[index];
  // An entry on no chain is left alone, so lookup can call this on any victim.
  if (entry.chain < 0) return;
  int& head = m_chainHeads[entry.chain];
  if (entry.chainNext == index) {
    head = -1;
  } else {
    m_entries[entry.chainPrevious].chainNext = entry.chainNext;
    m_entries[entry.chainNext].chainPrevious = entry.chainPrevious;
    if (head == index) head = entry.chainNext;
  }
  entry.chain = entry.chainPrevious = entry.chainNext = -1;
}

void NameCache::linkChainHead(int index, int chain) {
  Entry& entry = m_entries[index];
  int& head = m_chainHeads[chain];
  entry.chain = chain;
  if (head < 0) {
    entry.chainPrevious = entry.chainNext = index;
  } else {
    Entry& first = m_entries[head];
    entry.chainNext = head;
    entry.chainPrevious = first.chainPrevious;
    m_entries[first.chainPrevious].chainNext = index;
    first.chainPrevious = index;
  }
  head = index;
}

void NameCache::unlinkRing(int index) {
  Entry& entry = m_entries[index];
  if (entry.ringNext < 0) return;
  if (entry.ringNext == index) {
    m_ringHead = -1;
  } else {
    m_entries[entry.ringPrevious].ringNext = entry.ringNext;
    m_entries[entry.ringNext].ringPrevious = entry.ringPrevious;
    // The head moves to its previous neighbour, the next oldest. After inserting 0, 1 and 2 the
    // ringNext links run 0, 2, 1, so taking 0 makes 1 the head and 2 follows later.
    if (m_ringHead == index) m_ringHead = entry.ringPrevious;
  }
  entry.ringPrevious = entry.ringNext = -1;
}

// Directly after the head: the last to be taken.
void NameCache::insertMostRecent(int index) {
  // The entry must be off the ring, since its old links are overwritten without being repaired.
  Entry& entry = m_entries[index];
  if (m_ringHead < 0) {
    entry.ringPrevious = entry.ringNext = index;
    m_ringHead = index;
    return;
  }
  if (m_entries[m_ringHead].ringNext < 0) {
    rebuildRing("insertLRUEntry: Name Cache collapsed\n");
    // The rebuild has already put this entry on the ring with all the others, so inserting it
    // again would damage the links.
    return;
  }
  Entry& head = m_entries[m_ringHead];
  entry.ringPrevious = m_ringHead;
  entry.ringNext = head.ringNext;
  m_entries[head.ringNext].ringPrevious = index;
  head.ringNext = index;
}

// At the same place, but as the head: the next to be taken.
void NameCache::insertNextVictim(int index) {
  insertMostRecent(index);
  // The old head is now this entry's previous neighbour and so comes next in line after it.
  m_ringHead = index;
}

int NameCache::takeVictim() {
  if (m_ringHead < 0) rebuildRing("getLRUEntry: Name Cache collapsed\n");
  const int victim = m_ringHead;
  // The victim leaves the ring, and the caller has to insert it again on every path or the cache
  // loses an entry.
  unlinkRing(victim);
  return victim;
}

void NameCache::rebuildRing(const char* where) {
  BQX_writeInfoLog(where, __FILE__, __LINE__);
  // All cached names are dropped, because chain links cannot be relied on once the ring is broken.
  // The ring head is reset as well, so the first insertion below starts a new ring and does not
  // call back into this function.
  for (int& head : m_chainHeads) head = -1;
  m_ringHead = -1;
  for (int i = 0; i < kNameCacheEntries; ++i) {
    Entry& entry = m_entries[i];
    entry.chain = entry.chainPrevious = entry.chainNext = -1;
    entry.ringPrevious = entry.ringNext = -1;
    entry.name.clear();
    entry.addresses.clear();
    entry.expiry = -1;
    entry.uses = 0;
  }
  for (int i = 0; i < kNameCacheEntries; ++i) insertMostRecent(i);
}

int NameCache::resolve(std::string_view name, std::string& addressText) {
  std::lock_guard lookupGuard(m_hostLookupLock);
  ++m_resolverCalls;
  auto addresses = m_resolver.lookup(name, 0);
  addressText.clear();
  if (!addresses) return KHV_ERR_NAME_RESOLVE_FAILED;
  for (const platform::SocketAddress& address : *addresses) {
    if (address.family() != platform::AddressFamily::Ipv4) continue;
    // The length is tested before an address is added, so the last one may carry the text past the
    // limit but is never cut in half.
    if (addressText.size() >= kLongestAddressText) break;
    if (!addressText.empty()) addressText.push_back('|');
    addressText.append(address.host()).push_back('?');
  }
  // An answer without an IPv4 address counts as no answer: a hop needs an address to connect.
  return addressText.empty() ? KHV_ERR_NAME_RESOLVE_FAILED : KHV_OK;
}

int NameCache::lookup(std::string_view name, std::string& addressText) {
  const int chain = static_cast<int>(nameCacheHash(name));
  std::lock_guard guard(m_lock);
  const std::int32_t now = nowSeconds();
  int index = m_chainHeads[chain];
  // The step count bounds the walk, so damaged links cannot keep it going forever under the lock.
  for (int walked = 0; index >= 0 && walked < kNameCacheEntries; ++walked) {
    Entry& entry = m_entries[index];
    // Chains are circular, so reaching the head again is the end. The next index is saved first
    // because unlinkChain clears this entry's links.
    const int next = entry.chainNext == m_chainHeads[chain] ? -1 : entry.chainNext;
    // Uses start at 1 and grow with each hit, so the 1023rd further hit raises them to 1024 and
    // the next lookup drops the entry. At exactly 600 seconds the entry is still served.
    if (entry.expiry < now || entry.uses > kNameCacheMostUses) {
      unlinkChain(index);
      unlinkRing(index);
      insertNextVictim(index);
    } else if (entry.name == name) {
      addressText = entry.addresses;
      ++entry.uses;
      if (m_entries[m_ringHead].ringNext != index) {
        unlinkRing(index);
        insertMostRecent(index);
      }
      return KHV_OK;
    }
    index = next;
  }
  const int victim = takeVictim();
  Entry& entry = m_entries[victim];
  // The least recently used entry may still be on the chain of its old name, and must leave it
  // before the name changes.
  unlinkChain(victim);
  entry.name.clear();
  entry.addresses.clear();
  std::string addresses;
  if (resolve(name, addresses) != KHV_OK) {
    // Failures are not cached: the entry stays empty and first in line, and the next lookup of
    // this name asks the resolver again.
    insertNextVictim(victim);
    return recordFailure(KHV_ERR_NAME_RESOLVE_FAILED);
  }
  entry.name = name;
  entry.addresses = addresses;
  // Counted from the time read before the resolver ran, so a slow answer shortens the entry's
  // remaining life.
  entry.expiry = now + kNameCacheLifetimeSeconds;
  entry.uses = 1;
  linkChainHead(victim, chain);
  insertMostRecent(victim);
  addressText = std::move(addresses);
  return KHV_OK;
}

int NameCache::refresh(std::string_view name) {
  const int chain = static_cast<int>(nameCacheHash(name));
  std::lock_guard guard(m_lock);
  int index = m_chainHeads[chain];
  for (int walked = 0; index >= 0 && walked < kNameCacheEntries; ++walked) {
    Entry& entry = m_entries[index];
    if (entry.name == name) {
      std::string addresses;
      // The answer goes into a local text first, so a failed refresh keeps the old addresses in
      // the entry.
      if (resolve(name, addresses) != KHV_OK) return recordFailure(KHV_ERR_NAME_RESOLVE_FAILED);
      entry.addresses = std::move(addresses);
      if (m_entries[m_ringHead].ringNext != index) {
        unlinkRing(index);
        insertMostRecent(index);
      }
      return KHV_OK;
    }
    index = entry.chainNext == m_chainHeads[chain] ? -1 : entry.chainNext;
  }
  return KHV_OK;
}

// The counter is atomic, so it can be read without waiting for a lookup that holds the cache lock.
std::uint64_t NameCache::resolverCalls() const { return m_resolverCalls.load(); }

}  // namespace vg::mgmt::router
