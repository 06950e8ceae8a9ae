// The scan settings: extension lists, the record and profile mappings, the extension, compressed
// file and profile dialogs, and the real-time scan view against the fake information server.
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "console/app/main_window.h"
#include "console/app/notice_dialog.h"
#include "console/bus/message_bus.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/frame/panes.h"
#include "console/resources/resource_strings.h"
#include "console/settings/extension_dialogs.h"
#include "console/settings/extension_list.h"
#include "console/settings/realtime_scan_view.h"
#include "console/settings/realtime_settings.h"
#include "console/settings/scan_dialog_hooks.h"
#include "console/state/profile.h"
#include "console/tasks/profile_dialog.h"
#include "console/testing/fake_scan_servers.h"
#include "console/testing/tree_fixture.h"
#include "console/tests/scan_test_support.h"
#include "console/tests/test_support.h"
#include "console/tree/server_tree_view.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"
#include "testing/host_root.h"

namespace vg::console {
namespace {

using namespace protocol;
using testing::processUntil;

// ---- Extension lists --------------------------------------------------------------------------

TEST(ExtensionListTest, SplittingJoiningAndTheDefaultList) {
  // A dot starts an entry, and empty entries are dropped, so "..BIN" gives one entry and the two
  // trailing dots of ".exe.Com.." give none. The quoted pair in the first row counts as an
  // extension of its own, and letters keep the case they came in.
  struct Case {
    const char* list;
    std::vector<std::string> entries;
  } cases[] = {
      {".\"\".BIN.COM", {".\"\"", ".BIN", ".COM"}},
      {"..BIN", {".BIN"}},
      {".exe.Com..", {".Com", ".exe"}},
      {"", {}},
      {".ZIP.ARJ.BIN", {".ARJ", ".BIN", ".ZIP"}},  // the list box's order, whatever came in
  };
  for (const auto& c : cases) EXPECT_EQ(splitExtensionList(c.list), c.entries) << c.list;
  const std::string defaults = kDefaultExtensionList;
  // The built-in list is 174 characters long and splits into 44 entries. It also exists as string
  // resource 61228, and the two must stay identical character for character, so a change to one
  // needs the same change to the other and to both counts.
  EXPECT_EQ(defaults.size(), 174u);
  EXPECT_EQ(splitExtensionList(defaults).size(), 44u);
  EXPECT_EQ(resString(61228).toStdString(), defaults);
  EXPECT_EQ(joinExtensionList(splitExtensionList(".COM.BIN.EXE")), ".BIN.COM.EXE");
}

TEST(ExtensionListTest, AddingTypedExtensions) {
  std::vector<std::string> entries = splitExtensionList(".EXE");
  // Five pieces go in and two are added: "exe" gains its dot but is already listed as .EXE, " .com
  // " is trimmed, "readme.doc" is cut down to its extension, and the lone dot and the empty tail
  // give nothing.
  ExtensionAddOutcome outcome = addExtensions(entries, "exe; .com ;readme.doc;.;");
  EXPECT_EQ(outcome.added, 2);
  EXPECT_EQ(entries, (std::vector<std::string>{".COM", ".DOC", ".EXE"}));
  // A duplicate is recognised in either case, because typed extensions are upper-cased before they
  // are stored.
  EXPECT_EQ(addExtensions(entries, ".exe").added, 0);
  // Nothing follows the last dot, so there is no extension, and the caller gets an empty string
  // rather than a bare dot.
  EXPECT_EQ(extensionEntryOf("readme."), "");

  // A five-character entry fits a list of 250 characters (255 in all) but not one of 252.
  auto listOf = [](std::size_t length) {
    std::vector<std::string> list;
    // Entries such as .A10 and .A11 are four characters each. For 252 this makes 63 of them, .A10
    // to .A72, which is exact; for 250 it makes 62, or 248 characters, and the loop below
    // lengthens the last one by two. The numbers keep the entries distinct.
    for (std::size_t used = 0; used + 4 <= length; used += 4) list.push_back(".A" + std::to_string(10 + list.size()));
    while (joinExtensionList(list).size() < length) list.back() += "X";
    return list;
  };
  std::vector<std::string> full = listOf(252);
  ASSERT_EQ(joinExtensionList(full).size(), 252u);
  // 252 + 5 would be 257, over the 255 limit, so the entry is counted as refused and not as added.
  // The 250 list ends at exactly 255, which is still accepted.
  outcome = addExtensions(full, ".ABCD");
  EXPECT_EQ(outcome.added, 0);
  EXPECT_EQ(outcome.refusedTooLong, 1);
  std::vector<std::string> room = listOf(250);
  EXPECT_EQ(addExtensions(room, ".ABCD").added, 1);
  EXPECT_EQ(joinExtensionList(room).size(), 255u);
}

// ---- Record mappings --------------------------------------------------------------------------

TEST(RealtimeSettingsTest, RecordToControlsAndBack) {
  // The shown direction is the record's direction minus one, so 3 becomes index 2. Values outside
  // 1 to 3 give -1 and also show scanning as off, even when the record says on. Layer counts are
  // clamped to 1 to 5: 0 becomes 1 and 9 becomes 5. 0xFFFFFFFF becomes 5 and not 1, so the count
  // must be treated as unsigned.
  struct Case {
    DWORD enable, direction, allTypes, trueType, layers, oleLayers;
    bool shownEnabled;
    int shownDirection;
    FileTypeChoice shownType;
    int shownLayers, shownOle;
  } cases[] = {
      {1, 3, 1, 1, 2, 3, true, 2, FileTypeChoice::TypeSure, 2, 3},
      {1, 0, 1, 0, 0, 0, false, -1, FileTypeChoice::AllFiles, 1, 1},
      {1, 4, 0, 0, 7, 9, false, -1, FileTypeChoice::SelectedFiles, 5, 5},
      {0, 1, 0, 0, 0xFFFFFFFF, 5, false, 0, FileTypeChoice::SelectedFiles, 5, 5},
  };
  for (const auto& c : cases) {
    engine::STRUCT_RealTimeConfigInfoEx record{};
    // This is a reference into the record, so the checks further down see what both conversions
    // write to it.
    auto& base = record.structRealTimeConfigInfo;
    base.bEnableRealTimeScan = c.enable;
    base.dwScanDirection = c.direction;
    base.bScanAllFileTypes = c.allTypes;
    base.dwDecompressLayer = c.layers;
    record.structRealTimeEnhance.bTrueFileType = c.trueType;
    record.structRealTimeEnhance.dwOleLayers = c.oleLayers;
    const RealtimeControls controls = realtimeControlsFrom(record);
    EXPECT_EQ(controls.enable, c.shownEnabled) << c.direction;
    EXPECT_EQ(controls.direction, c.shownDirection);
    EXPECT_EQ(controls.fileType, c.shownType);
    EXPECT_EQ(controls.decompressLayer, c.shownLayers);
    EXPECT_EQ(controls.oleLayerCount, c.shownOle);
    // The corrected counts are in the record already.
    EXPECT_EQ(base.dwDecompressLayer, static_cast<DWORD>(c.shownLayers));
    // Written back untouched, a record of an unknown direction turns into enable 0, direction 0.
    applyRealtimeControls(controls, record);
    EXPECT_EQ(base.bEnableRealTimeScan, c.shownEnabled ? 1u : 0u);
    // Adding one reverses the index shift: 2 goes back to 3, and the -1 of an unknown direction
    // becomes 0.
    EXPECT_EQ(base.dwScanDirection, static_cast<DWORD>(c.shownDirection + 1));
  }
  // Two record flags encode three choices. TypeSure sets the all-types flag as well as the
  // true-type flag, so a reader has to look at both to tell it from AllFiles.
  struct Radio {
    FileTypeChoice choice;
    DWORD allTypes, trueType;
  } radios[] = {{FileTypeChoice::TypeSure, 1, 1},
                {FileTypeChoice::AllFiles, 1, 0},
                {FileTypeChoice::SelectedFiles, 0, 0}};
  for (const auto& radio : radios) {
    engine::STRUCT_RealTimeConfigInfoEx record{};
    RealtimeControls controls;
    controls.fileType = radio.choice;
    applyRealtimeControls(controls, record);
    EXPECT_EQ(record.structRealTimeConfigInfo.bScanAllFileTypes, radio.allTypes);
    EXPECT_EQ(record.structRealTimeEnhance.bTrueFileType, radio.trueType);
  }
}

TEST(RealtimeSettingsTest, ProfileRecordAtItsOffsets) {
  // The profile is checked by raw byte offset and not by field name, so a changed field size,
  // order or padding in the record fails here even if the code still compiles.
  engine::STRUCT_RealTimeConfigInfoEx record{};
  record.structRealTimeConfigInfo.structActionInfo = {1, 1, 2, 3, 4, 5, 1};
  record.structRealTimeConfigInfo.dwScanMacFileTypes = 2;
  // The last four values, 0, 0, 0 and 1, differ on purpose from what the controls below ask for.
  // The profile must hold 1, 1, 1 and 3 at offsets 736 to 748, which shows that the controls win
  // over the record there, while earlier values such as 100 at 692 and 9 at 716 are carried over.
  record.structRealTimeEnhance = {engine::kRealTimeEnhanceSignature, 1, 100, 1, 95, 0, 2, 1, 9, 9, 9, 9, 9, 0, 0, 0, 1};
  RealtimeControls controls;
  controls.enable = true;
  controls.direction = 1;
  controls.fileType = FileTypeChoice::TypeSure;
  controls.compressed = true;
  controls.decompressLayer = 4;
  controls.extensions = ".EXE.ZIP";
  controls.mappedDrive = true;
  controls.oleLayers = true;
  controls.oleLayerCount = 3;
  controls.floppyAtShutdown = true;
  controls.aftercare = true;
  // Sixty characters are cut to 47, which with the terminator fill 48 two-byte units, or 96 bytes.
  // That is why the first word after the name is read at offset 96.
  const std::u16string longName(60, u'n');
  const RealtimeProfileRecord profile = buildRealtimeProfile(longName, controls, record);
  const auto* bytes = reinterpret_cast<const std::byte*>(&profile);
  // Copying the four bytes out avoids reading through a pointer of the wrong type or alignment.
  auto word = [&](std::size_t offset) {
    DWORD value;
    std::memcpy(&value, bytes + offset, 4);
    return value;
  };
  EXPECT_EQ(std::u16string(profile.szProfileName), std::u16string(47, u'n'));
  EXPECT_EQ(word(96), 1u);
  // Direction index 1 is stored as 2, with the same shift by one as in the record.
  EXPECT_EQ(word(104), 2u);
  EXPECT_EQ(word(120), 1u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(bytes + 124)), u".EXE.ZIP");
  const std::pair<std::size_t, DWORD> expected[] = {
      {640, 1}, {644, 2}, {648, 1}, {652, 4}, {656, 1}, {660, 2}, {664, 0}, {668, 1}, {672, 0},
      {676, 0}, {680, 1}, {684, engine::kRealTimeEnhanceSignature}, {692, 100}, {712, 1},
      {716, 9}, {736, 1}, {740, 1}, {744, 1}, {748, 3}};
  for (const auto& [offset, value] : expected) EXPECT_EQ(word(offset), value) << offset;
}

// ---- Dialogs ----------------------------------------------------------------------------------

class ScanDialogTest : public testing::ScanViewFixture {};

TEST_F(ScanDialogTest, ExtensionDialogAddsDeletesRestoresAndRefusesAnEmptyList) {
  // The second argument is the list that button 1169 puts back further down.
  CFileExtensionDlg dialog(QStringLiteral(".ZIP.\"\".BIN"), QString::fromLatin1(kDefaultExtensionList),
                           nullptr, false);
  auto* list = testing::control<QListWidget>(&dialog, 1243);
  // Control numbers are unique only within one dialog: 1168 is the delete button here and the text
  // field in the add dialog.
  auto* remove = testing::control<QPushButton>(&dialog, 1168);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->item(0)->text(), QStringLiteral(".\"\""));
  EXPECT_FALSE(remove->isEnabled());
  // The handler has to be in place before button 1167 is clicked, because that click opens the add
  // dialog and the handler is what fills it in and confirms it.
  testing::whenDialog("238", [](QDialog* add) {
    testing::control<QLineEdit>(add, 1168)->setText(QStringLiteral("exe; .com ;readme.doc;.;"));
    testing::control<QPushButton>(add, IDOK)->click();
  });
  testing::control<QPushButton>(&dialog, 1167)->click();
  EXPECT_EQ(dialog.entries(),
            (std::vector<std::string>{".\"\"", ".BIN", ".COM", ".DOC", ".EXE", ".ZIP"}));
  dialog.show();
  testing::saveScreenshot(&dialog, "scan_extension_dialog");
  // The sorted rows are the quoted pair, .BIN, .COM, .DOC, .EXE and .ZIP, so rows 1 and 4 are .BIN
  // and .EXE. Deleting both with one click checks that removing the first does not shift the
  // second out of reach.
  list->item(1)->setSelected(true);
  list->item(4)->setSelected(true);
  EXPECT_TRUE(remove->isEnabled());
  remove->click();
  EXPECT_EQ(dialog.entries(), (std::vector<std::string>{".\"\"", ".COM", ".DOC", ".ZIP"}));
  testing::control<QPushButton>(&dialog, 1169)->click();
  EXPECT_EQ(dialog.entries().size(), 44u);
  // With every row deleted the list is empty. OK must then refuse, leave the dialog's result
  // unaccepted and show exactly one prompt.
  for (int row = list->count() - 1; row >= 0; --row) list->item(row)->setSelected(true);
  remove->click();
  dialog.accept();
  EXPECT_FALSE(dialog.result() == QDialog::Accepted);
  EXPECT_EQ(m_prompts.texts(), QStringList{QStringLiteral("Please fill in the data completely.")});

