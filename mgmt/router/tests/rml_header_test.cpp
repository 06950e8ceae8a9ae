// The hop header's bytes, its relay rules, and the transport's host comparisons.
#include "mgmt/router/rml_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "mgmt/router/cksum.h"

#include "mgmt/router/tests/test_doubles.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "platform/nvsc/nvsc.h"

namespace vg::mgmt::router {
namespace {

// Writes, reads and rewrites hop headers as raw bytes, then checks the host comparisons that share
// the same object. A header carries the destination and the previous hop as NUL-terminated names
// behind 20 fixed bytes, and the previous hop is taken from the own host name set last. The
// message helper therefore sets that name before writing, and the relay test sets another before
// rewriting. Reading and the checksum test are separate steps: a header can be readable and still
// not intact.
struct RmlHeaderTest : ::testing::Test {
  FakeResolver resolver;
  std::mutex lookupLock;
  RmlHeaders headers{resolver, lookupLock};

  std::vector<unsigned char> message(const char* ownName, const std::string& destination,
                                     const std::string& body, std::uint16_t level = 3) {
    // Must come before the write, which takes the previous hop from this name: "relay>A" is
    // written as "A".
    EXPECT_EQ(headers.BQX_refreshRscHostID(std::string(ownName)), 0);
    std::vector<unsigned char> bytes;
    EXPECT_EQ(headers.writeRMLHeader(static_cast<std::uint32_t>(body.size()), 2, level,
                                     destination, bytes),
              0);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
  }
  RmlHeader read(const std::vector<unsigned char>& bytes, std::size_t* body = nullptr) {
    RmlHeader header;
    std::size_t offset = 0;
    EXPECT_EQ(headers.readRMLHeader(bytes, "B", header, offset), 0);
    if (body) *body = offset;
    return header;
  }
};

TEST_F(RmlHeaderTest, HeadersAreByteExactAndSumToZero) {
  // One-character names: 22 + 1 + 1 = 24 bytes, every byte covered by the checksum.
  auto bytes = message("relay>A", "B", "xyz");
  // Big-endian fields: total length 27, header length 24, body length 3, and the TTL of 32 at
  // bytes 12 and 13. Bytes 18 and 19 are not compared here; the sum below covers them.
  const std::vector<unsigned char> fixed{0, 0, 0, 27, 0, 24, 0, 0, 0, 3, 0, 0, 0, 32, 0, 2, 0, 3};
  ASSERT_EQ(bytes.size(), 27u);
  EXPECT_TRUE(std::equal(fixed.begin(), fixed.end(), bytes.begin()));
  EXPECT_EQ(std::string(bytes.begin() + 20, bytes.begin() + 24), std::string("B\0A\0", 4));
  // The sum starts from 1, and the header's checksum is chosen so that the covered bytes bring it
  // to 0.
  std::uint16_t sum = 1;
  ASSERT_EQ(cksumHdr(bytes.data(), 24, sum), 0);
  EXPECT_EQ(sum, 0);
  std::size_t body = 0;
  RmlHeader header = read(bytes, &body);
  EXPECT_EQ(body, 24u);
  EXPECT_EQ(header.previousHop, "A");
  EXPECT_TRUE(isIntactRmlHeader(bytes, header));

  // A 25-byte header: the checksum covers 24; its last byte (the NUL) is outside it.
  bytes = message("A", "BC", "");
  // 20 fixed bytes, "BC" and "A" with a NUL each: 20 + 3 + 2 = 25.
  ASSERT_EQ(bytes.size(), 25u);
  header = read(bytes);
  EXPECT_EQ(header.headerLength, 25);
  EXPECT_TRUE(isIntactRmlHeader(bytes, header));
  bytes[5] ^= 1;  // any covered byte changed
  // The flipped bit turns length 25 into 24, which still reads without error, so the damage shows
  // only in the intactness test.
  EXPECT_FALSE(isIntactRmlHeader(bytes, read(bytes)));
}

TEST_F(RmlHeaderTest, SurplusHeaderBytesAreSkippedAndShortBytesRefused) {
  auto bytes = message("A", "B", "body");
  bytes[5] += 4;  // header length 28: four further header bytes before the body
  // Neither the total length nor the checksum is adjusted, and the read still succeeds: it goes by
  // the header length and leaves the checksum to its caller.
  bytes.insert(bytes.begin() + 24, {9, 9, 9, 9});
  std::size_t body = 0;
  read(bytes, &body);
  EXPECT_EQ(body, 28u);
  EXPECT_EQ(std::string(bytes.begin() + 28, bytes.end()), "body");

  // 0 and 19 end inside the fixed bytes, 21 before the NUL of "B" and 23 before the NUL of "A".
  for (const std::size_t cut : {0u, 19u, 21u, 23u}) {
    const std::vector<unsigned char> shortBytes(bytes.begin(), bytes.begin() + cut);
    RmlHeader header;
    EXPECT_EQ(headers.readRMLHeader(shortBytes, "B", header, body), KHV_ERR_BUF_LIMIT_VIOLATION)
        << cut;
  }
  // There are 32 bytes in all, 28 of header and 4 of body.
  bytes[5] = 200;  // a header length beyond the bytes
  RmlHeader header;
  EXPECT_EQ(headers.readRMLHeader(bytes, "B", header, body), KHV_ERR_BUF_LIMIT_VIOLATION);
  clearErrStack();
}

TEST_F(RmlHeaderTest, RelayRenamesThePreviousHopAndSpendsTheTtl) {
  // Works on its own copy and leaves the checksum as it was, so the intact result after the
  // rewrite shows that rewriting computes a new one.
  const auto withTtl = [&](std::vector<unsigned char> bytes, std::uint16_t ttl) {
    bytes[12] = static_cast<unsigned char>(ttl >> 8);
    bytes[13] = static_cast<unsigned char>(ttl);
    return bytes;
  };
  const struct {
    const char* destination;
    std::uint16_t ttl;
    std::uint16_t expected;
  } cases[] = {
      {"10.0.0.9:4000", 32, 31},  // elsewhere: one less
      {"10.0.0.9:4000", 1, 0},
      {"10.0.0.1:4000", 32, 31},  // back where it came from, not yet relayed: still one less
      {"10.0.0.1:4000", 31, 0},   // back where it came from after a relay: used up
  };
  for (const auto& c : cases) {
    auto bytes = withTtl(message("10.0.0.1", c.destination, "payload"), c.ttl);
    // From here the object acts as the relay. It has to follow the message helper, which sets the
    // sender's name as the own name.
    ASSERT_EQ(headers.BQX_refreshRscHostID(std::string("relay>hostR")), 0);
    ASSERT_EQ(headers.rewriteRMLHeader(bytes), 0) << c.destination << " " << c.ttl;
    RmlHeader header = read(bytes);
    EXPECT_EQ(header.ttl, c.expected);
    EXPECT_EQ(header.previousHop, "hostR");
    EXPECT_EQ(header.destination, c.destination);
    EXPECT_EQ(header.headerLength, 22 + std::strlen(c.destination) + 5);
    EXPECT_TRUE(isIntactRmlHeader(bytes, header));
    EXPECT_EQ(std::string(bytes.end() - 7, bytes.end()), "payload");
  }
  auto spent = withTtl(message("A", "C", "x"), 0);
  // A refused rewrite must leave the message byte for byte as it was, so a copy is kept to
  // compare.
  const auto before = spent;
  EXPECT_EQ(headers.rewriteRMLHeader(spent), KHV_ERR_E2E_TTL_EAT_SELF);
  EXPECT_EQ(spent, before);
  std::vector<unsigned char> junk{1, 2, 3};
  EXPECT_NE(headers.rewriteRMLHeader(junk), 0);
  clearErrStack();
}

TEST_F(RmlHeaderTest, HostListsCompareByAddress) {
  resolver.names["h2"] = {"10.0.0.1"};
  resolver.names["h3"] = {"10.0.0.3"};
  const struct {
    std::string a, b;
    int same;
  } cases[] = {
      {"10.0.0.1:4000|h2", "10.0.0.1", 1},
      {"h2:4000", "10.0.0.1:5000", 1},     // a name against its address
      {"h3|unknown-a", "unknown-b", 0},    // unresolved texts compare as written
      {"unknown-a:1", "x|unknown-a:2", 1},
      {"", "10.0.0.1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(headers.isSameHostAddr(&c.a, &c.b), c.same) << c.a << " " << c.b;
  const std::string one = "10.0.0.1";
  EXPECT_EQ(headers.isSameHostAddr(nullptr, &one), 0);
}

TEST_F(RmlHeaderTest, AnInboundPeerClaimsOnlyHostsItsCertificateOrSourceAddressNames) {
  resolver.names["hostb"] = {"10.0.0.2"};
  resolver.names["hostc"] = {"10.0.0.3"};
  platform::nvsc::NVSC_PeerInfo verified{"10.0.0.9", 4000, true, true, {"hostb", "10.0.0.4"}, ""};
  platform::nvsc::NVSC_PeerInfo plain{"10.0.0.2", 4000, false, false, {}, ""};
  platform::nvsc::NVSC_PeerInfo unverified{"10.0.0.2", 4000, true, false, {"hostc"}, "no chain"};
  const struct {
    // A reference, so the three peers must outlive the table.
    const platform::nvsc::NVSC_PeerInfo& peer;
    std::string claim;
    bool allowed;
  } cases[] = {
      {verified, "hostb:4343", true},
      {verified, "HostB:4343|10.0.0.4:4343", true},  // names alike but for case; a named address
      {verified, "hostc:4343", false},               // another host
      {verified, "hostb:4343|hostc:4343", false},    // every host must be named
      {verified, "10.0.0.2:4343", false},            // hostb's address, not named by the certificate
      {verified, "", false},
      {verified, "hostb:1|", false},
      {plain, "hostb:4343", true},                   // resolves to the source address
      {plain, "10.0.0.2:1|10.0.0.7:1", true},        // one of a multi-homed list
      {plain, "hostc:4343", false},
      {unverified, "hostc:4343", false},             // an unverified certificate names nobody
      {unverified, "10.0.0.2:4343", true},
  };
  for (const auto& c : cases) EXPECT_EQ(headers.mayClaim(c.peer, c.claim), c.allowed) << c.claim;
}

TEST_F(RmlHeaderTest, NearAddressIsOneSharingTheLeadingPartOfOurs) {
  resolver.names["self"] = {"172.16.4.4"};
  const struct {
    std::string hostId, list;
    std::optional<std::string> picked;
  } cases[] = {
      {"10.1.2.3:1234", "192.168.0.5|10.9.9.9", "10.9.9.9"},
      {"10.1.2.3:1234", "10.9.9.9|192.168.0.5", std::nullopt},  // the first already agrees
      {"10.1.2.3:1234", "192.168.0.5|11.9.9.9", std::nullopt},
      {"10.1.2.3:1234", "10.9.9.9", std::nullopt},             // one address only
      {"10.1.2.3", "192.168.0.5|10.9.9.9", std::nullopt},      // no ':' in HostID
      {"self:1234", "10.0.0.1|172.16.9.9", "172.16.9.9"},      // our name resolved
  };
  for (const auto& c : cases)
    EXPECT_EQ(headers.pickNearIP(&c.list, &c.hostId), c.picked) << c.hostId << " " << c.list;
  const std::string list = "1.1.1.1|2.2.2.2";
  // Without a HostID there is nothing to compare with, so no address is picked.
  EXPECT_EQ(headers.pickNearIP(&list, nullptr), std::nullopt);
}

TEST_F(RmlHeaderTest, TransportHostNameFollowsTheLastRelay) {
  EXPECT_EQ(transportHostNameOf("a>b>host:1"), "host:1");
  EXPECT_EQ(transportHostNameOf("host:1"), "host:1");
  // A missing host name is reported as an error, which is why the error stack is cleared
  // afterwards.
  EXPECT_EQ(headers.BQX_refreshRscHostID(std::nullopt), KHV_ERROR);
  clearErrStack();
}

}  // namespace
}  // namespace vg::mgmt::router
