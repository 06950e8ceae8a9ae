// The numbered texts of the scan settings, scan now and profile views and dialogs.
#include "console/resources/scan_view_strings.h"

namespace vg::console {
namespace {

// Holds the scan-related texts as a compile-time array of number and English source text, and
// hands it out as a read-only span for lookup by number. QT_TRANSLATE_NOOP3 translates nothing
// here: it marks a text for lupdate, and the context "KXM", the English wording and the last
// argument together identify the translation. Rewording an entry therefore cuts it off from its
// existing translation. The last argument repeats the entry's number, so 3437 carries "3437".
// Placeholders such as [%s] in 3267 and 3471 stay in the stored text and are filled in after the
// lookup.
constexpr NumberedText kStrings[] = {
    {165, QT_TRANSLATE_NOOP3("KXM", "Please fill in the data completely.\n", "165")},
    {3267, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to create a new profile [%s].", "3267")},
    {3278, QT_TRANSLATE_NOOP3("KXM",
                              "Error: The profile is currently in use. Please select another "
                              "profile.",
                              "3278")},
    {3405, QT_TRANSLATE_NOOP3("KXM",
                              "Please select the target server(s) from the server tree before "
                              "proceeding.",
                              "3405")},
    {3437, QT_TRANSLATE_NOOP3("KXM", "Writing to the following file types will be denied:",
                              "3437")},
    {3438, QT_TRANSLATE_NOOP3("KXM", "Deny Write File Types", "3438")},
    {3471, QT_TRANSLATE_NOOP3("KXM",
                              "Error: Failed to set real-time configuration for the server [%s].",
                              "3471")},
    {3477, QT_TRANSLATE_NOOP3("KXM",
                              "Error: Cannot add a user who is already in the temporary user list.",
                              "3477")},
    {3478, QT_TRANSLATE_NOOP3("KXM", "Error: Cannot add a user who is in the restricted user list.",
                              "3478")},
    {3507, QT_TRANSLATE_NOOP3("KXM",
                              "Error: Failed to set exception pattern list.\nNotice that a pattern "
                              "file whose name starts with AM_, WM_, XM_, PE_, and JAVA_ can not "
                              "be temporarily excluded.",
                              "3507")},
    {3561, QT_TRANSLATE_NOOP3("KXM", "Warning. '\\' character is not supported!", "3561")},
    {3564, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to set a deny write extension list.", "3564")},
    {3565, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to add a deny write folder list.", "3565")},
    {3566, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to set the configuration for Real-time Scan.",
                              "3566")},
    {3567, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to add an exception folder.", "3567")},
    {3568, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to add an exception file.", "3568")},
    {3617, QT_TRANSLATE_NOOP3("KXM",
                              "You have chosen to scan selected files and compressed files. "
                              "Please click the \"Extension List\" button and select the "
                              "extensions of compressed file types you want to scan.",
                              "3617")},
    {3679, QT_TRANSLATE_NOOP3("KXM", "Too many extension items!", "3679")},
    {61228, QT_TRANSLATE_NOOP3("KXM",
                               ".\"\".BIN.COM.DOC.DOT.DRV.EXE.SYS.XLS.XLA.XLT.VBS.JS.HTML.HTM.CLA."
                               "CLASS.SCR.MDB.PPT.POT.DLL.OCX.OVL.ARJ.CAB.GZ.LZH.ZIP.RAR.Z.TAR."
                               "SHS.PIF.HLP.HTA.MPP.MPT.MSG.OFT.PPS.RTF.VSD.VST",
                               "61228")},
    {61607, QT_TRANSLATE_NOOP3("KXM", "Pause", "61607")},
    {61608, QT_TRANSLATE_NOOP3("KXM", "Continue", "61608")},
    {61628, QT_TRANSLATE_NOOP3("KXM", "Server Name,Virus Detections, Spyware Detections, Progress",
                               "61628")},
    {61812, QT_TRANSLATE_NOOP3("KXM",
                               "Unable to save settings. The extracted file size should be less "
                               "than 2048 MB. Check the settings and try again.",
                               "61812")},
};
// Breaks the build when the entries are out of number order, so a new text goes in at its place by
// number and not at the end: 3563, for example, belongs between 3561 and 3564. The check is given
// this table alone, so it does not compare the numbers with the constants in the header.
static_assert(sortedByNumber(kStrings));

}  // namespace

// The span refers to the array itself, which has static storage, so callers may keep it for the
// life of the program and have nothing to free.
std::span<const NumberedText> scanViewStrings() {
  // The conversion to a span takes the entry count from the array type, so adding or removing an
  // entry needs no change here.
  return kStrings;
}

}  // namespace vg::console
