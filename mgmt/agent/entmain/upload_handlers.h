// The profile and debug-log uploads (1211, 1053) and the router's file-sent result notice (352).
#pragma once

namespace vg::agent {

struct Recv_Msg;

// Puts the three handlers into the dispatch table.
void setUploadHandlers();

// A file-sent result notice: only from the local router; a failed transfer of this program is
// offered once more (never a resend again). 1 when the notice was read and handled, 0 when it
// was refused or unreadable.
int dealFileSentResultNotify(Recv_Msg* message);

// Forgets the transfers waiting for their notice (tests).
void forgetPendingTransfers();

}  // namespace vg::agent
