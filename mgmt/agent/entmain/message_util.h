// The network helpers of the agent program's command handlers: split and join a download address,
// and test whether a host takes a TCP connection.
#pragma once

#include <string>
#include <vector>

namespace vg::mgmt {
struct BQX_Token;
}

namespace vg::agent {

// One debug-log line of the reply builders and network helpers (source
// AgentSDK\EntMain\en_message_util).
void messageUtilLog(int level, int line, const char* function, const std::string& text,
                    int value = 0);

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

// Appends the hosts of the token's router (its host id text split by the configuration API) to
// `hosts`. 0, -1 without a router client, or the failing call's code (the list then unchanged).
int EN_GuidToIPList(const mgmt::BQX_Token* token, std::vector<std::string>& hosts);
// The server to download from, for `host` and `port` of a download address sent by `token`: the
// host cached by an earlier call while ENTITY_try_websrv_timeout seconds (900 when absent) have
// not passed since the cache's last reset; else the first of `host` and the token's hosts that
// takes a TCP connection (`host` when none does, or when the token names just one host), which
// is cached. 0; -1 for a null token; EN_GuidToIPList's code.
int EN_TestHost(const std::string& host, int port, const mgmt::BQX_Token* token, std::string& out);
// Empties the host cache and its reset time (tests).
void resetHostCache();

}  // namespace vg::agent
