// The service logon account the information server needs for network work on a scan server or
// on itself (asked, and given when missing).
#pragma once

#include <QString>

#include "nodelink/records.h"

class QWidget;

namespace vg::console {

// EnsureImpersonateUser: true when the information server has, or now got, the account it needs
// (for the scan server of `server`, or for itself when `server` is null); false when the user
// cancelled. UI thread only (it shows "Enter Administrator Password").
bool EnsureImpersonateUser(const nodelink::structServerName* server, const QString& shownName,
                           QWidget* parent);

}  // namespace vg::console
