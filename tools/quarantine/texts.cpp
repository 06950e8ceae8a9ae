// The quarantine tool's string table.
#include "tools/quarantine/texts.h"

#include <map>

namespace vg::quarantine {

// Looks up the tool's wording by number and fills its "%s" places with run-time values. text()
// keeps the table in a function-local static, built on the first call and not changed afterwards,
// so callers get a reference to the stored string rather than a copy. fillText() takes its format
// by value, so a table entry can be passed in and stays intact for the next use. It handles only
// "%s": the "%d" places of the summary texts pass through unchanged.
const std::string& text(int id) {
  static const std::map<int, std::string> table = {
      {kTextAboutMenu, "&About Quarantine tool..."},
      {kTextSocketsFailed, "Windows sockets initialization failed."},
      {kTextNetworkTimeout,
       "Network timeout error. Press 'Yes' to try again, or 'No' to select another Information "
       "Server."},
      {kTextInvalidPassword, "Invalid password."},
      {kTextManagedByOther,
       "Error: Failed to login. The Information Server is managed by another console from "
       "server[%s]."},
      {kTextLocked,
       "Error: The information is locked by other update process. Please sign up to this "
       "Information Server later."},
      {kTextLogonFailed, "Error: Failed to log on to the Information Server."},
      {kTextConnectFailed, "Error: Failed to connect the new Information Server [%s]."},
      {kTextNoServer, "Error: Cannot find any source server."},
      {kTextListColumns, "Server name,Program version,Engine version,Pattern version"},
      {kTextNoMemory, "Error: Failed to allocate memory."},
      {kTextNoSource, "Please select the servers from the list to do quaratine."},
      {kTextNoTarget, "Please select quarantine server before performing quarantine!"},
      {kTextConfirm,
       "Are you sure you want to move the quarantined files of the following source servers?\n"
       "=====================================\n%s"},
      {kTextMoveFile, "Move file from \"%s\" to \"%s\""},
      {kTextNoTargetFolder,
       "Error: The target server has no quarantine folder. Set its quarantine folder before "
       "moving files to it."},
      {kTextPasswordTooLong, "The password is too long to be sent: use a shorter password."},
      {kTextApplicationTitle, "Quarantine Tool for Vigilor 5.8"},
      {kTextSummary, "Number of Quarantined files moved:\nSuccess:%d\nFail:%d"},
      {kTextSummarySourceKept, "\nCopied, source kept:%d"},
      {kTextMainTitle, "Quarantine for Vigilor 5.8"},
      {kTextAboutTitle, "About Quarantine"},
      {kTextAboutVersion, "Quarantine Version 1.0"},
      {kTextAskTitle, "Quaratine Tool"},
      {kTextAskQuestion, "Do you want to over write the file?"},
      {kTextRootNode, "Vigilor IS"},
  };
  // The function returns a reference, so the empty answer needs static storage too; a local string
  // would dangle.
  static const std::string none;
  const auto found = table.find(id);
  return found == table.end() ? none : found->second;
}

std::string fillText(std::string format, std::initializer_list<std::string> values) {
  std::size_t at = 0;
  for (const std::string& value : values) {
    at = format.find("%s", at);
    // Surplus values are dropped once no "%s" is left.
    if (at == std::string::npos) break;
    format.replace(at, 2, value);
    // Resuming after the inserted value keeps a "%s" inside it from being filled: "[%s][%s]" with
    // "a%s" and "b" moves from 1 to 4 and gives "[a%s][b]".
    at += value.size();
  }
  return format;
}

}  // namespace vg::quarantine
