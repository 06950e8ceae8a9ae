// Reading the agent's connection settings from Agent.ini.
#include "mgmt/agent2/settings/agent_files.h"

#include <optional>
#include <vector>

#include "common/crypt_text.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"

namespace vg::agent2 {
namespace {

// A key's value, or nothing when the key is missing (an empty value is a value).
std::optional<std::string> readKey(const std::vector<platform::ini::Entry>& values,
                                   std::string_view key) {
  for (const auto& entry : values) {
    if (platform::equalsNoCase(entry.key, key)) return entry.value;
  }
  return std::nullopt;
}

// A missing key, empty text, text that is no number and a value outside the int range all give
// nothing. The caller therefore decides with value_or or a failure, and cannot tell these cases
// apart.
std::optional<int> readNumber(const std::vector<platform::ini::Entry>& values,
                              std::string_view key) {
  auto text = readKey(values, key);
  if (!text || text->empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    const long value = std::stol(*text, &used, 10);
    // A 64-bit long can hold 3000000000, which the cast below could not carry over as the same
    // int, so the range is checked first.
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int>(value);
  } catch (...) {
    // std::stol throws for text such as "abc" and for numbers too large for a long; both count as
    // no number.
    return std::nullopt;
  }
}

}  // namespace

int proxyTypeOf(std::string_view name) {
  static constexpr std::string_view kNames[] = {"http", "socks4", "socks5", "sock"};
  // The position in the table fixes the result: "SOCKS5" matches index 2 and gives 3, which leaves
  // 0 free for unknown names.
  for (int index = 0; index < 4; ++index) {
    if (platform::equalsNoCase(name, kNames[index])) return index + 1;
  }
  return 0;
}

std::string storedPassword(const std::string& value) {
  if (!common::IsCryptString(value.c_str())) return value;
  std::string text = value;
  // The text is deciphered in place, in a copy, and the returned length cuts off what remains
  // behind the plain text. A negative length yields an empty password, not a failure of the whole
  // read.
  const int length = common::DecryptSaltedString(text.data());
  if (length < 0) return {};
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::variant<ConnectionSettings, SettingsFailure> readConnectionSettings(
    const std::filesystem::path& agentIni) {
  const auto values = platform::ini::readValues(agentIni, kNetworkSection);
  ConnectionSettings settings;
  auto ssl = readNumber(values, "SSL_Enable");
  if (!ssl) return SettingsFailure{"read SSL_Enable"};
  // Only the value 1 selects HTTPS (2); 0, 2 or another number selects HTTP (1).
  settings.protocol = *ssl == 1 ? 2 : 1;
  auto server = readKey(values, "NVOV_Server");
  if (!server) return SettingsFailure{"read NVOV_Server"};
  settings.server = *server;
  auto port = readNumber(values, "NVOV_Server_Port");
  if (!port) return SettingsFailure{"read NVOV_Server_Port"};
  settings.port = *port;
  settings.user = readKey(values, "NVOV_Username").value_or("");
  settings.password = storedPassword(readKey(values, "NVOV_Password").value_or(""));
  settings.proxyEnabled = readNumber(values, "Proxy_Enable").value_or(0) == 1;
  // With the proxy off its other keys are not looked at, so a bad Proxy_Type does no harm and the
  // defaults stay.
  if (settings.proxyEnabled) {
    auto type = readKey(values, "Proxy_Type");
    if (!type) return SettingsFailure{"read Proxy_Type"};
    settings.proxyType = proxyTypeOf(*type);
    if (settings.proxyType == 0) {
      return SettingsFailure{"!!! [EXCEPTION]: Proxy_Type is out of range."};
    }
    auto proxyPort = readNumber(values, "Proxy_Port");
    if (!proxyPort) return SettingsFailure{"read Proxy_Port"};
    settings.proxyPort = *proxyPort;
    settings.proxyServer = readKey(values, "Proxy_Server").value_or("");
    settings.proxyUser = readKey(values, "Proxy_Username").value_or("");
    settings.proxyPassword = storedPassword(readKey(values, "Proxy_Password").value_or(""));
  }
  settings.caFile = readKey(values, "SSL_CA_File").value_or("");
  // Checking stays on when the key is missing or unreadable; only a readable 0 switches it off.
  settings.verifyPeer = readNumber(values, "SSL_Verify_Peer").value_or(1) != 0;
  settings.connectionTimeoutSeconds = readNumber(values, "Connection_Timeout").value_or(60);
  return settings;
}

}  // namespace vg::agent2