  // The deny-write list accepts an empty list and names its own purpose.
  CFileExtensionDlg denyWrite(QString(), QString(), nullptr, true);
  denyWrite.setDenyWriteMode(true);
  EXPECT_EQ(denyWrite.windowTitle(), QStringLiteral("Deny Write File Types"));
  denyWrite.accept();
  EXPECT_EQ(denyWrite.result(), QDialog::Accepted);
  EXPECT_EQ(denyWrite.GetExtensionList(), QString());

  CAddExtensionDlg add(nullptr);
  add.show();
  testing::saveScreenshot(&add, "scan_add_extension_dialog");
  EXPECT_EQ(testing::control<QLineEdit>(&add, 1168)->maxLength(), 32);
}

TEST_F(ScanDialogTest, CompressedFileDialogDefaultsAndTheSizeLimit) {
  CCompFileAdv dialog(nullptr);
  EXPECT_TRUE(testing::control<QLineEdit>(&dialog, 1008)->isEnabled());
  EXPECT_FALSE(testing::control<QLineEdit>(&dialog, 1010)->isEnabled());  // size switch off
  // With the size switch off, the size field and its label are greyed together.
  EXPECT_FALSE(testing::control<QLabel>(&dialog, 1318)->isEnabled());
  struct Case {
    // Button 4 restores the defaults of the current mode. Mode 7 has none, so the limits set just
    // before the click have to come through unchanged.
    int mode;
    CompressedFileLimits expected;
  } cases[] = {{kCompressedModeRealTime, {1, 100, 1, 95, 1, 2}},
               {kCompressedModeScanNow, {1, 500, 1, 99, 1, 10}},
               {7, {0, 1, 0, 2, 0, 3}}};
  for (const auto& c : cases) {
    dialog.setMode(c.mode);
    // These values match neither set of defaults, so the result shows whether button 4 replaced
    // them.
    dialog.setLimits({0, 1, 0, 2, 0, 3});
    testing::control<QPushButton>(&dialog, 4)->click();
    dialog.accept();
    const CompressedFileLimits& got = dialog.limits();
    EXPECT_EQ(std::tie(got.countSwitch, got.countLimit, got.ratioSwitch, got.ratioLimit,
                       got.sizeSwitch, got.sizeLimitMb),
              std::tie(c.expected.countSwitch, c.expected.countLimit, c.expected.ratioSwitch,
                       c.expected.ratioLimit, c.expected.sizeSwitch, c.expected.sizeLimitMb))
        << c.mode;
  }
  dialog.show();
  testing::saveScreenshot(&dialog, "scan_compressed_file_dialog");
  // The loop left the result at Accepted. Without this reset, the check after the refused size
  // could not tell a refusal from the earlier success.
  dialog.setResult(0);
  // 2048 is the first size refused and 2047 the largest accepted. The last case left the size
  // switch at 0, so the range is checked even when the limit is not in use.
  testing::control<QLineEdit>(&dialog, 1010)->setText(QStringLiteral("2048"));
  dialog.accept();
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(m_prompts.texts().size(), 1);
  EXPECT_TRUE(m_prompts.texts().front().contains(QStringLiteral("less than 2048 MB")));
  testing::control<QLineEdit>(&dialog, 1010)->setText(QStringLiteral("2047"));
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.limits().sizeLimitMb, 2047u);
}

