// The debug log dialog, its trace settings records, and the confirmation box.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "console/channel/command_channel.h"
#include "console/messages/confirm_dialog.h"
#include "console/messages/user_prompts.h"
#include "console/testing/fake_scan_servers.h"
#include "console/tests/scan_test_support.h"
#include "console/tests/test_support.h"
#include "console/tree/debug_manager_dialog.h"
#include "console/tree/trace_settings.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using namespace protocol;
using testing::control;
using testing::FakeScanServer;
using testing::ScanViewFixture;
using testing::saveScreenshot;

// The record starts zeroed, so a path shorter than the field is terminated by what is left of it.
// The copy stops at the size of the field, and a path that fills it has no terminator.
structTraceConfig traceRecord(DWORD method, DWORD modules, DWORD type, const std::string& path) {
  structTraceConfig config{};
  config.dwMethodMask = method;
  config.dwModuleMask = modules;
  config.dwTypeMask = type;
  std::memcpy(config.szLogFile, path.data(), std::min(path.size(), sizeof(config.szLogFile)));
  return config;
}

// Uses strnlen because szLogFile may be full and without a terminator.
std::string pathOf(const structTraceConfig& config) {
  return std::string(config.szLogFile, ::strnlen(config.szLogFile, sizeof(config.szLogFile)));
}

// ---- Records and the form -----------------------------------------------------------------------

TEST(TraceSettingsTest, RecordsReadIntoTheForm) {
  // A module set counts as chosen only if all its bits are present, since the sets overlap. In the
  // first record 0x1200 | 0x6877 = 0x7A77 shares 0x4256 with the information server's 0x4756 but
  // lacks 0x0500, so that flag stays false. The path splits at its last backslash: "logs" has none
  // and is all folder, "D:\x\" has nothing after it, and both get the default name vglr.log.
  const struct {
    structTraceConfig record;
    TraceForm form;
  } cases[] = {
      // Both outputs, console and normal server, all messages.
      {traceRecord(3, 0x1200 | 0x6877, 3, "C:\\Logs\\trace.log"),
       {true, true, true, true, false, true, true, "C:\\Logs", "trace.log"}},
      // Only some bits of the information server's set: not chosen.
      {traceRecord(1, 0x4700, 1, ""), {true, false, false, false, false, true, false, "", "vglr.log"}},
      {traceRecord(1, 0x4756, 1, ""), {true, false, false, false, true, true, false, "", "vglr.log"}},
      // No output or no module: not enabled; a type other than 1 means all messages.
      {traceRecord(0, 0x1200, 9, "logs"), {false, true, true, false, false, false, false, "logs",
                                           "vglr.log"}},
      {traceRecord(2, 0, 1, "D:\\x\\"), {false, false, false, false, false, false, true, "D:\\x",
                                          "vglr.log"}},
  };
  for (const auto& each : cases)
    EXPECT_EQ(traceFormFrom(each.record), each.form) << pathOf(each.record);
}

TEST(TraceSettingsTest, UnterminatedPathIsReadWithinItsBytes) {
  structTraceConfig config = traceRecord(3, 0x6877, 3, {});
  // Fills the whole field so that no zero byte ends the path anywhere.
  std::memset(config.szLogFile, 'A', sizeof(config.szLogFile));
  config.szLogFile[100] = '\\';
  const TraceForm form = traceFormFrom(config);
  EXPECT_EQ(form.folder, std::string(100, 'A'));
  // At most 259 characters are read. The backslash at index 100 ends the folder, so the name takes
  // indexes 101 to 258, which is 158 characters.
  EXPECT_EQ(form.fileName, std::string(259 - 101, 'A'));
}

