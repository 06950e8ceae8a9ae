// The printer channel and list printing, printed by a private cupsd into files.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "common/crypt_text.h"
#include "common/gdcommon/gdcommon.h"
#include "notify/printer_channel.h"
#include "notify/tests/notify_fixture.h"
#include "platform/identity/identity.h"
#include "platform/os/system_info.h"
#include "platform/nvnotify/nvnotify.h"
#include "testing/cups_server.h"
#include "testing/run_program.h"

namespace vg::notify::testing {
namespace {

// Each test gets its own cupsd below the temporary root with two queues, "alerts" and "lists". The
// channel and the list functions print to it as they would to the local server, and the tests
// compare the text that arrives.
class PrinterChannelTest : public NotifyTest {
 protected:
  // The server must be up and chosen as the local one before anything prints. The time zone is
  // fixed because list rows turn their time into local date and time text.
  void SetUp() override {
    NotifyTest::SetUp();
    ASSERT_TRUE(m_cups.started());
    m_cups.useAsLocalServer();
    ::setenv("TZ", "UTC", 1);
  }
  // A record for a printer of this computer ("\\<this computer>\<queue>").
  NotifyPrinterConfig printer(const std::string& queue) {
    NotifyPrinterConfig config{};
    setField(config.szUserName, u"printer-user");
    // The record carries the password in encrypted form. The buffer starts as zeros, so c_str()
    // ends at the end of the encrypted text.
    std::u16string crypt(common::kWideCryptTextSize, u'\0');
    common::EncryptStringW(u"secret", crypt.data());
    setField(config.szPassword, crypt.c_str());
    auto self = platform::computerName();
    EXPECT_TRUE(self.ok());
    setField(config.szDeviceName, platform::toUtf16("\\\\" + *self + "\\" + queue));
    return config;
  }
  vg::testing::CupsServer m_cups{m_root.path() / "cups", {"alerts", "lists"}};
};

TEST_F(PrinterChannelTest, AnAlertIsPrintedUnderItsTitle) {
  const auto config = printer("alerts");
  ASSERT_EQ(SetNotifyConfig(kConfigPrinter, &config), err::kSuccess);
  // With no record passed, the channel takes the settings stored just above.
  EXPECT_TRUE(NTF_DoPrinterNotify(nullptr, u"Virus found: EICAR\r\nFile: /srv/a.txt"));
  // The title is followed by a blank line, CRLF becomes a single line feed, and the last line is
  // ended even though the alert has no line break there.
  EXPECT_EQ(m_cups.waitForOutput("alerts", "a.txt"),
            "Vigilor Alert\n\nVirus found: EICAR\nFile: /srv/a.txt\n");
  EXPECT_FALSE(platform::threadToken().ok()) << "a printer of this computer needs no account";

  // Empty fields are refused before anything is connected; an unknown queue is the print's code.
  auto refused = [&](NotifyPrinterConfig changed) {
    // The record comes in by value and is reset from config before each change, so exactly one
    // field is empty per case.
    EXPECT_FALSE(NTF_DoPrinterNotify(&changed, u"x"));
    EXPECT_EQ(lastError(), err::kInvalidParameter);
  };
  NotifyPrinterConfig changed = config;
  setField(changed.szUserName, u"");
  refused(changed);
  changed = config;
  setField(changed.szPassword, u"");
  refused(changed);
  changed = config;
  setField(changed.szDeviceName, u"");
  refused(changed);
  // All the fields are filled, so this one passes the checks above and fails only at the queue.
  auto absent = printer("absent");
  EXPECT_FALSE(NTF_DoPrinterNotify(&absent, u"x"));
  EXPECT_EQ(lastError(), 1801u);
}

TEST_F(PrinterChannelTest, ALogListPrintsItsRowsInTheirColumns) {
  const auto config = printer("lists");
  ListPrintLayout layout{};
  const char* titles[] = {"Date", "Time", "Virus", "File", "Computer", "Action", "Result"};
  // Seven titles but five texts in a row: Date and Time both come from dwTime, which is why the
  // row's text fields begin at szColumn3.
  for (int i = 0; i < 7; ++i) std::strcpy(layout.szColumnTitle[i], titles[i]);
  std::strcpy(layout.szTitle, "Virus log");
  layout.dwSetting570 = 1;
  ListPrintJob job = 0;
  ASSERT_EQ(NTF_OpenListPrinterNotify(&job, &config, &layout), err::kSuccess);
  ASSERT_NE(job, 0u);
  // The row record with a last text that runs past the fixed part.
  std::vector<char> buffer(sizeof(ListPrintRow) + 32, 0);
  // The last text needs 23 characters and a terminator, which the 32 extra bytes hold. Anything
  // that copies only sizeof(ListPrintRow) would cut it.
  auto* row = reinterpret_cast<ListPrintRow*>(buffer.data());
  row->dwTime = 0;
  std::strcpy(row->szColumn3, "EICAR");
  std::strcpy(row->szColumn4, "/srv/a.txt");
  std::strcpy(row->szColumn5, "SCANHOST");
  std::strcpy(row->szColumn6, "Deleted");
  std::strcpy(row->szColumn7, "Succeeded, file removed");
  EXPECT_EQ(NTF_DoListPrinterNotify(job, row), err::kSuccess);
  // One day and one hour after the epoch, so with the zone set to UTC the row reads 01/02/70
  // 01:00:00.
  row->dwTime = 86400 + 3600;
  EXPECT_EQ(NTF_DoListPrinterNotify(job, row), err::kSuccess);
  EXPECT_EQ(NTF_DoListClosePrinterNotify(job, config.szDeviceName), err::kSuccess);
  const std::string out = m_cups.waitForOutput("lists", "01/02/70");
  // Columns are padded to 30 characters, or 40 for File and Computer, with one space between them.
  // "Date" is 4 characters, so 26 of padding and the separator make 27 spaces; "File" gets 36 + 1
  // = 37. The last column is not padded.
  const std::string header = std::string("Date") + std::string(27, ' ') + "Time" +
                             std::string(27, ' ') + "Virus" + std::string(26, ' ') + "File" +
                             std::string(37, ' ') + "Computer" + std::string(33, ' ') + "Action" +
                             std::string(25, ' ') + "Result";
  const std::string first = "01/01/70" + std::string(23, ' ') + "00:00:00 +00:00" +
                            std::string(16, ' ') + "EICAR" + std::string(26, ' ') + "/srv/a.txt" +
                            std::string(31, ' ') + "SCANHOST" + std::string(33, ' ') + "Deleted" +
                            std::string(24, ' ') + "Succeeded, file removed";
  // Comparing everything before the second row's date checks the layout exactly: title, blank
  // line, header, then the first row with no rule in between.
  EXPECT_EQ(out.substr(0, out.find("01/02/70")), "Virus log\n\n" + header + "\n" + first + "\n");
  EXPECT_NE(out.find("01/02/70" + std::string(23, ' ') + "01:00:00 +00:00"), std::string::npos);
}

TEST_F(PrinterChannelTest, ASummaryPrintsTwoColumns) {
  const auto config = printer("lists");
  SummaryPrintLayout layout{};
  std::strcpy(layout.szTitle, "Summary");
  std::strcpy(layout.szColumnTitle1, "Virus");
  std::strcpy(layout.szColumnTitle2, "Count");
  ListPrintJob job = 0;
  ASSERT_EQ(NTF_OpenListPrinterNotify4RS(&job, &config, &layout), err::kSuccess);
  EXPECT_EQ(NTF_DoListPrinterNotify4RS(job, "EICAR", "12"), err::kSuccess);
  // A summary has its own open and row functions but is closed by the same call as a log list.
  EXPECT_EQ(NTF_DoListClosePrinterNotify(job, config.szDeviceName), err::kSuccess);
  // The columns are 40 and 60 wide, as the dashes show. "Virus" and "EICAR" have 5 characters
  // each, so 35 of padding and the separator give 36 spaces. Unlike the log list, a line of dashes
  // follows the header.
  EXPECT_EQ(m_cups.waitForOutput("lists", "12"),
            "Summary\n\nVirus" + std::string(36, ' ') + "Count\n" + std::string(40, '-') + " " +
                std::string(60, '-') + "\nEICAR" + std::string(36, ' ') + "12\n");
}

TEST_F(PrinterChannelTest, AFailedListOpenLeavesNoJobConnectionOrImpersonation) {
  // A queue this computer's CUPS does not have: the open fails after the connection step.
  auto config = printer("absent");
  ListPrintLayout layout{};
  ListPrintJob job = 0;
  EXPECT_EQ(NTF_OpenListPrinterNotify(&job, &config, &layout), 1801u);
  EXPECT_EQ(job, 0u);
  EXPECT_FALSE(platform::threadToken().ok());
  // Another computer's printer needs the service account, which this host has not stored.
  setField(config.szDeviceName, u"\\\\PRINTSRV\\lists");
  // Any error will do here; what matters is that the job stays 0 and the thread keeps no token.
  EXPECT_NE(NTF_OpenListPrinterNotify(&job, &config, &layout), err::kSuccess);
  EXPECT_EQ(job, 0u);
  EXPECT_FALSE(platform::threadToken().ok());
}

// A local account made for one test (the tests run as root) and stored as the service account;
// deleted again at the end.
class ServiceAccount {
 public:
  // The process id in the name keeps test runs at the same time apart, and an account left by an
  // earlier run with the same id is removed first. Google Test's ASSERT macros cannot be used in a
  // constructor, so a test has to check stored() before it relies on the account.
  ServiceAccount() : m_name("vgntf" + std::to_string(::getpid())) {
    remove();
    const auto added = vg::testing::runProgram(
        "/usr/sbin/useradd", {"-M", "-s", "/usr/sbin/nologin", m_name});
    EXPECT_EQ(added.exitCode, 0) << added.err;
    // chpasswd reads "name:password" lines from standard input, which keeps the password off the
    // command line.
    const auto password = vg::testing::runProgram("/usr/sbin/chpasswd", {},
                                                  {.input = m_name + ":" + kPassword + "\n"});
    EXPECT_EQ(password.exitCode, 0) << password.err;
    std::u16string account = platform::toUtf16(m_name);
    std::u16string secret = platform::toUtf16(kPassword);
    // Growing the strings to 260 fills them with zeros, so the call gets writable, terminated
    // buffers of that size.
    account.resize(260);
    secret.resize(260);
    m_stored = DUDU_SetSvcImpersonateUser(account.data(), secret.data()) == err::kSuccess;
  }
  ~ServiceAccount() { remove(); }
  bool stored() const { return m_stored; }

