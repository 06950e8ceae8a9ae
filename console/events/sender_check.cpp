// The pushed-event sender check.
#include "console/events/sender_check.h"

#include "console/channel/host_addresses.h"
#include "platform/os/system_info.h"

namespace vg::console {
namespace {

// Collects from three sources and may list an address twice; the caller puts them into a set. If
// the interface list cannot be had, the loopback address and the name's addresses still count.
std::vector<std::string> thisHostAddresses() {
  std::vector<std::string> found{"127.0.0.1"};
  if (auto interfaces = platform::localIpv4Addresses()) {
    for (const auto& bytes : *interfaces)
      found.push_back(std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
                      std::to_string(bytes[2]) + "." + std::to_string(bytes[3]));
  }
  const std::string name = localHostName();
  if (!name.empty()) {
    for (auto& address : hostAddresses(name)) found.push_back(std::move(address));
  }
  return found;
}

// Matches the whole 127.x.x.x range, not just 127.0.0.1.
bool isLoopback(std::string_view address) {
  return address.substr(0, 4) == "127.";
}

}  // namespace

SenderCheck::SenderCheck() : SenderCheck(Resolve(), LocalAddresses()) {}

SenderCheck::SenderCheck(Resolve resolve, LocalAddresses localAddresses)
    : m_resolve(resolve ? std::move(resolve) : Resolve(hostAddresses)),
      m_localAddresses(localAddresses ? std::move(localAddresses)
                                      : LocalAddresses(thisHostAddresses)) {}

// The lock is held during the lookups too, so concurrent callers wait for one resolution instead
// of each starting their own.
bool SenderCheck::allows(std::string_view peer, const std::string& serverAddress) {
  if (peer.empty()) return false;
  std::lock_guard lock(m_mutex);
  // m_cached tells a first call apart from a cached empty server address, which would otherwise
  // compare equal.
  if (!m_cached || m_cachedServer != serverAddress) {
    m_cached = true;
    m_allowed.clear();
    m_cachedServer = serverAddress;
    const auto server = m_resolve(serverAddress);
    m_allowed.insert(server.begin(), server.end());
    const auto local = m_localAddresses();
    bool serverIsLocal = false;
    for (const auto& address : server) {
      if (isLoopback(address)) serverIsLocal = true;
      for (const auto& own : local)
        if (own == address) serverIsLocal = true;
    }
    if (serverIsLocal) m_allowed.insert(local.begin(), local.end());
  }
  // The set's transparent comparator finds a string_view without building a string.
  return m_allowed.find(peer) != m_allowed.end();
}

}  // namespace vg::console
