// The scan server's names and keys for the agent link (its client of the managing information
// server), from the product's settings.
#pragma once

namespace vg::rpc::detail {

// Installs them for every agent-link client of this process.
void installAgentLinkIdentity();

}  // namespace vg::rpc::detail
