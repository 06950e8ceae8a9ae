// Test support: a run of ten free UDP ports for discovery responders.
#pragma once

namespace vg::infohub::testing {

// The first of ten UDP ports that were all free a moment ago (0 when none was found).
int FreeDiscoveryBase();

}  // namespace vg::infohub::testing
