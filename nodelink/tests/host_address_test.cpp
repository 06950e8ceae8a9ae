// DUDU_GetComputerIP: dotted texts without lookup, the first five answers of a lookup.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "nodelink/node_link.h"
#include "platform/os/resolver.h"

namespace vg::nodelink {
namespace {

// Answers every name with seven addresses 10.0.0.1 .. 10.0.0.7 and counts the lookups.
class SevenAddresses final : public platform::Resolver {
 public:
  Expected<std::vector<platform::SocketAddress>> lookup(std::string_view host,
                                                        std::uint16_t port) override {
    ++lookups;
    if (host == "unknown") return fail(err::kWsaHostNotFound);
    std::vector<platform::SocketAddress> addresses;
    for (std::uint32_t i = 1; i <= 7; ++i)
      addresses.push_back(platform::SocketAddress::ipv4(0x0A000000u + i, port));
    return addresses;
  }
  Expected<std::string> nameOf(const platform::SocketAddress&, bool) override {
    return fail(err::kWsaHostNotFound);
  }
  Expected<std::string> hostName() override { return std::string("here"); }
  int lookups = 0;
};

TEST(ComputerAddressTest, DottedTextNamesAndFailures) {
  SevenAddresses resolver;
  platform::ScopedResolver scope(resolver);
  // Room for five entries of 16 bytes: the longest dotted text, 15 characters, and its terminator.
  char addresses[80];
  DWORD count = 9;

  // Filled with x so that the 0 found at index 16 must come from the call, which leaves the unused
  // second entry empty.
  std::memset(addresses, 'x', sizeof(addresses));
  EXPECT_EQ(DUDU_GetComputerIP("10.1.2.3", addresses, &count), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_STREQ(addresses, "10.1.2.3");
  EXPECT_EQ(addresses[16], 0);
  EXPECT_EQ(resolver.lookups, 0);

  // Of the seven answers the first five are kept, in order, as many as the buffer holds.
  EXPECT_EQ(DUDU_GetComputerIP("fileserver", addresses, &count), 0);
  EXPECT_EQ(count, 5u);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(std::string(addresses + 16 * i), "10.0.0." + std::to_string(i + 1));

  // The buffer still holds the five addresses from before; a failure sets the count to 0 and
  // empties the first entry, so no old address passes for an answer.
  EXPECT_EQ(DUDU_GetComputerIP("unknown", addresses, &count), -1);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(addresses[0], 0);
}

}  // namespace
}  // namespace vg::nodelink
