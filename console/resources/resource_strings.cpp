// The string table of the resource library: every numbered text in its English source form.
// The number is the translation key (the disambiguation of context "KXM"), so a resource library
// of another language translates by number.
#include "console/resources/resource_strings.h"

#include "console/alerts/alert_strings.h"
#include "console/resources/numbered_texts.h"
#include "console/resources/is_log_strings.h"
#include "console/resources/log_view_strings.h"
#include "console/resources/scan_view_strings.h"
#include "console/resources/task_view_strings.h"
#include "console/resources/task_wizard_strings.h"
#include "console/resources/update_view_strings.h"

namespace vg::console {
namespace {

// Sorted by number.
constexpr NumberedText kStrings[] = {
    {108, QT_TRANSLATE_NOOP3("KXM", "\"To\" date must be after \"From\" date.", "108")},
    {109, QT_TRANSLATE_NOOP3("KXM", "\"From\" date must be before \"To\" date.", "109")},
    {134, QT_TRANSLATE_NOOP3("KXM", "Do you really want to delete the domain [%s]?", "134")},
    {147, QT_TRANSLATE_NOOP3("KXM", "Enter a new domain name.", "147")},
    {180, QT_TRANSLATE_NOOP3("KXM", "The client you specified does not exist.", "180")},
    {328, QT_TRANSLATE_NOOP3("KXM", "Virus Found", "328")},
    {329, QT_TRANSLATE_NOOP3("KXM", "Normal", "329")},
    {331, QT_TRANSLATE_NOOP3("KXM", "Please wait while removing the Information Server...", "331")},
    {332, QT_TRANSLATE_NOOP3("KXM",
                             "Error: Update failed. A scanning task is running. Please terminate "
                             "the scanning task and try again.",
                             "332")},
    {338, QT_TRANSLATE_NOOP3("KXM",
                             "Incorrect user name and/or password. Please type the correct user "
                             "name and password.",
                             "338")},
    {339, QT_TRANSLATE_NOOP3("KXM", "Incorrect GUID. Please type the correct GUID.", "339")},
    {340, QT_TRANSLATE_NOOP3("KXM",
                             "Type User name and Password, or GUID for the target Information "
                             "Server.\n\n [%s]",
                             "340")},
    {341, QT_TRANSLATE_NOOP3("KXM",
                             "Type User name and Password, or GUID for the target Normal "
                             "Server.\n\n [%s]",
                             "341")},
    {371, QT_TRANSLATE_NOOP3("KXM", "The Information Server data was backed up successfully.", "371")},
    {372, QT_TRANSLATE_NOOP3("KXM", "The Information Server was restored successfully.", "372")},
    {384,
     QT_TRANSLATE_NOOP3("KXM", "The target server must reboot to complete the operation.", "384")},
    {394, QT_TRANSLATE_NOOP3("KXM", "Error: The target server could not complete the operation.",
                             "394")},
    {1305, QT_TRANSLATE_NOOP3("KXM", "Note: This is a filtered domain.", "1305")},
    {3107, QT_TRANSLATE_NOOP3("KXM", "Invalid password", "3107")},
    {3110, QT_TRANSLATE_NOOP3("KXM",
                              "This server is password-protected.  Please enter the Information "
                              "Server password before continuing.",
                              "3110")},
    {3255, QT_TRANSLATE_NOOP3("KXM", "Fill in all the blank fields before proceeding.", "3255")},
    {3256, QT_TRANSLATE_NOOP3("KXM", "Passwords are not identical.", "3256")},
    {3273, QT_TRANSLATE_NOOP3("KXM", "Microsoft Windows Network", "3273")},
    {3274, QT_TRANSLATE_NOOP3("KXM", "NetWare or compatible network", "3274")},
    {3283, QT_TRANSLATE_NOOP3("KXM", "%li log item(s).", "3283")},
    {3284, QT_TRANSLATE_NOOP3("KXM", "Too many log items found.\nPlease reduce the query time range or uncheck some categories and query again.", "3284")},
    {3285, QT_TRANSLATE_NOOP3("KXM", "Error: Cannot find an Internet browser.", "3285")},
    {3292, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to complete this operation.", "3292")},
    {3349, QT_TRANSLATE_NOOP3("KXM", "%li task item(s).", "3349")},
    {3352, QT_TRANSLATE_NOOP3("KXM", "The Normal Server [%s] already exists.", "3352")},
    {3400, QT_TRANSLATE_NOOP3("KXM", "Cannot drop on this item.", "3400")},
    {3401, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to connect the new Information Server [%s].",
                              "3401")},
    {3403, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to select the new Information Server because some scanning jobs are still running.\nPlease close the scanning jobs and try again.", "3403")},
    {3404, QT_TRANSLATE_NOOP3("KXM", "Are you sure you want to uninstall Vigilor software from the server [%s]?\nFor Windows Server 2003, please restart the server after complete uninstallation.", "3404")},
    {3406, QT_TRANSLATE_NOOP3("KXM", "Domain [%s] cannot be found.", "3406")},
    {3407, QT_TRANSLATE_NOOP3("KXM", "Server [%s] cannot be found.", "3407")},
    {3408, QT_TRANSLATE_NOOP3("KXM", "Please wait...", "3408")},
    {3411, QT_TRANSLATE_NOOP3("KXM", "No response from the server [%s].", "3411")},
    {3412, QT_TRANSLATE_NOOP3("KXM", "Default", "3412")},
    {3414, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to add server (%s) to the default domain.", "3414")},
    {3417, QT_TRANSLATE_NOOP3("KXM", "The server [%s] had already installed Vigilor software.", "3417")},
    {3418, QT_TRANSLATE_NOOP3("KXM", "You can only delete empty domain(s).", "3418")},
    {3421, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to remove Information Server because some scanning jobs are still running.\nClose all the scanning jobs and try again.", "3421")},
    {3427, QT_TRANSLATE_NOOP3("KXM", "features@example.invalid", "3427")},
    {3428, QT_TRANSLATE_NOOP3("KXM", "The server [%s] you selected have been in the server tree list already.", "3428")},
    {3432, QT_TRANSLATE_NOOP3("KXM", "Upgrade Server(s) List", "3432")},
    {3445, QT_TRANSLATE_NOOP3("KXM", "Original password incorrect.", "3445")},
    {3448, QT_TRANSLATE_NOOP3("KXM", "Error: Server [%s] is currently being managed by another Information Server. A Normal Server can only be managed by one IS at one time.", "3448")},
    {3453, QT_TRANSLATE_NOOP3("KXM", "Are you sure you want to delete Vigilor program from the server [%s]?", "3453")},
    {3454, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to find proper source server for remote installation/upgrading.", "3454")},
    {3463, QT_TRANSLATE_NOOP3("KXM", "Error: The domain name [%s] has been used.", "3463")},
    {3466, QT_TRANSLATE_NOOP3("KXM", "Error: More than one Management Console are connected to this Information Server. Please close other Management Consoles and try again.", "3466")},
    {3467, QT_TRANSLATE_NOOP3("KXM", "The target domain [%s] is in the domain filter list.",
                              "3467")},
    {3468, QT_TRANSLATE_NOOP3("KXM", "The target server [%s] is in the domain filter list.",
                              "3468")},
    {3473, QT_TRANSLATE_NOOP3("KXM", "Error: The version of Vigilor saved in the target server is different  from that in the source server. Please upgrade the older server and try again.", "3473")},
    {3475, QT_TRANSLATE_NOOP3("KXM", "Times New Roman", "3475")},
    {3479, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to install Vigilor.", "3479")},
    {3489, QT_TRANSLATE_NOOP3("KXM",
                              "Error: Failed to login. The Information Server is managed by "
                              "another console from server[%s].",
                              "3489")},
    {3520, QT_TRANSLATE_NOOP3("KXM", "Success after restarting the machine.", "3520")},
    {3521, QT_TRANSLATE_NOOP3("KXM", "Success after restarting the product.", "3521")},
    {3522, QT_TRANSLATE_NOOP3("KXM", "Failed to update/rollback. Close the product and try again.",
                              "3522")},
    {3523, QT_TRANSLATE_NOOP3("KXM", "No new update available to update.", "3523")},
    {3525, QT_TRANSLATE_NOOP3("KXM",
                              "The update files on your Information Server are up-to-date. You do "
                              "not need to perform an update.",
                              "3525")},
    {3526, QT_TRANSLATE_NOOP3("KXM", "Failed.", "3526")},
    {3527, QT_TRANSLATE_NOOP3("KXM", "Failed.", "3527")},
    {3528, QT_TRANSLATE_NOOP3("KXM", "Failed.", "3528")},
    {3529, QT_TRANSLATE_NOOP3("KXM", "Cancelled.", "3529")},
    {3530, QT_TRANSLATE_NOOP3("KXM", "Internal waiting time-out.", "3530")},
    {3531, QT_TRANSLATE_NOOP3("KXM", "Parameter error.", "3531")},
    {3532, QT_TRANSLATE_NOOP3("KXM", "Insufficient product information.", "3532")},
    {3533, QT_TRANSLATE_NOOP3("KXM", "Insufficient update/duplicate source information.", "3533")},
    {3534, QT_TRANSLATE_NOOP3(
               "KXM", "Insufficient update/rollback/duplicate destination information.", "3534")},
    {3535, QT_TRANSLATE_NOOP3("KXM",
                              "Failed to create/delete a directory under the destination "
                              "directory.",
                              "3535")},
    {3536, QT_TRANSLATE_NOOP3(
               "KXM", "Failed when copying/moving files under the destination directory.", "3536")},
    {3537, QT_TRANSLATE_NOOP3("KXM", "Download source (HTTP) is not available.", "3537")},
    {3538, QT_TRANSLATE_NOOP3("KXM", "Executing patch.exe failed (local).", "3538")},
    {3539, QT_TRANSLATE_NOOP3("KXM", "Cannot copy RQA.exe(service) (remote).", "3539")},
    {3540, QT_TRANSLATE_NOOP3("KXM", "Installing/running the service failed (remote).", "3540")},
    {3541, QT_TRANSLATE_NOOP3("KXM", "Removing/deleting service failed (remote).", "3541")},
    {3542, QT_TRANSLATE_NOOP3("KXM", "Reading/writing/opening registry failed (remote).", "3542")},
    {3543, QT_TRANSLATE_NOOP3("KXM", "Unzipping files failed.", "3543")},
    {3544, QT_TRANSLATE_NOOP3("KXM", "No waiting for result.", "3544")},
    {3545, QT_TRANSLATE_NOOP3("KXM", "HTTP timeout.", "3545")},
    {3546, QT_TRANSLATE_NOOP3("KXM", "HTTP authentication failure.", "3546")},
    {3547, QT_TRANSLATE_NOOP3("KXM", "Source network generic failure.", "3547")},
    {3548, QT_TRANSLATE_NOOP3("KXM", "Destination network generic failure.", "3548")},
    {3549, QT_TRANSLATE_NOOP3("KXM", "Invalid source UNC password.", "3549")},
    {3550, QT_TRANSLATE_NOOP3("KXM", "Invalid destination UNC password.", "3550")},
    {3551, QT_TRANSLATE_NOOP3("KXM", "Invalid source UNC path.", "3551")},
    {3552, QT_TRANSLATE_NOOP3("KXM", "Invalid destination UNC path.", "3552")},
    {3553, QT_TRANSLATE_NOOP3("KXM", "PatchWave source (server.ini) not found.", "3553")},
    {3554, QT_TRANSLATE_NOOP3("KXM", "PatchWave source not found.", "3554")},
    {3555, QT_TRANSLATE_NOOP3("KXM", "HTTP generic failure.", "3555")},
    {3558, QT_TRANSLATE_NOOP3("KXM",
                              "Network timeout error. Press 'Yes' to try again, or 'No' to select "
                              "another Information Server.\nBe noticed that you cannot login to a "
                              "SOHO version Information Server.",
                              "3558")},
    {3563, QT_TRANSLATE_NOOP3("KXM", "Error: Vigilor server is not available.", "3563")},
    {3572, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to create a new domain.", "3572")},
    {3573, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to rename a domain.", "3573")},
    {3574, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to uninstall the server.", "3574")},
    {3575, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to set the Information Server for backup configuration.", "3575")},
    {3576, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to back-up the Information Server.", "3576")},
    {3577, QT_TRANSLATE_NOOP3("KXM",
                              "There might be a new pattern file or scan engine available on the "
                              "Norvale Soft PatchWave server. It is highly recommended that you "
                              "perform an update before starting using Vigilor.",
                              "3577")},
    {3578, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to log on to the Information Server.", "3578")},
    {3579,
     QT_TRANSLATE_NOOP3("KXM", "Error: Failed to set the Information Server password.", "3579")},
    {3591, QT_TRANSLATE_NOOP3("KXM", "Target server: %s", "3591")},
    {3592, QT_TRANSLATE_NOOP3("KXM", "Warning: A previous backup file found in this folder.\nDo you wish to overwrite it?", "3592")},
    {3597, QT_TRANSLATE_NOOP3("KXM", "Wait for uninstalling server [%s]...", "3597")},
    {3608, QT_TRANSLATE_NOOP3("KXM", "Error: Target server uses a different language type from the current information server. Please select another target server that uses the same language type.", "3608")},
    {3609, QT_TRANSLATE_NOOP3("KXM", "Please reboot the remote system to make the upgrade process successful.", "3609")},
    {3611, QT_TRANSLATE_NOOP3("KXM",
                              "Error: The information is locked by other update process. Please "
                              "sign up to this Information Server later.",
                              "3611")},
    {3612, QT_TRANSLATE_NOOP3("KXM", "To perform a remote operation, Vigilor first chooses a NS from the domain chosen as a source server and copies files and configuration to the target server(s).\n\nThe server [%s] is the source server for remote operation. Before continuing, make sure its configuration setting is correct. Press Cancel to abort the process, or click OK to continue.", "3612")},
    {3613, QT_TRANSLATE_NOOP3("KXM", "No response from server [%s].", "3613")},
    {3618, QT_TRANSLATE_NOOP3("KXM", "Pinging server [%s], waiting for response...", "3618")},
    {3623, QT_TRANSLATE_NOOP3("KXM", "The IP address [%s] you assign for server [%s] is mapped to server [%s]. Press 'Yes' to connect to server [%s], or press 'No' to cancel.", "3623")},
    {3636, QT_TRANSLATE_NOOP3(
               "KXM",
               "Vigilor detects the IP address is in incorrect format. To successfully connect "
               "to a server, you need to input the IP address in correct format.\n\nFor pure IP "
               "address, its format is written as four numbers separated by periods. Each number "
               "can be zero to 255. For example, 1.160.10.240 can be an IP address.\n\nFor IPX "
               "address, its format is written as two numbers. Each number can be from zero to 9, "
               "a to f. The first number is eight characters long and the second twelve characters "
               "long. For example, 3de10465.000000000001 can be an IPX address. ",
               "3636")},
    {3637, QT_TRANSLATE_NOOP3("KXM",
                              "The socket connection times out. The servers might lose connection "
                              "with the Management Console, or the network traffic is currently "
                              "busy. View the Vigilor logs for operation results. ",
                              "3637")},
    {3639, QT_TRANSLATE_NOOP3("KXM",
                              "The version of Vigilor installed in the target server is older "
                              "than that in Management Console. Please upgrade it in order to use "
                              "new features.",
                              "3639")},
    {3644, QT_TRANSLATE_NOOP3("KXM", "The socket connection times out. The servers might lose connection with the Management Console, or the network \n traffic is currently busy. View the Vigilor IS logs for\n remote operation results. \nThe default timeout setting is 10 minute per server. You can \nmanually change the setting in the admin.ini file if your network traffic is busy. See the Vigilor online Help for more information. \n", "3644")},
    {3646, QT_TRANSLATE_NOOP3("KXM", "To successfully add a Normal Server to this domain, you have to temporarily stop the Information Server service, which originally managed the Normal Server.", "3646")},
    {3647, QT_TRANSLATE_NOOP3("KXM", "Server name,Program version,Engine version,Pattern version", "3647")},
    {3649, QT_TRANSLATE_NOOP3("KXM",
                              "Management Console running on the following server(s) is "
                              "connecting to the same Information Server:\n\n%s",
                              "3649")},
    {3650, QT_TRANSLATE_NOOP3("KXM", "Wait for moving NS [%s] to another IS [%s]...", "3650")},
    {3651, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to move the NS to another IS.", "3651")},
    {3652, QT_TRANSLATE_NOOP3("KXM", "Are you sure you want to move Normal Server [%s] to another Information Server [%s]?", "3652")},
    {3653, QT_TRANSLATE_NOOP3("KXM",
                              "Remote start Vigilor fail!\nPlease go to the target server to start "
                              "it manually.",
                              "3653")},
    {3654, QT_TRANSLATE_NOOP3("KXM", "Connec&ting Console", "3654")},
    {3657, QT_TRANSLATE_NOOP3("KXM", "Error: Cannot login to a SOHO version Information Server.",
                              "3657")},
    {3658, QT_TRANSLATE_NOOP3("KXM", "Warning! Domain name cannot contain '\\' character.", "3658")},
    {3659, QT_TRANSLATE_NOOP3("KXM", "Error: Server [%s] is a SOHO version Normal Server and it can only be managed by its local Information Server.", "3659")},
    {3660, QT_TRANSLATE_NOOP3("KXM", "%li server(s).", "3660")},
    {3661, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to move the NS to another domain.", "3661")},
    {3662, QT_TRANSLATE_NOOP3("KXM", "Are you sure you want to move Normal Server [%s] to another domain [%s]?", "3662")},
    {3665, QT_TRANSLATE_NOOP3("KXM", "If you move the Information Server to another machine, Normal Servers in the IS domain running Novell NetWare may lose connection. We recommend you reinstall the IS on the new machine and then move all the Normal Servers to the newly installed IS.", "3665")},
    {3666, QT_TRANSLATE_NOOP3("KXM", "Error creating socket.", "3666")},
    {3667, QT_TRANSLATE_NOOP3("KXM", "Error in bind socket.", "3667")},
    {3668, QT_TRANSLATE_NOOP3("KXM", "Unable to resolve server name.", "3668")},
    {3669, QT_TRANSLATE_NOOP3("KXM", "Error connecting to server.", "3669")},
    {3670, QT_TRANSLATE_NOOP3("KXM", "Error occured during sending data on client side.", "3670")},
    {3671, QT_TRANSLATE_NOOP3("KXM", "No supported authentication method.", "3671")},
    {3672, QT_TRANSLATE_NOOP3("KXM", "Only HTTP Protocol is acceptable.", "3672")},
    {3673,
     QT_TRANSLATE_NOOP3("KXM", "Error occured during receiving data on client side.", "3673")},
    {3674, QT_TRANSLATE_NOOP3("KXM", "Error in prepare patch program.", "3674")},
    {3675, QT_TRANSLATE_NOOP3("KXM", "Error in merge incremental pattern.", "3675")},
    {3676, QT_TRANSLATE_NOOP3("KXM", "Invalid ZIP file.", "3676")},
    {3680, QT_TRANSLATE_NOOP3("KXM", "Norvale Soft Overseer Agent for Vigilor is installed.\nPlease uninstall it first.", "3680")},
    {3681, QT_TRANSLATE_NOOP3("KXM", "An outbreak prevention policy is currently applied. You cannot uninstall the Normal Server until either the policy is stopped at the Overseer Management Console, or the policy expires.", "3681")},
    {3684, QT_TRANSLATE_NOOP3("KXM", "The Information Server is not responding.", "3684")},
    {32771, QT_TRANSLATE_NOOP3("KXM", "Vigilor", "32771")},
    {32845, QT_TRANSLATE_NOOP3("KXM", "Add a normal server", "32845")},
    {32849, QT_TRANSLATE_NOOP3("KXM", "Move NS(s) to another IS", "32849")},
    // Texts of this console without a classic number.
    {40001, QT_TRANSLATE_NOOP3("KXM", "The password is too long.", "40001")},
    {40002, QT_TRANSLATE_NOOP3("KXM",
                               "The folder and file name of the debug log are too long (at most "
                               "259 characters together).",
                               "40002")},
    {0xE000, QT_TRANSLATE_NOOP3("KXM", "Norvale Soft Vigilor Management Console 5.8", "57344")},
    {57620, QT_TRANSLATE_NOOP3("KXM", "Outgoing", "57620")},
    {57628, QT_TRANSLATE_NOOP3("KXM", "Incoming", "57628")},
    {57645, QT_TRANSLATE_NOOP3("KXM", "Vigilor Program,Platform,Virus Scan Engine,Virus Pattern,Infection Status,Real-time Scan,Last Scan Time,Anti-rootkit Driver,Spyware Pattern,Virus Cleanup Template,Virus Cleanup Engine", "57645")},
    {61213, QT_TRANSLATE_NOOP3("KXM", "Task Scan", "61213")},
    {61216, QT_TRANSLATE_NOOP3("KXM", "Real-time Scan", "61216")},
    {61585, QT_TRANSLATE_NOOP3("KXM", "Please wait for the background thread to terminate.", "61585")},
    {61591, QT_TRANSLATE_NOOP3("KXM", "The Key to Efficient Network Antivirus Management.", "61591")},
    {61595, QT_TRANSLATE_NOOP3("KXM", "Task", "61595")},
    {61596, QT_TRANSLATE_NOOP3("KXM", "Set Scan Option", "61596")},
    {61597, QT_TRANSLATE_NOOP3("KXM", "Scan Now", "61597")},
    {61598, QT_TRANSLATE_NOOP3("KXM", "Set Notification", "61598")},
    {61599, QT_TRANSLATE_NOOP3("KXM", "Update", "61599")},
    {61600, QT_TRANSLATE_NOOP3("KXM", "Scan Result", "61600")},
    {61601, QT_TRANSLATE_NOOP3("KXM", "View Log", "61601")},
    {61603, QT_TRANSLATE_NOOP3("KXM", "Existing Task", "61603")},
    {61604, QT_TRANSLATE_NOOP3("KXM", "New Task", "61604")},
    {61609, QT_TRANSLATE_NOOP3("KXM", "Exclusion List", "61609")},
    {61610, QT_TRANSLATE_NOOP3("KXM", "Deny Write List", "61610")},
    {61612, QT_TRANSLATE_NOOP3("KXM", "Standard Alert", "61612")},
    {61613, QT_TRANSLATE_NOOP3("KXM", "Outbreak Alert", "61613")},
    {61615, QT_TRANSLATE_NOOP3("KXM", "Update", "61615")},
    {61616, QT_TRANSLATE_NOOP3("KXM", "Rollback", "61616")},
    {61619, QT_TRANSLATE_NOOP3("KXM", "View Log", "61619")},
    {61620, QT_TRANSLATE_NOOP3("KXM", "Enable LDX", "61620")},
    {61621, QT_TRANSLATE_NOOP3("KXM", "Disable LDX", "61621")},
    {61645, QT_TRANSLATE_NOOP3("KXM", "Disable", "61645")},
    {61711, QT_TRANSLATE_NOOP3("KXM", "OV Agent Setting", "61711")},
};

// findNumberedText searches this table by halves, so an entry out of order could be missed; the
// assertion stops the build instead. Values are compared, however they are written: 0xE000 is
// 57344, so its place between 40002 and 57620 is right, and its key is the decimal "57344". Equal
// neighbours would pass too, and the search would then return the first of them. Only the numbers
// are compared here, so a new entry needs the same number written in its key by hand.
static_assert(sortedByNumber(kStrings));

// The general table first, then the tables of the views that keep their own.
const NumberedText* findString(UINT id) {
  // Each table is sorted only within itself, so each gets a binary search of its own and the first
  // hit ends the function. A number held by two tables takes its text from the one searched
  // earlier. 3283 is found here, although the log viewer's header names it. For 3291 the search
  // lands on 3292, which is a different number, so the result is null and the next table is asked.
  if (const NumberedText* entry = findNumberedText(kStrings, id)) return entry;
  // The right table cannot be told from the size of the number, because the ranges overlap: the
  // general table runs from 108 to 61711 and the log viewer's from 114 to 61637. A miss in one
  // table therefore says nothing about the others.
  if (const NumberedText* entry = findNumberedText(scanViewStrings(), id)) return entry;
  // The result points at the entry inside its table, not at a copy, so a table in this chain must
  // outlive the use of the pointer. The general table and the log viewer's are constants that
  // exist for the whole run.
  if (const NumberedText* entry = findNumberedText(taskViewStrings(), id)) return entry;
  // A table can be reached by number only through a line in this chain. Declaring constants for
  // its numbers is not enough: a number found in none of the tables gives an empty text from
  // resString and false from hasResString.
  if (const NumberedText* entry = findNumberedText(taskWizardStrings(), id)) return entry;
  // sortedByNumber looks at one table at a time, so keeping numbers unique across tables is up to
  // whoever adds one. Check the tables searched earlier first, since their entry would be the one
  // shown.
  if (const NumberedText* entry = findNumberedText(alertViewStrings(), id)) return entry;
  if (const NumberedText* entry = findNumberedText(updateViewStrings(), id)) return entry;
  // The numbers named in this table's header fall into gaps of the general table. 3434, for
  // example, lies between its neighbours 3432 and 3445 there, so the first search gives null and
  // the number can get as far as this line.
  if (const NumberedText* entry = findNumberedText(isLogStrings(), id)) return entry;
  // The last table's result is returned as it is, so null here means that no table has the number.
  // A table added after this one would need this line turned into a test like those above.
  return findNumberedText(logViewStrings(), id);
}

}  // namespace

// Gives the text of a number in the language of the translator installed at the time of the call.
// Nothing is cached, so a string fetched before a ResourceLibrary is loaded stays English, while a
// later call can return the translation. Placeholders, line breaks and the commas of column lists
// such as 3647 come back untouched.
QString resString(UINT id) {
  // One search serves both the test for an unknown number and the translation. A caller that must
  // tell an unknown number from a text that happens to be empty can ask hasResString, which makes
  // the same search.
  const NumberedText* entry = findString(id);
  // The context must be the "KXM" that the table entries are marked with, or the translator would
  // not find them and the English source would be returned. The key travels with the entry and
  // separates equal sources: "Failed." stands under 3526, 3527 and 3528, and each can have its own
  // translation. An unknown number has no entry to read from, so it gives an empty string.
  return entry ? translatedText("KXM", *entry) : QString();
}

// Puts one argument in place of the first "%s" of the text. Further ones stay in the result, so a
// text such as 3650, which has two, needs resFormatAll. No other placeholder is handled: the "%li"
// in 3283 or 3660 comes back as written, and the count has to be filled in another way.
QString resFormat(UINT id, const QString& first) {
  // Translation comes first and filling second. The translator looks the text up by its unfilled
  // English source, so a text with a server name already in it would not be found. The result is a
  // copy that can be edited without touching the table.
  QString text = resString(id);
  // The search runs on the translated text, where the placeholder may stand elsewhere than in the
  // English one. In the English 3591, "Target server: %s", it is at position 15. The result is -1
  // when there is no placeholder, which includes the empty text of an unknown number.
  const qsizetype at = text.indexOf(QLatin1String("%s"));
  // Exactly the two characters of "%s" are replaced, by position: with "SRV1", text 3591 becomes
  // "Target server: SRV1". Replacing by pattern instead would put the same argument into each "%s"
  // of the text. The argument goes in literally, so a percent sign in it has no meaning here, as
  // it would have in a printf format.
  if (at >= 0) text.replace(at, 2, first);
  // Without a placeholder the text is returned unchanged and the argument is dropped, with no sign
  // of it to the caller. An unknown number gives an empty string.
  return text;
}

// Fills the "%s" placeholders from left to right, one argument each. An argument is not used
// twice, so a value that appears twice in the text must be passed twice: 3623 has four
// placeholders and takes four arguments, even if the last two name the same server.
QString resFormatAll(UINT id, std::initializer_list<QString> arguments) {
  // As in resFormat, the translation is fetched before anything is filled in. An unknown number
  // gives an empty text, in which the first search finds nothing, so the result is empty whatever
  // the arguments are.
  QString text = resString(id);
  // Marks where the unfilled part of the text begins. What lies before it is finished and is not
  // searched again.
  qsizetype from = 0;
  // Arguments are matched by position alone, so a translation has to keep its placeholders in the
  // order of the English source. In 3662 the server comes first and the domain second; a
  // translation that swapped them would show each name in the other's place. With an empty list
  // the loop does not run and the text keeps its placeholders.
  for (const QString& argument : arguments) {
    // Searching from the end of the last argument finds the next placeholder. In the English 3650
    // the first is at position 20; once "SRV1" is in, the search starts at 24 and finds the second
    // at 41. When the last argument ended the text, the search starts at the very end and gives
    // -1.
    const qsizetype at = text.indexOf(QLatin1String("%s"), from);
    // With no placeholder left, the remaining arguments have nowhere to go, so they are ignored
    // and the text filled so far is kept.
    if (at < 0) break;
    // The position holds only for the text as it is now, because an argument of another length
    // than two shifts all that follows. The second placeholder of 3650 starts out at 39 and moves
    // to 41 after "SRV1", which is why positions are searched for in each round and not collected
    // beforehand.
    text.replace(at, 2, argument);
    // Stepping over the inserted argument keeps a "%s" inside it from being taken for a
    // placeholder. If the first argument for 3650 is "A%s", the next search starts at 23 and finds
    // the real one at 40; starting at 20 again would find the one at 21 and put the second
    // argument into the first. An empty argument leaves the start at the same position, which now
    // holds the text after the removed placeholder.
    from = at + argument.size();
  }
  // With fewer arguments than placeholders, the unfilled "%s" stay visible in the result, so the
  // caller has to pass as many as the text has.
  return text;
}

// Tells whether some table has the number, without translating anything. The answer depends on the
// tables alone, so it is the same before a resource library is loaded, after it, and in whatever
// language.
bool hasResString(UINT id) {
  // This is the same search that resString makes, so the two agree: true here means that resString
  // has an entry to translate, and false means that it returns an empty string.
  return findString(id) != nullptr;
}

}  // namespace vg::console
