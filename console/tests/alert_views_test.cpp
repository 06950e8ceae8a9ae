// The alert settings view, the alert channel dialogs, the outbreak alert view and the pager
// dialog, driven by control id against the fake information server.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string_view>

#include "common/crypt_text.h"
#include "console/alerts/alert_method_dialog.h"
#include "console/alerts/alert_settings.h"
#include "console/alerts/channel_dialogs.h"
#include "console/alerts/multi_string.h"
#include "console/alerts/notification_view.h"
#include "console/alerts/outbreak_alert_view.h"
#include "console/alerts/ov_agent_record.h"
#include "console/alerts/ov_agent_view.h"
#include "console/alerts/pager_dialog.h"
#include "console/app/notice_dialog.h"
#include "console/frame/panes.h"
#include "console/messages/command_errors.h"
#include "console/resources/resource_strings.h"
#include "console/testing/fake_alert_servers.h"
#include "console/tests/scan_test_support.h"
#include "console/tree/add_server_dialogs.h"
#include "console/tree/channel_browse_list.h"
#include "console/tree/server_tree_model.h"
#include "console/tree/server_tree_view.h"
#include "protocol/is_commands.h"
#include "testing/child_program.h"
#include "testing/golden.h"
#include "tools/cryptext/cryptext_tool.h"

