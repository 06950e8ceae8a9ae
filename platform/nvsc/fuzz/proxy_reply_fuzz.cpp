// Fuzz target: the readers of what HTTP CONNECT and SOCKS5 proxies answer.
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/nvsc/proxy_exchange.h"

using namespace vg::platform::nvsc;

// Feeds arbitrary bytes to the readers of proxy replies and traps when a result leaves its range;
// where a result is discarded, only the reading itself is exercised.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto status = httpReplyStatus(text); status && (*status < 100 || *status > 999))
    __builtin_trap();
  (void)httpReplyComplete(text);
  const std::span<const unsigned char> bytes(data, size);
  // SOCKS5 numbers its methods 2 for user and password and 0 for no authentication.
  for (const bool credentials : {false, true}) {
    if (const auto method = socks5ChosenMethod(bytes, credentials);
        method && *method != (credentials ? 2 : 0))
      __builtin_trap();
  }
  (void)socks5CredentialsAccepted(bytes);
  // The longest rest is a 255-byte name and a 2-byte port, 257 in all.
  if (const auto rest = socks5ConnectReplyRest(bytes); rest && *rest > 257) __builtin_trap();
  return 0;
}
