// The message router daemon `bqx`: its start from KHV.cfg, the single-instance rules, the
// published ids, the message loop that waits for the exit message and the orderly stop after it.
#pragma once

namespace vg::mgmt::bqx {

// The program: exit status 0 ("-v", or the exit message or a quit message after the layers
// stopped in order), 1 (a start failure), -1 when the thread's message queue cannot be made or
// read.
int runBqx(int argc, char** argv);

// `bqxctl stop`: posts the exit message to the thread published in KHV.cfg. 0 when it was
// posted, 1 otherwise (with a line on standard error), 2 for a wrong command line.
int runBqxctl(int argc, char** argv);

}  // namespace vg::mgmt::bqx
