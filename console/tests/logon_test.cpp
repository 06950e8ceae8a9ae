// Logon and registration: the logon's registration loop and messages, one logon dialog at a time,
// the password change against the fake server, the target-server logon modes, and the dialogs
// driven offscreen by control id.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/crypt_text.h"
#include "console/bus/message_bus.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/logon/credential_dialogs.h"
#include "console/logon/logon_dialog.h"
#include "console/logon/logon_presenter.h"
#include "console/logon/password_change_dialog.h"
#include "console/logon/password_change_presenter.h"
#include "console/logon/relogon.h"
#include "console/logon/target_logon_dialog.h"
#include "console/logon/target_logon_presenter.h"
#include "console/messages/help_topic.h"
#include "console/resources/resource_library.h"
#include "console/resources/resource_strings.h"
#include "console/testing/fake_info_server.h"
#include "console/tests/test_support.h"
#include "platform/core/error.h"
#include "protocol/is_commands.h"
#include "testing/host_root.h"

namespace vg::console {
namespace {

using testing::control;
using testing::FakeInfoServer;
using testing::processUntil;
using testing::ScriptedPrompts;

// A registration that answers from a list and remembers each call's time-out and password.
struct ScriptedRegistration {
  // Consumed from the front, one per call; an empty list answers 0, which the presenter takes as a
  // successful logon.
  std::vector<DWORD> results;
  // Handed back on each call that asks for a reply; the refusal test uses it to supply the console
  // name shown in "server[CONSOLE7]".
  std::u16string replyText;
  std::vector<DWORD> timeOuts;
  std::vector<std::u16string> passwords;

