// Tests of the other-OS server store and its alert settings: addresses and dead flags, the
// request sizes and names refused, relayed writes against the fake other-OS server, the pager
// address book, the default settings, the outbreak template and the alerts sent, also as the
// alert messages of an other-OS connection raise them; and the whole chain from a console through
// the information server to the fake server program and back out as mail, trap and console event.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/crypt_text.h"

#include "infohub/data/tests/data_test_support.h"
#include "infohub/data/vglw_manage.h"
#include "infohub/data/vglw_notify_manage.h"
#include "infohub/home_key.h"
#include "infohub/info_hub.h"
#include "infohub/other_os_listener.h"
#include "infohub/other_os_messages.h"
#include "infohub/rpc_server_thread.h"
#include "infohub/server_connection.h"
#include "infohub/tests/client_support.h"
#include "infohub/tests/other_os_support.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "platform/os/socket.h"
#include "platform/os/system_info.h"
#include "protocol/console_events.h"
#include "testing/child_program.h"
#include "testing/cups_server.h"
#include "testing/run_program.h"
#include "testing/smtp_sink.h"
#include "testing/snmp_trap_receiver.h"

namespace vg::infohub {
namespace {

using testing::FakeOtherOsServer;

// The alert library's channels, recorded: which channel got which text with which settings.
class RecordingChannels final : public OtherOsAlertChannels {
 public:
  // The text and the setting are copied into strings of its own, so a record can be read after the
  // call that made it has returned and its buffers are gone.
  struct Sent {
    std::string channel;
    std::u16string text;
    std::u16string setting;  // the settings' first text (a receiver, server or printer)
  };
  BOOL MessageBox(const notify::NotifyServerList& settings, const WCHAR* text) override {
    return Add("box", text, settings.szServerList);
  }
  BOOL Printer(const notify::NotifyPrinterConfig& settings, const WCHAR* text) override {
    return Add("print", text, settings.szDeviceName);
  }
  BOOL Mail(const notify::NotifyMailConfig& settings, const WCHAR* text) override {
    return Add("mail", text, settings.szServer);
  }
  BOOL Snmp(const notify::NotifySnmpConfig& settings, const WCHAR* text) override {
    return Add("snmp", text, settings.szReceivers);
  }
  // Only the last request is kept, unlike the other channels, which add to a list. The attachment
  // is read during the call because the caller deletes the file once the mail is out. Clearing
  // first keeps the bytes of an earlier mail from showing up under one without an attachment.
  BOOL SendEMail(const notify::MailRequest& request) override {
    std::lock_guard lock(m_mutex);
    m_mail = request;
    m_attached.clear();
    if (request.szAttachment[0] != 0) {
      std::ifstream file(platform::toUtf8(request.szAttachment), std::ios::binary);
      m_attached.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return m_mailResult;
  }
  // Hands out a copy and does not empty the list, so the counts in a test grow from call to call:
  // after two alerts and then two more, the second call returns four records and the new ones
  // start at index 2.
  std::vector<Sent> Taken() {
    std::lock_guard lock(m_mutex);
    return m_sent;
  }
  // Read by the tests directly, without the lock, after SendEMail has returned on their own
  // thread.
  notify::MailRequest m_mail{};
  std::string m_attached;  // the attachment's bytes while the mail was sent
  // Set to 0 to play a mail channel that fails; the store then answers SendEMail with 0xFFFFFFFF.
  BOOL m_mailResult = 1;

 private:
  // Reports success each time, so an error seen by a test that uses these four channels comes from
  // the store and not from the channel. The lock is needed because the listener tests raise alerts
  // on other threads than the one that reads them.
  BOOL Add(const char* channel, const WCHAR* text, const WCHAR* setting) {
    std::lock_guard lock(m_mutex);
    m_sent.push_back({channel, text, setting});
    return 1;
  }
  std::mutex m_mutex;
  std::vector<Sent> m_sent;
};

// The structure starts zeroed, so a shorter name is terminated by the bytes left over. The copy is
// cut at the field's size, so a longer name cannot run into the type.
structServerName Server(const std::string& name, BYTE type = kServerTypeOtherOsTcp) {
  structServerName server{};
  // A name of 52 bytes fills the field without a terminator.
  std::memcpy(server.szServerName, name.data(), std::min(name.size(), sizeof(server.szServerName)));
  server.ServerType = type;
  return server;
}

// Takes the field by reference so that sizeof sees the whole array; with a pointer the width would
// be wrong. Half the byte size is the room in characters, which also works for the wide texts that
// are declared as byte arrays, such as InternetMail. The result is dropped, so a text too long for
// its field is not reported here.
template <typename Field>
void PutText(Field& field, std::u16string_view text) {
  (void)platform::copyToField(
      std::span<char16_t>(reinterpret_cast<char16_t*>(field), sizeof(field) / 2), text);
}

class VglwStoreTest : public ::testing::Test, public infohub::testing::DataFixture {
 protected:
  // The recorder replaces the alert library before a test can raise anything. The destructor takes
  // it out again because m_channels is destroyed before the base class that holds the data
  // manager, which would otherwise keep a pointer to a dead object.
  VglwStoreTest() { Alerts().SetAlertChannels(&m_channels); }
  ~VglwStoreTest() override { Alerts().SetAlertChannels(nullptr); }

  VglwNotifyManage& Alerts() { return m_dataMan.NWAlerts(); }
  CVglwManage& Addresses() { return m_dataMan.NW(); }

  // The server NWSRV at the fake's loopback address and default port.
  std::unique_ptr<FakeOtherOsServer> StartServer(const std::vector<std::string>& rules = {}) {
    // Each call takes a new address, since the port is fixed and a test may start several servers
    // one after another. Storing the address replaces the one before, so relayed requests go to
    // the server started last.
    const std::string address = infohub::testing::UniqueLoopbackAddress();
    auto parsed = platform::SocketAddress::parse(address, 0);
    m_resolver.Add(address, parsed->ipv4Value());
    // Zeroed first, so the address copied without its terminator still ends in one.
    structVglwAddress stored{};
    stored.dwProtocol = 3;
    std::memcpy(stored.szAddress, address.data(), address.size());
    stored.dwPort = kOtherOsDefaultPort;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return the server.
    EXPECT_EQ(Addresses().SetServerAddrTCP("NWSRV", &stored), 0u);
    auto server = std::make_unique<FakeOtherOsServer>(address, kOtherOsDefaultPort, rules);
    EXPECT_TRUE(server->Started());
    // The caller owns the server and must hold it for as long as a relayed command is to be
    // answered.
    return server;
  }

  // The size is passed apart from the buffer so that a test can claim a wrong one. No address is
  // needed for the settings kept locally; the relayed codes need StartServer first.
  DWORD Dispatch(DWORD code, void* buffer, DWORD size, const std::string& name = "NWSRV") {
    return Alerts().CommandDispatcher(Server(name), code, static_cast<BYTE*>(buffer), size);
  }
  // Outbreak alerts to one message-box recipient with the template, relayed to a fake server.
  void StoreOutbreakSettings(std::u16string_view recipient, std::u16string_view message) {
    // Outbreak settings are stored only after the server has accepted them, so a server has to be
    // up for the one dispatch. It may go when the function returns: raising the alert later reads
    // the stored settings only. A failed ASSERT leaves this helper, not the test that called it.
    auto alert = std::make_unique<structVglwOutbreakAlert>();
    std::memset(alert.get(), 0, sizeof(*alert));
    alert->Channel = 1;
    PutText(alert->MessageBox, recipient);
    PutText(alert->Message, message);
    auto server = StartServer();
    ASSERT_EQ(Dispatch(0x30512, alert.get(), sizeof(*alert)), 0u);
  }

  // Alerts go out through the alert library to real peers on 127.0.0.1.
  void UseTheAlertLibrary() {
    // From here on the recorder gets nothing and Taken stays as it was, so tests that call this
    // must look at the real peers instead.
    Alerts().SetAlertChannels(nullptr);
    // The library finds its files through the product's home folder.
    auto home = OpenHomeKey();
    ASSERT_TRUE(home.ok());
    ASSERT_TRUE(
        home->setString(std::string_view("HomeDirectory"), m_dataMan.Paths().homeFolder.string())
            .ok());
    // The peers listen on 127.0.0.1, which the test's resolver must know.
    m_resolver.Add("127.0.0.1", platform::SocketAddress::parse("127.0.0.1", 0)->ipv4Value());
  }

