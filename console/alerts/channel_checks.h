// The check of the chosen alert channels before a channel mask is written: each chosen channel
// needs its settings filled in, and the pager needs an information server that knows pagers.
#pragma once

#include "console/alerts/alert_records.h"

namespace vg::console {

struct ChannelParts {
  const MsgBoxServerList& messageBox;
  const PrinterNotifyConfig& printer;
  const MailNotifyConfig& mail;
  const SnmpNotifyConfig& snmp;
};

// Builds the mask of the ticked channels in the order message box, printer, pager, mail, SNMP
// (the event-log bit passes unchecked). At the first channel whose settings are incomplete its
// message is shown and false returned (`mask` then holds the channels checked so far).
// `hasWindows`: a Windows scan server is selected (the SNMP destinations are then required).
bool buildChannelMask(DWORD ticked, const ChannelParts& parts, bool hasWindows, DWORD& mask);

}  // namespace vg::console
