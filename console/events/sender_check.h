// Who may push events to the console: only the current information server.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vg::console {

// Decides whether a pushed package came from the information server the console works with.
// Allowed are the addresses the server's address text resolves to; when the server runs on
// this host (one of them is a loopback address or one of this host's), also this host's own
// addresses, since a local server reaches the console from any of them. Resolutions are cached
// per server address text. Thread-safe.
class SenderCheck {
 public:
  using Resolve = std::function<std::vector<std::string>(const std::string& host)>;
  using LocalAddresses = std::function<std::vector<std::string>()>;

  // Defaults (also for empty functions): the node link's address lookup; this host's interface
  // addresses, 127.0.0.1 and the addresses of this host's name.
  SenderCheck();
  SenderCheck(Resolve resolve, LocalAddresses localAddresses);
  SenderCheck(const SenderCheck&) = delete;
  SenderCheck& operator=(const SenderCheck&) = delete;

  // peer: the dotted IPv4 address the listener saw ("" when unknown: refused).
  bool allows(std::string_view peer, const std::string& serverAddress);

 private:
  Resolve m_resolve;
  LocalAddresses m_localAddresses;
  std::mutex m_mutex;
  bool m_cached = false;
  std::string m_cachedServer;
  std::set<std::string, std::less<>> m_allowed;
};

}  // namespace vg::console
