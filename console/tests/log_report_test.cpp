// Printing, exporting and mailing the log viewer's reports through the notification kit, with a
// private cupsd, aiosmtpd and the fake information server's logs.
#include <fstream>
#include <sstream>

#include "console/tasks/log_report.h"
#include "console/tasks/log_rows.h"
#include "console/tasks/table_print.h"
#include "console/testing/fake_log_servers.h"
#include "console/tests/scan_test_support.h"
#include "protocol/is_commands.h"
#include "testing/cups_server.h"
#include "testing/run_program.h"
#include "testing/smtp_sink.h"

#include <gtest/gtest.h>

namespace vg::console {
namespace {

using namespace protocol;

// Each test gets three events on two fake servers, with the console connected. The rows are copied
// straight from the fake servers' snapshots, so exporting, printing and mailing run without a log
// view; m_servers holds the two servers the rows belong to.
class LogReportTest : public testing::ScanViewFixture {
 protected:
  void SetUp() override {
    ScanViewFixture::SetUp();
    m_logs = std::make_unique<testing::FakeLogServers>(*m_fake);
    connect();
    // This event carries double quotes, a comma and a CR LF pair, the characters a CSV field has
    // to survive. The tests look for this text in the exported file and on the printed page.
    m_logs->addEvent("ALPHA", 1000, 7, kLogCategorySystem, 300, "O\"Brien, Pat", "System",
                     "Pattern \"2.1\", loaded\r\nfrom the share");
    m_logs->addEvent("ALPHA", 1001, 8, kLogCategorySystem, 100, "root", "System", "second");
    m_logs->addEvent("BETA", 1002, 9, kLogCategorySystem, 200, "bob", "Update", "third");
    for (const char* server : {"ALPHA", "BETA"})
      for (const auto& event : m_logs->snapshot(server).events) m_rows.push_back(event.detail.event);
    m_servers = {{testing::serverRecord("ALPHA"), 0}, {testing::serverRecord("BETA"), 0}};
  }
  void TearDown() override {
    // The log data outlives the base tear-down, so the order is not the mirror of SetUp: swapping
    // these lines would take the data away while the base fixture is still shutting down.
    ScanViewFixture::TearDown();
    m_logs.reset();
  }
  std::vector<std::string> columns() const {
    // The order matters: the CSV checks address these by index, 3 for the user, 4 for the computer
    // and 6 for the description.
    return {"Date", "Time", "Category", "Username", "Computer name", "Type", "Description"};
  }

