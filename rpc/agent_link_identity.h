// The scan server's names and keys for the agent link (its client of the managing information
// server), from the product's settings.
#pragma once

namespace vg::rpc {

// Installs them for every agent-link client of this process.
void installAgentLinkIdentity();
// Takes back the identity installed above, if it is still the one in use: its code lives in this
// library, and the agent link may outlive it in the process.
void uninstallAgentLinkIdentity();

}  // namespace vg::rpc
