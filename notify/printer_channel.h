// The printer channel and list printing: the connection to a network printer, the font of the
// jobs, the alert's page.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/types.h"

namespace vg::notify {

// Limits of printer names handed to the kit, in bytes.
inline constexpr std::size_t kPrinterNameBytes = 127;
inline constexpr std::size_t kSummaryPrinterNameBytes = 63;
inline constexpr std::size_t kPrintAlertTextBytes = 255;
inline constexpr char kDefaultPrinterFont[] = "System";
inline constexpr INT kPrinterFontSize = -10;

// ReadPrinterFont: "Font" of section "Printer" in the home folder's VGConfig.ini (at most 259
// characters), kept once read when not empty; "System" while there is none.
std::string printerFont();
// Forgets the kept font (a new process's state).
void forgetPrinterFont();

// ConnectPrinter: for a printer on another computer ("\\server\printer"), impersonates the service
// account on the calling thread and connects to the printer's server as `account` with the
// deciphered password (an existing connection with other credentials counts as success). 0 with
// nothing done for a printer of this computer. The caller disconnects after every print, also
// when this failed.
DWORD connectPrinter(const std::string& printer, std::u16string_view account,
                     std::u16string_view cryptPassword);
// DisconnectPrinter: cancels the connection (2250 when there was none) and reverts the calling
// thread to the process's own account.
DWORD disconnectPrinter(const std::string& printer);

}  // namespace vg::notify
