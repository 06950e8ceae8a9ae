// The kit's print jobs: page layout, printer names, CUPS codes, and jobs printed by a private
// cupsd into files.
#include <gtest/gtest.h>

#include <cups/cups.h>

#include "platform/core/error.h"
#include "platform/nvnotify/nvnotify.h"
#include "platform/nvnotify/print_page.h"
#include "platform/nvnotify/print_status.h"
#include "platform/nvnotify/printer_name.h"
#include "testing/cups_server.h"
#include "testing/host_root.h"

namespace vg::nvnotify {
namespace {

// Checks printing from pure helpers up to real jobs. The PrintPage cases compare page layout,
// printer name parsing and the mapping of CUPS statuses with literal results. The KitPrintTest
// cases go through the job calls in order: open with columns, set options, add rows or text,
// print, close. They then compare the file that a private cupsd wrote for the queue.
TEST(PrintPage, ColumnsTitlesWrappingAndPages) {
  PrintLayout layout;
  layout.columns = {{5, "Date"}, {8, "Virus"}};
  layout.title = "Report";
  layout.columnTitles = true;
  layout.titleRule = true;
  const std::vector<std::vector<std::string>> rows = {
      {"01/01", "EICAR"}, {"02/01", "Long-virus-name"}, {"03/01"}, {"\xc3\xa9t\xc3\xa9", "x"}};
  // Columns are joined by one space and "Long-virus-name" is cut to its 8 columns. Widths count
  // characters, not bytes: "été" is 5 bytes but 3 characters, so it gets 2 spaces of padding and
  // the separator. A short row ends without trailing spaces.
  EXPECT_EQ(layOutPage(layout, rows),
            "Report\n\nDate  Virus\n----- --------\n01/01 EICAR\n02/01 Long-vir\n03/01\n"
            "\xc3\xa9t\xc3\xa9   x\n");

  layout.wrap = true;
  layout.pageRows = 2;
  layout.titleRule = false;
  layout.columnTitles = false;
  // Wrapped text continues under its own column, 5 + 1 = 6 spaces in. The page limit of 2 counts
  // rows, not printed lines, so the first page holds three lines. A form feed starts the next page
  // and the title is repeated.
  EXPECT_EQ(layOutPage(layout, rows), "Report\n\n01/01 EICAR\n02/01 Long-vir\n      us-name\n"
                                      "\fReport\n\n03/01\n\xc3\xa9t\xc3\xa9   x\n");

  PrintLayout text;
  text.columns = {{10, ""}};
  text.lineWidth = 4;
  // The line width of 4 cuts "abcdefgh" although the column allows 10. CRLF, CR and LF each end
  // one row, and the last LF adds no empty row.
  EXPECT_EQ(layOutPage(text, textRows("abcdefgh\r\nij\rk\n")), "abcd\nij\nk\n");
}

TEST(PrintPage, PrinterNames) {
  struct Case {
    const char* text;
    DWORD code;
    const char* server;
    WORD port;
    const char* queue;
  };
  // An empty server with port 0 stands for the local server. The host's own name and localhost, in
  // either case of letters, reduce to it unless a port is given. Another server without a port
  // gets 631, the IPP port. A bad port has a different code from a badly formed name.
  const Case cases[] = {
      {"alerts", 0, "", 0, "alerts"},
      {"\\\\PRINTSRV\\hp4", 0, "PRINTSRV", 631, "hp4"},
      {"\\\\printsrv:6310\\hp4", 0, "printsrv", 6310, "hp4"},
      {"\\\\scanhost\\hp4", 0, "", 0, "hp4"},
      {"\\\\LOCALHOST\\hp4", 0, "", 0, "hp4"},
      {"\\\\localhost:6310\\hp4", 0, "localhost", 6310, "hp4"},
      {"\\\\srv\\a\\b", kInvalidPrinterName, "", 0, ""},
      {"\\\\srv", kInvalidPrinterName, "", 0, ""},
      {"two words", kInvalidPrinterName, "", 0, ""},
      {"", kInvalidPrinterName, "", 0, ""},
      {"\\\\srv:0\\q", err::kInvalidParameter, "", 0, ""},
  };
  for (const auto& c : cases) {
    auto name = parsePrinterName(c.text, "SCANHOST");
    if (c.code != 0) {
      EXPECT_EQ(name.code(), c.code) << c.text;
      // A refused name holds no value, so the field checks below must not run for it.
      continue;
    }
    ASSERT_TRUE(name.ok()) << c.text;
    EXPECT_EQ(name->server, c.server) << c.text;
    EXPECT_EQ(name->port, c.port) << c.text;
    EXPECT_EQ(name->queue, c.queue) << c.text;
  }
}

TEST(PrintPage, CupsStatusesMapToOneCodeEach) {
  EXPECT_EQ(printCodeOfIpp(IPP_STATUS_OK), err::kSuccess);
  EXPECT_EQ(printCodeOfIpp(IPP_STATUS_ERROR_NOT_FOUND), kInvalidPrinterName);
  EXPECT_EQ(printCodeOfIpp(IPP_STATUS_ERROR_FORBIDDEN), err::kAccessDenied);
  EXPECT_EQ(printCodeOfIpp(IPP_STATUS_ERROR_NOT_AUTHORIZED), err::kAccessDenied);
  EXPECT_EQ(printCodeOfIpp(IPP_STATUS_ERROR_SERVICE_UNAVAILABLE), err::kBadNetPath);
  EXPECT_EQ(printCodeOfIpp(IPP_STATUS_ERROR_INTERNAL), err::kUnexpectedNetworkError);
}

class KitPrintTest : public ::testing::Test {
 protected:
  vg::testing::TempHostRoot m_root;
  // Built after m_root, since the server's directory lies below that path.
  vg::testing::CupsServer m_cups{m_root.path() / "cups", {"alerts", "lists"}, true};
};

TEST_F(KitPrintTest, AJobReachesTheQueueLaidOutInItsColumns) {
  ASSERT_TRUE(m_cups.started());
  // "lists" names no server, so the job goes to the local one, which has to be the private cupsd
  // before the job is opened.
  m_cups.useAsLocalServer();
  const PrintColumn columns[] = {{6, "When"}, {10, "Virus"}};
  PrintJobHandle job = 0;
  ASSERT_EQ(NVN_OpenPrintJob("lists", &job, 2, columns), err::kSuccess);
  EXPECT_EQ(NVN_SetPrintTitle(job, "Virus log"), err::kSuccess);
  EXPECT_EQ(NVN_SetPrintFont(job, "System", -10), err::kSuccess);
  EXPECT_EQ(NVN_SetPrintColumnTitles(job, 1), err::kSuccess);
  EXPECT_EQ(NVN_SetPrintTitleRule(job, 1), err::kSuccess);
  EXPECT_EQ(NVN_SetPrintExtraCopies(job, 1), err::kSuccess);
  const char* row1[] = {"10:00", "EICAR-Test"};
  const char* row2[] = {"11:00"};
  EXPECT_EQ(NVN_AddPrintRow(job, 2, row1), err::kSuccess);
  EXPECT_EQ(NVN_AddPrintRow(job, 1, row2), err::kSuccess);
  const char* tooMany[] = {"a", "b", "c"};
  // Three texts for two columns are refused, and the expected output below shows that the job
  // stays usable and that nothing of this row is printed. A row with fewer texts, like row2, is
  // accepted.
  EXPECT_EQ(NVN_AddPrintRow(job, 3, tooMany), err::kInvalidParameter);
  ASSERT_EQ(NVN_PrintJob(job), err::kSuccess);
  EXPECT_EQ(NVN_ClosePrintJob(job), err::kSuccess);
  // Closing ends the handle: a second close and a later add both report it as invalid.
  EXPECT_EQ(NVN_ClosePrintJob(job), err::kInvalidHandle);
  EXPECT_EQ(NVN_AddPrintText(job, "x"), err::kInvalidHandle);

  const std::string expected =
      "Virus log\n\nWhen   Virus\n------ ----------\n10:00  EICAR-Test\n11:00\n";
  // Waits for a text of the last row, so that the comparison sees the complete page.
  EXPECT_EQ(m_cups.waitForOutput("lists", "11:00"), expected);

  // A queue the server does not have.
  EXPECT_EQ(NVN_OpenPrintJob("absent", &job, 2, columns), kInvalidPrinterName);

  char names[64];
  DWORD needed = 0;
  ASSERT_EQ(NVN_EnumPrinters(0, names, sizeof names, &needed), err::kSuccess);
  // Each name ends with a NUL and one more NUL closes the list: 7 + 6 + 1 = 14 bytes.
  EXPECT_EQ(std::string(names, needed), std::string("alerts\0lists\0\0", 14));
  EXPECT_EQ(NVN_EnumPrinters(0, names, 4, &needed), err::kInsufficientBuffer);
  // The needed size is reported even when the buffer is too small, so a caller can allocate it and
  // call again.
  EXPECT_EQ(needed, 14u);
}

TEST_F(KitPrintTest, AnotherServersQueueGoesThroughItsConnection) {
  ASSERT_TRUE(m_cups.started());
  // The server and port are part of the name, so this test does not need useAsLocalServer.
  const std::string printer = "\\\\localhost:" + std::to_string(m_cups.tcpPort()) + "\\alerts";
  EXPECT_EQ(NVN_AddPrinterConnection(printer.c_str(), "printer-user", "secret"), err::kSuccess);
  // The same server and user with another password conflicts with the connection already held.
  EXPECT_EQ(NVN_AddPrinterConnection(printer.c_str(), "printer-user", "other"),
            err::kSessionCredentialConflict);
  // A connection belongs to a server, and a plain queue name gives none.
  EXPECT_EQ(NVN_AddPrinterConnection("alerts", "u", "p"), err::kInvalidParameter);
  const PrintColumn columns[] = {{100, ""}};
  PrintJobHandle job = 0;
  ASSERT_EQ(NVN_OpenPrintJob(printer.c_str(), &job, 1, columns), err::kSuccess);
  EXPECT_EQ(NVN_AddPrintText(job, "Remote alert"), err::kSuccess);
  EXPECT_EQ(NVN_PrintJob(job), err::kSuccess);
  EXPECT_EQ(NVN_ClosePrintJob(job), err::kSuccess);
  EXPECT_EQ(m_cups.waitForOutput("alerts", "Remote alert"), "Remote alert\n");
  EXPECT_EQ(NVN_CancelPrinterConnection(printer.c_str()), err::kSuccess);
  // The first cancel removed the connection, so the second finds nothing to cancel.
  EXPECT_EQ(NVN_CancelPrinterConnection(printer.c_str()), 2250u);

  // A server that does not answer.
  const std::string silent =
      "\\\\127.0.0.1:" + std::to_string(vg::testing::freeTcpPort()) + "\\alerts";
  // Nothing listens on the free port; the failure already shows at opening, before a row is added.
  EXPECT_EQ(NVN_OpenPrintJob(silent.c_str(), &job, 1, columns), err::kBadNetPath);
}

}  // namespace
}  // namespace vg::nvnotify
