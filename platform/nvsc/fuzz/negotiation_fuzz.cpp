// Fuzz target: the accepting side's negotiation fed arbitrary first bytes over a real loopback
// connection (TLS records reach the server side of the handshake); it must end, and succeed only
// for the plain marker.
#include <cstdint>
#include <cstring>
#include <unistd.h>

#include "platform/nvsc/negotiation_start.h"
#include "platform/nvsc/nvsc.h"

using namespace vg::platform::nvsc;

namespace {

struct Endpoint {
  NVSC_Conn* listener = nullptr;
  NVSC_Ctx* context = nullptr;
  int port = 0;
  Endpoint() {
    if (NVSC_Startup(1) != 0 || NVSC_SSL_Initiate(&context) != 0) __builtin_trap();
    for (port = 20000 + static_cast<int>(::getpid() % 20000); port < 65000; ++port) {
      if (NVSC_Socket_Listen(kNvscTcp, port, &listener, kNvscListenLoopback, 0) == 0) break;
    }
    if (!listener) __builtin_trap();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Endpoint endpoint;
  const auto judged = classifyNegotiationStart({data, size});
  NVSC_Conn* client = nullptr;
  if (NVSC_Socket_Initiate(kNvscTcp, 0, &client) != 0) __builtin_trap();
  NVSC_AddrInfo address{};
  std::strcpy(address.host, "127.0.0.1");
  address.port = endpoint.port;
  if (NVSC_Socket_Connect(&address, nullptr, client) != 0) __builtin_trap();
  NVSC_Conn* accepted = nullptr;
  NVSC_AddrInfo peer{};
  if (NVSC_Socket_Accept(endpoint.listener, &peer, &accepted) != 0) __builtin_trap();
  std::size_t sent = 0;
  while (sent < size) {
    const int n = NVSC_Send(client, data + sent, static_cast<int>(size - sent));
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  // The peer says no more: the negotiation ends on what it got.
  NVSC_Conn_Set_Timeout(5, accepted);
  (void)NVSC_Shutdown(client);
  int mode = kNvscModeEither;
  const int result = NVSC_Nego_Recv(endpoint.context, &mode, accepted);
  if (result == 0 && (mode != kNvscModePlain || judged != NegotiationStart::Plain)) __builtin_trap();
  if (judged == NegotiationStart::Plain && result != 0) __builtin_trap();
  NVSC_Close(accepted);
  NVSC_Close(client);
  return 0;
}
