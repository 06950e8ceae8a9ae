// The system message table: Win32 and Winsock numbers with their texts.
#include "console/messages/system_messages.h"

#include "console/resources/numbered_texts.h"

namespace vg::console {
namespace {

// Sorted by number.
constexpr NumberedText kMessages[] = {
    {1, QT_TRANSLATE_NOOP3("SystemMessages", "Incorrect function.", "1")},
    {2, QT_TRANSLATE_NOOP3("SystemMessages", "The system cannot find the file specified.", "2")},
    {3, QT_TRANSLATE_NOOP3("SystemMessages", "The system cannot find the path specified.", "3")},
    {5, QT_TRANSLATE_NOOP3("SystemMessages", "Access is denied.", "5")},
    {6, QT_TRANSLATE_NOOP3("SystemMessages", "The handle is invalid.", "6")},
    {8, QT_TRANSLATE_NOOP3("SystemMessages", "Not enough memory is available.", "8")},
    {32, QT_TRANSLATE_NOOP3("SystemMessages", "The file is being used by another process.", "32")},
    {53, QT_TRANSLATE_NOOP3("SystemMessages", "The network path was not found.", "53")},
    {64, QT_TRANSLATE_NOOP3("SystemMessages", "The network name is no longer available.", "64")},
    {67, QT_TRANSLATE_NOOP3("SystemMessages", "The network name cannot be found.", "67")},
    {86, QT_TRANSLATE_NOOP3("SystemMessages", "The network password is not correct.", "86")},
    {87, QT_TRANSLATE_NOOP3("SystemMessages", "The parameter is incorrect.", "87")},
    {112, QT_TRANSLATE_NOOP3("SystemMessages", "There is not enough space on the disk.", "112")},
    {1326, QT_TRANSLATE_NOOP3("SystemMessages", "The user name or password is incorrect.", "1326")},
    {1722, QT_TRANSLATE_NOOP3("SystemMessages", "The RPC server is unavailable.", "1722")},
    {1726, QT_TRANSLATE_NOOP3("SystemMessages", "The remote procedure call failed.", "1726")},
    {10053,
     QT_TRANSLATE_NOOP3("SystemMessages",
                        "The connection was ended by the software of this computer.", "10053")},
    {10054, QT_TRANSLATE_NOOP3("SystemMessages", "The connection was closed by the remote host.",
                               "10054")},
    {10060, QT_TRANSLATE_NOOP3("SystemMessages",
                               "The connection attempt failed because the other side did not "
                               "answer in time.",
                               "10060")},
    {10061, QT_TRANSLATE_NOOP3("SystemMessages",
                               "No connection could be made because the target computer refused "
                               "it.",
                               "10061")},
    {10065, QT_TRANSLATE_NOOP3("SystemMessages", "The host cannot be reached.", "10065")},
};

// A row added out of number order stops the build here. Put a new row at its number's place, not
// at the end.
static_assert(sortedByNumber(kMessages));

}  // namespace

// Reduces a Win32 facility result to its plain number, then looks that number up in the table.
// Codes without a row give nothing, and the callers in the error texts then show the number
// instead.
std::optional<QString> systemMessageText(DWORD code) {
  // A result of the Win32 facility (0x8007xxxx, such as 0x80070005 from a remote installation)
  // has the text of its Win32 number, as the system's message lookup gives it.
  constexpr DWORD kWin32Facility = 0x80070000u;
  // 0x80070005 becomes 5, "Access is denied.", and 0x8007274C becomes 10060. 0x80004005 has
  // another upper half, so it is looked up whole and finds no row. The reduction happens only
  // here: LookupCodeMessage knows 1722 but not 0x800706BA, so that form gets its text from this
  // table.
  if ((code & 0xFFFF0000u) == kWin32Facility) code &= 0xFFFFu;
  const NumberedText* entry = findNumberedText(kMessages, code);
  // Gaps in the table are normal: 4 has no row, and neither has 0, which is what 0x80070000 is
  // reduced to.
  if (!entry) return std::nullopt;
  // The context has to be the one the rows are marked with, because Qt finds a translation by
  // context and source text; with another name the English text would appear.
  return translatedText("SystemMessages", *entry);
}

}  // namespace vg::console