TEST_F(ScanDialogTest, ProfileDialogListsDeletesAndChecksNames) {
  // The connection comes first, because the profiles below are stored on the fake server.
  connect();
  RealtimeProfileRecord stored{};
  // Seven characters and the terminator make 8 units of two bytes, hence 16. The terminator must
  // be copied too, above all when the same record is reused for the shorter "Weekly".
  std::memcpy(stored.szProfileName, u"Nightly", 16);
  ASSERT_EQ(addProfile(ProfileKind::RealTime, std::as_bytes(std::span(&stored, 1))), 0u);
  std::memcpy(stored.szProfileName, u"Weekly", 14);
  ASSERT_EQ(addProfile(ProfileKind::RealTime, std::as_bytes(std::span(&stored, 1))), 0u);
  // This profile is of the other kind, so the real-time dialog must list two entries and not
  // three.
  ScanNowProfileRecord other{};
  std::memcpy(other.szProfileName, u"Daily", 12);
  ASSERT_EQ(addProfile(ProfileKind::ScanNow, std::as_bytes(std::span(&other, 1))), 0u);

  CVGSaveProfileDlg dialog(ProfileKind::RealTime, nullptr);
  auto* list = testing::control<QListWidget>(&dialog, 1076);
  auto* name = testing::control<QLineEdit>(&dialog, 1176);
  auto* remove = testing::control<QPushButton>(&dialog, 3);
  ASSERT_EQ(list->count(), 2);
  EXPECT_FALSE(remove->isEnabled());
  // The field stops at 47 characters, the longest name that fits the record's 48 units with its
  // terminator.
  EXPECT_EQ(name->maxLength(), 47);
  dialog.show();
  testing::saveScreenshot(&dialog, "scan_profile_dialog");

  // Names are compared without regard to case and only within the dialog's own kind, so NIGHTLY
  // clashes with Nightly while Daily is free. The last row is a name of the full 47 characters.
  struct Case {
    QString name;
    QString message;  // empty: accepted
  } cases[] = {
      {QString(), QStringLiteral("Fill in all the blank fields before proceeding.")},
      {QStringLiteral("a\\b"), QStringLiteral("Warning. '\\' character is not supported!")},
      {QStringLiteral("NIGHTLY"),
       QStringLiteral("Error: The profile is currently in use. Please select another profile.")},
      {QStringLiteral("Daily"), QString()},  // a scan-now profile does not block the name
      {QString(47, QLatin1Char('x')), QString()},
  };
  for (const auto& c : cases) {
    const int shown = static_cast<int>(m_prompts.texts().size());
    // An accepted name leaves the result at Accepted, so it is cleared before each case to keep
    // one case from passing on the strength of the one before.
    dialog.setResult(0);
    name->setText(c.name);
    dialog.accept();
    if (c.message.isEmpty()) {
      EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.name.toStdString();
      EXPECT_EQ(dialog.profileName(), c.name);
    } else {
      EXPECT_NE(dialog.result(), QDialog::Accepted) << c.name.toStdString();
      // Each refusal adds exactly one prompt, which is why the count before the attempt is
      // remembered.
      ASSERT_EQ(m_prompts.texts().size(), static_cast<std::size_t>(shown + 1));
      EXPECT_EQ(m_prompts.texts().back(), c.message);
    }
  }

  // Choosing a row names it; Delete removes it by name and the name may then be saved again.
  dialog.show();
  list->setCurrentRow(0);
  EXPECT_EQ(name->text(), QStringLiteral("Nightly"));
  EXPECT_TRUE(remove->isEnabled());
  // The click lands three pixels above the bottom of the list, below its two rows. It clears the
  // selection and greys Delete but leaves the typed name alone, so a chosen name can still be
  // edited and saved.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(5, list->viewport()->height() - 3));
  EXPECT_FALSE(remove->isEnabled());
  EXPECT_EQ(name->text(), QStringLiteral("Nightly"));
  list->setCurrentRow(0);
  remove->click();
  EXPECT_EQ(list->count(), 1);
  EXPECT_TRUE(name->text().isEmpty());
  // The profile must be gone from the server as well as from the list; Weekly is the one that
  // remains.
  EXPECT_EQ(m_scans->profiles(true).size(), 1u);
  dialog.setResult(0);
  name->setText(QStringLiteral("nightly"));
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);

  // A failed delete shows the command's error and keeps the row.
  m_fake->queue(CMD_DELETE_REALTIME_SCAN_PROFILE, testing::FakeReply::answer(0x201204BB));
  // A row has to be selected again, since Delete is greyed without one.
  list->setCurrentRow(0);
  remove->click();
  EXPECT_EQ(list->count(), 1);
  EXPECT_TRUE(m_prompts.texts().back().startsWith(QStringLiteral("Error: Failed to complete")));
}

