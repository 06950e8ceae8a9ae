// The system resolver over getaddrinfo/getnameinfo and the process-wide resolver slot.
// May contain: netdb calls, gethostname.
#include "platform/os/resolver.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/core/error.h"

namespace vg::platform {
namespace {

// Turns host names into addresses and back through the C library, and keeps the one resolver that
// the whole process shares. Callers reach it through resolver(), which reads an atomic pointer
// that starts at the system resolver and that setResolver can swap at run time. The system
// resolver has no state of its own: each call works on local data and turns a library failure into
// a Winsock number.
SystemResolver g_systemResolver;
std::atomic<Resolver*> g_resolver{&g_systemResolver};

}  // namespace

Resolver& resolver() {
  // Acquire pairs with the release in setResolver: a thread that sees a new pointer also sees the
  // object as it was built before the swap.
  return *g_resolver.load(std::memory_order_acquire);
}

void setResolver(Resolver* replacement) {
  // The slot does not own the replacement, which must outlive its installation and every reference
  // already handed out by resolver().
  g_resolver.store(replacement ? replacement : &g_systemResolver, std::memory_order_release);
}

Expected<std::vector<SocketAddress>> SystemResolver::lookup(std::string_view host,
                                                            std::uint16_t port) {
  if (host.empty()) return fail(err::kWsaHostNotFound);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
  addrinfo* found = nullptr;
  // getaddrinfo needs a NUL-terminated name, which a string_view does not promise.
  const std::string name(host);
  const std::string service = std::to_string(port);
  const int result = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
  // A failed lookup leaves no list to free; errno carries the reason only when the result is
  // EAI_SYSTEM.
  if (result != 0) return fail(err::wsaFromLookupError(result, errno));
  std::vector<SocketAddress> addresses;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    auto address = SocketAddress::fromNative(entry->ai_addr, entry->ai_addrlen);
    // Entries that do not convert are skipped, and a repeated address keeps its first place.
    if (address && std::find(addresses.begin(), addresses.end(), *address) == addresses.end()) {
      addresses.push_back(*address);
    }
  }
  ::freeaddrinfo(found);
  // The partition is stable, so the system's order of preference holds within each group: v6a,
  // v4a, v6b, v4b becomes v4a, v4b, v6a, v6b.
  std::stable_partition(addresses.begin(), addresses.end(),
                        [](const SocketAddress& a) { return a.family() == AddressFamily::Ipv4; });
  // The lookup can succeed and still leave nothing, when no entry converted.
  if (addresses.empty()) return fail(err::kWsaNoData);
  return addresses;
}

Expected<std::string> SystemResolver::nameOf(const SocketAddress& address, bool numericOnly) {
  if (address.family() == AddressFamily::Local) return fail(err::kWsaAfNotSupported);
  char name[NI_MAXHOST] = {};
  // Without NI_NAMEREQD, an address that has no name would come back as its numeric text instead
  // of an error.
  const int flags = numericOnly ? NI_NUMERICHOST : NI_NAMEREQD;
  const int result = ::getnameinfo(static_cast<const sockaddr*>(address.native()),
                                   address.nativeSize(), name, sizeof(name), nullptr, 0, flags);
  if (result != 0) return fail(err::wsaFromLookupError(result, errno));
  return std::string(name);
}

Expected<std::string> Resolver::officialName(std::string_view) { return fail(err::kWsaNoData); }

Expected<std::string> SystemResolver::officialName(std::string_view host) {
  if (host.empty()) return fail(err::kWsaHostNotFound);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  const std::string name(host);
  const int result = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (result != 0) return fail(err::wsaFromLookupError(result, errno));
  // The canonical name sits on the first entry and belongs to the list, so it is copied before the
  // list is freed.
  std::string official = found && found->ai_canonname ? found->ai_canonname : "";
  ::freeaddrinfo(found);
  if (official.empty()) return fail(err::kWsaNoData);
  return official;
}

Expected<std::string> SystemResolver::hostName() {
  char name[256] = {};
  // The last byte stays zero, since a name cut to fit may come back without a terminator.
  if (::gethostname(name, sizeof(name) - 1) != 0) return fail(err::wsaFromErrno(errno));
  return std::string(name);
}

}  // namespace vg::platform
