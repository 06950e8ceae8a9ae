// The message router daemon `bqx`: its start from KHV.cfg, the single-instance rules, the
// published ids and the message loop that waits for the exit message.
#pragma once

namespace vg::mgmt::bqx {

// The program: exit status 0 ("-v", the exit message, a quit message), 1 (a start failure),
// -1 when the thread's message queue cannot be made or read.
int runBqx(int argc, char** argv);

// `bqxctl stop`: posts the exit message to the thread published in KHV.cfg. 0 when it was
// posted, 1 otherwise (with a line on standard error), 2 for a wrong command line.
int runBqxctl(int argc, char** argv);

}  // namespace vg::mgmt::bqx