 private:
  static constexpr char kPassword[] = "Pr1nt-acc0unt!";
  // Looks the account up first, so it can be called when there is none, as the constructor does.
  void remove() {
    if (::getpwnam(m_name.c_str()) != nullptr) {
      (void)vg::testing::runProgram("/usr/sbin/userdel", {m_name});
    }
  }
  std::string m_name;
  bool m_stored = false;
};

TEST_F(PrinterChannelTest, AListOpenFailingAfterTheConnectionRevertsAndDisconnects) {
  // Has to exist before the open, which connects under it, and is deleted when the test body ends.
  ServiceAccount account;
  ASSERT_TRUE(account.stored());
  // Another computer's printer whose server cannot be reached: the connection is made under the
  // service account, then the open fails.
  auto config = printer("lists");
  setField(config.szDeviceName, u"\\\\127.0.0.1:1\\lists");
  ListPrintLayout layout{};
  ListPrintJob job = 0;
  EXPECT_EQ(NTF_OpenListPrinterNotify(&job, &config, &layout), err::kBadNetPath);
  EXPECT_EQ(job, 0u);
  EXPECT_FALSE(platform::threadToken().ok()) << "the thread still impersonates";
  // The cancel serves as a probe: 2250 means there was nothing to cancel, while success would mean
  // that the failed open had left its connection behind.
  EXPECT_EQ(NVN_CancelPrinterConnection("\\\\127.0.0.1:1\\lists"), 2250u)
      << "the connection was left";
  SummaryPrintLayout summary{};
  // The summary open has to undo its steps in the same way as the log list's.
  EXPECT_EQ(NTF_OpenListPrinterNotify4RS(&job, &config, &summary), err::kBadNetPath);
  EXPECT_FALSE(platform::threadToken().ok());
}

TEST_F(PrinterChannelTest, JobsUseTheConfiguredFontOrSystem) {
  // Drops a font that an earlier test or job may have left remembered. There is no second call
  // before the last check, so the "System" fallback must not be remembered: the setting written
  // afterwards has to be picked up.
  forgetPrinterFont();
  EXPECT_EQ(printerFont(), "System");
  std::ofstream(m_root.path() / "home" / "VGConfig.ini") << "[Printer]\nFont=Courier New\n";
  EXPECT_EQ(printerFont(), "Courier New");
}

}  // namespace
}  // namespace vg::notify::testing