  // The returned function captures this, so the struct must outlive any presenter that holds it.
  // Tests declare it before the presenter for that reason.
  RegisterConsoleFunction function() {
    return [this](const InformationServer&, const std::u16string& cryptText, std::u16string* reply,
                  DWORD timeoutMs) {
      timeOuts.push_back(timeoutMs);
      passwords.push_back(cryptText);
      if (reply) *reply = replyText;
      // A call beyond the script looks like a success, so tests that limit the number of attempts
      // also check the size of timeOuts.
      const DWORD result = results.empty() ? 0 : results.front();
      if (!results.empty()) results.erase(results.begin());
      return result;
    };
  }
};

// The address is only a filler for tests with a scripted registration. Fixtures that talk to the
// fake server overwrite it and set the port.
InformationServer serverNamed(const std::string& name) {
  InformationServer server;
  server.strISName = name;
  server.strISAddress = "10.0.0.5";
  return server;
}

TEST(LogonPresenterTest, TimeOutsAskToRepeatUpToThreeAttemptsThenReportAndStay) {
  ConsoleState state;
  ScriptedPrompts prompts;
  ScriptedRegistration registration{{err::kWsaTimedOut, err::kWsaTimedOut, err::kWsaTimedOut}};
  LogonPresenter presenter(state, serverNamed("IS01"), prompts, registration.function());
  EXPECT_EQ(presenter.accept(QStringLiteral("pw")), kStayOpen);
  // The first attempt waits 10000 ms and each repeat 20000 ms. Three entries also prove that
  // agreeing to the third question starts no fourth registration.
  EXPECT_EQ(registration.timeOuts, (std::vector<DWORD>{10000, 20000, 20000}));
  const auto shown = prompts.shown();
  ASSERT_EQ(shown.size(), 4u);
  // Three time-outs give three Yes/No questions, and the closing report makes the fourth box. No
  // answer is scripted here, so the prompts' default must count as consent, or the loop would end
  // at the first box.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(shown[i].buttons, BoxButtons::YesNo);
  EXPECT_TRUE(shown[3].text.startsWith(resString(3637)));
  EXPECT_TRUE(state.wszLogonPassword().empty());

  // "No" gives up the logon.
  ScriptedRegistration once{{err::kWsaTimedOut}};
  LogonPresenter other(state, serverNamed("IS01"), prompts, once.function());
  // The answer is set before accept(), because the registration and its question both run inside
  // that call.
  prompts.answer(IDNO);
  EXPECT_EQ(other.accept(QStringLiteral("pw")), IDCANCEL);
  EXPECT_EQ(once.timeOuts.size(), 1u);
}

TEST(LogonPresenterTest, WrongPasswordEmptiesTheFieldAndTheRightOneLogsOn) {
  ConsoleState state;
  ScriptedPrompts prompts;
  // 0x20120414 is the result the presenter treats as a wrong password: it raises passwordRejected
  // and stays open. The 0 that follows lets the second accept() through on the same presenter.
  ScriptedRegistration registration{{0x20120414, 0}};
  LogonPresenter presenter(state, serverNamed("IS01"), prompts, registration.function());
  QSignalSpy rejected(&presenter, &LogonPresenter::passwordRejected);
  EXPECT_EQ(presenter.accept(QStringLiteral("wrong")), kStayOpen);
  EXPECT_EQ(rejected.count(), 1);
  EXPECT_EQ(prompts.texts().value(0), QStringLiteral("Invalid password"));
  EXPECT_EQ(presenter.accept(QStringLiteral("right")), IDOK);
  // The password left only as CryptText, and became the console's logon password.
  ASSERT_EQ(registration.passwords.size(), 2u);
  char16_t expected[common::kWideCryptTextSize];
  // Stops the test if nothing was enciphered, since the comparisons below would then read an unset
  // buffer. They rely on the same text enciphering to the same result each time.
  ASSERT_GT(common::EncryptStringW(u"right", expected), 0);
  EXPECT_EQ(registration.passwords[1], std::u16string(expected));
  EXPECT_EQ(state.wszLogonPassword(), std::u16string(expected));
}

TEST(LogonPresenterTest, RefusalsCloseTheDialogWithTheirMessage) {
  const struct {
    DWORD result;
    const char* text;
    // What accept() must return: IDCANCEL ends the logon, while kStayOpen leaves the dialog up for
    // another try, as with 1722.
    int answer;
  } cases[] = {
      {0x20120413,
       "Error: Failed to login. The Information Server is managed by another console from "
       "server[CONSOLE7].",
       IDCANCEL},
      {0x20120410,
       "Error: The information is locked by other update process. Please sign up to this "
       "Information Server later.",
       IDCANCEL},
      {0x20120423, "Error: Cannot login to a SOHO version Information Server.", IDCANCEL},
      {1722, "Error: Vigilor server is not available.", kStayOpen},
  };
  for (const auto& each : cases) {
    // State, prompts and registration are new for each case, so texts().value(0) is that case's
    // own first message. All cases get the reply "CONSOLE7", but only the 0x20120413 text includes
    // it.
    ConsoleState state;
    ScriptedPrompts prompts;
    ScriptedRegistration registration{{each.result}, u"CONSOLE7"};
    LogonPresenter presenter(state, serverNamed("IS01"), prompts, registration.function());
    EXPECT_EQ(presenter.accept(QStringLiteral("pw")), each.answer) << std::hex << each.result;
    EXPECT_EQ(prompts.texts().value(0), QString::fromUtf8(each.text)) << std::hex << each.result;
  }
}

TEST(LogonPresenterTest, APasswordTooLongToEncipherIsNotSent) {
  ConsoleState state;
  ScriptedPrompts prompts;
  ScriptedRegistration registration;
  LogonPresenter presenter(state, serverNamed("IS01"), prompts, registration.function());
  // 100 characters still fit the dialog's password field, which takes 120, so the presenter itself
  // has to refuse them. The empty script would answer 0, so a password that was sent would show up
  // as IDOK.
  EXPECT_EQ(presenter.accept(QString(100, QLatin1Char('x'))), kStayOpen);
  EXPECT_TRUE(registration.timeOuts.empty());
  EXPECT_EQ(prompts.texts().value(0), QStringLiteral("Invalid password"));
}

TEST(RelogonTest, OnlyOneLogonDialogAtATime) {
  MessageBus bus;
  MessageBus::setInstance(&bus);
  // Atomic because the runner, the worker and the inner thread write these counters and answers
  // while the test's thread reads them.
  std::atomic<int> shown{0};
  std::atomic<int> secondAnswer{0};
  // Stands in for the dialog. It joins the second thread while still occupying the UI thread, so
  // the second RelogonConsole must be turned down without waiting for that thread; otherwise both
  // would hang.
  setLogonDialogRunner([&](const InformationServer& server) {
    ++shown;
    EXPECT_EQ(server.strISName, "IS01");
    // While this one is open, another thread asks too: it gets Cancel at once.
    std::thread([&] { secondAnswer = RelogonConsole("IS01", "10.0.0.5", 5005); }).join();
    return IDOK;
  });
  // From a worker thread: carried to the UI thread.
  std::atomic<int> answer{0};
  std::thread worker([&] { answer = RelogonConsole("IS01", "10.0.0.5", 5005); });
  // The event loop has to run before join(): the worker waits for the UI thread to serve its
  // request, so joining first would deadlock. 0 can mean "no answer yet" because IDOK and IDCANCEL
  // are both nonzero.
  ASSERT_TRUE(processUntil([&] { return answer.load() != 0; }));
  worker.join();
  EXPECT_EQ(answer.load(), IDOK);
  EXPECT_EQ(secondAnswer.load(), IDCANCEL);
  EXPECT_EQ(shown.load(), 1);
  // With no runner set, a logon is answered with Cancel. Removing it also drops the lambda's
  // references to this test's locals.
  setLogonDialogRunner({});
  EXPECT_EQ(RelogonConsole("IS01", "10.0.0.5", 5005), IDCANCEL);
  // Cleared while the local bus still exists, so the global pointer never outlives it.
  MessageBus::setInstance(nullptr);
}

// The password change against the fake server: its stored password really changes.
class PasswordChangeTest : public ::testing::Test {
 protected:
  // The socket must be connected before switchServer hands it to the state. The channel is
  // installed last, when the state it works on already has its server.
  void SetUp() override {
    ASSERT_TRUE(m_fake.listening());
    auto socket = std::make_shared<CSendSocket>();
    ASSERT_EQ(socket->Initial(m_fake.address(), static_cast<int>(m_fake.port()), 180000), 0u);
    InformationServer server = serverNamed("IS01");
    server.strISAddress = m_fake.address();
    server.nISPort = m_fake.port();
    m_state.switchServer(server, socket);
    CommandChannel::setInstance(&m_channel);
  }
  // Runs before the fixture's members are destroyed, so the instance does not point at a dead
  // m_channel.
  void TearDown() override { CommandChannel::setInstance(nullptr); }