namespace vg::console {
namespace {

using namespace protocol;
using testing::control;
using testing::processUntil;

// ---- Records and lists ------------------------------------------------------------------------

TEST(AlertRecordsTest, PatternDaysClampAndTemplateLegends) {
  // Readings below 7 show as 7 and readings above 30 show as 30, so 3 gives 7 and 45 gives 30,
  // while 18 passes through. The limits 7 and 30 are inputs too, which would catch a comparison
  // that is off by one.
  const std::pair<DWORD, DWORD> days[] = {{0, 7}, {3, 7}, {7, 7}, {18, 18}, {30, 30}, {45, 30}};
  for (const auto& [read, shown] : days) EXPECT_EQ(clampPatternDays(read), shown) << read;
  EXPECT_EQ(legendOfTemplate(1), 3344u);
  EXPECT_EQ(legendOfTemplate(256), 3900u);
  EXPECT_EQ(legendOfTemplate(kOutbreakMessage), 0u);
  EXPECT_EQ(helpOfTemplate(kOutbreakMessage), 374);
  EXPECT_EQ(helpOfTemplate(77), 54);
  const std::pair<DWORD, DWORD> outbreak[] = {
      {0, 1}, {1, 1}, {10000, 10000}, {10001, 1}, {20000, 1}};
  // Unlike the pattern days, a stored value past the upper limit does not stop at the limit but
  // falls back to 1: 10000 stays, 10001 becomes 1.
  for (const auto& [stored, shown] : outbreak)
    EXPECT_EQ(shownOutbreakValue(stored), shown) << stored;
}

TEST(AlertRecordsTest, NameListsStopBeforeTheAnsiLimitAndReadUnterminatedFields) {
  // Names of 100 bytes take 101 each: 40 fill 4040 bytes, the 41st would reach 4140.
  QStringList names;
  // The letter changes from one name to the next, so a list read back shifted or in another order
  // would not compare equal.
  for (int i = 0; i < 41; ++i) names.append(QString(100, QChar(u'A' + i % 26)));
  MsgBoxServerList list{};
  // The result is the zero-based index of the first name that did not fit, so 40 means the 41st
  // name; -1 means the whole list was written.
  EXPECT_EQ(writeMultiString(list.szServerList, names, kNameListAnsiLimit), 40);
  EXPECT_EQ(writeMultiString(list.szServerList, names.mid(0, 40), kNameListAnsiLimit), -1);
  EXPECT_EQ(readMultiString(list.szServerList), names.mid(0, 40));
  // The boundary: an entry ending at byte 4094 fits, one ending at 4095 does not.
  EXPECT_EQ(writeMultiString(list.szServerList, {QString(4094, u'x')}, kNameListAnsiLimit), -1);
  EXPECT_EQ(writeMultiString(list.szServerList, {QString(4095, u'x')}, kNameListAnsiLimit), 0);
  // Multi-byte text counts in ANSI bytes.
  EXPECT_EQ(writeMultiString(list.szServerList, {QString(2048, QChar(0x00E9))}, kNameListAnsiLimit),
            0);
  // A field without terminators ends at its end.
  char16_t field[4];
  // All four units are filled, which leaves no zero to stop at; the reader has to take the end
  // from the array's own size.
  std::fill(std::begin(field), std::end(field), u'b');
  EXPECT_EQ(readMultiString(field), QStringList{QStringLiteral("bbbb")});
}

// Reads a seed file whole. A file that cannot be opened gives an empty vector rather than an
// error, so callers must compare the content or the size before they use it.
std::vector<std::uint8_t> corpusFile(const char* name) {
  std::ifstream in(std::string(VG_CONSOLE_FUZZ_CORPUS) + "/alert_record_fuzz/" + name,
                   std::ios::binary);
  // The stream buffer iterators copy raw bytes. Formatted extraction would skip bytes that look
  // like white space, and a binary record may hold such bytes anywhere.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The operators' cryptext tool reading a stored value: the plain text, or "" when it refused.
std::string decipheredByTool(const char* form, const std::string& stored) {
  // The tool is fed its input as one line, so the value gets the newline that ends it.
  std::istringstream in(stored + "\n");
  std::ostringstream out, err;
  const std::string_view args[] = {"decrypt", form};
  // A refusal and an empty plain text both come back as "", so this helper can prove a value only
  // when the expected text is not empty, as in its two uses below.
  if (tools::runCryptText(args, in, out, err) != tools::kCryptTextOk) return {};
  std::string text = out.str();
  // One newline at the end is taken off, so the result can be compared directly with the password
  // that was typed.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The records built here match those Python's struct module built (the fuzz corpus's seeds).
TEST(AlertRecordsTest, OutbreakAndRegistrationRecordsMatchTheirGoldenBytes) {
  // The braces zero the record. The comparison below covers every byte, so the unused rest of each
  // text buffer and the fields not set here have to be zero as well.
  structOutbreakAlertInfo outbreak{};
  outbreak.dwHours = 24;
  outbreak.dwNumberOfViruses = 10;
  // Channels are bits of one mask and are combined with an or; the record carries the settings of
  // these two channels next to it.
  outbreak.dwNotifyChannelIDs = kChannelMail | kChannelSnmp;
  outbreak.bWriteToNT_EventLog = 1;
  EXPECT_EQ(
      writeMultiString(outbreak.ServerList.szServerList,
                       {QStringLiteral("ADMIN-PC"), QStringLiteral("OPS-PC")}, kNameListAnsiLimit),
      -1);
  setFieldString(outbreak.Mail.szServer, QStringLiteral("smtp.example.test"));
  setFieldString(outbreak.Mail.szSubject, QStringLiteral("Outbreak"));
  setFieldString(outbreak.Mail.szFrom, QStringLiteral("vigilor@example.test"));
  EXPECT_EQ(
      writeMultiString(outbreak.Mail.szTo, {QStringLiteral("a@example.test")}, kRecipientAnsiLimit),
      -1);
  setFieldString(outbreak.Snmp.szCommunity, QStringLiteral("public"));
  EXPECT_EQ(
      writeMultiString(outbreak.Snmp.szReceivers, {QStringLiteral("10.0.0.1")}, kNameListAnsiLimit),
      -1);
  setFieldString(outbreak.szMessage, QStringLiteral("Outbreak on %S"));
  // Comparing raw bytes checks the layout as well as the values: a field moved or resized in the
  // structure would fail here even if the code that writes and reads it still agreed with itself.
  EXPECT_TRUE(vg::testing::bytesEqual(vg::testing::bytesOf(outbreak), corpusFile("outbreak")));

  const std::vector<std::uint8_t> golden = corpusFile("registration");
  // This must stop the test, not just report: the copy below takes its length from the file, so a
  // longer seed would write past the record and a shorter one would leave part of it unset.
  ASSERT_EQ(golden.size(), sizeof(OVRegisterInfo));
  OVRegisterInfo registration{};
  std::memcpy(&registration, golden.data(), golden.size());
  const OvFields fields = fieldsOfRecord(registration, -1);
  EXPECT_EQ(fields.entity, QStringLiteral("Vigilor HQ"));
  EXPECT_EQ(fields.group, QStringLiteral("Servers"));
  EXPECT_EQ(fields.port, QStringLiteral("443"));
  EXPECT_EQ(fields.protocol, 1);  // "SOCKS4", letter case aside
  EXPECT_EQ(fields.proxyPort, QStringLiteral("1080"));
  // The view is given a mask in place of the stored password, so neither the enciphered nor the
  // plain text reaches the edit box.
  EXPECT_EQ(fields.password, QStringLiteral("******"));
  EXPECT_TRUE(fields.https);
}

// ---- The views against the fake information server ------------------------------------------

class AlertViewTest : public testing::ScanViewFixture {
 protected:
  // The base has to run first, because the alert servers are built on its fake information server.
  // The console state is then published for code that looks it up through the instance instead of
  // being handed it.
  void SetUp() override {
    ScanViewFixture::SetUp();
    m_alerts = std::make_unique<testing::FakeAlertServers>(*m_fake);
    ConsoleState::setInstance(&m_state);
  }
  // The order runs backwards for a reason: the instance pointer is cleared before the base takes
  // its parts down, so nothing can reach the fixture's state through it then, and the alert
  // servers stay alive until the base has finished.
  void TearDown() override {
    ConsoleState::setInstance(nullptr);
    ScanViewFixture::TearDown();
    m_alerts.reset();
  }
  // Opens the window with the named servers in its tree and gives each one alert data. The view
  // tests then change a server's data, select servers and show the view, in that order, so that
  // the view's first read already meets the changed values.
  void open(const std::vector<std::string>& windows, const std::vector<std::string>& otherOs = {}) {
    openWithServers(windows, otherOs);
    for (const auto& name : windows) m_alerts->add(name);
    for (const auto& name : otherOs) m_alerts->add(name);
  }
  // Shows the right pane's view at an index and waits until it is visible. The cast is not
  // checked, so the index and the type must belong together, as in the small wrappers that call
  // this. The view belongs to the window, so the reference ends when the window is reset.
  template <typename View>
  View& show(int index) {
    m_window->ShowListView(index, 5);
    auto* view = static_cast<View*>(m_window->rightPane()->view(index));
    // A fatal assertion cannot be used in a function that returns a value, so a view that never
    // appears is reported here and the test runs on.
    EXPECT_TRUE(processUntil([&] { return view->isVisible(); }));
    return *view;
  }
  // Select the servers before calling this: the tests expect the boxes to hold the selection's
  // values as soon as it returns.
  CVGNotification& alertView() { return show<CVGNotification>(12); }
  CVGOutbreakAlert& outbreakView() { return show<CVGOutbreakAlert>(13); }
  // The count runs from the start of the fake, not from the last action, so a test that repeats
  // its steps has to remember an earlier count and compare with that.
  int sent(DWORD code) const { return m_fake->requestCount(code); }

  std::unique_ptr<testing::FakeAlertServers> m_alerts;
};

TEST_F(AlertViewTest, ReloadClampsTheDaysAndApplyKeepsTheHiddenBits) {
  open({"S1", "S2"});
  m_alerts->change("S1", [](testing::FakeAlertServer& s) {
    // Bit 1 belongs to box 1028 and bit 1024 to box 1353. Bits 32 and 128 are the hidden ones:
    // they match no box this test looks at and have to survive the Apply.
    s.categories = 1 | 32 | 128 | 1024;
    s.virusDays = 45;
    s.spywareDays = 3;
  });
  // Both servers are selected but only S1 was changed, so the values shown below prove that the
  // view fills itself from the first one.
  select({"S1", "S2"});
  CVGNotification& view = alertView();
  EXPECT_TRUE(control<QCheckBox>(&view, 1028)->isChecked());
  EXPECT_TRUE(control<QCheckBox>(&view, 1353)->isChecked());
  EXPECT_FALSE(control<QCheckBox>(&view, 1186)->isChecked());
  // The stored 45 appears as 30 and the stored 3 as 7; the servers still hold the old numbers
  // until Apply writes the shown ones.
  EXPECT_EQ(control<QLineEdit>(&view, 1234)->text(), QStringLiteral("30"));
  EXPECT_EQ(control<QLineEdit>(&view, 1008)->text(), QStringLiteral("7"));
  EXPECT_FALSE(control<QLineEdit>(&view, 1234)->isEnabled());  // under an unticked 1186
  EXPECT_TRUE(control<QPushButton>(&view, 1336)->isEnabled());
  // Button 1188 follows box 1182, which is not ticked because bit 2 was not stored. Ticking the
  // box below enables it.
  EXPECT_FALSE(control<QPushButton>(&view, 1188)->isEnabled());
  // Apply starts disabled after a good read and becomes available with the first change.
  EXPECT_FALSE(control<QPushButton>(&view, 1)->isEnabled());
  testing::saveScreenshot(m_window.get(), "alert_view_windows");

  control<QCheckBox>(&view, 1182)->click();
  EXPECT_TRUE(control<QPushButton>(&view, 1188)->isEnabled());
  control<QPushButton>(&view, 1)->click();
  EXPECT_TRUE(m_prompts.texts().isEmpty()) << m_prompts.texts().join(u'\n').toStdString();
  EXPECT_FALSE(control<QPushButton>(&view, 1)->isEnabled());
  for (const char* name : {"S1", "S2"}) {
    const auto server = m_alerts->snapshot(name);
    // The click added bit 2 and the rest comes from what S1 had stored. S2 receives the same
    // value, hidden bits included, because one set of values goes to the whole selection.
    EXPECT_EQ(server.categories, 1u | 2u | 32u | 128u | 1024u) << name;
    // The day numbers were never edited, yet Apply writes them as shown: 45 was read from S1 and
    // 30 is now stored on both servers.
    EXPECT_EQ(server.virusDays, 30u) << name;
    EXPECT_EQ(server.spywareDays, 7u) << name;
  }
  EXPECT_EQ(sent(CMD_SET_NOTIFY_CATEGORY), 1);  // one request for both servers

  // A days value outside 7..30 is refused and nothing is sent.
  control<QCheckBox>(&view, 1186)->click();
  // One above the limit. Box 1186 was ticked just before, which brings the days field into use.
  control<QLineEdit>(&view, 1234)->setText(QStringLiteral("31"));
  control<QPushButton>(&view, 1)->click();
  EXPECT_EQ(m_prompts.texts(),
            QStringList{QStringLiteral("Please enter an integer between 7 and 30.")});
  // The count is still the 1 from the first Apply, so the number is checked before any request of
  // the new Apply goes out.
  EXPECT_EQ(sent(CMD_SET_NOTIFY_CATEGORY), 1);
}

TEST_F(AlertViewTest, TheSpywareRowsNeedAWindowsServer) {
  // One Windows server of the right version is enough, even next to a server of another system. A
  // selection without one, or with an older one only, takes the spyware rows away.
  struct Case {
    std::vector<std::string> windows, otherOs;
    bool olderVersion;  // the Windows server's program version is not "5.80"
    bool available;
  } cases[] = {{{}, {"N1"}, false, false},
               {{"W1"}, {"N1"}, false, true},
               {{"W1"}, {}, false, true},
               {{"W1"}, {}, true, false}};
  for (const auto& c : cases) {
    // The previous case's window goes away with its views before another is opened, so no tick,
    // selection or cached reading carries over.
    m_window.reset();
    open(c.windows, c.otherOs);
    if (c.olderVersion) {
      ServerNode* node = m_window->tree()->treeModel().tree().findServer("W1");
      ASSERT_NE(node, nullptr);
      // The field is zeroed first because the copy below brings exactly the 11 characters of the
      // version and no terminator, and because a longer old version would otherwise leave its tail
      // behind.
      std::memset(node->record->info.Prog, 0, sizeof(node->record->info.Prog));
      std::memcpy(node->record->info.Prog, "5.70.0.1100", 11);
    }
    // Bits 1024 and 512 both go with the spyware rows: the expected result further down keeps them
    // when the rows are available and drops both when they are not. Bit 1 stays in either case.
    for (const auto& name : c.windows)
      m_alerts->change(name, [](testing::FakeAlertServer& s) { s.categories = 1024 | 512 | 1; });
    for (const auto& name : c.otherOs)
      m_alerts->change(name, [](testing::FakeAlertServer& s) { s.categories = 1024 | 512 | 1; });
    ServerTreeView& tree = *m_window->tree();
    tree.ClearSelection();
    // The Windows server is selected first when there is one, since the view reads its values from
    // the first server of the selection.
    tree.selectNode(
        tree.treeModel().tree().findServer(c.windows.empty() ? c.otherOs[0] : c.windows[0]));
    for (const auto& name : c.otherOs) tree.selectNode(tree.treeModel().tree().findServer(name));
    // These counts have to be taken before the view is shown, because showing it may already read.
    // The fake keeps counting through all four cases, so only the growth within a case means
    // anything.
    const int spywareReads = sent(CMD_GET_SPYWAREPATTERN_OUTOFDATEDAYS);
    const int spywareWrites = sent(CMD_SET_SPYWAREPATTERN_OUTOFDATEDAYS);
    CVGNotification& view = alertView();
    view.RefreshView();
    EXPECT_EQ(control<QCheckBox>(&view, 1353)->isEnabled(), c.available);
    EXPECT_EQ(control<QCheckBox>(&view, 1353)->isChecked(), c.available);
    EXPECT_EQ(control<QLineEdit>(&view, 1008)->isEnabled(), c.available);
    // Only growth is compared, not an exact number, as showing the view and refreshing it may each
    // read the days.
    EXPECT_EQ(sent(CMD_GET_SPYWAREPATTERN_OUTOFDATEDAYS) > spywareReads, c.available);
    if (!c.available) testing::saveScreenshot(m_window.get(), "alert_view_other_os");
    // Box 1185 adds bit 4. It is there to give Apply a change to write that has nothing to do with
    // spyware.
    control<QCheckBox>(&view, 1185)->click();
    control<QPushButton>(&view, 1)->click();
    const std::string first = c.windows.empty() ? c.otherOs[0] : c.windows[0];
    // The or binds tighter than the conditional, so the two outcomes are 1024 + 512 + 4 + 1 = 1541
    // with the spyware rows and 4 + 1 = 5 without them.
    EXPECT_EQ(m_alerts->snapshot(first).categories, c.available ? 1024u | 512u | 4u | 1u : 4u | 1u);
    EXPECT_EQ(sent(CMD_SET_SPYWAREPATTERN_OUTOFDATEDAYS) > spywareWrites, c.available);
  }
}

TEST_F(AlertViewTest, AFailedReadKeepsApplyDisabledAndOneBoxNamesTheLastFailedWrite) {
  open({"S1", "S2"});
  // A fault maps a request code to the error this one server answers with; its other requests go
  // on working. S1 is chosen because it is the first of the selection, whose values the view
  // reads.
  m_alerts->change("S1",
                   [](testing::FakeAlertServer& s) { s.faults[CMD_GET_NOTIFY_CATEGORY] = 1722; });
  select({"S1", "S2"});
  CVGNotification& view = alertView();
  auto* state = view.findChild<QLabel*>(QStringLiteral("ReadState"));
  // Fatal, since the lines below use the label through this pointer.
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(state->isVisible());
  EXPECT_TRUE(state->text().contains(QStringLiteral("[S1]")));
  testing::saveScreenshot(m_window.get(), "alert_view_read_failed");
  control<QCheckBox>(&view, 1028)->click();
  // A tick normally makes Apply available. After a failed read the boxes do not show what the
  // server holds, and writing them would replace settings nobody has seen, so Apply stays off.
  EXPECT_FALSE(control<QPushButton>(&view, 1)->isEnabled());
  // A click on a disabled button does nothing in Qt; the count below confirms that no other path
  // sends the write.
  control<QPushButton>(&view, 1)->click();
  EXPECT_EQ(sent(CMD_SET_NOTIFY_CATEGORY), 0);

  // A server that never stored its categories answers "not found": its defaults stand.
  m_alerts->change("S1",
                   [](testing::FakeAlertServer& s) { s.faults[CMD_GET_NOTIFY_CATEGORY] = 2; });
  // A refresh repeats the read and judges it anew, so the failed state lasts no longer than the
  // last reading.
  view.RefreshView();
  EXPECT_FALSE(state->isVisible());
  EXPECT_FALSE(view.presenter().readFailed());

  // Readable again; the category write fails on S2, the days write works: one box.
  m_alerts->change("S1", [](testing::FakeAlertServer& s) { s.faults.clear(); });
  m_alerts->change("S2",
                   [](testing::FakeAlertServer& s) { s.faults[CMD_SET_NOTIFY_CATEGORY] = 5; });
  view.RefreshView();
  EXPECT_FALSE(state->isVisible());
  // The refresh put box 1028 back to its stored, unticked state, so this click ticks it again. Bit
  // 1 found on S1 at the end confirms that.
  control<QCheckBox>(&view, 1028)->click();
  control<QPushButton>(&view, 1)->click();
  // The failure on S2 gives a single box for the whole Apply, although the days are written as
  // well.
  EXPECT_EQ(m_prompts.texts().size(), 1);
  // Apply stays available after a partial failure, so the user can try again without having to
  // make another change first.
  EXPECT_TRUE(control<QPushButton>(&view, 1)->isEnabled());
  // The days reached S2 although its category write had failed: one failed write does not stop the
  // writes that follow.
  EXPECT_EQ(m_alerts->snapshot("S2").virusDays, 14u);
  // S1 kept its new categories; nothing is rolled back when another server refuses.
  EXPECT_EQ(m_alerts->snapshot("S1").categories, 1u);
}

TEST_F(AlertViewTest, ConfigureMessageShowsTheLegendAndStoresTheTemplateAtOnce) {
  open({"S1", "S2"});
  // Template 2 belongs to box 1182, whose category bit is 2 as well. The text is set on S1 alone,
  // so the dialog must take it from there.
  m_alerts->change("S1", [](testing::FakeAlertServer& s) { s.templates[2] = u"Denied %P"; });
  select({"S1", "S2"});
  CVGNotification& view = alertView();
  control<QCheckBox>(&view, 1182)->click();
  // Without this flag the test would pass even if the dialog never opened, because the checks
  // inside the handler would simply not run.
  bool shown = false;
  // The handler has to be in place before button 1188 is clicked: that click opens the dialog and
  // comes back after it has closed, so the dialog can be worked only from here.
  testing::whenDialog("11167", [&](QDialog* dialog) {
    shown = true;
    EXPECT_EQ(control<QLabel>(dialog, 1231)->text(), resString(3345));
    auto* text = control<QPlainTextEdit>(dialog, 1211);
    EXPECT_EQ(text->toPlainText(), QStringLiteral("Denied %P"));
    // An empty message cannot be stored: clearing the text disables OK until something is typed.
    text->setPlainText(QString());
    EXPECT_FALSE(control<QPushButton>(dialog, 1)->isEnabled());
    // The doubled backslash is C++ spelling: the box receives a backslash followed by the letter
    // n, and those two characters are stored as typed, not turned into a line break.
    text->setPlainText(QStringLiteral("Write to %P denied\\nby %N"));
    testing::saveScreenshot(dialog, "alert_message_dialog");
    control<QPushButton>(dialog, 1)->click();
  });
  control<QPushButton>(&view, 1188)->click();
  EXPECT_TRUE(shown);
  for (const char* name : {"S1", "S2"})
    EXPECT_EQ(m_alerts->snapshot(name).templates[2], u"Write to %P denied\\nby %N") << name;
  // The tick on box 1182 is still waiting for Apply. OK in the message dialog stores the template
  // and nothing else.
  EXPECT_EQ(sent(CMD_SET_NOTIFY_CATEGORY), 0);
}

TEST_F(AlertViewTest, SetAlertMethodChecksEachChannelAndWritesTheBlock) {
  open({"S1"}, {"N1"});
  m_alerts->change("S1", [](testing::FakeAlertServer& s) {
    // The stored mask is what ticks box 1046 when the dialog opens. The pager text is planted to
    // see whether a part the dialog does not edit survives the write.
    s.block.dwChannelMask = kChannelEventLog;
    setFieldString(s.block.Pager.szPagerString, QStringLiteral("911"));
  });
  select({"S1", "N1"});
  std::vector<structServerName> servers = {
      testing::serverRecord("S1"), testing::serverRecord("N1", nodelink::kServerTypeOtherOsTcp)};
  CVGNotificationDlg dialog(servers, true);
  dialog.show();
  EXPECT_TRUE(control<QCheckBox>(&dialog, 1046)->isChecked());
  EXPECT_TRUE(control<QCheckBox>(&dialog, 1046)->isEnabled());
  // Button 1197 follows the message box channel, box 604, which is not ticked yet.
  EXPECT_FALSE(control<QPushButton>(&dialog, 1197)->isEnabled());
  testing::saveScreenshot(&dialog, "alert_set_method");

  struct Case {
    int check;
    UINT message;
  } cases[] = {{604, 3456}, {607, 3457}, {609, 3459}, {610, 3460}};
  for (const auto& c : cases) {
    // One channel is ticked without any settings, so OK must refuse with that channel's own
    // message and stay open. The second click on the box unticks it again; otherwise the next case
    // would still meet this channel's refusal.
    control<QCheckBox>(&dialog, c.check)->click();
    control<QPushButton>(&dialog, 1)->click();
    EXPECT_EQ(m_prompts.texts().back(), resString(c.message)) << c.check;
    EXPECT_TRUE(dialog.isVisible());
    control<QCheckBox>(&dialog, c.check)->click();
  }
  EXPECT_EQ(sent(CMD_SET_ALL_NOTIFY_CONFIG), 0);

  // The message box list filled through its dialog goes out at once; then OK writes the block.
  control<QCheckBox>(&dialog, 604)->click();
  bool configured = false;
  // Inside the dialog the name is typed, button 601 moves it into the list and button 1 accepts.
  // The flag shows afterwards that this really ran.
  testing::whenDialog("185", [&](QDialog* box) {
    configured = true;
    control<QLineEdit>(box, 1203)->setText(QStringLiteral("ADMIN-PC"));
    control<QPushButton>(box, 601)->click();
    control<QPushButton>(box, 1)->click();
  });
  control<QPushButton>(&dialog, 1197)->click();
  EXPECT_TRUE(configured);
  // The list has a command of its own and is stored before the outer dialog is accepted, so
  // cancelling that dialog would not take it back.
  EXPECT_EQ(sent(CMD_SET_NOTIFY_MESSAGEBOX_CONFIG), 1);
  EXPECT_EQ(readMultiString(m_alerts->snapshot("S1").block.ServerList.szServerList),
            QStringList{QStringLiteral("ADMIN-PC")});
  // The pager passes its probe.
  control<QCheckBox>(&dialog, 608)->click();
  control<QPushButton>(&dialog, 1)->click();
  EXPECT_FALSE(dialog.isVisible());
  // The event log bit comes from the block that was read, the other two from the boxes ticked
  // here. The mask is written as a whole, so a bit that was not carried over would be lost.
  EXPECT_EQ(m_alerts->snapshot("S1").block.dwChannelMask,
            kChannelMessageBox | kChannelPager | kChannelEventLog);
  // The pager part goes back as it was read.
  NotifyConfigBlock written{};
  // The payload starts with one name record per server, two here for S1 and N1, and the block
  // follows them; the factor has to change with the server list. If no such request was sent, the
  // block stays zero and the check below fails.
  for (const auto& request : m_fake->requests())
    if (request.code == CMD_SET_ALL_NOTIFY_CONFIG)
      std::memcpy(&written, request.payload.data() + 2 * sizeof(structServerName), sizeof(written));
  EXPECT_EQ(fieldString(written.Pager.szPagerString), QStringLiteral("911"));
}

TEST_F(AlertViewTest, APagerProbeOfAnOlderInformationServerKeepsTheDialogOpen) {
  open({"S1"});
  CVGNotificationDlg dialog({testing::serverRecord("S1")}, true);
  dialog.show();
  // This answer has to be queued before OK is clicked, because ticking box 608 makes OK ask the
  // information server for its pager servers before it writes anything.
  m_fake->queue(CMD_GET_PAGER_SERVER, testing::FakeReply::answer(0x20120403));
  control<QCheckBox>(&dialog, 608)->click();
  control<QPushButton>(&dialog, 1)->click();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(m_prompts.texts().size(), 1);
  EXPECT_EQ(sent(CMD_SET_ALL_NOTIFY_CONFIG), 0);
}

TEST_F(AlertViewTest, MessageBoxAndSnmpListsPastTheBufferAreRefusedNamingTheFirstLeftOut) {
  open({"S1"});
  MsgBoxServerList list{};
  CMsgBoxDlg box(list, {{testing::serverRecord("S1")}, nullptr});
  box.show();
  testing::saveScreenshot(&box, "alert_channel_message_box");
  for (int i = 0; i < 81; ++i) {
    // Padding the number to three digits keeps every name at 7 + 3 + 1 + 39 = 50 bytes. With its
    // terminator a name takes 51, so 80 of them fill 4080 bytes.
    control<QLineEdit>(&box, 1203)
        ->setText(QStringLiteral("SERVER-%1-").arg(i, 3, 10, QChar(u'0')) + QString(39, u'X'));
    control<QPushButton>(&box, 601)->click();
  }
  // 81 names of 50 bytes: the 81st starts at 4080 and would reach 4130.
  control<QPushButton>(&box, 1)->click();
  // The message names the first entry that did not fit. Numbering starts at 0, so the 81st name is
  // number 080.
  EXPECT_TRUE(m_prompts.texts().back().contains(QStringLiteral("[SERVER-080-")));
  // The caller's record is filled only when the whole list fits; a refused OK leaves it as it was.
  EXPECT_EQ(list.szServerList[0], 0);
  // Row 80 is the name added last. Once button 602 removes it, the same OK succeeds with the
  // remaining 80.
  control<QListWidget>(&box, 1197)->item(80)->setSelected(true);
  control<QPushButton>(&box, 602)->click();
  control<QPushButton>(&box, 1)->click();
  EXPECT_EQ(readMultiString(list.szServerList).size(), 80);

  SnmpNotifyConfig snmp{};
  CSNMPBoxDlg trap(snmp, {{testing::serverRecord("S1")}, nullptr});
  trap.show();
  control<QLineEdit>(&trap, 1204)->setText(QStringLiteral("public"));
  // Each host has 4 + 2 + 1 + 243 = 250 bytes, 251 with its terminator. Sixteen take 4016, and the
  // seventeenth, host16, would end at 4266.
  for (int i = 0; i < 17; ++i) {
    control<QLineEdit>(&trap, 1237)
        ->setText(QStringLiteral("host%1.").arg(i, 2, 10, QChar(u'0')) + QString(243, u'd'));
    control<QPushButton>(&trap, 601)->click();
  }
  control<QPushButton>(&trap, 1)->click();
  EXPECT_TRUE(m_prompts.texts().back().contains(QStringLiteral("[host16.")));
  // The community was valid, yet it is not written either: the record takes all of the dialog's
  // values or none.
  EXPECT_EQ(snmp.szCommunity[0], 0);
}

TEST_F(AlertViewTest, PrinterPathPrefixAndThePlaceholderPassword) {
  open({"S1"});
  PrinterNotifyConfig printer{};
  {
    CPrtJobDlg dialog(printer, {{testing::serverRecord("S1")}, nullptr});
    dialog.show();
    // An empty record has no password to hide, so the box is empty instead of showing the
    // placeholder.
    EXPECT_EQ(control<QLineEdit>(&dialog, 1084)->text(), QString());
    EXPECT_FALSE(control<QWidget>(&dialog, 1181)->isEnabled());  // no browse list yet
    control<QLineEdit>(&dialog, 1171)->setText(QStringLiteral("printsrv/laser"));
    control<QLineEdit>(&dialog, 1083)->setText(QStringLiteral("alerts"));
    control<QLineEdit>(&dialog, 1084)->setText(QStringLiteral("s3cret"));
    testing::saveScreenshot(&dialog, "alert_channel_printer");
    control<QPushButton>(&dialog, 1)->click();
  }
  // The two leading backslashes are added when they are missing. The slash in the middle is left
  // as it was typed.
  EXPECT_EQ(fieldString(printer.szDeviceName), QStringLiteral("\\\\printsrv/laser"));
  // Deciphers whatever the record holds at the moment of the call, as it refers to the record
  // itself; it is used again after every dialog below.
  auto plain = [&] {
    WCHAR text[common::kWidePlainSize] = {};
    EXPECT_GT(common::DecryptStringW(printer.szPassword, text), 0);
    return fieldString(text);
  };
  EXPECT_TRUE(fieldString(printer.szPassword).startsWith(QStringLiteral("!CRYPT!")));
  EXPECT_EQ(plain(), QStringLiteral("s3cret"));
  // The same stored value is read a second way, through the operators' tool, so the dialog and the
  // tool have to agree on the form.
  EXPECT_EQ(decipheredByTool("prefixed", fieldString(printer.szPassword).toStdString()), "s3cret");

  // The cases build on one another, since they share the record: the untouched placeholder must
  // keep the first password, then a new one replaces it, then a cleared box empties it. In another
  // order the first expectation would not hold.
  struct Case {
    const char* typed;  // null: leave the placeholder
    const char* stored;
  } cases[] = {{nullptr, "s3cret"}, {"n3w", "n3w"}, {"", ""}};
  for (const auto& c : cases) {
    CPrtJobDlg dialog(printer, {{testing::serverRecord("S1")}, nullptr});
    EXPECT_EQ(control<QLineEdit>(&dialog, 1084)->text(), QString::fromUtf16(kPasswordPlaceholder));
    // This also shows that the prefix is not added twice: from the second round on, the path has
    // already gone through another OK and still has one pair of backslashes.
    EXPECT_EQ(control<QLineEdit>(&dialog, 1171)->text(), QStringLiteral("\\\\printsrv/laser"));
    // A null pointer and an empty string differ here: null leaves the placeholder in the box,
    // while "" clears the box and so removes the password.
    if (c.typed) control<QLineEdit>(&dialog, 1084)->setText(QString::fromUtf8(c.typed));
    control<QPushButton>(&dialog, 1)->click();
    EXPECT_EQ(plain(), QString::fromUtf8(c.stored)) << (c.typed ? c.typed : "placeholder");
  }
}

// The channel dialogs' browse lists, each over a connection of its own: a printer taken by a
// double-click; a computer taken into the name field when selected and into the list when
// double-clicked.
TEST_F(AlertViewTest, ChannelBrowseListsTakePrintersAndComputers) {
  open({"S1"});
  // Each entry lists what opens under a name, and the empty name is the starting level. ALPHA
  // holds one share and one printer, told apart by the second number, so that the printer list has
  // something to leave out.
  m_fake->setNetwork({{u"", {{1, 0, u"LAB"}}},
                      {u"LAB", {{2, 0, u"\\\\ALPHA"}}},
                      {u"\\\\ALPHA", {{3, 1, u"\\\\ALPHA\\data"}, {3, 2, u"\\\\ALPHA\\laser"}}}});
  // The hook is shared by every channel dialog in the process. Resetting it in a destructor works
  // even when a fatal assertion leaves the test early; the printer test above relies on there
  // being no browse list.
  struct Installed {
    Installed() { ChannelDialogServices::current().browseList = makeChannelBrowseList; }
    ~Installed() { ChannelDialogServices::current().browseList = nullptr; }
  } installed;
  // The list fills in the background, so events have to be processed until it is done before its
  // rows can be counted.
  const auto loaded = [](QWidget* dialog, int id) {
    auto* list = control<NetworkBrowseList>(dialog, id);
    EXPECT_TRUE(processUntil([&] { return !list->loading(); }));
    return list;
  };
  // Opening a row works on the current selection, so the row is looked up by name and made current
  // first. The returned value is compared with the number of entries that should appear.
  const auto expand = [](NetworkBrowseList* list, const std::u16string& name) {
    list->setCurrentRow(list->model().findItem(-1, name));
    return list->expandSelection();
  };

  PrinterNotifyConfig printer{};
  CPrtJobDlg dialog(printer, {{testing::serverRecord("S1")}, nullptr});
  dialog.show();
  NetworkBrowseList* printers = loaded(&dialog, 1181);
  ASSERT_EQ(printers->count(), 2) << "both networks";
  ASSERT_EQ(expand(printers, u"Microsoft Windows Network"), 1);
  ASSERT_EQ(expand(printers, u"LAB"), 1);
  ASSERT_EQ(expand(printers, u"\\\\ALPHA"), 1) << "a server opens to its printers";
  const int laser = printers->model().findItem(-1, u"\\\\ALPHA\\laser");
  // A negative row means that the name was not found. The row is used as an index below, so the
  // test stops here if it is missing.
  ASSERT_GE(laser, 0);
  EXPECT_LT(printers->model().findItem(-1, u"\\\\ALPHA\\data"), 0) << "no shares";
  printers->setCurrentRow(laser);
  testing::saveScreenshot(&dialog, "alert_channel_printer_browse");
  // The signal is raised directly, which runs what a double-click would without depending on where
  // the row is drawn.
  emit printers->itemDoubleClicked(printers->item(laser));
  EXPECT_EQ(control<QLineEdit>(&dialog, 1171)->text(), QStringLiteral("\\\\ALPHA\\laser"));

  MsgBoxServerList names{};
  CMsgBoxDlg box(names, {{testing::serverRecord("S1")}, nullptr});
  box.show();
  NetworkBrowseList* computers = loaded(&box, 1196);
  ASSERT_EQ(expand(computers, u"Microsoft Windows Network"), 1);
  ASSERT_EQ(expand(computers, u"LAB"), 1);
  const int alpha = computers->model().findItem(-1, u"\\\\ALPHA");
  computers->setCurrentRow(alpha);
  // The name arrives without its two leading backslashes, whereas the printer dialog above keeps
  // the full path.
  EXPECT_EQ(control<QLineEdit>(&box, 1203)->text(), QStringLiteral("ALPHA"));
  const int shown = computers->count();
  emit computers->itemDoubleClicked(computers->item(alpha));
  // The row count stays the same, so the double-click went to the list of names and did not open
  // the computer as expanding it would.
  EXPECT_EQ(computers->count(), shown) << "a computer does not open here";
  auto* notified = control<QListWidget>(&box, 1197);
  ASSERT_EQ(notified->count(), 1);
  EXPECT_EQ(notified->item(0)->text(), QStringLiteral("ALPHA"));
}

TEST_F(AlertViewTest, SaveAndTestWritesTheChannelThenTestsAndTheMailListIsBounded) {
  open({"S1", "S2"});
  const std::vector<structServerName> servers = {testing::serverRecord("S1"),
                                                 testing::serverRecord("S2")};
  MailNotifyConfig mail{};
  CSMTPDlg dialog(mail, {servers, nullptr});
  dialog.show();
  control<QLineEdit>(&dialog, 1223)->setText(QStringLiteral("smtp.example.test"));
  control<QLineEdit>(&dialog, 1224)->setText(QString(40, u's'));
  // The box holds 32 characters at most, so a text of 40 is cut when it is set and no later check
  // is needed.
  EXPECT_EQ(control<QLineEdit>(&dialog, 1224)->text().size(), 32);
  control<QLineEdit>(&dialog, 1226)->setText(QStringLiteral("vigilor@example.test"));
  // An empty list asks 370; No keeps the dialog open and sends nothing.
  m_prompts.answer(IDNO);
  control<QPushButton>(&dialog, 1229)->click();
  EXPECT_EQ(m_prompts.texts().back(), resString(370));
  EXPECT_EQ(sent(CMD_SET_NOTIFY_INTERNET_MAIL_CONFIG), 0);
  // Each address is 7 + 42 = 49 bytes long and takes 50 with its terminator.
  for (int i = 0; i < 5; ++i) {
    control<QLineEdit>(&dialog, 1227)
        ->setText(QStringLiteral("admin%1@").arg(i) + QString(42, u'm'));
    control<QPushButton>(&dialog, 1167)->click();
  }
  // Five of 49 bytes: the fifth ends at 249; a sixth at 250 would reach 267.
  control<QLineEdit>(&dialog, 1227)->setText(QStringLiteral("late@example.test"));
  control<QPushButton>(&dialog, 1167)->click();
  // The sixth address goes into the list without complaint; the limit is applied when the settings
  // are to be written, and the refusal sends nothing.
  control<QPushButton>(&dialog, 1229)->click();
  EXPECT_EQ(m_prompts.texts().back(), resString(3451));
  // Row 5 is the address that did not fit.
  control<QListWidget>(&dialog, 1264)->item(5)->setSelected(true);
  control<QPushButton>(&dialog, 1168)->click();
  testing::saveScreenshot(&dialog, "alert_channel_mail");
  control<QPushButton>(&dialog, 1229)->click();
  EXPECT_EQ(sent(CMD_SET_NOTIFY_INTERNET_MAIL_CONFIG), 1);
  // One write and one test request serve both servers; the loop below checks that each of them
  // received both.
  EXPECT_EQ(sent(CMD_DO_NOTIFY_INTERNET_MAIL), 1);
  for (const char* name : {"S1", "S2"}) {
    const auto server = m_alerts->snapshot(name);
    EXPECT_EQ(readMultiString(server.block.Mail.szTo).size(), 5) << name;
    EXPECT_EQ(server.tests, std::vector<DWORD>{CMD_DO_NOTIFY_INTERNET_MAIL}) << name;
  }
  // A failed set stops the test.
  m_alerts->change(
      "S2", [](testing::FakeAlertServer& s) { s.faults[CMD_SET_NOTIFY_INTERNET_MAIL_CONFIG] = 5; });
  // S2 refuses the write, so the test is not sent at all, not even for S1, which accepted it.
  // Otherwise a server would be tested with settings it does not have.
  control<QPushButton>(&dialog, 1229)->click();
  EXPECT_EQ(sent(CMD_DO_NOTIFY_INTERNET_MAIL), 1);
  EXPECT_TRUE(dialog.isVisible());

  // The SNMP dialog for other-OS servers only takes a community without destinations.
  SnmpNotifyConfig snmp{};
  CSNMPBoxDlg trap(snmp, {{testing::serverRecord("N1", nodelink::kServerTypeOtherOsTcp)}, nullptr});
  trap.show();
  EXPECT_FALSE(control<QListWidget>(&trap, 1238)->isEnabled());
  testing::saveScreenshot(&trap, "alert_channel_snmp");
  // The number of boxes is remembered so that the check below can tell that this OK asked nothing,
  // although the list of destinations is empty.
  const auto boxes = m_prompts.texts().size();
  control<QLineEdit>(&trap, 1204)->setText(QStringLiteral("public"));
  control<QPushButton>(&trap, 1)->click();
  EXPECT_EQ(m_prompts.texts().size(), boxes);
  EXPECT_EQ(fieldString(snmp.szCommunity), QStringLiteral("public"));
}

TEST_F(AlertViewTest, ThePrinterTestRepeatsForTheServerThatNeedsItsLogonAccount) {
  open({"S1", "S2", "S3"});
  const std::vector<structServerName> servers = {
      testing::serverRecord("S1"), testing::serverRecord("S2"), testing::serverRecord("S3")};
  // The fault hits the test command alone, so the printer settings themselves are still stored on
  // S2.
  m_alerts->change(
      "S2", [](testing::FakeAlertServer& s) { s.faults[CMD_DO_NOTIFY_PRINT_JOBS] = 0x20120302; });
  std::vector<std::string> asked;
  // Stands in for the logon question. Clearing the fault plays the part of an account that now
  // works, and returning true lets the test be repeated.
  ChannelDialogServices::current().ensureImpersonateUser = [&](QWidget*,
                                                               const structServerName& server) {
    asked.emplace_back(server.szServerName);
    m_alerts->change("S2", [](testing::FakeAlertServer& s) { s.faults.clear(); });
    return true;
  };
  PrinterNotifyConfig printer{};
  CPrtJobDlg dialog(printer, {servers, nullptr});
  dialog.show();
  control<QLineEdit>(&dialog, 1171)->setText(QStringLiteral("\\\\printsrv\\laser"));
  control<QLineEdit>(&dialog, 1083)->setText(QStringLiteral("alerts"));
  control<QPushButton>(&dialog, 4)->click();
  // The hook refers to local variables of this test and would outlive them, so it is removed
  // before the test ends.
  ChannelDialogServices::current().ensureImpersonateUser = nullptr;
  EXPECT_EQ(asked, std::vector<std::string>{"S2"});
  // The first request covers the three servers and the second repeats the test for S2 alone; S1
  // and S3 are not tested again.
  EXPECT_EQ(sent(CMD_DO_NOTIFY_PRINT_JOBS), 2);
  // Exactly one box appears: the first failure on S2 is settled through the logon question and is
  // not reported by itself.
  EXPECT_EQ(m_prompts.texts(), QStringList{resString(374)});
  EXPECT_EQ(m_alerts->snapshot("S2").tests.size(), 1u);
  EXPECT_EQ(fieldString(m_alerts->snapshot("S3").block.Printer.szDeviceName),
            QStringLiteral("\\\\printsrv\\laser"));
}

TEST_F(AlertViewTest, OutbreakViewClampsRefusesZeroAndSaveAndTestSendsTheWholeRecord) {
  open({"S1", "S2"}, {"N1"});
  m_alerts->change("S1", [](testing::FakeAlertServer& s) {
    s.outbreak.dwHours = 0;
    // Both stored values are outside 1 to 10000, and 20000 comes out as 1, not as 10000.
    s.outbreak.dwNumberOfViruses = 20000;
    s.outbreak.bWriteToNT_EventLog = 1;
  });
  select({"S1", "S2"});
  CVGOutbreakAlert& view = outbreakView();
  EXPECT_EQ(control<QLineEdit>(&view, 1047)->text(), QStringLiteral("1"));
  EXPECT_EQ(control<QLineEdit>(&view, 1151)->text(), QStringLiteral("1"));
  EXPECT_TRUE(control<QCheckBox>(&view, 1046)->isChecked());
  testing::saveScreenshot(m_window.get(), "alert_outbreak_view");
  // A 0 that was read is quietly shown as 1, but a 0 that is typed is refused with a message and
  // nothing is sent.
  control<QLineEdit>(&view, 1047)->setText(QStringLiteral("0"));
  control<QPushButton>(&view, 1)->click();
  EXPECT_EQ(m_prompts.texts(),
            QStringList{QStringLiteral("Please enter an integer between 1 and 10000.")});
  EXPECT_EQ(sent(CMD_SET_OUTBREAK_ALERT_INFO), 0);
  control<QLineEdit>(&view, 1047)->setText(QStringLiteral("1"));
  control<QPushButton>(&view, 1)->click();
  // S2 receives the values as the view shows them, so the two numbers corrected on reading are
  // stored on it too.
  EXPECT_EQ(m_alerts->snapshot("S2").outbreak.dwHours, 1u);
  EXPECT_EQ(m_alerts->snapshot("S2").outbreak.dwNumberOfViruses, 1u);
  EXPECT_EQ(m_alerts->snapshot("S2").outbreak.bWriteToNT_EventLog, 1u);

  // A Save & Test in the printer dialog sends the view's whole record, unapplied period included.
  control<QLineEdit>(&view, 1151)->setText(QStringLiteral("12"));
  // Ticking the printer channel makes its button 1193 usable.
  control<QCheckBox>(&view, 607)->click();
  bool tested = false;
  testing::whenDialog("186", [&](QDialog* dialog) {
    tested = true;
    control<QLineEdit>(dialog, 1171)->setText(QStringLiteral("printsrv\\laser"));
    control<QLineEdit>(dialog, 1083)->setText(QStringLiteral("alerts"));
    // Button 4 saves and tests at once, while the view's own Apply has not been used yet; the OK
    // that follows closes the dialog.
    control<QPushButton>(dialog, 4)->click();
    control<QPushButton>(dialog, 1)->click();
  });
  control<QPushButton>(&view, 1193)->click();
  EXPECT_TRUE(tested);
  // The outbreak view has its own test command, different from the one the alert dialogs send for
  // the same channel.
  EXPECT_EQ(m_alerts->snapshot("S1").tests, std::vector<DWORD>{CMD_DO_OBA_NOTIFY_PRINT_JOBS});
  EXPECT_EQ(fieldString(m_alerts->snapshot("S1").outbreak.Printer.szDeviceName),
            QStringLiteral("\\\\printsrv\\laser"));
  EXPECT_EQ(m_alerts->snapshot("S1").outbreak.dwHours, 12u);
  EXPECT_EQ(m_alerts->snapshot("S1").outbreak.dwNotifyChannelIDs, 0u);  // channels go with Apply
  control<QPushButton>(&view, 1)->click();
  EXPECT_EQ(m_alerts->snapshot("S1").outbreak.dwHours, 12u);
  // Apply now adds the channel bit to the record; the printer settings were already stored by the
  // test.
  EXPECT_EQ(m_alerts->snapshot("S1").outbreak.dwNotifyChannelIDs, kChannelPrinter);

  // With only other-OS servers the event-log box is disabled and written back as stored.
  select({"N1"});
  view.RefreshView();
  EXPECT_FALSE(control<QCheckBox>(&view, 1046)->isEnabled());
}

TEST_F(AlertViewTest, AFailedOutbreakReadKeepsApplyDisabled) {
  open({"S1"});
  m_alerts->change(
      "S1", [](testing::FakeAlertServer& s) { s.faults[CMD_GET_OUTBREAK_ALERT_INFO] = 1722; });
  select({"S1"});
  CVGOutbreakAlert& view = outbreakView();
  // This change would normally enable Apply, so the next check shows that the failed read is what
  // holds it back.
  control<QCheckBox>(&view, 1046)->click();
  EXPECT_FALSE(control<QPushButton>(&view, 1)->isEnabled());
  control<QPushButton>(&view, 1)->click();
  EXPECT_EQ(sent(CMD_SET_OUTBREAK_ALERT_INFO), 0);
  EXPECT_TRUE(view.findChild<QLabel*>(QStringLiteral("ReadState"))->isVisible());
}

TEST_F(AlertViewTest, PagerNumbersServersAndTheDistribution) {
  open({"S1", "S2", "S3"});
  PagerServerInfo pair{};
  // The name is stored in lower case on purpose: the dialog has to match it with the server S1
  // without regard to case.
  setFieldString(std::span<char16_t>(pair.szMainServer, 49), QStringLiteral("s1"));
  m_alerts->setPagerServer(pair);
  m_alerts->change("S1", [](testing::FakeAlertServer& s) {
    setFieldString(s.block.Pager.szPagerNumber[0], QStringLiteral("5550100"));
    setFieldString(s.block.Pager.szPagerString, QStringLiteral("99"));
    s.block.Pager.wPagerPort = 7;
  });
  m_alerts->change("S3", [](testing::FakeAlertServer& s) { s.faults[CMD_SET_PAGER_SERVER] = 5; });
  // S2 is the one marked false. The fake has no fault for it, so the error reported for it below
  // comes from this table. N1 runs another system and is not offered as a main server.
  std::vector<PagerCandidate> table = {{"S1", 0, true},
                                       {"S2", 0, false},
                                       {"S3", 0, true},
                                       {"N1", nodelink::kServerTypeOtherOsTcp, true}};
  CPagerDialog dialog(nullptr, table, m_state.server());
  dialog.show();
  auto* main = control<QComboBox>(&dialog, 1289);
  EXPECT_EQ(main->count(), 5);  // empty, three Windows servers, the information server
  EXPECT_EQ(main->itemText(4), QStringLiteral("IS-FAKE"));
  EXPECT_EQ(main->currentText(), QStringLiteral("S1"));
  EXPECT_EQ(control<QComboBox>(&dialog, 1221)->currentIndex(), 3);
  EXPECT_EQ(control<QListWidget>(&dialog, 1192)->count(), 1);
  // One number is already in the list, so seven of these eight fit and the last, 555018, is
  // refused with the message checked below.
  for (int i = 1; i <= 8; ++i) {
    control<QLineEdit>(&dialog, 1195)->setText(QStringLiteral("55501%1").arg(i));
    control<QPushButton>(&dialog, 1167)->click();
  }
  EXPECT_EQ(control<QListWidget>(&dialog, 1192)->count(), 8);
  EXPECT_EQ(m_prompts.texts(), QStringList{resString(3416)});
  testing::saveScreenshot(&dialog, "alert_pager_dialog");

  control<QPushButton>(&dialog, 1)->click();
  // The dialog closes although two servers failed; the failures are collected into one box.
  EXPECT_FALSE(dialog.isVisible());
  ASSERT_EQ(m_prompts.texts().size(), 2);
  const QString failed = m_prompts.texts().back();
  // Each failure is listed as the server's name directly followed by the text of its error.
  EXPECT_TRUE(failed.contains(QStringLiteral("S2") + GetErrorMsg(1722))) << failed.toStdString();
  EXPECT_TRUE(failed.contains(QStringLiteral("S3"))) << failed.toStdString();
  EXPECT_FALSE(failed.contains(QStringLiteral("S1"))) << failed.toStdString();
  // The stored 5550100 keeps index 0 and the typed numbers follow from 555011 at index 1, which
  // puts 555017 at index 7, the last place.
  EXPECT_EQ(fieldString(m_alerts->snapshot("S1").block.Pager.szPagerNumber[7]),
            QStringLiteral("555017"));
  EXPECT_EQ(fieldString(m_alerts->snapshot("S1").pagerServer.szMainServer), QStringLiteral("S1"));
  // The information server is told the new pair as well, and both places now hold the name as the
  // tree spells it.
  EXPECT_EQ(fieldString(m_alerts->pagerServer().szMainServer), QStringLiteral("S1"));
}

TEST_F(AlertViewTest, PagerDialogOfAnOlderInformationServerOffersEmptyLists) {
  open({"S1"});
  // The dialog asks for the pager servers while it is being built, so the answer has to be queued
  // before that. The box has therefore already appeared when the constructor returns.
  m_fake->queue(CMD_GET_PAGER_SERVER, testing::FakeReply::answer(0x20120403));
  CPagerDialog dialog(nullptr, {{"S1", 0, true}}, m_state.server());
  EXPECT_EQ(m_prompts.texts().size(), 1);
  // After the failed query not even the empty entry or S1 from the table is offered.
  EXPECT_EQ(control<QComboBox>(&dialog, 1289)->count(), 0);
  EXPECT_EQ(control<QListWidget>(&dialog, 1192)->count(), 0);
}

TEST_F(AlertViewTest, AlertApplyAgainstASeparateInformationServerProcess) {
  const std::string address = testing::privateLoopbackAddress();
  const auto portFile = m_root.path() / "fake-is.port";
  // The server runs as a process of its own and reports its port through a file. The last argument
  // plants a fault in the form server, request code, error.
  vg::testing::ChildProgram fake(
      "console_fake_is", {"--address", address, "--port-file", portFile.string(), "--server", "S1",
                          "--server", "S2", "--fault", "S2:0x3010:1722"});
  ASSERT_TRUE(fake.started());
  unsigned port = 0;
  // The file may not exist yet or may still be empty. The extraction then fails or the port stays
  // 0, and the wait tries again.
  ASSERT_TRUE(fake.waitFor([&] { return (std::ifstream(portFile) >> port) && port != 0; }, 60000));
  // A port in the file does not prove that the server accepts connections yet, so the address
  // itself is tried too.
  ASSERT_TRUE(fake.waitForTcpAddress(address, static_cast<std::uint16_t>(port)));
  // The connection has to be moved to the other process before the tree is opened. From here on
  // the fixture's own alert servers play no part, and results can be seen only through the view.
  connectTo(address, port);
  openTree({"S1", "S2"});
  select({"S1", "S2"});
  CVGNotification& view = alertView();
  EXPECT_FALSE(view.presenter().readFailed());
  control<QCheckBox>(&view, 1028)->click();
  control<QPushButton>(&view, 1)->click();
  // S2 refuses the categories: one box, Apply stays available; the days went to both.
  EXPECT_EQ(m_prompts.texts().size(), 1);
  EXPECT_TRUE(control<QPushButton>(&view, 1)->isEnabled());
  // A refresh drops unsaved ticks and reads again from S1, so a box that is still ticked proves
  // that S1 stored it.
  view.RefreshView();
  EXPECT_TRUE(control<QCheckBox>(&view, 1028)->isChecked());
}

// ---- Central-management agent registration ---------------------------------------------------

OvFields completeFields() {
  // A set of fields that passes the checks, without proxy or passwords. The cases below each spoil
  // a fresh copy, so a refusal can come only from what the case changed.
  OvFields fields;
  fields.entity = QStringLiteral("Vigilor HQ");
  fields.group = QStringLiteral("Servers");
  fields.server = QStringLiteral("is-fake");
  fields.ovServer = QStringLiteral("ov.example.test");
  fields.port = QStringLiteral("8080");
  return fields;
}

TEST(OvRecordTest, FieldChecksInOrderAndTheRecordsFields) {
  struct Case {
    const char* what;
    std::function<void(OvFields&)> change;
    int control;
    QString message;
  } cases[] = {
      {"fine", [](OvFields&) {}, 0, {}},
      {"65-character entity", [](OvFields& f) { f.entity = QString(65, u'e'); }, 11309,
       formatNumbered(61785, {QStringLiteral("Entity display name"), QStringLiteral("64"),
                              QStringLiteral("Entity display name")})},
      {"64-character entity", [](OvFields& f) { f.entity = QString(64, u'e'); }, 0, {}},
      {"20-character group", [](OvFields& f) { f.group = QString(20, u'g'); }, 11307,
       formatNumbered(61785, {QStringLiteral("Group folder name"), QStringLiteral("19"),
                              QStringLiteral("Group folder name")})},
      {"blank group",
       [](OvFields& f) {
         // Two boxes are wrong at once. The refusal names the group, which fixes the order: the
         // group is checked before the port.
         f.group.clear();
         f.port.clear();
       },
       11307,
       formatNumbered(61784,
                      {QStringLiteral("Group folder name"), QStringLiteral("Group folder name")})},
      {"port 0", [](OvFields& f) { f.port = QStringLiteral("0"); }, 11314,
       formatNumbered(61786, {QStringLiteral("OV server port")})},
      {"port 70000", [](OvFields& f) { f.port = QStringLiteral("70000"); }, 11314,
       formatNumbered(61786, {QStringLiteral("OV server port")})},
      {"proxy without server",
       [](OvFields& f) {
         // The proxy boxes count only when the proxy is switched on; the case "fine" leaves them
         // empty and passes.
         f.proxy = true;
         f.proxyPort = QStringLiteral("3128");
       },
       11328,
       formatNumbered(61784, {QStringLiteral("Proxy server name or IP address"),
                              QStringLiteral("Proxy server name or IP address")})},
      {"proxy port 0",
       [](OvFields& f) {
         f.proxy = true;
         // A server name is given so that the check gets past it and reaches the port.
         f.proxyServer = QStringLiteral("p");
         f.proxyPort = QStringLiteral("0");
       },
       11330, formatNumbered(61786, {QStringLiteral("Proxy server port")})},
  };
  for (const auto& c : cases) {
    OvFields fields = completeFields();
    c.change(fields);
    OVRegisterInfo record{};
    const OvRefusal refusal = buildOvRecord(fields, record);
    // Control 0 means the record was built; otherwise it is the id of the box that has to be
    // corrected, with the message that belongs to it.
    EXPECT_EQ(refusal.control, c.control) << c.what;
    EXPECT_EQ(refusal.message, c.message) << c.what;
  }
  EXPECT_EQ(resString(61785).count(QStringLiteral("%s")), 2);

  // A proxy without a protocol goes out as SOCKS5; passwords salted, never plain.
  OvFields fields = completeFields();
  fields.password = QStringLiteral("web-pass");
  fields.proxy = true;
  fields.proxyServer = QStringLiteral("proxy.example.test");
  fields.proxyPort = QStringLiteral("1080");
  fields.proxyPassword = QStringLiteral("proxy-pass");
  OVRegisterInfo record{};
  ASSERT_EQ(buildOvRecord(fields, record).control, 0);
  EXPECT_STREQ(record.strProxyType, "socks5");
  EXPECT_STREQ(record.strOVServerPort, "8080");
  // Searching backwards from position 0 can match only at the start, so this asks whether the text
  // begins with the marker.
  EXPECT_EQ(std::string(record.strPassWord).rfind("!CRYPT!", 0), 0u);
  // The deciphering works in place, so it is given a copy; the record has to keep its stored form
  // for the checks that follow.
  char deciphered[sizeof(record.strPassWord)];
  std::memcpy(deciphered, record.strPassWord, sizeof(deciphered));
  EXPECT_GT(common::DecryptSaltedString(deciphered), 0);
  EXPECT_STREQ(deciphered, "web-pass");
  // The tool is told the salted form here, unlike the printer password above, which uses the
  // prefixed one.
  EXPECT_EQ(decipheredByTool("salted", record.strProxyPassWord), "proxy-pass");
  EXPECT_EQ(record.iProxyOrNot, 1);
  // Shown again: passwords as "******" only while registered (the information server's 2).
  record.eRegister = protocol::kOVRegistered;
  EXPECT_EQ(fieldsOfRecord(record, -1).password, QStringLiteral("******"));
  // The number 2 is SOCKS5 coming back from the text in the record, as 1 was SOCKS4 in the golden
  // record.
  EXPECT_EQ(fieldsOfRecord(record, -1).protocol, 2);
  // The record still holds both enciphered passwords here, so the empty boxes follow from the
  // status and not from missing data.
  for (DWORD notRegistered : {protocol::kOVNotRegistered, protocol::kOVNotRegisteredAgentStopped}) {
    record.eRegister = notRegistered;
    EXPECT_EQ(fieldsOfRecord(record, -1).password, QString()) << notRegistered;
    EXPECT_EQ(fieldsOfRecord(record, -1).proxyPassword, QString()) << notRegistered;
  }
}

TEST(OvRecordTest, EveryTestResultHasItsMessage) {
  const QString ov = QStringLiteral("ov.example.test"),
                proxy = QStringLiteral("proxy.example.test");
  // Some results name the management server, two name the proxy (-1403 and -1407) and the others
  // give just the number. -1 and -1401 share message 61773, which takes results without a text of
  // their own.
  struct Case {
    std::int32_t result;
    UINT message;
    QStringList arguments;
  } cases[] = {{-1400, 61774, {ov, "-1400"}},
               {-1402, 61776, {ov, "-1402"}},
               {-1403, 61775, {proxy, "-1403"}},
               {-1406, 61769, {ov, "-1406"}},
               {-1407, 61770, {proxy, "-1407"}},
               {-1409, 61780, {"-1409"}},
               {-1410, 61771, {"-1410"}},
               {-1411, 61772, {"-1411"}},
               {-1, 61773, {"-1"}},
               {-1401, 61773, {"-1401"}}};
  for (const auto& c : cases) {
    const QString text = ovTestFailureText(c.result, ov, proxy);
    EXPECT_EQ(text, formatNumbered(c.message, c.arguments)) << c.result;
    // A percent sign left over would mean that the message expects an argument the table does not
    // supply.
    EXPECT_FALSE(text.contains(u'%')) << c.result;
  }
}

class OvAgentViewTest : public AlertViewTest {
 protected:
  CVGOVAgentSetting& ovView() { return show<CVGOVAgentSetting>(14); }
  // Sets what the information server answers about the registration; calling it again replaces the
  // earlier answer. The status is copied into the handler, because the handler is used long after
  // this function has returned.
  void answerStatus(DWORD registered) {
    m_fake->on(CMD_GET_OV_REGISTER_INFO, [registered](const testing::FakeRequest&) {
      OVRegisterInfo record{};
      // The lengths leave out the terminators; the zeroed record supplies them.
      std::memcpy(record.strOVServerName, "ov.example.test", 15);
      std::memcpy(record.strOVServerPort, "443", 3);
      // A password is present whatever the status is, so a test can tell a view that hides it from
      // a record that has none.
      std::memcpy(record.strPassWord, "!CRYPT!123", 10);
      record.iSSLEnable = 1;
      record.eRegister = registered;
      return testing::FakeReply::answer(0, 1, testing::bytesOf(record));
    });
  }
};

TEST_F(OvAgentViewTest, TheFourStatesAndTheNoticeOncePerRun) {
  open({"S1"});
  int notices = 0;
  // Takes the place of the notice box, which would otherwise wait for a user, and counts how often
  // it is asked for.
  setNoticeRunner([&](const QString&, bool) {
    ++notices;
    return NoticeAnswer{IDOK, false};
  });
  // The note that the notice has been shown belongs to the class and not to one view, so an
  // earlier test may have set it already.
  CVGOVAgentSetting::resetNoticeForRun();
  m_fake->on(CMD_GET_OV_REGISTER_INFO,
             [](const testing::FakeRequest&) { return testing::FakeReply::answer(0x20120408); });
  CVGOVAgentSetting& view = ovView();
  EXPECT_TRUE(view.agentMissing());
  EXPECT_EQ(control<QLabel>(&view, 11302)->text(), resString(61766));
  for (int id : {11309, 11312, 11314, 11322, 11336, 11337})
    EXPECT_FALSE(control<QWidget>(&view, id)->isEnabled()) << id;
  EXPECT_EQ(control<QLineEdit>(&view, 11314)->text(), QStringLiteral("80"));
  testing::saveScreenshot(m_window.get(), "alert_ov_agent_missing");
  // The second reading finds the agent missing again, and the count below shows that it did not
  // bring the notice back.
  view.RefreshView();
  EXPECT_EQ(notices, 1);

  // As the information server reads the agent's files: 2 registered, 0 not, 1 not registered
  // with the agent stopped (the registration starts it); other values are unknown.
  struct State {
    DWORD registered;
    UINT status;
    bool inputs, registerButton, test;
    const char* picture;
  } states[] = {{protocol::kOVNotRegistered, 61738, true, true, true, "alert_ov_not_registered"},
                {protocol::kOVRegistered, 61737, false, true, false, "alert_ov_registered"},
                {protocol::kOVNotRegisteredAgentStopped, 61738, true, true, true,
                 "alert_ov_not_registered_agent_stopped"},
                {7, 61788, true, true, true, "alert_ov_unknown_status"}};
  for (const auto& state : states) {
    answerStatus(state.registered);
    view.RefreshView();
    EXPECT_EQ(control<QLabel>(&view, 11302)->text(), resString(state.status));
    // While registered the inputs are locked and the test is off. The register button stays usable
    // in all four states, because it then serves to unregister.
    EXPECT_EQ(control<QLineEdit>(&view, 11309)->isEnabled(), state.inputs) << state.registered;
    EXPECT_EQ(control<QPushButton>(&view, 11336)->isEnabled(), state.registerButton)
        << state.registered;
    EXPECT_EQ(control<QPushButton>(&view, 11337)->isEnabled(), state.test) << state.registered;
    // This box is locked whatever the status is; the view does not let the user edit it.
    EXPECT_FALSE(control<QLineEdit>(&view, 11305)->isEnabled());
    EXPECT_EQ(control<QLineEdit>(&view, 11320)->text(),
              state.registered == protocol::kOVRegistered ? QStringLiteral("******") : QString());
    EXPECT_EQ(view.registered(), state.registered == protocol::kOVRegistered) << state.registered;
    testing::saveScreenshot(m_window.get(), state.picture);
  }
  // The runner counts in a local variable of this test, so it must not stay installed after the
  // test ends.
  setNoticeRunner(nullptr);
}

TEST_F(OvAgentViewTest, RegisterTestAndTheProxyBoxes) {
  open({"S1"});
  answerStatus(protocol::kOVNotRegistered);
  // The handler refers to this variable, so assigning a new value later changes the next answer
  // without installing another handler.
  std::int32_t testAnswer = -1403;
  m_fake->on(CMD_TEST_OV_CONNECTION, [&](const testing::FakeRequest&) {
    // The request itself succeeds and the outcome of the connection test travels as data, so a
    // failed connection is not reported as a failed request.
    return testing::FakeReply::answer(0, 1, testing::bytesOf(testAnswer));
  });
  m_fake->on(CMD_REGISTE_OVAGENT, [](const testing::FakeRequest&) {
    return testing::FakeReply::answer(0, 1, testing::bytesOf(std::int32_t{0}));
  });
  CVGOVAgentSetting& view = ovView();
  control<QLineEdit>(&view, 11309)->setText(QStringLiteral("HQ"));
  control<QLineEdit>(&view, 11307)->setText(QStringLiteral("Servers"));
  // Setting the text from code works although the box is locked for the user.
  control<QLineEdit>(&view, 11305)->setText(QStringLiteral("is-fake"));
  // The stored record has HTTPS switched on, so this first click clears the box and the port moves
  // from 443 to 80.
  control<QCheckBox>(&view, 11315)->click();
  EXPECT_EQ(control<QLineEdit>(&view, 11314)->text(), QStringLiteral("80"));  // cleared: 80
  control<QCheckBox>(&view, 11315)->click();
  EXPECT_EQ(control<QLineEdit>(&view, 11314)->text(), QStringLiteral("443"));
  // Ticking the proxy box ticks HTTP and empties the proxy boxes; so does clearing it.
  control<QCheckBox>(&view, 11322)->click();
  EXPECT_TRUE(control<QRadioButton>(&view, 11324)->isChecked());
  control<QLineEdit>(&view, 11328)->setText(QStringLiteral("proxy.example.test"));
  control<QCheckBox>(&view, 11322)->click();
  EXPECT_EQ(control<QLineEdit>(&view, 11328)->text(), QString());
  control<QCheckBox>(&view, 11322)->click();
  EXPECT_EQ(control<QLineEdit>(&view, 11328)->text(), QString());
  control<QLineEdit>(&view, 11328)->setText(QStringLiteral("proxy.example.test"));
  control<QLineEdit>(&view, 11330)->setText(QStringLiteral("3128"));
  control<QLineEdit>(&view, 11320)->setText(QStringLiteral("web-pass"));

  control<QPushButton>(&view, 11337)->click();
  // The message for -1403 names the proxy, so it has to show the proxy server typed above rather
  // than the management server.
  EXPECT_EQ(m_prompts.texts().back(),
            formatNumbered(61775, {QStringLiteral("proxy.example.test"), QStringLiteral("-1403")}));
  testAnswer = 0;
  control<QPushButton>(&view, 11337)->click();
  EXPECT_EQ(m_prompts.texts().back(), resString(61768));
  ASSERT_EQ(m_fake->requestCount(CMD_TEST_OV_CONNECTION), 2);
  // The whole record is sent along, so the test uses what is in the boxes now and nothing has to
  // be stored first.
  EXPECT_EQ(m_fake->requests().back().payload.size(), sizeof(OVRegisterInfo));

  control<QPushButton>(&view, 11336)->click();
  EXPECT_EQ(m_prompts.texts().back(), resString(61783));
  // The fake still answers "not registered" to a status query, so the view must have taken its new
  // state from the result of the registration itself.
  EXPECT_TRUE(view.registered());
  // The same button now carries another text and unregisters with its next click.
  EXPECT_EQ(control<QPushButton>(&view, 11336)->text(), resString(61765));
  // The typed password is replaced by the mask as soon as the registration succeeds; the proxy
  // password box stays empty, since nothing was typed there.
  EXPECT_EQ(control<QLineEdit>(&view, 11320)->text(), QStringLiteral("******"));
  EXPECT_EQ(control<QLineEdit>(&view, 11335)->text(), QString());
  EXPECT_FALSE(control<QLineEdit>(&view, 11309)->isEnabled());
  // Test Connection does nothing while registered.
  control<QPushButton>(&view, 11337)->click();
  EXPECT_EQ(m_fake->requestCount(CMD_TEST_OV_CONNECTION), 2);

  // An information server without the agent refuses the unregister: the view falls back.
  m_fake->on(CMD_GET_OV_REGISTER_INFO,
             [](const testing::FakeRequest&) { return testing::FakeReply::answer(0x20120408); });
  m_fake->on(CMD_UNREGISTE_OVAGENT,
             [](const testing::FakeRequest&) { return testing::FakeReply::answer(0x20120408); });
  // This is the unregister click. Both the request and a new status query would be answered with
  // the error for a missing agent.
  control<QPushButton>(&view, 11336)->click();
  EXPECT_EQ(m_prompts.texts().back(), resString(61789));
  // The refusal does not leave the view registered; it goes to the same state as when the agent
  // was missing from the start.
  EXPECT_TRUE(view.agentMissing());
}

}  // namespace
}  // namespace vg::console