TEST(TraceSettingsTest, FormWritesMasksAndPath) {
  TraceForm all{true, true, true, true, true, true, true, "C:\\Logs", "vglr.log"};
  auto config = traceConfigFrom(all);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->dwMethodMask, 3u);
  // The three sets are joined with OR, and their shared bits merge: the result is 0x7F77.
  EXPECT_EQ(config->dwModuleMask, 0x1200u | 0x4756u | 0x6877u);
  EXPECT_EQ(config->dwTypeMask, 3u);
  EXPECT_EQ(pathOf(*config), "C:\\Logs\\vglr.log");

  // A trailing backslash gives the same path.
  TraceForm trailing = all;
  trailing.folder = "C:\\Logs\\";
  EXPECT_EQ(pathOf(*traceConfigFrom(trailing)), "C:\\Logs\\vglr.log");

  // Enable off: tracing off whatever else is ticked.
  TraceForm off = all;
  off.enable = false;
  off.allMessages = false;
  config = traceConfigFrom(off);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->dwMethodMask, 0u);
  EXPECT_EQ(config->dwModuleMask, 0u);
  // Only the two masks are cleared when Enable is off; the message type still follows the form, so
  // it is 1 here and would be 3 with all messages chosen.
  EXPECT_EQ(config->dwTypeMask, 1u);

  // A file output without a folder is unticked; the path stays empty.
  TraceForm noFolder = all;
  noFolder.folder.clear();
  // traceConfigFrom changes the form it is given, which is how the caller learns that the file
  // output was unticked. The method mask loses its 2 and drops from 3 to 1.
  config = traceConfigFrom(noFolder);
  EXPECT_FALSE(noFolder.file);
  EXPECT_EQ(config->dwMethodMask, 1u);
  EXPECT_EQ(pathOf(*config), "");

  // A partial set read from a server is written without its bits.
  TraceForm partial = traceFormFrom(traceRecord(1, 0x4700 | 0x1200, 1, ""));
  // 0x4700 lacks the 0x56 of the full set 0x4756, so the form holds only the 0x1200 set. Reading
  // and writing back therefore turns 0x5700 into 0x1200.
  EXPECT_EQ(traceConfigFrom(partial)->dwModuleMask, 0x1200u);
}

TEST(TraceSettingsTest, PathOverTheRecordIsRefusedNotCut) {
  TraceForm form{true, false, true, false, false, false, true, std::string(250, 'f'), "vglr.log"};
  auto config = traceConfigFrom(form);  // 250 + 1 + 8 = 259 characters fit
  ASSERT_TRUE(config);
  EXPECT_EQ(pathOf(*config).size(), 259u);
  // One more character makes 251 + 1 + 8 = 260, which would leave no room for the terminator, and
  // the result is empty rather than a shortened path.
  form.folder += 'f';
  EXPECT_FALSE(traceConfigFrom(form));
}

// ---- The debug log dialog -------------------------------------------------------------------------

class DebugLogDialogTest : public ScanViewFixture {
 protected:
  // The base fixture goes first because connect() and the fake servers come from it.
  void SetUp() override {
    ScanViewFixture::SetUp();
    connect();
  }
  // The current browser is a plain pointer that outlives a test, and a test may have set it to a
  // local object. It is cleared here so that the next test does not reach a destroyed one.
  void TearDown() override {
    LogFolderBrowser::setCurrent(nullptr);
    ScanViewFixture::TearDown();
  }
  // The server must have been added to m_scans before. A failed ASSERT leaves only this helper,
  // not the test that called it.
  void storeTrace(const std::string& server, const structTraceConfig& config) {
    ASSERT_TRUE(m_scans->change(server, [&](FakeScanServer& each) {
      each.trace = testing::bytesOf(config);
    }));
  }
  // Reads back what the fake server holds now. The copy takes a full record without checking the
  // length, so a trace must have been stored or written for that server first.
  structTraceConfig storedTrace(const std::string& server) {
    structTraceConfig config{};
    const auto bytes = m_scans->snapshot(server).trace;
    std::memcpy(&config, bytes.data(), sizeof(config));
    return config;
  }
  // Asks for the common button base class, so one helper serves both check boxes and radio
  // buttons.
  bool checked(QWidget* dialog, int id) { return control<QAbstractButton>(dialog, id)->isChecked(); }
  bool enabled(QWidget* dialog, int id) { return control<QWidget>(dialog, id)->isEnabled(); }
  // Qt's click() does nothing on a disabled button, so a step on a greyed control leaves the
  // dialog as it was.
  void click(QWidget* dialog, int id) { control<QAbstractButton>(dialog, id)->click(); }
};

