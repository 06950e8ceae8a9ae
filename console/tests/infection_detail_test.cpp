// The infection detail's action state per scan result, its buttons, the file-name shortening,
// and the mail records of the detail's mail and of a file submission.
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "console/app/notice_dialog.h"
#include "console/settings/list_commands.h"
#include "console/state/profile.h"
#include "console/tasks/infection_detail.h"
#include "console/tasks/infection_detail_dialog.h"
#include "console/tasks/mail_dialogs.h"
#include "console/testing/fake_log_servers.h"
#include "console/tests/scan_test_support.h"
#include "console/tests/test_support.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using testing::control;

// Checks what the console offers for an infected file and how its mail records are laid out. The
// first tests build records by hand, with one path in the file field and one in the remark field,
// and pass them through detailActionState and then detailButtons with a pretend file lookup, so no
// server is needed. The mail tests fill dialogs by control number, press OK and read the resulting
// record at fixed byte offsets through wideAt and wordAt. The tests on fake servers call
// openWithServers first, then set faults, files or infections, and only then open the form.
LogInfectionRecordEx detailOf(WORD result, const std::u16string& first,
                              const std::u16string& second, WORD cleanable = 0) {
  LogInfectionRecordEx detail{};
  setWideField(detail.filePathWide, 260, first);
  setWideField(detail.remarkWide, 260, second);
  detail.actionResult = result;
  detail.cleanFlags = cleanable;
  return detail;
}

// Each row gives the paths that exist and the state that must follow. With result 1 and both paths
// present, deleteBackup is set; with the second path gone it is cleared while cleaned stays set.
// With result 2 and nothing present, restore is still set although exists is false.
TEST(InfectionDetailTest, TheActionStateFollowsTheScansResult) {
  const std::u16string first = u"/srv/in/eicar.com";
  const std::u16string second = u"/var/quarantine/eicar.com";
  struct Case {
    WORD result;
    std::set<std::u16string> present;
    // Tells which of the two paths state.path must name: the first when false, the second when
    // true.
    bool atSecond;
    // clean, move, delete, rename, restore, delete backup, cleaned, exists
    std::array<bool, 8> state;
    // Not simply the opposite of exists: in the last row the file is found at the second path, so
    // exists is true, yet the description still says that it does not exist.
    bool missingSaid;
  } cases[] = {
      {0, {first}, false, {true, true, true, true, false, false, false, true}, false},
      {1, {first, second}, false, {false, false, false, false, false, true, true, true}, false},
      {1, {first}, false, {false, false, false, false, false, false, true, true}, false},
      {2, {}, true, {false, false, false, false, true, false, false, false}, true},
      {12, {}, true, {false, false, false, false, true, false, false, false}, true},
      {3, {second}, true, {true, false, true, true, true, false, false, true}, false},
      {14, {second}, true, {true, false, true, true, true, false, false, true}, false},
      {4, {second}, true, {true, true, true, false, true, false, false, true}, false},
      {13, {second}, true, {true, true, true, false, true, false, false, true}, false},
      // Not where the scan left it: the second path is tried.
      {0, {second}, true, {true, true, true, true, true, false, false, true}, true},
  };
  for (const Case& c : cases) {
    QString description;
    // The lookup answers from the row's own set, so the disk plays no part and the order in which
    // paths are tried shows only in state.path and the description.
    const DetailActionState state = detailActionState(
        detailOf(c.result, first, second), true,
        [&](const std::u16string& path) { return c.present.count(path) != 0; }, description);
    // The comparison goes by position, so this order must match the order of the expected values
    // listed in Case. A new state flag has to be added at the same place in both.
    const std::array<bool, 8> got = {state.clean,   state.move,    state.del,
                                     state.rename,  state.restore, state.deleteBackup,
                                     state.cleaned, state.exists};
    EXPECT_EQ(got, c.state) << "result " << c.result;
    EXPECT_EQ(state.path, c.atSecond ? second : first) << "result " << c.result;
    EXPECT_EQ(description.contains(QStringLiteral("does not exist")), c.missingSaid) << c.result;
  }
}

