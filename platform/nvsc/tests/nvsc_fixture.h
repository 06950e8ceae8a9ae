// Connections of the secure-socket library for its tests: a loopback listener and the pairs made
// through it, closed when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "platform/nvsc/nvsc.h"
#include "testing/child_program.h"

namespace vg::platform::nvsc {

struct CloseConn {
  void operator()(NVSC_Conn* connection) const { (void)NVSC_Close(connection); }
};
using Conn = std::unique_ptr<NVSC_Conn, CloseConn>;

struct FreeCtx {
  void operator()(NVSC_Ctx* context) const { (void)NVSC_SSL_Free(context); }
};
using Ctx = std::unique_ptr<NVSC_Ctx, FreeCtx>;

inline NVSC_AddrInfo addressOf(const std::string& host, int port) {
  NVSC_AddrInfo address{};
  host.copy(address.host, sizeof address.host - 1);
  address.port = port;
  return address;
}

struct NvscTest : ::testing::Test {
  std::uint16_t port = testing::freeTcpPort();
  Conn listener;

  void SetUp() override {
    ASSERT_EQ(NVSC_Startup(1), 0);
    NVSC_Conn* opened = nullptr;
    ASSERT_EQ(NVSC_Socket_Listen(kNvscTcp, port, &opened, kNvscListenLoopback, 0), 0);
    listener.reset(opened);
  }

  // A TCP connection to the listener, not negotiated.
  Conn connectToListener() {
    NVSC_Conn* client = nullptr;
    EXPECT_EQ(NVSC_Socket_Initiate(kNvscTcp, 0, &client), 0);
    const NVSC_AddrInfo address = addressOf("127.0.0.1", port);
    EXPECT_EQ(NVSC_Socket_Connect(&address, nullptr, client), 0);
    return Conn(client);
  }
  Conn acceptOne(NVSC_AddrInfo* peer = nullptr) {
    NVSC_Conn* accepted = nullptr;
    NVSC_AddrInfo ignored{};
    EXPECT_EQ(NVSC_Socket_Accept(listener.get(), peer ? peer : &ignored, &accepted), 0);
    return Conn(accepted);
  }

  struct Negotiated {
    Conn client;
    Conn server;
    int clientResult = -99;
    int serverResult = -99;
    int mode = kNvscModeEither;
  };
  // Connects and runs both sides of the negotiation at once (the client on its own thread).
  Negotiated negotiate(NVSC_Ctx* clientContext, int clientMode, NVSC_Ctx* serverContext,
                       int timeoutSeconds = 5) {
    Negotiated pair;
    pair.client = connectToListener();
    pair.server = acceptOne();
    NVSC_Conn_Set_Timeout(timeoutSeconds, pair.client.get());
    NVSC_Conn_Set_Timeout(timeoutSeconds, pair.server.get());
    std::thread opener([&] {
      pair.clientResult = NVSC_Nego_Send(clientContext, clientMode, pair.client.get());
      // A refused client learns it when the accepting side closes.
      if (pair.clientResult != 0) (void)NVSC_Shutdown(pair.client.get());
    });
    pair.serverResult = NVSC_Nego_Recv(serverContext, &pair.mode, pair.server.get());
    if (pair.serverResult != 0) (void)NVSC_Shutdown(pair.server.get());
    opener.join();
    return pair;
  }
};

// Sends all bytes; false on any failure.
inline bool sendAll(NVSC_Conn* connection, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = NVSC_Send(connection, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Receives `size` bytes; what arrived before a failure or the end.
inline std::string receiveSome(NVSC_Conn* connection, std::size_t size) {
  std::string bytes;
  char buffer[4096];
  while (bytes.size() < size) {
    const int n = NVSC_Recv(connection, buffer,
                            static_cast<int>(std::min(sizeof buffer, size - bytes.size())));
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace vg::platform::nvsc
