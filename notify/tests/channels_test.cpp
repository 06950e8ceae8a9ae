// The message-box and SNMP trap channels: recipients and receivers from the settings, the
// delivery of a network message on this host, and real traps received by snmptrapd.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "notify/notify_trace.h"
#include "notify/snmp_channel.h"
#include "notify/tests/notify_fixture.h"
#include "platform/core/trace.h"
#include "platform/nvnotify/nvnotify.h"
#include "platform/os/paths.h"
#include "testing/snmp_trap_receiver.h"

namespace vg::notify::testing {
namespace {

// Binary mode keeps carriage returns and line feeds as they were written. A file that cannot be
// opened gives an empty string, so a call that left no record fails the comparison made on the
// result.
std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(NotifyTest, TheMessageBoxSendsToEveryNameWhateverEachSendGives) {
  setNetMessageSender(std::make_shared<RecordingSender>(m_log, std::vector<std::u16string>{u"A"}));
  NotifyServerList servers{};
  setMultiString(servers.szServerList, {u"A", u"B", u"C"});
  EXPECT_TRUE(NTF_DoMessageBoxNotify(&servers, u"alert text"));
  // All three names appear in list order, and the call still reports success, so the result of one
  // send neither ends the loop nor decides the return value.
  const auto seen = m_log->all();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, u"A");
  EXPECT_EQ(seen[2].target, u"C");
  EXPECT_EQ(seen[2].text, u"alert text");

