// Name lookup: host names to addresses and back, and this host's name; replaceable in tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"
#include "platform/os/socket_address.h"

namespace vg::platform {

// Looks names up. Errors are Winsock numbers (kWsaHostNotFound, kWsaTryAgain, kWsaNoData, …).
// Implementations are thread-safe.
class Resolver {
 public:
  virtual ~Resolver() = default;
  // The addresses of `host` (a name or a numeric address) with `port`, IPv4 ones first.
  virtual Expected<std::vector<SocketAddress>> lookup(std::string_view host,
                                                      std::uint16_t port) = 0;
  // The host name of an address (its numeric text when `numericOnly`).
  virtual Expected<std::string> nameOf(const SocketAddress& address, bool numericOnly = false) = 0;
  // This host's name.
  virtual Expected<std::string> hostName() = 0;
  // The official (canonical) name of `host`; a resolver without the notion answers kWsaNoData.
  virtual Expected<std::string> officialName(std::string_view host);
};

// The process-wide resolver; defaults to the system's.
Resolver& resolver();
// Replaces the process-wide resolver (tests); nullptr restores the system's. Not owned.
void setResolver(Resolver* replacement);

// The system's resolver (getaddrinfo, getnameinfo, gethostname).
class SystemResolver final : public Resolver {
 public:
  Expected<std::vector<SocketAddress>> lookup(std::string_view host, std::uint16_t port) override;
  Expected<std::string> nameOf(const SocketAddress& address, bool numericOnly = false) override;
  Expected<std::string> hostName() override;
  Expected<std::string> officialName(std::string_view host) override;
};

// Installs a resolver for the life of a scope (tests).
class ScopedResolver {
 public:
  explicit ScopedResolver(Resolver& replacement) { setResolver(&replacement); }
  ~ScopedResolver() { setResolver(nullptr); }
  ScopedResolver(const ScopedResolver&) = delete;
  ScopedResolver& operator=(const ScopedResolver&) = delete;
};

}  // namespace vg::platform