  // Goes round the presenter and returns the raw registration code, so a test can ask the server
  // which password it now holds: 0 for the right one, 0x20120414 for a wrong one.
  DWORD registerWith(const char16_t* password) {
    return nodeLinkRegistration()(m_state.server(), encipherPassword(password), nullptr, 10000);
  }

  vg::testing::TempHostRoot m_root;
  FakeInfoServer m_fake{"old-one"};
  ConsoleState m_state;
  // Built on m_state, so it must stay declared after it: members are constructed in this order and
  // destroyed in reverse.
  CommandChannel m_channel{m_state, nullptr};
  ScriptedPrompts m_prompts;
};

TEST_F(PasswordChangeTest, MismatchSendsNothingWrongOriginalStaysRightOneChanges) {
  PasswordChangePresenter presenter(QStringLiteral("IS01"), m_prompts);
  QSignalSpy rejected(&presenter, &PasswordChangePresenter::originalRejected);
  // The two new passwords differ only in the case of one letter, so the comparison must be
  // case-sensitive.
  EXPECT_EQ(presenter.accept("old-one", "new-one", "new-One"), kStayOpen);
  EXPECT_EQ(m_fake.requestCount(protocol::CMD_SET_AGENT_PASSWORD), 0);
  EXPECT_EQ(m_prompts.texts().value(0), QStringLiteral("Passwords are not identical."));

  EXPECT_EQ(presenter.accept("guess", "new-one", "new-one"), kStayOpen);
  EXPECT_EQ(rejected.count(), 1);
  EXPECT_EQ(m_prompts.texts().value(1), QStringLiteral("Original password incorrect."));

  EXPECT_EQ(presenter.accept("old-one", "new-one", "new-one"), IDOK);
  EXPECT_EQ(registerWith(u"old-one"), 0x20120414u);
  EXPECT_EQ(registerWith(u"new-one"), 0u);

  // A new password too long to encipher is refused before anything is sent.
  const int sent = m_fake.requestCount(protocol::CMD_SET_AGENT_PASSWORD);
  const QString longOne(80, QLatin1Char('p'));
  // The original is correct by now and both new entries match, which leaves the length as the only
  // ground for refusal.
  EXPECT_EQ(presenter.accept("new-one", longOne, longOne), kStayOpen);
  EXPECT_EQ(m_fake.requestCount(protocol::CMD_SET_AGENT_PASSWORD), sent);
}

TEST(TargetLogonPresenterTest, ModesDecideTheFieldsAndTheChecks) {
  ScriptedPrompts prompts;
  const struct {
    int mode;
    QString drive;
    bool drives, unload, volume, separator;
    // The choices start at "C:", so "E:" is index 2. A default of "G:" falls back to 0, as does a
    // mode that shows no drive.
    int driveIndex;
    QString volumeText;
  } cases[] = {
      {32, "E:", false, false, false, true, 0, ""}, {6, "E:", true, false, false, true, 2, ""},
      {6, "G:", true, false, false, true, 0, ""},   {45, "", false, true, true, false, 0, "SYS:"},
      {9, "", false, true, true, false, 0, "SYS:"},
  };
  for (const auto& each : cases) {
    TargetLogonPresenter presenter(each.mode, "SRV", prompts, each.drive);
    EXPECT_EQ(presenter.showsDrive(), each.drives) << each.mode;
    EXPECT_EQ(presenter.showsUnloadPassword(), each.unload) << each.mode;
    EXPECT_EQ(presenter.showsVolume(), each.volume) << each.mode;
    EXPECT_EQ(presenter.showsSeparator(), each.separator) << each.mode;
    EXPECT_EQ(presenter.initialDriveIndex(), each.driveIndex) << each.mode;
    EXPECT_EQ(presenter.initial().volume, each.volumeText) << each.mode;
  }

  TargetLogonPresenter netware(46, "NW1", prompts);
  TargetLogon logon = netware.initial();
  logon.userName = "admin";
  // A blank volume alone is enough to fail: the same logon passes below once the volume is filled
  // in.
  logon.volume.clear();
  EXPECT_FALSE(netware.accept(logon, 0));
  EXPECT_EQ(prompts.texts().value(0),
            QStringLiteral("Fill in all the blank fields before proceeding."));
  logon.volume = "DATA:";
  // accept() turns the index into a letter and writes it back into logon: 0 is "C:", so 3 is "F:".
  EXPECT_TRUE(netware.accept(logon, 3));
  EXPECT_EQ(logon.defaultDrive, QStringLiteral("F:"));
  EXPECT_EQ(TargetLogonPresenter::driveChoices().size(), 24);
}

// Widgets offscreen, found by control id.
class LogonDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The locale is fixed because the tests compare literal English texts, whatever language the
    // machine uses.
    m_resources = ResourceLibrary::load(testing::programFolder(), QLocale(QLocale::English));
    ASSERT_TRUE(m_resources);
    ASSERT_TRUE(m_fake.listening());
    m_server = serverNamed("IS-NORTH");
    m_server.strISAddress = m_fake.address();
    m_server.nISPort = m_fake.port();
  }

