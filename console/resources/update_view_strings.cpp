// The update views' numbered strings.
#include "console/resources/update_view_strings.h"

#include <QtGlobal>

namespace vg::console {
namespace {

// Holds the texts for downloading, deploying and rolling back updates as a compile-time array, and
// exposes it as a read-only span for lookup by number. Several entries are data for code more than
// messages: 3626 is a time pattern in strftime style, not a text with resFormat placeholders, and
// 32786 and 32787 are comma-separated lists of ten component names and three column headings. In
// such lists the position carries the meaning, so a translation must keep the order and the number
// of commas. In 3632 and 3635 the "%s" follows a line break, so the servers start on their own
// line.
constexpr NumberedText kStrings[] = {
    {333, QT_TRANSLATE_NOOP3("KXM", "Program Version:", "333")},
    {334, QT_TRANSLATE_NOOP3("KXM", "Engine Version:", "334")},
    {335, QT_TRANSLATE_NOOP3("KXM", "Pattern Version:", "335")},
    {336, QT_TRANSLATE_NOOP3("KXM", "Please select at least one target server before continuing.",
                             "336")},
    {337, QT_TRANSLATE_NOOP3("KXM", "Information Server", "337")},
    {3474, QT_TRANSLATE_NOOP3("KXM", "N/A", "3474")},
    {3590, QT_TRANSLATE_NOOP3("KXM",
                              "No update files saved in the Information Server.\nYou need to "
                              "download the newest program/engine/pattern files before deploying "
                              "them.",
                              "3590")},
    {3595, QT_TRANSLATE_NOOP3("KXM",
                              "Error: Failed to perform the deployment because some scanning jobs "
                              "are still running.\nClose all the scanning jobs and try again.",
                              "3595")},
    {3596, QT_TRANSLATE_NOOP3("KXM",
                              "Once you perform deployment, all the running tasks will be forced "
                              "to stop. \nDo you want to deploy now?",
                              "3596")},
    {3624, QT_TRANSLATE_NOOP3("KXM", "Download Option", "3624")},
    {3625, QT_TRANSLATE_NOOP3("KXM", "Error: No response from server. Download failed.", "3625")},
    {3626, QT_TRANSLATE_NOOP3("KXM", "%H:%M:%S", "3626")},
    {3627, QT_TRANSLATE_NOOP3("KXM", "%d bytes per second", "3627")},
    {3628, QT_TRANSLATE_NOOP3("KXM",
                              "Warning: Quitting a download might cause a deployment failure.\nDo "
                              "you really want to quit?",
                              "3628")},
    {3629, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to create socket.", "3629")},
    {3630, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to cancel the duplication process.", "3630")},
    {3631, QT_TRANSLATE_NOOP3("KXM",
                              "Download complete. You can deploy updates to Normal Server now.",
                              "3631")},
    {3632, QT_TRANSLATE_NOOP3("KXM", "Failed to update the following server(s):\n%s", "3632")},
    {3633, QT_TRANSLATE_NOOP3("KXM", "Updating Information Server...\nPlease wait...", "3633")},
    {3634, QT_TRANSLATE_NOOP3("KXM",
                              "Warning: No response from the target servers.\nThe update process "
                              "will be terminated . To know which servers have been updated "
                              "successfully, view the Vigilor logs. ",
                              "3634")},
    {3635, QT_TRANSLATE_NOOP3("KXM", "Failed to rollback the following server(s):\n%s", "3635")},
    {3642, QT_TRANSLATE_NOOP3(
               "KXM",
               "You are about to update program files on Normal Servers of your network. Your "
               "local Management Console is not going to be updated at this time. If the Console "
               "has not yet been upgraded to the latest version, you need to manually update the "
               "Console files later on. Otherwise, some new features will not be supported.\nDo "
               "the following:\n1. Copy the admin.zip file under the Vigilor home directory at "
               "the following server(s): %s, and paste it to the console directory in the machine "
               "where the Console is installed. \n2. Extract the ZIP file and replace the original "
               "files. \n3. Re-start the Management Console. \nTo view the program file version "
               "installed in your local server, click Help | About from the Vigilor main menu.\n",
               "3642")},
    {3648, QT_TRANSLATE_NOOP3("KXM", "&Rollback", "3648")},
    {32786, QT_TRANSLATE_NOOP3("KXM",
                               "Vigilor Program,Virus Pattern,Spyware Pattern,Virus Scan "
                               "Engine(32 bit),Virus Scan Engine(64 bit),Virus Cleanup "
                               "Template,Virus Cleanup Engine(32 bit),Virus Cleanup Engine(64 "
                               "bit),Anti-rootkit Driver(32 bit),Virus Scan Engine(NW)",
                               "32786")},
    {32787, QT_TRANSLATE_NOOP3("KXM", "Component,Version,Download Date", "32787")},
};
// Breaks the build when an entry is out of number order. Order goes by the numeric value and not
// by the digits as text: 3474 comes after 337, and 32786 comes after 3648. Sorting these lines
// alphabetically in an editor would put 32786 before 333 and fail here.
static_assert(sortedByNumber(kStrings));

}  // namespace

// Gives lookup code access to the table, which is otherwise private to this source file. The
// caller gets a view of constant entries and owns nothing.
std::span<const NumberedText> updateViewStrings() {
  // Pointer and length both come from the array, so the span always covers the full table, and
  // static storage keeps it valid after the return.
  return kStrings;
}

}  // namespace vg::console
