// The console's table printing and mail library (the notification kit's table forms, bound by
// ordinal), the printer helpers and the print calls of the log and statistics reports.
#pragma once

#include <string>
#include <vector>

#include "platform/core/types.h"

namespace vg::console {

// The switches of a table print (ordinals 560 to 600), in that order.
struct TablePrintOptions {
  DWORD wrap = 1;
  DWORD columnTitles = 1;
  DWORD landscape = 1;
  DWORD collate = 1;
  DWORD titleRule = 1;
};

struct TablePrint {
  std::string title;
  std::string font = "Arial";
  std::vector<std::string> names;
  std::vector<DWORD> widths;
  TablePrintOptions options;
  std::vector<std::vector<std::string>> lines;  // one text per column each
};

// Prints the table on `printer` with the calls 510, 520, 550, 530, 560-600, 630 per line, 620,
// 640: 0 when the job reached the printer; the library's or CUPS's code otherwise.
DWORD printTable(const std::string& printer, const TablePrint& table);

// Sends one mail through ordinal 6: 0 when the mail server took it.
DWORD sendMailText(const std::string& server, const std::string& subject, const std::string& sender,
                   const std::string& recipient, const std::string& body);

// True when the local print system has at least one destination (traced when not).
BOOL IsPrinterAvailable();
// The destinations and the default one (empty when none is set).
std::vector<std::string> printerNames();
std::string defaultPrinterName();

}  // namespace vg::console
