// The numbered texts of the alert settings, alert channel, outbreak alert and pager dialogs.
#include "console/alerts/alert_strings.h"

namespace vg::console {
namespace {

// The rows must stay in ascending order of number; gaps are fine, as between 3351 and 3410.
// QT_TRANSLATE_NOOP3 only marks a text for translation under the context KXM, and its last
// argument, the number again, tells equal texts apart: "Password" stands under 61749 and 61760 and
// may be translated differently. That argument must therefore change along with the number. The
// texts of 61769 and 61776 are also equal, so a change of wording has to be made in both.
// Placeholders differ by row: the legends, such as 3344, show %P or %S literally, 61714 takes Qt's
// %1 and %2, and 61785 takes %s, %d, %s in that order.
constexpr NumberedText kStrings[] = {
    {280, QT_TRANSLATE_NOOP3("KXM",
                             "Error: Notification settings to set spyware pattern out-of-date "
                             "were unsusccessful.",
                             "280")},
    {370, QT_TRANSLATE_NOOP3("KXM",
                             "Some fields are required, but not be filled in. are you sure to "
                             "continue?",
                             "370")},
    {374, QT_TRANSLATE_NOOP3("KXM", "The printer test completed successfully.", "374")},
    {3344, QT_TRANSLATE_NOOP3("KXM",
                              "%P : Full path name\n%S : Computer name\n%V : Virus name\n%A : "
                              "Action taken\n%N : User name\n%F : Short file name\n%L : Type of "
                              "scan\n%I : Infection source",
                              "3344")},
    {3345, QT_TRANSLATE_NOOP3("KXM",
                              "%N : Username\n%S : Computer name\n%P : Full path name\n%D : Date "
                              "and time",
                              "3345")},
    {3346, QT_TRANSLATE_NOOP3("KXM",
                              "%L : Load\\Unload description\n%N : User name\n%S : Computer "
                              "name\n%D : Date and time",
                              "3346")},
    {3347, QT_TRANSLATE_NOOP3(
               "KXM", "%S : Computer name\n%M : Method to change\n%D : Date and time", "3347")},
    {3348, QT_TRANSLATE_NOOP3("KXM", "%S : Computer name", "3348")},
    {3350, QT_TRANSLATE_NOOP3("KXM",
                              "%P : Full path name\n%S : Computer name\n%V : Spyware name\n%A : "
                              "Action taken\n%N : User name\n%F : Short file name\n%L : Type of "
                              "scan\n%I : Infection source",
                              "3350")},
    {3351, QT_TRANSLATE_NOOP3("KXM", "%S : Computer name", "3351")},
    {3410, QT_TRANSLATE_NOOP3("KXM", "This is a testing string.", "3410")},
    {3416, QT_TRANSLATE_NOOP3("KXM", "The maximum pager number has been exceeded.", "3416")},
    {3451, QT_TRANSLATE_NOOP3(
               "KXM", "Error: Data in \"To user(s) list\" exceed maximum buffer length.", "3451")},
    {3456, QT_TRANSLATE_NOOP3("KXM",
                              "Error:The Message Box configuration data is empty!\nPlease fill in "
                              "the configuration setting information.",
                              "3456")},
    {3457, QT_TRANSLATE_NOOP3("KXM",
                              "Error: The Printer configuration data is empty!\nPlease fill in the "
                              "configuration setting information.",
                              "3457")},
    {3459, QT_TRANSLATE_NOOP3("KXM",
                              "Error: The Internet Email configuration data is empty!\nPlease fill "
                              "in the configuration setting information.",
                              "3459")},
    {3460, QT_TRANSLATE_NOOP3("KXM",
                              "Error: The SNMP trap configuration data is empty!\nPlease fill in "
                              "the configuration setting information.",
                              "3460")},
    {3464, QT_TRANSLATE_NOOP3("KXM",
                              "Server [%s]: Pager notification error! You can select another COM "
                              "port and try again.",
                              "3464")},
    {3582, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to set a notification category.", "3582")},
    {3583, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to set virus pattern out-of-date.", "3583")},
    {3584, QT_TRANSLATE_NOOP3("KXM", "Error: Failed to set a notification message configuration.",
                              "3584")},
    {3640, QT_TRANSLATE_NOOP3("KXM",
                              "Failed to set pager server to the following server(s):\n%s\n\n"
                              "Please check the Normal Servers and do the configuration again.",
                              "3640")},
    {3900, QT_TRANSLATE_NOOP3("KXM",
                              "%C : Device Connect/Disconnect description\n%S : Computer name\n%F "
                              ": Device name\n%D : Date and time",
                              "3900")},
    {61714, QT_TRANSLATE_NOOP3("KXM", "Please enter an integer between %1 and %2.", "61714")},
    {61735, QT_TRANSLATE_NOOP3("KXM", "Registration Status", "61735")},
    {61737, QT_TRANSLATE_NOOP3("KXM", "Registered with Overseer", "61737")},
    {61738, QT_TRANSLATE_NOOP3("KXM", "Not registered with Overseer", "61738")},
    {61739, QT_TRANSLATE_NOOP3("KXM", "Connection Settings", "61739")},
    {61740, QT_TRANSLATE_NOOP3("KXM", "Entity display name", "61740")},
    {61741, QT_TRANSLATE_NOOP3("KXM", "Group folder name", "61741")},
    {61742, QT_TRANSLATE_NOOP3("KXM", "Server name or IP address", "61742")},
    {61743, QT_TRANSLATE_NOOP3("KXM", "Overseer (OV) Server Settings", "61743")},
    {61744, QT_TRANSLATE_NOOP3("KXM", "OV server name or IP address", "61744")},
    {61745, QT_TRANSLATE_NOOP3("KXM", "OV server port", "61745")},
    {61746, QT_TRANSLATE_NOOP3("KXM", "Connect using HTTPS", "61746")},
    {61747, QT_TRANSLATE_NOOP3("KXM", "Web server authentication", "61747")},
    {61748, QT_TRANSLATE_NOOP3("KXM", "User name", "61748")},
    {61749, QT_TRANSLATE_NOOP3("KXM", "Password", "61749")},
    {61750, QT_TRANSLATE_NOOP3("KXM", "Proxy Settings", "61750")},
    {61751, QT_TRANSLATE_NOOP3("KXM", "Use a proxy server for communication with Overseer server",
                               "61751")},
    {61752, QT_TRANSLATE_NOOP3("KXM", "Proxy protocol", "61752")},
    {61756, QT_TRANSLATE_NOOP3("KXM", "Proxy server name or IP address", "61756")},
    {61757, QT_TRANSLATE_NOOP3("KXM", "Proxy server port", "61757")},
    {61758, QT_TRANSLATE_NOOP3("KXM", "Proxy server authentication", "61758")},
    {61759, QT_TRANSLATE_NOOP3("KXM", "User name", "61759")},
    {61760, QT_TRANSLATE_NOOP3("KXM", "Password", "61760")},
    {61763, QT_TRANSLATE_NOOP3("KXM", "Register", "61763")},
    {61764, QT_TRANSLATE_NOOP3("KXM", "Test Connection", "61764")},
    {61765, QT_TRANSLATE_NOOP3("KXM", "UnRegister", "61765")},
    {61766, QT_TRANSLATE_NOOP3("KXM", "Overseer agent not installed", "61766")},
    {61767, QT_TRANSLATE_NOOP3("KXM",
                               "Unable to connect to the Overseer server.\n\nContact Norvale Soft "
                               "technical support for help and tell the following "
                               "information:\n\nCommand ID: 0x%x\nReturn code: %d\nError code: %d",
                               "61767")},
    {61768, QT_TRANSLATE_NOOP3("KXM", "Vigilor can connect to the Overseer server successfully.",
                               "61768")},
    {61769,
     QT_TRANSLATE_NOOP3(
         "KXM",
         "Unable to connect to the Overseer server. The Overseer server name [%s] is incorrect. "
         "\n\nSpecify a correct server name or IP address, and then try again.\n\nError code: %d",
         "61769")},
    {61770, QT_TRANSLATE_NOOP3("KXM",
                               "Unable to connect to the Overseer server. The proxy server name "
                               "[%s] is incorrect. \n\nSpecify a correct proxy server name or IP "
                               "address, and then try again.\n\nError code:%d",
                               "61770")},
    {61771,
     QT_TRANSLATE_NOOP3("KXM",
                        "Unable to connect to the Overseer server. At least one Overseer server "
                        "setting is incorrect. \n\nCheck the server name or IP address, port "
                        "number, user name and password, and then try again.\n\nError code:%d",
                        "61771")},
    {61772,
     QT_TRANSLATE_NOOP3("KXM",
                        "Unable to connect to the Overseer server. At least one proxy server "
                        "setting is incorrect. \n\nCheck the proxy server name or IP address, port "
                        "number, user name and password, and then try again.\n\nError code:%d",
                        "61772")},
    {61773,
     QT_TRANSLATE_NOOP3("KXM",
                        "Unable to access Overseer server.\n\nContact Norvale Soft technical "
                        "support for help and tell the following information:\n\nReturn code: %d",
                        "61773")},
    {61774, QT_TRANSLATE_NOOP3(
                "KXM",
                "Unable to connect to the Overseer server [%s]. This is because either the "
                "Overseer server is not reachable or the connection protocol is "
                "incorrect.\n\nCheck the connection between Vigilor and Overseer server, and make "
                "sure to use the correct protocol, and then try again.\n\nError code:%d",
                "61774")},
    {61775,
     QT_TRANSLATE_NOOP3("KXM",
                        "Unable to connect to the Overseer server. This is because the proxy "
                        "server [%s] is not reachable.\n\nCheck the connection between Vigilor and "
                        "the proxy server, and then try again.\n\nError code:%d",
                        "61775")},
    {61776,
     QT_TRANSLATE_NOOP3(
         "KXM",
         "Unable to connect to the Overseer server. The Overseer server name [%s] is incorrect. "
         "\n\nSpecify a correct server name or IP address, and then try again.\n\nError code: %d",
         "61776")},
    {61780, QT_TRANSLATE_NOOP3(
                "KXM",
                "Unable to connect to the Overseer server. The proxy protocol is incorrect. "
                "\n\nSpecify a correct proxy protocol, and  then try again.\n\nReturn code: %d",
                "61780")},
    {61782,
     QT_TRANSLATE_NOOP3("KXM",
                        "Unable to register Vigilor to Overseer. \n\nUse Test Connection to verify "
                        "Overseer Agent settings, and then try again.\n\nError code:%d",
                        "61782")},
    {61783, QT_TRANSLATE_NOOP3(
                "KXM", "Vigilor is registered to Norvale Soft Overseer successfully.", "61783")},
    {61784,
     QT_TRANSLATE_NOOP3("KXM",
                        "Unable to register to the Overseer server. The %s field is blank. "
                        "\n\nSpecify the correct information in %s field, and then try again.",
                        "61784")},
    {61785, QT_TRANSLATE_NOOP3(
                "KXM",
                "Unable to register to the Overseer server. The %s field must contain %d or less "
                "characters. \n\nSpecify the correct information in %s field, and then try again.",
                "61785")},
    {61786, QT_TRANSLATE_NOOP3("KXM",
                               "Unable to register to the Overseer server. The %s number is "
                               "invalid. \n\nSpecify the correct port number, and then try again.",
                               "61786")},
    {61787, QT_TRANSLATE_NOOP3("KXM", "Registered with Overseer - Service not running", "61787")},
    {61788, QT_TRANSLATE_NOOP3("KXM", "Unknow status", "61788")},
    {61789, QT_TRANSLATE_NOOP3(
                "KXM",
                "Unable to register to the Overseer server. Norvale Soft Management Communication "
                "Protocol Agent for Vigilor has been removed from Information Server. \n\nInstall "
                "the ORQ Overseer Agent on the Information Server, and then try again.",
                "61789")},
    {61790, QT_TRANSLATE_NOOP3("KXM",
                               "Unable to unregister from the Overseer server. The Norvale Soft "
                               "Overseer Agent service is not running. \n\nStart the Norvale Soft "
                               "Overseer Agent service from Windows Services, and then try again.",
                               "61790")},
    {61791,
     QT_TRANSLATE_NOOP3("KXM",
                        "Norvale Soft Management Communication Protocol (ORQ) Overseer Agent is "
                        "not installed on the Vigilor Information Server. \n\nFor more "
                        "information, refer to Overseer Agent Settings in the Online Help.\n",
                        "61791")},
    {61792, QT_TRANSLATE_NOOP3("KXM", "Help", "61792")},
    {61793, QT_TRANSLATE_NOOP3("KXM", "HTTP", "61793")},
    {61794, QT_TRANSLATE_NOOP3("KXM", "SOCKS4", "61794")},
    {61795, QT_TRANSLATE_NOOP3("KXM", "SOCKS5", "61795")},
};
// Checked while compiling, which is why the table is constexpr. A row put in the wrong place, such
// as 3900 above 3640, stops the build here instead of upsetting a lookup by number that counts on
// the order. The check covers the order of the rows only in this table; it does not compare the
// numbers with the constants in the header, so a new string needs its row and its constant to be
// given the same number by hand.
static_assert(sortedByNumber(kStrings));

}  // namespace

// The table is local to this source, so this function is the way for other code to reach it. The
// span refers to the table itself without copying it, and stays valid for the whole run because
// the table has static storage.
std::span<const NumberedText> alertViewStrings() {
  // The span takes its length from the array type, so a new row is included without a count to
  // update.
  return kStrings;
}

}  // namespace vg::console