TEST(InfectionDetailTest, ButtonsNeedTheFileAndAWindowsServer) {
  QString description;
  const auto there = [](const std::u16string&) { return true; };
  // The lookup finds every path here, so the missing Move comes from result 3 alone, as in the
  // table of the test above. The cleanable flag of 1 is what keeps Submit off.
  DetailActionState state =
      detailActionState(detailOf(3, u"/a/f", u"/q/f", 1), true, there, description);
  DetailButtons buttons = detailButtons(state);
  EXPECT_TRUE(buttons.clean && buttons.restore && buttons.rename && buttons.del);
  EXPECT_FALSE(buttons.move);
  EXPECT_FALSE(buttons.submit) << "a cleanable file is not submitted";
  EXPECT_FALSE(buttons.deleteBackup);

  // Other-OS servers: nothing is offered.
  state = detailActionState(detailOf(1, u"/a/f", u"/b/f"), false, there, description);
  // The lookup still finds both paths, so it is the false second argument that turns everything
  // off, whatever the result and the files say.
  buttons = detailButtons(state);
  EXPECT_FALSE(buttons.clean || buttons.restore || buttons.rename || buttons.del || buttons.move ||
               buttons.deleteBackup || buttons.submit);

  // A cleaned file gone from its place: its backup copy can be restored or deleted.
  state = detailActionState(
      detailOf(1, u"/a/f", u"/b/f"), true,
      [](const std::u16string& path) { return path == u"/b/f"; }, description);
  // Only the second path exists. Compare the table's row for result 1 with both paths present:
  // there restore is false, and here the loss of the first file turns it on.
  buttons = detailButtons(state);
  EXPECT_TRUE(buttons.deleteBackup);
  EXPECT_TRUE(buttons.restore);
  EXPECT_FALSE(buttons.clean || buttons.del || buttons.move || buttons.rename);
  // Found nowhere: only Send E-mail (and Delete Backup, with a backup) remain.
  state = detailActionState(
      detailOf(0, u"/a/f", u"/b/f"), true, [](const std::u16string&) { return false; },
      description);
  buttons = detailButtons(state);
  EXPECT_FALSE(buttons.clean || buttons.restore || buttons.rename || buttons.del || buttons.move ||
               buttons.deleteBackup || buttons.submit);

  // A type value that fits none of the known kinds gives a word instead of an empty text, and so
  // does a cleanable value other than 0 and 1, such as 7.
  EXPECT_EQ(virusTypeText(0x48), QStringLiteral("File"));
  EXPECT_EQ(virusTypeText(0x81), QStringLiteral("Boot"));
  EXPECT_EQ(virusTypeText(0x02), QStringLiteral("Memory"));
  EXPECT_EQ(virusTypeText(0x10), QStringLiteral("Unknown"));
  EXPECT_EQ(cleanableText(1), QStringLiteral("Yes"));
  EXPECT_EQ(cleanableText(0), QStringLiteral("No"));
  EXPECT_EQ(cleanableText(7), QStringLiteral("Unknown"));
}

TEST(InfectionDetailTest, LongPathsKeepTheirHeadAndAsMuchOfTheirEndAsFits) {
  const QFontMetrics metrics(QApplication::font());
  // Limits are measured with the same metrics that the function gets, so the expected cuts hold
  // for whatever font the machine has.
  const auto width = [&](const QString& text) { return metrics.horizontalAdvance(text); };
  const QString deep = QStringLiteral("/home/user/docs/work/file.txt");
  // Starts as true so that the first check proves that the function writes false, and does not
  // merely leave the flag alone. A text exactly as wide as the limit counts as fitting.
  bool shortened = true;
  EXPECT_EQ(ShortenPathForWidth(metrics, deep, width(deep), &shortened), deep);
  EXPECT_FALSE(shortened);
  // No separator: left as it is.
  const QString bare = QStringLiteral("averyveryverylongname.exe");
  // The result is far wider than the limit of 10, so a caller cannot rely on the returned text
  // fitting when the path has no separator.
  EXPECT_EQ(ShortenPathForWidth(metrics, bare, 10, &shortened), bare);
  EXPECT_FALSE(shortened);
  // One separator: cut from the end.
  EXPECT_EQ(ShortenPathForWidth(metrics, QStringLiteral("/averyveryverylongname"),
                                width(QStringLiteral("/avery...")), &shortened),
            QStringLiteral("/avery..."));
  EXPECT_TRUE(shortened);
  // Head, then the last components that fit.
  EXPECT_EQ(ShortenPathForWidth(metrics, deep, width(QStringLiteral("/home/.../work/file.txt"))),
            QStringLiteral("/home/.../work/file.txt"));
  // The limit has room for one character more than the expected text. That is too little for
  // "work/", and since only whole components are added in front of the file name, the spare room
  // stays unused.
  EXPECT_EQ(ShortenPathForWidth(metrics, deep, width(QStringLiteral("/home/.../file.txtx"))),
            QStringLiteral("/home/.../file.txt"));
  // Head and file name too wide together: the file name is cut.
  const QString longName =
      QStringLiteral("/home/a/b/") + QString(60, u'n') + QStringLiteral(".txt");
  // Room for the head, ten letters of the name and the dots, while the name has 60 letters and an
  // extension. The extension is lost with the rest of the tail, and the checks leave open how many
  // letters stay as long as the result fits.
  const int narrow = width(QStringLiteral("/home/.../nnnnnnnnnn..."));
  const QString cut = ShortenPathForWidth(metrics, longName, narrow, &shortened);
  EXPECT_TRUE(cut.startsWith(QStringLiteral("/home/.../n"))) << cut.toStdString();
  EXPECT_TRUE(cut.endsWith(QStringLiteral("..."))) << cut.toStdString();
  EXPECT_LE(width(cut), narrow);
}