  RecordingChannels m_channels;
};

// Follows one server through its life: missing, stored, changed in part, flagged dead and alive,
// deleted. The steps build on each other, so their order matters.
TEST_F(VglwStoreTest, AddressesPortsAndDeadFlags) {
  structVglwAddress address{};
  // The read fails, yet the port comes back as 9921 from a structure that was zeroed: the default
  // is filled in even when there is no key.
  EXPECT_EQ(Addresses().GetServerAddrTCP("NWSRV", &address), err::kStoreKeyMissing);
  EXPECT_EQ(address.dwPort, 9921u);

  structVglwAddress stored{3, "10.1.2.3", 0};
  stored.dwPort = 4000;
  ASSERT_EQ(Addresses().SetServerAddrTCP("NWSRV", &stored), 0u);
  // A null address is accepted and changes nothing; the read below still finds 10.1.2.3.
  EXPECT_EQ(Addresses().SetServerAddrTCP("NWSRV", nullptr), 0u);
  // Only the port is replaced, from 4000 to 4001, and the address next to it stays. For a server
  // without a key, as OTHER below, setting a port does not create one.
  ASSERT_EQ(Addresses().SetServerPort(u"NWSRV", 4001), 0u);
  ASSERT_EQ(Addresses().GetServerAddrTCP("NWSRV", &address), 0u);
  EXPECT_STREQ(address.szAddress, "10.1.2.3");
  EXPECT_EQ(address.dwPort, 4001u);
  EXPECT_EQ(Addresses().SetServerPort(u"OTHER", 1), err::kStoreKeyMissing);

  // Byte 5 is set to show that the caller's bytes keep their place. The store puts its own values
  // into byte 0 (6) and bytes 12 and 13 (0x88 each), which were given as zero.
  IpxAddress ipx{};
  ipx.Bytes[5] = 7;
  ASSERT_EQ(Addresses().SetServerAddrIPX("NWSRV", &ipx), 0u);
  IpxAddress back{};
  ASSERT_EQ(Addresses().GetServerAddrIPX("NWSRV", &back), 0u);
  const BYTE expected[14] = {6, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0x88, 0x88};
  EXPECT_EQ(std::memcmp(back.Bytes, expected, 14), 0);
  // A missing IPX address is reported as kCantOpen, not as kStoreKeyMissing like a missing TCP
  // address.
  EXPECT_EQ(Addresses().GetServerAddrIPX("OTHER", &back), err::kCantOpen);

  // Without a stored flag the server is tested on the spot.
  m_pairing.SetResult(53);
  DWORD flag = 0;
  ASSERT_EQ(Addresses().GetDeadFlag("NWSRV", kServerTypeOtherOsTcp, &flag), 0u);
  EXPECT_EQ(flag, 53u);
  EXPECT_EQ(m_pairing.Tested(), std::vector<std::string>{"NWSRV"});
  ASSERT_EQ(Addresses().SetDeadFlag("NWSRV", 0), 0u);
  ASSERT_EQ(Addresses().GetDeadFlagW(u"NWSRV", kServerTypeOtherOsTcp, &flag), 0u);
  EXPECT_EQ(flag, 0u);
  // Still one test of the server: the second read found the stored 0 and did not ask the pairing
  // again, which would have given 53.
  EXPECT_EQ(m_pairing.Tested().size(), 1u);

  // Deleting the server takes everything below its key.
  ASSERT_EQ(Alerts().SetInitValue("NWSRV"), 0u);
  ASSERT_EQ(Addresses().DeleteServer("NWSRV"), 0u);
  EXPECT_EQ(Addresses().GetServerAddrTCP("NWSRV", &address), err::kStoreKeyMissing);
  DWORD channel = 0;
  ASSERT_EQ(Dispatch(0x30511, &channel, 4), err::kCantRead);
}

TEST_F(VglwStoreTest, NamesThatCannotBeKeysOrFilesAreRefused) {
  // 52 characters fill the name field to its last byte and leave no room for a terminator. The
  // other names are refused because a server's name becomes both a key in the store and a file
  // name; two dots are refused even in the middle, as in x..y.
  const std::string tooLong(52, 'N');
  for (const std::string& name : {std::string(), std::string("a\\b"), std::string("a/b"),
                                  std::string(".."), std::string("x..y"), tooLong}) {
    SCOPED_TRACE(name);
    DWORD channel = 0;
    // One code from each side: 0x30510 writes below the server's key, 0x30514 looks at the address
    // book file named after the server.
    EXPECT_EQ(Dispatch(0x30510, &channel, 4, name), err::kProductBadRequestFormat);
    EXPECT_EQ(Dispatch(0x30514, &channel, 4, name), err::kProductBadRequestFormat);
    structVglwAddress address{};
    EXPECT_EQ(Addresses().SetServerAddrTCP(name.c_str(), &address), err::kProductBadRequestFormat);
    EXPECT_EQ(Addresses().SetDeadFlag(name.c_str(), 1), err::kProductBadRequestFormat);
  }
  // A mail body path whose last element would leave the log folder.
  auto mail = std::make_unique<structVglwMailRequest>();
  std::memset(mail.get(), 0, sizeof(*mail));
  // With this flag set, the last element of the path names the local copy in the log folder. The
  // three paths end in two dots, in nothing, and in two dots after a slash, so both separators are
  // covered. No server is started, so the refusal does not depend on one.
  mail->dwHasBodyFile = 1;
  for (std::u16string_view path : {u"SYS:\\logs\\..", u"SYS:\\logs\\", u"/etc/.."}) {
    PutText(mail->szBodyPath, path);
    EXPECT_EQ(
        Alerts().SendEMail(Server("NWSRV"), reinterpret_cast<BYTE*>(mail.get()), sizeof(*mail)),
        err::kProductBadRequestFormat);
  }
}

TEST_F(VglwStoreTest, EveryFixedSizeIsCheckedFirstAndOtherCodesAreUnknown) {
  struct Case {
    DWORD code;
    DWORD size;
  };
  // Each code with the exact size of its record in bytes. Codes 0x30515 and 0x30516 are not listed
  // because the address book has no fixed length: another test writes it with 10 bytes and then
  // with 4. A record that changes its size must be changed here too.
  const Case cases[] = {
      {0x30500, 1390}, {0x30501, 19436}, {0x30502, 19436}, {0x30503, 8194},  {0x30504, 8194},
      {0x30505, 784},  {0x30506, 784},   {0x30507, 668},   {0x30508, 668},   {0x30509, 1390},
      {0x3050A, 8396}, {0x3050B, 8396},  {0x3050C, 1028},  {0x3050D, 1028},  {0x3050E, 4},
      {0x3050F, 4},    {0x30510, 4},     {0x30511, 4},     {0x30512, 20472}, {0x30513, 20472},
      {0x30514, 4},
  };
  // Larger than the biggest size tried, 20472 + 1, so a handler that went on in spite of a wrong
  // size would still stay inside the buffer.
  std::vector<BYTE> buffer(20480);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // No server is reachable: the relayed ones would fail otherwise, so the size came first.
    EXPECT_EQ(Dispatch(c.code, buffer.data(), c.size - 1), err::kProductBadRequestFormat);
    EXPECT_EQ(Dispatch(c.code, buffer.data(), c.size + 1), err::kProductBadRequestFormat);
  }
  // The counter-check: 0x30507 with exactly 668 bytes goes through, so the refusals above were
  // about the size and not about the code or the zeroed content.
  EXPECT_EQ(Dispatch(0x30507, buffer.data(), 668), 0u);
  EXPECT_EQ(Dispatch(0x30521, buffer.data(), 4), err::kProductUnrecognisedCommand);
  EXPECT_EQ(Dispatch(0x304FF, buffer.data(), 4), err::kProductUnrecognisedCommand);
  // The size is right here, so the null buffer alone is what gets refused, and with an error of
  // its own.
  EXPECT_EQ(Dispatch(0x30500, nullptr, 1390), err::kInvalidParameter);
}

// No server is started in this test: these writes go straight to the store. The codes come in
// pairs, 0x30504 read back by 0x30503, 0x30510 by 0x30511 and 0x3050C by 0x3050D.
TEST_F(VglwStoreTest, LocalSettingsAreWrittenAndReadBack) {
  auto config = std::make_unique<structVglwNotifyConfig>();
  std::memset(config.get(), 0, sizeof(*config));
  // Reading the whole configuration before anything was written is an error and not a set of empty
  // values.
  EXPECT_EQ(Dispatch(0x30501, config.get(), sizeof(*config)), err::kCantRead);

  notify::NotifyServerList box{};
  PutText(box.szServerList, u"ADMINPC");
  ASSERT_EQ(Dispatch(0x30504, &box, sizeof(box)), 0u);
  DWORD channel = 0x19;
  ASSERT_EQ(Dispatch(0x30510, &channel, 4), 0u);
  structVglwCategoryMessage category{2, {}};
  PutText(category.szMessage, u"denied %P");
  ASSERT_EQ(Dispatch(0x3050C, &category, sizeof(category)), 0u);

  notify::NotifyServerList boxBack{};
  ASSERT_EQ(Dispatch(0x30503, &boxBack, sizeof(boxBack)), 0u);
  EXPECT_EQ(std::u16string(boxBack.szServerList), u"ADMINPC");
  DWORD channelBack = 0;
  ASSERT_EQ(Dispatch(0x30511, &channelBack, 4), 0u);
  EXPECT_EQ(channelBack, 0x19u);
  // On a read the category is input and the message is output: the caller fills in 2 and gets the
  // text stored for 2. Category 8 below was not written, so it fails instead of returning an empty
  // text.
  structVglwCategoryMessage categoryBack{2, {}};
  ASSERT_EQ(Dispatch(0x3050D, &categoryBack, sizeof(categoryBack)), 0u);
  EXPECT_EQ(std::u16string(categoryBack.szMessage), u"denied %P");
  structVglwCategoryMessage missing{8, {}};
  EXPECT_EQ(Dispatch(0x3050D, &missing, sizeof(missing)), err::kCantRead);
}

TEST_F(VglwStoreTest, RelayedWritesAreStoredOnlyAfterTheServerAcceptedThem) {
  auto config = std::make_unique<structVglwNotifyConfig>();
  std::memset(config.get(), 0, sizeof(*config));
  config->Channel = 9;
  PutText(config->InternetMail, u"smtp.local");
  // The pager part is filled with a visible pattern so that the read at the end can tell that it
  // was left out: it finds 0 there, not 0x55.
  std::memset(config->Pager, 0x55, sizeof(config->Pager));
  {
    // Each rule names a command in hex and the result the server gives it. Both refusals, 5 and 6,
    // must reach the caller unchanged.
    auto server = StartServer({"30502=r5", "3028B=r6"});
    EXPECT_EQ(Dispatch(0x30502, config.get(), sizeof(*config)), 5u);
    auto alert = std::make_unique<structVglwOutbreakAlert>();
    std::memset(alert.get(), 0, sizeof(*alert));
    EXPECT_EQ(Dispatch(0x30512, alert.get(), sizeof(*alert)), 6u);
    // The outbreak settings travel under another code than the console's: the server sees 0x3028B
    // once and 0x30512 not at all. The notify configuration below keeps its code, 0x30502.
    EXPECT_EQ(server->Requests(0x3028B), 1);
    EXPECT_EQ(server->Requests(0x30512), 0);
  }
  DWORD channel = 0;
  EXPECT_EQ(Dispatch(0x30511, &channel, 4), err::kCantRead);  // nothing was stored

  {
    // A second server without the refusing rules, at a new address that replaces the first one.
    auto server = StartServer();
    ASSERT_EQ(Dispatch(0x30502, config.get(), sizeof(*config)), 0u);
    EXPECT_EQ(server->Requests(0x30502), 1);
  }
  // What is stored is what the console sent, not the server's reply; the pager part is not.
  auto back = std::make_unique<structVglwNotifyConfig>();
  std::memset(back.get(), 0, sizeof(*back));
  ASSERT_EQ(Dispatch(0x30501, back.get(), sizeof(*back)), 0u);
  EXPECT_EQ(back->Channel, 9u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(back->InternetMail)), u"smtp.local");
  EXPECT_EQ(back->Pager[0], 0);

