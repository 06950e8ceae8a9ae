// The network helpers of the agent program's command handlers: split and join a download address,
// and test whether a host takes a TCP connection.
#pragma once

#include <string>

namespace vg::agent {

// Splits `url` into protocol (before "://", else "http"), server, port (after a ":" of the host
// part, else 443 for "https" and 80 for any other protocol), path (from the host part's first "/"
// through the last "/") and params (what follows the last "/"). Returns 0.
int EN_SplitURL(const std::string& url, std::string& protocol, std::string& server, int& port,
                std::string& path, std::string& params);
// Joins "protocol://server:port", the path with a "/" at both ends, and the params without a
// leading "/". Returns 0.
int EN_ConcatURL(std::string& url, const std::string& protocol, const std::string& server, int port,
                 const std::string& path, const std::string& params);
// 0 when a TCP connection to `host` (a name or an IPv4 address) and `port` opens within
// kConnectTimeoutMs, else -106; the connection is closed at once.
int EN_TCPConnect(const std::string& host, int port);

inline constexpr int kConnectTimeoutMs = 10000;

}  // namespace vg::agent