// Without an information server the detail stays empty: nothing can be done to the file, and
// Previous and Next walk the rows with wrap, the view's selection following.
TEST(InfectionDetailTest, PreviousAndNextWrapAndTheSelectionFollows) {
  std::vector<LogInfectionRecord> records(3);
  // Gives each row a key of its own. The ull suffix matters: shifting a 32-bit value by 32 bits
  // would be undefined.
  for (std::size_t i = 0; i < records.size(); ++i) records[i].recordKey = (1000ull + i) << 32;
  std::vector<int> moves;
  DetailRows rows;
  // The callbacks hold records by reference, so the list must outlive the dialogs, and shrinking
  // it further down changes what the second dialog sees through the same rows.
  rows.count = [&] { return static_cast<int>(records.size()); };
  rows.at = [&](int row) -> const LogInfectionRecord* {
    return row >= 0 && row < static_cast<int>(records.size()) ? &records[row] : nullptr;
  };
  // A row may be marked as read only once its detail has arrived, which cannot happen here, so a
  // call fails the test.
  rows.markRead = [](int) { ADD_FAILURE() << "no detail was read"; };
  rows.selectAdjacent = [&](bool next) { moves.push_back(next ? 1 : -1); };
  structServerNameEx server{};
  server.server = testing::serverRecord("S1");
  // Opens on the last of three rows, so the first click on Next must wrap from 2 to 0, and the
  // first on Previous from 0 back to 2.
  CVGDetailInfectionDlg dialog(nullptr, rows, server, 2);
  EXPECT_TRUE(dialog.description().contains(QStringLiteral("does not exist")));
  for (int id : {CVGDetailInfectionDlg::kClean, CVGDetailInfectionDlg::kRestore,
                 CVGDetailInfectionDlg::kRename, CVGDetailInfectionDlg::kDelete,
                 CVGDetailInfectionDlg::kMove, CVGDetailInfectionDlg::kDeleteBackup,
                 CVGDetailInfectionDlg::kSubmit})
    EXPECT_FALSE(control<QPushButton>(&dialog, id)->isEnabled()) << id;
  EXPECT_TRUE(control<QPushButton>(&dialog, CVGDetailInfectionDlg::kMail)->isEnabled());
  control<QPushButton>(&dialog, CVGDetailInfectionDlg::kNext)->click();
  EXPECT_EQ(dialog.row(), 0);
  control<QPushButton>(&dialog, CVGDetailInfectionDlg::kPrevious)->click();
  EXPECT_EQ(dialog.row(), 2);
  control<QPushButton>(&dialog, CVGDetailInfectionDlg::kPrevious)->click();
  EXPECT_EQ(dialog.row(), 1);
  // The view is told once per click, and only the direction, also when the dialog wraps.
  EXPECT_EQ(moves, (std::vector<int>{1, -1, -1}));

  // With one row left there is no neighbour to go to, so both buttons are off instead of wrapping
  // onto the same row.
  records.resize(1);
  CVGDetailInfectionDlg single(nullptr, rows, server, 5);
  EXPECT_EQ(single.row(), 0) << "a row outside the list shows the first";
  EXPECT_FALSE(control<QPushButton>(&single, CVGDetailInfectionDlg::kNext)->isEnabled());
  EXPECT_FALSE(control<QPushButton>(&single, CVGDetailInfectionDlg::kPrevious)->isEnabled());
}