  // A relay that cannot reach the server changes nothing either.
  structVglwAddress unreachable{3, "127.0.0.1", 1};
  ASSERT_EQ(Addresses().SetServerAddrTCP("NWSRV", &unreachable), 0u);
  config->Channel = 1;
  EXPECT_NE(Dispatch(0x30502, config.get(), sizeof(*config)), 0u);
  ASSERT_EQ(Dispatch(0x30511, &channel, 4), 0u);
  EXPECT_EQ(channel, 9u);
}

// The first write is the longer one on purpose. If the second only overwrote the start of the
// file, the length would still read 10 and the content 0123456789 would show up behind abcd.
TEST_F(VglwStoreTest, TheAddressBookIsCutToWhatWasWrittenLast) {
  char longer[] = "0123456789";
  ASSERT_EQ(Dispatch(0x30516, longer, 10), 0u);
  char shorter[] = "abcd";
  ASSERT_EQ(Dispatch(0x30516, shorter, 4), 0u);
  DWORD length = 0;
  ASSERT_EQ(Dispatch(0x30514, &length, 4), 0u);
  EXPECT_EQ(length, 4u);
  // Filled with x so that the zeros behind abcd are known to come from the read: asking for 8
  // bytes of a 4-byte book succeeds and pads the rest.
  char read[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  ASSERT_EQ(Dispatch(0x30515, read, 8), 0u);
  EXPECT_EQ(std::string(read, 8), std::string("abcd\0\0\0\0", 8));
  EXPECT_TRUE(std::filesystem::exists(m_dataMan.Paths().programFolder / "NWSRV.abt"));
}

TEST_F(VglwStoreTest, DefaultsAreWrittenOnceAndAnExistingNotifyKeyIsKept) {
  {
    // The file has to be complete before SetInitValue reads it, so the stream lives in a block of
    // its own and is closed at its end. It names two texts only; what it leaves out comes from the
    // built-in defaults.
    std::ofstream ini(m_dataMan.Paths().homeFolder / "NotifMsg.ini");
    ini << "[Default Message]\nDeny_Write=Denied on %S\nOutbreak_Alert=Outbreak %V\n";
  }
  ASSERT_EQ(Alerts().SetInitValue("NWSRV"), 0u);
  struct Case {
    DWORD category;
    std::u16string text;
  };
  // Category 2 comes from the file, 1 and 16 are built in. The line breaks are stored as a
  // backslash and an n, two characters, and become real ones only when a template is expanded.
  const Case cases[] = {
      {1, u"Scan: %L \\nVirus:   %V\\nFile:   %P\\nComputer:   %S\\nUser:   %N\\n\\nAction:   %A"},
      {2, u"Denied on %S"},
      {16, u"Virus pattern on server %S is out-of-date"},
  };
  for (const Case& c : cases) {
    structVglwCategoryMessage message{c.category, {}};
    ASSERT_EQ(Dispatch(0x3050D, &message, sizeof(message)), 0u);
    EXPECT_EQ(std::u16string(message.szMessage), c.text);
  }
  auto alert = std::make_unique<structVglwOutbreakAlert>();
  std::memset(alert.get(), 0, sizeof(*alert));
  ASSERT_EQ(Dispatch(0x30513, alert.get(), sizeof(*alert)), 0u);
  EXPECT_EQ(std::u16string(alert->Message), u"Outbreak %V");
  // The defaults bring the texts but switch no channel on, so no outbreak alert goes out until the
  // administrator chooses one.
  EXPECT_EQ(alert->Channel, 0u);

  // Added again (say into another domain): the administrator's text stays.
  structVglwCategoryMessage own{2, {}};
  PutText(own.szMessage, u"mine");
  ASSERT_EQ(Dispatch(0x3050C, &own, sizeof(own)), 0u);
  ASSERT_EQ(Alerts().SetInitValue("NWSRV"), 0u);
  structVglwCategoryMessage back{2, {}};
  ASSERT_EQ(Dispatch(0x3050D, &back, sizeof(back)), 0u);
  EXPECT_EQ(std::u16string(back.szMessage), u"mine");
}

TEST(OutbreakTemplate, PlaceholdersLineBreaksAndWhatEndsTheText) {
  struct Case {
    std::u16string templateText;
    std::u16string expected;
  };
  const std::u16string longServer(600, u'S');
  // All are expanded with 24 hours, 3 viruses, server NWSRV and virus EICAR. Placeholders and the
  // line break work in either case. An unknown letter ends the text, so %X leaves only what stood
  // before it, while a percent sign before a space or at the very end is kept as it is.
  const Case cases[] = {
      {u"%V on %S\\n%H hours", u"EICAR on NWSRV\r\n24 hours"},
      {u"%v %s %h %n \\N", u"EICAR NWSRV 24 3 \r\n"},
      {u"before %X after", u"before "},
      {u"100% sure", u"100% sure"},
      {u"end %", u"end %"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.templateText));
    WCHAR out[512];
    ConvertOutbreakAlertMessage(c.templateText, 24, 3, u"NWSRV", u"EICAR", out);
    EXPECT_EQ(std::u16string(out), c.expected);
  }
  // A value that does not fit is dropped; the output always keeps its terminator.
  WCHAR out[512];
  // The 600 characters of the server name do not fit the 512 of the output, so the whole value is
  // left out and not cut; the text before it stays.
  ConvertOutbreakAlertMessage(u"at %S", 0, 0, longServer, u"", out);
  EXPECT_EQ(std::u16string(out), u"at ");
  const std::u16string longTemplate(2000, u'x');
  ConvertOutbreakAlertMessage(longTemplate, 0, 0, u"", u"", out);
  // Plain template text is cut, not dropped: 511 characters plus the terminator fill the 512.
  EXPECT_EQ(std::u16string(out).size(), 511u);
}

// Message box and mail have settings, SNMP has none. That gives both outcomes, for a single
// channel by its own code (0x30517, 0x30518, 0x3051A) and for several at once by a mask.
TEST_F(VglwStoreTest, AlertsGoThroughTheChannelsOfTheirSettings) {
  ASSERT_EQ(Alerts().SetInitValue("NWSRV"), 0u);
  notify::NotifyServerList box{};
  PutText(box.szServerList, u"ADMINPC");
  ASSERT_EQ(Dispatch(0x30504, &box, sizeof(box)), 0u);
  notify::NotifyMailConfig mail{};
  PutText(mail.szServer, u"mail.local");
  ASSERT_EQ(Dispatch(0x30506, &mail, sizeof(mail)), 0u);

  WCHAR text[64] = {};
  PutText(text, u"virus found");
  // The size is in bytes and covers the whole zeroed array, 128 for 64 characters, so the text is
  // followed by zeros.
  EXPECT_EQ(Dispatch(0x30517, text, sizeof(text)), 0u);
  EXPECT_EQ(Dispatch(0x30518, text, sizeof(text)), 0u);
  // No SNMP settings are stored: the settings read is the result, nothing is sent.
  EXPECT_EQ(Dispatch(0x3051A, text, sizeof(text)), err::kCantRead);
  const auto sent = m_channels.Taken();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].channel, "box");
  EXPECT_EQ(sent[0].setting, u"ADMINPC");
  EXPECT_EQ(sent[0].text, u"virus found");
  EXPECT_EQ(sent[1].channel, "mail");
  EXPECT_EQ(sent[1].setting, u"mail.local");

  // Channel order of one alert: message box, printer, pager, mail, SNMP; the result is the last
  // channel's settings read.
  const std::u16string key = u"NW\\NWSRV\\Notify";
  // Mask 0x19 asks for message box, mail and SNMP. The missing SNMP settings are the last read and
  // so decide the result, although the two before were sent: an error here does not mean that
  // nothing went out.
  EXPECT_EQ(Alerts().DoNotify(key, 0x19, u"order"), err::kCantRead);
  const auto ordered = m_channels.Taken();
  ASSERT_EQ(ordered.size(), 4u);
  // Indexes 2 and 3, because the recorder still holds the two alerts sent above.
  EXPECT_EQ(ordered[2].channel, "box");
  EXPECT_EQ(ordered[3].channel, "mail");
}

