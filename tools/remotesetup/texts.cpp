// The tool's string table.
#include "tools/remotesetup/texts.h"

#include <map>

#include "platform/core/error.h"

namespace vg::remotesetup {

// Looks up messages by number in one fixed table and turns a request's result code into a suffix
// built from the same table. Texts holding %s are returned as they stand, so filling in the server
// name or list is left to the caller. The returned references point at static strings and stay
// valid after the call.
const std::string& text(int id) {
  // Built once, on the first call, even if several threads arrive together; being const, it is
  // only read afterwards.
  static const std::map<int, std::string> table = {
      {kTextSocketsFailed, "Windows sockets initialization failed."},
      {kTextFillBlanks, "Fill in all the blank fields before proceeding."},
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
      {kTextNoSource, "Error: Cannot find any source server."},
      {kTextSourceColumns, "Server name,Program version,Engine version,Pattern version"},
      {kTextNoMemory, "Error: Failed to allocate memory."},
      {kTextNoTarget, "Please select the target server from the network tree."},
      {kTextSelectSource, "Please select source server before performing remote installation!"},
      {kTextInstalled,
       "Successfully install the following server(s):\r\n=====================================\r\n"
       "%s\r\n\r\n"},
      {kTextNotInstalled,
       "Failed to install the following server(s):\r\n==============================\r\n%s"},
      {kTextConfirm,
       "Are you sure to remote install the following server(s)?\n"
       "=====================================\n%s"},
      {kTextNotAvailable, "Error: Vigilor server is not available."},
      {kTextOlderVersion,
       "The version of Vigilor installed in the target server is older than that in Management "
       "Console. Please upgrade it in order to use new features."},
      {kTextTimedOut,
       "The socket connection times out. The servers might lose connection with the Management "
       "Console, or the network traffic is currently busy. View the Vigilor logs for operation "
       "results. "},
      {kTextSourceLogon, "Error: Failed to logon source server[%s] "},
      {kTextReboot, "The target server must reboot to complete the operation."},
      {kTextPasswordTooLong,
       "The password is too long to be sent safely: use a password of at most 48 characters."},
      {kTextLogonPasswordTooLong, "The password is too long to be sent: use a shorter password."},
      {kTextApplicationTitle, "Remote Install Tool for Vigilor 5.8"},
  };
  // An unknown number needs a lasting empty string to refer to, because a reference to a temporary
  // would dangle.
  static const std::string none;
  // A const map has no operator[], and find leaves an unknown number without an entry.
  const auto found = table.find(id);
  return found == table.end() ? none : found->second;
}

std::string resultErrorText(DWORD result) {
  // Success must leave here, or it would fall through to the reboot text chosen as the default
  // below.
  if (result == err::kSuccess) return {};
  // Stays in force for every failure that none of the following tests recognises.
  int id = kTextReboot;
  if (result == 1722) {
    // Both product codes lead to the same advice to upgrade.
    id = kTextNotAvailable;
  } else if (result == err::kProductUnrecognisedCommand || result == err::kProductNotAvailable) {
    id = kTextOlderVersion;
  } else if (result == 10060) {
    id = kTextTimedOut;
  }
  // The leading space and brackets let a caller append the result directly to a line: an
  // unrecognised failure gives " (The target server must reboot to complete the operation.)",
  // while success adds nothing.
  return " (" + text(id) + ")";
}

}  // namespace vg::remotesetup