// Offset counts bytes, chars counts 16-bit units. The copy avoids reading through a misaligned
// pointer, and the text is then cut at its first null. A field filled to its last unit comes back
// with all chars units, since the string adds its own terminator; a length of 511 from a 512-unit
// field therefore shows that the field is terminated.
QString wideAt(const protocol::SendMailRecord& record, std::size_t offset, std::size_t chars) {
  const auto* bytes = reinterpret_cast<const char*>(&record) + offset;
  std::u16string text(chars, u'\0');
  std::memcpy(text.data(), bytes, chars * 2);
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  return QString::fromStdU16String(text);
}

// Copies four bytes in the machine's own byte order; the offset must leave at least four bytes
// inside the record.
DWORD wordAt(const protocol::SendMailRecord& record, std::size_t offset) {
  DWORD word = 0;
  std::memcpy(&word, reinterpret_cast<const char*>(&record) + offset, 4);
  return word;
}

class MailDialogsTest : public testing::ScanViewFixture {};

// Presses OK three times on one dialog: with the body empty, with a line break in the recipient,
// and with all in order. A refusal adds one prompt and leaves the dialog unaccepted, so the prompt
// count tells which check stopped it.
TEST_F(MailDialogsTest, TheDetailMailChecksItsFieldsAndFillsTheRecord) {
  CSendEMail dialog(false);
  EXPECT_FALSE(control<QCheckBox>(&dialog, 1218)->isEnabled());
  control<QLineEdit>(&dialog, 1021)->setText(QStringLiteral("127.0.0.1:2525"));
  control<QLineEdit>(&dialog, 1036)->setText(QStringLiteral("admin@example.org"));
  control<QLineEdit>(&dialog, 1040)->setText(QStringLiteral("ops@example.org"));
  auto* subject = control<QLineEdit>(&dialog, 1025);
  subject->setText(QString(40, u's'));
  EXPECT_EQ(subject->text().size(), 32) << "a subject holds 32 characters";
  control<QPushButton>(&dialog, IDOK)->click();
  EXPECT_EQ(m_prompts.texts(),
            QStringList{QStringLiteral("Fill in all the blank fields before proceeding.")});
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  control<QPlainTextEdit>(&dialog, 1026)->setPlainText(QString(600, u'b'));
  // A header field with a line break would add a header of its own.
  control<QLineEdit>(&dialog, 1040)->setText(QStringLiteral("ops@example.org\r\nBcc: x@y"));
  control<QPushButton>(&dialog, IDOK)->click();
  EXPECT_EQ(m_prompts.texts().size(), 2);
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  // Here the break is a lone line feed, where the dialog above was given a carriage return and a
  // line feed.
  EXPECT_FALSE(mailHeaderProblem({}, {}, QStringLiteral("a\nb"), {}).isEmpty());
  EXPECT_TRUE(mailHeaderProblem(QStringLiteral("s"), QStringLiteral("f"), QStringLiteral("t"),
                                QStringLiteral("x"))
                  .isEmpty());
  control<QLineEdit>(&dialog, 1040)->setText(QStringLiteral("ops@example.org"));
  control<QPushButton>(&dialog, IDOK)->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);

  // The offsets follow from the field sizes in 16-bit units: 49, 33, 49, 261 and 512 units make
  // 904, or 1808 bytes. Two 4-byte words follow, then the path at 1816 with 262 units, which ends
  // the record at 2340 bytes. Changing one field's size moves all that come after it.
  const protocol::SendMailRecord record = detailMailRecord(dialog, u"/srv/in/eicar.com");
  EXPECT_EQ(wideAt(record, 0, 49), QStringLiteral("127.0.0.1:2525"));
  EXPECT_EQ(wideAt(record, 98, 33), QString(32, u's'));
  EXPECT_EQ(wideAt(record, 164, 49), QStringLiteral("admin@example.org"));
  EXPECT_EQ(wideAt(record, 262, 261), QStringLiteral("ops@example.org"));
  EXPECT_EQ(wideAt(record, 784, 512), QString(511, u'b')) << "the body is cut at 511";
  EXPECT_EQ(wordAt(record, 1808), 0u);
  EXPECT_EQ(wordAt(record, 1812), 0u) << "the attach box was off";
  EXPECT_EQ(wideAt(record, 1816, 262), QStringLiteral("/srv/in/eicar.com"));

  // The whole record, byte for byte, as Python's struct lays it out.
  QProcess python;
  // wideAt stops at the first null and so cannot see leftover bytes behind a text. This comparison
  // covers the padding and the total size too. The script prints hex so that no zero byte or
  // line-end translation gets in the way.
  python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import struct, sys