// ---- The real-time scan view ------------------------------------------------------------------

class RealtimeViewTest : public testing::ScanViewFixture {
 protected:
  CVGRealtimeScan& view() {
    // The cast is unchecked, so kRealtimeView must stay the number under which the right pane
    // holds this view.
    return *static_cast<CVGRealtimeScan*>(m_window->rightPane()->view(kRealtimeView));
  }
  template <typename T = QWidget>
  T* ctl(int id) {
    // The result is null when the view has no such control, and one test relies on that.
    return testing::control<T>(&view(), id);
  }
  void showView() {
    m_window->ShowListView(kRealtimeView, 4);
    // A failed ASSERT here only leaves this helper; the calling test carries on.
    ASSERT_TRUE(processUntil([&] { return view().isVisible(); }));
  }
  static constexpr int kRealtimeView = 9;
};

TEST_F(RealtimeViewTest, ReloadShowsTheFirstServersRecordAndAppliesToOneServer) {
  openWithServers({"S1", "S2"});
  // The values are changed before the view is opened, because the view reads the record when it is
  // shown. Both are out of range: 7 layers must show as 5 and 0 as 1.
  m_scans->change("S1", [](testing::FakeScanServer& s) {
    s.realtime.structRealTimeConfigInfo.dwDecompressLayer = 7;
    s.realtime.structRealTimeEnhance.dwOleLayers = 0;
  });
  select({"S1"});
  showView();
  EXPECT_TRUE(ctl<QCheckBox>(102)->isChecked());
  EXPECT_TRUE(ctl<QRadioButton>(1234)->isChecked());
  EXPECT_TRUE(ctl<QRadioButton>(1343)->isChecked());  // TypeSure
  EXPECT_EQ(ctl<QSlider>(1159)->value(), 5);
  EXPECT_EQ(ctl<QLabel>(1147)->text(), QStringLiteral("5"));
  EXPECT_EQ(ctl<QSlider>(1160)->value(), 1);
  // Correcting the layer counts does not count as an edit, so Apply stays greyed until the user
  // changes something.
  EXPECT_FALSE(ctl<QPushButton>(1)->isEnabled());
  EXPECT_FALSE(ctl<QWidget>(1206)->isVisible());
  EXPECT_EQ(view().extensionText(), ".COM.EXE");
  testing::saveScreenshot(m_window.get(), "scan_realtime_view_windows");

  // A change enables Apply; Apply writes the record once and disables it again.
  ctl<QRadioButton>(1081)->click();
  EXPECT_TRUE(ctl<QPushButton>(1)->isEnabled());
  // Apply has finished when the click returns, so the checks that follow need no waiting.
  ctl<QPushButton>(1)->click();
  EXPECT_FALSE(ctl<QPushButton>(1)->isEnabled());
  EXPECT_EQ(m_fake->requestCount(CMD_SET_REALTIME_SCAN_EX), 1);
  // With one server selected its global settings are not read. The next test shows that applying
  // to several servers does read them, server by server.
  EXPECT_EQ(m_fake->requestCount(CMD_GET_SCAN_GLOBAL_CONFIG_INFO), 0);
  const auto s1 = m_scans->snapshot("S1");
  EXPECT_EQ(s1.realtime.structRealTimeConfigInfo.dwScanDirection, 1u);
  EXPECT_EQ(s1.realtime.structRealTimeConfigInfo.dwDecompressLayer, 5u);  // the clamp goes out
  EXPECT_EQ(s1.realtime.structRealTimeEnhance.dwOleLayers, 1u);
  EXPECT_EQ(s1.realtime.structRealTimeEnhance.dwReserved1, 7u);  // custom actions as read

  // A failed write shows the command error and leaves Apply enabled.
  m_scans->change("S1", [](testing::FakeScanServer& s) { s.faults[CMD_SET_REALTIME_SCAN_EX] = 5; });
  // The click before this one left Apply greyed, so another change is needed before it can be
  // pressed again.
  ctl<QCheckBox>(1000)->click();
  ctl<QPushButton>(1)->click();
  EXPECT_TRUE(ctl<QPushButton>(1)->isEnabled());
  ASSERT_EQ(m_prompts.texts().size(), 1);
  EXPECT_FALSE(m_prompts.texts().front().isEmpty());
}

