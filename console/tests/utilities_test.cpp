// Console utilities: error texts and boxes, the update error table, list columns and their
// settings, text conversion and splitting, and the resource library's language fallback.
#include <QLabel>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "console/lists/header_settings.h"
#include "console/lists/list_columns.h"
#include "console/messages/command_errors.h"
#include "console/messages/wait_dialog.h"
#include "console/resources/resource_library.h"
#include "console/resources/resource_strings.h"
#include "console/state/profile.h"
#include "console/tests/test_support.h"
#include "console/text/text_convert.h"
#include "testing/host_root.h"

namespace vg::console {
namespace {

using testing::ScriptedPrompts;

// The record starts zeroed and strncpy adds no terminator when the source fills the field, so a
// name passed here must be shorter than szServerName.
nodelink::structServerName server(const char* name) {
  nodelink::structServerName record{};
  std::strncpy(record.szServerName, name, sizeof(record.szServerName));
  return record;
}

// Checks the wording chosen per code, then that the box function stays silent on success. A record
// adds a "Target server" line, but not for every code: 0xFFFFFFFF is given one and its text names
// no server.
TEST(CommandErrorTest, TextsOfTheErrorBox) {
  const auto target = server("SRV-EAST");
  // Codes without a known text end in the number itself, decimal for 1234567 but hexadecimal for
  // 0x80000001. With 0x8007 in the high half the low 16 bits are looked up as a Win32 code:
  // 0x80070005 gives 5, "Access is denied.", while 0x80071234 gives 0x1234, which has no text, so
  // the whole value is printed in hexadecimal.
  const struct {
    DWORD code;
    const nodelink::structServerName* record;
    const char* text;
  } cases[] = {
      {0xFFFFFFFFu, &target,
       "Error: Failed to complete this operation.(The Information Server is not responding.)"},
      {5, &target,
       "Error: Failed to complete this operation.\r\nTarget server: SRV-EAST\r\nAccess is denied."},
      {1722, nullptr, "Error: Vigilor server is not available."},
      {0x20120408, &target,
       "The version of Vigilor installed in the target server is older than that in Management "
       "Console. Please upgrade it in order to use new features.\r\nTarget server: SRV-EAST"},
      {1234567, nullptr, "Error: Failed to complete this operation.\r\n (1234567)"},
      {0x80000001u, nullptr, "Error: Failed to complete this operation.\r\n (80000001)"},
      // A Win32 number as a result of its facility: a remote installation's folder not written.
      {0x80070005u, nullptr, "Error: Failed to complete this operation.\r\nAccess is denied."},
      {0x80071234u, nullptr, "Error: Failed to complete this operation.\r\n (80071234)"},
  };
  for (const auto& each : cases)
    EXPECT_EQ(commandErrorText(each.code, each.record), QString::fromUtf8(each.text))
        << std::hex << each.code;

  // Code 0 means success and must not raise a box, so the list of prompts is still empty before
  // the second call.
  ScriptedPrompts prompts;
  ShowCommandError(prompts, 0, 3578);
  EXPECT_TRUE(prompts.shown().empty());
  ShowCommandError(prompts, 1722, 3578);
  ASSERT_EQ(prompts.shown().size(), 1u);
  EXPECT_EQ(prompts.shown()[0].icon, BoxIcon::Error);
}

// The short form carries its own leading space and parentheses, so callers can append it directly;
// success gives an empty string. The switch to hexadecimal lies just above 0x80000000: that value
// still prints as the signed decimal -2147483648, the next one as 80000001.
TEST(CommandErrorTest, ShortExplanations) {
  EXPECT_EQ(GetErrorMsg(0), QString());
  EXPECT_EQ(GetErrorMsg(10060), QStringLiteral(" (%1)").arg(resString(3637)));
  EXPECT_EQ(GetErrorMsg(5), QStringLiteral(" (Access is denied.)"));
  EXPECT_EQ(GetErrorMsg(1234567), QStringLiteral(" (1234567)"));
  EXPECT_EQ(GetErrorMsg(0x80000000u), QStringLiteral(" (-2147483648)"));
  EXPECT_EQ(GetErrorMsg(0x80000001u), QStringLiteral(" (80000001)"));
}

TEST(PatchWaveErrorTest, TableAndItsTexts) {
  // The table ends at its first zero code, and the last element has to be zero so that a scan
  // stopping there stays inside the array. Adding or removing an entry changes the expected count
  // of 47. Code 5 must stay out, because the checks below use it as the code the table doesn't
  // know.
  int used = 0;
  for (const auto& entry : PatchWaveErrorTable) {
    if (entry.code == 0) break;
    ++used;
    EXPECT_NE(entry.code, 5u);
    EXPECT_TRUE(hasResString(entry.stringId)) << entry.code;
  }
  EXPECT_EQ(used, 47);
  EXPECT_EQ(PatchWaveErrorTable.back().code, 0u);

  QString text;
  // The last argument puts the table's text in parentheses. A code outside the table falls back to
  // the form GetErrorMsg gives, which has a space and parentheses even when false is passed, and
  // code 0 leaves the caller's string as it was.
  FormatPatchWaveError(6, text, true);
  EXPECT_EQ(text, QStringLiteral("(The update files on your Information Server are up-to-date. "
                                 "You do not need to perform an update.)"));
  FormatPatchWaveError(47, text, false);
  EXPECT_EQ(text, QStringLiteral("Invalid ZIP file."));
  FormatPatchWaveError(1237, text, false);
  EXPECT_EQ(text, resString(332));
  FormatPatchWaveError(5, text, false);  // not in the table
  EXPECT_EQ(text, QStringLiteral(" (Access is denied.)"));
  text = "kept";
  FormatPatchWaveError(0, text, true);
  EXPECT_EQ(text, QStringLiteral("kept"));

  // The icon depends on the code: 4 is reported as information, 10 as an error. Code 5 has no
  // table entry, so its fallback text follows the general failure sentence.
  ScriptedPrompts prompts;
  ReportPatchWaveError(prompts, 4);
  ReportPatchWaveError(prompts, 10);
  ReportPatchWaveError(prompts, 5);
  const auto shown = prompts.shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].icon, BoxIcon::Information);
  EXPECT_EQ(shown[1].icon, BoxIcon::Error);
  EXPECT_EQ(shown[1].text, QStringLiteral("Cancelled."));
  EXPECT_EQ(shown[2].text,
            QStringLiteral("Error: Failed to complete this operation.\r\n (Access is denied.)"));
}

