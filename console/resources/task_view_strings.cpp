// The task views' numbered strings.
#include "console/resources/task_view_strings.h"

#include <QtGlobal>

namespace vg::console {
namespace {

// Holds the texts for showing, scheduling, stopping and deleting tasks as a compile-time array,
// and exposes it as a read-only span for lookup by number. The English wording is also part of the
// translation key, together with "KXM" and the number given as a string, so an edited text needs
// its translation redone. Some entries are patterns: 3268 and 3581 take two values, first the task
// and then the text after the line break, and translations must keep that order because arguments
// are filled in from left to right. Others, such as 3512 and 61636, pack several column headings
// into one comma-separated text.
constexpr NumberedText kStrings[] = {
    {330, QT_TRANSLATE_NOOP3("KXM", "View Task Information", "330")},
    {3268, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to perform a task [%s]:\n%s", "3268")},
    {3269, QT_TRANSLATE_NOOP3("KXM",
                              "Warning: An error occurred while deleting the task [%s]. Vigilor "
                              "will only remove the task from the task list viewing from the "
                              "console; the task is still saved in the server\nDo you still want "
                              "to remove this task anyway?",
                              "3269")},
    {3271, QT_TRANSLATE_NOOP3("KXM", "Scheduled setting", "3271")},
    {3286, QT_TRANSLATE_NOOP3("KXM", "Pending", "3286")},
    {3287, QT_TRANSLATE_NOOP3("KXM", "Running", "3287")},
    {3290, QT_TRANSLATE_NOOP3("KXM", "Do you really want to delete the task [%s]?", "3290")},
    {3294, QT_TRANSLATE_NOOP3("KXM",
                              "Vigilor has detected a virus in this file. It is identified to be "
                              "a harmful virus. Click the right button on your mouse to take "
                              "action against this file.\r\n",
                              "3294")},
    {3303, QT_TRANSLATE_NOOP3("KXM",
                              "The scan server sends this message through the mail server you "
                              "name. A cleaned file can be attached only when the file was "
                              "cleaned and still exists.",
                              "3303")},
    {3310, QT_TRANSLATE_NOOP3(
               "KXM",
               "When the submitted file is received by the Specimen Desk, it will be scanned "
               "and/or analyzed. If the file is infected and can be cleaned, you will receive a "
               "cleaned copy of the file via return email. If it cannot be cleaned, the Specimen "
               "Desk will attempt to repair it within 24 hours and provide a new virus pattern "
               "patch file to you. (The pattern file is provided only if you have requested.)  "
               "You will also receive information about the virus and the status of how Specimen "
               "Desk's attempts to repair the file.",
               "3310")},
    {3326, QT_TRANSLATE_NOOP3("KXM",
                              "This file may be infected with other viruses. Do you still want to "
                              "restore it to its original location?",
                              "3326")},
    {3342, QT_TRANSLATE_NOOP3("KXM", "specimen-desk@example.invalid", "3342")},
    {3512, QT_TRANSLATE_NOOP3("KXM", "Target Server,Current Status,Last Perform Time,Next Schedule",
                              "3512")},
    {3518, QT_TRANSLATE_NOOP3("KXM",
                              "You can not modify the task contents because at least one of the "
                              "target server(%s) is not available.",
                              "3518")},
    {3557, QT_TRANSLATE_NOOP3("KXM", "Warning. You cannot delete a task when it is running.",
                              "3557")},
    {3581, QT_TRANSLATE_NOOP3("KXM",
                              "Error: Failed to stop the operating task [%s] running on the "
                              "following server(s):\n%s",
                              "3581")},
    {3607, QT_TRANSLATE_NOOP3("KXM", "Do you really want to stop task [%s]?", "3607")},
    {3655, QT_TRANSLATE_NOOP3("KXM", "Hourly", "3655")},
    {3656, QT_TRANSLATE_NOOP3("KXM", "%d minute(s) past every hour", "3656")},
    {57619, QT_TRANSLATE_NOOP3("KXM", "---", "57619")},
    {61636, QT_TRANSLATE_NOOP3("KXM",
                               "Task Name,Task Owner,Task Contents,Target Server(s),Current "
                               "Status,Last Perform Time,Next Schedule",
                               "61636")},
    {61644, QT_TRANSLATE_NOOP3("KXM", "Enable", "61644")},
    {61671, QT_TRANSLATE_NOOP3("KXM", "Scheduled Jobs", "61671")},
    {61672, QT_TRANSLATE_NOOP3("KXM", "Frequency", "61672")},
    {61673, QT_TRANSLATE_NOOP3("KXM", "Daily", "61673")},
    {61674, QT_TRANSLATE_NOOP3("KXM", "Weekly", "61674")},
    {61675, QT_TRANSLATE_NOOP3("KXM", "Week day", "61675")},
    {61676, QT_TRANSLATE_NOOP3("KXM", "Monthly", "61676")},
    {61677, QT_TRANSLATE_NOOP3("KXM", "Month day", "61677")},
    {61678, QT_TRANSLATE_NOOP3("KXM", "Time", "61678")},
    {61688, QT_TRANSLATE_NOOP3("KXM", "Sunday", "61688")},
    {61689, QT_TRANSLATE_NOOP3("KXM", "Monday", "61689")},
    {61690, QT_TRANSLATE_NOOP3("KXM", "Tuesday", "61690")},
    {61691, QT_TRANSLATE_NOOP3("KXM", "Wednesday", "61691")},
    {61692, QT_TRANSLATE_NOOP3("KXM", "Thursday", "61692")},
    {61693, QT_TRANSLATE_NOOP3("KXM", "Friday", "61693")},
    {61694, QT_TRANSLATE_NOOP3("KXM", "Saturday", "61694")},
    {61695, QT_TRANSLATE_NOOP3("KXM", "Scan all local drives", "61695")},
    {61700, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to add the server [%s] to the task.", "61700")},
    {61701, QT_TRANSLATE_NOOP3("KXM",
                               "Error: Failed to remove task setting from the server [%s].\nDo "
                               "you still want to remove the server from the task?",
                               "61701")},
    {61702, QT_TRANSLATE_NOOP3("KXM",
                               "Error: Failed to correctly set task contents to a new server [%s].",
                               "61702")},
};
// Breaks the build when an entry is out of number order. The numbers have gaps, so the place of a
// new text follows from its number: 61680 would go after "Time" (61678) and before "Sunday"
// (61688). The weekday names fill 61688 to 61694 without a gap and 61695 is already taken, so that
// run cannot be moved or extended without renumbering its neighbour.
static_assert(sortedByNumber(kStrings));

}  // namespace

// Hands out the table without copying it. The array is local to this source file, which is why
// other tables can also be called kStrings, and this function is the way to reach it from
// elsewhere. The entries are constant, so callers can read them but not change them.
std::span<const NumberedText> taskViewStrings() {
  // The span covers the whole array, with its length taken from the array type. The array has
  // static storage, so the returned view does not dangle.
  return kStrings;
}

}  // namespace vg::console
