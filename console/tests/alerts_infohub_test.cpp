// The alert views against the information server program and the scan service on one temporary
// host: the categories reach the scan server's engine and come back, a mail Save & Test (plain
// and outbreak) is delivered by the scan server's alert library to an SMTP sink, and the
// information server without a central-management agent puts the agent view into its
// agent-missing state, and with the agent's files the view reads its registration as the
// information server answers it.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "console/alerts/channel_dialogs.h"
#include "console/alerts/notification_view.h"
#include "console/alerts/ov_agent_view.h"
#include "console/alerts/pager_dialog.h"
#include "console/frame/panes.h"
#include "console/resources/resource_strings.h"
#include "console/tests/infohub_scan_host.h"
#include "console/tests/scan_test_support.h"
#include "infohub/ov_agent.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/system_info.h"
#include "platform/registry/registry.h"
#include "protocol/is_commands.h"
#include "testing/cups_server.h"
#include "testing/fake_modem.h"
#include "testing/smtp_sink.h"
#include "testing/snmp_trap_receiver.h"

namespace vg::console {
namespace {

using testing::control;
using testing::processUntil;

// Fixture for the tests below. The base class supplies the temporary root, console state, prompt
// recorder and main window; this class adds a running host and opens the console on its one
// computer. Derived fixtures change the environment only through beforeServers().
class AlertsOnInfoHubTest : public testing::ScanViewFixture {
 protected:
  // Called before the servers start (a printer server must be known to the scan service).
  virtual void beforeServers() {}
  // The order matters. The base set-up comes first because beforeServers() and the host both use
  // m_root. The hook then runs before start(), so the servers find whatever it prepared. The
  // computer name and port are read only once the host is up.
  void SetUp() override {
    ScanViewFixture::SetUp();
    beforeServers();
    m_host = std::make_unique<testing::InfoHubScanHost>(m_root.path(), m_state, m_bus);
    // start() reports trouble as text, so an empty string means success. A fatal failure here
    // makes gtest skip the test body but still run TearDown().
    ASSERT_EQ(m_host->start(), "");
    m_computer = m_host->computer();
    connectTo(testing::InfoHubScanHost::kAddress, m_host->hubPort());
    // The console state becomes reachable globally through a pointer to a fixture member, so
    // TearDown() has to clear it before the fixture is destroyed.
    ConsoleState::setInstance(&m_state);
    openTree({m_computer});
    select({m_computer.c_str()});
  }
  // Takes things down in reverse: the global pointer first, then the windows and state of the base
  // fixture, and the host last, so that the base tear-down still runs while the servers exist.
  void TearDown() override {
    ConsoleState::setInstance(nullptr);
    ScanViewFixture::TearDown();
    m_host.reset();
  }