TEST_F(RealtimeViewTest, ApplyToThreeServersKeepsEachServersPathsAndGoesOnAfterAFailure) {
  openWithServers({"S1", "S2", "S3"});
  // Only the read of the second server's global settings fails, which puts the failure in the
  // middle of the run and shows whether the third server is still reached.
  m_scans->change("S2", [](testing::FakeScanServer& s) {
    s.faults[CMD_GET_SCAN_GLOBAL_CONFIG_INFO] = 1722;
  });
  select({"S1", "S2", "S3"});
  showView();
  ctl<QCheckBox>(1000)->click();
  ctl<QPushButton>(1)->click();
  // The second server's read failed: nothing is written to it, and one box names it.
  int sets = 0;
  for (const auto& request : m_fake->requests())
    if (request.code == CMD_SET_REALTIME_SCAN_EX) {
      ++sets;
      // Each write names a single server, and the payload starts with that name as a terminated
      // string.
      EXPECT_EQ(request.count, 1u);
      EXPECT_NE(std::string(reinterpret_cast<const char*>(request.payload.data())), "S2");
    }
  EXPECT_EQ(sets, 2);
  EXPECT_EQ(m_prompts.texts(),
            QStringList{QStringLiteral("Error: Failed to set real-time configuration for the server [S2].")});
  // After a partial failure the settings still count as not applied, so the user can press Apply
  // again.
  EXPECT_TRUE(ctl<QPushButton>(1)->isEnabled());
  for (const char* name : {"S1", "S3"}) {
    const auto server = m_scans->snapshot(name);
    EXPECT_EQ(server.sets, 1) << name;
    EXPECT_EQ(server.realtime.structRealTimeConfigInfo.bMacroCheck, 1u);
    // The quarantine path contains the server's own name, as in /srv/vigilor/S3/quarantine.
    // Writing the first server's global settings to all of them would send S3 the path of S1.
    EXPECT_EQ(std::u16string(server.global.wszMoveActionFullPath),
              u"/srv/vigilor/" + platform::toUtf16(name) + u"/quarantine");
  }
  EXPECT_EQ(m_scans->snapshot("S2").sets, 0);
}

