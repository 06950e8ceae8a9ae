// The kit's SNMPv1 traps, received by Debian's snmptrapd, and the receiver texts it accepts.
#include <gtest/gtest.h>

#include "platform/core/error.h"
#include "platform/nvnotify/nvnotify.h"
#include "platform/nvnotify/trap_receiver.h"
#include "testing/host_root.h"
#include "testing/snmp_trap_receiver.h"

namespace vg::nvnotify {
namespace {

using std::chrono::seconds;

// Checks the receiver text parser by itself, then sends traps with NVN_SendSnmpTrap to a running
// snmptrapd and compares what it decoded. The SnmpTrapTest fixture starts the receiver for the
// community "vigil", and a trap has to carry that name to be reported.
TEST(TrapReceiverText, SplitsHostAndPort) {
  struct Case {
    const char* text;
    const char* host;
    WORD port;
  };
  // 162 is the default passed in, so it shows up only where the text has no port. "fe80::1" has
  // two colons and no brackets and is therefore all host.
  const Case cases[] = {
      {"traps.example", "traps.example", 162},
      {"10.0.0.5:16200", "10.0.0.5", 16200},
      {"[::1]", "::1", 162},
      {"[::1]:1620", "::1", 1620},
      {"fe80::1", "fe80::1", 162},
  };
  for (const auto& c : cases) {
    auto parsed = parseTrapReceiver(c.text, 162);
    ASSERT_TRUE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed->host, c.host) << c.text;
    EXPECT_EQ(parsed->port, c.port) << c.text;
  }
  // Covers an empty host, a missing port, ports outside 1 to 65535, characters after the digits,
  // an unclosed bracket and text after the bracket that is no port.
  for (const char* bad :
       {"", ":162", "host:", "host:0", "host:65536", "host:16x", "[::1", "[::1]x", "[]:162"}) {
    EXPECT_EQ(parseTrapReceiver(bad, 162).code(), err::kInvalidParameter) << bad;
  }
}

class SnmpTrapTest : public ::testing::Test {
 protected:
  vg::testing::TempHostRoot m_root;
  vg::testing::SnmpTrapReceiver m_receiver{m_root.path() / "snmptrapd", "vigil"};
};

TEST_F(SnmpTrapTest, SendsAnEnterpriseSpecificTrapWithTheText) {
  ASSERT_TRUE(m_receiver.started());
  // Spaces and UTF-8 bytes are included because the text must arrive byte for byte.
  const std::string text = "Virus EICAR found in /srv/share/a b.txt \xC3\xA9t\xC3\xA9";
  ASSERT_EQ(NVN_SendSnmpTrap(m_receiver.address().c_str(), 26, "vigil", text.c_str(), 0),
            err::kSuccess);
  auto trap = m_receiver.waitForTrap(std::chrono::seconds(10));
  ASSERT_TRUE(trap.has_value());
  EXPECT_EQ(trap->community, "vigil");
  EXPECT_EQ(trap->enterprise, kTrapEnterprise);
  // In SNMPv1 the generic number 6 means enterprise specific; the caller's number, 26, travels in
  // the specific field.
  EXPECT_EQ(trap->genericTrap, 6);
  EXPECT_EQ(trap->specificTrap, 26);
  ASSERT_EQ(trap->varbinds.size(), 1u);
  EXPECT_EQ(trap->varbinds[0].first, kTrapTextVarbind);
  EXPECT_EQ(trap->varbinds[0].second, text);
}

TEST_F(SnmpTrapTest, AReceiverThatCannotBeFoundOrParsedSendsNothing) {
  ASSERT_TRUE(m_receiver.started());
  EXPECT_EQ(NVN_SendSnmpTrap("127.0.0.1:0", 1, "vigil", "x", 0), err::kInvalidParameter);
  // The .invalid domain is reserved and never resolves. Only failure is checked, not which code it
  // gives.
  EXPECT_NE(NVN_SendSnmpTrap("no-such-host.invalid", 1, "vigil", "x", 0), err::kSuccess);
  EXPECT_EQ(NVN_SendSnmpTrap(nullptr, 1, "vigil", "x", 0), err::kInvalidParameter);
  // A last argument other than 0 is refused.
  EXPECT_EQ(NVN_SendSnmpTrap(m_receiver.address().c_str(), 1, "vigil", "x", 1),
            err::kInvalidParameter);
  // A trap of another community is dropped by the receiver; ours still arrives after it.
  ASSERT_EQ(NVN_SendSnmpTrap(m_receiver.address().c_str(), 2, "other", "dropped", 0),
            err::kSuccess);
  ASSERT_EQ(NVN_SendSnmpTrap(m_receiver.address().c_str(), 3, "vigil", "kept", 0), err::kSuccess);
  auto trap = m_receiver.waitForTrap(std::chrono::seconds(10));
  ASSERT_TRUE(trap.has_value());
  // The refused calls above used number 1 and the dropped trap number 2, so a 3 arriving first
  // shows that none of them was reported.
  EXPECT_EQ(trap->specificTrap, 3);
}

}  // namespace
}  // namespace vg::nvnotify
