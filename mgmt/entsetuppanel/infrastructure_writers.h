// The writers that turn the infrastructure setup state into KHV.cfg keys (through the
// configuration file API, into the setup's settings file). Compositions start from empty lists;
// a failed composition leaves its value empty or partial, stored as it is.
#pragma once

#include "mgmt/entsetuppanel/infrastructure_state.h"

namespace vg::mgmt::entsetup {

// HostID, ProxyInfo (inbound proxies), InnerPort and OuterPort (port forwarding only), AllowUDP,
// MinSecurity, EnableIPTransparency. Port forwarding sets the incoming port to 10198 and IP
// transparency to 0 in the state.
void writeInbound(InfrastructureSetup& setup);
// OutboundPath (empty for a direct route; not written when no proxy or relay remains) and
// ProxyInfo (outbound proxies).
void writeOutbound(const InfrastructureSetup& setup);
// E2EPublicKey and MaxSecurity, when the server key's GUID, host ID and key file are all set.
void writeServerKey(const InfrastructureSetup& setup);
void writePeerKeys(const InfrastructureSetup& setup);
void writeDispatcherKeys(const InfrastructureSetup& setup);
void writeSuperUser(const InfrastructureSetup& setup);
void writeDatabase(const InfrastructureSetup& setup);
void writeDisplay(const InfrastructureSetup& setup);
void writeAuthentication(const InfrastructureSetup& setup);
void writeTuning(const InfrastructureSetup& setup);
void writeDebug(const InfrastructureSetup& setup);
void writeProduct(const InfrastructureSetup& setup);

// The pass phrase of the dispatcher's key file "bqx_dispatcher.pem": [Dispatcher] PassPhrase of
// the root-only settings file <root>/etc/KHVSetup.ini, made with the default when missing;
// empty when that file can be read or written by others.
std::string dispatcherPassPhrase();

// One key into the setup's settings file; the result of the configuration file API.
int storeKey(const InfrastructureSetup& setup, const char* key, const std::string& value);

}  // namespace vg::mgmt::entsetup
