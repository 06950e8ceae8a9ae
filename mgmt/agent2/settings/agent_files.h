// The second-generation agent's settings files: the agent folder, "Agent.ini" (registration and
// network) and "Product.ini" (product values and the debug log), and the connection settings the
// service host and the SDK read from Agent.ini.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

namespace vg::agent2 {

inline constexpr const char* kAgentIniName = "Agent.ini";
inline constexpr const char* kProductIniName = "Product.ini";
inline constexpr const char* kRegisterInfoSection = "RegisterInfo";
inline constexpr const char* kNetworkSection = "Network";
inline constexpr const char* kCommonSection = "Common";
inline constexpr const char* kAgentGuidKey = "Agent_Guid";

// How the agent reaches the management server.
struct ConnectionSettings {
  int protocol = 1;  // 1 HTTP, 2 HTTPS
  std::string server;
  int port = 0;
  std::string user;
  std::string password;  // plain, in memory only
  bool proxyEnabled = false;
  int proxyType = 0;  // 1 HTTP, 2 SOCKS4, 3 SOCKS5, 4 SOCKS (taken as SOCKS5)
  std::string proxyServer;
  int proxyPort = 0;
  std::string proxyUser;
  std::string proxyPassword;  // plain, in memory only
  // HTTPS checks the server's certificate against this CA file (empty: the system's store),
  // unless verifyPeer was switched off.
  std::string caFile;
  bool verifyPeer = true;
  int connectionTimeoutSeconds = 60;
};

// The proxy type of "Proxy_Type" ("http" 1, "socks4" 2, "socks5" 3, "sock" 4, without regard to
// case), or 0 for any other text.
int proxyTypeOf(std::string_view name);

// A stored password: a "!CRYPT!" (salted CryptText) value deciphered, any other value as it stands.
std::string storedPassword(const std::string& value);

// Reads [Network] of Agent.ini: the settings, or the name of the step that failed (a missing
// required key — SSL_Enable, NVOV_Server, NVOV_Server_Port, and Proxy_Type and Proxy_Port when
// the proxy is enabled — or a proxy type outside the four names).
struct SettingsFailure {
  std::string step;
};
std::variant<ConnectionSettings, SettingsFailure> readConnectionSettings(
    const std::filesystem::path& agentIni);

}  // namespace vg::agent2