TEST_F(DebugLogDialogTest, ScanServerSettingsShownAndTracingSwitchedOff) {
  m_scans->add("NS1");
  storeTrace("NS1", traceRecord(3, 0x1200 | 0x6877, 3, "C:\\Logs\\vglr.log"));
  // The second argument names the information server; the target is NS1, a different machine,
  // which is why component 1256 is expected to be greyed below.
  CDebugManagerDlg dialog(testing::serverRecord("NS1"), "IS-FAKE", m_prompts);
  dialog.initialise();
  dialog.show();
  for (int id : {1251, 1254, 1255, 1257, 1258, 1263}) EXPECT_TRUE(checked(&dialog, id)) << id;
  for (int id : {1256, 1262}) EXPECT_FALSE(checked(&dialog, id)) << id;
  EXPECT_EQ(control<QLineEdit>(&dialog, 1008)->text(), QStringLiteral("C:\\Logs"));
  // Not the information server's machine: its component stays greyed; no folder browser yet.
  EXPECT_FALSE(enabled(&dialog, 1256));
  EXPECT_TRUE(enabled(&dialog, 1258));
  EXPECT_TRUE(enabled(&dialog, 1008));
  EXPECT_FALSE(enabled(&dialog, 1221));
  saveScreenshot(&dialog, "debug_log_scan_server");

  click(&dialog, 1258);  // file output off: the folder greys
  EXPECT_FALSE(enabled(&dialog, 1008));
  // Ticks the file output again, so that the greying checked next comes from Enable alone.
  click(&dialog, 1258);
  click(&dialog, 1251);  // enable off: everything greys
  for (int id : {1254, 1255, 1256, 1257, 1258, 1262, 1263, 1008})
    EXPECT_FALSE(enabled(&dialog, id)) << id;
  click(&dialog, IDOK);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // Greyed controls still take part in the record. The masks are zero because Enable is off, but
  // the message type and the path keep what was read, so the server does not lose its folder when
  // tracing is switched off.
  const structTraceConfig stored = storedTrace("NS1");
  EXPECT_EQ(stored.dwMethodMask, 0u);
  EXPECT_EQ(stored.dwModuleMask, 0u);
  EXPECT_EQ(stored.dwTypeMask, 3u);
  EXPECT_EQ(pathOf(stored), "C:\\Logs\\vglr.log");
  EXPECT_TRUE(m_prompts.texts().isEmpty());
}