TEST_F(RealtimeViewTest, AFailedReadShowsNoSettingsAndKeepsApplyDisabledUntilARead) {
  openWithServers({"S1", "S2"});
  // The first selected server is the one whose record the view shows. When its read fails, the
  // view reports that and does not fall back to S2.
  m_scans->change("S1", [](testing::FakeScanServer& s) { s.faults[CMD_GET_REALTIME_SCAN_EX] = 1722; });
  select({"S1", "S2"});
  showView();
  EXPECT_TRUE(ctl<QLabel>(0) == nullptr);
  // This label is looked up by object name, not by control number.
  auto* state = view().findChild<QLabel*>(QStringLiteral("ReadState"));
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(state->isVisible());
  EXPECT_TRUE(state->text().contains(QStringLiteral("[S1]")));
  EXPECT_FALSE(ctl<QCheckBox>(102)->isChecked());
  // No record stands behind the controls now, so ticking one must not enable Apply. Writing this
  // state would put settings that were never read onto both servers.
  ctl<QCheckBox>(102)->click();
  EXPECT_FALSE(ctl<QPushButton>(1)->isEnabled());
  EXPECT_FALSE(ctl<QPushButton>(50)->isEnabled());
  // Qt ignores a click on a disabled button, so no write request may follow, and S2 keeps scanning
  // enabled.
  ctl<QPushButton>(1)->click();
  EXPECT_EQ(m_fake->requestCount(CMD_SET_REALTIME_SCAN_EX), 0);
  EXPECT_EQ(m_scans->snapshot("S2").realtime.structRealTimeConfigInfo.bEnableRealTimeScan, 1u);

  // Once a read works again, the view is usable.
  m_scans->change("S1", [](testing::FakeScanServer& s) { s.faults.clear(); });
  view().RefreshView();
  EXPECT_FALSE(state->isVisible());
  ctl<QCheckBox>(1000)->click();
  EXPECT_TRUE(ctl<QPushButton>(1)->isEnabled());
}