def wide(text, chars):
    data = text.encode('utf-16-le')
    return data + b'\0' * (chars * 2 - len(data))
record = (wide('127.0.0.1:2525', 49) + wide('s' * 32, 33) + wide('admin@example.org', 49) +
          wide('ops@example.org', 261) + wide('b' * 511, 512) + struct.pack('<II', 0, 0) +
          wide('/srv/in/eicar.com', 262))
sys.stdout.write(record.hex())
)")});
  ASSERT_TRUE(python.waitForFinished(30000)) << "python3 is needed";
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  // The size is passed explicitly because the record is full of zero bytes, at which a plain C
  // string would end.
  const QByteArray bytes(reinterpret_cast<const char*>(&record), sizeof record);
  EXPECT_EQ(bytes.toHex(), python.readAllStandardOutput());
}

TEST_F(MailDialogsTest, TheFeatureRequestNeedsEveryFieldAndAOneLineServer) {
  CSendEMailDlg dialog;
  control<QLineEdit>(&dialog, 1002)->setText(QStringLiteral("127.0.0.1:25\nRCPT TO:<x@y>"));
  control<QLineEdit>(&dialog, 1001)->setText(QStringLiteral("admin@example.org"));
  // The server field already holds a line break, yet the prompt is the one about blank fields, so
  // that check comes first. The line break is reported only once the comment is filled.
  control<QPushButton>(&dialog, IDOK)->click();
  EXPECT_EQ(m_prompts.texts(),
            QStringList{QStringLiteral("Fill in all the blank fields before proceeding.")});
  control<QPlainTextEdit>(&dialog, 1003)->setPlainText(QStringLiteral("   "));
  control<QPushButton>(&dialog, IDOK)->click();
  EXPECT_EQ(m_prompts.texts().size(), 2) << "the line break is refused";
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  control<QLineEdit>(&dialog, 1002)->setText(QStringLiteral("127.0.0.1:25"));
  control<QPushButton>(&dialog, IDOK)->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted) << "a comment of blanks counts as filled";
  EXPECT_EQ(dialog.comment(), QStringLiteral("   "));
}

TEST_F(MailDialogsTest, ASubmissionNeedsItsFieldsAndGoesToTheSpecimenDesk) {
  CSubmitFile dialog(testing::serverRecord("S1"), u"/srv/in/eicar.com");
  // The dialog is never shown, so isVisible would be false for every control; isVisibleTo asks
  // whether the button would appear if the dialog did.
  EXPECT_FALSE(control<QPushButton>(&dialog, 1221)->isVisibleTo(&dialog))
      << "a given path is not browsed for";
  EXPECT_TRUE(control<QLineEdit>(&dialog, 1138)->isReadOnly());
  control<QPushButton>(&dialog, IDOK)->click();
  EXPECT_EQ(m_prompts.texts().size(), 1);
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  control<QLineEdit>(&dialog, 1200)->setText(QStringLiteral("Ada"));
  // This field is emptied on purpose and OK still succeeds, so it is optional; the body then
  // carries "Company: " with nothing behind it.
  control<QLineEdit>(&dialog, 1007)->clear();
  control<QLineEdit>(&dialog, 1008)->setText(QStringLiteral("555"));
  control<QLineEdit>(&dialog, 1003)->setText(QStringLiteral("ada@example.org"));
  control<QPlainTextEdit>(&dialog, 1101)->setPlainText(QString(600, u'd'));
  control<QLineEdit>(&dialog, 1004)->setText(QStringLiteral("127.0.0.1:2525"));
  control<QPushButton>(&dialog, IDOK)->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);

  // The given text goes in front of the form's own lines. Up to and including "Description: " that
  // takes 66 characters, so of the 600 letters typed only 445 fit into the 511 that the body
  // holds: the cut falls on the description, not on the contact lines.
  protocol::SendMailRecord record = submitMailRecord(dialog, "Program Version: 1\n");
  EXPECT_EQ(wideAt(record, 98, 33), QStringLiteral("Submit A Suspicious File"));
  EXPECT_EQ(wideAt(record, 164, 49), QStringLiteral("ada@example.org"));
  EXPECT_EQ(wideAt(record, 262, 261), QStringLiteral("specimen-desk@example.invalid"));
  const QString body = wideAt(record, 784, 512);
  EXPECT_EQ(body.size(), 511);
  EXPECT_TRUE(body.startsWith(QStringLiteral(
      "Program Version: 1\nCompany: \r\nName: Ada\r\nPhone: 555\r\nDescription: ddd")));
  // This is the word that stays 0 in the detail mail while its attach box is off; a submission
  // sets it to 1 without such a choice.
  EXPECT_EQ(wordAt(record, 1812), 1u);
  EXPECT_EQ(wideAt(record, 1816, 262), QStringLiteral("/srv/in/eicar.com"));

  // The recipient is looked up when the record is built, not when the dialog opens: the same
  // accepted dialog now yields the configured address in place of the built-in one.
  ASSERT_TRUE(writeProfileString(kAdminServerSection, "SpecimenDesk", "lab@example.org").ok());
  record = submitMailRecord(dialog, "");
  EXPECT_EQ(wideAt(record, 262, 261), QStringLiteral("lab@example.org"));
}