  std::unique_ptr<testing::InfoHubScanHost> m_host;
  std::string m_computer;
};

TEST_F(AlertsOnInfoHubTest, CategoriesAndAMailSaveAndTestReachTheScanServer) {
  m_window->ShowListView(12, 5);
  // The cast is unchecked. Index 12 must be the same one passed to ShowListView(), and the view
  // there must be a CVGNotification.
  auto* view = static_cast<CVGNotification*>(m_window->rightPane()->view(12));
  ASSERT_TRUE(processUntil([&] { return view->isVisible(); }));
  ASSERT_FALSE(view->presenter().readFailed()) << testing::InfoHubScanHost::traceTail();
  // The starting state is remembered instead of assumed, so the test holds whichever way the box
  // is set at first.
  const bool before = control<QCheckBox>(view, 1184)->isChecked();
  control<QCheckBox>(view, 1184)->click();
  control<QPushButton>(view, 1)->click();
  // Failures surface as recorded prompts, so an empty list means the save raised no message. The
  // texts are joined into the failure output to show what was said.
  EXPECT_TRUE(m_prompts.texts().isEmpty()) << m_prompts.texts().join(u'\n').toStdString();
  view->RefreshView();
  // The comparison follows RefreshView(), so it checks the state the view reloads and not merely
  // the click on the box.
  EXPECT_NE(control<QCheckBox>(view, 1184)->isChecked(), before);

  // One sink serves both dialogs, so its mail count is cumulative: the first wait is for 1 and the
  // second for 2.
  vg::testing::SmtpSink sink(m_root.path() / "smtp");
  ASSERT_TRUE(sink.started());
  MailNotifyConfig mail{};
  structOutbreakAlertInfo outbreak{};
  const std::vector<structServerName> servers = {testing::serverRecord(m_computer)};
  {
    // The second member of the target argument picks the variant: nullptr for the plain alert, a
    // pointer to an outbreak record for the outbreak one. The block closes the first dialog before
    // the second opens.
    CSMTPDlg dialog(mail, {servers, nullptr});
    dialog.show();
    control<QLineEdit>(&dialog, 1223)->setText(QString::fromStdString(sink.address()));
    control<QLineEdit>(&dialog, 1224)->setText(QStringLiteral("Vigilor alert"));
    control<QLineEdit>(&dialog, 1226)->setText(QStringLiteral("vigilor@example.test"));
    control<QLineEdit>(&dialog, 1227)->setText(QStringLiteral("admin@example.test"));
    // The recipient typed into 1227 is taken up by this click, so it has to come before the click
    // on 1229 that sends the test.
    control<QPushButton>(&dialog, 1167)->click();
    control<QPushButton>(&dialog, 1229)->click();
    EXPECT_TRUE(m_prompts.texts().isEmpty()) << m_prompts.texts().join(u'\n').toStdString();
  }
  ASSERT_TRUE(sink.waitForMails(1)) << testing::InfoHubScanHost::traceTail();
  {
    // The outbreak variant stores the whole outbreak record first.
    outbreak.dwHours = 2;
    // Both values are non-zero and differ from each other, so the read-back at the end cannot pass
    // on a zeroed record or on swapped fields.
    outbreak.dwNumberOfViruses = 5;
    // The mail settings passed first are a part of the very record the pointer names, so the
    // dialog works on one outbreak object and not on two copies.
    CSMTPDlg dialog(outbreak.Mail, {servers, &outbreak});
    dialog.show();
    control<QLineEdit>(&dialog, 1223)->setText(QString::fromStdString(sink.address()));
    control<QLineEdit>(&dialog, 1224)->setText(QStringLiteral("Vigilor outbreak"));
    control<QLineEdit>(&dialog, 1226)->setText(QStringLiteral("vigilor@example.test"));
    control<QLineEdit>(&dialog, 1227)->setText(QStringLiteral("outbreak@example.test"));
    control<QPushButton>(&dialog, 1167)->click();
    control<QPushButton>(&dialog, 1229)->click();
    EXPECT_TRUE(m_prompts.texts().isEmpty()) << m_prompts.texts().join(u'\n').toStdString();
  }
  // This must be fatal, because mails[0] and mails[1] are indexed below. The plain mail is at
  // index 0, since its arrival was awaited before the outbreak dialog was opened.
  ASSERT_TRUE(sink.waitForMails(2)) << testing::InfoHubScanHost::traceTail();
  const auto mails = sink.mails();
  EXPECT_NE(mails[0].envelopeTo.find("admin@example.test"), std::string::npos);
  EXPECT_NE(mails[0].body.find("This is a testing string."), std::string::npos) << mails[0].body;
  EXPECT_NE(mails[1].envelopeTo.find("outbreak@example.test"), std::string::npos);

  // The record the outbreak test stored is the one read back.
  structOutbreakAlertInfo stored{};
  // A return of 0 means success. The record starts zeroed, so the 2 and 5 expected below can only
  // come from this call.
  ASSERT_EQ(getOutbreakAlertInfo(servers.front(), stored), 0u);
  EXPECT_EQ(stored.dwHours, 2u);
  EXPECT_EQ(stored.dwNumberOfViruses, 5u);
}

TEST_F(AlertsOnInfoHubTest, AnSnmpSaveAndTestIsSeenBySnmptrapd) {
  // The receiver listens before the dialog sends anything. Its community, "vigilor", has to match
  // the text typed into 1204.
  vg::testing::SnmpTrapReceiver receiver(m_root.path() / "snmp", "vigilor");
  ASSERT_TRUE(receiver.started());
  SnmpNotifyConfig snmp{};
  CSNMPBoxDlg dialog(snmp, {{testing::serverRecord(m_computer)}, nullptr});
  dialog.show();
  control<QLineEdit>(&dialog, 1204)->setText(QStringLiteral("vigilor"));
  control<QLineEdit>(&dialog, 1237)->setText(QString::fromStdString(receiver.address()));
  control<QPushButton>(&dialog, 601)->click();
  control<QPushButton>(&dialog, 3)->click();
  EXPECT_TRUE(m_prompts.texts().isEmpty()) << m_prompts.texts().join(u'\n').toStdString();
  // The wait is bounded at 20 seconds and yields an empty optional if no trap comes, hence the
  // fatal check before trap is dereferenced.
  const auto trap = receiver.waitForTrap(std::chrono::seconds(20));
  ASSERT_TRUE(trap.has_value()) << testing::InfoHubScanHost::traceTail();
  EXPECT_EQ(trap->community, "vigilor");
  // The text may sit in any variable binding; the test does not tie it to a particular OID.
  bool carriesText = false;
  for (const auto& [oid, value] : trap->varbinds)
    if (value.find("This is a testing string.") != std::string::npos) carriesText = true;
  EXPECT_TRUE(carriesText);
}

// The scan service prints to a private cupsd: its file queue receives the test alert.
class AlertPrinterOnInfoHubTest : public AlertsOnInfoHubTest {
 protected:
  void beforeServers() override {
    m_cups.emplace(m_root.path() / "cups", std::vector<std::string>{"alerts"});
    ASSERT_TRUE(m_cups->started());
    m_cups->useAsLocalServer();
  }
  // Optional because the server needs m_root's path and can only be built in beforeServers(). As a
  // member it outlives TearDown(), so the print server is still there while the host shuts down.
  std::optional<vg::testing::CupsServer> m_cups;
};

TEST_F(AlertPrinterOnInfoHubTest, APrinterSaveAndTestIsPrinted) {
  const auto self = platform::computerName();
  ASSERT_TRUE(self.ok());
  PrinterNotifyConfig printer{};
  CPrtJobDlg dialog(printer, {{testing::serverRecord(m_computer)}, nullptr});
  dialog.show();
  // The printer is named as computer, one backslash, queue: on a machine called HOST1 the field
  // holds HOST1\alerts. The queue part must match the one created in beforeServers().
  control<QLineEdit>(&dialog, 1171)
      ->setText(QString::fromStdString(*self) + QStringLiteral("\\alerts"));
  control<QLineEdit>(&dialog, 1083)->setText(QStringLiteral("printer-user"));
  control<QLineEdit>(&dialog, 1084)->setText(QStringLiteral("secret"));
  control<QPushButton>(&dialog, 4)->click();
  EXPECT_NE(m_cups->waitForOutput("alerts", "This is a testing string."), "")
      << testing::InfoHubScanHost::traceTail();
  // Unlike the other channels, a successful printer test does raise a prompt, so exactly this one
  // text is expected instead of an empty list.
  EXPECT_EQ(m_prompts.texts(),
            QStringList{QStringLiteral("The printer test completed successfully.")});
}

// The scan service's network messages go to a stand-in for Samba's client that keeps its
// arguments and input.
class AlertMessageBoxOnInfoHubTest : public AlertsOnInfoHubTest {
 protected:
  void beforeServers() override {
    const auto program = m_root.path() / "smbclient";
    // The script appends its arguments, one per line, and then its standard input, so a later call
    // keeps the earlier records. The temporary stream closes at the end of the statement, so the
    // script is complete before it is made executable.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record(".args").string()
                           << "'\ncat >> '" << record(".input").string() << "'\nexit 0\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // The configuration folder is created first, so that the ini writes below have somewhere to
    // put the file.
    std::filesystem::create_directories(platform::configDir());
    ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "NetMessage", "SmbClient",
                                           program.string()));
    ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "NetMessage",
                                           "SyslogSocket", (m_root.path() / "no-syslog").string()));
  }
  std::filesystem::path record(const char* suffix) const {
    return m_root.path() / (std::string("smbclient-call") + suffix);
  }
  // A file that does not exist yet reads as an empty string, so the tests can poll this before the
  // script has first been run.
  std::string contents(const char* suffix) const {
    std::ifstream in(record(suffix));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST_F(AlertMessageBoxOnInfoHubTest,
       AMessageBoxSaveAndTestReachesTheMessengerAndSoDoesTheOutbreakOne) {
  const std::vector<structServerName> servers = {testing::serverRecord(m_computer)};
  MsgBoxServerList list{};
  CMsgBoxDlg dialog(list, {servers, nullptr});
  dialog.show();
  control<QLineEdit>(&dialog, 1203)->setText(QStringLiteral("ADMIN-PC"));
  control<QPushButton>(&dialog, 601)->click();
  control<QPushButton>(&dialog, 4)->click();
  EXPECT_TRUE(m_prompts.texts().isEmpty()) << m_prompts.texts().join(u'\n').toStdString();
  // Waiting on the input is enough to make the arguments readable too, because the script writes
  // them before it copies its input.
  ASSERT_TRUE(processUntil([&] {
    return contents(".input").find("testing string") != std::string::npos;
  })) << testing::InfoHubScanHost::traceTail();
  // An exact comparison works here because only one call has been made so far: two arguments, each
  // on its own line.
  EXPECT_EQ(contents(".args"), "--message=ADMIN-PC\n-N\n");

  structOutbreakAlertInfo outbreak{};
  outbreak.dwHours = 1;
  outbreak.dwNumberOfViruses = 3;
  CMsgBoxDlg outbreakDialog(outbreak.ServerList, {servers, &outbreak});
  outbreakDialog.show();
  control<QLineEdit>(&outbreakDialog, 1203)->setText(QStringLiteral("OPS-PC"));
  control<QPushButton>(&outbreakDialog, 601)->click();
  control<QPushButton>(&outbreakDialog, 4)->click();
  // The file still begins with the ADMIN-PC call, so the second call is searched for instead of
  // compared whole.
  ASSERT_TRUE(processUntil([&] {
    return contents(".args").find("--message=OPS-PC") != std::string::npos;
  })) << testing::InfoHubScanHost::traceTail();
}

// The scan service dials pages through a modem on a pseudo-terminal.
class AlertPagerOnInfoHubTest : public AlertsOnInfoHubTest {
 protected:
  void beforeServers() override {
    ASSERT_TRUE(m_modem.ready());
    std::filesystem::create_directories(platform::configDir());
    // All five port names lead to the same pseudo-terminal, so the call reaches this modem
    // whichever of them the dialog's choice maps to.
    for (const char* port : {"COM1", "COM2", "COM3", "COM4", "COM5"})
      ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "ModemPorts", port,
                                             m_modem.device()));
  }
  vg::testing::FakeModem m_modem;
};