TEST_F(RealtimeViewTest, OtherOsServersAndTheEnablingRules) {
  // The second list holds the servers of the other operating system.
  openWithServers({"S1"}, {"N1"});
  select({"N1"});
  showView();
  EXPECT_TRUE(ctl<QWidget>(1206)->isVisible());
  EXPECT_FALSE(ctl<QPushButton>(1207)->isEnabled());  // its dialog is not in the console yet
  // These controls are greyed for such a server and come back when a Windows server is selected;
  // 1000 works for both.
  for (int id : {1142, 1140, 1139, 1311, 1343, 1126, 1346, 1312})
    EXPECT_FALSE(ctl<QWidget>(id)->isEnabled()) << id;
  EXPECT_TRUE(ctl<QWidget>(1000)->isEnabled());
  EXPECT_EQ(ctl<QSlider>(1160)->value(), 1);  // the enhanced part arrives zero-filled
  testing::saveScreenshot(m_window.get(), "scan_realtime_view_other_os");

  select({"S1"});
  // The view picks up a changed selection only when it is refreshed.
  view().RefreshView();
  EXPECT_FALSE(ctl<QWidget>(1206)->isVisible());
  for (int id : {1142, 1140, 1139, 1311, 1343, 1126, 1346, 1312})
    EXPECT_TRUE(ctl<QWidget>(id)->isEnabled()) << id;
  // Unticking enable takes the dependent controls with it.
  ctl<QCheckBox>(102)->click();
  for (int id : {1142, 1000, 1081, 1074, 1125, 1054, 1346, 1159, 1312})
    EXPECT_FALSE(ctl<QWidget>(id)->isEnabled()) << id;
  ctl<QCheckBox>(102)->click();
  // The extension list button, 1086, is usable only while "selected files", radio 1075, is chosen.
  ctl<QRadioButton>(1075)->click();
  EXPECT_TRUE(ctl<QWidget>(1086)->isEnabled());
  ctl<QRadioButton>(1074)->click();
  EXPECT_FALSE(ctl<QWidget>(1086)->isEnabled());

  // Nothing selected: Apply asks for a selection, the profile and enable boxes are off.
  select({});
  // With nothing selected there is no record to edit, so the enable box, the profile button and
  // Apply are all off.
  view().RefreshView();
  EXPECT_FALSE(ctl<QWidget>(102)->isEnabled());
  EXPECT_FALSE(ctl<QWidget>(50)->isEnabled());
  EXPECT_FALSE(ctl<QWidget>(1)->isEnabled());
}

TEST_F(RealtimeViewTest, TheCompressedFileNoticeAndTheSubDialogs) {
  openWithServers({"S1"});
  select({"S1"});
  showView();
  int notices = 0;
  // The runner stands in for the notice box, answering OK with "don't show again" ticked.
  setNoticeRunner([&](const QString& text, bool) {
    ++notices;
    EXPECT_TRUE(text.contains(QStringLiteral("Extension List")));
    return NoticeAnswer{IDOK, true};
  });
  ctl<QRadioButton>(1075)->click();
  // The extension list dialog replaces the list on OK.
  testing::whenDialog("237", [](QDialog* dialog) {
    // Button 1169 loads the default list, so the view must end up with the defaults in the
    // dialog's sorted order, not in the order of the constant.
    testing::control<QPushButton>(dialog, 1169)->click();
    testing::control<QPushButton>(dialog, IDOK)->click();
  });
  ctl<QPushButton>(1086)->click();
  const std::string sortedDefaults = joinExtensionList(splitExtensionList(kDefaultExtensionList));
  EXPECT_EQ(view().extensionText(), sortedDefaults);
  // Advanced settings write the six limits into the record.
  testing::whenDialog("196", [](QDialog* dialog) {
    // The size switch arrives on, so this click turns it off. The 64 typed next must be stored all
    // the same: switch and limit are kept separately.
    testing::control<QCheckBox>(dialog, 1315)->click();
    testing::control<QLineEdit>(dialog, 1010)->setText(QStringLiteral("64"));
    testing::control<QPushButton>(dialog, IDOK)->click();
  });
  ctl<QPushButton>(1312)->click();
  ctl<QPushButton>(1)->click();
  const auto stored = m_scans->snapshot("S1").realtime;
  EXPECT_EQ(stored.structRealTimeConfigInfo.bScanAllFileTypes, 0u);
  EXPECT_EQ(stored.structRealTimeEnhance.bLimitExtractFileSize, 0u);  // was on: clicked off
  EXPECT_EQ(stored.structRealTimeEnhance.dwExtractFileSizeLimitMB, 64u);
  EXPECT_EQ(platform::toUtf8(stored.structRealTimeConfigInfo.sSelectedFileExtentionList),
            sortedDefaults);
  EXPECT_EQ(notices, 1);
  // Ticked "don't show again": the next Apply shows nothing.
  ctl<QCheckBox>(1000)->click();
  ctl<QPushButton>(1)->click();
  EXPECT_EQ(notices, 1);
  // The runner refers to a local counter, so it has to be removed before the test returns.
  setNoticeRunner({});
}

