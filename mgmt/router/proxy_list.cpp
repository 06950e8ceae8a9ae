// The proxy list and proxy records.
#include "mgmt/router/proxy_list.h"

#include <algorithm>
#include <cctype>

#include "mgmt/cfgapi/khv_records_api.h"
#include "mgmt/router/host_string.h"
#include "mgmt/router/router_config.h"
#include "mgmt/router/router_logs.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "platform/os/resolver.h"

namespace vg::mgmt::router {

namespace {

constexpr std::size_t kMaxProxyInfo = 8192;
// The limit is tested before an address is added, so the text may pass it by one: at 991
// characters another '|' and a 15-character address still go in, giving 1007.
constexpr std::size_t kMaxHostsText = 992;
constexpr std::size_t kMaxCredential = 255;

// Type of a ProxyInfo record → kind character.
char kindOfType(unsigned type) {
  switch (type) {
    case 0: return '&';
    case 1: return '~';
    case 2: return '*';
    default: return 0;
  }
}

bool needsLookup(const std::string& host) {
  return std::any_of(host.begin(), host.end(), [](char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  });
}

// clear() by itself would set the length to 0 and leave the characters in the buffer, hence the
// overwrite first.
void wipe(std::string& text) {
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

// The caller passes its own __LINE__, so the log names the place that failed and not this helper.
int proxyError(int line) {
  const std::string text = "BQX_initRscMgnt: PROXY error, " + khvHere(__FILE__, line);
  BQX_writeInfoLog(text.c_str(), __FILE__, line);
  setInitialError(KHV_ERROR, text.c_str());
  return KHV_ERROR;
}

}  // namespace

// m_native points into the buffers of m_user and m_password, which is why a record can be neither
// copied nor moved.
ProxyRecord::ProxyRecord(std::int32_t kind, const std::string& host, std::uint32_t port,
                         std::string user, std::string password, bool withCredentials)
    : m_user(std::move(user)), m_password(std::move(password)) {
  m_native.kind = kind;
  // A longer host is cut; the last byte stays the 0 that m_native{} put there, so the text remains
  // terminated.
  host.copy(m_native.host, sizeof m_native.host - 1);
  m_native.port = port;
  // Without credentials the pointers stay null, which is what hasCredentials() tests; an empty
  // user name passed with credentials still counts as having them.
  if (withCredentials) {
    m_native.user = m_user.data();
    m_native.password = m_password.data();
  }
}

ProxyRecord::~ProxyRecord() {
  wipe(m_password);
  wipe(m_user);
}

// The new list is built aside without m_lock, so slow name lookups do not hold up
// transformProxyInfo, and a failed load returns before m_nodes is touched.
int ProxyList::BQX_switchProxy(ConfigSource& config) {
  std::vector<Node> fresh;
  const auto value = config.get("ProxyInfo");
  if (value && value->size() <= kMaxProxyInfo) {
    const int count = KHV_countProxyInfo(value->c_str());
    if (count < 0) return proxyError(__LINE__);
    const std::size_t size = value->size() + 1;
    std::string host(size, '\0'), user(size, '\0'), password(size, '\0');
    // Records are numbered from 1. As each goes to the front, records 1, 2, 3 end up as 3, 2, 1,
    // and the search in transformProxyInfo meets the last one first.
    for (int n = 1; n <= count; ++n) {
      unsigned short port = 0, type = 0;
      const int read = KHV_getProxyInfo(n, host.data(), &port, &type, user.data(), password.data(),
                                        value->c_str());
      Node node{host.c_str(), port, kindOfType(type), user.c_str(), password.c_str()};
      // The buffer is reused for the next record; it is cleared once the node has its copy and
      // before the checks, so the error returns leave no password in it.
      std::fill(password.begin(), password.end(), '\0');
      if (read != 0 || node.kind == 0) {
        wipe(node.password);
        for (Node& made : fresh) wipe(made.password);
        return proxyError(__LINE__);
      }
      if (needsLookup(node.hosts)) {
        // The lambda limits the lock to the lookup itself, since other lookups of the router wait
        // on the same mutex.
        const auto addresses = [&] {
          std::lock_guard guard(m_lookupLock);
          return m_resolver.lookup(node.hosts, 0);
        }();
        std::string joined;
        if (addresses) {
          for (const platform::SocketAddress& address : *addresses) {
            if (address.family() != platform::AddressFamily::Ipv4) continue;
            if (joined.size() >= kMaxHostsText) break;
            if (!joined.empty()) joined += '|';
            joined += address.host();
          }
        }
        // Covers both a failed lookup and a name that has no IPv4 address.
        if (joined.empty()) {
          recordFailure(KHV_ERR_NAME_RESOLVE_FAILED);
          for (Node& made : fresh) wipe(made.password);
          wipe(node.password);
          return proxyError(__LINE__);
        }
        node.hosts = std::move(joined);
      }
      // Each record goes in front of those read before it.
      fresh.insert(fresh.begin(), std::move(node));
    }
  }
  // The old nodes are moved out under the lock and wiped after it is released, which keeps the
  // locked part to one exchange.
  std::vector<Node> previous;
  {
    std::lock_guard guard(m_lock);
    previous = std::exchange(m_nodes, std::move(fresh));
  }
  for (Node& node : previous) wipe(node.password);
  return KHV_OK;
}

// Credentials are sought in the element first, then in the list. The record is reset at the start,
// so it is null after any error.
int ProxyList::transformProxyInfo(std::string_view element, std::unique_ptr<ProxyRecord>& record) {
  record.reset();
  ProxyParts parts;
  if (BQX_parseProxyHost(element, parts) != KHV_OK) return KHV_ERROR;
  const auto port = convertDecimal(parts.port);
  if (parts.host.empty() || !port || *port <= 0 || *port > 65535) return recordFailure(KHV_ERROR);
  // '*' and '~' give the same library kind, but the list search below compares the mark itself: a
  // '~' element does not take the credentials of a '*' node.
  const std::int32_t kind = parts.mark == '&' ? platform::nvsc::kNvscProxyHttpConnect
                            : (parts.mark == '*' || parts.mark == '~') ? platform::nvsc::kNvscProxySocks5
                                                                         : 0;
  if (kind == 0) return recordFailure(KHV_ERROR);
  const std::string host = parts.host.substr(0, 255);
  if (parts.credential) {
    // The element read as a one-entry proxy list: the configuration interface decodes it.
    const std::string list(element);
    const std::size_t size = list.size() + 1;
    std::string decodedHost(size, '\0'), user(size, '\0'), password(size, '\0');
    unsigned short decodedPort = 0;
    int decodedKind = 0;
    const int read = KHV_getProxyHost(1, decodedHost.data(), &decodedPort, &decodedKind, user.data(),
                                      password.data(), list.c_str());
    std::string userText = user.c_str(), passwordText = password.c_str();
    std::fill(password.begin(), password.end(), '\0');
    if (read != 0) return recordFailure(read);
    // Longer credentials are refused, not cut: 255 characters pass, 256 fail.
    if (userText.size() > kMaxCredential || passwordText.size() > kMaxCredential) {
      wipe(passwordText);
      return recordFailure(KHV_ERROR);
    }
    record = std::make_unique<ProxyRecord>(kind, host, static_cast<std::uint32_t>(*port),
                                           std::move(userText), std::move(passwordText), true);
    return KHV_OK;
  }
  // Held to the end of the function, because the search may reorder the nodes and then copies
  // credentials out of one.
  std::lock_guard guard(m_lock);
  for (auto node = m_nodes.begin(); node != m_nodes.end(); ++node) {
    if (node->port != *port || node->kind != parts.mark) continue;
    std::string_view hosts = node->hosts;
    bool named = false;
    while (!named) {
      const std::size_t bar = hosts.find('|');
      named = hosts.substr(0, bar) == host;
      if (bar == std::string_view::npos) break;
      hosts.remove_prefix(bar + 1);
    }
    if (!named) continue;
    // The others keep their order: A, B, C with C found becomes C, A, B. The iterator now stands
    // on B, so the credentials are read through front().
    std::rotate(m_nodes.begin(), node, node + 1);
    record = std::make_unique<ProxyRecord>(kind, host, static_cast<std::uint32_t>(*port),
                                           m_nodes.front().user, m_nodes.front().password, true);
    return KHV_OK;
  }
  record = std::make_unique<ProxyRecord>(kind, host, static_cast<std::uint32_t>(*port), "", "", false);
  return KHV_OK;
}

std::vector<ProxyList::Node> ProxyList::nodes() {
  std::lock_guard guard(m_lock);
  return m_nodes;
}

}  // namespace vg::mgmt::router