TEST_F(AlertPagerOnInfoHubTest, APagerSaveAndTestIsDialled) {
  CPagerDialog dialog(nullptr, {{m_computer, 0, true}}, m_state.server());
  dialog.show();
  auto* main = control<QComboBox>(&dialog, 1289);
  const int index = main->findText(QString::fromStdString(m_computer));
  // findText() gives -1 when the computer is not listed, and entry 0 is expected to be something
  // else, so only an index from 1 up is accepted.
  ASSERT_GT(index, 0);
  main->setCurrentIndex(index);
  // COM2: the scan server's dialler takes the stored index as a port number from 1, so COM1
  // (index 0) is refused there.
  control<QComboBox>(&dialog, 1221)->setCurrentIndex(1);
  control<QLineEdit>(&dialog, 1195)->setText(QStringLiteral("5551234"));
  control<QPushButton>(&dialog, 1167)->click();
  // Control numbers belong to their dialog: 1223 takes the page's text here, while in CSMTPDlg it
  // takes the mail server's address.
  control<QLineEdit>(&dialog, 1223)->setText(QStringLiteral("911"));
  control<QPushButton>(&dialog, 4)->click();
  EXPECT_TRUE(m_prompts.texts().isEmpty()) << m_prompts.texts().join(u'\n').toStdString();
  // Reads the modem's commands afresh on each poll. The number may stand anywhere in a tone-dial
  // command, so both ATDT5551234 and ATDT9,5551234 would count.
  auto dialled = [&] {
    for (const auto& command : m_modem.commands())
      if (command.starts_with("ATDT") && command.find("5551234") != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(processUntil(dialled)) << testing::InfoHubScanHost::traceTail();
}

TEST_F(AlertsOnInfoHubTest, WithoutTheAgentTheAgentViewIsInItsMissingState) {
  m_window->ShowListView(14, 7);
  auto* view = static_cast<CVGOVAgentSetting*>(m_window->rightPane()->view(14));
  ASSERT_TRUE(processUntil([&] { return view->isVisible(); }));
  // Nothing in this test creates the agent's registry key or folder, which is what separates it
  // from the next one.
  EXPECT_TRUE(view->agentMissing());
  EXPECT_FALSE(control<QPushButton>(view, 11336)->isEnabled());
}

TEST_F(AlertsOnInfoHubTest, TheAgentViewReadsTheRegistrationAsTheInformationServerAnswersIt) {
  // The agent installed as its setup leaves it (its key, Product.ini in the home folder's
  // OVAgent), its service not: the information server answers 1 for "not registered" then.
  ASSERT_TRUE(platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                            platform::toUtf16(infohub::kOVAgentKeyPath)));
  const auto agent = m_host->home() / "OVAgent";
  std::filesystem::create_directories(agent);
  std::ofstream(agent / "Product.ini") << "[Product]\n";
  // Each row pairs the stored Register value with the expected view: "1" gives status text 61737
  // and button text 61765, "0" gives 61738 and 61763.
  const struct {
    const char* registered;
    bool expectRegistered;
    UINT status;
    UINT button;
  } cases[] = {{"1", true, 61737, 61765}, {"0", false, 61738, 61763}};
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::ini::writeString(agent / "Agent.ini", "RegisterInfo", "Register", c.registered));
    m_window->ShowListView(14, 7);
    auto* view = static_cast<CVGOVAgentSetting*>(m_window->rightPane()->view(14));
    ASSERT_TRUE(processUntil([&] { return view->isVisible(); }));
    // On the second pass the view is already visible, so the changed Agent.ini has to be picked up
    // by an explicit refresh.
    view->RefreshView();
    EXPECT_FALSE(view->agentMissing()) << testing::InfoHubScanHost::traceTail();
    EXPECT_EQ(view->registered(), c.expectRegistered) << c.registered;
    EXPECT_EQ(control<QLabel>(view, 11302)->text(), resString(c.status)) << c.registered;
    EXPECT_EQ(control<QPushButton>(view, 11336)->text(), resString(c.button)) << c.registered;
    EXPECT_TRUE(control<QPushButton>(view, 11336)->isEnabled()) << c.registered;
    // The field is open for editing only while the agent is not registered, so its state is the
    // opposite of expectRegistered; the button stays enabled in both cases.
    EXPECT_EQ(control<QLineEdit>(view, 11309)->isEnabled(), !c.expectRegistered) << c.registered;
  }
}

}  // namespace
}  // namespace vg::console
