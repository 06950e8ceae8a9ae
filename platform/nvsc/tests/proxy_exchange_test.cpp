// The proxy words: requests as proxies expect them, replies read strictly.
#include "platform/nvsc/proxy_exchange.h"

#include <gtest/gtest.h>

#include "platform/nvsc/negotiation_start.h"

namespace vg::platform::nvsc {
namespace {

using Bytes = std::vector<unsigned char>;

// Feeds literal text and bytes to the functions that write proxy requests, read proxy replies and
// tell a connection's mode from its first bytes. No socket is opened; each function is checked by
// its return value alone. The readers answer with an empty optional for what they refuse, so a
// refusal cannot be mistaken for a status or a length. The SOCKS5 checks follow the order of the
// exchange: greeting, chosen method, credentials, connect request, connect reply.
TEST(ProxyExchangeTest, HttpConnectRequestCarriesBasicCredentialsOnlyWithAUser) {
  EXPECT_EQ(httpConnectRequest("hostb", 4343, std::nullopt, std::nullopt),
            "CONNECT hostb:4343 HTTP/1.1\r\nHost: hostb:4343\r\n\r\n");
  // "alice:s3cret" and "a:" in base64.
  EXPECT_NE(httpConnectRequest("10.0.0.1", 80, "alice", "s3cret")
                .find("\r\nProxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n\r\n"),
            std::string::npos);
  // Without a password the colon is still sent, which stands for an empty one.
  EXPECT_NE(httpConnectRequest("h", 1, "a", std::nullopt).find("Basic YTo=\r\n"), std::string::npos);
}

TEST(ProxyExchangeTest, HttpReplyStatusReadsOnlyAStatusLine) {
  // The status has to be exactly three digits, while the reason phrase may be absent. "-20" is
  // three characters long, so a check of the length alone would let it through.
  const struct {
    const char* header;
    std::optional<int> status;
  } cases[] = {
      {"HTTP/1.0 200 Connection established\r\n\r\n", 200},
      {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", 407},
      {"HTTP/1.1 200\r\n\r\n", 200},
      {"HTTP/2 200\r\n\r\n", std::nullopt},
      {"HTTP/1.1 2000 x\r\n\r\n", std::nullopt},
      {"HTTP/1.1 20 x\r\n\r\n", std::nullopt},
      {"HTTP/1.1 -20 x\r\n\r\n", std::nullopt},
      {"SSH-2.0-OpenSSH\r\n\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(httpReplyStatus(c.header), c.status) << c.header;
  // Complete means that the blank line has arrived; a header ending in a single line break may
  // still grow.
  EXPECT_TRUE(httpReplyComplete("HTTP/1.1 200 OK\r\nX: y\r\n\r\n"));
  EXPECT_FALSE(httpReplyComplete("HTTP/1.1 200 OK\r\nX: y\r\n"));
}

TEST(ProxyExchangeTest, Socks5RepliesAreReadStrictly) {
  // The greeting offers one method only, 0 for none or 2 for user and password. The reader of the
  // answer is therefore told which one was offered.
  EXPECT_EQ(socks5Greeting(false), (Bytes{5, 1, 0}));
  EXPECT_EQ(socks5Greeting(true), (Bytes{5, 1, 2}));
  EXPECT_EQ(socks5ChosenMethod(Bytes{5, 0}, false), 0);
  EXPECT_EQ(socks5ChosenMethod(Bytes{5, 2}, true), 2);
  EXPECT_EQ(socks5ChosenMethod(Bytes{5, 0xFF}, true), std::nullopt);  // no acceptable method
  EXPECT_EQ(socks5ChosenMethod(Bytes{5, 2}, false), std::nullopt);    // not offered
  EXPECT_EQ(socks5ChosenMethod(Bytes{4, 0}, false), std::nullopt);

  // Each field follows a length of one byte, so 255 characters are the most that fit; 256 are
  // refused, not cut short.
  EXPECT_EQ(socks5Credentials("bob", "pw"), (Bytes{1, 3, 'b', 'o', 'b', 2, 'p', 'w'}));
  EXPECT_EQ(socks5Credentials(std::string(256, 'u'), "pw"), std::nullopt);
  EXPECT_TRUE(socks5CredentialsAccepted(Bytes{1, 0}));
  EXPECT_FALSE(socks5CredentialsAccepted(Bytes{1, 1}));

  // An IPv4 text goes as type 1 with four raw bytes, any other name as type 3 with its length. The
  // port has its high byte first.
  EXPECT_EQ(socks5ConnectRequest("10.1.2.3", 0x1234), (Bytes{5, 1, 0, 1, 10, 1, 2, 3, 0x12, 0x34}));
  EXPECT_EQ(socks5ConnectRequest("hb", 80), (Bytes{5, 1, 0, 3, 2, 'h', 'b', 0, 80}));

  // Five bytes are in hand and the result is what is still to be read. IPv4: 4 + 4 + 2 = 10, so 5.
  // A name of 9 characters: 4 + 1 + 9 + 2 = 16, so 11. IPv6: 4 + 16 + 2 = 22, so 17.
  EXPECT_EQ(socks5ConnectReplyRest(Bytes{5, 0, 0, 1, 127}), 5u);
  EXPECT_EQ(socks5ConnectReplyRest(Bytes{5, 0, 0, 3, 9}), 11u);
  EXPECT_EQ(socks5ConnectReplyRest(Bytes{5, 0, 0, 4, 0}), 17u);
  EXPECT_EQ(socks5ConnectReplyRest(Bytes{5, 5, 0, 1, 0}), std::nullopt);  // refused
  EXPECT_EQ(socks5ConnectReplyRest(Bytes{5, 0, 0, 7, 0}), std::nullopt);
}

TEST(ProxyExchangeTest, ProxyTargetHostsHaveNoBlanksOrControlCharacters) {
  EXPECT_TRUE(isProxyTargetHost("hostb.example"));
  // A line break in the host would let it add header lines of its own to the CONNECT request.
  for (const std::string& host : {std::string(), std::string("a b"), std::string("a\r\nX: y"),
                                 std::string(256, 'h')})
    EXPECT_FALSE(isProxyTargetHost(host)) << host;
}

TEST(NegotiationStartTest, FirstBytesDecideTheMode) {
  // One byte 0x16, a TLS handshake record, is enough to decide. "BQX" may still become "BQXPLAIN"
  // and needs more bytes, while "BQY" no longer can and is foreign at once. Bytes after the eighth
  // do not matter.
  const struct {
    Bytes received;
    NegotiationStart start;
  } cases[] = {
      {{}, NegotiationStart::NeedMore},
      {{0x16}, NegotiationStart::Tls},
      {{0x16, 3, 1}, NegotiationStart::Tls},
      {{'B', 'Q', 'X'}, NegotiationStart::NeedMore},
      {{'B', 'Q', 'X', 'P', 'L', 'A', 'I', 'N'}, NegotiationStart::Plain},
      {{'B', 'Q', 'X', 'P', 'L', 'A', 'I', 'N', 0, 0}, NegotiationStart::Plain},
      {{'B', 'Q', 'Y'}, NegotiationStart::Foreign},
      {{'G', 'E', 'T'}, NegotiationStart::Foreign},
      {{0}, NegotiationStart::Foreign},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classifyNegotiationStart(c.received), c.start) << c.received.size();
}

}  // namespace
}  // namespace vg::platform::nvsc