TEST(HeaderSettingsTest, OrderAndWidthValues) {
  // Each character is one column index, with letters continuing after 9: "a0b" reads as 10, 0, 11.
  // With the flag set, the columns missing from the text are appended in ascending order up to the
  // count, here 1 to 9.
  EXPECT_EQ(parseHeaderDisplay("a0b", 12, true),
            (std::vector<BYTE>{10, 0, 11, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Without filling, the count does not bound the indexes: 10 is kept with a count of 3. In the
  // next line the space, the repeated 3, the dash and the x are dropped, and a capital B counts as
  // 11 like a small one.
  EXPECT_EQ(parseHeaderDisplay("3a2", 3, false), (std::vector<BYTE>{3, 10, 2}));
  EXPECT_EQ(parseHeaderDisplay("3 3-x2B", 5, false), (std::vector<BYTE>{3, 2, 11}));
  EXPECT_EQ(parseHeaderDisplay("", 3, true), (std::vector<BYTE>{0, 1, 2}));
  // Empty, negative and non-numeric widths take the default. The flag pads a short list to the
  // count, and surplus entries are cut off, so a count of 0 gives an empty list even with padding
  // on.
  EXPECT_EQ(parseHeaderWidthList("120,,-5,80", 4, false, 100),
            (std::vector<int>{120, 100, 100, 80}));
  EXPECT_EQ(parseHeaderWidthList("60,abc", 4, true, 90), (std::vector<int>{60, 90, 90, 90}));
  EXPECT_EQ(parseHeaderWidthList("60,70,80", 2, false, 90), (std::vector<int>{60, 70}));
  EXPECT_TRUE(parseHeaderWidthList("60", 0, true, 90).empty());

  // Writes both settings to a profile in a temporary root and reads them back; index 12 is stored
  // as "c".
  vg::testing::TempHostRoot root;
  setProfileFile(root.path() / "ADMIN.INI");
  ASSERT_TRUE(SaveHeaderDisplay("ADMINServer", "TaskHeaderDisplay", {12, 0, 3}));
  ASSERT_TRUE(SaveHeaderWidthList("ADMINServer", "TaskHeaderWidthList", {120, 80, 64}));
  EXPECT_EQ(getProfileString("ADMINServer", "TaskHeaderDisplay"), "c03");
  EXPECT_EQ(getProfileString("ADMINServer", "TaskHeaderWidthList"), "120,80,64");
  std::vector<BYTE> order;
  std::vector<int> widths;
  LoadHeaderDisplay("ADMINServer", "TaskHeaderDisplay", 13, false, order);
  LoadHeaderWidthList("ADMINServer", "TaskHeaderWidthList", 3, true, 100, widths);
  EXPECT_EQ(order, (std::vector<BYTE>{12, 0, 3}));
  EXPECT_EQ(widths, (std::vector<int>{120, 80, 64}));
  // The profile path outlives this test's objects, so it is cleared before the temporary root goes
  // away and later tests do not use a file inside it.
  setProfileFile({});
}

TEST(ListColumnsTest, LastColumnFillsTheControlAndOrderedColumnsFollowTheOrder) {
  QTreeWidget list;
  list.resize(500, 200);
  QStringList names;
  // The first column gets 100 and the last takes what remains of the 500 pixels, less 4: 500 - 100
  // - 4 = 396. A null list is accepted and inserts nothing.
  EXPECT_EQ(InsertListColumns(&list, QStringLiteral("Name,Status"), &names), 2);
  EXPECT_EQ(list.columnWidth(0), 100);
  EXPECT_EQ(list.columnWidth(1), 396);
  EXPECT_EQ(names, (QStringList{"Name", "Status"}));
  EXPECT_EQ(InsertListColumns(nullptr, QStringLiteral("A")), 0);

  QTreeWidget ordered;
  const QStringList all{"Name", "Status", "Version"};
  // Index 7 has no name among the three and is skipped, leaving Version and Name. Widths go by
  // position in the order, not by column index: 50 belongs to Version, and Name, without a width,
  // gets 100.
  EXPECT_EQ(InsertOrderedColumns(&ordered, {2, 0, 7}, all, {50}), 2);
  ASSERT_EQ(ordered.columnCount(), 2);
  EXPECT_EQ(ordered.headerItem()->text(0), QStringLiteral("Version"));
  EXPECT_EQ(ordered.columnWidth(0), 50);
  EXPECT_EQ(ordered.columnWidth(1), 100);
  EXPECT_EQ(InsertOrderedColumns(&ordered, {0, 1}, all, {}), 0);

  // Three texts are offered for two columns. A tree item can hold text beyond the header's
  // columns, so the empty text(2) shows that the third was never stored.
  InsertListItem(&ordered, 0, 2, {"v1", "srv", "ignored"});
  ASSERT_EQ(ordered.topLevelItemCount(), 1);
  EXPECT_EQ(ordered.topLevelItem(0)->text(1), QStringLiteral("srv"));
  EXPECT_TRUE(ordered.topLevelItem(0)->text(2).isEmpty());
}

// The label is found by its object name, "1216", so renaming it breaks the lookup. Without a text
// the dialog shows its default one, and closing a null window is allowed.
TEST(WaitDialogTest, ShownWithItsTextAndClosed) {
  const QString text = QStringLiteral("Reading the task list...");
  WaitDialog* window = ShowWaitDialog(&text);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("1216"))->text(), text);
  EXPECT_EQ(window->windowTitle(), resString(kStrAppTitle));
  CloseWaitDialog(window);
  WaitDialog* plain = ShowWaitDialog();
  EXPECT_EQ(plain->findChild<QLabel*>(QStringLiteral("1216"))->text(),
            QStringLiteral("\nPlease wait..."));
  CloseWaitDialog(plain);
  CloseWaitDialog(nullptr);
}

TEST(TextConvertTest, ConversionIntoFieldsAndSplitting) {
  char narrow[8];
  // The result counts bytes without the terminator: ü and ß take two each in UTF-8, so four
  // characters give 6 and need 7 of the 8 bytes. Text that does not fit is not truncated; it gives
  // 0 and an empty field.
  EXPECT_EQ(WideToAnsi(u"Grüß", narrow, sizeof(narrow)), 6u);
  EXPECT_STREQ(narrow, "Grüß");
  EXPECT_EQ(WideToAnsi(u"too long text", narrow, sizeof(narrow)), 0u);
  EXPECT_STREQ(narrow, "");
  char16_t wide[4];
  // Three characters and the terminator exactly fill the four elements; one more character is
  // refused.
  EXPECT_EQ(AnsiToWide("abc", wide, 4), 3u);
  EXPECT_EQ(AnsiToWide("abcd", wide, 4), 0u);
  EXPECT_EQ(wide[0], u'\0');
  EXPECT_EQ(AnsiToWide(nullptr, wide, 4), 0u);

  const struct {
    bool letters, leading, noSpaces;
    QStringList expected;
  } cases[] = {
      {false, false, false, {"doc x", " 1txt", " exe"}},
      {true, false, false, {"docx", "txt", "exe"}},
      {false, true, false, {"doc"}},
      {false, false, true, {"docx", "1txt", "exe"}},
  };
  // Pieces that are empty, or become empty, are dropped. Letters only turns " 1txt" into "txt";
  // leading keeps just the letters before the first other character, so the pieces starting with a
  // space vanish and only "doc" is left; noSpaces keeps the digit.
  for (const auto& each : cases) {
    QStringList pieces;
    SplitString(QLatin1Char(';'), QStringLiteral("doc x; 1txt;; exe;"), pieces, each.letters,
                each.leading, each.noSpaces);
    EXPECT_EQ(pieces, each.expected) << each.letters << each.leading << each.noSpaces;
  }
}

TEST(ResourceLibraryTest, EnglishFirstThenTheLocalesLanguage) {
  vg::testing::TempHostRoot root;
  const auto folder = root.path() / "program";
  std::filesystem::create_directories(folder);
  const QLocale german(QLocale::German, QLocale::Germany);
  // With neither an English file nor one for the locale, loading gives null.
  EXPECT_EQ(ResourceLibrary::load(folder, german), nullptr);

  std::filesystem::copy_file(std::filesystem::path(VG_TEST_RESOURCES_DIR) / "KXM_DEU.qm",
                             folder / "KXM_DEU.qm");
  {
    // The loaded library supplies resString's texts while it lives, hence the inner scope: once it
    // ends, string 3107 is English again. String 3256 comes back in English even with the German
    // library loaded.
    auto library = ResourceLibrary::load(folder, german);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->name(), QStringLiteral("KXM_DEU"));
    EXPECT_EQ(library->helpFileName(), QStringLiteral("KXM_DEU.CHM"));
    EXPECT_EQ(resString(3107), QStringLiteral("Ungültiges Kennwort"));
    EXPECT_EQ(resString(3256), QStringLiteral("Passwords are not identical."));
  }
  EXPECT_EQ(resString(3107), QStringLiteral("Invalid password"));

  // Both files are now in the folder, and the English one wins despite the German locale.
  std::filesystem::copy_file(testing::programFolder() / "KXM_ENU.qm", folder / "KXM_ENU.qm");
  auto english = ResourceLibrary::load(folder, german);
  ASSERT_NE(english, nullptr);
  EXPECT_EQ(english->name(), QStringLiteral("KXM_ENU"));
  EXPECT_EQ(english->helpFileName(), QStringLiteral("KXM_ENU.CHM"));

  // The abbreviation depends on the country as well as the language: Austrian German is DEA,
  // whereas the locale for Germany loaded the DEU file above.
  EXPECT_EQ(abbreviatedLanguageName(QLocale(QLocale::English, QLocale::UnitedStates)), "ENU");
  EXPECT_EQ(abbreviatedLanguageName(QLocale(QLocale::German, QLocale::Austria)), "DEA");
  EXPECT_EQ(abbreviatedLanguageName(QLocale(QLocale::Japanese, QLocale::Japan)), "JPN");
  EXPECT_EQ(abbreviatedLanguageName(QLocale(QLocale::Finnish, QLocale::Finland)), "FIF");
}

}  // namespace
}  // namespace vg::console
