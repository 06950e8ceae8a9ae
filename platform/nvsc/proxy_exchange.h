// The words a client exchanges with an HTTP CONNECT proxy and a SOCKS5 proxy (RFC 1928, with
// RFC 1929 user and password): the requests it writes and readers of the replies. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vg::platform::nvsc {

// Longest reply header an HTTP proxy may send before its blank line.
inline constexpr std::size_t kMaxHttpReplyHeader = 8192;

// Whether a host text may go into a proxy request: 1 to 255 printable characters, no blank.
bool isProxyTargetHost(std::string_view host);

// "CONNECT host:port HTTP/1.1" with its Host line and, with a user, "Proxy-Authorization: Basic".
std::string httpConnectRequest(std::string_view host, std::uint16_t port,
                               const std::optional<std::string_view>& user,
                               const std::optional<std::string_view>& password);
// The status of a reply header (status line to the blank line, CR LF or LF line ends): the
// 3-digit code, or nullopt for anything that is no HTTP/1.x status line.
std::optional<int> httpReplyStatus(std::string_view header);
// Whether the header read so far is complete (ends with its blank line).
bool httpReplyComplete(std::string_view header);

// SOCKS5. Greeting: the methods offered (user and password only when credentials are given).
std::vector<unsigned char> socks5Greeting(bool withCredentials);
// The method the server chose from its 2-byte reply: 0 none, 2 user and password; nullopt for a
// refusal (0xFF), a method not offered or a wrong version.
std::optional<unsigned char> socks5ChosenMethod(std::span<const unsigned char> reply,
                                                bool withCredentials);
// The user and password request (RFC 1929); nullopt when either is longer than 255 bytes.
std::optional<std::vector<unsigned char>> socks5Credentials(std::string_view user,
                                                            std::string_view password);
// Whether the 2-byte reply to the credentials says accepted.
bool socks5CredentialsAccepted(std::span<const unsigned char> reply);
// The CONNECT request for a host (an IPv4 address as such, else as a name) and port.
std::vector<unsigned char> socks5ConnectRequest(std::string_view host, std::uint16_t port);
// From the first 5 bytes of the CONNECT reply: how many bytes of the reply follow them;
// nullopt for a failure reply, a wrong version or an unknown address type.
std::optional<std::size_t> socks5ConnectReplyRest(std::span<const unsigned char> first5);

}  // namespace vg::platform::nvsc
