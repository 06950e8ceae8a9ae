// The task wizard's numbered strings.
#include "console/resources/task_wizard_strings.h"

#include <QtGlobal>

namespace vg::console {
namespace {

// Holds the texts used when creating and modifying tasks as a compile-time array, and exposes it
// as a read-only span for lookup by number. Its patterns follow two conventions: most use "%s" or
// "%d", while 61714 uses "%1" and "%2", the markers of QString::arg, which resFormat does not
// replace. An "&" as in "&Modify" marks the keyboard shortcut letter, so a translation should keep
// one. The limits 0 and 10000 in 3511 are plain words of the text and do not follow a limit
// changed in code.
constexpr NumberedText kStrings[] = {
    {3261, QT_TRANSLATE_NOOP3("KXM", "Modify Tasks", "3261")},
    {3262, QT_TRANSLATE_NOOP3("KXM", "&Modify", "3262")},
    {3264, QT_TRANSLATE_NOOP3("KXM", "Invalid task name.", "3264")},
    {3266, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to create a new task.", "3266")},
    {3270, QT_TRANSLATE_NOOP3("KXM", "The length of printer device name exceeded maximum length.",
                              "3270")},
    {3279, QT_TRANSLATE_NOOP3("KXM", "Wizard Guide", "3279")},
    {3280, QT_TRANSLATE_NOOP3("KXM", "Task Information", "3280")},
    {3281, QT_TRANSLATE_NOOP3("KXM", "Step %d: %s", "3281")},
    {3282, QT_TRANSLATE_NOOP3("KXM", "Step %d - %d: %s", "3282")},
    {3461, QT_TRANSLATE_NOOP3("KXM", "Error: The task name is in use. Please change.", "3461")},
    {3462, QT_TRANSLATE_NOOP3("KXM",
                              "Error: Failed to perform a scanning option right now. You need to "
                              "select at least one folder for the server [%s] before performing a "
                              "scanning job.",
                              "3462")},
    {3510, QT_TRANSLATE_NOOP3("KXM", "Please select at least one category before continuing.",
                              "3510")},
    {3511, QT_TRANSLATE_NOOP3("KXM", "Please enter an integer between 0 and 10000.", "3511")},
    {3594, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to create a task to the following servers:\n%s",
                              "3594")},
    {3643, QT_TRANSLATE_NOOP3("KXM", "Deploy", "3643")},
    {3645, QT_TRANSLATE_NOOP3("KXM", "Error: The task name is for default task. Please change.\n",
                              "3645")},
    {57640, QT_TRANSLATE_NOOP3("KXM", "Run statistics", "57640")},
    {57641, QT_TRANSLATE_NOOP3("KXM", "Print logs", "57641")},
    {57642, QT_TRANSLATE_NOOP3("KXM", "Export logs", "57642")},
    {57643, QT_TRANSLATE_NOOP3("KXM", "Purge logs", "57643")},
    {57644, QT_TRANSLATE_NOOP3("KXM", "&Add  #%d  task item", "57644")},
    {61245, QT_TRANSLATE_NOOP3("KXM", "Real-time Scan setting", "61245")},
    {61712, QT_TRANSLATE_NOOP3("KXM", "Please enter an integer.", "61712")},
    {61714, QT_TRANSLATE_NOOP3("KXM", "Please enter an integer between %1 and %2.", "61714")},
};

// Breaks the build when an entry is out of number order; a text numbered 3263, for example, has to
// stand between 3262 and 3264.
static_assert(sortedByNumber(kStrings));

}  // namespace

// Returns a view of the static array, not a copy, so it stays valid while the program runs and its
// length follows the table.
std::span<const NumberedText> taskWizardStrings() { return kStrings; }

}  // namespace vg::console
