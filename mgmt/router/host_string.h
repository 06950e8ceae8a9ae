// Host ids, hops, host and proxy lists, routes and outbound paths: validation and splitting.
//
// Grammar (no blanks): host id = hop { '>' hop }; hop = [proxy list] host list; host list =
// alternate { '|' alternate }; alternate = host ':' port; proxy list = proxy { '|' proxy }, ending
// with the hop's last mark; proxy = host ':' port ['#' hex credential] mark; mark = '&' '*' '~';
// host = IPv4 address or domain name. A route is a hop, or primary '+' fallback.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vg::mgmt::router {

// ---- Validation (true = valid) ------------------------------------------------------------------
bool BQX_isValidHostID(std::string_view text);
bool BQX_isValidCompoundHost(std::string_view hop);
bool BQX_isValidHostList(std::string_view list);
bool BQX_isValidProxyList(std::string_view list);
bool BQX_isValidHostPort(std::string_view alternate);
bool BQX_isValidProxy(std::string_view proxy);
bool BQX_isValidHost(std::string_view text);
bool BQX_isIPv4Address(std::string_view text);
bool BQX_isDomainName(std::string_view text);
bool BQX_isPortText(std::string_view text);
bool BQX_isHexText(std::string_view text);  // the empty text counts as hex
bool isMark(char c);

// ---- Splitting: 0, or KHV_ERR_ILLEGAL_PARAM (-101) / KHV_ERR (-1), recorded on the thread's
// error stack. Outputs are cleared first. --------------------------------------------------------

// The text before the first '>', and the rest after it (none without '>').
int BQX_parseHop(std::string_view text, std::string& first, std::optional<std::string>& rest);
// Split after the last mark that is not the first character: proxy list (none without such a
// mark) and host list (empty when the hop ends with the mark). An empty hop: -1.
int BQX_parseCompoundHost(std::string_view hop, std::optional<std::string>& proxyList,
                          std::string& hostList);
// The text before the first '|', and the rest after it (none without '|').
int BQX_parseAltHost(std::string_view list, std::string& first, std::optional<std::string>& rest);
// Split at the first ':': no ':' -101, an empty port -1.
int BQX_parseHostPort(std::string_view alternate, std::string& host, std::string& port);
struct ProxyParts {
  std::string host;
  std::string port;
  std::optional<std::string> credential;
  char mark = 0;
};
// Needs a ':' and a mark at the end (-101); an empty credential or port: -1.
int BQX_parseProxyHost(std::string_view proxy, ProxyParts& parts);
// Split at the first '+': primary (none without '+') and fallback.
int BQX_splitRoute(std::string_view route, std::optional<std::string>& primary,
                   std::string& fallback);
// An optional proxy list and an optional relay hop ending in '>'; a text that ends neither in
// '>' nor in a mark: -1.
int BQX_parseOutboundPath(std::string_view text, std::optional<std::string>& proxyList,
                          std::optional<std::string>& relayHop);
// Replaces the first occurrence of `old` by `replacement`: -101 when `old` is not there.
int BQX_replaceText(std::string& text, std::string_view old, std::string_view replacement);

}  // namespace vg::mgmt::router
