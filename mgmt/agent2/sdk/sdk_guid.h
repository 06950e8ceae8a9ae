// New GUID texts for the agent and its entities.
#pragma once

#include <string>

namespace vg::agent2 {

// A random (version 4) GUID as 36 upper-case characters "XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX".
std::string newGuidText();

}  // namespace vg::agent2