// The information server refuses the mail: the error box names the server. Other-OS servers
// submit nothing.
TEST_F(MailDialogsTest, AFailedSubmissionIsShownWithItsServer) {
  openWithServers({"S1"}, {"N1"});
  m_scans->change("S1",
                  [](testing::FakeScanServer& s) { s.faults[protocol::CMD_SEND_EMAIL] = 1722; });
  // Answers notices in code, so that none waits for a click. The runner is global to the process
  // and is reset after the call, or it would stay in force for later tests.
  setNoticeRunner([](const QString&, bool) { return NoticeAnswer{IDOK, false}; });
  // Must be set up before SubmitSuspiciousFile, which returns only after its form has been closed;
  // nothing after that call could fill the form in.
  testing::whenDialog("221", [](QDialog* form) {
    for (int id : {1200, 1008, 1003, 1004}) control<QLineEdit>(form, id)->setText("x");
    control<QPlainTextEdit>(form, 1101)->setPlainText(QStringLiteral("why"));
    control<QPushButton>(form, IDOK)->click();
  });
  SubmitSuspiciousFile(testing::serverRecord("S1"), u"/srv/in/eicar.com");
  setNoticeRunner({});
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_SEND_EMAIL), 1);
  // Exactly one prompt means that the form itself raised no complaint and the refusal was reported
  // once.
  ASSERT_EQ(m_prompts.texts().size(), 1);
  EXPECT_TRUE(m_prompts.texts().front().contains(QStringLiteral("S1")))
      << m_prompts.texts().front().toStdString();

  // The request count is a running total, so its staying at 1 shows that nothing was sent for this
  // server.
  SubmitSuspiciousFile(testing::serverRecord("N1", 1), u"/srv/in/eicar.com");
  EXPECT_EQ(m_fake->requestCount(protocol::CMD_SEND_EMAIL), 1);
}

// Adds fake infection logs to the fake servers and opens the detail dialog on them. A test calls
// openWithServers and adds an infection before open(), which takes the first entry of the log and
// throws if there is none.
class DetailOnFakeServersTest : public testing::ScanViewFixture {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because the log servers are built on m_fake.
    ScanViewFixture::SetUp();
    m_logs = std::make_unique<testing::FakeLogServers>(*m_fake);
  }
  void TearDown() override {
    // The reverse order of SetUp: the log servers stay alive while the base fixture shuts down.
    ScanViewFixture::TearDown();
    m_logs.reset();
  }
  // The dialog over the first infection of `server`'s log.
  std::unique_ptr<CVGDetailInfectionDlg> open(const std::string& server, BYTE type) {
    // Kept in a member because the callbacks hand out pointers into it long after open() has
    // returned. A second open() replaces the list that an earlier dialog still reads, so finish
    // with the earlier dialog first.
    m_records = {m_logs->snapshot(server).infections.at(0).record};
    DetailRows rows;
    rows.count = [this] { return static_cast<int>(m_records.size()); };
    rows.at = [this](int row) { return &m_records.at(static_cast<std::size_t>(row)); };
    rows.markRead = [](int) {};
    rows.selectAdjacent = [](bool) {};
    structServerNameEx record{};
    record.server = testing::serverRecord(server, type);
    return std::make_unique<CVGDetailInfectionDlg>(nullptr, rows, record, 0);
  }
  std::unique_ptr<testing::FakeLogServers> m_logs;
  std::vector<LogInfectionRecord> m_records;
};

