// Host names and IPv4 addresses through the process's name lookup.
#include "common/gdcommon/detail/name_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/error.h"
#include "platform/system_info.h"
#include "platform/text.h"

namespace vg::common::detail {

namespace {

DWORD fromGai(int result) {
  switch (result) {
    case EAI_AGAIN: return err::kWsaTryAgain;
    case EAI_FAIL: return err::kWsaNoRecovery;
    case EAI_NODATA:
    case EAI_ADDRFAMILY: return err::kWsaNoData;
    default: return err::kWsaHostNotFound;
  }
}

}  // namespace

std::optional<std::array<BYTE, 4>> parseDottedIpv4(std::string_view text) {
  std::array<BYTE, 4> bytes{};
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    unsigned value = 0;
    std::size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || value > 255) return std::nullopt;
    bytes[static_cast<std::size_t>(part)] = static_cast<BYTE>(value);
  }
  if (at != text.size()) return std::nullopt;
  return bytes;
}

std::string dottedText(const std::array<BYTE, 4>& address) {
  return platform::formatNarrow("%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
}

Expected<std::array<BYTE, 4>> firstAddressOf(std::string_view host) {
  if (host.empty() || host.find('\0') != std::string_view::npos) return fail(err::kWsaHostNotFound);
  if (const auto self = platform::computerName(); self && platform::equalsNoCase(host, *self)) {
    const auto local = platform::localIpv4Addresses();
    if (local && !local->empty()) return local->front();
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string name(host);
  const int result = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
  if (result != 0) return fail(fromGai(result));
  std::array<BYTE, 4> bytes{};
  bool found = false;
  for (const addrinfo* entry = list; entry != nullptr && !found; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET) continue;
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr, 4);
    found = true;
  }
  ::freeaddrinfo(list);
  if (!found) return fail(err::kWsaNoData);
  return bytes;
}

Expected<std::string> hostNameOf(const std::array<BYTE, 4>& address) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  std::memcpy(&in.sin_addr.s_addr, address.data(), 4);
  char host[NI_MAXHOST] = {};
  const int result = ::getnameinfo(reinterpret_cast<const sockaddr*>(&in), sizeof(in), host, sizeof(host),
                                   nullptr, 0, NI_NAMEREQD);
  if (result != 0) return fail(fromGai(result));
  return std::string(host);
}

DWORD convertIpAndName(std::string& result, std::string_view name) {
  result.clear();
  if (const auto address = parseDottedIpv4(name)) {
    auto host = hostNameOf(*address);
    if (!host) return host.code();
    result = host->substr(0, host->find('.'));
    return err::kSuccess;
  }
  const auto address = firstAddressOf(name);
  if (!address) return address.code();
  result = dottedText(*address);
  return err::kSuccess;
}

}  // namespace vg::common::detail
