// The value formats of KHV.cfg keys: host and proxy lists, HostID and route texts, ProxyInfo,
// key and product records, private-key and pair entries. Pure text operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vg::mgmt::cfg {

// The kind characters that end proxy entries: '&' 0, '~' 1, '*' 2.
inline constexpr std::string_view kKindCharacters = "&~*";
inline constexpr std::string_view kFieldSeparator = ";OV;";
inline constexpr int kNoKind = 999;

// ---- "|" lists: entries found whole, never as a part of another entry --------------------------
int addHost(std::string& list, std::string_view host, std::uint16_t port);
int removeHost(std::string& list, std::string_view host, std::uint16_t port);
int countHosts(std::string_view list);
int getHost(std::string_view list, int n, std::string& host, std::uint16_t& port);

struct Credentials {
  std::string_view id;
  std::string_view password;
};
int addProxyHost(std::string& list, std::string_view host, std::uint16_t port, int kind,
                 std::optional<Credentials> credentials);
int removeProxyHost(std::string& list, std::string_view host, std::uint16_t port);
struct ProxyHost {
  std::string host;
  std::uint16_t port = 0;
  int kind = kNoKind;
  std::string id;
  std::string password;
};
int getProxyHost(std::string_view list, int n, ProxyHost& proxy);

// ---- HostID and route texts --------------------------------------------------------------------
struct HostIdParts {
  std::optional<std::string> relay;
  std::optional<std::string> proxyList;
  std::optional<std::string> hostList;
};
std::string makeHostId(std::string_view relay, std::string_view proxyList,
                       std::string_view hostList);
HostIdParts parseHostId(std::string_view text);
// kFailure when text is left after the proxy list without a '>'.
int parseOutboundPath(std::string_view text, HostIdParts& parts);

// ---- Tab record lists --------------------------------------------------------------------------
int addProxyInfo(std::string& list, std::string_view host, std::uint16_t port, unsigned type,
                 std::string_view id, std::string_view password);
int removeProxyInfo(std::string& list, std::string_view host, std::uint16_t port);
int countRecords(std::string_view list);
struct ProxyInfo {
  std::string host;
  std::uint16_t port = 0;
  std::uint16_t type = 0;
  std::string id;
  std::string password;
};
int getProxyInfo(std::string_view list, int n, ProxyInfo& info);
int findProxyInfo(std::string_view list, std::string_view host, std::uint16_t port,
                  ProxyInfo& info);

// A key list is empty or a series of tab, name, ";OV;", host, ";OV;", key (all non-empty).
bool isValidKeyList(std::string_view list);
int addKeyRecord(std::string& list, std::string_view name, std::string_view host,
                 std::string_view key);
int removeKeyRecord(std::string& list, std::string_view name, std::string_view host);
struct KeyRecord {
  std::string name;
  std::string host;
  std::string key;
};
int getKeyRecord(std::string_view list, int n, KeyRecord& record);
// Puts the record first and keeps the others (without the same name and host), as long as the
// whole fits into `capacity` bytes with its terminator. kBufferTooSmall with `needed` set; else
// 0, or kKeyListTooLong when longer than 1024 characters (the list is replaced either way).
int mergeKeyRecord(std::string& list, std::string_view name, std::string_view host,
                   std::string_view key, std::size_t capacity, std::size_t& needed);

int addProductRecord(std::string& list, std::string_view product, std::string_view second,
                     std::string_view third);
int removeProductRecord(std::string& list, std::string_view product);
struct ProductRecord {
  std::string product;
  std::string second;
  std::string third;
};
int getProductRecord(std::string_view list, int n, ProductRecord& record);
int findProductRecord(std::string_view list, std::string_view product, ProductRecord& record);

// ---- Private-key and pair entries --------------------------------------------------------------
int makePrivateKeyEntry(std::string_view name, std::string_view secret, std::string& out);
// name gets the text before ";OV;" (all of it when there is none) even when deciphering fails.
int parsePrivateKeyEntry(std::string_view text, std::string& name, std::string& secret);
int parsePairEntry(std::string_view text, std::string& first, std::string& second);

}  // namespace vg::mgmt::cfg
