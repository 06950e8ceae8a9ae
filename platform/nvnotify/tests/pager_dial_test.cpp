// The kit's dial operation against a scripted modem on a pseudo-terminal.
#include <gtest/gtest.h>

#include "platform/core/error.h"
#include "platform/nvnotify/nvnotify.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "testing/fake_modem.h"
#include "testing/host_root.h"

namespace vg::nvnotify {
namespace {

// Dials pages through NVN_DialPager and checks the returned status and the AT commands that a fake
// modem saw. SetUp maps COM3 to the fake modem's device in the product's ini file, and port
// argument 2 selects it, because port numbers start at 0 for COM1. Tests add further port entries
// to the same ini file when they need them.
class PagerDialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_modem.ready());
    platform::ensureDirectory(platform::configDir());
    ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "ModemPorts", "COM3",
                                           m_modem.device()));
  }
  vg::testing::TempHostRoot m_root;
  vg::testing::FakeModem m_modem;
};

TEST_F(PagerDialTest, ThePageIsDialledAndTheLineHungUp) {
  // In the dial command each comma is a pause before the pager code. The closing semicolon returns
  // the modem to command mode, so that it can take the ATH0 that follows.
  EXPECT_EQ(NVN_DialPager("555-1234", "911*1", 30, 2), kPagerSent);
  EXPECT_EQ(m_modem.commands(),
            (std::vector<std::string>{"ATZ", "ATDT555-1234,,911*1#;", "ATH0"}));
  // Port 0 is COM1, as the pager settings store it.
  ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "ModemPorts", "COM1",
                                         m_modem.device()));
  EXPECT_EQ(NVN_DialPager("555-1234", "911", 30, 0), kPagerSent);
}

TEST_F(PagerDialTest, ModemAnswersBecomeStatuses) {
  struct Case {
    std::string reply;
    DWORD status;
  };
  const Case cases[] = {{"BUSY", kPagerBusy},
                        {"NO CARRIER", kPagerNoCarrier},
                        {"NO DIALTONE", kPagerNoDialTone},
                        {"ERROR", kPagerModemError}};
  for (const auto& c : cases) {
    m_modem.answer("ATDT", c.reply);
    EXPECT_EQ(NVN_DialPager("5551234", "911", 30, 2), c.status) << c.reply;
  }
  // The line is hung up after a failed dial too.
  const auto seen = m_modem.commands();
  // Four dials of three commands each: ATZ, ATDT and ATH0. The assertion also guards back() below
  // against an empty list.
  ASSERT_EQ(seen.size(), 12u);
  EXPECT_EQ(seen.back(), "ATH0");

  // With no answer to the reset the dial has to give up by itself; the third argument drops from
  // 30 to 1 here.
  m_modem.answer("ATZ", "");
  EXPECT_EQ(NVN_DialPager("5551234", "911", 1, 2), kPagerNoAnswer);
}

TEST_F(PagerDialTest, TextsThatCouldCarryCommandsAndMissingPortsAreRefused) {
  // A semicolon would end the dial string and a CR the command line, so the text after either
  // could run as a command of its own.
  EXPECT_EQ(NVN_DialPager("555;ATH", "911", 30, 2), kPagerBadArgument);
  EXPECT_EQ(NVN_DialPager("5551234", "911\rATZ", 30, 2), kPagerBadArgument);
  EXPECT_EQ(NVN_DialPager("5551234", "Virus found", 30, 2), kPagerBadArgument);
  EXPECT_EQ(NVN_DialPager("", "911", 30, 2), kPagerBadArgument);
  EXPECT_EQ(NVN_DialPager(nullptr, "911", 30, 2), kPagerBadArgument);
  ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "ModemPorts", "COM5",
                                         (m_root.path() / "no-such-device").string()));
  EXPECT_EQ(NVN_DialPager("5551234", "911", 30, 4), kPagerPortFailed);
  // Port 2 leads to a working modem, so an empty list shows that the bad texts were refused before
  // even the reset was sent.
  EXPECT_TRUE(m_modem.commands().empty());
}

}  // namespace
}  // namespace vg::nvnotify
