// The data, generic-command and Beacon requests (2105, 2107, 2109, 2111, 2113).
#pragma once

namespace vg::agent {

// Puts the five handlers into the dispatch table.
void setDataHandlers();

}  // namespace vg::agent
