// The scan server's side of its link with the information server that manages it: membership
// test and on-line report, the one-time key exchange, the identity it reports, and the thread
// that turns local events into event-backs.
#pragma once

#include <array>

#include "platform/core/expected.h"
#include "platform/core/types.h"
#include "platform/os/thread.h"
#include "rpc/event_back_records.h"

class CAgRpcClient;

namespace vg::rpc {

// Asks the information server of record whether this server is a member and, when it is (or
// when forced), reports it on line (the first time in the process after exchanging the key).
// The last request's result; a binding error when none is recorded or reachable.
DWORD testAgent(bool force);

// Offers a new pairing key to the information server on `client`; stores it (and reads it back
// as the key requests are unpacked with) only when the information server took it. 0 or the
// error; the old key stays in force on any failure.
DWORD exchangeKey(CAgRpcClient& client);

// Fills the on-line report: the name the information server should use (true when it should
// switch to the one filled in), this computer's address and the server's identity.
bool fillComputerName(OnLineRecord& record);

// The server's identity ("NS_ID" under "VglrService"), made once when missing: the time (u64
// seconds since 1970), the making thread's id (u32) and the IPv4 address bytes.
Expected<std::array<BYTE, kNsIdBytes>> serverIdentity();

// The link thread: the membership test (60 tries 5 s apart, then one forced), then the event
// loop until the stop event is set. Its result: 1818 after a stop, else the failure that ended it.
DWORD runInformationServerLink(const platform::StopEvent& stop);

// Sends one event-back without data on a new client (nothing when it cannot bind): the result.
DWORD sendEventBack(DWORD code, BYTE* record = nullptr, DWORD size = 0);

// The key exchange happens once per process; tests of a fresh start forget it.
void forgetKeyExchange();

}  // namespace vg::rpc
