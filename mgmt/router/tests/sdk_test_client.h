// A program on a router's SDK channel for tests, speaking the wire directly, and SL messages as
// bytes.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mgmt/router/sdk_wire.h"
#include "mgmt/router/sl_message.h"
#include "mgmt/sdk/msgbuf.h"
#include "platform/os/socket.h"

namespace vg::mgmt::router {

// One SL message as bytes.
inline std::vector<unsigned char> slMessage(const std::string& destination, const std::string& source,
                                     std::uint16_t security, std::uint16_t kind,
                                     std::uint16_t type, std::optional<SlRequestId> id = {},
                                     std::optional<std::int32_t> value = {}) {
  KHV_MsgbufDesc* buffer = nullptr;
  EXPECT_EQ(KHV_allocMsgbuf(&buffer, 0), 0);
  EXPECT_EQ(writeSlHeader(buffer, destination, source, 0, security, kind, type), 0);
  // An absent id or value adds no bytes, so what is written must match what is read: headerOf()
  // takes the id first and then the value. Asking it for a value alone, from a message that also
  // has an id, would read into the id.
  if (id) {
    EXPECT_EQ(writeSlRequestId(buffer, *id), 0);
  }
  if (value) {
    EXPECT_EQ(KHV_putBufInt4(*value, buffer), 0);
  }
  auto bytes = bufferBytes(buffer);
  KHV_freeMsgbuf(buffer);
  return bytes;
}

inline SlHeader headerOf(const std::vector<unsigned char>& frame, SlRequestId* id = nullptr,
                  std::int32_t* value = nullptr) {
  OwnedMsgbuf reader(readBufferOf(frame.data(), frame.size()));
  SlHeader header;
  EXPECT_EQ(readSlHeader(reader.get(), header), 0);
  if (id) {
    EXPECT_EQ(readSlRequestId(reader.get(), *id), 0);
  }
  if (value) {
    EXPECT_EQ(KHV_getBufInt4(value, reader.get()), 0);
  }
  return header;
}

// A program on the channel, speaking the wire directly.
struct RawClient {
  platform::Socket socket;
  std::string token;
  // Runs the whole handshake, so a test can send messages at once: hello out, hello back, connect
  // request in the given form, then the reply whose token names this program from there on.
  explicit RawClient(std::uint16_t port, ConnectRequest form = {1, 0}) {
    auto connected = platform::Socket::connectTo("127.0.0.1", port, 10000);
    EXPECT_TRUE(connected.ok());
    socket = std::move(*connected);
    // Bounds the waits below and in the tests: a missing answer ends as a failed receive instead
    // of a hang.
    EXPECT_TRUE(socket.setReceiveTimeout(20000).ok());
    EXPECT_TRUE(socket.sendAll(kClientHello, kHelloSize).ok());
    char word[kHelloSize];
    // A failed receive counts as 0 and so fails here; only the length of the answer is checked,
    // not its bytes.
    EXPECT_EQ(socket.receiveAll(word, sizeof word).valueOr(0), kHelloSize);
    EXPECT_EQ(writeFrame(socket, connectRequestFrame(form)), 0);
    auto reply = receive();
    auto parsed = reply ? parseConnectReply(*reply) : std::nullopt;
    EXPECT_TRUE(parsed && parsed->accepted);
    if (parsed) token = parsed->token;
  }
  // Gives nothing when no whole frame could be read, which tests use as the sign that the router
  // closed the connection.
  std::optional<std::vector<unsigned char>> receive() {
    std::vector<unsigned char> frame;
    if (readFrame(socket, kDefaultMaxFrame, frame) != 0) return std::nullopt;
    return frame;
  }
  void send(const std::vector<unsigned char>& bytes) { EXPECT_EQ(writeFrame(socket, bytes), 0); }
  // Characters 6 to 11 are the connection's number in decimal, so "000042" gives 42. It needs a
  // token from a successful handshake, since substr() throws on an empty one.
  std::int32_t id() const { return std::stoi(token.substr(6, 6)); }
};

}  // namespace vg::mgmt::router
