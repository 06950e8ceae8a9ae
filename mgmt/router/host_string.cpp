// Host-string validation and splitting.
#include "mgmt/router/host_string.h"

#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"

namespace vg::mgmt::router {

namespace {

// Checks and splits host strings by working down the grammar one separator at a time: '>' between
// hops, the last mark between proxies and hosts, '|' between alternates, then ':' and '#'. The
// validators return a plain bool and share allElements for the lists. The parse functions check
// only what they need to cut the text, so a successful split does not mean that the pieces are
// valid. No function keeps state between calls.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Every element between `separator`s passes `valid`; an empty element does not.
template <typename Valid>
bool allElements(std::string_view list, char separator, Valid valid) {
  // An empty list, a leading or trailing separator and two separators in a row all give an empty
  // element and fail. "a:1|" yields "a:1" and then "".
  for (;;) {
    const std::size_t at = list.find(separator);
    const std::string_view element = list.substr(0, at);
    if (element.empty() || !valid(element)) return false;
    if (at == std::string_view::npos) return true;
    list.remove_prefix(at + 1);
  }
}

std::size_t lastMarkAfterFirst(std::string_view text) {
  // The loop ends before index 0, because a mark there has no proxy text in front of it. Texts of
  // zero or one character skip the loop and give npos.
  for (std::size_t i = text.size(); i-- > 1;) {
    if (isMark(text[i])) return i;
  }
  return std::string_view::npos;
}

}  // namespace

bool isMark(char c) { return c == '&' || c == '*' || c == '~'; }

bool BQX_isValidHostID(std::string_view text) {
  return allElements(text, '>', [](std::string_view hop) { return BQX_isValidCompoundHost(hop); });
}

bool BQX_isValidCompoundHost(std::string_view hop) {
  std::optional<std::string> proxyList;
  std::string hostList;
  // Tested before the split, since BQX_parseCompoundHost would record a failure for an empty hop
  // and validation should leave the error stack alone. With that case gone, the call below returns
  // KHV_OK, so its result is not read.
  if (hop.empty()) return false;
  BQX_parseCompoundHost(hop, proxyList, hostList);
  return !hostList.empty() && BQX_isValidHostList(hostList) &&
         (!proxyList || BQX_isValidProxyList(*proxyList));
}

bool BQX_isValidHostList(std::string_view list) {
  return allElements(list, '|', [](std::string_view element) { return BQX_isValidHostPort(element); });
}

bool BQX_isValidProxyList(std::string_view list) {
  return allElements(list, '|', [](std::string_view element) { return BQX_isValidProxy(element); });
}

bool BQX_isValidHostPort(std::string_view alternate) {
  const std::size_t colon = alternate.find(':');
  if (colon == std::string_view::npos) return false;
  // The cut is at the first colon, so a second one lands in the port text and fails the digit
  // test.
  return BQX_isValidHost(alternate.substr(0, colon)) && BQX_isPortText(alternate.substr(colon + 1));
}

bool BQX_isValidProxy(std::string_view proxy) {
  const std::size_t colon = proxy.find(':');
  if (colon == std::string_view::npos || proxy.empty() || !isMark(proxy.back())) return false;
  // The length drops the host, the colon and the closing mark. "p:80#af&" has 8 characters with
  // the colon at 1, which leaves 5: "80#af". A text with a colon that ends in a mark has at least
  // one character after the colon, so the subtraction cannot wrap.
  const std::string_view afterColon = proxy.substr(colon + 1, proxy.size() - colon - 2);
  const std::size_t hash = afterColon.find('#');
  const std::string_view port = afterColon.substr(0, hash);
  if (hash != std::string_view::npos) {
    const std::string_view credential = afterColon.substr(hash + 1);
    // The empty test is needed because BQX_isHexText accepts an empty text, which would let
    // "p:80#&" pass.
    if (credential.empty() || !BQX_isHexText(credential)) return false;
  }
  return BQX_isValidHost(proxy.substr(0, colon)) && BQX_isPortText(port);
}

bool BQX_isValidHost(std::string_view text) {
  return BQX_isIPv4Address(text) || BQX_isDomainName(text);
}

bool BQX_isIPv4Address(std::string_view text) {
  if (text.empty() || text.back() == '.') return false;
  for (const char c : text) {
    if (!isDigit(c) && c != '.') return false;
  }
  int parts = 0;
  for (;;) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty()) break;
    unsigned value = 0;
    for (const char c : part) {
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Tested after each digit, so value never exceeds 2559 and a long run of digits cannot
      // overflow it.
      if (value > 255) return false;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts == 4;
}

bool BQX_isDomainName(std::string_view text) {
  if (text.empty() || text.back() == '.') return false;
  return allElements(text, '.', [](std::string_view label) {
    for (const char c : label) {
      if (!isLetter(c) && !isDigit(c) && c != '-' && c != '_') return false;
    }
    return true;
  });
}

bool BQX_isPortText(std::string_view text) {
  // Without this test the loop would accept an empty port, as in "host:".
  if (text.empty()) return false;
  for (const char c : text) {
    if (!isDigit(c)) return false;
  }
  return true;
}

bool BQX_isHexText(std::string_view text) {
  for (const char c : text) {
    if (!isHexDigit(c)) return false;
  }
  return true;
}

// Repeated calls walk a route from its first hop: "a:1>b:2>c:3" gives "a:1" and the rest
// "b:2>c:3". The text must not be a view into first or rest, because both are written before the
// text has been read to its end; a caller that loops needs a separate copy of the rest. A trailing
// '>' gives a rest that is present but empty.
int BQX_parseHop(std::string_view text, std::string& first, std::optional<std::string>& rest) {
  const std::size_t at = text.find('>');
  first = text.substr(0, at);
  rest.reset();
  if (at != std::string_view::npos) rest = std::string(text.substr(at + 1));
  return KHV_OK;
}

int BQX_parseCompoundHost(std::string_view hop, std::optional<std::string>& proxyList,
                          std::string& hostList) {
  proxyList.reset();
  hostList.clear();
  if (hop.empty()) return recordFailure(KHV_ERROR);
  // The last mark is used because a proxy list may hold several. "p:1&|q:2~h:3" splits into
  // "p:1&|q:2~" and "h:3", with the mark kept on the proxy side so that each proxy still ends in
  // its own.
  const std::size_t mark = lastMarkAfterFirst(hop);
  if (mark == std::string_view::npos) {
    hostList = hop;
    return KHV_OK;
  }
  proxyList = std::string(hop.substr(0, mark + 1));
  hostList = hop.substr(mark + 1);
  return KHV_OK;
}

// Works like BQX_parseHop with '|' as the separator, including the rule that the list must not
// view either output.
int BQX_parseAltHost(std::string_view list, std::string& first, std::optional<std::string>& rest) {
  const std::size_t at = list.find('|');
  first = list.substr(0, at);
  rest.reset();
  if (at != std::string_view::npos) rest = std::string(list.substr(at + 1));
  return KHV_OK;
}

int BQX_parseHostPort(std::string_view alternate, std::string& host, std::string& port) {
  host.clear();
  port.clear();
  const std::size_t colon = alternate.find(':');
  if (colon == std::string_view::npos) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  if (colon + 1 == alternate.size()) return recordFailure(KHV_ERROR);
  // The host is not checked, so ":80" succeeds with an empty host. The outputs are filled only
  // after both tests, which leaves them empty on failure.
  host = alternate.substr(0, colon);
  port = alternate.substr(colon + 1);
  return KHV_OK;
}

int BQX_parseProxyHost(std::string_view proxy, ProxyParts& parts) {
  parts = ProxyParts{};
  const std::size_t colon = proxy.find(':');
  // The colon test comes first and shields back(), which needs a text that is not empty.
  if (colon == std::string_view::npos || !isMark(proxy.back()))
    return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  const std::string_view afterColon = proxy.substr(colon + 1, proxy.size() - colon - 2);
  const std::size_t hash = afterColon.find('#');
  const std::string_view port = afterColon.substr(0, hash);
  if (hash != std::string_view::npos) {
    const std::string_view credential = afterColon.substr(hash + 1);
    if (credential.empty()) return recordFailure(KHV_ERROR);
    parts.credential = std::string(credential);
  }
  if (port.empty()) {
    // The credential may already be set here, so the parts are cleared again and a failure leaves
    // nothing half filled.
    parts = ProxyParts{};
    return recordFailure(KHV_ERROR);
  }
  parts.host = proxy.substr(0, colon);
  parts.port = port;
  parts.mark = proxy.back();
  return KHV_OK;
}

int BQX_splitRoute(std::string_view route, std::optional<std::string>& primary,
                   std::string& fallback) {
  const std::size_t plus = route.find('+');
  primary.reset();
  if (plus == std::string_view::npos) {
    // A route without '+' has no primary and goes whole into the fallback, so a caller can use the
    // fallback in both cases.
    fallback = route;
    return KHV_OK;
  }
  primary = std::string(route.substr(0, plus));
  fallback = route.substr(plus + 1);
  return KHV_OK;
}

// A final '>' makes the text after the last mark the relay hop: "p:1&r:2>" gives the proxy list
// "p:1&" and the relay hop "r:2". Without it the whole text is a proxy list and must end in a
// mark. An empty text is valid and gives neither.
int BQX_parseOutboundPath(std::string_view text, std::optional<std::string>& proxyList,
                          std::optional<std::string>& relayHop) {
  proxyList.reset();
  relayHop.reset();
  if (text.empty()) return KHV_OK;
  if (text.back() == '>') {
    const std::string_view body = text.substr(0, text.size() - 1);
    const std::size_t mark = lastMarkAfterFirst(body);
    if (mark != std::string_view::npos) {
      proxyList = std::string(body.substr(0, mark + 1));
      relayHop = std::string(body.substr(mark + 1));
    } else {
      relayHop = std::string(body);
    }
    return KHV_OK;
  }
  if (!isMark(text.back())) return recordFailure(KHV_ERROR);
  // A lone mark names no proxy, so it succeeds with both outputs absent.
  if (text.size() > 1) proxyList = std::string(text);
  return KHV_OK;
}

int BQX_replaceText(std::string& text, std::string_view old, std::string_view replacement) {
  // An empty old text is found at position 0, so the replacement is then put in front.
  const std::size_t at = text.find(old);
  if (at == std::string::npos) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  text.replace(at, old.size(), replacement);
  return KHV_OK;
}

}  // namespace vg::mgmt::router