// A cleaned file still in place offers only its backup copy's deletion (and mail); the same kind
// of infection on an other-OS server offers nothing but mail.
TEST_F(DetailOnFakeServersTest, ACleanedFileOffersItsBackupAndAnOtherOsServerOnlyMail) {
  openWithServers({"S1"}, {"N1"});
  // Stands in for the servers' file system: a path such as /in/report.doc in the log is looked up
  // beneath this folder, and both servers share it.
  const auto disk = m_root.path() / "disk";
  std::filesystem::create_directories(disk / "in");
  std::filesystem::create_directories(disk / "backup");
  std::ofstream(disk / "in" / "report.doc") << "cleaned";
  std::ofstream(disk / "backup" / "report.doc") << "infected";
  for (const char* name : {"S1", "N1"})
    m_scans->change(name, [&](testing::FakeScanServer& s) { s.files = disk; });
  for (const char* name : {"S1", "N1"}) {
    m_logs->addInfection(name, 1000, 101, protocol::kScanKindRealTime, 300, "user", "W97M_TEST",
                         "/in/report.doc");
    // Result 1 with a backup path and the cleanable flag set, the same case as the table's row for
    // result 1 with both paths present. The flag is what the dialog shows as Yes.
    ASSERT_TRUE(m_logs->setInfectionOutcome(name, 1, 1, "/backup/report.doc", 1));
  }

  auto cleaned = open("S1", nodelink::kServerTypeWindows);
  EXPECT_TRUE(cleaned->state().cleaned);
  EXPECT_EQ(control<QLineEdit>(cleaned.get(), CVGDetailInfectionDlg::kCleanable)->text(),
            QStringLiteral("Yes"));
  for (int id : {CVGDetailInfectionDlg::kClean, CVGDetailInfectionDlg::kRestore,
                 CVGDetailInfectionDlg::kRename, CVGDetailInfectionDlg::kDelete,
                 CVGDetailInfectionDlg::kMove, CVGDetailInfectionDlg::kSubmit})
    EXPECT_FALSE(control<QPushButton>(cleaned.get(), id)->isEnabled()) << id;
  auto* deleteBackup = control<QPushButton>(cleaned.get(), CVGDetailInfectionDlg::kDeleteBackup);
  ASSERT_TRUE(deleteBackup->isEnabled());
  // Taken before the click, while the Delete Backup button is still enabled.
  testing::saveScreenshot(cleaned.get(), "infection-detail-cleaned");
  deleteBackup->click();
  EXPECT_FALSE(std::filesystem::exists(disk / "backup" / "report.doc"));
  EXPECT_TRUE(std::filesystem::exists(disk / "in" / "report.doc"));
  // With the backup gone the state is worked out anew and matches the table's row for result 1
  // with only the first path: still cleaned, but nothing left to delete.
  EXPECT_FALSE(deleteBackup->isEnabled());
  EXPECT_TRUE(cleaned->actionSucceeded());

  auto otherOs = open("N1", 1);
  EXPECT_EQ(control<QLineEdit>(otherOs.get(), CVGDetailInfectionDlg::kServer)->text(),
            QStringLiteral("N1"));
  for (int id : {CVGDetailInfectionDlg::kClean, CVGDetailInfectionDlg::kRestore,
                 CVGDetailInfectionDlg::kRename, CVGDetailInfectionDlg::kDelete,
                 CVGDetailInfectionDlg::kMove, CVGDetailInfectionDlg::kDeleteBackup,
                 CVGDetailInfectionDlg::kSubmit})
    EXPECT_FALSE(control<QPushButton>(otherOs.get(), id)->isEnabled()) << id;
  EXPECT_TRUE(control<QPushButton>(otherOs.get(), CVGDetailInfectionDlg::kMail)->isEnabled());
  testing::saveScreenshot(otherOs.get(), "infection-detail-other-os");
  // Disabled buttons alone would not show this: opening the dialog caused no file action on that
  // server either.
  EXPECT_EQ(m_scans->snapshot("N1").fileActions, 0);
}

}  // namespace
}  // namespace vg::console
