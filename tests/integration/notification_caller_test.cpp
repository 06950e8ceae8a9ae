// An engine-side caller of the alert library (linked as the engine links it) raises a virus-found
// alert: snmptrapd receives the trap and the host's syslog the network-message delivery.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "logstore/tests/home_setting.h"
#include "notify/notification.h"
#include "notify/tests/record_fields.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "platform/os/system_info.h"
#include "testing/host_root.h"
#include "testing/snmp_trap_receiver.h"

namespace vg {
namespace {

using namespace vg::notify;

using vg::notify::testing::setField;

TEST(NotificationCallerTest, AVirusFoundAlertBecomesATrapAndANetworkMessage) {
  vg::testing::TempHostRoot root;
  ASSERT_TRUE(logstore::testing::storeHomeFolder(root.path()));
  vg::testing::SnmpTrapReceiver receiver(root.path() / "snmptrapd", "vigil-ops");
  ASSERT_TRUE(receiver.started());

  // The host's syslog, and no Samba client: the syslog line is the delivery record.
  const auto syslogPath = root.path() / "syslog.sock";
  const int sink = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, syslogPath.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(sink, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  timeval limit{10, 0};
  ::setsockopt(sink, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  std::filesystem::create_directories(platform::configDir());
  std::ofstream(platform::productConfigFile())
      << "[NetMessage]\nSyslogSocket=" << syslogPath.string()
      << "\nSmbClient=" << (root.path() / "no-smbclient").string() << "\n";

  // The administrator's settings, as the console stores them through the engine.
  ASSERT_TRUE(NTF_SetNotifyCategory(VirusInfectionMessage));
  ASSERT_TRUE(NTF_SetNotifyChannel(kChannelMessageBox | kChannelSnmpTrap));
  ASSERT_TRUE(
      NTF_SetNotifyMessageConfig(VirusInfectionMessage, u"Virus %V found\\nFile: %P\\nAction: %A"));
  NotifyServerList servers{};
  setField(servers.szServerList, u"ADMIN-PC");
  ASSERT_EQ(SetNotifyConfig(kConfigServerList, &servers), 0u);
  NotifySnmpConfig snmp{};
  setField(snmp.szCommunity, u"vigil-ops");
  setField(snmp.szReceivers, platform::toUtf16(receiver.address()));
  ASSERT_EQ(SetNotifyConfig(kConfigSnmp, &snmp), 0u);

  ASSERT_TRUE(InitNotifyCriticalSection());
  const auto event = vg::notify::testing::infectionRecord(
      1, 4, u"EICAR-Test-File", u"/srv/share/invoice.exe", u"nobody-here");
  ASSERT_TRUE(NTF_VirusInfectionEvent(&event));

  const std::string text =
      "Virus EICAR-Test-File found  File: /srv/share/invoice.exe  Action: RENAME";
  auto trap = receiver.waitForTrap(std::chrono::seconds(10));
  ASSERT_TRUE(trap.has_value());
  EXPECT_EQ(trap->community, "vigil-ops");
  EXPECT_EQ(trap->genericTrap, 6);
  EXPECT_EQ(trap->specificTrap, 1);
  ASSERT_EQ(trap->varbinds.size(), 1u);
  EXPECT_EQ(trap->varbinds[0].second, text);

  // Through the queue to the listed recipient, and straight away to this computer (the first of
  // the computers the file's user is connected from; it is not in the list).
  std::set<std::string> lines;
  for (int i = 0; i < 2; ++i) {
    char buffer[4096];
    const ssize_t n = ::recv(sink, buffer, sizeof(buffer), 0);
    ASSERT_GT(n, 0) << "no syslog line";
    const std::string line(buffer, static_cast<std::size_t>(n));
    lines.insert(line.substr(line.find("]: ") + 3));
  }
  const std::string self = platform::computerName().valueOr("");
  EXPECT_EQ(lines, (std::set<std::string>{"message to ADMIN-PC: " + text,
                                          "message to " + self + ": " + text}));
  EndNotifyCriticalSection();
  ::close(sink);
}

}  // namespace
}  // namespace vg
