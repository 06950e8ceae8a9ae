// The channel checks of "Set Alert Method" and the outbreak alert view.
#include "console/alerts/channel_checks.h"

#include "console/alerts/alert_commands.h"
#include "console/alerts/alert_strings.h"
#include "console/messages/command_errors.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"

namespace vg::console {
namespace {

// Results with which an information server older than the console refuses the pager commands.
constexpr DWORD kUnknownCommand = 0x20120403;
constexpr DWORD kAgentMissing = 0x20120408;

// Returns false every time, so a check can show its message and leave in one statement.
bool refuse(UINT message) {
  (void)UserPrompts::current().messageBox(resString(message), {}, BoxIcon::Error, BoxButtons::Ok);
  return false;
}

}  // namespace

bool buildChannelMask(DWORD ticked, const ChannelParts& parts, bool hasWindows, DWORD& mask) {
  // Bits are added one by one as channels pass, so ticked bits without a check below are dropped.
  mask = 0;
  if (ticked & kChannelMessageBox) {
    // A zero first character marks an empty field, for a single text as well as for a list.
    if (parts.messageBox.szServerList[0] == 0) return refuse(kStrMessageBoxEmpty);
    mask |= kChannelMessageBox;
  }
  if (ticked & kChannelPrinter) {
    if (parts.printer.szUserName[0] == 0 || parts.printer.szPassword[0] == 0 ||
        parts.printer.szDeviceName[0] == 0)
      return refuse(kStrPrinterEmpty);
    mask |= kChannelPrinter;
  }
  if (ticked & kChannelPager) {
    // The answer itself is not used. Only the two results that show the server does not know the
    // command refuse the channel; after another error the pager bit is still set.
    PagerServerInfo probe{};
    const DWORD result = getPagerServer(probe);
    if (result == kUnknownCommand || result == kAgentMissing) {
      ShowCommandError(result);
      return false;
    }
    mask |= kChannelPager;
  }
  if (ticked & kChannelMail) {
    if (parts.mail.szServer[0] == 0 || parts.mail.szTo[0] == 0) return refuse(kStrMailEmpty);
    mask |= kChannelMail;
  }
  if (ticked & kChannelSnmp) {
    // Without a Windows server the community name alone is enough.
    if (parts.snmp.szCommunity[0] == 0 || (hasWindows && parts.snmp.szReceivers[0] == 0))
      return refuse(kStrSnmpEmpty);
    mask |= kChannelSnmp;
  }
  if (ticked & kChannelEventLog) mask |= kChannelEventLog;
  return true;
}

}  // namespace vg::console
