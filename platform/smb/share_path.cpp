// Share paths and their URL form.
#include "platform/smb/share_path.h"

#include "platform/core/text.h"
#include "platform/os/paths.h"

namespace vg::platform::shares {
namespace {

bool separator(char16_t c) {
  return c == u'\\' || c == u'/';
}

// Characters a URL path segment may hold as they are (RFC 3986 unreserved, plus a few
// sub-delimiters that the library's URL reader leaves alone).
bool plainUrlByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '$' || c == '!' || c == '\'' || c == '(' ||
         c == ')' || c == '+' || c == ',' || c == '=' || c == '&';
}

// Works on the UTF-8 bytes, so one character may become several escapes: "é" is C3 A9 and gives
// "%C3%A9". A "/" inside the text is escaped too, so the caller adds the URL's separators itself.
void appendEncoded(std::string& url, std::u16string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : toUtf8(text)) {
    // Where char is signed, a byte above 0x7F would be negative and index outside kHex below.
    const auto byte = static_cast<unsigned char>(c);
    if (plainUrlByte(byte)) {
      url += c;
    } else {
      url += '%';
      url += kHex[byte >> 4];
      url += kHex[byte & 0xF];
    }
  }
}

std::optional<std::string> decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: in "%4" i + 2 equals the size and the text is refused,
    // while "%41" passes and gives "A".
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexDigitValue(static_cast<unsigned char>(text[i + 1]));
    const int low = hexDigitValue(static_cast<unsigned char>(text[i + 2]));
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace

bool isSharePath(std::u16string_view path) {
  return isUncPath(path);
}

std::u16string SharePath::root() const {
  return u"\\\\" + server + u"\\" + share;
}

std::u16string SharePath::unc() const {
  return rest.empty() ? root() : root() + u"\\" + rest;
}

std::optional<SharePath> parseSharePath(std::u16string_view path) {
  if (!isSharePath(path)) return std::nullopt;
  path.remove_prefix(2);
  SharePath parts;
  std::size_t at = 0;
  while (at < path.size() && !separator(path[at])) ++at;
  parts.server = std::u16string(path.substr(0, at));
  while (at < path.size() && separator(path[at])) ++at;
  const std::size_t shareStart = at;
  while (at < path.size() && !separator(path[at])) ++at;
  parts.share = std::u16string(path.substr(shareStart, at - shareStart));
  if (parts.server.empty() || parts.share.empty()) return std::nullopt;
  // The rest with one "\" between its names: doubled and trailing separators add nothing.
  while (at < path.size()) {
    while (at < path.size() && separator(path[at])) ++at;
    const std::size_t start = at;
    while (at < path.size() && !separator(path[at])) ++at;
    // Only separators were left, as at the end of "\\srv\data\a\", so no empty name is appended.
    if (at == start) break;
    if (!parts.rest.empty()) parts.rest += u'\\';
    parts.rest += path.substr(start, at - start);
  }
  return parts;
}

bool isNetbiosServerName(std::u16string_view server) {
  return !server.empty() && server.size() <= kMaxNetbiosServerChars && server[0] != u'\\';
}

std::optional<std::string> toSmbUrl(std::u16string_view path) {
  const auto parts = parseSharePath(path);
  if (!parts) return std::nullopt;
  std::string url = "smb://";
  appendEncoded(url, parts->server);
  url += '/';
  appendEncoded(url, parts->share);
  std::u16string_view rest = parts->rest;
  while (!rest.empty()) {
    const std::size_t end = rest.find(u'\\');
    url += '/';
    appendEncoded(url, rest.substr(0, end));
    rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 1);
  }
  return url;
}

std::optional<std::u16string> fromSmbUrl(std::string_view url) {
  constexpr std::string_view kScheme = "smb://";
  if (url.size() < kScheme.size() || !equalsNoCase(url.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  url.remove_prefix(kScheme.size());
  // One backslash only: each name brings its own in front, so "srv" and "data" give "\\srv\data".
  std::u16string unc = u"\\";
  while (!url.empty()) {
    const std::size_t end = url.find('/');
    const auto name = decoded(url.substr(0, end));
    // A decoded separator would split one URL name into two path names: "a%2Fb" would become a
    // folder "a" with an entry "b".
    if (!name || name->find('/') != std::string::npos || name->find('\\') != std::string::npos) {
      return std::nullopt;
    }
    if (!name->empty()) unc += u"\\" + toUtf16(*name);
    url = end == std::string_view::npos ? std::string_view() : url.substr(end + 1);
  }
  if (!parseSharePath(unc)) return std::nullopt;
  return unc;
}

}  // namespace vg::platform::shares