TEST_F(VglwStoreTest, AnOutbreakReportIsSentWithTheExpandedTemplate) {
  ASSERT_EQ(Alerts().SetInitValue("NWSRV"), 0u);
  StoreOutbreakSettings(u"ADMINPC", u"%V on %S\\n%H h");
  // A flat, zeroed block with the values at fixed offsets: the hours as four bytes, the names as
  // wide text that the zeros behind them terminate. The server named inside it decides whose
  // outbreak settings are used.
  VglwOutbreakReport report{};
  const DWORD hours = 12;
  std::memcpy(report.Bytes + kOutbreakHoursAt, &hours, 4);
  const std::u16string server = u"NWSRV";
  const std::u16string virus = u"EICAR";
  std::memcpy(report.Bytes + kOutbreakServerAt, server.data(), server.size() * 2);
  std::memcpy(report.Bytes + kOutbreakVirusAt, virus.data(), virus.size() * 2);
  ASSERT_EQ(Alerts().PerformOutbreakAlert(report), 0u);
  const auto sent = m_channels.Taken();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].channel, "box");
  // From the template %V on %S, line break, %H h: EICAR, NWSRV and 12 are put in, and the
  // backslash with its n has become a carriage return and line feed.
  EXPECT_EQ(sent[0].text, u"EICAR on NWSRV\r\n12 h");

  VglwOutbreakReport unknown = report;
  // As long as NWSRV, so it covers the old name completely and no letters of it are left behind.
  const std::u16string other = u"OTHER";
  std::memcpy(unknown.Bytes + kOutbreakServerAt, other.data(), other.size() * 2);
  EXPECT_EQ(Alerts().PerformOutbreakAlert(unknown), err::kCantRead);
}

TEST_F(VglwStoreTest, MailsAreBuiltFromTheRequestAndTheirSizeIsChecked) {
  auto mail = std::make_unique<structVglwMailRequest>();
  std::memset(mail.get(), 0, sizeof(*mail));
  // The text fields are still empty here, but the result is about the size: 2339 bytes are not a
  // whole record.
  EXPECT_EQ(Alerts().SendEMail(Server("NWSRV"), reinterpret_cast<BYTE*>(mail.get()), 2339),
            0x2012040Bu);
  PutText(mail->szServer, u"mail.local");
  PutText(mail->szSubject, u"Report");
  PutText(mail->szFrom, u"nw@local");
  PutText(mail->szTo, u"admin@local");
  PutText(mail->szBody, u"body text");
  ASSERT_EQ(Alerts().SendEMail(Server("NWSRV"), reinterpret_cast<BYTE*>(mail.get()), sizeof(*mail)),
            0u);
  EXPECT_EQ(std::u16string(m_channels.m_mail.szServer), u"mail.local");
  // The request names no port; 25 is filled in on the way to the channel.
  EXPECT_EQ(m_channels.m_mail.wPort, 25);
  EXPECT_EQ(std::u16string(m_channels.m_mail.szTo), u"admin@local");
  EXPECT_EQ(std::u16string(m_channels.m_mail.szBody), u"body text");
  EXPECT_EQ(std::u16string(m_channels.m_mail.szAttachment), u"");

  // The request is the same as the one just accepted, so the failure comes from the channel alone.
  m_channels.m_mailResult = 0;
  EXPECT_EQ(Alerts().SendEMail(Server("NWSRV"), reinterpret_cast<BYTE*>(mail.get()), sizeof(*mail)),
            0xFFFFFFFFu);
}