  vg::testing::TempHostRoot m_root;
  std::unique_ptr<ResourceLibrary> m_resources;
  FakeInfoServer m_fake{"letmein"};
  InformationServer m_server;
  ConsoleState m_state;
  ScriptedPrompts m_prompts;
};

TEST_F(LogonDialogTest, TypingThePasswordAndOkRegistersWithTheServer) {
  // No registration function is passed, so the presenter uses its default one and reaches the fake
  // server over the network.
  LogonPresenter presenter(m_state, m_server, m_prompts);
  LogonDialog dialog(presenter);
  dialog.show();
  ASSERT_TRUE(processUntil([&] { return dialog.isVisible(); }));
  EXPECT_EQ(control<QLabel>(&dialog, 1250)->text(), QStringLiteral("IS-NORTH"));
  EXPECT_EQ(control<QLabel>(&dialog, 1006)->text(), resString(3110));
  auto* password = control<QLineEdit>(&dialog, 1005);
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(password->maxLength(), 120);
  EXPECT_EQ(dialog.windowTitle(), resString(kStrAppTitle));
  testing::saveScreenshot(&dialog, "logon_dialog");

  password->setText(QStringLiteral("wrong"));
  // click() returns only after the whole attempt, so the checks can follow without running the
  // event loop.
  control<QPushButton>(&dialog, IDOK)->click();
  EXPECT_TRUE(password->text().isEmpty());
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(m_prompts.texts().value(0), QStringLiteral("Invalid password"));

  password->setText(QStringLiteral("letmein"));
  control<QPushButton>(&dialog, IDOK)->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // One request for the wrong password and one for the right one.
  EXPECT_EQ(m_fake.requestCount(0x2), 2);
  EXPECT_FALSE(m_state.wszLogonPassword().empty());
}

