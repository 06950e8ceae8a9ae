// The router's proxy list and the proxy records the secure-socket library connects through.
//
// The list comes from the KHV.cfg key "ProxyInfo" (records of host, port, type and credentials;
// type 0 is the kind '&', 1 '~', 2 '*'), is loaded at the transport's start and on a reload of
// that key, and is replaced whole; a load that fails on a record keeps the previous list. A proxy
// configured by name is kept as the name's IPv4 addresses joined by '|'. Lookups move the node
// they find to the front (most recently used first).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nvsc/nvsc.h"

namespace vg::platform {
class Resolver;
}

namespace vg::mgmt::router {

class ConfigSource;

// A proxy record: the library's NVSC_ProxyInfo with the user name and password it owns (wiped
// when the record goes).
class ProxyRecord {
 public:
  ProxyRecord(std::int32_t kind, const std::string& host, std::uint32_t port, std::string user,
              std::string password, bool withCredentials);
  ~ProxyRecord();
  ProxyRecord(const ProxyRecord&) = delete;
  ProxyRecord& operator=(const ProxyRecord&) = delete;

  const platform::nvsc::NVSC_ProxyInfo* native() const { return &m_native; }
  bool hasCredentials() const { return m_native.user != nullptr; }
  const std::string& user() const { return m_user; }
  const std::string& password() const { return m_password; }

 private:
  platform::nvsc::NVSC_ProxyInfo m_native{};
  std::string m_user;
  std::string m_password;
};

class ProxyList {
 public:
  struct Node {
    std::string hosts;  // the proxy's addresses joined by '|', or its configured text
    std::uint16_t port = 0;
    char kind = 0;  // '&', '~' or '*'
    std::string user;
    std::string password;
  };

  ProxyList(platform::Resolver& resolver, std::mutex& lookupLock)
      : m_resolver(resolver), m_lookupLock(lookupLock) {}

  // Loads "ProxyInfo" and puts the new list in place: 0, or -1 with the previous list kept (a
  // malformed value, a record of an unknown type, a name that does not resolve). A missing or
  // empty value gives an empty list.
  int BQX_switchProxy(ConfigSource& config);

  // The record for a proxy element "host:port[#credential]kind" of a hop: the element's own
  // credentials, else those of the first list node of the same port, kind and one of its hosts
  // (moved to the front), else none. 0; -1 for a missing host or port, a port not above 0 or
  // another kind; the configuration interface's error for a credential it cannot read.
  int transformProxyInfo(std::string_view element, std::unique_ptr<ProxyRecord>& record);

  // A copy of the list, most recently used first.
  std::vector<Node> nodes();

 private:
  platform::Resolver& m_resolver;
  std::mutex& m_lookupLock;  // around every system name lookup of this router
  std::mutex m_lock;         // the proxy-list mutex
  std::vector<Node> m_nodes;
};

}  // namespace vg::mgmt::router
