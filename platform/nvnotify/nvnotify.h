// NVNotify: the notification kit the alert channels call (pager dialling, SNMP traps, mail, table
// printing), as a shared library of our own. The channels bind its operations by ordinal; on Linux
// the library exports them by name and kNvNotifyOrdinals maps one to the other.
//
// Text arguments are UTF-8. Results are 0 or a code of platform/core/error.h. Thread-safe.
#pragma once

#include "platform/core/export.h"
#include "platform/core/types.h"

namespace vg::nvnotify {

struct OrdinalExport {
  int ordinal;
  const char* name;
};

// The operations built so far, by their ordinals.
inline constexpr OrdinalExport kNvNotifyOrdinals[] = {
    {200, "NVN_SendSnmpTrap"},
    {210, "NVN_Shutdown"},
};

// The enterprise of the traps: the playpen arc that net-snmp's NET-SNMP-MIB sets aside for local
// use (netSnmpPlaypen, 1.3.6.1.4.1.8072.9999.9999), branch 1. The alert text travels in one
// OCTET STRING varbind under kTrapEnterprise.1.
inline constexpr char kTrapEnterprise[] = "1.3.6.1.4.1.8072.9999.9999.1";
inline constexpr char kTrapTextVarbind[] = "1.3.6.1.4.1.8072.9999.9999.1.1";
// The port of a receiver given without one.
inline constexpr WORD kDefaultTrapPort = 162;

}  // namespace vg::nvnotify

// Ordinal 200. Sends one SNMPv1 trap: enterprise kTrapEnterprise, generic trap 6
// (enterprise-specific), specific-trap = eventId, agent address = this host's first IPv4 address,
// time stamp = the host's uptime, and text as the one varbind. receiver: "host", "host:port",
// "[ipv6]" or "[ipv6]:port" (a bare IPv6 address has no port); names go through the platform
// resolver. flags: 0 (others are refused with 87).
// Codes: 87 a null argument or malformed receiver, the resolver's Winsock code for a name not
// found, 59 when the datagram could not be sent.
VG_EXTERN_C_EXPORT vg::DWORD NVN_SendSnmpTrap(const char* receiver, vg::DWORD eventId,
                                              const char* community, const char* text,
                                              vg::DWORD flags);

// Ordinal 210. Asks the kit's work in progress to end early where it can (operations that wait on
// a peer give up) and lets go of what it keeps between calls; later calls start afresh. Always 0.
VG_EXTERN_C_EXPORT vg::DWORD NVN_Shutdown();
