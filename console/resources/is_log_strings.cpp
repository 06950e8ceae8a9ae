// The information server's log viewer's and the upgrade dialog's numbered strings.
#include "console/resources/is_log_strings.h"

#include <QtGlobal>

namespace vg::console {
namespace {

// Holds a fixed table of numbered texts and hands it out as a read-only view. The rows are only
// marked for translation in the "KXM" context, so the table itself keeps the English source texts.
// Some rows need more work from their user: 3480 packs seven names into one comma-separated
// string, and 3614 has a "%s" to be filled in.
constexpr NumberedText kStrings[] = {
    {3434, QT_TRANSLATE_NOOP3("KXM", "Remote Upgrade Progress", "3434")},
    {3480, QT_TRANSLATE_NOOP3("KXM", "Date,Time,Console,Source Server,Target Server,Action,Result",
                              "3480")},
    {3491, QT_TRANSLATE_NOOP3("KXM", "View Information Server Log", "3491")},
    {3509, QT_TRANSLATE_NOOP3("KXM",
                              "Please make sure the older version console program running on "
                              "target server(s) is closed. Otherwise, the upgrade process will "
                              "fail.",
                              "3509")},
    {3593, QT_TRANSLATE_NOOP3("KXM",
                              "Upgrade failed. While upgrading multiple Normal Servers, make sure "
                              "the server that functions as Information Server is not selected. "
                              "Vigilor can only upgrade the Information Server when all its Normal "
                              "Servers have been upgraded. If you want to upgrade only some of its "
                              "Normal Servers, exclude the Information Server from the right pane.",
                              "3593")},
    {3599, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to upgrade Vigilor.", "3599")},
    {3614, QT_TRANSLATE_NOOP3("KXM",
                              "Because at least one of Vigilor servers installed with previous "
                              "version cannot be upgraded, Vigilor will not upgrade its "
                              "Information Server [%s]. This is to preserve the management "
                              "ability over the previous version.",
                              "3614")},
};

// Checked at build time: each new row must go in at its number's place.
static_assert(sortedByNumber(kStrings));

}  // namespace

// The view points at static storage, so it stays valid for the whole run and nobody has to free
// it.
std::span<const NumberedText> isLogStrings() { return kStrings; }

}  // namespace vg::console
