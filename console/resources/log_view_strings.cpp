// The log viewer's numbered strings.
#include "console/resources/log_view_strings.h"

#include <QtGlobal>

namespace vg::console {
namespace {

// Holds the log viewer's texts as one constant table and hands it out as a span. Each entry pairs
// a number with its English source and the same number as text, which serves as the translation
// key in context "KXM". The table only supplies data: resString searches it through
// findNumberedText and translates the entry it finds. The texts of 3283 and 3284, also named in
// this table's header, are in the general string table, so a search of this span alone gives null
// for them.
constexpr NumberedText kStrings[] = {
    {114, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to export CSV file.", "114")},
    {3291, QT_TRANSLATE_NOOP3("KXM", "Vigilor Log Report", "3291")},
    {3293, QT_TRANSLATE_NOOP3("KXM", "Vigilor Statistics Report", "3293")},
    {3302, QT_TRANSLATE_NOOP3("KXM", "Please wait while computing the statistics...", "3302")},
    {3420, QT_TRANSLATE_NOOP3("KXM", "Are you sure to purge all the log entries?", "3420")},
    {3431, QT_TRANSLATE_NOOP3("KXM", "Do you want to purge the selected log(s)?", "3431")},
    {3514, QT_TRANSLATE_NOOP3("KXM", "All dates", "3514")},
    {3621, QT_TRANSLATE_NOOP3("KXM",
                              "Error: No printer found. Please check your printer setting and try "
                              "again.",
                              "3621")},
    {3677, QT_TRANSLATE_NOOP3("KXM",
                              "Notice: The log viewer shows each server's current log. When a "
                              "server's log grows too old or too large, the server keeps it as a "
                              "dated backup copy (VGLR<date and time>_D.dbf or _S.dbf in its "
                              "VglrLog folder) and starts a new log; the entries of those copies "
                              "are not shown here.",
                              "3677")},
    {3690, QT_TRANSLATE_NOOP3("KXM",
                              "Error: The details of %d log item(s) could not be read; they are "
                              "missing from the report.",
                              "3690")},
    {32784, QT_TRANSLATE_NOOP3("KXM",
                               "Server(s),Statistics period,Number of infected users,Number of "
                               "infected files,Top 10 viruses,Top 10 infected users,Number of "
                               "non-cleanable viruses,Number of non-cleanable infected files",
                               "32784")},
    {32785, QT_TRANSLATE_NOOP3("KXM", "Date,Time,Category,Username,Computer name,Type,Description",
                               "32785")},
    {57617, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to allocate memory.", "57617")},
    {61592, QT_TRANSLATE_NOOP3("KXM", "Arial", "61592")},
    {61629, QT_TRANSLATE_NOOP3("KXM",
                               "File Name, Security Risk Name, User Name, Action Result, Date, Time",
                               "61629")},
    {61635, QT_TRANSLATE_NOOP3("KXM", "Attribute Name,Value", "61635")},
    {61637, QT_TRANSLATE_NOOP3("KXM", "Server Name,Date,Time,Category,Event,User Name", "61637")},
};
// The lookup is a binary search, so an entry out of order could be missed at run time; here it
// stops the build instead. Equal neighbours would pass, since neither is less than the other, and
// the search would then return the first of them.
static_assert(sortedByNumber(kStrings));

}  // namespace

std::span<const NumberedText> logViewStrings() {
  // The span refers to the constant array and copies nothing. The array exists for the whole run
  // of the program, so the span and pointers to its entries stay valid after the call.
  return kStrings;
}

}  // namespace vg::console