TEST_F(LogonDialogTest, OtherDialogsByControlId) {
  PasswordChangePresenter change(QStringLiteral("IS-NORTH"), m_prompts);
  PasswordChangeDialog changeDialog(change);
  for (const int id : {1005, 1007, 1008})
    EXPECT_EQ(control<QLineEdit>(&changeDialog, id)->echoMode(), QLineEdit::Password) << id;
  // The original password, 1005, stays blank, yet the mismatch is what gets reported. It is found
  // before anything is sent, which matters here because this fixture installs no CommandChannel.
  control<QLineEdit>(&changeDialog, 1007)->setText("a");
  control<QLineEdit>(&changeDialog, 1008)->setText("b");
  control<QPushButton>(&changeDialog, IDOK)->click();
  EXPECT_EQ(m_prompts.texts().value(0), QStringLiteral("Passwords are not identical."));

  TargetLogonPresenter target(6, "SRV9", m_prompts, "D:");
  TargetLogonDialog targetDialog(target);
  // Needed for the visibility check below: in a dialog that was never shown, isVisible() is false
  // for every control, so the hidden field would prove nothing.
  targetDialog.show();
  EXPECT_EQ(control<QComboBox>(&targetDialog, 1242)->currentText(), QStringLiteral("D:"));
  EXPECT_FALSE(control<QLineEdit>(&targetDialog, 1008)->isVisible());
  control<QLineEdit>(&targetDialog, 1240)->setText("root");
  control<QCheckBox>(&targetDialog, 1261)->setChecked(true);
  control<QPushButton>(&targetDialog, IDOK)->click();
  EXPECT_EQ(targetDialog.result(), QDialog::Accepted);
  EXPECT_EQ(targetDialog.logon().userName, QStringLiteral("root"));
  EXPECT_EQ(targetDialog.logon().defaultDrive, QStringLiteral("D:"));
  EXPECT_TRUE(targetDialog.logon().applyToAll);

  // Help opens the console's help file at the dialog's topic.
  QString helpFileSeen;
  int topic = 0;
  setHelpFile(QStringLiteral("/opt/vigilor/KXM_ENU.CHM"));
  setHelpOpener([&](const QString& file, int context) {
    helpFileSeen = file;
    topic = context;
  });
  control<QPushButton>(&targetDialog, IDHELP)->click();
  EXPECT_EQ(topic, 86);
  EXPECT_EQ(helpFileSeen, QStringLiteral("/opt/vigilor/KXM_ENU.CHM"));
  setHelpFile({});
  // Reset so that a topic left from the first click cannot be mistaken for a new call. With no
  // help file set, the opener must not run and the value stays 0.
  topic = 0;
  control<QPushButton>(&targetDialog, IDHELP)->click();
  EXPECT_EQ(topic, 0);
  // The opener refers to helpFileSeen and topic, so it is removed before they go out of scope.
  setHelpOpener({});

  AdminPasswordDialog admin(QStringLiteral("SRV9"), m_prompts);
  // Control ids are per dialog: 1007 is a user name here but a new password in
  // PasswordChangeDialog.
  EXPECT_EQ(control<QLineEdit>(&admin, 1007)->text(), QStringLiteral("Administrator"));
  control<QLineEdit>(&admin, 1007)->clear();
  control<QPushButton>(&admin, IDOK)->click();
  // Rejected is also the result of a QDialog that has not finished, so this shows that OK did not
  // accept the blank name.
  EXPECT_EQ(admin.result(), QDialog::Rejected);
  EXPECT_EQ(m_prompts.texts().last(),
            QStringLiteral("Fill in all the blank fields before proceeding."));

  NetworkPasswordDialog network(QStringLiteral("\\\\Server"));
  EXPECT_EQ(control<QLabel>(&network, 1180)->text(), QStringLiteral("\\\\Server"));
  // Nothing was typed: unlike AdminPasswordDialog, this one accepts blank fields.
  control<QPushButton>(&network, IDOK)->click();
  EXPECT_EQ(network.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace vg::console