TEST_F(VglwStoreTest, AMailBodyIsFetchedFromTheServerAttachedAndRemovedAfterwards) {
  const std::filesystem::path folder = m_root.path() / "nw-files";
  std::filesystem::create_directories(folder);
  // Long enough to need several reads, with marks at both ends, so that a lost or repeated piece
  // at the start or the end changes the content.
  std::string body(10000, 'b');
  body[0] = 'A';
  body[9999] = 'Z';
  std::ofstream(folder / "REPORT.TXT", std::ios::binary) << body;
  std::ofstream(folder / "EMPTY.TXT", std::ios::binary);
  // The server serves its files from this folder. Requests name a path on its own volume, and the
  // last element, REPORT.TXT, finds the file here.
  auto server = StartServer({"folder=" + folder.string()});

  auto mail = std::make_unique<structVglwMailRequest>();
  std::memset(mail.get(), 0, sizeof(*mail));
  PutText(mail->szTo, u"admin@local");
  mail->dwHasBodyFile = 1;
  PutText(mail->szBodyPath, u"SYS:\\LOGS\\REPORT.TXT");
  auto send = [&] {
    return Alerts().SendEMail(Server("NWSRV"), reinterpret_cast<BYTE*>(mail.get()), sizeof(*mail));
  };
  ASSERT_EQ(send(), 0u);
  // The fetched copy takes the last element of the server's path as its name and lies in ISLog
  // below the program folder.
  const std::filesystem::path local = m_dataMan.Paths().programFolder / "ISLog" / "REPORT.TXT";
  EXPECT_EQ(platform::toUtf8(m_channels.m_mail.szAttachment), local.string());
  // The content can only be compared through the recorder, which read the file while the mail was
  // being sent; by now the local copy is gone.
  EXPECT_EQ(m_channels.m_attached, body);
  EXPECT_FALSE(std::filesystem::exists(local));
  EXPECT_EQ(server->Requests(0x30292), 1);
  EXPECT_EQ(server->Requests(0x20003), 4);  // three with data, one empty that ends the fetch

  // An empty body file ends at the first read and is attached empty.
  PutText(mail->szBodyPath, u"SYS:\\LOGS\\EMPTY.TXT");
  ASSERT_EQ(send(), 0u);
  EXPECT_EQ(m_channels.m_attached, "");
  // The counter runs on: the 4 reads of the first body plus a single one, which returned nothing.
  EXPECT_EQ(server->Requests(0x20003), 5);

  // A body past 16 MiB is cut there.
  {
    std::ofstream large(folder / "LARGE.TXT", std::ios::binary);
    // One MiB; sixteen of them make 16777216 bytes, and the words written after them are the first
    // thing past the limit.
    const std::string block(1 << 20, 'L');
    for (int i = 0; i < 16; ++i) large << block;
    large << "past the cap";
  }
  PutText(mail->szBodyPath, u"SYS:\\LOGS\\LARGE.TXT");
  ASSERT_EQ(send(), 0u);
  EXPECT_EQ(m_channels.m_attached.size(), kMaxMailBodyBytes);
  EXPECT_EQ(m_channels.m_attached.find("past"), std::string::npos);

  // A file the server cannot open: its error is the result, the mail goes without attachment.
  PutText(mail->szBodyPath, u"SYS:\\LOGS\\MISSING.TXT");
  // The server's error 2 is returned although a mail did go out. The empty attachment shows this:
  // the recorder would otherwise still hold the path of LARGE.TXT.
  EXPECT_EQ(send(), 2u);
  EXPECT_EQ(std::u16string(m_channels.m_mail.szAttachment), u"");
}

// An alert message as an other-OS server sends it: the sender block, then the record, with ANSI
// text in the wide fields.
std::vector<BYTE> AlertPayload(std::size_t recordSize,
                               const std::vector<std::pair<std::size_t, std::string>>& texts) {
  // Offsets in texts count from the start of the record, behind the sender block that holds the
  // server's name at 0 and the time at 96. The payload starts zeroed, so each text is terminated
  // by what follows it. Nothing checks the bounds: an offset plus its text must stay within
  // recordSize.
  std::vector<BYTE> payload(sizeof(OtherOsSenderBlock) + recordSize, 0);
  std::memcpy(payload.data(), "NWSRV", 5);
  std::memcpy(payload.data() + 96, "2026-12-16 03:00", 16);
  for (const auto& [at, text] : texts)
    std::memcpy(payload.data() + sizeof(OtherOsSenderBlock) + at, text.data(), text.size());
  return payload;
}

// Calls the message handler directly, without a socket, as a connection would after reading a
// whole package. The length in the header counts its own 28 bytes as well as the payload; the
// handler gets the payload's size separately.
DWORD Deliver(DWORD code, const std::vector<BYTE>& payload, ReplyBuffer* reply) {
  const structCommandHeader header{
      nodelink::CMD_CHECK_ID, code, 0, 0, static_cast<DWORD>(28 + payload.size()), 0, 0};
  return HandleOtherOsMessage(kServerTypeOtherOsTcp, "127.0.0.1", header, payload.data(),
                              static_cast<DWORD>(payload.size()), reply);
}

// The fake server program as NWSRV: an infection with `payload`, then a package of `nameCode`
// (hex) with the server's name.
vg::testing::ProgramRun ReportAsServerProgram(const std::filesystem::path& folder, int port,
                                              const std::vector<BYTE>& payload,
                                              const std::string& nameCode) {
  // Both files are written through temporary streams, which are closed at the end of their
  // statements, so the program finds them complete. Each package is passed as code:file with the
  // code in hex, and the infection comes first: the answer to the second package then shows that
  // the first was taken.
  const std::filesystem::path infection = folder / "infection.bin";
  std::ofstream(infection, std::ios::binary)
      .write(reinterpret_cast<const char*>(payload.data()),
             static_cast<std::streamsize>(payload.size()));
  const std::filesystem::path name = folder / "name.bin";
  std::ofstream(name, std::ios::binary).write("NWSRV\0\0\0", 8);
  return vg::testing::runBuildProgram(
      "infohub_other_os_server", {"--send", "127.0.0.1", std::to_string(port),
                                  "30286:" + infection.string(), nameCode + ":" + name.string()});
}

// Stores settings for message box, mail, printer and SNMP, so that the mask a test sets is all
// that decides where an alert goes. The receivers differ from channel to channel, which lets a
// test see whose settings were used.
class OtherOsAlertMessageTest : public VglwStoreTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Alerts().SetInitValue("NWSRV"), 0u);
    notify::NotifyServerList box{};
    PutText(box.szServerList, u"ADMINPC");
    ASSERT_EQ(Dispatch(0x30504, &box, sizeof(box)), 0u);
    notify::NotifyMailConfig mail{};
    PutText(mail.szServer, u"mail.local");
    ASSERT_EQ(Dispatch(0x30506, &mail, sizeof(mail)), 0u);
    notify::NotifyPrinterConfig printer{};
    PutText(printer.szDeviceName, u"alerts");
    ASSERT_EQ(Dispatch(0x30500, &printer, sizeof(printer)), 0u);
    notify::NotifySnmpConfig snmp{};
    PutText(snmp.szReceivers, u"127.0.0.1:1162");
    // Of these settings only the SNMP ones are relayed, so a server is needed just for the next
    // line and ends with SetUp. Raising alerts later does not need it.
    auto server = StartServer();
    ASSERT_EQ(Dispatch(0x3050B, &snmp, sizeof(snmp)), 0u);
  }
  // In the masks used here 1 is the message box, 2 the printer, and 0x18 mail and SNMP together;
  // 0x19 is therefore message box, mail and SNMP.
  void SetMask(DWORD mask) { ASSERT_EQ(Dispatch(0x30510, &mask, 4), 0u); }
};

TEST_F(OtherOsAlertMessageTest, AnInfectionGoesOutThroughTheMaskedChannelsInOrder) {
  SetMask(0x19);
  ReplyBuffer reply;
  // Within the record the file's path is at 8, the virus at 1568 and the user at 1608. The default
  // infection text names all three and the server, which comes from the sender block.
  const auto payload = AlertPayload(
      kOtherOsInfectionRecord, {{8, "SYS:\\DATA\\EVIL.EXE"}, {1568, "EICAR"}, {1608, "ADMIN"}});
  // An alert message gets no answer, and the reply buffer must stay empty, whether the alert was
  // raised or dropped.
  EXPECT_EQ(Deliver(kOtherOsInfection, payload, &reply), kOutcomeNoReply);
  EXPECT_EQ(reply.length, 0u);
  const auto sent = m_channels.Taken();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].channel, "box");
  EXPECT_EQ(sent[1].channel, "mail");
  EXPECT_EQ(sent[2].channel, "snmp");
  EXPECT_NE(sent[0].text.find(u"EICAR"), std::u16string::npos);
  EXPECT_NE(sent[0].text.find(u"NWSRV"), std::u16string::npos);
  EXPECT_NE(sent[0].text.find(u"ADMIN"), std::u16string::npos);
  // The server reported: it is alive.
  DWORD flag = 1;
  ASSERT_EQ(Addresses().GetDeadFlag("NWSRV", kServerTypeOtherOsTcp, &flag), 0u);
  EXPECT_EQ(flag, 0u);

  // One byte short of its record: nothing is raised.
  const std::vector<BYTE> shortPayload(payload.begin(), payload.end() - 1);
  EXPECT_EQ(Deliver(kOtherOsInfection, shortPayload, &reply), kOutcomeNoReply);
  EXPECT_EQ(m_channels.Taken().size(), 3u);
}