  std::unique_ptr<testing::FakeLogServers> m_logs;
  std::vector<LogEventRecord> m_rows;
  std::vector<ServerTimeZoneRecord> m_servers;
};

TEST_F(LogReportTest, ExportWritesEveryRowAndCountsTheRowsItCouldNotRead) {
  const std::filesystem::path file = m_root.path() / "ADMIN.CSV";
  LogReportOutcome outcome = exportLogRows(file, m_rows, m_servers, columns());
  EXPECT_TRUE(outcome.complete());
  EXPECT_EQ(outcome.written, 3);
  // Python's csv module serves as an independent reader. Opening with newline='' leaves line
  // endings to that module, so a stray break inside a field would show as it was written.
  const auto read = vg::testing::runPython(
      "import csv,sys\n"
      "rows=list(csv.reader(open(sys.argv[1],newline='',encoding='utf-8')))\n"
      "print(len(rows)); print(rows[0][6]); print(rows[1][3]); print(rows[1][4]); print(rows[1][6])\n",
      {file.string()});
  ASSERT_EQ(read.exitCode, 0) << read.err;
  // Four lines are the header plus three rows. The CR and the LF each become one space, hence the
  // two spaces after "loaded".
  EXPECT_EQ(read.out,
            "4\nDescription\nO\"Brien, Pat\nALPHA\nPattern \"2.1\", loaded  from the share\n");
  // csvkit reads the same rows.
  const auto kit = vg::testing::runProgram("csvcut", {"-c", "Username", file.string()});
  ASSERT_EQ(kit.exitCode, 0) << kit.err;
  // csvcut quotes this field again because of its comma and doubles the inner quote, so the match
  // covers both.
  EXPECT_NE(kit.out.find("\"O\"\"Brien, Pat\""), std::string::npos) << kit.out;

  // One server cannot give its details: its row is missing, counted, and the export fails.
  m_logs->setFault("BETA", CMD_GET_DETAIL_EVENT_LOG, 1722);
  outcome = exportLogRows(file, m_rows, m_servers, columns());
  EXPECT_FALSE(outcome.complete());
  EXPECT_EQ(outcome.written, 2);
  EXPECT_EQ(outcome.skipped, 1);

  // A file that cannot be made.
  outcome = exportLogRows(m_root.path() / "absent" / "x.csv", m_rows, m_servers, columns());
  EXPECT_NE(outcome.error, 0u);
}

TEST_F(LogReportTest, APrintedLogReachesTheQueueAndAgreesWithTheSpooler) {
  vg::testing::CupsServer cups(m_root.path() / "cups", {"logs", "spare"});
  ASSERT_TRUE(cups.started());
  // This must come before the command-line tools and the print functions, which would otherwise
  // look at another spooler.
  cups.useAsLocalServer();

  // The destinations and the default one, as the spooler's own tools see them.
  const auto listed = vg::testing::runProgram("lpstat", {"-e"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(listed.out, "logs\nspare\n");
  EXPECT_EQ(printerNames(), (std::vector<std::string>{"logs", "spare"}));
  EXPECT_TRUE(IsPrinterAvailable());
  ASSERT_EQ(vg::testing::runProgram("lpadmin", {"-d", "spare"}).exitCode, 0);
  EXPECT_EQ(defaultPrinterName(), "spare");

  // BETA's only row loses its detail, so one print job covers both a printed and a skipped row. A
  // skipped row leaves outcome.error at 0.
  m_logs->setFault("BETA", CMD_GET_DETAIL_EVENT_LOG, 1722);
  const LogReportOutcome outcome =
      printLogRows("logs", "Vigilor Log Report", m_rows, m_servers, columns());
  EXPECT_EQ(outcome.error, 0u);
  EXPECT_EQ(outcome.written, 2);
  EXPECT_EQ(outcome.skipped, 1);
  // The job passes through the spooler in its own time, so the test waits until the expected text
  // has come out of the queue.
  const std::string page = cups.waitForOutput("logs", "second");
  // rfind with position 0 matches only at the very start, so the title has to be the first line.
  EXPECT_EQ(page.rfind("Vigilor Log Report\n", 0), 0u) << page;
  EXPECT_NE(page.find("Computer name"), std::string::npos) << page;
  EXPECT_NE(page.find("Pattern \"2.1\", loaded  from"), std::string::npos) << page;
  EXPECT_EQ(page.find("third"), std::string::npos) << page;
  // Keep the page for review beside the screenshots.
  std::filesystem::create_directories(testing::buildFolder() / "screenshots");
  std::ofstream(testing::buildFolder() / "screenshots" / "log-report.txt") << page;
}

TEST_F(LogReportTest, NoPrinterMeansNoPrinterAvailable) {
  vg::testing::CupsServer cups(m_root.path() / "cups", {});
  ASSERT_TRUE(cups.started());
  cups.useAsLocalServer();
  EXPECT_FALSE(IsPrinterAvailable());
  EXPECT_EQ(defaultPrinterName(), "");
}

TEST_F(LogReportTest, MailGoesOutThroughTheTableLibrary) {
  vg::testing::SmtpSink sink(m_root.path() / "mail");
  ASSERT_TRUE(sink.started());
  EXPECT_EQ(sendMailText(sink.address(), "Send Feature Request", "admin@example.org",
                         "product@example.org", "More reports, please."),
            0u);
  // Waiting first guarantees that the list is not empty when front() is taken.
  ASSERT_TRUE(sink.waitForMails(1));
  const auto mail = sink.mails().front();
  EXPECT_EQ(mail.subject, "Send Feature Request");
  EXPECT_EQ(mail.envelopeTo, "product@example.org");
  EXPECT_EQ(mail.body.rfind("More reports, please.", 0), 0u);
  // With no mail server expected on port 1, the failed connection has to come back as a non-zero
  // result.
  EXPECT_NE(sendMailText("127.0.0.1:1", "s", "a@b", "c@d", "x"), 0u);
}

}  // namespace
}  // namespace vg::console
