// Printer names as the settings give them: "\\server\queue" or a bare queue name.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::nvnotify {

struct PrinterName {
  std::string server;  // empty: the local CUPS
  WORD port = 0;       // the server's port (631 unless given as "server:port")
  std::string queue;
};

inline constexpr WORD kDefaultIppPort = 631;

// Splits a printer name; a server that names this host (its computer name, "localhost",
// "127.0.0.1" or ".") becomes the local CUPS. 1801 for an empty queue or one with characters CUPS
// does not take in names ("/", "\", "#", blanks, control characters); 87 for a bad port.
Expected<PrinterName> parsePrinterName(std::string_view text, std::string_view thisHost);

}  // namespace vg::nvnotify
