// The router's host-id change notices (376; 308 from the local router) and the agent-level
// requests 677, 4 and 6.
#pragma once

namespace vg::agent {

// Puts the handlers into the dispatch table.
void setNoticeHandlers();

}  // namespace vg::agent