TEST_F(DebugLogDialogTest, InformationServerIsAddressedAsWindowsAndOffersItsComponent) {
  m_scans->add("IS-FAKE");
  storeTrace("IS-FAKE", traceRecord(1, 0x4756, 1, "/var/log"));
  // The record spells the name in lower case while the information server is given as IS-FAKE; the
  // dialog must still treat the two as the same machine.
  CDebugManagerDlg dialog(testing::serverRecord("is-fake", nodelink::kServerTypeInformationServer),
                          "IS-FAKE", m_prompts);
  dialog.initialise();
  dialog.show();
  EXPECT_TRUE(dialog.targetIsInformationServer());
  EXPECT_TRUE(checked(&dialog, 1256));
  EXPECT_TRUE(enabled(&dialog, 1256));
  EXPECT_TRUE(enabled(&dialog, 1258));
  EXPECT_EQ(control<QLineEdit>(&dialog, 1008)->text(), QStringLiteral("/var/log"));
  saveScreenshot(&dialog, "debug_log_information_server");
  // Ticks the file output, taking the method mask from 1 to 3; the next click chooses all
  // messages, taking the type from 1 to 3.
  click(&dialog, 1258);
  click(&dialog, 1263);
  click(&dialog, IDOK);
  const structTraceConfig stored = storedTrace("IS-FAKE");
  EXPECT_EQ(stored.dwMethodMask, 3u);
  EXPECT_EQ(stored.dwModuleMask, 0x4756u);
  EXPECT_EQ(stored.dwTypeMask, 3u);
  // "/var/log" has no backslash, so it was read as a folder without a file name. Writing joins the
  // default name to it with a backslash, whatever slashes the folder itself uses.
  EXPECT_EQ(pathOf(stored), "/var/log\\vglr.log");
  for (const auto& request : m_fake->requests())
    if (request.code == CMD_TRACE_GET_CFG || request.code == CMD_TRACE_SET_CFG) {
      // Must stop the test before the index below, which would run past the end of a shorter
      // payload. The 272 bytes are the trace record: three masks of 4 bytes and a path of 260.
      ASSERT_GE(request.payload.size(), 56u + 272u);
      // Looks at both the read and the write, so the two requests have to address the server in
      // the same way.
      EXPECT_EQ(static_cast<int>(request.payload[52]), 0) << request.code;
    }
}

TEST_F(DebugLogDialogTest, OtherOsServerHasNoFileOutput) {
  m_scans->add("UX1", nodelink::kServerTypeOtherOsTcp);
  // Method 1 with a full module set means that Enable is on. The greyed file output below
  // therefore comes from the kind of server and not from Enable being off.
  storeTrace("UX1", traceRecord(1, 0x6877, 1, ""));
  CDebugManagerDlg dialog(testing::serverRecord("UX1", nodelink::kServerTypeOtherOsTcp), "IS-FAKE",
                          m_prompts);
  dialog.initialise();
  dialog.show();
  EXPECT_TRUE(enabled(&dialog, 1257));
  EXPECT_FALSE(enabled(&dialog, 1258));
  EXPECT_FALSE(enabled(&dialog, 1008));
  saveScreenshot(&dialog, "debug_log_other_os_server");
}

TEST_F(DebugLogDialogTest, FailuresKeepDefaultsAndReport3292) {
  m_scans->add("NS1");
  // Both commands are made to fail: the first while the dialog loads, the second on OK.
  ASSERT_TRUE(m_scans->change("NS1", [](FakeScanServer& server) {
    server.faults[CMD_TRACE_GET_CFG] = 0x20120402;
    server.faults[CMD_TRACE_SET_CFG] = 0x20120402;
  }));
  CDebugManagerDlg dialog(testing::serverRecord("NS1"), "IS-FAKE", m_prompts);
  dialog.initialise();
  dialog.show();
  // A failed read leaves the form at its defaults and the dialog usable.
  EXPECT_EQ(dialog.form(), TraceForm{});
  click(&dialog, IDOK);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // One message for two failures, and OK still closes the dialog as accepted although the settings
  // could not be written.
  EXPECT_EQ(m_prompts.texts(), QStringList{QStringLiteral("Error: Failed to complete this operation.")});
}

TEST_F(DebugLogDialogTest, PathTooLongIsRefusedAndNothingSent) {
  m_scans->add("NS1");
  CDebugManagerDlg dialog(testing::serverRecord("NS1"), "IS-FAKE", m_prompts);
  dialog.initialise();
  dialog.show();
  click(&dialog, 1251);
  click(&dialog, 1258);
  // 252 characters, a backslash and the 8 of vglr.log make 261, over the 259 that fit.
  control<QLineEdit>(&dialog, 1008)->setText(QString(252, QLatin1Char('d')));
  click(&dialog, IDOK);
  // The length is checked before anything is sent, so the server keeps its settings and the dialog
  // stays open for the user to shorten the folder.
  EXPECT_EQ(m_fake->requestCount(CMD_TRACE_SET_CFG), 0);
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_EQ(m_prompts.texts().size(), 1);
  EXPECT_TRUE(m_prompts.texts()[0].contains(QStringLiteral("too long")));
}