TEST_F(OtherOsAlertMessageTest, EachAlertMessageUsesItsCategorysTemplate) {
  // The printer alone, so each message adds exactly one record and the count can go up by one per
  // case.
  SetMask(2);
  struct Case {
    DWORD code;
    std::size_t record;
    std::vector<std::pair<std::size_t, std::string>> texts;
    std::u16string expected;
  };
  const DWORD days = 9;
  // The table holds its fields as strings, so the number of days is carried as its four raw bytes,
  // zeros included.
  std::string daysBytes(4, '\0');
  std::memcpy(daysBytes.data(), &days, 4);
  // The expected text is a piece that only has to occur in the alert: a value put into the
  // template, such as JOE or EICAR, or fixed words of it, such as unloaded. The texts are the
  // built-in defaults, since this fixture writes no NotifMsg.ini.
  const Case cases[] = {
      {kOtherOsDenyWrite, 616, {{0, "JOE"}, {96, "SYS:\\LOCKED.TXT"}}, u"JOE"},
      {kOtherOsServiceUnload, 96, {{0, "SUPERVISOR"}}, u"unloaded"},
      {kOtherOsServiceLoad, 96, {{0, "SUPERVISOR"}}, u"NWSRV"},
      {kOtherOsPatternOutOfDate, 4, {{0, daysBytes}}, u"out-of-date"},
      {kOtherOsInfectionEx, kOtherOsInfectionExRecord, {{1568, "EICAR"}, {1704, "ZIP"}}, u"EICAR"},
  };
  std::size_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ReplyBuffer reply;
    EXPECT_EQ(Deliver(c.code, AlertPayload(c.record, c.texts), &reply), kOutcomeNoReply);
    const auto sent = m_channels.Taken();
    // The recorder keeps the alerts of the earlier cases, so the total is compared and the newest
    // one is looked at.
    ASSERT_EQ(sent.size(), ++count);
    EXPECT_EQ(sent.back().channel, "print");
    EXPECT_EQ(sent.back().setting, u"alerts");
    EXPECT_NE(sent.back().text.find(c.expected), std::u16string::npos)
        << platform::toUtf8(sent.back().text);
  }
}

TEST_F(OtherOsAlertMessageTest, AnOutbreakReportIsRaisedWithTheOutbreakSettings) {
  // Another receiver than the ADMINPC of the ordinary alerts, so the setting recorded below proves
  // that the outbreak settings were used.
  StoreOutbreakSettings(u"OUTBREAKPC", u"%N x %V on %S");
  // Unlike the other alerts this record comes without a sender block, so AlertPayload is not used:
  // the number of viruses is at 4, the server at 8 and the virus at 106, the names in single-byte
  // text.
  std::vector<BYTE> payload(kOtherOsOutbreakRecord, 0);
  const DWORD viruses = 7;
  std::memcpy(payload.data() + 4, &viruses, 4);
  std::memcpy(payload.data() + 8, "NWSRV", 5);
  std::memcpy(payload.data() + 106, "EICAR", 5);
  ReplyBuffer reply;
  EXPECT_EQ(Deliver(kOtherOsOutbreak, payload, &reply), kOutcomeNoReply);
  const auto sent = m_channels.Taken();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].setting, u"OUTBREAKPC");
  EXPECT_EQ(sent[0].text, u"7 x EICAR on NWSRV");
  // One byte short of the record: the report is dropped without a reply, and the count stays at 1.
  payload.pop_back();
  EXPECT_EQ(Deliver(kOtherOsOutbreak, payload, &reply), kOutcomeNoReply);
  EXPECT_EQ(m_channels.Taken().size(), 1u);
}

TEST_F(OtherOsAlertMessageTest, BadRequestsAreAnsweredWithTheirErrorsAndUnknownOnesNotAtAll) {
  struct Case {
    DWORD code;
    std::size_t size;
    DWORD command;
    DWORD result;
  };
  // The pair 0x1F0045 with 55 and 56 bytes shows the order of the checks: one byte short is a size
  // error, the full size gets as far as the folder. Its answer carries the command 0x30294, not
  // the one that was asked; the others echo their own.
  for (const Case& c : {Case{0x30285, 64, 0x30285, 0x2012040B},  // component 0
                        Case{0x1F0045, 55, 0x30294, 0x20120401},
                        Case{0x1F0045, 56, 0x30294, 0x20120422},  // no hot-fix folder
                        Case{0x3028E, 2063, 0x3028E, 0x20120401},
                        Case{0x30291, 5315, 0x30291, 0x20120401}}) {
    SCOPED_TRACE(c.size);
    ReplyBuffer reply;
    EXPECT_EQ(Deliver(c.code, std::vector<BYTE>(c.size, 0), &reply), kOutcomeReplyAndClose);
    // An error is answered with a bare header. This must hold before the copy below, which reads
    // 28 bytes.
    ASSERT_EQ(reply.length, 28u);
    structCommandHeader header{};
    std::memcpy(&header, reply.bytes.data(), 28);
    EXPECT_EQ(header.Command, c.command);
    EXPECT_EQ(header.Result, c.result);
  }
  // A new buffer, so that the length of 0 at the end is not mixed up with the replies of the loop.
  ReplyBuffer reply;
  // A short update request is dropped without a reply.
  EXPECT_EQ(Deliver(0x30285, std::vector<BYTE>(63, 0), &reply), kOutcomeNoReply);
  EXPECT_EQ(Deliver(0x30299, std::vector<BYTE>(4, 0), &reply), kOutcomeNoReply);
  EXPECT_EQ(reply.length, 0u);
}