TEST_F(RealtimeViewTest, SavingAProfileAfterSwitchingToTypeSure) {
  openWithServers({"S1"});
  m_scans->change("S1", [](testing::FakeScanServer& s) { s.realtime.structRealTimeEnhance.bTrueFileType = 0; });
  select({"S1"});
  showView();
  ASSERT_TRUE(ctl<QRadioButton>(1074)->isChecked());
  // Apply is not pressed after this change. The saved profile must still hold true type 1, which
  // shows that it is built from the controls and not from what the server has stored.
  ctl<QRadioButton>(1343)->click();
  testing::whenDialog("11163", [](QDialog* dialog) {
    testing::control<QLineEdit>(dialog, 1176)->setText(QStringLiteral("Office hours"));
    testing::control<QPushButton>(dialog, IDOK)->click();
  });
  ctl<QPushButton>(50)->click();
  const auto profiles = m_scans->profiles(true);
  ASSERT_EQ(profiles.size(), 1u);
  RealtimeProfileRecord profile;
  std::memcpy(&profile, profiles[0].data(), sizeof(profile));
  EXPECT_EQ(std::u16string(profile.szProfileName), u"Office hours");
  EXPECT_EQ(profile.RealTimeEnhance.bTrueFileType, 1u);
  EXPECT_EQ(profile.RealTimeEnhance.dwEnhanceSignature, engine::kRealTimeEnhanceSignature);
  EXPECT_EQ(profile.ActionForBoot, 4u);
  // The last request after saving has a server count of 0, whereas a settings write has 1: a
  // profile belongs to no scan server.
  EXPECT_EQ(m_fake->requests().back().count, 0u);

  // A failed add names the profile.
  m_fake->queue(CMD_ADD_REALTIME_SCAN_PROFILE, testing::FakeReply::answer(0x201204B8));
  testing::whenDialog("11163", [](QDialog* dialog) {
    testing::control<QLineEdit>(dialog, 1176)->setText(QStringLiteral("Second"));
    testing::control<QPushButton>(dialog, IDOK)->click();
  });
  // The dialog accepts the name and the server then refuses the profile, so the error comes from
  // the view and has to name it.
  ctl<QPushButton>(50)->click();
  EXPECT_EQ(m_prompts.texts().back(), QStringLiteral("Error: Failed to create a new profile [Second]."));
}

TEST_F(RealtimeViewTest, TheOutsideDialogsEditTheRecordThroughTheirInterface) {
  // Until the dialogs are in the console, their buttons are greyed.
  openWithServers({"S1"}, {"N1"});
  select({"S1", "N1"});
  showView();
  EXPECT_FALSE(ctl<QPushButton>(1054)->isEnabled());
  EXPECT_FALSE(ctl<QPushButton>(1207)->isEnabled());

  struct Hooks final : ScanDialogHooks {
    // The view enables a dialog's button only if this returns true for it.
    bool provides(ScanDialog dialog) const override {
      return dialog == ScanDialog::SetAction || dialog == ScanDialog::NetWareOptions;
    }
    ScanActionOutcome setAction(QWidget*, int mode, const std::vector<nodelink::structServerName>& servers,
                                engine::structActionInfo& actions, engine::structGlobalInfo&) override {
      seenMode = mode;
      seenServers = servers.size();
      // The actions are edited in place through the reference, so the view's own record carries
      // the change to Apply.
      actions.dwActionForFile = engine::kScanActionMove;
      // The third value is the box that decides bUseRemedySet in the record.
      return {true, true, ticked};
    }
    bool netWareOptions(QWidget*, DWORD& mode) override {
      mode = 2;
      return true;
    }
    int seenMode = 0;
    std::size_t seenServers = 0;
    bool ticked = true;
  } hooks;
  ScanDialogHooks::setCurrent(&hooks);
  // Declared after the hooks, this is destroyed before them, so the global pointer is cleared
  // while they still exist, even if a failed ASSERT ends the test early.
  struct Uninstall {
    ~Uninstall() { ScanDialogHooks::setCurrent(nullptr); }
  } uninstall;
  // The buttons were greyed when the view was opened without hooks, so it is shown again before
  // they are clicked.
  showView();
  ctl<QPushButton>(1054)->click();
  EXPECT_EQ(hooks.seenMode, kScanActionModeRealTime);
  EXPECT_EQ(hooks.seenServers, 2u);
  EXPECT_TRUE(ctl<QPushButton>(1)->isEnabled());
  ctl<QPushButton>(1207)->click();
  ctl<QPushButton>(1)->click();
  // One Apply carries both dialogs' edits to both servers; the mode 2 set by netWareOptions
  // arrives as dwScanMacFileTypes.
  for (const char* name : {"S1", "N1"}) {
    const auto stored = m_scans->snapshot(name).realtime;
    EXPECT_EQ(stored.structRealTimeConfigInfo.structActionInfo.dwActionForFile, engine::kScanActionMove);
    EXPECT_EQ(stored.structRealTimeConfigInfo.dwScanMacFileTypes, 2u);
    EXPECT_EQ(stored.structRealTimeEnhance.bUseRemedySet, 1u) << name;
  }
  // AutoVerdict without the "Real-time Scan" box ticked is off.
  hooks.ticked = false;
  ctl<QPushButton>(1054)->click();
  // This looks at the view's own record, since the change has not been applied to a server.
  EXPECT_EQ(view().presenter().record().structRealTimeEnhance.bUseRemedySet, 0u);
}

}  // namespace
}  // namespace vg::console