  // Without a record the stored list is used; none stored: nothing sent.
  EXPECT_FALSE(NTF_DoMessageBoxNotify(nullptr, u"x"));
  EXPECT_EQ(lastError(), err::kFileNotFound);
  ASSERT_EQ(SetNotifyConfig(kConfigServerList, &servers), err::kSuccess);
  EXPECT_TRUE(NTF_DoMessageBoxNotify(nullptr, u"y"));
  // Three from the first call, none from the refused one and three from the stored list.
  EXPECT_EQ(m_log->all().size(), 6u);
}

// A datagram socket standing in for the host's syslog.
class SyslogSink {
 public:
  explicit SyslogSink(const std::filesystem::path& path) : m_path(path) {
    // A datagram socket keeps message boundaries, so one recv returns exactly one log line and
    // next() has nothing to split or join.
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and at most size − 1 bytes are copied, so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // The result is kept for bound(), because a constructor cannot use the ASSERT macros, which
    // return from the function they stand in.
    m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    timeval limit{10, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  }
  ~SyslogSink() { ::close(m_fd); }
  bool bound() const { return m_bound; }
  // The next line, waiting up to 10 s.
  std::string next() {
    char buffer[8192];
    const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), 0);
    // A timeout, an error and an empty datagram all give an empty string. The comparison in the
    // test then fails instead of the test blocking.
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  std::filesystem::path m_path;
  int m_fd = -1;
  bool m_bound = false;
};

TEST_F(NotifyTest, AMessageIsLoggedAndHandedToSambasClientWithAnArgumentVector) {
  SyslogSink sink(m_root.path() / "syslog.sock");
  ASSERT_TRUE(sink.bound());
  // A stand-in for smbclient that keeps its arguments and input, and fails for "BAD".
  const auto record = m_root.path() / "smbclient-call";
  const auto program = m_root.path() / "smbclient";
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before it is made executable and run. Arguments are written one per line, which shows where
  // each one begins and ends.
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record.string()
                         << ".args'\ncat > '" << record.string()
                         << ".input'\n[ \"$1\" = \"--message=BAD\" ] && exit 1\nexit 0\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);

  PopupMessageSender sender({m_root.path() / "syslog.sock", program.string(), 10000});
  struct Case {
    std::u16string recipient;
    DWORD code;
  };
  // The last recipient holds blanks, quotes and a semicolon and begins with a dash. It has to
  // arrive unchanged inside a single argument; a command line put through a shell would break it
  // up and run its parts.
  const Case cases[] = {{u"PC1", err::kSuccess},
                        {u"BAD", kNetMessageNameNotFound},
                        {u"-c 'rm -rf /'; x", err::kSuccess}};
  for (const auto& c : cases) {
    EXPECT_EQ(sender.send(c.recipient, u"Virus found\r\nFile: /srv/a.txt"), c.code);
    const std::string name = platform::toUtf8(c.recipient);
    // The script overwrites its two files on each call, so they have to be read before the next
    // send. The text goes in through standard input with its line break intact, and only the name
    // is on the argument list.
    EXPECT_EQ(readFile(record.string() + ".args"), "--message=" + name + "\n-N\n");
    EXPECT_EQ(readFile(record.string() + ".input"), "Virus found\r\nFile: /srv/a.txt");
    const std::string line = sink.next();
    EXPECT_NE(line.find(" vigilor-alert["), std::string::npos) << line;
    // For syslog the carriage return and the line feed each become a blank, hence the two blanks
    // before "File:". The line is also expected for "BAD", so logging does not depend on the
    // client's success.
    EXPECT_TRUE(line.ends_with("]: message to " + name + ": Virus found  File: /srv/a.txt"))
        << line;
  }

  // Without Samba's client only the syslog line is written, and the sender says so.
  PopupMessageSender withoutClient(
      {m_root.path() / "syslog.sock", (m_root.path() / "absent").string(), 10000});
  EXPECT_EQ(withoutClient.send(u"PC1", u"x"), err::kNotSupported);
  EXPECT_TRUE(sink.next().ends_with("message to PC1: x"));
  EXPECT_EQ(withoutClient.send(u"", u"x"), err::kInvalidParameter);
}

class SnmpChannelTest : public NotifyTest {
 protected:
  // The base class is constructed before this member, so m_root is already there when the
  // receiver's path is built from it.
  vg::testing::SnmpTrapReceiver m_receiver{m_root.path() / "snmptrapd", "vigil"};
};

TEST_F(SnmpChannelTest, ATwoLineAlertArrivesAsOneLineWithItsEventId) {
  ASSERT_TRUE(m_receiver.started());
  platform::TraceSettings tracing;
  tracing.flags = platform::kTraceToFile;
  tracing.mask = kTraceNotify;
  tracing.level = 1;
  tracing.file = "notify.log";
  platform::setTraceSettings(tracing);
  NotifySnmpConfig settings{};
  setField(settings.szCommunity, u"vigil");
  // A receiver that cannot be reached does not keep the next from its trap.
  setMultiString(settings.szReceivers,
                 {u"no-such-host.invalid", platform::toUtf16(m_receiver.address())});
  // One string exercises both changes: the line break turns into two blanks, and the marker is cut
  // off with its 26 becoming the specific trap.
  EXPECT_TRUE(NTF_DoSNMPNotify(&settings, u"Outbreak: 50 viruses\r\nwithin 1 hour{//##//}26"));
  const auto trap = m_receiver.waitForTrap(kPatience);
  // Trace settings are restored before the first ASSERT on the trap, so a failure there cannot
  // leave tracing switched on for later tests.
  platform::reloadTraceSettings();
  ASSERT_TRUE(trap.has_value());
  EXPECT_EQ(trap->community, "vigil");
  EXPECT_EQ(trap->specificTrap, 26);
  ASSERT_EQ(trap->varbinds.size(), 1u);
  EXPECT_EQ(trap->varbinds[0].second, "Outbreak: 50 viruses  within 1 hour");

  const std::string trace = readFile(platform::logDir() / "notify.log");
  EXPECT_NE(trace.find("SendSNMPTrap(" + m_receiver.address() + ", *****, Outbreak"),
            std::string::npos)
      << trace;
  // The comma makes this look for the community in the place where it would stand as an argument
  // of the traced call, which shows ***** instead.
  EXPECT_EQ(trace.find("vigil,"), std::string::npos) << "the community is never traced";
}

TEST_F(SnmpChannelTest, NoTrapWithoutACommunityOrAText) {
  ASSERT_TRUE(m_receiver.started());
  NotifySnmpConfig settings{};
  setMultiString(settings.szReceivers, {platform::toUtf16(m_receiver.address())});
  EXPECT_FALSE(NTF_DoSNMPNotify(&settings, u"text"));
  setField(settings.szCommunity, u"vigil");
  // The text counts as empty once its marker is cut off, so an id alone does not make a trap.
  EXPECT_FALSE(NTF_DoSNMPNotify(&settings, u"{//##//}3"));
  EXPECT_FALSE(NTF_DoSNMPNotify(&settings, nullptr));
  EXPECT_FALSE(NTF_DoSNMPNotify(nullptr, u"text")) << "nothing stored";
  // The stored settings, and text cut to the kit's limit at a character boundary.
  ASSERT_EQ(SetNotifyConfig(kConfigSnmp, &settings), err::kSuccess);
  // The limit is 399 bytes and each é takes two in UTF-8: 398 + 2 = 400 is too many. The character
  // is left out whole, so 398 bytes arrive and the last free byte stays unused.
  const std::u16string longText = std::u16string(398, u'x') + u"\u00e9\u00e9";
  EXPECT_TRUE(NTF_DoSNMPNotify(nullptr, longText.c_str()));
  const auto trap = m_receiver.waitForTrap(kPatience);
  ASSERT_TRUE(trap.has_value());
  EXPECT_EQ(trap->varbinds[0].second, std::string(398, 'x'));
}

}  // namespace
}  // namespace vg::notify::testing