// The same through the alert library to real peers: the network message is delivered to the
// host's syslog (no Samba client here), the mail reaches aiosmtpd and the trap snmptrapd.
TEST_F(OtherOsAlertMessageTest, AnInfectionReachesARealMessengerMailServerAndTrapReceiver) {
  const auto syslogPath = m_root.path() / "syslog.sock";
  // Plays the host's syslog: a datagram socket bound before the configuration names it, so the
  // message is queued here until the test reads it at the end.
  const int messenger = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(messenger, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, syslogPath.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(messenger, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // Without a limit a message that never comes would hang the test; with it the read gives up
  // after 20 seconds and the check on n fails.
  timeval limit{20, 0};
  ::setsockopt(messenger, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  std::filesystem::create_directories(platform::configDir());
  // The SMB client is set to a path that does not exist, which leaves syslog as the way for the
  // network message. The stream is a temporary, so the file is complete before the library is
  // used.
  std::ofstream(platform::productConfigFile())
      << "[NetMessage]\nSyslogSocket=" << syslogPath.string()
      << "\nSmbClient=" << (m_root.path() / "no-smbclient").string() << "\n";
  UseTheAlertLibrary();
  vg::testing::SmtpSink sink(m_root.path() / "smtp");
  vg::testing::SnmpTrapReceiver traps(m_root.path() / "snmptrapd", "vigil");
  ASSERT_TRUE(sink.started());
  ASSERT_TRUE(traps.started());
  // Replaces the mail settings of SetUp by the address of the running sink; the SNMP settings
  // follow below. The message box keeps ADMINPC, which the syslog line must name.
  notify::NotifyMailConfig mail{};
  PutText(mail.szServer, platform::toUtf16(sink.address()));
  PutText(mail.szSubject, u"Virus");
  PutText(mail.szFrom, u"vigilor@local");
  PutText(mail.szTo, u"admin@local");
  ASSERT_EQ(Dispatch(0x30506, &mail, sizeof(mail)), 0u);
  notify::NotifySnmpConfig snmp{};
  PutText(snmp.szCommunity, u"vigil");
  PutText(snmp.szReceivers, platform::toUtf16(traps.address()));
  {
    auto server = StartServer();
    ASSERT_EQ(Dispatch(0x3050B, &snmp, sizeof(snmp)), 0u);
  }
  SetMask(0x19);
  ReplyBuffer reply;
  const auto payload =
      AlertPayload(kOtherOsInfectionRecord, {{8, "SYS:\\DATA\\EVIL.EXE"}, {1568, "EICAR"}});
  EXPECT_EQ(Deliver(kOtherOsInfection, payload, &reply), kOutcomeNoReply);
  ASSERT_TRUE(sink.waitForMails(1));
  const auto mails = sink.mails();
  EXPECT_EQ(mails[0].envelopeTo, "admin@local");
  EXPECT_NE(mails[0].body.find("EICAR"), std::string::npos) << mails[0].body;
  const auto trap = traps.waitForTrap(std::chrono::seconds(20));
  ASSERT_TRUE(trap.has_value());
  // The values are joined so that the check does not depend on which variable of the trap carries
  // the virus name.
  std::string values;
  for (const auto& [oid, value] : trap->varbinds) values += value;
  EXPECT_NE(values.find("EICAR"), std::string::npos) << values;
  char line[4096];
  // One datagram is one message, so a single read gets it whole. The socket is closed before the
  // checks, which may leave the test.
  const ssize_t n = ::recv(messenger, line, sizeof(line), 0);
  ::close(messenger);
  ASSERT_GT(n, 0) << "no network message";
  const std::string delivered(line, static_cast<std::size_t>(n));
  EXPECT_NE(delivered.find("message to ADMINPC: "), std::string::npos) << delivered;
  EXPECT_NE(delivered.find("EICAR"), std::string::npos) << delivered;

  // A mail the server asks for: a line break in a header is refused, one in the body is sent as
  // a line end.
  auto request = std::make_unique<structVglwMailRequest>();
  std::memset(request.get(), 0, sizeof(*request));
  PutText(request->szServer, platform::toUtf16(sink.address()));
  PutText(request->szFrom, u"nw@scan.example");
  PutText(request->szTo, u"admin@scan.example");
  PutText(request->szSubject, u"x\r\nBcc: c@example.com");
  PutText(request->szBody, u"line one\nline two");
  auto send = [&] {
    return Alerts().SendEMail(Server("NWSRV"), reinterpret_cast<BYTE*>(request.get()),
                              sizeof(*request));
  };
  // Refused as a whole and not sent with the subject cut. The count of two mails further down
  // confirms that this one did not reach the sink.
  EXPECT_EQ(send(), 0xFFFFFFFFu);
  PutText(request->szSubject, u"Report");
  ASSERT_EQ(send(), 0u);
  ASSERT_TRUE(sink.waitForMails(2));
  const auto both = sink.mails();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1].subject, "Report");
  EXPECT_EQ(both[1].envelopeTo, "admin@scan.example");
  // The single line feed in the request arrives as carriage return and line feed, the line end
  // that SMTP asks for.
  EXPECT_EQ(both[1].body, "line one\r\nline two");
}

// A deny-write alert printed by the local CUPS on the administrator's queue.
TEST_F(OtherOsAlertMessageTest, ADenyWriteAlertIsPrinted) {
  // The library now prints for real; the printer settings of SetUp, which name only the bare
  // queue, are replaced below.
  Alerts().SetAlertChannels(nullptr);
  vg::testing::CupsServer cups(m_root.path() / "cups", {"alerts"});
  ASSERT_TRUE(cups.started());
  // Must come before the alert is raised, so that the job goes to this server and not to one the
  // host may be running.
  cups.useAsLocalServer();
  notify::NotifyPrinterConfig printer{};
  PutText(printer.szUserName, u"printer-user");
  // The settings hold the password encrypted, so it is encrypted here first; 0 from the call means
  // failure. Passing c_str() stops at the first zero and leaves out the unused rest of the buffer.
  std::u16string crypt(common::kWideCryptTextSize, u'\0');
  ASSERT_NE(common::EncryptStringW(u"secret", crypt.data()), 0);
  PutText(printer.szPassword, crypt.c_str());
  auto self = platform::computerName();
  ASSERT_TRUE(self.ok());
  // A printer share in the form \\computer\queue with this host's own name, which leads to the
  // local alerts queue.
  PutText(printer.szDeviceName, platform::toUtf16("\\\\" + *self + "\\alerts"));
  ASSERT_EQ(Dispatch(0x30500, &printer, sizeof(printer)), 0u);
  SetMask(2);
  ReplyBuffer reply;
  EXPECT_EQ(
      Deliver(kOtherOsDenyWrite, AlertPayload(616, {{0, "JOE"}, {96, "SYS:LOCKED.TXT"}}), &reply),
      kOutcomeNoReply);
  // Printing takes place in other processes, so the test waits until the file name shows up in the
  // queue's output and then checks the rest of the page.
  const std::string printed = cups.waitForOutput("alerts", "LOCKED.TXT");
  EXPECT_NE(printed.find("Vigilor Alert"), std::string::npos) << printed;
  EXPECT_NE(printed.find("JOE"), std::string::npos) << printed;
}

// Over the other-OS listener: a package one byte short is dropped without a reply and the
// connection goes on; the next one raises its alert.
TEST_F(OtherOsAlertMessageTest, AlertsArriveOverTheListenersConnections) {
  SetMask(0x19);
  // The stop event is shared by the tests of this process and may still be set from an earlier
  // one, which would end the listener at once.
  ServiceStopEvent()->reset();
  CNSTCPListenThread listener;
  int port = vg::testing::freeTcpPort();
  // The port has to be open before the thread starts serving it; the client can then connect
  // without waiting.
  ASSERT_EQ(listener.CreateListenPort(&port), 0u);
  ASSERT_EQ(listener.CreateThread(), 0u);
  {
    infohub::testing::RawClient client(port);
    ASSERT_TRUE(client.connected());
    const auto payload = AlertPayload(kOtherOsInfectionRecord, {{1568, "EICAR"}});
    const std::vector<BYTE> shortPayload(payload.begin(), payload.end() - 1);
    ASSERT_TRUE(client.Send(infohub::testing::Package(kOtherOsInfection, shortPayload)));
    ASSERT_TRUE(client.Send(infohub::testing::Package(kOtherOsInfection, payload)));
    // The membership question is answered after both, on the same connection, and ends it.
    std::vector<BYTE> name(32, 0);
    std::memcpy(name.data(), "NWSRV", 5);
    // Packages on one connection are handled in order, so this reply also means that both
    // infections are done and the recorder can be read without waiting.
    const auto reply = client.Exchange(infohub::testing::Package(0x1F0015, name));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(infohub::testing::HeaderOf(*reply).Command, 0x1F0015u);
  }
  const auto sent = m_channels.Taken();
  // Three and not six: only the complete package raised its alerts, one for each channel of the
  // mask.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].channel, "box");
  EXPECT_EQ(sent[1].channel, "mail");
  EXPECT_EQ(sent[2].channel, "snmp");
  // The thread is stopped and waited for before the test returns, since the listener is a local
  // object and the thread also uses the stores of the fixture.
  listener.StopListening();
  ASSERT_TRUE(listener.Handle()->WaitFor(60000));
}

// The fake other-OS server program reporting an infection, then asking whether it is a member:
// the alert goes out before the answer comes back.
TEST_F(OtherOsAlertMessageTest, TheFakeServerProgramReportsOverTheListener) {
  // One channel only, so a single record is expected from the whole run.
  SetMask(1);
  ServiceStopEvent()->reset();
  CNSTCPListenThread listener;
  int port = vg::testing::freeTcpPort();
  ASSERT_EQ(listener.CreateListenPort(&port), 0u);
  ASSERT_EQ(listener.CreateThread(), 0u);
  // The program ends after it has its answer to the second package, so the alert of the first is
  // already recorded when this returns.
  const auto run = ReportAsServerProgram(
      m_root.path(), port, AlertPayload(kOtherOsInfectionRecord, {{1568, "EICAR"}}), "1F0015");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "reply 1F0015 120\n");  // no event-back dispatch runs in this process
  const auto sent = m_channels.Taken();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].channel, "box");
  EXPECT_NE(sent[0].text.find(u"EICAR"), std::u16string::npos);
  listener.StopListening();
  ASSERT_TRUE(listener.Handle()->WaitFor(60000));
}