// Stands in for the folder browser: it opens no window, answers with the folder set by the test
// and remembers which server it was asked about.
class ScriptedBrowser final : public LogFolderBrowser {
 public:
  std::optional<QString> chooseLogFolder(QWidget*, const nodelink::structServerName& server,
                                         bool& created) override {
    asked = server.szServerName;
    // Reported apart from the folder: false means that the browser could not be made, while an
    // empty result with true means that no folder was given.
    created = make;
    return folder;
  }
  bool make = true;
  std::optional<QString> folder;
  std::string asked;
};

TEST_F(DebugLogDialogTest, BrowseFillsTheFolderOrSaysItCannot) {
  m_scans->add("NS1");
  storeTrace("NS1", traceRecord(2, 0x6877, 1, "C:\\Old\\vglr.log"));
  ScriptedBrowser browser;
  browser.folder = QStringLiteral("E:\\Trace");
  // Set before the dialog is built, because button 1221 is enabled only when a browser is there;
  // without one it stays greyed, as in the scan server test. The browser is declared before the
  // dialog, so it also outlives it.
  LogFolderBrowser::setCurrent(&browser);
  CDebugManagerDlg dialog(testing::serverRecord("NS1"), "IS-FAKE", m_prompts);
  dialog.initialise();
  dialog.show();
  ASSERT_TRUE(enabled(&dialog, 1221));
  click(&dialog, 1221);
  EXPECT_EQ(browser.asked, "NS1");
  EXPECT_EQ(control<QLineEdit>(&dialog, 1008)->text(), QStringLiteral("E:\\Trace"));
  // The browser still returns a folder, but created is now false, so the dialog shows the error
  // and leaves the field alone.
  browser.make = false;
  click(&dialog, 1221);
  EXPECT_EQ(m_prompts.texts(), QStringList{QStringLiteral("Error: Failed to allocate memory.")});
  EXPECT_EQ(control<QLineEdit>(&dialog, 1008)->text(), QStringLiteral("E:\\Trace"));
}

// ---- The confirmation box ------------------------------------------------------------------------

TEST(ConfirmationBoxTest, EachButtonAnswersItsNumberAndEnterIsYesToAll) {
  // A new box for each button, since a click closes the box and sets its result.
  for (int id : {IDYES, IDOK, IDNO, IDCANCEL}) {
    CComfirmActDlg box;
    box.m_strMessage = QStringLiteral("Delete the server NS1?");
    box.show();
    QTest::mouseClick(control<QPushButton>(&box, id), Qt::LeftButton);
    EXPECT_EQ(box.result(), id);
  }
  CComfirmActDlg box;
  box.m_strMessage = QStringLiteral("Delete the server NS1?");
  box.show();
  EXPECT_EQ(control<QLabel>(&box, 1216)->text(), box.m_strMessage);
  saveScreenshot(&box, "confirmation_box");
  // No button may be the default one, because Enter is answered by the box itself with IDOK.
  for (int id : {IDYES, IDOK, IDNO, IDCANCEL})
    EXPECT_FALSE(control<QPushButton>(&box, id)->isDefault()) << id;
  // Enter on the focused "Yes" is not a click of it.
  auto* yes = control<QPushButton>(&box, IDYES);
  // Push buttons in a QDialog are auto-default unless told otherwise, and one with the focus would
  // then take Enter as its own click. That would give IDYES here instead of the expected IDOK.
  yes->setFocus();
  QTest::keyClick(yes, Qt::Key_Return);
  EXPECT_EQ(box.result(), IDOK);

  CComfirmActDlg escaped;
  escaped.show();
  QTest::keyClick(&escaped, Qt::Key_Escape);
  // A plain QDialog answers Escape with Rejected, which is 0; this box has to return IDCANCEL, the
  // same number as its Cancel button.
  EXPECT_EQ(escaped.result(), IDCANCEL);
}

}  // namespace
}  // namespace vg::console
