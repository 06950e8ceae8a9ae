// Name lookup: the system resolver on this host, a replaced resolver, lookup error numbers.
#include "platform/os/resolver.h"

#include <map>

#include <netdb.h>

#include <gtest/gtest.h>

#include "platform/core/error.h"
#include "platform/os/socket.h"

namespace vg::platform {
namespace {

// Checks name lookup through the shared resolver() accessor, first with the system's own resolver
// and then with a table-backed one that ScopedResolver installs for the length of a block.
// Socket::connectTo finds its hosts through the same accessor, so the table decides which names
// can be reached. The other tests cover the conversion of getaddrinfo error codes to Winsock
// numbers and the official name of a host.
TEST(ResolverTest, SystemResolverFindsThisHost) {
  auto local = resolver().lookup("localhost", 5005);
  ASSERT_TRUE(local.ok()) << local.code();
  EXPECT_EQ(local->front(), SocketAddress::loopback(5005));  // IPv4 first

  // A numeric address must come back as a single entry, not once for each socket type.
  auto numeric = resolver().lookup("10.20.30.40", 7);
  ASSERT_TRUE(numeric.ok());
  EXPECT_EQ(numeric->size(), 1u);
  EXPECT_EQ(numeric->front().toString(), "10.20.30.40:7");

  // With true the answer is the numeric text, not a name such as localhost.
  EXPECT_EQ(resolver().nameOf(SocketAddress::loopback(0), true).valueOr(""), "127.0.0.1");
  auto name = resolver().hostName();
  ASSERT_TRUE(name.ok());
  EXPECT_FALSE(name->empty());
  EXPECT_EQ(resolver().lookup("", 1).code(), err::kWsaHostNotFound);
}

// Answers from a fixed table, as a test stands in for other hosts' names.
class TableResolver final : public Resolver {
 public:
  // The transparent comparison lets find() take a string_view without building a string first.
  std::map<std::string, std::uint32_t, std::less<>> hosts;

  Expected<std::vector<SocketAddress>> lookup(std::string_view host, std::uint16_t port) override {
    const auto found = hosts.find(host);
    if (found == hosts.end()) return fail(err::kWsaHostNotFound);
    return std::vector<SocketAddress>{SocketAddress::ipv4(found->second, port)};
  }
  Expected<std::string> nameOf(const SocketAddress&, bool) override {
    return fail(err::kWsaNoData);
  }
  Expected<std::string> hostName() override { return std::string("TESTHOST"); }
};

TEST(ResolverTest, ReplacedResolverServesConnections) {
  auto listener = Socket::listenOn(SocketAddress::loopback(0));
  ASSERT_TRUE(listener.ok());
  const std::uint16_t port = listener->localAddress()->port();
  // Declared outside the block so that the table outlives the scope that refers to it.
  TableResolver table;
  table.hosts["infoserver.example"] = 0x7F000001;
  {
    ScopedResolver scope(table);
    EXPECT_EQ(resolver().hostName().valueOr(""), "TESTHOST");
    auto connected = Socket::connectTo("infoserver.example", port, 5000);
    ASSERT_TRUE(connected.ok()) << connected.code();
    EXPECT_EQ(connected->peerAddress()->port(), port);
    EXPECT_EQ(Socket::connectTo("unknown.example", port, 5000).code(), err::kWsaHostNotFound);
  }
  // The earlier resolver is back once the scope ends. The fallback is TESTHOST too, so a failed
  // call also fails this check.
  EXPECT_NE(resolver().hostName().valueOr("TESTHOST"), "TESTHOST");
}

TEST(ResolverTest, MapsLookupErrorsToWinsockNumbers) {
  struct Case {
    int lookupError;
    int errnoValue;
    DWORD code;
  };
  // Only the EAI_SYSTEM row uses errnoValue, because that code means the real cause is in errno.
  // The unknown 12345 falls back to kWsaNoRecovery.
  const Case cases[] = {
      {0, 0, err::kSuccess},
      {EAI_NONAME, 0, err::kWsaHostNotFound},
      {EAI_AGAIN, 0, err::kWsaTryAgain},
      {EAI_FAIL, 0, err::kWsaNoRecovery},
      {EAI_NODATA, 0, err::kWsaNoData},
      {EAI_MEMORY, 0, err::kWsaNoBufs},
      {EAI_SYSTEM, ECONNREFUSED, err::kWsaConnRefused},
      {12345, 0, err::kWsaNoRecovery},
  };
  for (const auto& c : cases)
    EXPECT_EQ(err::wsaFromLookupError(c.lookupError, c.errnoValue), c.code) << c.lookupError;
}

}  // namespace
}  // namespace vg::platform

namespace vg::platform {
namespace {

TEST(SystemResolverOfficialName, LocalhostHasOneAndEmptyHasNone) {
  SystemResolver system;
  auto official = system.officialName("localhost");
  ASSERT_TRUE(official.ok()) << official.code();
  EXPECT_FALSE(official->empty());
  EXPECT_EQ(system.officialName("").code(), err::kWsaHostNotFound);
}

}  // namespace
}  // namespace vg::platform