// The whole chain with the real stores: a console (a process of its own) sets the other-OS
// server's mail and trap settings through the information server, the trap settings relayed to
// the fake server program first; that program then reports an infection and comes on line over
// the other-OS listener: the mail reaches an SMTP server, the trap snmptrapd, and the console
// hears of the server. What arrived is printed, indented, for scripts/run.
class OtherOsChainTest : public VglwStoreTest {
 protected:
  // The alert library and the stop event are set up before the hub starts, because alerts may come
  // as soon as its ports are open. The two listeners get a free port each: one for consoles, one
  // for other-OS servers.
  void SetUp() override {
    ServiceStopEvent()->reset();
    UseTheAlertLibrary();
    ASSERT_EQ(m_hub.Start(vg::testing::freeTcpPort()), 0u);
    ASSERT_EQ(m_hub.StartOtherOsListeners(vg::testing::freeTcpPort()), 0u);
  }
  // The hub has to stop here, while the stores of the base class that its threads use still exist.
  void TearDown() override { m_hub.Stop(); }

  // A console's request for NWSRV (an other-OS server over TCP): the reply's result.
  DWORD Console(infohub::testing::RawClient& client, const infohub::testing::ConsolePeer& console,
                DWORD command, const void* record, std::size_t size) {
    // Without a reply the result is 0xFFFFFFFF, which cannot be mistaken for success or for the 5
    // that the refusing server gives.
    const auto* bytes = static_cast<const BYTE*>(record);
    const auto reply = client.Exchange(infohub::testing::ConsoleCommand(
        command, console, {Server("NWSRV")}, std::vector<BYTE>(bytes, bytes + size)));
    return reply ? infohub::testing::HeaderOf(*reply).Result : 0xFFFFFFFFu;
  }

  // Declared before the hub, so it is built first and destroyed last and is there for as long as
  // the hub is.
  CRpcServerThread m_eventBack{ServiceStopEvent()};
  CInfoHub m_hub;
};

TEST_F(OtherOsChainTest, AConsoleSetsTheAlertsAndTheServersInfectionAndOnLineEventArrive) {
  vg::testing::SmtpSink sink(m_root.path() / "smtp");
  vg::testing::SnmpTrapReceiver traps(m_root.path() / "snmptrapd", "vigil");
  ASSERT_TRUE(sink.started());
  ASSERT_TRUE(traps.started());
  // This console only listens for events; the commands below go over a connection of the test's
  // own but carry this console's identity.
  infohub::testing::ConsolePeer console(m_root.path(), m_hub.Port(), "console");
  ASSERT_EQ(console.Result(), 0u);
  infohub::testing::RawClient client(m_hub.Port());
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(Alerts().SetInitValue("NWSRV"), 0u);

  notify::NotifyMailConfig mail{};
  PutText(mail.szServer, platform::toUtf16(sink.address()));
  PutText(mail.szSubject, u"Virus on NWSRV");
  PutText(mail.szFrom, u"vigilor@local");
  PutText(mail.szTo, u"admin@local");
  // Console commands have codes of their own: 0x3006 sets the mail settings, and 0x300C reaches
  // the server as 0x3050B, as the request counts below show.
  EXPECT_EQ(Console(client, console, 0x3006, &mail, sizeof(mail)), 0u);
  notify::NotifySnmpConfig snmp{};
  PutText(snmp.szCommunity, u"vigil");
  PutText(snmp.szReceivers, platform::toUtf16(traps.address()));
  {
    // Refused by the server: nothing is stored, the console hears the server's result.
    auto refusing = StartServer({"3050B=r5"});
    EXPECT_EQ(Console(client, console, 0x300C, &snmp, sizeof(snmp)), 5u);
    EXPECT_EQ(refusing->Requests(0x3050B), 1);
  }
  notify::NotifySnmpConfig stored{};
  // Reads the store directly, past the console: the refused settings must not be there, neither in
  // part nor as empty values.
  EXPECT_EQ(Dispatch(0x3050A, &stored, sizeof(stored)), err::kCantRead);
  // Takes a new address and accepts the settings, so the same console command now succeeds and is
  // stored.
  auto server = StartServer();
  EXPECT_EQ(Console(client, console, 0x300C, &snmp, sizeof(snmp)), 0u);
  EXPECT_EQ(server->Requests(0x3050B), 1);
  const DWORD mask = 0x18;  // mail and trap
  EXPECT_EQ(Console(client, console, 0x3012, &mask, sizeof(mask)), 0u);

  // The server program reports over the other-OS listener: an infection, then it is on line.
  const auto run = ReportAsServerProgram(
      m_root.path(), m_hub.OtherOsTcpPort(),
      AlertPayload(kOtherOsInfectionRecord, {{8, "SYS:\\DATA\\EVIL.EXE"}, {1568, "EICAR"}}),
      "1F0014");
  ASSERT_EQ(run.exitCode, 0) << run.err;

  ASSERT_TRUE(sink.waitForMails(1));
  const auto mails = sink.mails();
  EXPECT_EQ(mails[0].envelopeTo, "admin@local");
  EXPECT_EQ(mails[0].subject, "Virus on NWSRV");
  EXPECT_NE(mails[0].body.find("EICAR"), std::string::npos) << mails[0].body;
  const auto trap = traps.waitForTrap(std::chrono::seconds(20));
  ASSERT_TRUE(trap.has_value());
  EXPECT_EQ(trap->community, "vigil");
  std::string values;
  for (const auto& [oid, value] : trap->varbinds) values += value;
  EXPECT_NE(values.find("EICAR"), std::string::npos) << values;
  // A server not yet in the domain is added to "Default" and then reported on line.
  const std::string events = console.WaitForEvent(protocol::CMD_EVENT_BACK_SERVER_ONLINE, 28 + 56);
  // Two events are expected, told apart by command and length with the 28-byte header included:
  // 140 bytes for the added server and 84 for the one on line. Waiting for the later one lets both
  // be looked up in the same text.
  EXPECT_TRUE(infohub::testing::ConsolePeer::HasEvent(events, protocol::CMD_EVENT_BACK_ADD_SERVER,
                                                      28 + 112))
      << events;
  EXPECT_TRUE(infohub::testing::ConsolePeer::HasEvent(
      events, protocol::CMD_EVENT_BACK_SERVER_ONLINE, 28 + 56))
      << events;

  std::printf("  mail to %s, subject \"%s\", naming %s\n", mails[0].envelopeTo.c_str(),
              mails[0].subject.c_str(),
              mails[0].body.find("EICAR") != std::string::npos ? "EICAR" : "no virus");
  std::printf("  trap from community \"%s\", naming %s\n", trap->community.c_str(),
              values.find("EICAR") != std::string::npos ? "EICAR" : "no virus");
  std::string received;
  std::istringstream lines(events);
  // The events come as text, a pair of decimal numbers for each: command and size. The loop ends
  // at the first pair that cannot be read in full, which is normally the end of the text; no
  // events give an empty list.
  for (DWORD command = 0, bytes = 0; lines >> command >> bytes;) {
    char item[32];
    std::snprintf(item, sizeof(item), " 0x%X (%u bytes)", command, bytes);
    received += item;
  }
  std::printf("  console events:%s\n", received.c_str());
}

TEST(AnsiFields, AreConvertedInPlaceWithinTheirWidth) {
  // The width passed below is in characters: 5 for these 10 bytes. The text ends at the zero, and
  // the x bytes behind it must not turn up in the result. In place, writing the first wide
  // character covers the byte of the second letter, so the source must be read before it is
  // overwritten.
  BYTE field[10] = {'A', 'B', 'C', 0, 'x', 'x', 'x', 'x', 'x', 'x'};
  ConvertAnsiField(field, 5);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(field)), u"ABC");
  // A field filled to the last byte, with no zero to end it: the width has to stop the reading. Of
  // the three characters that fit in 6 bytes, one is the terminator, so 3456 is lost.
  BYTE full[6] = {'1', '2', '3', '4', '5', '6'};
  ConvertAnsiField(full, 3);  // six ANSI bytes, room for two characters and the terminator
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(full)), u"12");
}

}  // namespace
}  // namespace vg::infohub
