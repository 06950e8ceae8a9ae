// Socket descriptor helpers over the BSD socket calls; waits are ppoll slices of the process clock.
// May contain: socket calls, poll, name lookup.
#include "nodelink/detail/socket_io.h"

#include <cerrno>
#include <cstdio>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/text.h"

namespace vg::nodelink::detail {
namespace {

// One ppoll of at most `budget`: ready count, 0 (nothing yet or interrupted), -1 error.
int pollSlice(pollfd& entry, platform::Nanos budget) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(budget);
  timespec limit{static_cast<time_t>(seconds.count()), static_cast<long>((budget - seconds).count())};
  const int ready = ::ppoll(&entry, 1, &limit, nullptr);
  if (ready < 0 && errno == EINTR) return 0;
  return ready;
}

}  // namespace

DWORD lastSocketError() { return err::wsaFromErrno(errno); }

DWORD waitReady(int descriptor, bool forWrite, DWORD timeoutMs) {
  if (descriptor < 0) return err::kWsaNotSocket;
  pollfd entry{descriptor, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
  int ready = pollSlice(entry, platform::Nanos(0));
  if (ready == 0 && timeoutMs != 0) {
    platform::Clock& time = platform::clock();
    time.waitUntil(time.deadlineAfter(timeoutMs), [&](platform::Nanos budget) {
      ready = pollSlice(entry, budget);
      return ready != 0;
    });
  }
  if (ready < 0) return lastSocketError();
  if (ready == 0) return err::kWsaTimedOut;
  if (entry.revents & POLLNVAL) return err::kWsaNotSocket;
  return err::kSuccess;
}

Expected<DWORD> timeoutOption(int descriptor, bool send) {
  timeval value{};
  socklen_t size = sizeof(value);
  if (::getsockopt(descriptor, SOL_SOCKET, send ? SO_SNDTIMEO : SO_RCVTIMEO, &value, &size) < 0)
    return fail(lastSocketError());
  return static_cast<DWORD>(value.tv_sec * 1000 + value.tv_usec / 1000);
}

Status setTimeoutOption(int descriptor, bool send, DWORD timeoutMs) {
  timeval value{static_cast<time_t>(timeoutMs / 1000), static_cast<suseconds_t>((timeoutMs % 1000) * 1000)};
  if (::setsockopt(descriptor, SOL_SOCKET, send ? SO_SNDTIMEO : SO_RCVTIMEO, &value, sizeof(value)) < 0)
    return fail(lastSocketError());
  return {};
}

bool parseDottedIpv4(std::string_view text, std::uint32_t* address) {
  if (text.empty() || text.size() > 15) return false;
  const std::string copy(text);
  in_addr value{};
  if (::inet_pton(AF_INET, copy.c_str(), &value) != 1) return false;
  if (address) *address = ntohl(value.s_addr);
  return true;
}

std::string dottedText(std::uint32_t address) {
  return platform::formatNarrow("%u.%u.%u.%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                                (address >> 8) & 0xFF, address & 0xFF);
}

Expected<std::vector<std::uint32_t>> lookupIpv4(std::string_view host) {
  const std::string name(host);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answer = nullptr;
  const int result = ::getaddrinfo(name.c_str(), nullptr, &hints, &answer);
  if (result != 0) {
    switch (result) {
      case EAI_AGAIN:
        return fail(err::kWsaTryAgain);
      case EAI_FAIL:
        return fail(err::kWsaNoRecovery);
      default:
        return fail(err::kWsaHostNotFound);
    }
  }
  std::vector<std::uint32_t> addresses;
  for (const addrinfo* entry = answer; entry; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET) continue;
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    addresses.push_back(ntohl(ipv4->sin_addr.s_addr));
  }
  ::freeaddrinfo(answer);
  if (addresses.empty()) return fail(err::kWsaNoData);
  return addresses;
}

Expected<std::uint32_t> resolveIpv4(std::string_view host) {
  std::uint32_t address = 0;
  if (parseDottedIpv4(host, &address)) return address;
  auto addresses = lookupIpv4(host);
  if (!addresses) return fail(addresses.code());
  return addresses->front();
}

bool isUdp(std::string_view protocol) { return platform::equalsNoCase(protocol, "udp"); }

Expected<int> openSocket(std::string_view protocol) {
  const bool udp = isUdp(protocol);
  int number = udp ? IPPROTO_UDP : IPPROTO_TCP;
  const std::string name(protocol);
  protoent entry{};
  protoent* found = nullptr;
  char scratch[1024];
  if (::getprotobyname_r(name.c_str(), &entry, scratch, sizeof(scratch), &found) == 0 && found)
    number = found->p_proto;
  const int descriptor = ::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, number);
  if (descriptor < 0) return fail(lastSocketError());
  return descriptor;
}

DWORD closeWithLinger(int descriptor, int lingerSeconds) {
  const linger value{1, lingerSeconds};
  (void)::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &value, sizeof(value));
  if (::close(descriptor) < 0 && errno != EINTR) return lastSocketError();
  return err::kSuccess;
}

}  // namespace vg::nodelink::detail
