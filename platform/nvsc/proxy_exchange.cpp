// The proxy requests and reply readers.
#include "platform/nvsc/proxy_exchange.h"

#include <arpa/inet.h>

#include <charconv>

namespace vg::platform::nvsc {
namespace {

// Builds the bytes a client sends to an HTTP CONNECT or SOCKS5 proxy and judges the replies, doing
// no socket work and keeping no state between calls. For HTTP, the request goes out, the header is
// gathered until complete, and then its status is read. For SOCKS5, the order is greeting, chosen
// method, credentials if the password method was chosen, then the connect request and its reply.
constexpr unsigned char kSocksVersion = 5;
constexpr unsigned char kMethodNone = 0;
constexpr unsigned char kMethodPassword = 2;
constexpr unsigned char kPasswordVersion = 1;

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned value = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
    // Three bytes give four 6-bit digits, highest first: "bob" becomes "Ym9i".
    for (int shift = 18; shift >= 0; shift -= 6) text += kDigits[(value >> shift) & 63];
  }
  const std::size_t left = bytes.size() - i;
  // One or two leftover bytes are filled up with zero bits and "=": "b" gives "Yg==", "bo" gives
  // "Ym8=".
  if (left != 0) {
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    if (left == 2) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    text += kDigits[(value >> 18) & 63];
    text += kDigits[(value >> 12) & 63];
    text += left == 2 ? kDigits[(value >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

}  // namespace

bool isProxyTargetHost(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  for (const char c : host) {
    // A blank, CR or LF would split the CONNECT line. Where char is signed, bytes from 0x80 up are
    // negative and refused too.
    if (c <= ' ' || c == 0x7F) return false;
  }
  return true;
}

std::string httpConnectRequest(std::string_view host, std::uint16_t port,
                               const std::optional<std::string_view>& user,
                               const std::optional<std::string_view>& password) {
  const std::string target = std::string(host) + ":" + std::to_string(port);
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (user) {
    std::string pair = std::string(*user) + ":" + std::string(password.value_or(""));
    request += "Proxy-Authorization: Basic " + base64(pair) + "\r\n";
    pair.assign(pair.size(), '\0');
  }
  request += "\r\n";
  return request;
}

// Looks at the tail only, so ask after each byte added: with bytes behind the blank line in the
// buffer, the answer is false.
bool httpReplyComplete(std::string_view header) {
  return header.ends_with("\r\n\r\n") || header.ends_with("\n\n");
}

std::optional<int> httpReplyStatus(std::string_view header) {
  // "HTTP/1.x NNN" at the start of the first line.
  if (header.size() < 12 || !header.starts_with("HTTP/1.") || header[8] != ' ') return std::nullopt;
  if (header[7] != '0' && header[7] != '1') return std::nullopt;
  int status = 0;
  const char* digits = header.data() + 9;
  const auto [end, error] = std::from_chars(digits, digits + 3, status);
  if (error != std::errc() || end != digits + 3) return std::nullopt;
  // A fourth digit is refused, so "2000" is not read as 200.
  if (header.size() > 12 && header[12] != ' ' && header[12] != '\r' && header[12] != '\n')
    return std::nullopt;
  // from_chars accepts a minus sign, so "-12" passes as three characters and is turned down here,
  // as is "099".
  if (status < 100) return std::nullopt;
  return status;
}

std::vector<unsigned char> socks5Greeting(bool withCredentials) {
  if (withCredentials) return {kSocksVersion, 1, kMethodPassword};
  return {kSocksVersion, 1, kMethodNone};
}

std::optional<unsigned char> socks5ChosenMethod(std::span<const unsigned char> reply,
                                                bool withCredentials) {
  if (reply.size() != 2 || reply[0] != kSocksVersion) return std::nullopt;
  const unsigned char offered = withCredentials ? kMethodPassword : kMethodNone;
  // The greeting offers a single method, so with credentials given, a server that answers 0 is
  // refused too.
  if (reply[1] != offered) return std::nullopt;
  return reply[1];
}

std::optional<std::vector<unsigned char>> socks5Credentials(std::string_view user,
                                                            std::string_view password) {
  // Each length travels in one byte: "bob" and "pw" become 1, 3, the name, 2, the password, 8
  // bytes in all.
  if (user.size() > 255 || password.size() > 255) return std::nullopt;
  std::vector<unsigned char> request{kPasswordVersion, static_cast<unsigned char>(user.size())};
  request.insert(request.end(), user.begin(), user.end());
  request.push_back(static_cast<unsigned char>(password.size()));
  request.insert(request.end(), password.begin(), password.end());
  return request;
}

bool socks5CredentialsAccepted(std::span<const unsigned char> reply) {
  return reply.size() == 2 && reply[0] == kPasswordVersion && reply[1] == 0;
}

std::vector<unsigned char> socks5ConnectRequest(std::string_view host, std::uint16_t port) {
  std::vector<unsigned char> request{kSocksVersion, 1, 0};
  in_addr numeric{};
  const std::string text(host);
  // inet_pton needs a terminated string, hence the copy, and writes network order, so the four
  // bytes go out as they lie.
  if (::inet_pton(AF_INET, text.c_str(), &numeric) == 1) {
    request.push_back(1);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&numeric.s_addr);
    request.insert(request.end(), bytes, bytes + 4);
  } else {
    request.push_back(3);
    // The caller must keep the host to 255 bytes, the limit isProxyTargetHost checks, to fit this
    // one byte.
    request.push_back(static_cast<unsigned char>(host.size()));
    request.insert(request.end(), host.begin(), host.end());
  }
  // High byte first: port 8080 goes out as 31, 144.
  request.push_back(static_cast<unsigned char>(port >> 8));
  request.push_back(static_cast<unsigned char>(port));
  return request;
}

// The fifth byte is the first address byte or a name's length, so five bytes settle the rest. Two
// port bytes end the reply: a 9-character name leaves 11 bytes, IPv4 leaves 5.
std::optional<std::size_t> socks5ConnectReplyRest(std::span<const unsigned char> first5) {
  if (first5.size() != 5 || first5[0] != kSocksVersion || first5[1] != 0 || first5[2] != 0)
    return std::nullopt;
  switch (first5[3]) {
    case 1:
      return 3 + 2;  // IPv4: 4 address bytes, the first already read
    case 3:
      return std::size_t{first5[4]} + 2;  // a name: its length byte read
    case 4:
      return 15 + 2;  // IPv6
    default:
      return std::nullopt;
  }
}

}  // namespace vg::platform::nvsc
